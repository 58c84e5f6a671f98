/*
 * Builds the big-endian byte images that the simulated sensor stores in flash and streams live.
 * The append helpers write integers high byte first by splitting each width into two halves.
 * appendCrc() closes a run of bytes with a CRC-16 over everything from a given offset to the end.
 * The builders compose these into an allocation-table entry, a header with two CRC-covered parts,
 * the sample records of one tick, an event entry and a framed live packet.
 */
#include "SimulatedSensorFormat.h"

#include "Helper.h"
#include "SimulatedSampleGenerator.h"

void SimulatedSensorFormat::appendUInt16(QByteArray& out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}

void SimulatedSensorFormat::appendUInt32(QByteArray& out, quint32 value)
{
    appendUInt16(out, quint16(value >> 16));
    appendUInt16(out, quint16(value & 0xFFFF));
}

void SimulatedSensorFormat::appendUInt64(QByteArray& out, quint64 value)
{
    appendUInt32(out, quint32(value >> 32));
    appendUInt32(out, quint32(value & 0xFFFFFFFF));
}

quint16 SimulatedSensorFormat::crc16(const QByteArray& bytes, int offset, int length)
{
    // An empty, negative, out-of-range or longer-than-65535 span yields 0 instead of a CRC, since
    // the helper takes a 16-bit length.
    if (offset < 0 || length <= 0 || length > 0xFFFF || offset + length > bytes.size())
        return 0;
    return Helper::CRC16(bytes.constData() + offset, 0, quint16(length));
}

void SimulatedSensorFormat::appendCrc(QByteArray& out, int from)
{
    appendUInt16(out, crc16(out, from, out.size() - from));
}

QByteArray SimulatedSensorFormat::matEntry(quint64 measurementId, quint32 startPacked,
                                           quint32 stopPacked, bool closed)
{
    // The 8 id bytes, 4 start bytes and their CRC make 14; the 6-byte stop part, or six 0xFF
    // bytes, bring every entry to kMatEntrySize, 20.
    QByteArray out;
    appendUInt64(out, measurementId);
    appendUInt32(out, startPacked);
    appendCrc(out, 0);
    if (closed)
        out.append(matStopPart(stopPacked));
    else
        out.append(QByteArray(6, char(0xFF)));
    return out;
}

QByteArray SimulatedSensorFormat::matStopPart(quint32 stopPacked)
{
    QByteArray out;
    appendUInt32(out, stopPacked);
    appendCrc(out, 0);
    return out;
}

QByteArray SimulatedSensorFormat::header(quint64 measurementId, quint16 baseFrequency,
                                         quint32 timeStamp, quint64 deviceSerial,
                                         const QVector<SimulatedTrack>& tracks)
{
    QByteArray out;
    // The static part is 20 bytes with its CRC. The dynamic part holds 8 serial bytes, a 2-byte
    // count and 6 bytes per track, so with 3 tracks its CRC starts at 20+10+18 = 48, matching
    // headerDynamicCrcOffset().
    appendUInt16(out, 0xDD88);
    appendUInt16(out, 1);
    appendUInt16(out, baseFrequency);
    appendUInt64(out, measurementId);
    appendUInt32(out, timeStamp);
    appendCrc(out, 0);
    const int dynamicStart = out.size();
    appendUInt64(out, deviceSerial);
    appendUInt16(out, quint16(tracks.size()));
    for (const SimulatedTrack& t : tracks) {
        appendUInt16(out, t.id);
        out.append(char(t.visible ? t.width : 0));
        appendUInt16(out, t.downSampling);
        out.append(char(t.configIndex));
    }
    appendCrc(out, dynamicStart);
    return out;
}

QVector<QByteArray> SimulatedSensorFormat::records(quint32 tick,
                                                   const QVector<SimulatedTrack>& visibleTracks,
                                                   bool withRecordCrc, int maxContent)
{
    QVector<QByteArray> out;
    quint16 flags = 0;
    QByteArray content;
    // A record is 2 flag bytes and their CRC, then the 4-byte tick and the samples, optionally
    // followed by a CRC over tick and samples; nothing is emitted while no flag is set.
    const auto flush = [&]() {
        if (flags == 0)
            return;
        QByteArray record;
        appendUInt16(record, flags);
        appendCrc(record, 0);
        QByteArray counted;
        appendUInt32(counted, tick);
        counted.append(content);
        record.append(counted);
        if (withRecordCrc)
            appendUInt16(record, crc16(counted, 0, counted.size()));
        out.append(record);
        flags = 0;
        content.clear();
    };
    // Only the first 16 tracks have a bit in the 16-bit flags; later ones are never sent.
    const int n = qMin(int(visibleTracks.size()), kMaxTrackIndexes);
    for (int index = 0; index < n; ++index) {
        const SimulatedTrack& t = visibleTracks.at(index);
        // Zero width or zero down-sampling skips the track before the modulo runs, so it never
        // divides by zero.
        if (t.width == 0 || t.downSampling == 0 || tick % t.downSampling != 0)
            continue;
        // Example: with maxContent 255 and three due 100-byte tracks, the third would make 300, so
        // the first two leave as one record and the third starts a new one under its own flag bit.
        if (content.size() + t.width > maxContent)
            flush();
        flags |= quint16(1u << index);
        content.append(SimulatedSampleGenerator::bytes(t.id, tick, t.width));
    }
    flush();
    return out;
}

QByteArray SimulatedSensorFormat::eventEntry(quint32 rtcTime, quint16 eventId, quint16 argument)
{
    QByteArray out;
    appendUInt32(out, rtcTime);
    appendUInt16(out, eventId);
    appendUInt16(out, argument);
    appendCrc(out, 0);
    return out;
}

QByteArray SimulatedSensorFormat::livePacket(const QByteArray& payload)
{
    // The length travels in a single byte, hence the 255-byte limit.
    Q_ASSERT(payload.size() <= 255);
    QByteArray out;
    out.append(char(0xAA));
    out.append(char(0x55));
    out.append(char(quint8(payload.size())));
    out.append(payload);
    out.append(char(0xBB));
    out.append(char(0x66));
    return out;
}
