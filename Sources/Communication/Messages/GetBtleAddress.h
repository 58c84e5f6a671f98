/*
 * btleAddress keeps the last value read; the base calls BeforeComposeHook on each send and
 * tryToParseResponseData for each matching reply.
 */
#pragma once

#include "Communication/Messages/Message.h"

// Asks a sensor for its Bluetooth-low-energy address.
class GetBtleAddress : public Message
{
    Q_OBJECT
public:
    explicit GetBtleAddress(quint64 serial);
    ~GetBtleAddress() override;

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;

signals:
    void gotBtleAddress(quint64 deviceSerial, quint64 btleAddress);

private:
    quint64 btleAddress = 0;
};
