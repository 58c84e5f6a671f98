#pragma once

#include "Communication/Messages/Message.h"

// Sets the network id of a sensor's UWB radio.
class SetDecaNID : public Message
{
    Q_OBJECT
public:
    // A nonzero retryTime replaces the default retry interval.
    SetDecaNID(quint64 serial, quint64 decaNID, quint32 retryTime = 0);
    ~SetDecaNID() override;

    void BeforeComposeHook() override;

private:
    quint64 decaNID;
};
