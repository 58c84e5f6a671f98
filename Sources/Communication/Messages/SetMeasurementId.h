#pragma once

#include "Communication/Messages/Message.h"

// Gives a sensor the id of the measurement that its next recording belongs to.
class SetMeasurementId : public Message
{
    Q_OBJECT
public:
    SetMeasurementId(quint64 serial, quint64 measurementId);
    ~SetMeasurementId() override;

    void BeforeComposeHook() override;

private:
    void measureMentIdToPayLoad();

    quint64 MeasurementId;
};
