/*
 * Composes "<SetIdleOffTime>" with the idle time as a one-byte value.
 */
#include "Communication/Messages/SetIdleOffTime.h"

SetIdleOffTime::SetIdleOffTime(quint64 serial, quint8 idleOffTime)
    : Message(serial), idleOffTime(idleOffTime)
{
}

SetIdleOffTime::~SetIdleOffTime() = default;

void SetIdleOffTime::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<SetIdleOffTime>"), idleOffTime, 1);
}
