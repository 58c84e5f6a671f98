#pragma once

#include "Communication/Messages/Message.h"

#include <QHash>
#include <QMap>
#include <QMutex>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class Track;

// Turns the sample records of one device and one measurement into track samples; the base of
// the data-page upload and of the live-stream parser, never sent itself.
//
// Record (big-endian): track flags (16 bits, bit n: a sample of track index n follows), CRC-16
// of the flags, sample number (32 bits), one sample per flagged index in ascending order (as
// wide as its track), then, for firmware dated after 170704000000, a CRC-16 over the sample
// number and the samples. A block of records ends at its length or at the first record whose
// flags are 0 or fail their CRC.
//
// Track index n is the device's record slot n: the n-th track its header announced (not the
// track's place in the list, which a list read from disk does not keep); the tracks arrive
// through deviceTracksChanged. Every flagged index must have a track: a
// record naming one that was never announced ends the block, since where its samples end is
// unknown. A track that cannot decode its samples is skipped by its width and stores nothing.
class ParseDataStream : public Message
{
    Q_OBJECT
public:
    static constexpr int kTrackIndexes = 16;
    // Store lanes a parser hands work to at most.
    static constexpr int kMaxLanes = 8;
    static constexpr quint64 kFirstFirmwareWithRecordCrc = Q_UINT64_C(170704000000);

    // What the parses so far made of the records they met. A record is dropped when its record
    // CRC fails or it names a track that was never announced; a block is lost when records of
    // it were dropped and none was read.
    struct RecordTally
    {
        quint64 read = 0;
        quint64 dropped = 0;
        quint32 blocks = 0;
        quint32 blocksLost = 0;
    };

    // The track of record slot i of a device (TrackList::getTrackBySlot), or null.
    using TrackAtIndex = std::function<Track*(quint8 index)>;
    // The firmware revision (YYMMDDhhmmss as a number, 0 when unknown) of a device.
    using FirmwareRevisionLookup = std::function<quint64(quint64 deviceSerial)>;

    ParseDataStream(quint64 deviceSerial, quint64 measurementID);

    // True when at least one sample of data[offset, offset + length) reached a track.
    bool ParsePacket(const QByteArray& data, quint64 offset, quint64 length);
    // The same with the record format given: callable on a thread that must not look the
    // device's firmware up.
    bool ParsePacket(const QByteArray& data, quint64 offset, quint64 length, bool parseNewCRC);

    // The device's track list changed: for a list of this device and measurement, every index
    // 0 to 15 takes the list's track (an index without one keeps its earlier track). Safe to
    // call from any thread.
    void deviceTracksChanged(quint64 deviceSerial, quint64 measurementID, const TrackAtIndex& trackAt);
    // By default the revision comes from the firmware text of the device record.
    void setFirmwareRevisionLookup(FirmwareRevisionLookup lookup);
    // Runs a block's storing work for the tracks of one lane (0 to lanes - 1); a track always
    // goes to the same lane, so a lane that runs its work in order keeps each track's order.
    using StoreOnLane = std::function<void(int lane, std::function<void()> work)>;
    // By default a block's samples are stored at once, on the parsing thread. Set before the
    // first parse.
    void setStoreOnLanes(int lanes, StoreOnLane store)
    {
        storeLanes = qBound(0, lanes, kMaxLanes);
        storeOnLane = std::move(store);
    }
    // The first twelve characters of a firmware text as a number; 0 when they are no number.
    static quint64 firmwareRevisionFromText(const QString& firmware);
    // A track decodes its samples when its kind and every byte width are ones it can read.
    static bool canDecodeSamples(const Track* track);
    static bool packetLengthReached(quint64 offset, quint64 startOffset, quint64 length)
    {
        return offset - startOffset >= length;
    }

    quint64 getMeasurementId() const { return measurementID; }
    void setMeasurementId(quint64 id) { measurementID = id; }
    quint32 getMaxSampleNumber() const { return maxSampleNumber; }
    quint32 getSamplesOutOfOrderCount() const { return samplesOutOfOrderCount; }
    // Safe to call from any thread.
    RecordTally recordTally() const;

protected:
    void BeforeComposeHook() override {}
    // The device's firmware revision; 0 when it is not known.
    quint64 firmwareRevision() const;

    quint64 measurementID;
    QMap<quint8, Track*> localTrackMap;
    quint32 maxSampleNumber = 0;
    quint32 samplesOutOfOrderCount = 0;

private:
    // A record the walk accepted: its number, where its first sample starts and the tracks whose
    // samples it holds (in ascending index order, so each one's place follows from the widths of
    // the indexes below it). A record cut by the end of the block keeps the samples that fit.
    struct Record
    {
        quint32 counter;
        quint32 samplesAt;
        quint16 flags;
    };
    // One block's records and what storing them needs. The tracks are filled from it after the
    // walk: per track, not per sample, so the walk itself only notes records. Blocks handed to
    // lanes come back to the parser's pool when the last lane is done with them.
    struct Block
    {
        ParseDataStream* owner = nullptr;
        QByteArray data;
        std::vector<Record> records;
        Track* tracks[kTrackIndexes] = {};
        quint8 widths[kTrackIndexes] = {};
        quint16 decodes = 0;                // indexes whose track decodes its samples
        quint16 laneTracks[kMaxLanes] = {}; // indexes each lane stores
        std::atomic<int> lanesLeft{0};
    };

    // Walks the records of block.data[offset, end) into block.records; true when at least one
    // sample was for a track that decodes it. Counts into `tally`.
    bool walkRecords(quint64 offset, quint64 end, Block& block, bool parseNewCRC, RecordTally& tally);
    // Stores the block's samples of the tracks in `indexes`, each track's in record order.
    static void storeTracks(const Block& block, quint16 indexes);
    Block* takeBlock();
    void giveBack(Block* block);

    // Guards localTrackMap, the firmware lookup and the tally: written from the parser's own
    // thread, read where the data is delivered.
    mutable QMutex trackMapMutex;
    FirmwareRevisionLookup revisionLookup;
    RecordTally tally;
    int storeLanes = 0;
    StoreOnLane storeOnLane;
    // The lane of each track met, handed out in turn; used by the parsing thread only.
    QHash<const Track*, int> laneOfTrack;
    // Blocks are made by the parsing thread and kept until the parser goes: a block's memory is
    // never freed by another thread, and a block in use keeps the capacity it grew to.
    std::mutex blockPoolMutex;
    std::vector<std::unique_ptr<Block>> blocksMade;
    std::vector<Block*> spareBlocks;
};
