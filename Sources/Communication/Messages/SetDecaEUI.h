#pragma once

#include "Communication/Messages/Message.h"

// Sets the EUI of a sensor's UWB radio.
class SetDecaEUI : public Message
{
    Q_OBJECT
public:
    // A nonzero retryTime replaces the default retry interval.
    SetDecaEUI(quint64 serial, quint64 decaEUI, quint32 retryTime = 0);
    ~SetDecaEUI() override;

    void BeforeComposeHook() override;

private:
    quint64 decaEUI;
};
