/*
 * decaNID holds the last id read; the signal reports it under the serial the message was
 * constructed with.
 */
#pragma once

#include "Communication/Messages/Message.h"

// Asks a sensor for its UWB network id.
class GetDecaNID : public Message
{
    Q_OBJECT
public:
    explicit GetDecaNID(quint64 serial);
    ~GetDecaNID() override;

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;

signals:
    void gotDecaNID(quint64 deviceSerial, quint64 decaNID);

private:
    quint64 decaNID = 0;
};
