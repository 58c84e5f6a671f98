#include "Datalayer/Track.h"

#include "Communication/Messages/Message.h"
#include "Communication/Messages/MessageScalarValues.h"
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/AtomicCount.h"
#include "Datalayer/RecordStream.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackSettings.h"
#include "Datalayer/Tracks/SquatJumpTrack.h"
#include "Datalayer/VectorIndex.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDir>
#include <QQuaternion>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <vector>

namespace {

// Stored versions above these carry the vector columns, and the measurement id and serial.
constexpr qint64 kLastVersionWithoutColumns = 20160612;
constexpr qint64 kLastVersionWithoutIds = 20170409;
// Files of this version or older are rewritten in the current layout when read.
constexpr qint64 kLastVersionToRewrite = 20180530;

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

bool inRange(quint32 id, quint32 first, quint32 last)
{
    return id >= first && id <= last;
}

// As a track rolls over to a new chunk it lets go of its oldest full chunk that the registry's
// pass would unload now: the new chunk then takes that chunk's arrays, so a long recording
// does not touch fresh memory for every chunk. Called with the track's chunk-list lock held.
void releaseOldestIdleChunk(Track& track)
{
    if (track.getChunkReleaseLockCount() > 0)
        return;
    const QMap<quint32, TrackChunk*> loaded = track.getLoadedTrackChunks();
    const quint64 now = TrackChunk::currentTimeMs();
    for (TrackChunk* chunk : loaded) {
        if (!chunk->isFull() || chunk->isDirty() || !TrackChunkRegistry::mayUnload(chunk, loaded.size(), now))
            continue;
        if (TrackChunkRegistry::unloadsChunks())
            track.releaseChunk(chunk);
        return;
    }
}

} // namespace

Track::Track(QObject* parent) : Storable(parent)
{
    initialise();
}

Track::Track(TrackSettings* settings) : Storable(nullptr)
{
    initialise();
    applyTrackSettings(settings);
}

Track::Track(Unregistered) : Storable(nullptr)
{
    CorvenHelper::getInstance()->countTrackCreation();
}

void Track::initialise()
{
    CorvenHelper::getInstance()->countTrackCreation();
    TrackChunkRegistry::getInstance()->trackCreated(this);
    registered = true;
}

Track::~Track()
{
    // First, and without the chunk-list lock: the registry's pass takes its lock, then ours.
    if (registered)
        TrackChunkRegistry::getInstance()->trackDestroyed(this, generateFileName());
    qDeleteAll(VectorIndices);
    VectorIndices.clear();
    {
        ChunkListLocker lock(this, Q_FUNC_INFO);
        releaseData(0, kLastSampleNumber);
        unloadData();
    }
    qDebug().noquote() << "Track destructor done for track: " + Label;
    CorvenHelper::getInstance()->countTrackDestruction();
}

Track* Track::constructFromID(TrackIDs id)
{
    TrackSettings settings = TrackSettingsFromId(id);
    Track* track = id == DSP_SQUAT_JUMP_TIME ? new SquatJumpTrack(&settings) : new Track(&settings);
    qDebug().noquote() << " Track got created from ID " + hex(quint32(id)) + ": " << track;
    return track;
}

TrackSettings Track::TrackSettingsFromId(TrackIDs id)
{
    return TrackSettings::TrackSettingsFromId(id);
}

QString Track::LabelFromId(TrackIDs id)
{
    return TrackSettingsFromId(id).Label;
}

void Track::applyTrackSettings(TrackSettings* settings)
{
    if (!settings)
        return;
    Type = settings->Type;
    ScaleFactor = settings->ScaleFactor;
    Signed = settings->Signed;
    Unit = settings->Unit;
    Label = settings->Label;
    VarName = settings->VarName;
    TrackId = quint32(settings->TrackId);
    qDeleteAll(VectorIndices);
    VectorIndices = settings->takeVectorIndices();
    precisionScalar = settings->precisionScalar;
    maxNumberOfSamplesPerChunk = settings->maxNumberOfSamplesPerChunk;
    sampleLookupTolerance = settings->sampleLookupTolerance;
}

void Track::setConfigIndex(quint8 index)
{
    configIndex = index;
    setTrackScaleFactor();
}

