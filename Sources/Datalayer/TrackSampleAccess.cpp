// The reading operations of a track: point lookups, ranges, data requests, bounds and removal.
#include "CorvenHelper.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Log/LoggingCategories.h"

#include <QtDebug>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

namespace {

using Pin = TrackChunk::UsageReference;

// Appends one chunk's pairs; room for `expected` pairs in all is made once.
template <class Pairs>
void appendPairs(Pairs& into, Pairs&& from, int expected)
{
    // A chunk that gives no pairs adds nothing and triggers no reservation.
    if (from.first.isEmpty())
        return;
    // The first chunk holding all the expected pairs is taken over whole, with no copy. For
    // example, expected 100 and 100 pairs from a single chunk.
    if (into.first.isEmpty() && from.first.size() >= expected) {
        into = std::move(from);
        return;
    }
    // The reservation covers every walked chunk's header count, so later appends should not
    // reallocate. Chunks skipped or trimmed to the range can leave it larger than needed.
    if (into.first.isEmpty()) {
        into.first.reserve(expected);
        into.second.reserve(expected);
    }
    into.first.append(from.first);
    into.second.append(from.second);
}

// The smallest or largest value (`pick` chooses), passing over values that are not numbers;
// 0 when there is none.
template <class Pick>
double extremeOf(const QList<double>& values, double start, Pick pick)
{
    // The start must lose to any real value: DBL_MAX for a minimum, -DBL_MAX for a maximum.
    double extreme = start;
    bool any = false;
    for (double value : values) {
        if (std::isnan(value))
            continue;
        extreme = pick(extreme, value);
        any = true;
    }
    // An empty list, or one of only NaNs, gives 0.0, so the caller cannot tell it from a real 0.
    return any ? extreme : 0.0;
}

// In ascending sample-number order (pieces of overlapping chunks come in chunk order).
template <class Pairs>
void sortPairs(Pairs& pairs)
{
    // Indices are sorted, not the pairs, so both lists are reordered the same way. The stable sort
    // keeps equal sample numbers in chunk order. For example, numbers [5, 3, 5] give the order [1,
    // 0, 2].
    QVector<int> order(pairs.first.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&pairs](int a, int b) { return pairs.first.at(a) < pairs.first.at(b); });
    Pairs sorted;
    sorted.first.reserve(order.size());
    sorted.second.reserve(order.size());
    for (int i : qAsConst(order)) {
        sorted.first.append(pairs.first.at(i));
        sorted.second.append(pairs.second.at(i));
    }
    pairs = std::move(sorted);
}

// The sample counts of the chunks' headers added up.
quint32 countSamples(const QMap<quint32, TrackChunk*>& chunks)
{
    // The count comes from the headers, so a chunk need not be loaded to be counted.
    quint32 total = 0;
    for (const TrackChunk* chunk : chunks)
        total += chunk->getNumberOfSamples();
    return total;
}

} // namespace

// Chunks are keyed by their first sample, and upperBound finds the first key above the number; the
// chunk before it is the last one starting at or before it. For example, keys 0, 100 and 200 with
// sample 150 give the chunk at 100. A sample below the first key gives null.
TrackChunk* Track::coveringChunk(quint32 sampleNumber) const
{
    auto it = trackChunks.upperBound(sampleNumber);
    if (it == trackChunks.constBegin())
        return nullptr;
    return (--it).value();
}

TrackChunk* Track::coveringChunkWithin(quint32 sampleNumber) const
{
    TrackChunk* chunk = coveringChunk(sampleNumber);
    // Also rejects a sample past the covering chunk's last sample. For example, a chunk spanning
    // 100 to 180 does not hold 190.
    return chunk && sampleNumber <= chunk->getMaxSample() ? chunk : nullptr;
}

TrackChunk* Track::chunkHolding(quint32 sampleNumber)
{
    TrackChunk* covering = coveringChunkWithin(sampleNumber);
    // Without overlapping chunks, the covering chunk is the only candidate.
    if (!chunkRangesOverlap || (covering && covering->containsSample(sampleNumber)))
        return covering;
    // Walks back over every chunk starting at or before the sample. It returns the first that
    // actually contains the sample; otherwise it returns the covering chunk, or failing that, the
    // latest-starting chunk whose range spans it.
    for (auto it = trackChunks.upperBound(sampleNumber); it != trackChunks.begin();) {
        TrackChunk* chunk = (--it).value();
        if (chunk->getMaxSample() < sampleNumber)
            continue;
        if (chunk->containsSample(sampleNumber))
            return chunk;
        if (!covering)
            covering = chunk;
    }
    return covering;
}

