/*
 * Produces deterministic sample values for each track, sample number and column, either from a
 * 64-bit mixing function or from a source a test installs. It also turns those values into the
 * big-endian bytes that the simulated sensor records. columnWidth() and columnCount() decide how a
 * sample width splits into columns. values() computes each column, and bytes() writes them out
 * column by column.
 */
#include "SimulatedSampleGenerator.h"

namespace {
// A function-local static holds the installed source for the whole process: setSource() writes it
// and value() reads it.
SimulatedSampleGenerator::Source& source()
{
    static SimulatedSampleGenerator::Source own;
    return own;
}
} // namespace

void SimulatedSampleGenerator::setSource(Source source)
{
    ::source() = std::move(source);
}

// Example: 12 is not one of the scalar widths but divides by 4, so it gives three 4-byte columns;
// 6 gives three 2-byte columns; 7 gives seven 1-byte columns.
int SimulatedSampleGenerator::columnWidth(int width)
{
    if (width <= 0)
        return 0;
    if (width == 1 || width == 2 || width == 4 || width == 5 || width == 8)
        return width;
    if (width % 4 == 0)
        return 4;
    if (width % 2 == 0)
        return 2;
    return 1;
}

int SimulatedSampleGenerator::columnCount(int width)
{
    const int cw = columnWidth(width);
    return cw == 0 ? 0 : width / cw;
}

qint64 SimulatedSampleGenerator::value(quint16 trackId, quint32 sampleNumber, int column,
                                       int columnWidth)
{
    // Columns wider than 8 bytes cannot fit a qint64 and give 0. An installed source receives the
    // column index but not the column width.
    if (columnWidth <= 0 || columnWidth > 8)
        return 0;
    if (source())
        return source()(trackId, sampleNumber, column);
    // splitmix64 finaliser over the three inputs: well spread, so a shifted or swapped
    // sample never happens to match.
    quint64 x = quint64(trackId) * Q_UINT64_C(0x9E3779B97F4A7C15)
                ^ (quint64(sampleNumber) + 1) * Q_UINT64_C(0xBF58476D1CE4E5B9)
                ^ (quint64(column) + 1) * Q_UINT64_C(0x94D049BB133111EB);
    x ^= x >> 30;
    x *= Q_UINT64_C(0xBF58476D1CE4E5B9);
    x ^= x >> 27;
    x *= Q_UINT64_C(0x94D049BB133111EB);
    x ^= x >> 31;
    // Keeping only the low columnWidth*8-1 bits leaves the sign bit clear; a 2-byte column, for
    // example, gets values 0..32767.
    const int bits = columnWidth * 8 - 1;
    return qint64(x & ((Q_UINT64_C(1) << bits) - 1));
}

QVector<qint64> SimulatedSampleGenerator::values(quint16 trackId, quint32 sampleNumber, int width)
{
    const int cw = columnWidth(width);
    QVector<qint64> out;
    for (int c = 0; c < columnCount(width); ++c)
        out.append(value(trackId, sampleNumber, c, cw));
    return out;
}

QByteArray SimulatedSampleGenerator::bytes(quint16 trackId, quint32 sampleNumber, int width)
{
    const int cw = columnWidth(width);
    QByteArray out;
    // The result always has exactly width bytes, because the column width divides width in every
    // case, and it is empty for width <= 0.
    out.reserve(width);
    for (qint64 v : values(trackId, sampleNumber, width)) {
        // Writes each value most significant byte first and uses only its low cw bytes, so a
        // negative value from a source comes out in two's complement.
        for (int b = cw - 1; b >= 0; --b)
            out.append(char((quint64(v) >> (8 * b)) & 0xFF));
    }
    return out;
}
