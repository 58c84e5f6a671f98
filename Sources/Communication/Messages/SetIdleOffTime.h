#pragma once

#include "Communication/Messages/Message.h"

// Sets after how long an idle sensor powers itself off (one byte, the sensor's unit).
class SetIdleOffTime : public Message
{
    Q_OBJECT
public:
    SetIdleOffTime(quint64 serial, quint8 idleOffTime);
    ~SetIdleOffTime() override;

    void BeforeComposeHook() override;

private:
    quint8 idleOffTime;
};