double Track::getScalarSample(quint32 sampleNumber, bool* exactSampleFound, bool* inexactSampleFound,
                              quint32 maxSampleDistance, SearchDirection direction,
                              quint32* foundSampleNumber)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    // Both flags start false, so an early return of 0.0 reports nothing found.
    if (exactSampleFound)
        *exactSampleFound = false;
    if (inexactSampleFound)
        *inexactSampleFound = false;
    TrackChunk* chunk = chunkRangesOverlap ? chunkHolding(sampleNumber) : nullptr;
    // The covering chunk is used even when the sample lies past its end. The chunk itself then
    // searches within maxSampleDistance in the given direction.
    if (!chunk)
        chunk = coveringChunk(sampleNumber);
    if (!chunk)
        return 0.0;
    // The pin keeps the chunk in use for the duration of the read.
    Pin pin(chunk);
    return chunk->getScalarSample(sampleNumber, exactSampleFound, inexactSampleFound,
                                  maxSampleDistance, direction, foundSampleNumber);
}

QList<double> Track::getVectorSample(quint32 sampleNumber, bool* exactsampleFound,
                                     bool* inexactsampleFound, quint32 maxSampleDistance,
                                     QList<double> result)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    TrackChunk* chunk = chunkHolding(sampleNumber);
    // When no chunk spans the sample, the caller's `result` comes back untouched.
    if (!chunk)
        return result;
    return chunk->getVectorSample(sampleNumber, exactsampleFound, inexactsampleFound,
                                  maxSampleDistance, result);
}

QVariantMap Track::getVariantMapSample(quint32 sampleNumber, bool* exactsampleFound,
                                       bool* inexactsampleFound, quint32 maxSampleDistance,
                                       QVariantMap result)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    TrackChunk* chunk = chunkHolding(sampleNumber);
    if (!chunk)
        return result;
    return chunk->getVariantMapSample(sampleNumber, exactsampleFound, inexactsampleFound,
                                      maxSampleDistance, result);
}

template <class Pairs, class Read>
Pairs Track::collectPairs(quint32 minSample, quint32 maxSample, Read read, const std::function<bool()>* stopped)
{
    Pairs pairs;
    // An inverted range or a track with no chunks yields empty lists.
    if (maxSample < minSample || trackChunks.isEmpty())
        return pairs;
    // With ordered, non-overlapping chunks, a lower bound past the last chunk's end cannot match
    // anything.
    if (!chunkRangesOverlap && minSample > trackChunks.lastKey() && minSample > trackChunks.last()->getMaxSample())
        return pairs;
    // From the covering chunk of the lower bound (or the first chunk) to the last chunk that
    // starts within the range.
    // Overlapping chunk files of older runs: every chunk below the range's end may hold some.
    auto first = trackChunks.upperBound(minSample);
    // With overlapping chunks, a chunk starting long before the range can still reach into it, so
    // the walk begins at the first chunk.
    if (chunkRangesOverlap)
        first = trackChunks.begin();
    else if (first != trackChunks.begin())
        --first;
    int expected = 0;
    // This first pass only sizes the result. It counts every chunk that the second pass will
    // visit.
    for (auto it = first; it != trackChunks.end() && it.key() <= maxSample; ++it)
        expected += int(it.value()->getNumberOfSamples());
    for (auto it = first; it != trackChunks.end() && it.key() <= maxSample; ++it) {
        TrackChunk* chunk = it.value();
        // Chunks ending before the range begin are passed over without being pinned or read.
        if (chunk->getMaxSample() < minSample)
            continue;
        // A stop request discards the pairs gathered so far, so a caller never gets a partial
        // range.
        if (stopped && *stopped && (*stopped)())
            return Pairs();
        Pin pin(chunk);
        appendPairs(pairs, read(chunk), expected);
    }
    // Overlapping chunks deliver their pieces out of order, so the merged lists are re-sorted by
    // sample number.
    if (chunkRangesOverlap)
        sortPairs(pairs);
    return pairs;
}

QPair<QList<quint32>, QList<double>> Track::getScalarSamplePairs(quint32 minSample, quint32 maxSample)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    using Pairs = QPair<QList<quint32>, QList<double>>;
    return collectPairs<Pairs>(minSample, maxSample, [=](TrackChunk* chunk) {
        return chunk->getScalarSamplePairs(minSample, maxSample);
    });
}

