#include "Datalayer/TrackChunk.h"

#include "CorvenHelper.h"
#include "Datalayer/AtomicCount.h"
#include "Datalayer/RecordStream.h"
#include "Datalayer/ScalarArrayPool.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>
#include <QFileDevice>
#include <QPointer>
#include <QtDebug>
#include <QtEndian>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <ctime>
#include <mutex>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <vector>

using SampleLocker = std::lock_guard<ChunkListMutex>;

namespace {

// Stored versions above these carry the variant-map samples and the capacity.
constexpr qint64 kLastVersionWithoutVariantMaps = 20170927;
constexpr qint64 kLastVersionWithoutCapacity = 20171004;

constexpr qint64 kScalarPairBytes = 4 + 8;
// Smallest stored vector or variant-map pair: the number and an empty list or map.
constexpr qint64 kMinCountedPairBytes = 4 + 4;
// A chunk being written reserves room for its capacity at once: growing the arrays step by
// step copies them and touches fresh memory again and again. The bound guards against a
// capacity read from a damaged file.
constexpr quint32 kMaxReserve = 1 << 20;
// Pairs are encoded in blocks of this many, so a save needs no copy of the chunk.
constexpr int kBlockPairs = 4096;
// Loads read the pairs in larger blocks: fewer calls into the kernel, and the block still stays
// in the processor's cache between the copy and the decoding.
constexpr int kReadBlockPairs = 16384;

std::atomic<quint64> chunkLoads{0};
std::atomic<quint64> chunkReleases{0};


char* putU32(char* out, quint32 value)
{
    qToBigEndian(value, out);
    return out + 4;
}

char* putDouble(char* out, double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    qToBigEndian(bits, out);
    return out + 8;
}

double getDouble(const char* in)
{
    const quint64 bits = qFromBigEndian<quint64>(in);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool readRaw(QDataStream& stream, char* into, int bytes)
{
    if (stream.readRawData(into, bytes) == bytes)
        return true;
    stream.setStatus(QDataStream::ReadPastEnd);
    return false;
}

// Maps are written as Qt writes a QMap: the count, then the pairs from the highest number down.
void writeScalarSamples(QDataStream& stream, const SampleSeries<double>& samples)
{
    stream << quint32(samples.size());
    QByteArray block(kBlockPairs * kScalarPairBytes, Qt::Uninitialized);
    for (int end = samples.size(); end > 0;) {
        const int begin = qMax(0, end - kBlockPairs);
        char* out = block.data();
        for (int i = end - 1; i >= begin; --i)
            out = putDouble(putU32(out, samples.keyAt(i)), samples.valueAt(i));
        stream.writeRawData(block.constData(), int(out - block.constData()));
        end = begin;
    }
}

void writeVectorSamples(QDataStream& stream, const SampleSeries<QList<double>>& samples)
{
    stream << quint32(samples.size());
    QByteArray block;
    for (int i = samples.size() - 1; i >= 0; --i) {
        const QList<double>& values = samples.valueAt(i);
        const int start = block.size();
        block.resize(start + 8 + 8 * values.size());
        char* out = putU32(putU32(block.data() + start, samples.keyAt(i)), quint32(values.size()));
        for (double value : values)
            out = putDouble(out, value);
        if (block.size() >= kBlockPairs * kScalarPairBytes || i == 0) {
            stream.writeRawData(block.constData(), block.size());
            block.resize(0);
        }
    }
}

void writeVariantMapSamples(QDataStream& stream, const SampleSeries<QVariantMap>& samples)
{
    stream << quint32(samples.size());
    for (int i = samples.size() - 1; i >= 0; --i)
        stream << samples.keyAt(i) << samples.valueAt(i);
}

// Decodes `n` stored pairs, highest number first, into ascending arrays: the last pair of `in`
// lands at keys[0]. True when every number is above the one before it, the first above
// `previous`. One pass with no branch per pair.
bool decodeDescendingScalar(const char* in, size_t n, quint32* keys, double* values, quint32 previous)
{
    const char* at = in + n * kScalarPairBytes;
    bool rising = true;
    for (size_t i = 0; i < n; ++i) {
        at -= kScalarPairBytes;
        const quint32 key = qFromBigEndian<quint32>(at);
        rising &= key > previous;
        previous = key;
        keys[i] = key;
        values[i] = getDouble(at + 4);
    }
    return rising;
}

#if defined(__x86_64__)
// The same, four pairs (48 bytes) at a time with byte shuffles: each pair's bytes go reversed
// (big-endian to little-endian) and the four pairs in reverse order.
__attribute__((target("ssse3"))) bool decodeDescendingSsse3(const char* in, size_t n, quint32* keys,
                                                            double* values, quint32 previous)
{
    constexpr char z = char(0x80); // a shuffle index that yields a zero byte
    // Keys of the pairs 3, 2, 1, 0 of a group: from bytes 36, 24, 12 and 0.
    const __m128i keyFrom2 = _mm_setr_epi8(7, 6, 5, 4, z, z, z, z, z, z, z, z, z, z, z, z);
    const __m128i keyFrom1 = _mm_setr_epi8(z, z, z, z, 11, 10, 9, 8, z, z, z, z, z, z, z, z);
    const __m128i keyFrom0 = _mm_setr_epi8(z, z, z, z, z, z, z, z, 15, 14, 13, 12, 3, 2, 1, 0);
    // Values of the pairs 3 and 2 (bytes 40 and 28), then 1 and 0 (bytes 16 and 4).
    const __m128i high2 = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 3, 2, 1, 0, z, z, z, z);
    const __m128i high1 = _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, z, 15, 14, 13, 12);
    const __m128i low1 = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, z, z, z, z, z, z, z, z);
    const __m128i low0 = _mm_setr_epi8(z, z, z, z, z, z, z, z, 11, 10, 9, 8, 7, 6, 5, 4);
    // Unsigned order through signed compares.
    const __m128i bias = _mm_set1_epi32(int(0x80000000u));
    __m128i before = _mm_xor_si128(_mm_set1_epi32(int(previous)), bias);
    __m128i rising = _mm_set1_epi32(-1);
    size_t i = 0;
    const char* at = in + n * kScalarPairBytes;
    for (; i + 4 <= n; i += 4) {
        at -= 4 * kScalarPairBytes;
        const __m128i in0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i in1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16));
        const __m128i in2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 32));
        const __m128i key = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in2, keyFrom2), _mm_shuffle_epi8(in1, keyFrom1)),
                                         _mm_shuffle_epi8(in0, keyFrom0));
        const __m128i values01 = _mm_or_si128(_mm_shuffle_epi8(in2, high2), _mm_shuffle_epi8(in1, high1));
        const __m128i values23 = _mm_or_si128(_mm_shuffle_epi8(in1, low1), _mm_shuffle_epi8(in0, low0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + i), key);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i), values01);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i + 2), values23);
        const __m128i biased = _mm_xor_si128(key, bias);
        // Each key against the one before it: the last key of the previous group, then its own.
        rising = _mm_and_si128(rising, _mm_cmpgt_epi32(biased, _mm_alignr_epi8(biased, before, 12)));
        before = biased;
    }
    bool ok = _mm_movemask_epi8(rising) == 0xFFFF;
    if (i < n) {
        const quint32 last = i > 0 ? keys[i - 1] : previous;
        ok &= decodeDescendingScalar(in, n - i, keys + i, values + i, last);
    }
    return ok;
}
#endif

