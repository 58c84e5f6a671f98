#pragma once

#include "Communication/Messages/Message.h"

// Sets the threshold of a sensor's motion interrupt.
class SetMotionIRQ : public Message
{
    Q_OBJECT
public:
    SetMotionIRQ(quint64 serial, quint32 motionIRQ);
    ~SetMotionIRQ() override;

    void BeforeComposeHook() override;

private:
    quint32 motionIRQ;
};
