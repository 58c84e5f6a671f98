#pragma once

#include "Communication/Messages/Message.h"

// Sets the timing of a sensor's heart-rate belt link, one byte each: delay between single
// attempts, number of single attempts, delay between bursts (10 s units), time-out in seconds
// without heart rate.
class SetHrTimes : public Message
{
    Q_OBJECT
public:
    SetHrTimes(quint64 serial, quint8 delayBetweenSingleAttempt, quint8 numberOfSingleAttempts,
               quint8 delayBetweenBursts10s, quint8 timeoutAfterSecNoHr);
    ~SetHrTimes() override;

    void BeforeComposeHook() override;

private:
    quint8 delayBetweenSingleAttempt;
    quint8 numberOfSingleAttempts;
    quint8 delayBetweenBursts10s;
    quint8 timeoutAfterSecNoHr;
};
