#pragma once

#include "Communication/Messages/Message.h"

// Asks a sensor on which links it is connected: bit 0 USB, bit 1 Bluetooth.
class GetConnectedInterfaces : public Message
{
    Q_OBJECT
public:
    explicit GetConnectedInterfaces(quint64 serial);
    ~GetConnectedInterfaces() override;

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;

signals:
    void gotConnectedInterfaces(quint64 deviceSerial, quint8 connectedInterfaces);
};