void Track::setTrackScaleFactor()
{
    const quint32 id = TrackId;
    bool set = false;
    if (inRange(id, MPU9250_ACC_X_RAW, MPU9250_ACC_XYZ_RAW)
        || inRange(id, MPU9250_ACC_X_MPL, MPU9250_ACC_XYZ_MPL)) {
        switch (configIndex) {
        case 0: case 1: case 3: case 5: ScaleFactor = 1.0 / 16384.0; break;
        case 2: case 4: case 6: ScaleFactor = 1.0 / 2048.0; break;
        default: ScaleFactor = 1.0; break;
        }
        set = true;
    } else if (inRange(id, MPU9250_GYR_X_RAW, MPU9250_GYR_XYZ_RAW)
               || inRange(id, MPU9250_GYR_X_MPL, MPU9250_GYR_XYZ_MPL)) {
        if (configIndex <= 1)
            ScaleFactor = 1.0 / 32.8;
        else if (configIndex <= 6)
            ScaleFactor = 1.0 / 16.4;
        else
            ScaleFactor = 1.0;
        set = true;
    } else if (id == MPU9250_FUS_MAD || id == MPU9250_FUS_MAH) {
        ScaleFactor = 1.0 / 65536.0;
        set = true;
    }
    if (set && Type == Vector) {
        for (VectorIndex* column : qAsConst(VectorIndices))
            column->ScaleFactor = ScaleFactor;
    }
}

quint8 Track::getTrackWidth() const
{
    if (Type != Vector)
        return ByteWidth;
    quint8 width = 0;
    for (const VectorIndex* column : VectorIndices)
        width = quint8(width + column->ByteWidth);
    return width;
}

QString Track::getVectorLabel(int column) const
{
    return column >= 0 && column < VectorIndices.size() ? VectorIndices.at(column)->Label : QString();
}

QString Track::getVectorUnit(quint8 column) const
{
    return column < VectorIndices.size() ? VectorIndices.at(column)->Unit : QString();
}

QVector<qint8> Track::getPrecisionVector() const
{
    QVector<qint8> precisions;
    for (const VectorIndex* column : VectorIndices)
        precisions.append(qint8(column->precision));
    return precisions;
}

void Track::doLogLock(const char* caller)
{
    chunkListMutex.lock();
    // Beside the owner the lock keeps: where it was taken last, for a debugger.
    lastBlockerFunction = caller;
}

// Adding samples

TrackChunk* Track::chunkForNewSample(quint32 sampleNumber)
{
    if (!currentChunk)
        startNewChunk();
    TrackChunk* chunk = currentChunk;
    // Samples arrive in order: they go to the current chunk, which is the last one.
    if (chunk->getNumberOfSamples() > 0 && sampleNumber >= chunk->getMinSample())
        return chunk;
    // A number within another chunk's range goes there (a stored number gets its new value
    // there): two chunks' ranges never overlap, or samples could not be found again.
    if (TrackChunk* holder = coveringChunkWithin(sampleNumber)) {
        if (holder != chunk && !holder->loadSelfFromDisk()) {
            qCCritical(cvChunk).noquote() << "Sample" << sampleNumber << "of track" << displayName()
                                          << "not stored: its chunk" << holder->generateFileName()
                                          << "cannot be read.";
            return nullptr;
        }
        if (!holder->isFull() || holder->containsSample(sampleNumber))
            return holder;
        // A full chunk has no room for a new number in its range: a chunk of its own takes it,
        // and lookups search every chunk that covers a number from now on.
        qCWarning(cvChunk).noquote() << "Track" << displayName() << ": sample" << sampleNumber
                                     << "falls into full chunk" << holder->generateFileName();
        chunkRangesOverlap = true;
        return newGapChunk();
    }
    const auto above = trackChunks.upperBound(sampleNumber);
    if (above == trackChunks.end())
        return chunk; // beyond every chunk: the empty current chunk starts there
    // In a gap below a stored chunk: the chunk before the gap grows up to the number, or the
    // one after it down to it, as long as it has room; else a chunk of its own fills the gap.
    TrackChunk* before = above == trackChunks.begin() ? nullptr : std::prev(above).value();
    for (TrackChunk* neighbour : {before, above.value()}) {
        // Loaded first: a chunk's capacity is known for sure once its file is read.
        if (neighbour && (neighbour == chunk || neighbour->loadSelfFromDisk()) && !neighbour->isFull())
            return neighbour;
    }
    return newGapChunk();
}

TrackChunk* Track::newGapChunk()
{
    auto* gap = new TrackChunk(this, measurementId, deviceSerial, TrackId, Type, numberOfChunks, 0, false, true);
    gap->moveToThread(thread());
    ++numberOfChunks;
    return gap;
}