// Each number above the one before it.
bool risingAfterFirst(const quint32* keys, size_t n)
{
    for (size_t i = 1; i < n; ++i) {
        if (keys[i] <= keys[i - 1])
            return false;
    }
    return true;
}

bool decodeDescending(const char* in, size_t n, quint32* keys, double* values, quint32 previous)
{
#if defined(__x86_64__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3)
        return decodeDescendingSsse3(in, n, keys, values, previous);
#endif
    return decodeDescendingScalar(in, n, keys, values, previous);
}

// One block per reading thread, reused: a fresh one per chunk costs page faults.
QByteArray& pairBlock()
{
    thread_local QByteArray block(kReadBlockPairs * kScalarPairBytes, Qt::Uninitialized);
    return block;
}

// True when all `bytes` were in the page cache and are read; false (nothing to rely on in
// `into`) when any of them would have to come from the disk, or the system cannot tell.
bool preadCached(int fd, char* into, qint64 bytes, qint64 offset)
{
#if defined(RWF_NOWAIT)
    iovec block{into, size_t(bytes)};
    ssize_t n = 0;
    do {
        n = ::preadv2(fd, &block, 1, off_t(offset), RWF_NOWAIT);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(bytes);
#else
    Q_UNUSED(fd) Q_UNUSED(into) Q_UNUSED(bytes) Q_UNUSED(offset)
    return false;
#endif
}

bool preadFully(int fd, char* into, qint64 bytes, qint64 offset)
{
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, into, size_t(bytes), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n;
        bytes -= n;
        offset += n;
    }
    return true;
}

enum class FastRead { Done, Failed, NotApplicable };

// The scalar pairs of a chunk file, read with positioned reads from the end of the section to
// its start: the usual descending file order then arrives ascending and is decoded straight
// into the (reused) arrays in one pass that checks the order too. A mapping of the file would
// save the kernel's copy, but setting up its page tables costs more than the copy on this
// kind of virtual machine (measured: 0.02-0.04 of a plain read). NotApplicable leaves the
// stream where it was: the device is no plain file, or the pairs are in any other order (read
// as before then).
FastRead readDescendingScalarPairs(QDataStream& stream, quint32 count, SampleArray<quint32>& keys,
                                   SampleArray<double>& values)
{
    auto* file = qobject_cast<QFileDevice*>(stream.device());
    const int fd = file ? file->handle() : -1;
    if (fd < 0 || count == 0)
        return FastRead::NotApplicable;
    const qint64 start = file->pos();
    const qint64 bytes = qint64(count) * kScalarPairBytes;
    // Sized at once, nothing written: the decoding writes every element. Arrays from the pool
    // have the room already.
    keys.resize(count);
    values.resize(count);
    QByteArray& block = pairBlock();
    for (quint32 left = count, done = 0; left > 0;) {
        const int n = int(qMin<quint32>(kReadBlockPairs, left));
        left -= quint32(n);
        const qint64 at = start + qint64(left) * kScalarPairBytes;
        // From the disk: one large read-ahead of the whole section instead of the kernel's
        // small steps, which the backward reads would not trigger. A section whose last block
        // is in memory goes without: the hint walks every page of it (a sixth of a load).
        bool read = false;
        if (done == 0) {
            read = preadCached(fd, block.data(), n * kScalarPairBytes, at);
            if (!read)
                ::posix_fadvise(fd, off_t(start), off_t(bytes), POSIX_FADV_WILLNEED);
        }
        if (!read && !preadFully(fd, block.data(), n * kScalarPairBytes, at)) {
            stream.setStatus(QDataStream::ReadPastEnd);
            return FastRead::Failed;
        }
        // Strictly rising from the last pair of the block to its first, and above what came before.
        const quint32 previous = done == 0 ? 0 : keys[done - 1];
        const bool rising = decodeDescending(block.constData(), size_t(n), keys.data() + done, values.data() + done, previous);
        // The first number of a chunk may be 0; decoding assumed a number below it.
        if (!rising && !(done == 0 && risingAfterFirst(keys.data(), size_t(n)))) {
            keys.clear();
            values.clear();
            return FastRead::NotApplicable;
        }
        done += quint32(n);
    }
    if (!file->seek(start + bytes)) {
        stream.setStatus(QDataStream::ReadPastEnd);
        return FastRead::Failed;
    }
    return FastRead::Done;
}

