/*
 * Composes "<SetPowerMan>" with the chosen scheme as a 2-byte value.
 */
#include "Communication/Messages/SetPowerMan.h"

SetPowerMan::SetPowerMan() : SetPowerMan(0, DEFAULT_POWER_MANAGER) {}

SetPowerMan::SetPowerMan(quint64 serial, PowerManagers powerMan)
    : Message(serial), PowerManToSet(powerMan)
{
}

SetPowerMan::~SetPowerMan() = default;

void SetPowerMan::BeforeComposeHook()
{
    // The enum is cast to 16 bits, so BIKE_POWER_MANAGER goes out as 0x0001.
    setCommand(QByteArrayLiteral("<SetPowerMan>"), quint16(PowerManToSet), 2);
}
