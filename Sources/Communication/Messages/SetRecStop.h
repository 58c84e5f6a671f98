#pragma once

#include "Communication/Messages/Message.h"

// Sets when a timed recording stops, seconds since 1970-01-01 00:00 UTC. Its token is
// "<SetRecEnd>".
class SetRecStop : public Message
{
    Q_OBJECT
public:
    // Serial 0 and the current time; never sent.
    SetRecStop();
    SetRecStop(quint64 serial, quint32 time);
    ~SetRecStop() override;

    void BeforeComposeHook() override;

private:
    quint32 unixStopTime;
};