void Track::afterSampleAdded(TrackChunk* chunk, bool full)
{
    if (chunk != currentChunk) {
        // A chunk made for a number in a gap joins the track with its first sample.
        if (!holdsChunk(chunk)) {
            if (chunk->getNumberOfSamples() == 0) {
                delete chunk; // the sample was refused: nothing to keep
                return;
            }
            AddTrackChunk(chunk);
            registerLoadedChunk(chunk);
        }
        return;
    }
    if (chunk->getNumberOfSamples() == 1)
        firstWrite();
    if (full)
        startNewChunk();
}

template <class V, class AddOne, class AddRun>
void Track::addSamples(const quint32* sampleNumbers, const V* values, int count, AddOne addOne, AddRun addRun)
{
    // The bound below which a run of new samples may go into the chunk chosen for the first of
    // them, without a lookup of its own; 0 when each sample must be placed on its own.
    const auto runBound = [this](TrackChunk* chunk) -> quint64 {
        // The current chunk is the last one: every number from its first on goes there.
        if (chunk == currentChunk)
            return quint64(kLastSampleNumber) + 1;
        // Where chunk files of older runs overlap, each number is placed on its own.
        if (chunkRangesOverlap || chunk->getNumberOfSamples() == 0
            || trackChunks.value(chunk->getMinSample(), nullptr) != chunk)
            return 0;
        // A stored chunk takes numbers in its range and, while it has room, the gap above it
        // up to the next chunk; the last one only its range (numbers beyond start the current).
        const auto next = trackChunks.upperBound(chunk->getMinSample());
        return next == trackChunks.cend() ? quint64(chunk->getMaxSample()) + 1 : quint64(next.key());
    };
    ChunkListLocker lock(this, Q_FUNC_INFO);
    for (int i = 0; i < count;) {
        TrackChunk* chunk = chunkForNewSample(sampleNumbers[i]);
        if (!chunk) {
            ++i;
            continue;
        }
        // One lookup for the run of samples that go to the same chunk; a first sample (it sets
        // the chunk's key), a number below the chunk or a number for a full chunk on its own.
        const quint64 below = runBound(chunk);
        const int taken = below > 0 ? (chunk->*addRun)(sampleNumbers + i, values + i, count - i, below) : 0;
        if (taken > 0) {
            afterSampleAdded(chunk, chunk->isFull());
            i += taken;
        } else {
            afterSampleAdded(chunk, (chunk->*addOne)(sampleNumbers[i], values[i]));
            ++i;
        }
    }
}

void Track::addScalarSample(quint32 sampleNumber, double value)
{
    addScalarSamples(&sampleNumber, &value, 1);
}

void Track::addScalarSamples(const quint32* sampleNumbers, const double* values, int count)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    // A single sample above the current chunk's last one, as samples come one by one, goes
    // straight in: the chunk's sample lock is this lock, so it is taken once.
    TrackChunk* chunk = currentChunk;
    if (count == 1 && chunk && chunk->getTrack() == this && chunk->appendScalarSample(*sampleNumbers, *values)) {
        if (chunk->isFull())
            startNewChunk();
        return;
    }
    addSamples(sampleNumbers, values, count, &TrackChunk::AddScalarSample, &TrackChunk::AddScalarSamples);
}

void Track::AddVectorSample(quint32 sampleNumber, QList<double> values)
{
    addVectorSamples(&sampleNumber, &values, 1);
}

void Track::addVectorSamples(const quint32* sampleNumbers, const QList<double>* values, int count)
{
    addSamples(sampleNumbers, values, count, &TrackChunk::AddVectorSample, &TrackChunk::AddVectorSamples);
}

void Track::AddVectorSample(quint32 sampleNumber, quint8 column, double value)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    if (column >= VectorIndices.size()) {
        qWarning().noquote() << "Column" << column << "of track" << displayName() << "with"
                             << VectorIndices.size() << "columns not stored.";
        return;
    }
    if (!currentChunk)
        startNewChunk();
    QList<double> values;
    if (!trackChunks.isEmpty()) {
        requestData(sampleNumber, sampleNumber);
        values = getVectorSample(sampleNumber, nullptr, nullptr, 0, QList<double>());
        releaseData(sampleNumber, sampleNumber);
    }
    while (values.size() < VectorIndices.size())
        values.append(0.0);
    values[column] = value;
    AddVectorSample(sampleNumber, values);
}

