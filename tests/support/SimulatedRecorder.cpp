/*
 * Writes measurements, allocation-table entries and event-log entries into a SimulatedFlash, and
 * keeps a matching list of Measurement records so a test can work out what the host should read
 * back. begin() writes the start part of the allocation entry and the header page. appendTick()
 * packs each tick's sample records into data pages behind the header, and end() writes the entry's
 * stop part. Only one measurement is open at a time, held in m_open, and m_nextFreePage,
 * m_nextMatSlot and m_nextEventSlot are the shared write cursors. afterErase() rebuilds these
 * cursors from what the flash still holds, and corruptCrc() flips one byte at a chosen CRC
 * position.
 */
#include "SimulatedRecorder.h"

namespace {
constexpr int kPageSize = SimulatedFlash::kPageSize;
// Slot capacity of a whole table block: entries per page times pages per block. begin() and
// logEvent() stop handing out slots at this bound.
constexpr int kSlotsPerBlock(int perPage) { return perPage * SimulatedFlash::kPagesPerBlock; }

// Linear number of page 0 of kFirstDataBlock, with the other Address fields at their defaults.
// Measurement data starts here, and m_nextFreePage falls back to it when nothing past it is
// written.
quint32 firstDataPage()
{
    SimulatedFlash::Address a;
    a.block = SimulatedRecorder::kFirstDataBlock;
    return a.linear();
}
} // namespace

// Uses the same filter as SimulatedSensor::runSamples: visible tracks of nonzero width, at most
// kMaxTrackIndexes of them, in configured order. Any further visible tracks are left out without
// notice.
QVector<SimulatedTrack> SimulatedRecorder::Measurement::visibleTracks() const
{
    QVector<SimulatedTrack> out;
    for (const SimulatedTrack& t : tracks) {
        if (t.visible && t.width > 0 && out.size() < SimulatedSensorFormat::kMaxTrackIndexes)
            out.append(t);
    }
    return out;
}

// The data cursor starts at the first data block; the table and event cursors start at slot 0
// through their member initialisers.
SimulatedRecorder::SimulatedRecorder(SimulatedFlash& flash)
    : m_flash(flash)
    , m_nextFreePage(firstDataPage())
{
}

// Maps a table slot number to a page inside the block and a byte offset on that page. Example:
// perPage 102, size 20 and slot 250 give page 2 and offset (250 % 102) * 20 = 46 * 20 = 920.
SimulatedFlash::Address SimulatedRecorder::slotAddress(quint16 block, int slot, int perPage,
                                                       int size, int* offset)
{
    SimulatedFlash::Address a;
    a.block = block;
    a.page = quint8(slot / perPage);
    *offset = (slot % perPage) * size;
    return a;
}

bool SimulatedRecorder::begin(quint64 id, quint16 baseFrequency, quint32 timeStamp,
                              quint64 deviceSerial, const QVector<SimulatedTrack>& tracks,
                              bool recordCrc)
{
    // Closing the open measurement first keeps the one-open rule, and its allocation entry gets
    // its stop part before the new one starts.
    if (m_open >= 0)
        end();
    // Needs a free table slot and room for the header page plus at least one data page. On failure
    // nothing is written and no slot is used up.
    if (m_nextMatSlot >= kSlotsPerBlock(SimulatedSensorFormat::kMatEntriesPerPage)
        || m_nextFreePage + 1 >= SimulatedFlash::kPageCount)
        return false;

    Measurement m;
    m.id = id;
    m.baseFrequency = baseFrequency;
    m.timeStamp = timeStamp;
    m.deviceSerial = deviceSerial;
    m.tracks = tracks;
    m.recordCrc = recordCrc;
    m.matSlot = m_nextMatSlot++;
    m.headerPage = m_nextFreePage;
    m.lastPage = m.headerPage;

    int offset = 0;
    const auto slot = slotAddress(kMatBlock, m.matSlot, SimulatedSensorFormat::kMatEntriesPerPage,
                                  SimulatedSensorFormat::kMatEntrySize, &offset);
    // Following the header's contract, the stop part stays erased here; end() fills it in later at
    // offset + 14 of the same slot.
    m_flash.write(slot, offset, SimulatedSensorFormat::matEntry(id, m.startPacked(), 0, false));
    m_flash.write(SimulatedFlash::Address::fromLinear(m.headerPage), 0,
                  SimulatedSensorFormat::header(id, baseFrequency, timeStamp, deviceSerial, tracks));

    // Data begins on the page right after the header, and offset 0 puts the first record at the
    // top of that page.
    m_nextFreePage = m.headerPage + 1;
    m_dataPage = m_nextFreePage;
    m_dataOffset = 0;
    // Clears a full flag left by an earlier measurement, so this one records again.
    m_full = false;
    m_measurements.append(m);
    m_open = m_measurements.size() - 1;
    return true;
}

