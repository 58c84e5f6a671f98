#include "Communication/Messages/ParseDataStream.h"

#include "CorvenHelper.h"
#include "Datalayer/Track.h"
#include "Datalayer/VectorIndex.h"
#include "Log/LoggingCategories.h"

#include <QLoggingCategory>
#include <QtAlgorithms>
#include <QtDebug>

#include <memory>

namespace {
constexpr quint64 kFlagsAndCrc = 4;
constexpr quint64 kSampleNumberSize = 4;
constexpr quint64 kRecordCrcSize = 2;
constexpr int kRevisionDigits = 12;

bool readableWidth(quint8 width)
{
    return width == 1 || width == 2 || width == 4 || width == 5 || width == 8;
}

// Block ends are routine (every page ends in one), so their line is built only when shown.
void noteInvalidFlags()
{
    if (QLoggingCategory::defaultCategory()->isDebugEnabled())
        qDebug() << " invalid sampleTrackFlags";
}
} // namespace

ParseDataStream::ParseDataStream(quint64 deviceSerial, quint64 measurementID)
    : Message(deviceSerial), measurementID(measurementID)
{
}

void ParseDataStream::deviceTracksChanged(quint64 serial, quint64 measurement,
                                          const TrackAtIndex& trackAt)
{
    if (serial != getDeviceSerial() || measurement != measurementID || !trackAt)
        return;
    QMutexLocker locker(&trackMapMutex);
    for (int index = 0; index < kTrackIndexes; ++index) {
        if (Track* track = trackAt(quint8(index)))
            localTrackMap.insert(quint8(index), track);
    }
}

void ParseDataStream::setFirmwareRevisionLookup(FirmwareRevisionLookup lookup)
{
    QMutexLocker locker(&trackMapMutex);
    revisionLookup = std::move(lookup);
}

quint64 ParseDataStream::firmwareRevisionFromText(const QString& firmware)
{
    if (firmware.size() < kRevisionDigits)
        return 0;
    quint64 revision = 0;
    for (int i = 0; i < kRevisionDigits; ++i) {
        const QChar c = firmware.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        revision = revision * 10 + quint64(c.unicode() - '0');
    }
    return revision;
}

quint64 ParseDataStream::firmwareRevision() const
{
    FirmwareRevisionLookup lookup;
    {
        QMutexLocker locker(&trackMapMutex);
        lookup = revisionLookup;
    }
    if (lookup)
        return lookup(getDeviceSerial());
    return firmwareRevisionFromText(CorvenHelper::getInstance()->getDeviceFw(getDeviceSerial()));
}

ParseDataStream::RecordTally ParseDataStream::recordTally() const
{
    QMutexLocker locker(&trackMapMutex);
    return tally;
}

bool ParseDataStream::canDecodeSamples(const Track* track)
{
    if (!track)
        return false;
    switch (track->getType()) {
    case Scalar:
        return readableWidth(track->getTrackWidth());
    case Vector: {
        const QList<VectorIndex*>& columns = track->getVectorIndices();
        if (columns.isEmpty())
            return false;
        for (const VectorIndex* column : columns) {
            if (!column || !readableWidth(column->ByteWidth))
                return false;
        }
        return true;
    }
    case DecaBlob:
    case VariantMap:
        break;
    }
    return false;
}

bool ParseDataStream::ParsePacket(const QByteArray& data, quint64 offset, quint64 length)
{
    return ParsePacket(data, offset, length, firmwareRevision() > kFirstFirmwareWithRecordCrc);
}

