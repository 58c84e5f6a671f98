/*
 * Scans a block of bytes for measurement headers and, for each one whose static and dynamic parts
 * fit within the data and pass their CRC checks, stores its fields and emits the base frequency,
 * then each track, then a completion signal. findHeadersWithin matches the two start-pattern bytes
 * and hands each candidate to parseStaticHeaderWithin. That method reads the fixed fields and
 * checks their CRC, then uses dynamicPartsEnd to bound the device-supplied counts before
 * ParseDynamicHeader and ParseTrack read anything. It then checks the dynamic CRC and the filter
 * set by acceptOnly. The member fields are overwritten by every candidate, accepted or not, so the
 * getters show the last header tried.
 */
#include "Communication/Messages/ParseHeader.h"

#include "Log/LoggingCategories.h"

#include <QtDebug>

namespace {
// The track count sits 8 bytes into each dynamic part, right after the 8-byte serial, which is
// where dynamicPartsEnd reads it.
constexpr quint64 kDynamicHeadSize = 10; // serial and track count
// A 2-byte id, 1-byte width, 2-byte down-sampling and 1-byte configuration index make 6 bytes, the
// amount ParseTrack always reports.
constexpr quint64 kTrackDescriptorSize = 6;
// One CRC-16 follows all dynamic parts, so dynamicPartsEnd requires these 2 bytes to fit as well.
constexpr quint64 kCrcSize = 2;
} // namespace

ParseHeader::ParseHeader(quint64 deviceSerial) : Message(deviceSerial)
{
    commandToken = QByteArrayLiteral("<NeverNeededAsItIsAListenerMesssage>");
}

void ParseHeader::acceptOnly(quint64 measurementId)
{
    // Nothing shown here clears the filter, so it holds for every later header this object parses.
    originChecked = true;
    acceptedMeasurementId = measurementId;
}

bool ParseHeader::FindAndParseStaticHeaders(const QByteArray& data)
{
    return findHeadersWithin(data, 0, data.size());
}

bool ParseHeader::findHeadersWithin(const QByteArray& data, int from, int to)
{
    // Clamping keeps a negative start or an end past the data from indexing outside the array.
    from = qMax(0, from);
    to = qMin(to, data.size());
    bool found = false;
    const auto* bytes = reinterpret_cast<const quint8*>(data.constData());
    // Stopping kStaticHeaderSize bytes before the end keeps both pattern reads in range. A
    // candidate with fewer than 20 bytes left is refused later: with to = 20, offset 0 fits
    // exactly and offsets 1 to 3 fail the length check.
    for (int offset = from; offset < to - kStaticHeaderSize; ++offset) {
        // The pattern first: the full check runs only where a header can start.
        if (bytes[offset] != (kStartPattern >> 8) || bytes[offset + 1] != (kStartPattern & 0xFF))
            continue;
        // Every match is tried, including one inside an accepted header, and each accepted header
        // emits its own signals; the result is true if any header succeeded.
        if (parseStaticHeaderWithin(data, quint64(offset), quint64(to)))
            found = true;
    }
    return found;
}

bool ParseHeader::ParseStaticHeader(const QByteArray& data, quint64 offset)
{
    return parseStaticHeaderWithin(data, offset, quint64(data.size()));
}

// Reads only each device's track count and adds 10 + 6 × tracks. For example, from 100 with two
// devices of 3 and 0 tracks: 100 → 128 → 138. This returns 138 only if the limit is at least 140,
// leaving room for the CRC.
quint64 ParseHeader::dynamicPartsEnd(const QByteArray& data, quint64 from, quint64 limit) const
{
    quint64 pos = from;
    for (quint16 device = 0; device < numberOfDevices; ++device) {
        // The check is written as a subtraction so that an unsigned position past the limit cannot
        // wrap around, and it runs before the count is read.
        if (pos > limit || limit - pos < kDynamicHeadSize)
            return 0;
        // A local copy is passed to the reader, so pos is moved only by the sum below.
        quint64 countAt = pos + 8;
        const quint16 tracks = parseUInt16(data, countAt);
        // Even 65535 tracks add under 400 KB in 64-bit arithmetic; a position beyond the limit is
        // caught by the next check.
        pos += kDynamicHeadSize + kTrackDescriptorSize * tracks;
    }
    return pos <= limit && limit - pos >= kCrcSize ? pos : 0;
}