void Track::AddVectorSample(quint32 sampleNumber, QList<int> values)
{
    QList<double> converted;
    converted.reserve(values.size());
    for (int value : values)
        converted.append(double(value));
    AddVectorSample(sampleNumber, converted);
}

void Track::AddVariantMapSample(quint32 sampleNumber, QVariantMap value)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    if (TrackChunk* chunk = chunkForNewSample(sampleNumber))
        afterSampleAdded(chunk, chunk->AddVariantMapSampleNew(sampleNumber, value));
}

void Track::startNewChunk()
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    if (currentChunk) {
        // A full chunk is saved as the track rolls past it; if that fails it stays in memory,
        // marked unsaved, and the track's next save tries again.
        if (currentChunk->getNumberOfSamples() > 0)
            currentChunk->saveToDisk();
        dropCurrentChunk();
        releaseOldestIdleChunk(*this);
    } else if (!trackChunks.isEmpty()) {
        TrackChunk* last = trackChunks.last();
        if (!last->isFull()) {
            last->lockExternal();
            const bool loaded = last->loadSelfFromDisk();
            last->unlockExternal();
            if (loaded) {
                last->holdForTrack();
                currentChunk = last;
                return;
            }
            qCCritical(cvChunk).noquote()
                << "Track" << displayName() << ": the last chunk" << last->getAbsoluteFileName()
                << "cannot be read; new samples go into a new chunk and the file is left as it is.";
        }
    }
    auto* chunk = new TrackChunk(this, measurementId, deviceSerial, TrackId, Type, numberOfChunks,
                                 0, false, true);
    chunk->moveToThread(thread());
    chunk->holdForTrack();
    currentChunk = chunk;
    ++numberOfChunks;
}

void Track::dropCurrentChunk()
{
    if (!currentChunk)
        return;
    TrackChunk* chunk = currentChunk;
    currentChunk = nullptr;
    chunk->setIsCurrentChunk(false);
    chunk->releaseTrackHold();
    // An empty current chunk is in no map and would be lost track of.
    if (!holdsChunk(chunk))
        delete chunk;
}

void Track::firstWrite()
{
    if (cvChunk().isDebugEnabled()) {
        qCDebug(cvChunk).noquote() << "First Write:  trackchunk " << currentChunk
                                   << ":" + currentChunk->generateFileName() + " in track: " << this
                                   << " with minSample: " << currentChunk->getMinSample();
    }
    AddTrackChunk(currentChunk);
    registerLoadedChunk(currentChunk);
}

// Device data

void Track::parseAndStoreSample(quint32 sampleCounter, const QByteArray& data, quint64& offset)
{
    parseAndStoreSamples(data, &sampleCounter, &offset, 1);
}

void Track::parseAndStoreSamples(const QByteArray& data, const quint32* sampleCounters, quint64* offsets,
                                 int count)
{
    switch (Type) {
    case Scalar: parseAndStoreScalars(data, sampleCounters, offsets, count); break;
    case Vector: parseAndStoreVectors(data, sampleCounters, offsets, count); break;
    case DecaBlob:
    case VariantMap: break;
    }
}

void Track::parseAndStoreScalars(const QByteArray& data, const quint32* sampleCounters, quint64* offsets,
                                 int count)
{
    // Parsed in batches on the stack: a heap buffer per call would be allocated per sample
    // when samples come one at a time.
    constexpr int kBatch = 256;
    quint32 numbers[kBatch];
    double values[kBatch];
    for (int begin = 0; begin < count; begin += kBatch) {
        const int end = std::min(count, begin + kBatch);
        int n = 0;
        const bool readable = MessageScalarValues::parseScalarValues(
            ByteWidth, Signed, ScaleFactor, data, offsets + begin, end - begin, [&](int i, double value) {
                numbers[n] = sampleCounters[begin + i];
                values[n] = postProcessScalarValue(numbers[n], value);
                ++n;
            });
        if (!readable)
            return; // a width the track cannot read: nothing of it is stored
        if (n > 0)
            addScalarSamples(numbers, values, n);
    }
}