// Readers: the pairs come highest number first and are put in order by SampleSeries::assign.
// Every count is checked against the bytes left first.
bool readScalarSamples(QDataStream& stream, SampleSeries<double>& samples)
{
    quint32 count = 0;
    stream >> count;
    if (!RecordStream::countFits(stream, count, kScalarPairBytes))
        return false;
    ScalarArrayPool::Arrays arrays = ScalarArrayPool::instance().take(count);
    switch (readDescendingScalarPairs(stream, count, arrays.keys, arrays.values)) {
    case FastRead::Done:
        samples.assignAscending(std::move(arrays.keys), std::move(arrays.values));
        return true;
    case FastRead::Failed:
        return false;
    case FastRead::NotApplicable:
        break;
    }
    // Decoded straight to their places from the back: the usual descending file order lands
    // ascending, with no second pass.
    SampleArray<quint32>& keys = arrays.keys;
    SampleArray<double>& values = arrays.values;
    keys.resize(count);
    values.resize(count);
    QByteArray& block = pairBlock();
    bool descending = true;
    quint32 previous = 0;
    for (quint32 done = 0; done < count;) {
        const int n = int(qMin<quint32>(kReadBlockPairs, count - done));
        if (!readRaw(stream, block.data(), n * int(kScalarPairBytes)))
            return false;
        const char* in = block.constData();
        size_t at = count - 1 - done;
        for (int i = 0; i < n; ++i, in += kScalarPairBytes, --at) {
            const quint32 key = qFromBigEndian<quint32>(in);
            descending = descending && (done + quint32(i) == 0 || key < previous);
            previous = key;
            keys[at] = key;
            values[at] = getDouble(in + 4);
        }
        done += quint32(n);
    }
    if (!descending) {
        // Any other order: back to the file's order, which assign() sorts.
        std::reverse(keys.begin(), keys.end());
        std::reverse(values.begin(), values.end());
    }
    samples.assign(std::move(keys), std::move(values));
    return true;
}

bool readVectorSamples(QDataStream& stream, SampleSeries<QList<double>>& samples)
{
    quint32 count = 0;
    stream >> count;
    if (!RecordStream::countFits(stream, count, kMinCountedPairBytes))
        return false;
    SampleArray<quint32> keys(count);
    SampleArray<QList<double>> values(count);
    QByteArray raw;
    // Filled from the back, so the usual descending order arrives ascending.
    for (quint32 done = 0; done < count; ++done) {
        quint32 key = 0;
        quint32 length = 0;
        stream >> key >> length;
        if (!RecordStream::countFits(stream, length, 8))
            return false;
        raw.resize(int(length) * 8);
        if (!readRaw(stream, raw.data(), raw.size()))
            return false;
        QList<double>& list = values[count - 1 - done];
        list.reserve(int(length));
        for (quint32 i = 0; i < length; ++i)
            list.append(getDouble(raw.constData() + 8 * i));
        keys[count - 1 - done] = key;
    }
    samples.assign(std::move(keys), std::move(values));
    return true;
}

bool readVariantMapSamples(QDataStream& stream, SampleSeries<QVariantMap>& samples)
{
    quint32 count = 0;
    stream >> count;
    if (!RecordStream::countFits(stream, count, kMinCountedPairBytes))
        return false;
    SampleArray<quint32> keys(count);
    SampleArray<QVariantMap> values(count);
    for (quint32 done = 0; done < count; ++done) {
        stream >> keys[count - 1 - done];
        if (!RecordStream::readVariantMap(stream, values[count - 1 - done]))
            return false;
    }
    samples.assign(std::move(keys), std::move(values));
    return true;
}

template <class V>
QPair<QList<quint32>, QList<V>> pairsOf(const SampleSeries<V>* samples, quint32 minSample,
                                         quint32 maxSample)
{
    QPair<QList<quint32>, QList<V>> pairs;
    if (!samples)
        return pairs;
    const int begin = samples->lowerBound(minSample);
    const int end = samples->upperBound(maxSample);
    if (end <= begin)
        return pairs;
    pairs.first.reserve(end - begin);
    pairs.second.reserve(end - begin);
    for (int i = begin; i < end; ++i) {
        pairs.first.append(samples->keyAt(i));
        pairs.second.append(samples->valueAt(i));
    }
    return pairs;
}

void setFlag(bool* flag, bool value)
{
    if (flag)
        *flag = value;
}

// The candidate of an inexact lookup: the nearest sample before the position `i` (where the
// number would be inserted), or the first sample when none lies before it.
int leftCandidate(int i)
{
    return i > 0 ? i - 1 : 0;
}

quint32 distance(quint32 a, quint32 b)
{
    return a > b ? a - b : b - a;
}