// Turns the tick's samples into records through SimulatedSensorFormat::records and writes them one
// after another. Example: with 30 bytes left before kPageSize, a 40-byte record moves to offset 0
// of the next page, and those 30 bytes stay erased.
void SimulatedRecorder::appendTick(quint32 tick)
{
    if (m_open < 0)
        return;
    Measurement& m = m_measurements[m_open];
    for (const QByteArray& record :
         SimulatedSensorFormat::records(tick, m.visibleTracks(), m.recordCrc)) {
        if (m_dataOffset + record.size() > kPageSize) {
            ++m_dataPage;
            m_dataOffset = 0;
        }
        // Once the pages run out, the rest of this tick's records are lost and m.ticks is not
        // advanced, so expectedSamples stops at the last complete tick. Later calls return here
        // too, because the offset is already 0 and the page number stays out of range.
        if (m_dataPage >= SimulatedFlash::kPageCount) {
            m_full = true; // a full flash stops recording samples
            return;
        }
        m_flash.write(SimulatedFlash::Address::fromLinear(m_dataPage), m_dataOffset, record);
        // Each record's place is kept so that corruptCrc can reach its bytes by record index.
        m.records.append({m_dataPage, quint16(m_dataOffset), quint16(record.size())});
        m_dataOffset += record.size();
        m.lastPage = m_dataPage;
        // lastPage and the free-page cursor follow the newest record, so end() and
        // lastWrittenPacked() report the last page actually used.
        m_nextFreePage = m_dataPage + 1;
    }
    // ticks counts base ticks, so writing tick 9 gives ticks 10, covering sample numbers 0..9;
    // callers pass ticks in ascending order from 0.
    if (!m_full)
        m.ticks = tick + 1;
}

// Writes the stop part, built from lastPage, into the open measurement's slot and marks the
// measurement closed. Does nothing when no measurement is open.
void SimulatedRecorder::end()
{
    if (m_open < 0)
        return;
    Measurement& m = m_measurements[m_open];
    int offset = 0;
    const auto slot = slotAddress(kMatBlock, m.matSlot, SimulatedSensorFormat::kMatEntriesPerPage,
                                  SimulatedSensorFormat::kMatEntrySize, &offset);
    m_flash.write(slot, offset + 14, SimulatedSensorFormat::matStopPart(m.stopPacked()));
    m.closed = true;
    m_open = -1;
}

// Searches from the newest entry, so an id that was used again yields its latest measurement.
const SimulatedRecorder::Measurement* SimulatedRecorder::measurement(quint64 id) const
{
    for (int i = m_measurements.size() - 1; i >= 0; --i) {
        if (m_measurements.at(i).id == id)
            return &m_measurements.at(i);
    }
    return nullptr;
}

// Recomputes what a reader should find for one track: sample numbers 0, downSampling,
// 2*downSampling and so on, below ticks, from the same generator that produced the written bytes.
// Example: downSampling 4 and ticks 10 give samples 0, 4 and 8. An unknown id, an invisible track
// or a track past kMaxTrackIndexes gives an empty list.
QVector<SimulatedSample> SimulatedRecorder::expectedSamples(quint64 id, quint16 trackId) const
{
    QVector<SimulatedSample> out;
    const Measurement* m = measurement(id);
    if (!m)
        return out;
    for (const SimulatedTrack& t : m->visibleTracks()) {
        if (t.id != trackId)
            continue;
        for (quint32 tick = 0; tick < m->ticks; tick += t.downSampling)
            out.append({tick, SimulatedSampleGenerator::values(t.id, tick, t.width)});
        break;
    }
    return out;
}

// The event cursor only grows until afterErase() rereads it, so once the block's slots are used
// every further call returns false.
bool SimulatedRecorder::logEvent(quint32 rtcTime, quint16 eventId, quint16 argument)
{
    if (m_nextEventSlot >= kSlotsPerBlock(SimulatedSensorFormat::kEventEntriesPerPage))
        return false; // log full: further events are not kept
    int offset = 0;
    const auto at = slotAddress(kEventLogBlock, m_nextEventSlot++,
                                SimulatedSensorFormat::kEventEntriesPerPage,
                                SimulatedSensorFormat::kEventEntrySize, &offset);
    m_flash.write(at, offset, SimulatedSensorFormat::eventEntry(rtcTime, eventId, argument));
    return true;
}

// Packed address of the page just before the write cursor. Before any data is written, this is the
// page before the first data block.
quint32 SimulatedRecorder::lastWrittenPacked() const
{
    return SimulatedFlash::Address::fromLinear(m_nextFreePage - 1).packed();
}

