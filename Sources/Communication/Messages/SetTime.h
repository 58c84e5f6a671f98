#pragma once

#include "Communication/Messages/Message.h"

// Sets a sensor's clock, seconds since 1970-01-01 00:00 UTC.
//
// A set-up queues this behind commands that can take long (an erase of all measurements), so
// the time given at construction moves on by the seconds the message waited until its first
// send; resends carry that same time.
class SetTime : public Message
{
    Q_OBJECT
public:
    // Serial 0 and the current time; never sent.
    SetTime();
    SetTime(quint64 serial, quint32 time);
    ~SetTime() override;

    void BeforeComposeHook() override;

protected:
    qint64 builtAtMs; // wall clock at construction, milliseconds since 1970

private:
    quint32 unixTime;
    bool timeTaken = false;
};