// The shared rule of the vector and variant-map lookups.
template <class V>
V lookupBefore(const SampleSeries<V>& samples, quint32 sampleNumber, bool* exactFound,
               bool* inexactFound, quint32 maxSampleDistance, const V& result)
{
    if (sampleNumber > samples.lastKey())
        return result;
    const int i = samples.lowerBound(sampleNumber);
    if (samples.keyAt(i) == sampleNumber) {
        setFlag(exactFound, true);
        setFlag(inexactFound, false);
        return samples.valueAt(i);
    }
    setFlag(exactFound, false);
    const int candidate = leftCandidate(i);
    if (distance(samples.keyAt(candidate), sampleNumber) < maxSampleDistance) {
        setFlag(inexactFound, true);
        return samples.valueAt(candidate);
    }
    setFlag(inexactFound, false);
    return result;
}

} // namespace

TrackChunk::TrackChunk(Track* track, quint64 measurementID, quint64 devSerial, quint32 trackId,
                       TrackType Type, quint32 chunkNumber, quint32 minSample, bool isScanner,
                       bool isCurrentChunk)
    : Storable(nullptr), isScanner(isScanner), isCurrentChunk(isCurrentChunk),
      measurementId(measurementID), deviceSerial(devSerial), trackId(trackId),
      chunkNumber(chunkNumber), minSample(minSample), maxSample(minSample),
      minSampleValue(DBL_MAX), maxSampleValue(DBL_MIN), Type(Type), track(track)
{
    SampleLocker samples(sampleLock());
    // A chunk being written counts as fully loaded: there is no file to read yet.
    loadedAllData = isCurrentChunk;
    if (track) {
        if (measurementId == 0)
            measurementId = track->getMeasurementId();
        if (deviceSerial == 0)
            deviceSerial = track->getDeviceSerial();
        if (this->trackId == 0)
            this->trackId = track->getTrackId();
        sessionDataFolder = track->sessionDataPath();
        maxChunkSamples = track->getMaxNumberOfSamplesPerChunk();
    }
    if (!isScanner)
        announceToRegistry();
}

TrackChunk::TrackChunk(Unannounced)
    : Storable(nullptr), isScanner(false), isCurrentChunk(false), measurementId(0),
      deviceSerial(0), trackId(0), chunkNumber(0), minSample(0xFFFFFFFF), maxSample(0xFFFFFFFF),
      minSampleValue(DBL_MAX), maxSampleValue(DBL_MIN), Type(Scalar), track(nullptr)
{
}

TrackChunk::~TrackChunk()
{
    const QString name = generateFileName();
    if (announced) {
        TrackChunkRegistry* registry = TrackChunkRegistry::getInstance();
        QMetaObject::invokeMethod(
            registry, [registry, name]() { registry->unregisterChunk(name); }, Qt::QueuedConnection);
    }
    if (cvChunk().isDebugEnabled())
        qCDebug(cvChunk).noquote() << " Trackchunk " + name + " gets destroyed.";
}

quint64 TrackChunk::currentTimeMs()
{
    // The coarse clock: read at every lookup, and a few milliseconds do not matter here.
    timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return quint64(now.tv_sec) * 1000 + quint64(now.tv_nsec) / 1000000;
}

ChunkListMutex& TrackChunk::sampleLock()
{
    return track ? *track->getChunkListMutex() : sampleMutex;
}

void TrackChunk::announceToRegistry()
{
    announced = true;
    // The name travels with the call: the chunk may be gone when the registry runs it.
    TrackChunkRegistry* registry = TrackChunkRegistry::getInstance();
    const QString name = generateFileName();
    QMetaObject::invokeMethod(
        registry, [registry, chunk = this, name]() { registry->registerChunk(chunk, name); },
        Qt::QueuedConnection);
}

void TrackChunk::setTrack(Track* newTrack)
{
    SampleLocker samples(sampleLock());
    track = newTrack;
    if (track)
        maxChunkSamples = track->getMaxNumberOfSamplesPerChunk();
}

void TrackChunk::setIsCurrentChunk(bool current)
{
    SampleLocker samples(sampleLock());
    // A chunk begun with spare arrays has every page of their capacity in memory; the room a
    // chunk left unfilled goes back once nothing is appended to it any more.
    if (isCurrentChunk && !current && Type == Scalar && scalarSamples)
        scalarSamples->releaseUnusedPages();
    isCurrentChunk = current;
}

bool TrackChunk::ensureLoaded()
{
    setLoadMode(AllData);
    return loadedAllData || loadSelfFromDisk();
}

bool TrackChunk::initSampleVectorsIfNeeded()
{
    bool created = false;
    if (!scalarSamples) {
        scalarSamples.reset(new SampleSeries<double>);
        created = true;
    }
    if (!vectorSamples) {
        vectorSamples.reset(new SampleSeries<QList<double>>);
        created = true;
    }
    if (!variantMapSamples) {
        variantMapSamples.reset(new SampleSeries<QVariantMap>);
        created = true;
    }
    return created;
}