// Finds the highest slot in a table block whose bytes are not all 0xFF, scanning pages and slots
// from the end, and returns -1 for an empty block. Pages never written are skipped without
// reading. Example: perPage 204 with the last used slot at 5 on page 1 gives 1 * 204 + 5 = 209.
int SimulatedRecorder::lastUsedSlot(quint16 block, int perPage, int size) const
{
    SimulatedFlash::Address a;
    a.block = block;
    for (int page = SimulatedFlash::kPagesPerBlock - 1; page >= 0; --page) {
        a.page = quint8(page);
        if (!m_flash.isWritten(a))
            continue;
        const QByteArray bytes = m_flash.readPage(a);
        for (int slot = perPage - 1; slot >= 0; --slot) {
            if (bytes.mid(slot * size, size) != QByteArray(size, char(0xFF)))
                return page * perPage + slot;
        }
    }
    return -1;
}

void SimulatedRecorder::afterErase()
{
    if (m_open >= 0)
        return; // the sensor refuses erases while recording
    // The table and event cursors resume after the last entry that is not erased, so a table
    // erased to nothing starts again at slot 0.
    m_nextMatSlot = lastUsedSlot(kMatBlock, SimulatedSensorFormat::kMatEntriesPerPage,
                                 SimulatedSensorFormat::kMatEntrySize) + 1;
    m_nextEventSlot = lastUsedSlot(kEventLogBlock, SimulatedSensorFormat::kEventEntriesPerPage,
                                   SimulatedSensorFormat::kEventEntrySize) + 1;
    // Data resumes behind the last page that writtenPages() lists, as long as it lies at or past
    // the first data block; otherwise it resumes at the first data block.
    m_nextFreePage = firstDataPage();
    const QList<quint32> written = m_flash.writtenPages();
    if (!written.isEmpty() && written.last() >= firstDataPage())
        m_nextFreePage = written.last() + 1;

    // A measurement survives only when the page holding its table slot and its header page are
    // both still written. Its records and tick count are kept as they were.
    QVector<Measurement> kept;
    for (const Measurement& m : qAsConst(m_measurements)) {
        int offset = 0;
        const auto slot = slotAddress(kMatBlock, m.matSlot, SimulatedSensorFormat::kMatEntriesPerPage,
                                      SimulatedSensorFormat::kMatEntrySize, &offset);
        if (m_flash.isWritten(slot) && m_flash.isWritten(SimulatedFlash::Address::fromLinear(m.headerPage)))
            kept.append(m);
    }
    m_measurements = kept;
}

// XORs one byte with kFlip where the chosen structure keeps its CRC, so the stored CRC no longer
// matches. Returns false when the target does not exist; otherwise returns whatever xorByte
// reports.
bool SimulatedRecorder::corruptCrc(CrcTarget target, quint64 measurementId, int index)
{
    constexpr quint8 kFlip = 0x5A;
    if (target == CrcTarget::EventEntry) {
        // index counts event slots from 0 across the block's pages and must be below eventCount().
        if (index < 0 || index >= m_nextEventSlot)
            return false;
        int offset = 0;
        const auto at = slotAddress(kEventLogBlock, index, SimulatedSensorFormat::kEventEntriesPerPage,
                                    SimulatedSensorFormat::kEventEntrySize, &offset);
        return m_flash.xorByte(at, offset + 8, kFlip);
    }
    const Measurement* m = measurement(measurementId);
    if (!m)
        return false;
    int offset = 0;
    const auto slot = slotAddress(kMatBlock, m->matSlot, SimulatedSensorFormat::kMatEntriesPerPage,
                                  SimulatedSensorFormat::kMatEntrySize, &offset);
    const auto header = SimulatedFlash::Address::fromLinear(m->headerPage);
    switch (target) {
    case CrcTarget::MatStart:
        return m_flash.xorByte(slot, offset + 12, kFlip);
    case CrcTarget::MatStop:
        // A stop part exists only after end(), so an open measurement returns false without
        // touching the flash.
        return m->closed && m_flash.xorByte(slot, offset + 18, kFlip);
    case CrcTarget::HeaderStatic:
        return m_flash.xorByte(header, 18, kFlip);
    case CrcTarget::HeaderDynamic:
        // The position of the dynamic CRC depends on the track count, so the format works it out.
        return m_flash.xorByte(header, SimulatedSensorFormat::headerDynamicCrcOffset(m->tracks.size()),
                               kFlip);
    case CrcTarget::RecordFlags:
    case CrcTarget::RecordContent: {
        if (index < 0 || index >= m->records.size())
            return false;
        const RecordPosition& r = m->records.at(index);
        // Without record CRCs there is no content CRC to damage.
        if (target == CrcTarget::RecordContent && !m->recordCrc)
            return false;
        // The flag CRC sits two bytes into the record and the content CRC is its last two bytes.
        // Example: a 24-byte record at offset 100 gives byte 102 or byte 122.
        const int at = target == CrcTarget::RecordFlags ? r.offset + 2 : r.offset + r.length - 2;
        return m_flash.xorByte(SimulatedFlash::Address::fromLinear(r.page), at, kFlip);
    }
    case CrcTarget::EventEntry:
        break;
    }
    return false;
}
