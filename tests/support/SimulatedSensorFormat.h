#pragma once

#include <QByteArray>
#include <QVector>

// One track as the simulated sensor holds it after "<AddTrack>".
struct SimulatedTrack
{
    quint16 id = 0;
    quint16 downSampling = 1;
    quint8 visible = 1;
    quint8 configIndex = 0;
    quint8 width = 2; // bytes per sample in the sample records; announced as 0 when invisible
};

// Byte layouts that the sensor writes into its flash and its live stream. Integers are
// big-endian; every CRC is CRC-16/ARC (Helper::CRC16), high byte first, right behind the
// bytes it covers.
class SimulatedSensorFormat
{
public:
    static constexpr int kMatEntrySize = 20;
    static constexpr int kMatEntriesPerPage = 102;
    static constexpr int kEventEntrySize = 10;
    static constexpr int kEventEntriesPerPage = 204;
    static constexpr int kMaxRecordContent = 255; // the host counts record CRC content in 8 bits
    static constexpr int kMaxTrackIndexes = 16;

    static void appendUInt16(QByteArray& out, quint16 value);
    static void appendUInt32(QByteArray& out, quint32 value);
    static void appendUInt64(QByteArray& out, quint64 value);
    static quint16 crc16(const QByteArray& bytes, int offset, int length);
    static void appendCrc(QByteArray& out, int from); // CRC over out[from..end)

    // Allocation-table entry; an open measurement leaves its stop part erased (0xFF).
    static QByteArray matEntry(quint64 measurementId, quint32 startPacked, quint32 stopPacked,
                               bool closed);
    static QByteArray matStopPart(quint32 stopPacked);
    // Measurement header with one dynamic header; invisible tracks are announced with width 0.
    static QByteArray header(quint64 measurementId, quint16 baseFrequency, quint32 timeStamp,
                             quint64 deviceSerial, const QVector<SimulatedTrack>& tracks);
    static int headerDynamicCrcOffset(int trackCount) { return 20 + 10 + 6 * trackCount; }
    // The sample records of one base tick. Track index n is the position among the visible
    // tracks; a track is due when tick % downSampling == 0. The samples of one record stay
    // within maxContent bytes (the host counts record CRC content in 8 bits; a live packet
    // carries at most 255 bytes), so a wide tick is split into several records.
    static QVector<QByteArray> records(quint32 tick, const QVector<SimulatedTrack>& visibleTracks,
                                       bool withRecordCrc, int maxContent = kMaxRecordContent);
    static QByteArray eventEntry(quint32 rtcTime, quint16 eventId, quint16 argument);
    static QByteArray livePacket(const QByteArray& payload); // AA 55 L payload BB 66
};
