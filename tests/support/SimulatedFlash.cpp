/*
 * Models a sensor's flash memory sparsely, keyed by linear page number. Address converts between a
 * (unit, block, page) triple, a packed 32-bit form, a linear page index and a 4-byte command
 * payload. Pages that were never written read as all 0xFF. A write first creates the page as
 * erased and then copies bytes over it, and erasing removes pages, so they read as 0xFF again.
 */
#include "SimulatedFlash.h"

#include <algorithm>

QByteArray SimulatedFlash::Address::toPayload() const
{
    // Unit, block high byte, block low byte, page.
    QByteArray out(4, '\0');
    out[0] = char(unit);
    out[1] = char(block >> 8);
    out[2] = char(block & 0xFF);
    out[3] = char(page);
    return out;
}

SimulatedFlash::Address SimulatedFlash::Address::fromPacked(quint32 packed)
{
    Address a;
    a.unit = quint8(packed >> 24);
    // Bits 8 to 23 hold the block: 0x01002A05 gives unit 1, block 42, page 5.
    a.block = quint16((packed >> 8) & 0xFFFF);
    a.page = quint8(packed & 0xFF);
    return a;
}

SimulatedFlash::Address SimulatedFlash::Address::fromLinear(quint32 linear)
{
    Address a;
    // 262149 = 4096 * 64 + 5 gives page 5, block 0, unit 1; values past the last page give unit 2
    // or more, which isValid rejects.
    a.page = quint8(linear % kPagesPerBlock);
    linear /= kPagesPerBlock;
    a.block = quint16(linear % kBlocks);
    a.unit = quint8(linear / kBlocks);
    return a;
}

SimulatedFlash::Address SimulatedFlash::Address::fromPayload(const QByteArray& bytes, int offset)
{
    Address a;
    if (offset < 0 || bytes.size() < offset + 4) {
        // Unit 0xFF fails isValid, so a payload that is too short is rejected by write.
        a.unit = 0xFF; // invalid
        return a;
    }
    const auto* p = reinterpret_cast<const quint8*>(bytes.constData()) + offset;
    a.unit = p[0];
    // The block is big-endian, matching toPayload.
    a.block = quint16(p[1] << 8 | p[2]);
    a.page = p[3];
    return a;
}

QByteArray SimulatedFlash::readPage(const Address& address) const
{
    const auto it = m_pages.constFind(address.linear());
    if (it == m_pages.constEnd())
        return QByteArray(kPageSize, char(0xFF));
    return it.value();
}

void SimulatedFlash::write(const Address& address, int offset, const QByteArray& bytes)
{
    // Rejected writes leave the image as it was and create no page.
    if (!address.isValid() || offset < 0 || offset >= kPageSize || bytes.isEmpty())
        return;
    auto it = m_pages.find(address.linear());
    if (it == m_pages.end())
        it = m_pages.insert(address.linear(), QByteArray(kPageSize, char(0xFF)));
    // Bytes past the page end are cut off: 100 bytes at offset 2000 write 48.
    const int n = std::min(int(bytes.size()), kPageSize - offset);
    it.value().replace(offset, n, bytes.constData(), n);
}

void SimulatedFlash::eraseBlock(quint8 unit, quint16 block)
{
    Address a;
    a.unit = unit;
    a.block = block;
    // Removes each of the block's 64 pages; pages that were never written are skipped by remove.
    for (int p = 0; p < kPagesPerBlock; ++p) {
        a.page = quint8(p);
        m_pages.remove(a.linear());
    }
}

void SimulatedFlash::eraseAll()
{
    m_pages.clear();
}

QList<quint32> SimulatedFlash::writtenPages() const
{
    // QHash keys come in no defined order, so they are sorted.
    QList<quint32> pages = m_pages.keys();
    std::sort(pages.begin(), pages.end());
    return pages;
}

bool SimulatedFlash::xorByte(const Address& address, int offset, quint8 mask)
{
    auto it = m_pages.find(address.linear());
    // A page that was never written is left unstored; the erased 0xFF it reads as is not changed.
    if (it == m_pages.end() || offset < 0 || offset >= kPageSize)
        return false;
    it.value()[offset] = char(quint8(it.value().at(offset)) ^ mask);
    return true;
}
