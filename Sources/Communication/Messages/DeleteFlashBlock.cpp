#include "Communication/Messages/DeleteFlashBlock.h"

#include <QtDebug>

namespace {
// Blocks counted from the start of the flash; pages do not matter to an erase.
quint32 blockIndex(const FlashAddress& address)
{
    return quint32(address.getLun()) * FlashAddress::kMaxBlock + address.getBlock();
}

// Blocks from `from` to `to`, both included; 1 when `to` lies below `from`.
quint32 blocksBetween(const FlashAddress& from, const FlashAddress& to)
{
    const quint32 first = blockIndex(from);
    const quint32 last = blockIndex(to);
    return last > first ? last - first + 1 : 1;
}
} // namespace

DeleteFlashBlock::DeleteFlashBlock(quint64 serial, FlashAddress start, FlashAddress stop)
    : Message(serial), currentAddress(start), startAddress(start), stopAddress(stop)
{
}

DeleteFlashBlock::~DeleteFlashBlock() = default;

quint32 DeleteFlashBlock::iterationsNeeded()
{
    return blocksBetween(startAddress, stopAddress);
}

quint32 DeleteFlashBlock::iterationsLeft()
{
    return isDone ? 0 : blocksBetween(currentAddress, stopAddress);
}

void DeleteFlashBlock::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<DeleteBlock>"));
    AddressToPayLoad(currentAddress);
}

void DeleteFlashBlock::successfullyParsedHook()
{
    const quint8 erasedLun = currentAddress.getLun();
    const quint16 erasedBlock = currentAddress.getBlock();
    // Compared by block: a stop page below the current page must not add a block beyond the
    // stop block.
    if (blockIndex(currentAddress) < blockIndex(stopAddress)) {
        currentAddress.incrementAddressByOneBlock();
        doReschedule = true;
        isDone = false;
    } else {
        doReschedule = false;
        isDone = true;
    }
    qDebug() << " Deleted flash lun / block: " << uint(erasedLun) << "/" << erasedBlock;
    if (isDone)
        emit messageDone(deviceSerial); // once, for the whole walk
}
