/*
 * Composes the "<PowerOff>" command, which has no payload.
 */
#include "Communication/Messages/PowerOff.h"

PowerOff::PowerOff(quint64 serial) : Message(serial) {}

PowerOff::~PowerOff() = default;

void PowerOff::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<PowerOff>"));
}