bool ParseDataStream::ParsePacket(const QByteArray& data, quint64 offset, quint64 length, bool parseNewCRC)
{
    const quint64 size = quint64(data.size());
    if (offset >= size || length == 0)
        return false;
    const quint64 end = offset + qMin(length, size - offset);

    const bool onLanes = storeOnLane && storeLanes > 0;
    // Lists that came back from the lanes, taken before the track map's lock.
    std::vector<std::unique_ptr<SampleList>> spare;
    if (onLanes) {
        std::lock_guard<std::mutex> lock(spareMutex);
        spare.swap(spareLists);
    }
    // The tracks of this block, taken once: the map may change on another thread meanwhile.
    Slot indexed[kTrackIndexes];
    {
        QMutexLocker locker(&trackMapMutex);
        for (auto it = localTrackMap.constBegin(); it != localTrackMap.constEnd(); ++it) {
            if (it.key() >= kTrackIndexes || !it.value())
                continue;
            Slot& slot = indexed[it.key()];
            slot.track = it.value();
            slot.width = it.value()->getTrackWidth();
            slot.decodes = canDecodeSamples(it.value());
            if (slot.decodes && onLanes) {
                // Lists in flight are many (a backlog of pages): they grow to what a page holds
                // instead of the bound below, and keep that size when they come back.
                if (!spare.empty()) {
                    slot.counters.swap(spare.back()->counters);
                    slot.offsets.swap(spare.back()->offsets);
                    spare.pop_back();
                }
            } else if (slot.decodes) {
                // At most one sample of the track per record head and sample.
                const quint64 most = (end - offset) / (kFlagsAndCrc + kSampleNumberSize + slot.width);
                slot.counters.reserve(size_t(most));
                slot.offsets.reserve(size_t(most));
            }
        }
    }
    RecordTally block;
    const bool result = walkRecords(data, offset, end, indexed, parseNewCRC, block);
    {
        QMutexLocker locker(&trackMapMutex);
        tally.read += block.read;
        tally.dropped += block.dropped;
        ++tally.blocks;
        if (block.dropped > 0 && block.read == 0)
            ++tally.blocksLost;
    }
    // One batch per track: the track's lock once per block, not once per sample. Samples noted
    // before the walk ended early are stored as well.
    if (!onLanes) {
        for (Slot& slot : indexed) {
            if (!slot.counters.empty())
                slot.track->parseAndStoreSamples(data, slot.counters.data(), slot.offsets.data(),
                                                 int(slot.counters.size()));
        }
        return result;
    }
    if (!spare.empty()) {
        std::lock_guard<std::mutex> lock(spareMutex);
        for (auto& list : spare)
            spareLists.push_back(std::move(list));
    }
    // Handed over as one piece of work per lane: each hand-over costs a lock and may cost a
    // wake-up.
    struct Batch
    {
        Track* track;
        std::unique_ptr<SampleList> samples;
    };
    std::vector<std::shared_ptr<std::vector<Batch>>> lanes;
    lanes.resize(size_t(storeLanes));
    for (Slot& slot : indexed) {
        if (slot.counters.empty())
            continue;
        auto lane = laneOfTrack.constFind(slot.track);
        if (lane == laneOfTrack.cend())
            lane = laneOfTrack.insert(slot.track, laneOfTrack.size() % storeLanes);
        auto& batches = lanes[size_t(*lane)];
        if (!batches)
            batches = std::make_shared<std::vector<Batch>>();
        auto samples = std::make_unique<SampleList>();
        samples->counters.swap(slot.counters);
        samples->offsets.swap(slot.offsets);
        batches->push_back(Batch{slot.track, std::move(samples)});
    }
    for (int lane = 0; lane < storeLanes; ++lane) {
        if (!lanes[size_t(lane)])
            continue;
        storeOnLane(lane, [this, data, batches = std::move(lanes[size_t(lane)])]() {
            for (Batch& batch : *batches) {
                SampleList& samples = *batch.samples;
                batch.track->parseAndStoreSamples(data, samples.counters.data(), samples.offsets.data(),
                                                  int(samples.counters.size()));
                samples.counters.clear();
                samples.offsets.clear();
            }
            std::lock_guard<std::mutex> lock(spareMutex);
            for (Batch& batch : *batches)
                spareLists.push_back(std::move(batch.samples));
        });
    }
    return result;
}

bool ParseDataStream::walkRecords(const QByteArray& data, quint64 offset, quint64 end, Slot* indexed,
                                  bool parseNewCRC, RecordTally& block)
{
    bool result = false; // atLeastOneValidPacket
    const auto* bytes = reinterpret_cast<const quint8*>(data.constData());
    quint64 pos = offset;
    while (!packetLengthReached(pos, offset, end - offset)) {
        if (end - pos < kFlagsAndCrc) {
            noteInvalidFlags();
            return result;
        }
        const quint16 sampleTrackFlags = quint16(bytes[pos] << 8 | bytes[pos + 1]);
        const bool sampleTrackFlagsOK = checkCRC(data, pos, 2);
        pos += kFlagsAndCrc;
        if (sampleTrackFlags == 0 || !sampleTrackFlagsOK || pos >= end) {
            noteInvalidFlags();
            return result;
        }
        if (end - pos < kSampleNumberSize)
            return result; // the sample number is cut off by the end of the block
        const quint64 counterAt = pos;
        const quint32 sampleCounter = quint32(bytes[pos]) << 24 | quint32(bytes[pos + 1]) << 16
                                      | quint32(bytes[pos + 2]) << 8 | quint32(bytes[pos + 3]);
        pos += kSampleNumberSize;
        if (pos >= end)
            return result;

        quint64 sampleContentLength = 0;
        for (unsigned flags = sampleTrackFlags; flags != 0; flags &= flags - 1) {
            const int n = qCountTrailingZeroBits(flags);
            if (!indexed[n].track) {
                // Where this record's samples end is unknown: the rest of the block is dropped.
                qDebug() << "track is null!!!";
                ++block.dropped;
                return result;
            }
            sampleContentLength += indexed[n].width;
        }

        if (parseNewCRC) {
            const quint64 covered = kSampleNumberSize + sampleContentLength;
            const bool sampleContentOK = end - counterAt >= covered + kRecordCrcSize
                                         && checkCRC(data, counterAt, quint16(covered));
            if (!sampleContentOK) {
                qCCritical(cvData) << "sample dropped due to crc16 mismatch!";
                ++block.dropped;
                pos += sampleContentLength + kRecordCrcSize;
                continue;
            }
        } else {
            if (sampleCounter < maxSampleNumber) {
                ++samplesOutOfOrderCount;
                qCCritical(cvChunk) << " uploaded Samplenumbers out of order for the "
                                    << samplesOutOfOrderCount << " time. maxSampleNumber: "
                                    << maxSampleNumber;
            }
            maxSampleNumber = sampleCounter;
        }

        for (unsigned flags = sampleTrackFlags; flags != 0; flags &= flags - 1) {
            Slot& slot = indexed[qCountTrailingZeroBits(flags)];
            if (end - pos < slot.width)
                return result; // the sample is cut off by the end of the block
            if (slot.decodes) {
                slot.counters.push_back(sampleCounter);
                slot.offsets.push_back(pos);
                result = true;
            }
            // The parser, not the track, decides where the next sample starts.
            pos += slot.width;
        }
        ++block.read;
        if (parseNewCRC)
            pos += kRecordCrcSize;
    }
    return result;
}
