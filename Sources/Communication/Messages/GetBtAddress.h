/*
 * Declares the query and the signal its parse step emits; unlike its siblings it keeps no member
 * copy of the address.
 */
#pragma once

#include "Communication/Messages/Message.h"

// Asks a sensor for its Bluetooth address.
class GetBtAddress : public Message
{
    Q_OBJECT
public:
    explicit GetBtAddress(quint64 serial);
    ~GetBtAddress() override;

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;

signals:
    void gotBtAddress(quint64 deviceSerial, quint64 btAddress);
};