template <class V>
bool TrackChunk::addSample(std::unique_ptr<SampleSeries<V>> TrackChunk::*series, quint32 sampleNumber,
                           const V& value)
{
    SampleLocker samples(sampleLock());
    // Samples added to a released chunk would replace its file's samples on the next save.
    if (!ensureLoaded()) {
        qCCritical(cvChunk).noquote() << " failed to load chunk!" << generateFileName()
                                      << "- sample" << sampleNumber << "not stored";
        return isFull();
    }
    initSampleVectorsIfNeeded();
    SampleSeries<V>& store = *(this->*series);
    if constexpr (!std::is_same<V, QVariantMap>::value) {
        if (isCurrentChunk && store.isEmpty()) {
            const quint32 capacity = qMin(maxChunkSamples, kMaxReserve);
            if constexpr (std::is_same<V, double>::value) {
                ScalarArrayPool::Arrays arrays = ScalarArrayPool::instance().takeForNewChunk(capacity);
                store.adoptStorage(std::move(arrays.keys), std::move(arrays.values));
            }
            store.reserve(int(capacity));
        }
    }
    store.insert(sampleNumber, value);
    dirty.store(true, std::memory_order_relaxed);
    updateMinMaxSampleNumbers();
    return isFull();
}

bool TrackChunk::AddScalarSample(quint32 sampleNumber, double value)
{
    const bool full = addSample(&TrackChunk::scalarSamples, sampleNumber, value);
    updateMinMaxSampleValues(value);
    return full;
}

bool TrackChunk::AddVectorSample(quint32 sampleNumber, QList<double> value)
{
    const bool full = addSample(&TrackChunk::vectorSamples, sampleNumber, value);
    updateMinMaxSampleValues(value);
    return full;
}

bool TrackChunk::AddVariantMapSampleNew(quint32 sampleNumber, QVariantMap value)
{
    return addSample(&TrackChunk::variantMapSamples, sampleNumber, value);
}

template <class V>
int TrackChunk::storeSamples(std::unique_ptr<SampleSeries<V>> TrackChunk::*series, TrackType kind,
                             const quint32* sampleNumbers, const V* values, int count, quint64 below)
{
    SampleLocker samples(sampleLock());
    // Only the map of the chunk's kind counts towards its size and capacity.
    if (count <= 0 || Type != kind || !loadedAllData)
        return 0;
    SampleSeries<V>* store = (this->*series).get();
    if (!store || store->isEmpty())
        return 0;
    const quint32 first = store->firstKey();
    int taken = 0;
    while (taken < count && numberOfSamples < maxChunkSamples) {
        const quint32 number = sampleNumbers[taken];
        if (number < first || number >= below)
            break;
        if (number > store->lastKey()) {
            // Rising numbers go in as one append, up to the chunk's capacity.
            const int room = int(qMin<quint32>(maxChunkSamples - numberOfSamples, quint32(count - taken)));
            int run = 1;
            for (quint32 last = number; run < room; ++run) {
                const quint32 next = sampleNumbers[taken + run];
                if (next <= last || next >= below)
                    break;
                last = next;
            }
            store->append(sampleNumbers + taken, values + taken, run);
            for (int i = taken; i < taken + run; ++i)
                updateMinMaxSampleValues(values[i]);
            taken += run;
        } else {
            store->insert(number, values[taken]);
            updateMinMaxSampleValues(values[taken]);
            ++taken;
        }
        numberOfSamples = quint32(store->size());
    }
    if (taken == 0)
        return 0;
    dirty.store(true, std::memory_order_relaxed);
    // The bookkeeping of updateMinMaxSampleNumbers(): no number below the first was taken, so
    // the chunk's key stays; only the count and the last number change.
    maxSample = store->lastKey();
    return taken;
}

int TrackChunk::AddScalarSamples(const quint32* sampleNumbers, const double* values, int count, quint64 below)
{
    return storeSamples(&TrackChunk::scalarSamples, Scalar, sampleNumbers, values, count, below);
}

int TrackChunk::AddVectorSamples(const quint32* sampleNumbers, const QList<double>* values, int count,
                                 quint64 below)
{
    return storeSamples(&TrackChunk::vectorSamples, Vector, sampleNumbers, values, count, below);
}

int TrackChunk::sampleCount() const
{
    switch (Type) {
    case Scalar: return scalarSamples ? scalarSamples->size() : 0;
    case Vector: return vectorSamples ? vectorSamples->size() : 0;
    case VariantMap: return variantMapSamples ? variantMapSamples->size() : 0;
    case DecaBlob: break;
    }
    return 0;
}

bool TrackChunk::containsSample(quint32 sampleNumber)
{
    SampleLocker samples(sampleLock());
    if (!ensureLoaded())
        return false;
    switch (Type) {
    case Scalar: return scalarSamples && scalarSamples->indexOf(sampleNumber) >= 0;
    case Vector: return vectorSamples && vectorSamples->indexOf(sampleNumber) >= 0;
    case VariantMap: return variantMapSamples && variantMapSamples->indexOf(sampleNumber) >= 0;
    case DecaBlob: break;
    }
    return false;
}

void TrackChunk::updateMinMaxSampleNumbers()
{
    quint32 first = 0;
    quint32 last = 0;
    auto bounds = [&](const auto& samples) {
        if (!samples || samples->isEmpty())
            return false;
        numberOfSamples = quint32(samples->size());
        first = samples->firstKey();
        last = samples->lastKey();
        return true;
    };
    bool found = true;
    switch (Type) {
    case Scalar: found = bounds(scalarSamples); break;
    case Vector: found = bounds(vectorSamples); break;
    case VariantMap: found = bounds(variantMapSamples); break;
    case DecaBlob: break;
    }
    if (!found) {
        numberOfSamples = 0;
        return;
    }
    if (first != minSample) {
        // The first sample number is the chunk's key in its track.
        if (!track || track->rekeyChunk(this, first))
            minSample = first;
    }
    maxSample = last;
}

void TrackChunk::updateMinMaxSampleValues(const QList<double>& valueList)
{
    for (double value : valueList)
        updateMinMaxSampleValues(value);
}

