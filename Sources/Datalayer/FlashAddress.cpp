/*
 * Keeps a flash position within a geometry of two units, 4096 blocks and 64 pages, and moves it by
 * pages or by blocks. A page step turns the address into a single page count from the start of the
 * flash, adds to it, wraps it modulo the total and splits it back. A block step carries from block
 * into unit by hand. Each wrap past the end is logged.
 */
#include "Datalayer/FlashAddress.h"

#include <QtDebug>

namespace {
void logOverflow()
{
    qDebug().noquote() << "Flash address overflow.";
}
} // namespace

FlashAddress::FlashAddress(quint8 lun, quint16 block, quint8 page)
{
    InitAddress(lun, block, page);
}

FlashAddress::FlashAddress(quint32 packed)
{
    // E.g. 0x01000A05 gives unit 1, block 10, page 5; values outside the geometry make the address
    // invalid.
    InitAddress(quint8(packed >> 24), quint16(packed >> 8), quint8(packed));
}

void FlashAddress::InitAddress(quint8 newLun, quint16 newBlock, quint8 newPage)
{
    if (newBlock < kMaxBlock && newPage < kMaxPage && newLun < kMaxLun) {
        lun = newLun;
        block = newBlock;
        page = newPage;
        valid = true;
        return;
    }
    lun = 0;
    block = 0;
    page = 0;
    valid = false;
    qDebug().noquote() << "Tried to initalize FlashAddress from invalid address (lun,block,page): "
                       << uint(newLun) << "," << uint(newBlock) << "," << uint(newPage);
}

quint32 FlashAddress::toQuint32() const
{
    return (quint32(lun) << 24) | (quint32(block) << 8) | quint32(page);
}

quint32 FlashAddress::pageIndex() const
{
    // E.g. unit 1, block 2, page 3 gives 262144 + 128 + 3 = 262275.
    return quint32(lun) * kPagesPerLun + quint32(block) * kMaxPage + page;
}

void FlashAddress::setPageIndex(quint32 index)
{
    lun = quint8(index / kPagesPerLun);
    block = quint16(index % kPagesPerLun / kMaxPage);
    page = quint8(index % kMaxPage);
}

void FlashAddress::incrementAddressByOnePage()
{
    incrementAddressByPage(1);
}

void FlashAddress::incrementAddressByPage(int n)
{
    if (n <= 0)
        return;
    // The same as n single steps: every pass over the last page wraps to the first.
    const quint64 target = quint64(pageIndex()) + quint64(n);
    // E.g. from the last page, n of 1 gives a target equal to the total, so one overflow is logged
    // and the index becomes 0.
    for (quint64 wraps = target / kPagesTotal; wraps > 0; --wraps)
        logOverflow();
    setPageIndex(quint32(target % kPagesTotal));
}

void FlashAddress::incrementAddressByOneBlock()
{
    if (block + 1 < kMaxBlock) {
        ++block;
        return;
    }
    block = 0;
    if (lun + 1 < kMaxLun) {
        ++lun;
        return;
    }
    lun = 0;
    logOverflow();
}

quint32 FlashAddress::pagesTo(const FlashAddress& other) const
{
    const quint32 own = pageIndex();
    const quint32 theirs = other.pageIndex();
    return own > theirs ? own - theirs : theirs - own;
}

QString FlashAddress::toString() const
{
    return QStringLiteral("Lun:%1 Block: %2 Page: %3").arg(uint(lun)).arg(uint(block)).arg(uint(page));
}
