#pragma once

#include "Communication/Messages/Message.h"

#include <QList>

// Finds and checks measurement headers in a block of bytes (a flash page, the live stream) and
// announces what they hold: the base frequency, then every track of the device in the order of
// its descriptors (the order of the track indexes of the sample records), then the end.
//
// Header (big-endian): static part of 20 bytes (pattern 0xDD88, device count, base frequency,
// measurement id, time stamp, CRC-16 over bytes 0-17), then per device a dynamic part (serial,
// track count, 6-byte track descriptors: id, data width, down-sampling, configuration index),
// then one CRC-16 over all dynamic parts. The signals carry the last dynamic part's serial and
// tracks. A header is taken only when every part it announces lies within the bytes present.
class ParseHeader : public Message
{
    Q_OBJECT
public:
    struct parsedTrack
    {
        quint16 trackID = 0;
        quint8 dataWidth = 0;
        quint16 downSampling = 0;
        quint8 configIndex = 0;
    };

    static constexpr int kStaticHeaderSize = 16;
    static constexpr int kStaticHeaderLength = 20; // with its CRC
    static constexpr quint16 kStartPattern = 0xDD88;

    explicit ParseHeader(quint64 deviceSerial);

    bool FindAndParseStaticHeaders(const QByteArray& data);
    bool ParseStaticHeader(const QByteArray& data, quint64 offset);
    // Bytes read; the caller has made sure that the whole part lies within the data.
    quint64 ParseDynamicHeader(const QByteArray& data, quint64 offset);
    quint64 ParseTrack(const QByteArray& data, quint64 offset);

    quint16 getBaseFrequency() const { return baseFrequency; }
    quint64 getMeasurementId() const { return measurementID; }
    quint64 getHeaderDeviceSerial() const { return deviceSerial; }
    quint16 getNumberOfDevices() const { return numberOfDevices; }
    quint32 getTimeStamp() const { return timeStamp; }
    QList<parsedTrack> getParsedTracks() const { return parsedTracks; }

signals:
    void BaseFrequencyFound(quint64 deviceSerial, quint64 measurementId, quint16 baseFrequency);
    void DeviceTrackFound(quint64 deviceSerial, quint64 measurementId, quint16 trackId,
                          quint8 dataWidth, quint16 downSampling, quint8 configIndex);
    void deviceTracksComplete(quint64 deviceSerial, quint64 measurementId);

protected:
    void BeforeComposeHook() override {}
    // The search over data[from, to).
    bool findHeadersWithin(const QByteArray& data, int from, int to);
    // From now on only headers of this measurement, whose device is the addressed one (the
    // message's serial), are announced; any other is refused, since its tracks would land in
    // another measurement or device.
    void acceptOnly(quint64 measurementId);

    quint16 startPattern = 0;
    quint16 numberOfDevices = 0;
    quint16 baseFrequency = 0;
    quint64 measurementID = 0;
    // Serial of the dynamic part read last; the addressed device is Message::getDeviceSerial().
    quint64 deviceSerial = 0;
    quint16 numberOfTracks = 0;
    quint32 timeStamp = 0;
    QList<parsedTrack> parsedTracks;

private:
    bool parseStaticHeaderWithin(const QByteArray& data, quint64 offset, quint64 limit);
    // Where the dynamic parts that start at `from` end, or 0 when they do not fit below `limit`.
    quint64 dynamicPartsEnd(const QByteArray& data, quint64 from, quint64 limit) const;

    bool originChecked = false;
    quint64 acceptedMeasurementId = 0;
};