void Track::parseAndStoreVectors(const QByteArray& data, const quint32* sampleCounters, quint64* offsets,
                                 int count)
{
    // Under the lock: the columns may be replaced meanwhile.
    ChunkListLocker lock(this, Q_FUNC_INFO);
    // Batches on the stack, as for scalars: only each sample's own list is allocated.
    constexpr int kBatch = 64;
    quint32 numbers[kBatch];
    QList<double> values[kBatch];
    for (int begin = 0; begin < count; begin += kBatch) {
        const int end = std::min(count, begin + kBatch);
        int n = 0;
        for (int i = begin; i < end; ++i) {
            bool ok = false;
            bool failed = false;
            QList<double>& sample = values[n];
            sample.clear(); // lets go of the stored copy's data, if any
            sample.reserve(VectorIndices.size());
            for (const VectorIndex* column : qAsConst(VectorIndices)) {
                sample.append(Message::parseScalarValue(column->ByteWidth, column->Signed, column->ScaleFactor,
                                                        data, offsets[i], &ok));
                if (!ok)
                    failed = true;
            }
            if (failed) {
                qDebug() << "Tried to parse vector after end of stream.";
                continue;
            }
            postProcessVectorValue(&sample);
            numbers[n] = sampleCounters[i];
            ++n;
        }
        addVectorSamples(numbers, values, n);
    }
}

double Track::postProcessScalarValue(quint32 /*sampleNumber*/, double value)
{
    const bool countsFromTarget = TrackId == DSP_VESKA_COUNTS_X_TARGET
        || TrackId == DSP_VESKA_COUNTS_Y_TARGET || TrackId == DSP_VESKA_COUNTS_Z_TARGET;
    if (countsFromTarget && value > 1000.0) {
        qDebug() << " wrong counts value from target!";
        return 1000.0;
    }
    return value;
}

void Track::postProcessVectorValue(QList<double>* values)
{
    const bool quaternion = TrackId == MPU9250_FUS_Q_DMP || TrackId == MPU9250_FUS_Q_FUS
        || TrackId == MPU9250_FUS_MAD || TrackId == MPU9250_FUS_MAH;
    if (!quaternion || !values || values->size() != 4)
        return;
    // The sensor sends the vector part first and in reverse order, the scalar part last.
    QQuaternion q(float(values->at(3)), float(values->at(2)), float(values->at(1)),
                  float(values->at(0)));
    q.normalize();
    *values = {double(q.scalar()), double(q.x()), double(-q.y()), double(-q.z())};
}

// Chunk bookkeeping

void Track::AddTrackChunk(TrackChunk* chunk)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    if (!chunk)
        return;
    const bool foundOnDisk = chunk->getTrack() == nullptr;
    numberOfChunks = qMax(numberOfChunks, chunk->getChunkNumber() + 1);
    const quint32 key = chunk->getMinSample();
    TrackChunk* existing = trackChunks.value(key, nullptr);
    if (foundOnDisk && (chunk->getNumberOfSamples() == 0 || (existing && existing != chunk))) {
        // Two chunks never share a key; an empty chunk file holds nothing to read.
        if (chunk->getNumberOfSamples() > 0) {
            qCCritical(cvChunk).noquote()
                << "Track" << displayName() << ": chunk file" << chunk->getAbsoluteFileName()
                << "starts at sample" << key << "like" << existing->getAbsoluteFileName()
                << "- it is left on disk and not used.";
        }
        delete chunk;
        return;
    }
    if (existing && existing != chunk) {
        qCCritical(cvChunk).noquote() << "Track" << displayName() << ": a second chunk at sample"
                                      << key << "is not added.";
        return;
    }
    chunk->setTrack(this);
    const auto inserted = trackChunks.insert(key, chunk);
    if (foundOnDisk && !chunkRangesOverlap) {
        const auto next = std::next(inserted);
        const bool belowOverlaps = inserted != trackChunks.begin() && std::prev(inserted).value()->getMaxSample() >= key;
        const bool aboveOverlaps = next != trackChunks.end() && next.key() <= chunk->getMaxSample();
        if (belowOverlaps || aboveOverlaps) {
            qCWarning(cvChunk).noquote() << "Track" << displayName() << ": chunk file" << chunk->getAbsoluteFileName()
                                         << "overlaps another chunk's range";
            chunkRangesOverlap = true;
        }
    }
}

