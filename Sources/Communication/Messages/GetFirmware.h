#pragma once

#include "Communication/Messages/Message.h"

// Asks a sensor for its firmware revision: twelve digits of date and time (YYMMDDhhmmss)
// and the four-character model code, sent as 16 NUL-padded bytes. The text is passed on unchecked.
class GetFirmware : public Message
{
    Q_OBJECT
public:
    explicit GetFirmware(quint64 serial);
    ~GetFirmware() override;

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;

signals:
    void gotFirmwareRevision(quint64 deviceSerial, const QString& firmwareRevision);

private:
    QString firmwareRevision;
};