QPair<QList<quint32>, QList<double>> Track::getScalarSamplePairs(quint32 minSample, quint32 maxSample,
                                                                 const std::function<bool()>& stopped)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    using Pairs = QPair<QList<quint32>, QList<double>>;
    return collectPairs<Pairs>(
        minSample, maxSample, [=](TrackChunk* chunk) { return chunk->getScalarSamplePairs(minSample, maxSample); },
        &stopped);
}

QPair<QList<quint32>, QList<QList<double>>> Track::getVectorSamplePairs(quint32 minSample,
                                                                        quint32 maxSample)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    // Only logs. An empty track still returns empty lists from collectPairs.
    if (maxSample >= minSample && trackChunks.isEmpty())
        qCDebug(cvChunk) << " getVectorSamplePairs was called with empty trackchunks... handle or "
                            "ignore that, this message sucks somehow";
    using Pairs = QPair<QList<quint32>, QList<QList<double>>>;
    return collectPairs<Pairs>(minSample, maxSample, [=](TrackChunk* chunk) {
        return chunk->getVectorSamplePairs(minSample, maxSample);
    });
}

QPair<QList<quint32>, QList<QVariantMap>> Track::getVariantMapSamplePairs(quint32 minSample,
                                                                         quint32 maxSample)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    if (maxSample >= minSample && trackChunks.isEmpty())
        qCDebug(cvChunk) << " getVariantMapSamplePairs was called with empty trackchunks... handle "
                            "or ignore that, this message sucks somehow";
    using Pairs = QPair<QList<quint32>, QList<QVariantMap>>;
    return collectPairs<Pairs>(minSample, maxSample, [=](TrackChunk* chunk) {
        return chunk->getVariantMapSamplePairs(minSample, maxSample);
    });
}

QList<quint32> Track::getSampleNumbers(quint32 minSample, quint32 maxSample)
{
    // Only the sample numbers are kept; the values are read and then dropped. DecaBlob tracks give
    // an empty list.
    switch (Type) {
    case Scalar: return getScalarSamplePairs(minSample, maxSample).first;
    case Vector: return getVectorSamplePairs(minSample, maxSample).first;
    case VariantMap: return getVariantMapSamplePairs(minSample, maxSample).first;
    case DecaBlob: break;
    }
    return {};
}

void Track::requestData(quint32 startSample, quint32 endSample)
{
    if (!trackChunks.isEmpty())
        requestOrReleaseData(startSample, endSample, true);
}

void Track::releaseData(quint32 startSample, quint32 endSample)
{
    if (!trackChunks.isEmpty())
        requestOrReleaseData(startSample, endSample, false);
}

void Track::requestOrReleaseData(quint32 startSample, quint32 endSample, bool request)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    quint32 count = 0;
    for (TrackChunk* chunk : qAsConst(trackChunks)) {
        const quint32 low = chunk->getMinSample();
        const quint32 high = chunk->getMaxSample();
        // This is true when the chunk's span meets the request's span, whichever bound is the
        // larger. For example, a chunk 100–199 overlaps a request of 150 to 300.
        const bool overlaps = (low <= startSample || low <= endSample)
            && (high >= startSample || high >= endSample);
        // Chunks are visited in ascending start order; the first chunk reaching the end sample
        // ends the walk (see the break below).
        if (overlaps) {
            // A release walks as its request did and stops where the request stopped, so it
            // drops only the references that the request took.
            if (count == kLimitChunkRequests) {
                if (request)
                    qCCritical(cvChunk) << "Data request wanted to load too many track chunks at once.";
                break;
            }
            if (request) {
                // The external lock is taken before loading and is held even when the load fails.
                // A later release therefore always has a reference to drop.
                chunk->lockExternal();
                // Counted by the chunk (failedLoadCount): its readers tell a failed load from
                // a range without samples.
                if (!chunk->loadSelfFromDisk())
                    qCWarning(cvChunk).noquote() << "Chunk could not be read:" << chunk->generateFileName();
            } else {
                chunk->unlockExternal();
            }
            // Only overlapping chunks count toward kLimitChunkRequests.
            ++count;
        }
        if (high >= endSample)
            break;
    }
}