void Track::registerLoadedChunk(TrackChunk* chunk)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    // A chunk the track no longer holds (emptied by a removal) stays out of its bookkeeping.
    if (!chunk || !holdsChunk(chunk))
        return;
    loadedTrackChunks.insert(chunk->getMinSample(), chunk);
    // Once while the registry lists the track: a post per chunk woke its thread for each load.
    if (loadRegistrationPosted.exchange(true))
        return;
    TrackChunkRegistry* registry = TrackChunkRegistry::getInstance();
    const QString trackName = generateFileName();
    const QString chunkName = chunk->generateFileName();
    QMetaObject::invokeMethod(
        registry,
        [registry, track = this, trackName, chunkName]() {
            registry->registerLoadedChunk(track, trackName, chunkName);
        },
        Qt::QueuedConnection);
}

void Track::unregisterLoadedChunk(TrackChunk* chunk)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    const quint32 key = chunk->getMinSample();
    qDebug().noquote() << "chunk " << chunk << chunk->generateFileName()
                       << " gets unloaded, min Sample: " << key;
    if (loadedTrackChunks.value(key, nullptr) == chunk) {
        loadedTrackChunks.remove(key);
        return;
    }
    if (trackChunks.contains(key))
        qCCritical(cvChunk) << " releasing already released chunk";
    else
        qCCritical(cvChunk) << " cannot find trackChunk to remove in map...";
}

void Track::unregisterChunk(TrackChunk* chunk)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    const quint32 key = chunk->getMinSample();
    qDebug().noquote() << "chunk " << chunk << chunk->generateFileName()
                       << " gets unloaded, min Sample: " << key;
    if (trackChunks.value(key, nullptr) == chunk)
        trackChunks.remove(key);
    else
        qCCritical(cvChunk) << " cannot find trackChunk to remove in map...";
}

bool Track::rekeyChunk(TrackChunk* chunk, quint32 newMinSample)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    const quint32 none = kLastSampleNumber;
    if (!holdsChunk(chunk))
        return true;
    TrackChunk* existing = trackChunks.value(newMinSample, nullptr);
    if (existing && existing != chunk) {
        qCCritical(cvChunk).noquote() << "Track" << displayName() << ": chunk"
                                      << chunk->generateFileName() << "keeps its key; sample"
                                      << newMinSample << "starts another chunk.";
        return false;
    }
    const bool loaded = std::find(loadedTrackChunks.cbegin(), loadedTrackChunks.cend(), chunk)
        != loadedTrackChunks.cend();
    trackChunks.remove(trackChunks.key(chunk, none));
    trackChunks.insert(newMinSample, chunk);
    if (loaded) {
        loadedTrackChunks.remove(loadedTrackChunks.key(chunk, none));
        loadedTrackChunks.insert(newMinSample, chunk);
    }
    return true;
}

bool Track::releaseChunk(TrackChunk* chunk)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    qDebug() << " Track release chunk";
    // Only a chunk the track still holds: the caller may carry a pointer from an older copy.
    const quint32 key = loadedTrackChunks.key(chunk, kLastSampleNumber);
    if (loadedTrackChunks.value(key, nullptr) != chunk || !chunk->releaseData())
        return false;
    if (chunk == currentChunk)
        currentChunk = nullptr;
    loadedTrackChunks.remove(key);
    return true;
}

bool Track::holdsChunk(TrackChunk* chunk) const
{
    return std::find(trackChunks.cbegin(), trackChunks.cend(), chunk) != trackChunks.cend();
}

bool Track::loadChunk(TrackChunk* chunk)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    return chunk && chunk->loadSelfFromDisk();
}

QMap<quint32, TrackChunk*> Track::getLoadedTrackChunks()
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    return loadedTrackChunks;
}

void Track::lockChunkRelease()
{
    chunkReleaseLock.fetch_add(1);
}

void Track::unlockChunkRelease()
{
    decrementAboveZero(chunkReleaseLock);
}

quint32 Track::getChunkReleaseLockCount() const
{
    return quint32(chunkReleaseLock.load());
}

// Whole track

bool Track::saveToDisk()
{
    if (deviceSerial == 0) {
        qCCritical(cvData) << "Track with DeviceSerial 0 was tried to be stored, aborting! ";
        return false;
    }
    if (measurementId == 0) {
        qCCritical(cvData) << "Track with measurementId 0 was tried to be stored, aborting! ";
        return false;
    }
    if (TrackId == 0) {
        qCCritical(cvData) << "Track with trackId 0 was tried to be stored, aborting! ";
        return false;
    }
    ChunkListLocker lock(this, Q_FUNC_INFO);
    bool chunksSaved = true;
    // The current chunk, unless it is still empty (an empty chunk file would claim sample 0),
    // and every chunk whose earlier save failed.
    if (currentChunk && currentChunk->getNumberOfSamples() > 0)
        chunksSaved = currentChunk->saveToDisk();
    for (TrackChunk* chunk : qAsConst(trackChunks)) {
        if (chunk != currentChunk && chunk->isDirty())
            chunksSaved = chunk->saveToDisk() && chunksSaved;
    }
    const bool trackSaved = Storable::saveToDisk();
    return chunksSaved && trackSaved;
}

