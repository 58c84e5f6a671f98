#pragma once

#include "Communication/Messages/Message.h"

// Asks a sensor for its charging current (only firmware dated after 180227103500 knows it).
class GetChgCurrent : public Message
{
    Q_OBJECT
public:
    explicit GetChgCurrent(quint64 serial);
    ~GetChgCurrent() override;

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;

signals:
    void gotChargingCurrent(quint64 deviceSerial, quint8 chargingCurrent);

private:
    quint8 ChargingCurrent = 0;
};
