/*
 * BatVoltage keeps the last voltage read, and the signal carries it with the serial the message
 * was built for.
 */
#pragma once

#include "Communication/Messages/Message.h"

// Asks a sensor for its battery voltage (millivolts).
class GetBatVoltage : public Message
{
    Q_OBJECT
public:
    explicit GetBatVoltage(quint64 serial);
    ~GetBatVoltage() override;

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;

signals:
    void gotBatVoltage(quint64 deviceSerial, quint16 batVoltage);

private:
    quint16 BatVoltage = 0;
};
