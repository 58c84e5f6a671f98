#pragma once

#include "Communication/Messages/Message.h"

// Sets the inactivity threshold of a sensor's motion detection.
class SetInactVal : public Message
{
    Q_OBJECT
public:
    SetInactVal(quint64 serial, quint32 inactVal);
    ~SetInactVal() override;

    void BeforeComposeHook() override;

private:
    quint32 inactVal;
};
