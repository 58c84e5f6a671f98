#pragma once

#include "SimulatedFlash.h"
#include "SimulatedSampleGenerator.h"
#include "SimulatedSensorFormat.h"

#include <QVector>

// Writes a sensor's measurements into its flash the way the host reads them back:
// the allocation table in block 1 of unit 0 (20-byte entries, 102 per page), the event log in
// block 2 (10-byte entries, 204 per page), and from block 3 on, per measurement, a header page
// followed by data pages of sample records. A record never crosses a page end; the rest of a
// page stays erased. Keeps enough bookkeeping to tell a test what it should read back.
class SimulatedRecorder
{
public:
    static constexpr quint16 kMatBlock = 1;
    static constexpr quint16 kEventLogBlock = 2;
    static constexpr quint16 kFirstDataBlock = 3;

    struct RecordPosition
    {
        quint32 page = 0; // linear page number
        quint16 offset = 0;
        quint16 length = 0;
    };

    struct Measurement
    {
        quint64 id = 0;
        quint16 baseFrequency = 0;
        quint32 timeStamp = 0;
        quint64 deviceSerial = 0;
        QVector<SimulatedTrack> tracks; // as configured, invisible ones included
        bool recordCrc = true;
        int matSlot = -1;
        quint32 headerPage = 0; // linear
        quint32 lastPage = 0;   // linear; the header page while no record was written
        quint32 ticks = 0;      // base ticks recorded: sample numbers 0 .. ticks-1
        bool closed = false;
        QVector<RecordPosition> records;

        quint32 startPacked() const { return SimulatedFlash::Address::fromLinear(headerPage).packed(); }
        quint32 stopPacked() const { return SimulatedFlash::Address::fromLinear(lastPage).packed(); }
        QVector<SimulatedTrack> visibleTracks() const;
    };

    enum class CrcTarget {
        MatStart,      // start part of the measurement's allocation entry
        MatStop,       // stop part of the measurement's allocation entry
        HeaderStatic,
        HeaderDynamic,
        RecordFlags,   // flag CRC of the measurement's record number `index`
        RecordContent, // record CRC of the measurement's record number `index`
        EventEntry     // event-log entry number `index` (measurement id ignored)
    };

    explicit SimulatedRecorder(SimulatedFlash& flash);

    // Opens a measurement: allocation entry (stop part left erased) and header page.
    // False when the table or the flash is full.
    bool begin(quint64 id, quint16 baseFrequency, quint32 timeStamp, quint64 deviceSerial,
               const QVector<SimulatedTrack>& tracks, bool recordCrc);
    void appendTick(quint32 tick);
    void end(); // closes the allocation entry with the last written page
    bool isRecording() const { return m_open >= 0; }

    QVector<Measurement> measurements() const { return m_measurements; }
    const Measurement* measurement(quint64 id) const; // the latest with that id
    QVector<SimulatedSample> expectedSamples(quint64 id, quint16 trackId) const;

    bool logEvent(quint32 rtcTime, quint16 eventId, quint16 argument);
    int eventCount() const { return m_nextEventSlot; }
    quint32 lastWrittenPacked() const;

    // Re-reads the pointers from the flash after an erase and forgets measurements whose
    // allocation entry or header page is gone.
    void afterErase();
    bool corruptCrc(CrcTarget target, quint64 measurementId, int index);

private:
    static SimulatedFlash::Address slotAddress(quint16 block, int slot, int perPage, int size,
                                               int* offset);
    int lastUsedSlot(quint16 block, int perPage, int size) const;

    SimulatedFlash& m_flash;
    QVector<Measurement> m_measurements;
    int m_open = -1;
    int m_nextMatSlot = 0;
    int m_nextEventSlot = 0;
    quint32 m_nextFreePage;
    quint32 m_dataPage = 0;
    int m_dataOffset = 0;
    bool m_full = false;
};
