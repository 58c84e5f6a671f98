/*
 * Turns record blocks into track samples in two phases. ParsePacket copies the track map into a
 * pooled Block. walkRecords checks each record's flags and CRCs and notes only where the accepted
 * samples lie. storeTracks then feeds each track its samples in batches. Without store lanes the
 * storing runs on the parsing thread. With lanes, each track is bound to one lane, one piece of
 * work per lane and block goes to storeOnLane, and the lane that finishes last returns the block
 * to the pool. trackMapMutex guards the map, the lookup and the tally; blockPoolMutex guards the
 * pool.
 */
#include "Communication/Messages/ParseDataStream.h"

#include "CorvenHelper.h"
#include "Datalayer/Track.h"
#include "Datalayer/VectorIndex.h"
#include "Log/LoggingCategories.h"

#include <QLoggingCategory>
#include <QtAlgorithms>
#include <QtDebug>

#include <algorithm>
#include <memory>

namespace {
// Two flag bytes plus their two-byte CRC.
constexpr quint64 kFlagsAndCrc = 4;
constexpr quint64 kSampleNumberSize = 4;
constexpr quint64 kRecordCrcSize = 2;
constexpr int kRevisionDigits = 12;

bool readableWidth(quint8 width)
{
    // Byte widths that count as decodable; any other width, 0 included, makes the track store
    // nothing while the walk still skips its bytes.
    return width == 1 || width == 2 || width == 4 || width == 5 || width == 8;
}

// Block ends are routine (every page ends in one), so their line is built only when shown.
void noteInvalidFlags()
{
    // Checking first avoids building the debug stream when nothing would print it.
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
    // Lists for another device or measurement are ignored, as is a null callback; insert
    // overwrites, and an index whose track is null keeps its earlier entry.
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

// For example, "170705123000abc" gives 170705123000, while a text shorter than twelve characters,
// or with a non-digit among its first twelve, gives 0.
quint64 ParseDataStream::firmwareRevisionFromText(const QString& firmware)
{
    if (firmware.size() < kRevisionDigits)
        return 0;
    quint64 revision = 0;
    for (int i = 0; i < kRevisionDigits; ++i) {
        const QChar c = firmware.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        // Twelve decimal digits are at most 999999999999, well within 64 bits.
        revision = revision * 10 + quint64(c.unicode() - '0');
    }
    return revision;
}

quint64 ParseDataStream::firmwareRevision() const
{
    FirmwareRevisionLookup lookup;
    {
        QMutexLocker locker(&trackMapMutex);
        // The lookup is copied under the lock and called outside it, so the lock is not held while
        // it runs.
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
        // A scalar track needs its own width to be readable; a vector track needs every column's
        // width to be.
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
    // These kinds never decode their samples; their widths still let the walk step over them.
    case DecaBlob:
    case VariantMap:
        break;
    }
    return false;
}

bool ParseDataStream::ParsePacket(const QByteArray& data, quint64 offset, quint64 length)
{
    // The comparison is strict, so firmware dated exactly 170704000000 is parsed without record
    // CRCs.
    return ParsePacket(data, offset, length, firmwareRevision() > kFirstFirmwareWithRecordCrc);
}

bool ParseDataStream::ParsePacket(const QByteArray& data, quint64 offset, quint64 length, bool parseNewCRC)
{
    const quint64 size = quint64(data.size());
    // An empty length or an offset past the data returns false without touching the tally.
    if (offset >= size || length == 0)
        return false;
    // The length is clipped to the data: with size 100, offset 90 and length 50, end becomes 100.
    const quint64 end = offset + qMin(length, size - offset);

    // Lanes are used only when there is both a callback and at least one lane.
    const bool onLanes = storeOnLane && storeLanes > 0;
    Block* block = takeBlock();
    block->data = data;
    // The tracks of this block, taken once: the map may change on another thread meanwhile.
    {
        QMutexLocker locker(&trackMapMutex);
        for (auto it = localTrackMap.constBegin(); it != localTrackMap.constEnd(); ++it) {
            // Keys of 16 or more and null tracks are skipped, so a record flagging that index ends
            // the walk.
            if (it.key() >= kTrackIndexes || !it.value())
                continue;
            block->tracks[it.key()] = it.value();
            block->widths[it.key()] = it.value()->getTrackWidth();
            if (canDecodeSamples(it.value()))
                block->decodes |= quint16(1u << it.key());
        }
    }
    RecordTally counted;
    // The walk runs without the lock, on the block's own copy of the map.
    const bool result = walkRecords(offset, end, *block, parseNewCRC, counted);
    {
        QMutexLocker locker(&trackMapMutex);
        tally.read += counted.read;
        tally.dropped += counted.dropped;
        ++tally.blocks;
        // A block counts as lost only when it dropped records and read none.
        if (counted.dropped > 0 && counted.read == 0)
            ++tally.blocksLost;
    }
    // Samples noted before the walk ended early are stored as well.
    quint16 withSamples = 0;
    // Only indexes that appear in some noted record and whose track decodes get stored.
    for (const Record& record : block->records)
        withSamples |= record.flags;
    withSamples &= block->decodes;
    if (!onLanes) {
        storeTracks(*block, withSamples);
        giveBack(block);
        return result;
    }
    // One piece of work per lane and block: each hand-over costs a lock and may cost a wake-up.
    int lanesWithWork = 0;
    // Visits set bits lowest first; left &= left - 1 clears the lowest one each turn.
    for (unsigned left = withSamples; left != 0; left &= left - 1) {
        const int index = qCountTrailingZeroBits(left);
        const Track* track = block->tracks[index];
        auto lane = laneOfTrack.constFind(track);
        if (lane == laneOfTrack.cend())
            lane = laneOfTrack.insert(track, laneOfTrack.size() % storeLanes);
        quint16& tracks = block->laneTracks[*lane];
        if (tracks == 0)
            ++lanesWithWork;
        tracks |= quint16(1u << index);
    }
    if (lanesWithWork == 0) {
        giveBack(block);
        return result;
    }
    // Set before the first hand-over: a lane may finish before the next one is handed over.
    block->lanesLeft.store(lanesWithWork, std::memory_order_relaxed);
    for (int lane = 0; lane < storeLanes; ++lane) {
        if (block->laneTracks[lane] == 0)
            continue;
        // Two words: small enough for std::function to hold without an allocation.
        storeOnLane(lane, [block, lane]() {
            storeTracks(*block, block->laneTracks[lane]);
            // fetch_sub returns the previous count, so 1 means this lane was the last one holding
            // the block.
            if (block->lanesLeft.fetch_sub(1, std::memory_order_acq_rel) == 1)
                block->owner->giveBack(block);
        });
    }
    return result;
}

ParseDataStream::Block* ParseDataStream::takeBlock()
{
    {
        std::lock_guard<std::mutex> lock(blockPoolMutex);
        if (!spareBlocks.empty()) {
            Block* block = spareBlocks.back();
            spareBlocks.pop_back();
            return block;
        }
    }
    // A new block is built outside the lock and only registered under it.
    auto made = std::make_unique<Block>();
    made->owner = this;
    Block* block = made.get();
    std::lock_guard<std::mutex> lock(blockPoolMutex);
    blocksMade.push_back(std::move(made));
    return block;
}

void ParseDataStream::giveBack(Block* block)
{
    // Everything is cleared before the block re-enters the pool, so a reused block starts empty.
    block->data = QByteArray(); // the page data go now, not when the block is used again
    block->records.clear();
    std::fill(std::begin(block->tracks), std::end(block->tracks), nullptr);
    std::fill(std::begin(block->widths), std::end(block->widths), quint8(0));
    std::fill(std::begin(block->laneTracks), std::end(block->laneTracks), quint16(0));
    block->decodes = 0;
    std::lock_guard<std::mutex> lock(blockPoolMutex);
    spareBlocks.push_back(block);
}

void ParseDataStream::storeTracks(const Block& block, quint16 indexes)
{
    // In batches on the stack; a page holds fewer records than one batch.
    constexpr int kBatch = 256;
    // Batches of 256 flush when full, so any record count fits.
    quint32 counters[kBatch];
    quint64 offsets[kBatch];
    for (unsigned left = indexes; left != 0; left &= left - 1) {
        const int index = qCountTrailingZeroBits(left);
        const unsigned bit = 1u << index;
        const unsigned below = bit - 1;
        Track* track = block.tracks[index];
        int n = 0;
        for (const Record& record : block.records) {
            if ((record.flags & bit) == 0)
                continue;
            // The samples of the lower flagged indexes come first.
            quint64 at = record.samplesAt;
            // With flags on indexes 0, 2 and 5 and widths 4, 2 and 1, index 5's sample lies at
            // samplesAt + 4 + 2.
            for (unsigned lower = record.flags & below; lower != 0; lower &= lower - 1)
                at += block.widths[qCountTrailingZeroBits(lower)];
            counters[n] = record.counter;
            offsets[n] = at;
            if (++n == kBatch) {
                track->parseAndStoreSamples(block.data, counters, offsets, n);
                n = 0;
            }
        }
        if (n > 0)
            track->parseAndStoreSamples(block.data, counters, offsets, n);
    }
}

bool ParseDataStream::walkRecords(quint64 offset, quint64 end, Block& block, bool parseNewCRC, RecordTally& counted)
{
    bool result = false; // atLeastOneValidPacket
    const QByteArray& data = block.data;
    const auto* bytes = reinterpret_cast<const quint8*>(data.constData());
    // At most one record per head, sample number and one-byte sample.
    block.records.reserve(size_t((end - offset) / (kFlagsAndCrc + kSampleNumberSize + 1) + 1));
    quint64 pos = offset;
    while (!packetLengthReached(pos, offset, end - offset)) {
        if (end - pos < kFlagsAndCrc) {
            noteInvalidFlags();
            return result;
        }
        // Big-endian: the first byte holds flag bits 15 to 8.
        const quint16 sampleTrackFlags = quint16(bytes[pos] << 8 | bytes[pos + 1]);
        const bool sampleTrackFlagsOK = checkCRC(data, pos, 2);
        pos += kFlagsAndCrc;
        // Zero flags or a bad flag CRC ends the block; pos >= end leaves no room for a sample
        // number.
        if (sampleTrackFlags == 0 || !sampleTrackFlagsOK || pos >= end) {
            noteInvalidFlags();
            return result;
        }
        if (end - pos < kSampleNumberSize)
            return result; // the sample number is cut off by the end of the block
        const quint64 counterAt = pos;
        // Big-endian 32-bit sample number.
        const quint32 sampleCounter = quint32(bytes[pos]) << 24 | quint32(bytes[pos + 1]) << 16
                                      | quint32(bytes[pos + 2]) << 8 | quint32(bytes[pos + 3]);
        pos += kSampleNumberSize;
        if (pos >= end)
            return result;

        quint64 sampleContentLength = 0;
        // The content length is the sum of the flagged indexes' widths: widths 4 and 2 give 6.
        for (unsigned flags = sampleTrackFlags; flags != 0; flags &= flags - 1) {
            const int n = qCountTrailingZeroBits(flags);
            // Without a track there is no width, so the record cannot be skipped.
            if (!block.tracks[n]) {
                // Where this record's samples end is unknown: the rest of the block is dropped.
                qDebug() << "track is null!!!";
                ++counted.dropped;
                return result;
            }
            sampleContentLength += block.widths[n];
        }

        if (parseNewCRC) {
            const quint64 covered = kSampleNumberSize + sampleContentLength;
            // The record CRC bytes must also fit before the CRC over the number and samples is
            // checked.
            const bool sampleContentOK = end - counterAt >= covered + kRecordCrcSize
                                         && checkCRC(data, counterAt, quint16(covered));
            if (!sampleContentOK) {
                qCCritical(cvData) << "sample dropped due to crc16 mismatch!";
                ++counted.dropped;
                // A dropped record is stepped over by its computed length, and the walk goes on
                // without counting it as read.
                pos += sampleContentLength + kRecordCrcSize;
                continue;
            }
        } else {
            // maxSampleNumber is set from every record, so this compares against the previous
            // record's number, not the largest seen.
            if (sampleCounter < maxSampleNumber) {
                ++samplesOutOfOrderCount;
                qCCritical(cvChunk) << " uploaded Samplenumbers out of order for the "
                                    << samplesOutOfOrderCount << " time. maxSampleNumber: "
                                    << maxSampleNumber;
            }
            maxSampleNumber = sampleCounter;
        }

        if (end - pos >= sampleContentLength) {
            // A record without a sample to store needs no note: places follow from the widths.
            if (sampleTrackFlags & block.decodes) {
                block.records.push_back(Record{sampleCounter, quint32(pos), sampleTrackFlags});
                result = true;
            }
            pos += sampleContentLength;
        } else {
            // Cut off by the end of the block (only records without a record CRC get here):
            // the samples that fit whole are kept, and the block ends.
            quint16 whole = 0;
            // Samples are kept in index order while they fit whole: with 5 bytes left and widths 4
            // then 2, only the first is kept.
            quint64 fits = end - pos;
            for (unsigned flags = sampleTrackFlags; flags != 0; flags &= flags - 1) {
                const int n = qCountTrailingZeroBits(flags);
                if (fits < block.widths[n])
                    break;
                fits -= block.widths[n];
                whole |= quint16(1u << n);
            }
            if (whole & block.decodes) {
                block.records.push_back(Record{sampleCounter, quint32(pos), whole});
                result = true;
            }
            // A record cut off this way is not counted as read.
            return result;
        }
        ++counted.read;
        // Steps over the trailing record CRC that was checked above.
        if (parseNewCRC)
            pos += kRecordCrcSize;
    }
    return result;
}