bool ParseHeader::parseStaticHeaderWithin(const QByteArray& data, quint64 offset, quint64 limit)
{
    // The 20 bytes of the static part, CRC included, must lie between offset and limit before any
    // field is read.
    if (offset > limit || limit - offset < quint64(kStaticHeaderLength))
        return false;
    quint64 index = offset;
    startPattern = parseUInt16(data, index);
    numberOfDevices = parseUInt16(data, index);
    baseFrequency = parseUInt16(data, index);
    measurementID = parseUInt64(data, index);
    timeStamp = parseUInt32(data, index);
    // The 18 field bytes are covered by the CRC stored just after them. The fields are already
    // stored even when this check fails.
    const bool StaticHeaderOK = startPattern == kStartPattern
                                && checkCRC(data, offset, kStaticHeaderLength - 2);
    if (!StaticHeaderOK)
        return false;
    qDebug() << "Parsed static header. measurementID: " << QString::number(measurementID, 16)
             << " baseFrequency:  " << baseFrequency << " number of devices: " << numberOfDevices;

    // Reset so that a refused header, or one announcing zero devices, does not report the previous
    // header's serial or tracks.
    deviceSerial = 0;
    numberOfTracks = 0;
    parsedTracks.clear();

    // Counts come from the device: the parts they announce must lie within the bytes present,
    // whatever the CRC says, before anything is read or kept.
    const quint64 dynamicStart = offset + kStaticHeaderLength;
    const quint64 dynamicEnd = dynamicPartsEnd(data, dynamicStart, limit);
    // 0 means the parts do not fit. A span over 0xFFFF is refused because checkCRC takes its
    // length as 16 bits.
    if (dynamicEnd == 0 || dynamicEnd - dynamicStart > 0xFFFF) {
        qCWarning(cvUpload).noquote() << "Measurement header of" << QString::number(measurementID, 16)
                                      << "announces" << numberOfDevices
                                      << "devices whose parts do not fit in the data: ignored.";
        return false;
    }

    quint64 pos = dynamicStart;
    // Each dynamic part clears parsedTracks, so only the last device's serial and tracks remain
    // for the signals.
    for (quint16 device = 0; device < numberOfDevices; ++device)
        pos += ParseDynamicHeader(data, pos);
    // One CRC covers all dynamic parts together; its two bytes start at dynamicEnd.
    const bool DynamicHeadersOK = checkCRC(data, dynamicStart, quint16(dynamicEnd - dynamicStart));
    qDebug() << "Nr of dynamic headers parsed: " << numberOfDevices << " Headers ok?: "
             << DynamicHeadersOK;
    if (!DynamicHeadersOK) {
        // Tracks that failed their CRC are dropped so getParsedTracks never offers them.
        parsedTracks.clear();
        return false;
    }

    // The serial compared is the last dynamic part's, matched against the serial this message was
    // built with.
    if (originChecked && (measurementID != acceptedMeasurementId || deviceSerial != getDeviceSerial())) {
        qCWarning(cvUpload).noquote()
            << "Measurement header of measurement" << QString::number(measurementID, 16)
            << "from device" << QString::number(deviceSerial, 16) << "refused: expected measurement"
            << QString::number(acceptedMeasurementId, 16) << "of device"
            << QString::number(getDeviceSerial(), 16);
        parsedTracks.clear();
        return false;
    }

    // The order is base frequency, then the tracks in descriptor order, then the completion
    // signal.
    emit BaseFrequencyFound(deviceSerial, measurementID, baseFrequency);
    for (const parsedTrack& track : qAsConst(parsedTracks)) {
        qDebug() << "Track: " << QString::number(track.trackID, 16)
                 << " downSampling: " << track.downSampling << " dataWidth: " << track.dataWidth
                 << " configIndex: " << track.configIndex;
        emit DeviceTrackFound(deviceSerial, measurementID, track.trackID, track.dataWidth,
                              track.downSampling, track.configIndex);
    }
    emit deviceTracksComplete(deviceSerial, measurementID);
    return true;
}

// Returns the bytes read: 10 plus 6 per descriptor read. This equals the announced size whenever
// dynamicPartsEnd has bounded the part.
quint64 ParseHeader::ParseDynamicHeader(const QByteArray& data, quint64 offset)
{
    quint64 index = offset;
    deviceSerial = parseUInt64(data, index);
    numberOfTracks = parseUInt16(data, index);
    // Clearing here makes each device's tracks replace those of the device before it.
    parsedTracks.clear();
    qDebug() << "Dynamic header. DeviceID: " << QString::number(deviceSerial, 16)
             << " Number of Tracks: " << numberOfTracks;
    // Stops at the end of the data, so an unbounded call may read fewer tracks than announced and
    // report fewer bytes.
    for (quint16 i = 0; i < numberOfTracks && index + kTrackDescriptorSize <= quint64(data.size()); ++i)
        index += ParseTrack(data, index);
    qDebug() << "Dynamic header. parsed number of tracks: " << parsedTracks.size();
    return index - offset;
}

// Always reports 6, the fixed descriptor size, and appends the track whatever its values.
quint64 ParseHeader::ParseTrack(const QByteArray& data, quint64 offset)
{
    quint64 index = offset;
    parsedTrack track;
    track.trackID = parseUInt16(data, index);
    track.dataWidth = parseUInt8(data, index);
    track.downSampling = parseUInt16(data, index);
    track.configIndex = parseUInt8(data, index);
    parsedTracks.append(track);
    return kTrackDescriptorSize;
}
