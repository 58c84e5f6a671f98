#pragma once

#include "Communication/Messages/Message.h"

// Sets when a timed recording starts, seconds since 1970-01-01 00:00 UTC.
class SetRecStart : public Message
{
    Q_OBJECT
public:
    // Serial 0 and the current time; never sent.
    SetRecStart();
    SetRecStart(quint64 serial, quint32 time);
    ~SetRecStart() override;

    void BeforeComposeHook() override;

private:
    quint32 unixStartTime;
};
