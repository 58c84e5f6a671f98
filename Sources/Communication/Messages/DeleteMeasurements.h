#pragma once

#include "Communication/Messages/Message.h"

// Erases every measurement a sensor has stored. The sensor takes long to answer, hence a
// retry interval of 10 s instead of 3 s.
class DeleteMeasurements : public Message
{
    Q_OBJECT
public:
    explicit DeleteMeasurements(quint64 serial);
    ~DeleteMeasurements() override;

    void BeforeComposeHook() override;
};
