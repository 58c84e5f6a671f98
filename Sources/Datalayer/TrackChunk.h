#pragma once

#include "Datalayer/ChunkListMutex.h"
#include "Datalayer/SampleSeries.h"
#include "Datalayer/Storable.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackType.h"

#include <QList>
#include <QPair>
#include <QVariantMap>

#include <atomic>
#include <cfloat>
#include <memory>

// A block of at most maxChunkSamples consecutive samples of one track, with a file of its own
// ("tstc"). Its samples are kept by sample number; they can leave memory (releaseData) and are
// read back from the file on demand. A usage count pins the samples in memory while somebody
// reads them; the track's own hold on the chunk it writes to pins it as well.
//
// The sample lock of a chunk that belongs to a track is the track's chunk-list lock, so a chunk
// may call back into its track (re-keying, loaded-chunk bookkeeping) while it holds it; a chunk
// without a track has a lock of its own. The modify lock of a save or load comes after it.
// Saves go through saveToDisk().
//
// File record (big-endian, Qt data stream defaults): version (qint64), measurement id (quint64),
// device serial (quint64), track id, chunk number, first and last sample number, sample count
// (quint32 each, the count after the two bounds of the values, doubles), type (qint8): 61 bytes
// of header; then three maps (scalar, vector, variant-map samples; 32-bit count, pairs from the
// highest sample number down) and the capacity (quint32).
class TrackChunk : public Storable
{
    Q_OBJECT
public:
    static constexpr qint64 kHeaderBytes = 61;

    TrackChunk(Track* track, quint64 measurementID, quint64 devSerial, quint32 trackId, TrackType Type,
               quint32 chunkNumber, quint32 minSample, bool isScanner, bool isCurrentChunk);
    ~TrackChunk() override;

    void setTrack(Track* track);
    Track* getTrack() const { return track; }
    void setIsCurrentChunk(bool isCurrentChunk);
    bool getIsCurrentChunk() const { return isCurrentChunk; }

    // Each returns isFull() after the addition.
    bool AddScalarSample(quint32 sampleNumber, double value);
    bool AddVectorSample(quint32 sampleNumber, QList<double> value);
    bool AddVariantMapSampleNew(quint32 sampleNumber, QVariantMap value);
    // Store a run of samples of the chunk's own kind under one hold of the sample lock, each as
    // the single-sample form would: from the first on, as long as the number is neither below
    // the chunk's first number nor at or above `below`, and the chunk is not full before it.
    // Rising numbers above the last stored one are appended at once; a number stored before
    // gets the new value. The count taken; 0 when the chunk holds no sample yet (the first
    // sample sets the chunk's key: add it with the single-sample form), the first number does
    // not qualify, or the samples are not in memory.
    int AddScalarSamples(const quint32* sampleNumbers, const double* values, int count, quint64 below);
    // Appends a scalar sample numbered above the last one stored, as AddScalarSamples would,
    // for the caller that holds the sample lock already (the track adding to its current
    // chunk). False, with nothing stored, unless the chunk is scalar, in memory, not full and
    // holds a sample already. Inline: it runs for every sample added one by one.
    bool appendScalarSample(quint32 sampleNumber, double value)
    {
        if (Type != Scalar || !scalarSamples || numberOfSamples >= maxChunkSamples
            || !loadedAllData.load(std::memory_order_relaxed))
            return false;
        SampleSeries<double>& store = *scalarSamples;
        if (store.isEmpty() || sampleNumber <= store.lastKey())
            return false;
        store.append(sampleNumber, value);
        numberOfSamples = quint32(store.size());
        maxSample = sampleNumber;
        updateMinMaxSampleValues(value);
        if (!dirty.load(std::memory_order_relaxed))
            dirty.store(true, std::memory_order_relaxed);
        return true;
    }
    int AddVectorSamples(const quint32* sampleNumbers, const QList<double>* values, int count, quint64 below);

    double getScalarSample(quint32 sampleNumber, bool* exactSampleFound, bool* inexactSampleFound,
                           quint32 maxSampleDistance, Track::SearchDirection direction,
                           quint32* foundSampleNumber);
    QList<double> getVectorSample(quint32 sampleNumber, bool* exactsampleFound,
                                  bool* inexactsampleFound, quint32 maxSampleDistance,
                                  QList<double> result);
    QVariantMap getVariantMapSample(quint32 sampleNumber, bool* exactsampleFound,
                                    bool* inexactsampleFound, quint32 maxSampleDistance,
                                    QVariantMap result);

    QPair<QList<quint32>, QList<double>> getScalarSamplePairs(quint32 minSample, quint32 maxSample);
    // The scalar samples of [minSample, maxSample] in place: `count` pairs from `numbers` and
    // `values`, valid while the caller holds the sample lock and the chunk stays unchanged.
    // False when the chunk cannot be loaded.
    bool scalarSamplesInPlace(quint32 minSample, quint32 maxSample, const quint32** numbers, const double** values,
                              int* count);
    QPair<QList<quint32>, QList<QList<double>>> getVectorSamplePairs(quint32 minSample, quint32 maxSample);
    QPair<QList<quint32>, QList<QVariantMap>> getVariantMapSamplePairs(quint32 minSample, quint32 maxSample);

