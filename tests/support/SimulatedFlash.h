#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

// Sparse image of a sensor's flash: 2 units x 4096 blocks x 64 pages of 2048 bytes.
// Only pages that were written are stored; every other page reads as erased (0xFF).
class SimulatedFlash
{
public:
    static constexpr int kUnits = 2;
    static constexpr int kBlocks = 4096;
    static constexpr int kPagesPerBlock = 64;
    static constexpr int kPageSize = 2048;
    static constexpr quint32 kPageCount = quint32(kUnits) * kBlocks * kPagesPerBlock;

    // A page position. `linear` counts pages from (0,0,0); `packed` is unit << 24 | block << 8 | page.
    struct Address
    {
        quint8 unit = 0;
        quint16 block = 0;
        quint8 page = 0;

        bool isValid() const { return unit < kUnits && block < kBlocks && page < kPagesPerBlock; }
        quint32 packed() const { return quint32(unit) << 24 | quint32(block) << 8 | page; }
        quint32 linear() const { return (quint32(unit) * kBlocks + block) * kPagesPerBlock + page; }
        QByteArray toPayload() const; // unit, block (big-endian), page: 4 bytes
        static Address fromPacked(quint32 packed);
        static Address fromLinear(quint32 linear);
        static Address fromPayload(const QByteArray& bytes, int offset); // 4 bytes at offset
        bool operator==(const Address& o) const { return packed() == o.packed(); }
    };

    QByteArray readPage(const Address& address) const;
    // Writes bytes into one page from offset on; bytes past the page end are dropped.
    void write(const Address& address, int offset, const QByteArray& bytes);
    void eraseBlock(quint8 unit, quint16 block);
    void eraseAll();
    bool isWritten(const Address& address) const { return m_pages.contains(address.linear()); }
    QList<quint32> writtenPages() const; // linear page numbers, ascending
    // Flips bits of one stored byte (test faults); false when the page was never written.
    bool xorByte(const Address& address, int offset, quint8 mask);

private:
    QHash<quint32, QByteArray> m_pages;
};