bool Track::saveAndReleaseData()
{
    const bool saved = saveToDisk();
    ChunkListLocker lock(this, Q_FUNC_INFO);
    releaseData(0, kLastSampleNumber);
    dropCurrentChunk();
    return saved;
}

void Track::clearSamples()
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    releaseData(0, kLastSampleNumber);
    const QString folder = chunkFolder();
    qCDebug(cvData).noquote() << "Track clear samples, about to delete: " + folder;
    if (!CorvenHelper::deleteDirectoryIfExists(folder))
        qCDebug(cvData).noquote() << " could not delete track chunk dir: " + folder;
    deleteAllChunks();
}

void Track::unloadData()
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    loadedAllData = false;
    for (TrackChunk* chunk : qAsConst(trackChunks)) {
        if (chunk->isDirty())
            qCWarning(cvChunk).noquote() << "Track" << displayName() << "drops unsaved samples of chunk"
                                         << chunk->generateFileName();
    }
    deleteAllChunks();
}

void Track::deleteAllChunks()
{
    if (currentChunk) {
        currentChunk->releaseTrackHold();
        if (!holdsChunk(currentChunk))
            delete currentChunk;
        currentChunk = nullptr;
    }
    const QList<TrackChunk*> chunks = trackChunks.values() + retiredChunks;
    trackChunks.clear();
    chunkRangesOverlap = false;
    loadedTrackChunks.clear();
    retiredChunks.clear();
    qDeleteAll(chunks);
}

QString Track::chunkFolder()
{
    return storagePath() + QLatin1Char('/') + hex(TrackId);
}

void Track::scanForTrackChunksOnDisk()
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    TrackChunk scanner(this, measurementId, deviceSerial, TrackId, Scalar, 0, 0, true, false);
    scanner.setLoadMode(MetaDataOnly);
    connect(&scanner, &TrackChunk::loadedTrackChunkFromDisk, this, &Track::AddTrackChunk,
            Qt::DirectConnection);
    scanner.scanForFilesAndLoad();
    // Chunk numbers of unreadable files count as well, so that no new chunk overwrites one.
    const QStringList files = QDir(chunkFolder()).entryList({QStringLiteral("*.tstc")}, QDir::Files);
    for (const QString& file : files) {
        bool ok = false;
        const QString base = file.left(file.size() - 5);
        const quint32 number = base.mid(base.lastIndexOf(QLatin1Char('_')) + 1).toUInt(&ok);
        if (ok && number < kLastSampleNumber)
            numberOfChunks = qMax(numberOfChunks, number + 1);
    }
}

// File

QString Track::displayName()
{
    return hex(measurementId) + QLatin1Char('_') + hex(deviceSerial) + QLatin1Char('_') + hex(TrackId);
}

QString Track::generateFileName()
{
    return Helper::SanitizeFileName(displayName());
}

QString Track::storagePath()
{
    return sessionDataPath() + hex(measurementId) + QLatin1Char('/') + hex(deviceSerial);
}

QString Track::entityName()
{
    return QStringLiteral("Track");
}

QString Track::fileEnding()
{
    return QStringLiteral("tsst");
}

void Track::saveToStream(QDataStream& stream)
{
    ChunkListLocker lock(this, Q_FUNC_INFO);
    stream << qint64(Helper::SerializationVersion()) << qint8(Type) << TrackId << downSamplingFactor
           << Signed << ByteWidth << configIndex << ScaleFactor << Unit << Label << VarName
           << VectorIndices << measurementId << deviceSerial;
    QStringList chunkFiles;
    for (TrackChunk* chunk : qAsConst(trackChunks))
        chunkFiles << chunk->generateFileName() + QLatin1Char('.') + chunk->fileEnding();
    stream << chunkFiles;
}