    // Removals work on the samples in memory and read them from the file first when they were
    // released; false when nothing was removed (not stored, or the file could not be read).
    bool removeSample(quint32 sampleNumber);
    // Removes the stored samples in [fromSample, toSample]; the number removed.
    quint32 removeSamples(quint32 fromSample, quint32 toSample);
    bool removeFirstSample();
    bool removeLastSample();

    // Drops the samples from memory; refused (false) while the chunk is in use or holds samples
    // that are not saved.
    bool releaseData();

    void lockExternal();
    void unlockExternal();
    // Holds one usage reference for a scope.
    class UsageReference
    {
    public:
        explicit UsageReference(TrackChunk* chunk) : chunk(chunk) { chunk->lockExternal(); }
        ~UsageReference() { chunk->unlockExternal(); }
        UsageReference(const UsageReference&) = delete;
        UsageReference& operator=(const UsageReference&) = delete;

    private:
        TrackChunk* chunk;
    };
    // Users holding the chunk, the track's hold on its current chunk included.
    quint32 getUsageCount() const;
    // The track's hold on the chunk it writes to; a surplus unlockExternal() never drops it.
    void holdForTrack();
    void releaseTrackHold();
    bool isHeldByTrack() const { return trackHold; }
    // Milliseconds since 1970-01-01 UTC at which the last user let go; 0: never.
    quint64 getLastUsed() const { return lastUsed; }
    quint64 countMsSecondsUnneeded() const;
    // Milliseconds since 1970-01-01 UTC, as the usage times are kept.
    static quint64 currentTimeMs();

    quint32 getMinSample() const { return minSample; }
    quint32 getMaxSample() const { return maxSample; }
    quint32 getChunkNumber() const { return chunkNumber; }
    quint32 getNumberOfSamples() const { return numberOfSamples; }
    quint32 getMaxChunkSamples() const { return maxChunkSamples; }
    double getMinSampleValue() const { return minSampleValue; }
    double getMaxSampleValue() const { return maxSampleValue; }
    TrackType getType() const { return Type; }
    bool isFull() const { return numberOfSamples >= maxChunkSamples; }
    // A sample of the chunk's kind is stored under the number (read from the file if needed).
    bool containsSample(quint32 sampleNumber);
    // The samples are in memory.
    bool hasSamplesInMemory() const { return loadedAllData; }
    // Samples changed since the last successful save.
    bool isDirty() const { return dirty; }

    void updateMinMaxSampleNumbers();
    // Inline: it runs for every value added.
    void updateMinMaxSampleValues(double value)
    {
        if (minSampleValue == DBL_MAX && maxSampleValue == DBL_MIN) {
            minSampleValue = value;
            maxSampleValue = value;
            return;
        }
        if (value < minSampleValue)
            minSampleValue = value;
        if (value > maxSampleValue)
            maxSampleValue = value;
    }
    void updateMinMaxSampleValues(const QList<double>& valueList);
    bool initSampleVectorsIfNeeded();
    bool sanityCheck();

    // Counts of chunk loads and of releases that freed samples, for diagnostics.
    static void loadStat();

    bool loadSelfFromDisk() override;
    QString displayName() override;
    QString generateFileName() override;
    // Writes the chunk when its samples are in memory (a chunk whose samples were released is
    // on disk as it stands); a failed save keeps the samples in memory, marked unsaved.
    bool saveToDisk() override;
    bool eraseFromDisk(QString* why = nullptr) override;
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues,
                           Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

public slots:
    void stillAlive();

signals:
    void loadedTrackChunkFromDisk(TrackChunk* loadedTrackChunk);

private:
    quint64 recordMeasurementId() const override { return measurementId; }
    struct Unannounced {};
    // A chunk that the registry does not hear of (yet): the object a record is read into.
    TrackChunk(Unannounced);

    ChunkListMutex& sampleLock();
    template <class V>
    QPair<QList<quint32>, QList<V>> pairsFrom(std::unique_ptr<SampleSeries<V>> TrackChunk::*series,
                                              quint32 minSample, quint32 maxSample);
    template <class V>
    bool addSample(std::unique_ptr<SampleSeries<V>> TrackChunk::*series, quint32 sampleNumber,
                   const V& value);
    template <class V>
    int storeSamples(std::unique_ptr<SampleSeries<V>> TrackChunk::*series, TrackType kind,
                     const quint32* sampleNumbers, const V* values, int count, quint64 below);
    void announceToRegistry();
    void markUnused();
    void readRecord(QDataStream& stream);
    void takeOver(TrackChunk& from);
    bool ensureLoaded();
    int sampleCount() const;
    void removeSampleAt(bool first);

    bool isScanner;
    bool isCurrentChunk;
    ChunkListMutex externalLock;
    std::atomic<quint32> usageCount{0};
    quint64 measurementId;
    quint64 deviceSerial;
    quint32 trackId;
    quint32 chunkNumber;
    quint32 minSample;
    quint32 maxSample;
    double minSampleValue;
    double maxSampleValue;
    quint32 numberOfSamples = 0;
    TrackType Type;
    std::unique_ptr<SampleSeries<double>> scalarSamples;
    std::unique_ptr<SampleSeries<QList<double>>> vectorSamples;
    std::unique_ptr<SampleSeries<QVariantMap>> variantMapSamples;
    Track* track;
    std::atomic<quint64> lastUsed{0};
    ChunkListMutex sampleMutex;
    quint32 maxChunkSamples = 0;

    std::atomic_bool trackHold{false};
    std::atomic_bool dirty{false};
    bool announced = false;
    bool capacityRead = false;
};
