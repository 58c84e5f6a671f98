#include "Communication/Messages/FlashPageWalk.h"

FlashPageWalk::FlashPageWalk(quint64 deviceSerial, const FlashAddress& start,
                             const FlashAddress& stop)
    : Message(deviceSerial), currentAddress(start), startAddress(start), stopAddress(stop)
{
}

void FlashPageWalk::BeforeComposeHook()
{
    // The refusal token stays the base's whole "<NOK>", not "<NOK": so a refusal is cut as the
    // short frame it is and its error byte is the one behind the bracket, not the bracket.
    setQuery(QByteArrayLiteral("<GetFlashPage>"), QByteArrayLiteral("<SndFlashPage>"), kPageSize);
    AddressToPayLoad(currentAddress);
}

int FlashPageWalk::wholeEntries(const QByteArray& data, int Start, int End, int entrySize,
                                int perPage)
{
    const int end = qMin(qMin(End, data.size()), Start + kPageSize);
    if (Start < 0 || entrySize <= 0 || end <= Start)
        return 0;
    return qMin(perPage, (end - Start) / entrySize);
}

void FlashPageWalk::restartWalk()
{
    lastPageWasValid = false;
    currentAddress = startAddress;
}

bool FlashPageWalk::stepToNextPage()
{
    FlashAddress next = currentAddress;
    next.incrementAddressByOnePage();
    // The page at stopAddress belongs to the next structure (and a step past the end of the
    // flash wraps to its start): neither is part of the table.
    const bool more = lastPageWasValid && next.toQuint32() > currentAddress.toQuint32()
                      && next.toQuint32() < stopAddress.toQuint32();
    if (more)
        currentAddress = next;
    doReschedule = more;
    isDone = !more;
    return more;
}
