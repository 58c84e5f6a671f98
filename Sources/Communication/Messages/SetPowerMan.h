#pragma once

#include "Communication/Messages/Message.h"

// Chooses a sensor's power-management scheme, sent as 16 bits.
class SetPowerMan : public Message
{
    Q_OBJECT
public:
    enum PowerManagers { DEFAULT_POWER_MANAGER = 0, BIKE_POWER_MANAGER = 1 };
    Q_ENUM(PowerManagers)

    // For the screens' enumeration type only; never sent.
    SetPowerMan();
    SetPowerMan(quint64 serial, PowerManagers powerMan);
    ~SetPowerMan() override;

    void BeforeComposeHook() override;

private:
    PowerManagers PowerManToSet;
};
