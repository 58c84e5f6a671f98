/*
 * Composes the "<SetRecEnd>" token with the stop time as a 4-byte value.
 */
#include "Communication/Messages/SetRecStop.h"

#include <QDateTime>

// The current time is cut to 32 bits to match the field.
SetRecStop::SetRecStop() : SetRecStop(0, quint32(QDateTime::currentSecsSinceEpoch())) {}

SetRecStop::SetRecStop(quint64 serial, quint32 time) : Message(serial), unixStopTime(time) {}

SetRecStop::~SetRecStop() = default;

void SetRecStop::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<SetRecEnd>"), unixStopTime, 4);
}
