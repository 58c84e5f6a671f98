#pragma once

#include "Communication/Messages/Message.h"

// Powers a sensor off; after its "<OK>" the sensor leaves its links.
class PowerOff : public Message
{
    Q_OBJECT
public:
    explicit PowerOff(quint64 serial);
    ~PowerOff() override;

    void BeforeComposeHook() override;
};