double Track::getMinSampleValue(quint32 from, quint32 to)
{
    // An inverted range is logged and gives 0.0 rather than an empty scan.
    if (to < from) {
        qCDebug(cvData) << " Range for getMinSampleValue invalid";
        return 0.0;
    }
    ChunkListLocker lock(this, Q_FUNC_INFO);
    // The chunks of the range are loaded for the read and released right after. This keeps the
    // request and release counts balanced.
    requestData(from, to);
    const QList<double> values = getScalarSamplePairs(from, to).second;
    releaseData(from, to);
    return extremeOf(values, DBL_MAX, [](double a, double b) { return qMin(a, b); });
}

double Track::getMaxSampleValue(quint32 from, quint32 to)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    // Unlike the minimum, no data request is made here.
    return extremeOf(getScalarSamplePairs(from, to).second, -DBL_MAX,
                     [](double a, double b) { return qMax(a, b); });
}

quint32 Track::getNumberOfSamples()
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    return countSamples(trackChunks);
}

quint32 Track::currentSamplesLoaded()
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    return countSamples(loadedTrackChunks);
}

quint32 Track::getMinSampleNumber()
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    // The first key's chunk starts earliest, so its first sample is the track's lowest. An empty
    // track gives 0.
    return trackChunks.isEmpty() ? 0 : trackChunks.first()->getMinSample();
}

quint32 Track::getMaxSampleNumber()
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    // Overlapping chunks can end after a later-starting chunk does, so every chunk's end is
    // checked.
    if (!chunkRangesOverlap)
        return trackChunks.isEmpty() ? 0 : trackChunks.last()->getMaxSample();
    quint32 largest = 0;
    for (const TrackChunk* chunk : qAsConst(trackChunks))
        largest = qMax(largest, chunk->getMaxSample());
    return largest;
}

QList<TrackChunk*> Track::getTrackChunks()
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    return trackChunks.values();
}

QString Track::getStringRepresentation(double value)
{
    // The numeric value is truncated to an int class index. A known name is returned padded with
    // one space on each side, otherwise an empty string.
    if (!hasStringRepresentation())
        return QString();
    const QString name = CorvenHelper::getActivityClassName(int(value));
    return name.isEmpty() ? QString() : QLatin1Char(' ') + name + QLatin1Char(' ');
}

void Track::removeSample(quint32 sampleNumber)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    // Only the covering chunk is searched, and only when the sample lies within its range.
    if (TrackChunk* chunk = coveringChunkWithin(sampleNumber))
        removeFromChunk(chunk, sampleNumber, sampleNumber);
}

void Track::removeSamples(quint32 fromSample, quint32 toSample)
{
    // An inverted range removes nothing.
    if (toSample < fromSample)
        return;
    ChunkListLocker lock(this, Q_FUNC_INFO);
    // Chunk by chunk, each saved (or erased) once.
    QList<TrackChunk*> touched;
    // The affected chunks are collected before any removal, because an emptied chunk is taken out
    // of trackChunks, which would invalidate a live iterator.
    auto it = trackChunks.upperBound(fromSample);
    if (it != trackChunks.begin())
        --it;
    for (; it != trackChunks.end() && it.key() <= toSample; ++it)
        touched << it.value();
    for (TrackChunk* chunk : qAsConst(touched))
        removeFromChunk(chunk, fromSample, toSample);
}

void Track::removeFromChunk(TrackChunk* chunk, quint32 fromSample, quint32 toSample)
{
    // When nothing was removed, no file is written.
    if (chunk->removeSamples(fromSample, toSample) == 0)
        return;
    if (chunk->getNumberOfSamples() > 0) {
        chunk->saveToDisk();
        return;
    }
    // An emptied chunk leaves the track; its file goes, and the track file is saved anew.
    chunk->eraseFromDisk();
    const quint32 none = kLastSampleNumber;
    // key() falls back to kLastSampleNumber when the chunk is absent. The value check stops that
    // fallback from removing some other chunk stored under that key.
    if (loadedTrackChunks.value(loadedTrackChunks.key(chunk, none), nullptr) == chunk)
        loadedTrackChunks.remove(loadedTrackChunks.key(chunk, none));
    if (trackChunks.value(trackChunks.key(chunk, none), nullptr) == chunk)
        trackChunks.remove(trackChunks.key(chunk, none));
    // The current chunk is left as it is. Any other emptied chunk drops its data and is kept in
    // retiredChunks rather than deleted here.
    if (chunk != currentChunk) {
        chunk->releaseData();
        retiredChunks << chunk;
    }
    // The track file is rewritten so that it no longer lists the erased chunk.
    saveToDisk();
}
