#include "Datalayer/ChunkFileSampler.h"

#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackType.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace {

constexpr qint64 kPairBytes = 4 + 8;
// Header fields read here: first and last sample number at 32, the count at 56, the kind at 60;
// the scalar map's own count follows the header.
constexpr qint64 kMinSampleAt = 32;
constexpr qint64 kCountAt = 56;
constexpr qint64 kTypeAt = 60;
constexpr qint64 kPairsAt = TrackChunk::kHeaderBytes + 4;

double doubleAt(const char* in)
{
    const quint64 bits = qFromBigEndian<quint64>(in);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

bool ChunkFileSampler::read(const QString& path, quint32 count, const std::vector<qint64>& positions,
                            std::vector<quint32>* numbers, std::vector<double>* values)
{
    numbers->clear();
    values->clear();
    if (count == 0)
        return positions.empty();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < kPairsAt + qint64(count) * kPairBytes)
        return false;
    char header[kPairsAt];
    if (file.read(header, kPairsAt) != kPairsAt)
        return false;
    const quint32 minSample = qFromBigEndian<quint32>(header + kMinSampleAt);
    const quint32 maxSample = qFromBigEndian<quint32>(header + kMinSampleAt + 4);
    if (header[kTypeAt] != char(Scalar) || qFromBigEndian<quint32>(header + kCountAt) != count
        || qFromBigEndian<quint32>(header + TrackChunk::kHeaderBytes) != count || maxSample < minSample
        || maxSample - minSample < count - 1)
        return false;

    // Position p lies at kPairsAt + (count - 1 - p) * kPairBytes. Consecutive positions are one
    // block, read at once from its highest position down.
    auto readBlock = [&](qint64 first, qint64 last, QByteArray& block) {
        const qint64 bytes = (last - first + 1) * kPairBytes;
        block.resize(int(bytes));
        return file.seek(kPairsAt + (qint64(count) - 1 - last) * kPairBytes)
            && file.read(block.data(), bytes) == bytes;
    };
    QByteArray block;
    // The ends must hold the header's bounds: the file is in the usual descending order.
    if (!readBlock(count - 1, count - 1, block) || qFromBigEndian<quint32>(block.constData()) != maxSample
        || !readBlock(0, 0, block) || qFromBigEndian<quint32>(block.constData()) != minSample)
        return false;

    numbers->reserve(positions.size());
    values->reserve(positions.size());
    for (size_t i = 0; i < positions.size();) {
        size_t j = i;
        while (j + 1 < positions.size() && positions[j + 1] == positions[j] + 1)
            ++j;
        const qint64 first = positions[i];
        const qint64 last = positions[j];
        if (first < 0 || last >= qint64(count) || (!numbers->empty() && first <= positions[i - 1])
            || !readBlock(first, last, block))
            break;
        for (qint64 p = first; p <= last; ++p) {
            const char* in = block.constData() + (last - p) * kPairBytes;
            const quint32 n = qFromBigEndian<quint32>(in);
            // Ascending numbers, at least as far apart as their positions, inside the bounds.
            if (n < minSample || n > maxSample
                || (!numbers->empty() && qint64(n) - qint64(numbers->back()) < p - positions[i - 1 + size_t(p - first)]))
                break;
            numbers->push_back(n);
            values->push_back(doubleAt(in + 4));
        }
        if (numbers->size() != j + 1)
            break;
        i = j + 1;
    }
    if (numbers->size() != positions.size()) {
        numbers->clear();
        values->clear();
        return false;
    }
    return true;
}