double TrackChunk::getScalarSample(quint32 sampleNumber, bool* exactSampleFound,
                                   bool* inexactSampleFound, quint32 maxSampleDistance,
                                   Track::SearchDirection direction, quint32* foundSampleNumber)
{
    SampleLocker samples(sampleLock());
    UsageReference reference(this);
    if (!ensureLoaded()) {
        qCCritical(cvChunk) << " failed to load chunk!";
        return 0.0;
    }
    const SampleSeries<double>* series = scalarSamples.get();
    setFlag(exactSampleFound, false);
    setFlag(inexactSampleFound, false);
    if (!series || series->isEmpty())
        return 0.0;
    const int i = series->lowerBound(sampleNumber);
    if (i < series->size() && series->keyAt(i) == sampleNumber) {
        setFlag(exactSampleFound, true);
        if (foundSampleNumber)
            *foundSampleNumber = sampleNumber;
        return series->valueAt(i);
    }
    int candidate = -1;
    if (direction == Track::Left)
        candidate = leftCandidate(i);
    else if (i < series->size())
        candidate = i;
    if (candidate < 0 || distance(series->keyAt(candidate), sampleNumber) >= maxSampleDistance)
        return 0.0;
    setFlag(inexactSampleFound, true);
    if (foundSampleNumber)
        *foundSampleNumber = series->keyAt(candidate);
    return series->valueAt(candidate);
}

QList<double> TrackChunk::getVectorSample(quint32 sampleNumber, bool* exactsampleFound,
                                          bool* inexactsampleFound, quint32 maxSampleDistance,
                                          QList<double> result)
{
    SampleLocker samples(sampleLock());
    if (!ensureLoaded()) {
        qCCritical(cvChunk) << " failed to load chunk!";
        return QList<double>();
    }
    if (!vectorSamples || vectorSamples->isEmpty())
        return QList<double>();
    return lookupBefore(*vectorSamples, sampleNumber, exactsampleFound, inexactsampleFound,
                        maxSampleDistance, result);
}

QVariantMap TrackChunk::getVariantMapSample(quint32 sampleNumber, bool* exactsampleFound,
                                            bool* inexactsampleFound, quint32 maxSampleDistance,
                                            QVariantMap result)
{
    SampleLocker samples(sampleLock());
    if (!ensureLoaded()) {
        qCCritical(cvChunk) << " failed to load chunk!";
        return result;
    }
    if (!variantMapSamples || variantMapSamples->isEmpty())
        return result;
    return lookupBefore(*variantMapSamples, sampleNumber, exactsampleFound, inexactsampleFound,
                        maxSampleDistance, result);
}

template <class V>
QPair<QList<quint32>, QList<V>> TrackChunk::pairsFrom(std::unique_ptr<SampleSeries<V>> TrackChunk::*series,
                                                     quint32 minSample, quint32 maxSample)
{
    SampleLocker samples(sampleLock());
    if (!ensureLoaded()) {
        qCCritical(cvChunk) << " failed to load chunk!";
        return {};
    }
    return pairsOf((this->*series).get(), minSample, maxSample);
}

QPair<QList<quint32>, QList<double>> TrackChunk::getScalarSamplePairs(quint32 minSample,
                                                                      quint32 maxSample)
{
    return pairsFrom(&TrackChunk::scalarSamples, minSample, maxSample);
}

bool TrackChunk::scalarSamplesInPlace(quint32 minSample, quint32 maxSample, const quint32** numbers,
                                      const double** values, int* count)
{
    SampleLocker samples(sampleLock());
    *count = 0;
    if (!ensureLoaded()) {
        qCCritical(cvChunk) << " failed to load chunk!";
        return false;
    }
    if (!scalarSamples)
        return true;
    const int begin = scalarSamples->lowerBound(minSample);
    const int end = scalarSamples->upperBound(maxSample);
    if (end <= begin)
        return true;
    *numbers = scalarSamples->keyData() + begin;
    *values = scalarSamples->valueData() + begin;
    *count = end - begin;
    return true;
}

QPair<QList<quint32>, QList<QList<double>>> TrackChunk::getVectorSamplePairs(quint32 minSample,
                                                                             quint32 maxSample)
{
    return pairsFrom(&TrackChunk::vectorSamples, minSample, maxSample);
}

QPair<QList<quint32>, QList<QVariantMap>> TrackChunk::getVariantMapSamplePairs(quint32 minSample,
                                                                               quint32 maxSample)
{
    return pairsFrom(&TrackChunk::variantMapSamples, minSample, maxSample);
}

quint32 TrackChunk::removeSamples(quint32 fromSample, quint32 toSample)
{
    SampleLocker samples(sampleLock());
    if (toSample < fromSample)
        return 0;
    // The other samples of a released chunk are read first, so that a save keeps them.
    if (!ensureLoaded()) {
        qCCritical(cvChunk).noquote() << " failed to load chunk!" << generateFileName()
                                      << "- nothing removed";
        return 0;
    }
    int removed = 0;
    auto removeRange = [&](auto& series) {
        if (!series)
            return;
        const int begin = series->lowerBound(fromSample);
        const int end = series->upperBound(toSample);
        if (end > begin) {
            series->removeRange(begin, end);
            removed = end - begin;
        }
    };
    switch (Type) {
    case Scalar: removeRange(scalarSamples); break;
    case Vector: removeRange(vectorSamples); break;
    case VariantMap: removeRange(variantMapSamples); break;
    case DecaBlob: break;
    }
    if (removed > 0) {
        dirty.store(true, std::memory_order_relaxed);
        updateMinMaxSampleNumbers();
    }
    return quint32(removed);
}