bool Track::loadFileFromDisk(QString FileName, bool replaceOwnValues)
{
    if (!replaceOwnValues)
        return Storable::loadFileFromDisk(FileName, false);
    // The chunk-list lock before the modify lock, as a save takes them.
    if (cvLock().isDebugEnabled())
        qCDebug(cvLock) << "Lock chunkListMutex \t " << Q_FUNC_INFO << " from thread: \t "
                        << QThread::currentThread();
    ChunkListLocker lock(this, Q_FUNC_INFO);
    if (cvLock().isDebugEnabled())
        qCDebug(cvLock) << "DidLock chunkListMutex\t " << Q_FUNC_INFO << " from thread: \t "
                        << QThread::currentThread();
    const bool loaded = Storable::loadFileFromDisk(FileName, true);
    if (cvLock().isDebugEnabled())
        qCDebug(cvLock) << "UnLock chunkListMutex \t " << Q_FUNC_INFO << " from thread: \t "
                        << QThread::currentThread();
    return loaded;
}

bool Track::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** created)
{
    return readStoredRecord<Track>(
        stream, replaceOwnValues, created,
        [this, replaceOwnValues]() -> Track* {
            if (replaceOwnValues)
                return new Track(Unregistered{});
            // A scan that hands its objects to a thread moves them there itself, which only
            // works from the thread they live on.
            return mainThread ? constructFromID(Unknown) : CorvenFactory::constructTrackFromID(Unknown);
        },
        [](Track& track, QDataStream& in) { track.readRecord(in); },
        [this](Track& from) { takeOver(from); },
        [this](Track* track) { finishLoading(track); });
}

bool Track::readEmbeddedRecord(QDataStream& stream)
{
    Track read(Unregistered{});
    read.readRecord(stream);
    if (stream.status() != QDataStream::Ok)
        return false;
    ChunkListLocker lock(this, Q_FUNC_INFO);
    takeOver(read);
    return true;
}

void Track::readRecord(QDataStream& stream)
{
    qint64 version = 0;
    if (!RecordStream::readVersion(stream, version))
        return;
    qint8 type = 0;
    quint32 id = 0;
    quint16 downSampling = 0;
    bool isSigned = false;
    quint8 width = 0;
    quint8 config = 0;
    double scale = 0.0;
    QString unit;
    QString label;
    QString varName;
    stream >> type >> id >> downSampling >> isSigned >> width >> config >> scale >> unit >> label
        >> varName;
    if (stream.status() != QDataStream::Ok)
        return;
    if (type < Scalar || type > VariantMap) {
        qWarning() << "Track of unknown sample kind" << type;
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    // The table, not the file, decides label, unit, name, sign and scale.
    TrackSettings settings = TrackSettingsFromId(TrackIDs(id));
    applyTrackSettings(&settings);
    if (version > kLastVersionWithoutColumns) {
        QList<VectorIndex*> columns;
        stream >> columns;
        if (stream.status() != QDataStream::Ok)
            return;
        qDeleteAll(VectorIndices);
        VectorIndices = columns;
    }
    if (version > kLastVersionWithoutIds)
        stream >> measurementId >> deviceSerial;
    Type = TrackType(type);
    TrackId = id;
    downSamplingFactor = downSampling;
    ByteWidth = width;
    // The stored sampling mode decides the factor of a raw sensor track, as when it was announced.
    setConfigIndex(config);
    loadedVersion = version;
}

void Track::takeOver(Track& from)
{
    Type = from.Type;
    TrackId = from.TrackId;
    downSamplingFactor = from.downSamplingFactor;
    Signed = from.Signed;
    ByteWidth = from.ByteWidth;
    configIndex = from.configIndex;
    ScaleFactor = from.ScaleFactor;
    Unit = from.Unit;
    Label = from.Label;
    VarName = from.VarName;
    precisionScalar = from.precisionScalar;
    maxNumberOfSamplesPerChunk = from.maxNumberOfSamplesPerChunk;
    sampleLookupTolerance = from.sampleLookupTolerance;
    qDeleteAll(VectorIndices);
    VectorIndices = from.VectorIndices;
    from.VectorIndices.clear();
    if (from.loadedVersion > kLastVersionWithoutIds) {
        measurementId = from.measurementId;
        deviceSerial = from.deviceSerial;
    }
    loadedVersion = from.loadedVersion;
}

void Track::finishLoading(Track* target)
{
    target->scanForTrackChunksOnDisk();
    emit target->loadedMeta();
    emit loadedTrackFromDisk(target, false);
    if (target->loadedVersion <= kLastVersionToRewrite)
        target->saveToDisk();
}
