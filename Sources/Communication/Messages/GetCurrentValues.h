#pragma once

#include "Communication/Messages/Message.h"

// Asks a sampling sensor for the newest sample of `numberOfTracks` of its tracks, in the
// sensor's own order. Reply data: the sample number (32 bits), then per track its id
// (16 bits) and raw value (32 bits, signed as the track's settings say), 6 * n + 4 bytes.
// Each value is reported scaled to the track's unit.
class GetCurrentValues : public Message
{
    Q_OBJECT
public:
    GetCurrentValues(quint64 serial, quint16 numberOfTracks);
    ~GetCurrentValues() override;

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;

signals:
    void gotCurrentValue(quint64 deviceSerial, quint16 trackId, quint32 currentSampleNumber,
                         double value);

private:
    bool parseEntries(const QByteArray& data, int start);

    quint16 numberOfTracks;
};