bool TrackChunk::removeSample(quint32 sampleNumber)
{
    return removeSamples(sampleNumber, sampleNumber) > 0;
}

void TrackChunk::removeSampleAt(bool first)
{
    SampleLocker samples(sampleLock());
    if (!ensureLoaded())
        return;
    if (sampleCount() == 0)
        return;
    quint32 number = 0;
    switch (Type) {
    case Scalar: number = first ? scalarSamples->firstKey() : scalarSamples->lastKey(); break;
    case Vector: number = first ? vectorSamples->firstKey() : vectorSamples->lastKey(); break;
    case VariantMap:
        number = first ? variantMapSamples->firstKey() : variantMapSamples->lastKey();
        break;
    case DecaBlob: return;
    }
    removeSamples(number, number);
}

bool TrackChunk::removeFirstSample()
{
    removeSampleAt(true);
    return true;
}

bool TrackChunk::removeLastSample()
{
    removeSampleAt(false);
    return true;
}

bool TrackChunk::releaseData()
{
    SampleLocker samples(sampleLock());
    ModifyLocker modify(this);
    qDebug().noquote() << " TrackChunk releaseData " << this << ":" + generateFileName();
    if (getUsageCount() != 0) {
        qDebug().noquote() << " refuse to release chunk, usageCount not zero.";
        return false;
    }
    if (dirty) {
        qDebug().noquote() << " refuse to release chunk, it holds unsaved samples.";
        return false;
    }
    if (scalarSamples || vectorSamples)
        ++chunkReleases;
    if (scalarSamples) {
        ScalarArrayPool::Arrays arrays;
        scalarSamples->releaseStorage(arrays.keys, arrays.values);
        ScalarArrayPool::instance().give(std::move(arrays));
    }
    scalarSamples.reset();
    vectorSamples.reset();
    loadedAllData = false;
    return true;
}

void TrackChunk::lockExternal()
{
    usageCount.fetch_add(1);
}

void TrackChunk::unlockExternal()
{
    decrementAboveZero(usageCount);
    if (getUsageCount() == 0)
        markUnused();
}

quint32 TrackChunk::getUsageCount() const
{
    return usageCount.load() + (trackHold.load() ? 1 : 0);
}

void TrackChunk::holdForTrack()
{
    trackHold = true;
}

void TrackChunk::releaseTrackHold()
{
    trackHold = false;
    if (getUsageCount() == 0)
        markUnused();
}

void TrackChunk::markUnused()
{
    lastUsed = currentTimeMs();
}

quint64 TrackChunk::countMsSecondsUnneeded() const
{
    return currentTimeMs() - lastUsed;
}

bool TrackChunk::sanityCheck()
{
    quint32 last = minSample + numberOfSamples - 1;
    if (last < minSample)
        last = minSample;
    if (numberOfSamples <= maxChunkSamples && maxSample >= last)
        return true;
    qCCritical(cvChunk).noquote() << " Sanitycheck failed for chunk " + generateFileName();
    return false;
}

void TrackChunk::loadStat()
{
    const quint64 loaded = chunkLoads;
    const quint64 unloaded = chunkReleases;
    qInfo() << " loaded / Unloaded / diff : " << loaded << unloaded << qint64(loaded - unloaded);
}

bool TrackChunk::loadSelfFromDisk()
{
    SampleLocker samples(sampleLock());
    setLoadMode(AllData);
    if (isLoaded())
        return true;
    if (cvData().isDebugEnabled()) {
        qCDebug(cvData).noquote() << " ----- ";
        qCDebug(cvData).noquote() << " Load chunk " + QString::number(trackId, 16) + "_"
                + QString::number(chunkNumber);
        qCDebug(cvData).noquote() << " min / max " + QString::number(minSample) + " \t "
                + QString::number(maxSample);
        qCDebug(cvData).noquote() << " ----- ";
    }
    const bool ok = Storable::loadSelfFromDisk();
    if (ok) {
        ++chunkLoads;
        if (track)
            track->registerLoadedChunk(this);
    } else if (track) {
        track->noteFailedLoad();
    }
    return ok;
}

QString TrackChunk::displayName()
{
    return QStringLiteral("TrackChunk");
}

QString TrackChunk::generateFileName()
{
    return Helper::SanitizeFileName(QString::number(measurementId, 16) + QLatin1Char('_')
                                    + QString::number(deviceSerial, 16) + QLatin1Char('_')
                                    + QString::number(trackId, 16) + QLatin1Char('_')
                                    + QString::number(chunkNumber));
}

bool TrackChunk::saveToDisk()
{
    // The sample lock first, as everywhere else; the base then takes the modify lock.
    SampleLocker samples(sampleLock());
    if (!loadedAllData)
        return true;
    if (saveToDiskImmediate()) {
        dirty = false;
        // A partly filled chunk being written is saved when its writer pauses or ends (an
        // upload that is done): the unfilled room of arrays touched in advance goes back, and
        // the writer touches it again only if it goes on.
        if (isCurrentChunk && Type == Scalar && scalarSamples && !isFull())
            scalarSamples->releaseUnusedPages();
        return true;
    }
    dirty = true;
    qCCritical(cvChunk).noquote() << "Could not save track chunk" << getAbsoluteFileName()
                                  << "- its samples stay in memory until a save succeeds.";
    return false;
}

bool TrackChunk::eraseFromDisk(QString* why)
{
    SampleLocker samples(sampleLock());
    const bool erased = Storable::eraseFromDisk(why);
    if (erased && numberOfSamples == 0)
        dirty = false;
    return erased;
}

QString TrackChunk::storagePath()
{
    return sessionDataPath() + QString::number(measurementId, 16) + QLatin1Char('/')
        + QString::number(deviceSerial, 16) + QLatin1Char('/') + QString::number(trackId, 16);
}

QString TrackChunk::entityName()
{
    return QStringLiteral("TrackChunk");
}

QString TrackChunk::fileEnding()
{
    return QStringLiteral("tstc");
}

void TrackChunk::saveToStream(QDataStream& stream)
{
    SampleLocker samples(sampleLock());
    if (!loadedAllData) {
        // Writing now would replace the stored samples with nothing.
        qCWarning(cvChunk).noquote() << "Track chunk" << generateFileName()
                                     << "is not written: its samples are not in memory.";
        stream.setStatus(QDataStream::WriteFailed);
        return;
    }
    if (initSampleVectorsIfNeeded() && cvChunk().isWarningEnabled())
        qCWarning(cvChunk) << " Saving an empty trackchunk!";
    stream << qint64(Helper::SerializationVersion()) << measurementId << deviceSerial << trackId
           << chunkNumber << minSample << maxSample << minSampleValue << maxSampleValue
           << numberOfSamples << qint8(Type);
    writeScalarSamples(stream, *scalarSamples);
    writeVectorSamples(stream, *vectorSamples);
    writeVariantMapSamples(stream, *variantMapSamples);
    stream << maxChunkSamples;
}

bool TrackChunk::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** created)
{
    QPointer<TrackChunk> announced;
    const bool ok = readStoredRecord<TrackChunk>(
        stream, replaceOwnValues, created, [] { return new TrackChunk(Unannounced{}); },
        [](TrackChunk& chunk, QDataStream& in) { chunk.readRecord(in); },
        [this](TrackChunk& from) { takeOver(from); },
        [this, &announced](TrackChunk* chunk) {
            announced = chunk;
            if (chunk != this)
                chunk->announceToRegistry();
            emit loadedTrackChunkFromDisk(chunk);
        });
    // The track deletes a chunk it rejects (a duplicate key, no samples) while it is announced.
    if (ok && created && !announced)
        *created = nullptr;
    return ok;
}

void TrackChunk::readRecord(QDataStream& stream)
{
    SampleLocker samples(sampleLock());
    qint64 version = 0;
    if (!RecordStream::readVersion(stream, version))
        return;
    qint8 type = 0;
    stream >> measurementId >> deviceSerial >> trackId >> chunkNumber >> minSample >> maxSample
        >> minSampleValue >> maxSampleValue >> numberOfSamples >> type;
    if (stream.status() != QDataStream::Ok)
        return;
    if (type < Scalar || type > VariantMap) {
        qWarning() << "Track chunk of unknown sample kind" << type;
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    Type = TrackType(type);
    if (loadMode == MetaDataOnly)
        return;
    initSampleVectorsIfNeeded();
    if (!readScalarSamples(stream, *scalarSamples) || !readVectorSamples(stream, *vectorSamples))
        return;
    if (version > kLastVersionWithoutVariantMaps && !readVariantMapSamples(stream, *variantMapSamples))
        return;
    if (version > kLastVersionWithoutCapacity) {
        stream >> maxChunkSamples;
        capacityRead = true;
    }
}

void TrackChunk::takeOver(TrackChunk& from)
{
    SampleLocker samples(sampleLock());
    measurementId = from.measurementId;
    deviceSerial = from.deviceSerial;
    trackId = from.trackId;
    chunkNumber = from.chunkNumber;
    minSampleValue = from.minSampleValue;
    maxSampleValue = from.maxSampleValue;
    numberOfSamples = from.numberOfSamples;
    Type = from.Type;
    if (from.loadMode == MetaDataOnly) {
        minSample = from.minSample;
        maxSample = from.maxSample;
        return;
    }
    // The key stays what the track knows; the bookkeeping moves it when the samples disagree.
    maxSample = from.maxSample;
    scalarSamples = std::move(from.scalarSamples);
    vectorSamples = std::move(from.vectorSamples);
    if (!variantMapSamples)
        variantMapSamples.reset(new SampleSeries<QVariantMap>);
    *variantMapSamples = std::move(*from.variantMapSamples);
    if (from.capacityRead)
        maxChunkSamples = from.maxChunkSamples;
    dirty = false;
    updateMinMaxSampleNumbers();
    sanityCheck();
}

void TrackChunk::stillAlive()
{
    SampleLocker samples(sampleLock());
    if (!track || (!scalarSamples && !vectorSamples))
        return;
    const QMap<quint32, TrackChunk*> loaded = track->getLoadedTrackChunks();
    const bool registered = std::find(loaded.cbegin(), loaded.cend(), this) != loaded.cend();
    if (cvChunk().isDebugEnabled()) {
        qCDebug(cvChunk).noquote() << QDateTime::currentDateTime().toString() + ":  trackchunk "
                << this << ":" + generateFileName() + " in track: " << track
                << " still loaded. registered? " + QString(registered ? "true" : "false");
    }
    if (registered)
        return;
    if (cvChunk().isDebugEnabled()) {
        qCDebug(cvChunk).noquote() << "FML: " + QDateTime::currentDateTime().toString()
                + ":  trackChunk " << this << ":" + generateFileName() + " in track: " << track
                << " still loaded. registered? false";
    }
    releaseData();
}
