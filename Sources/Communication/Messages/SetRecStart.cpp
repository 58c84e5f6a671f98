/*
 * Composes "<SetRecStart>" with the start time as a 4-byte value.
 */
#include "Communication/Messages/SetRecStart.h"

#include <QDateTime>

// The current time is cut to 32 bits to match the field.
SetRecStart::SetRecStart() : SetRecStart(0, quint32(QDateTime::currentSecsSinceEpoch())) {}

SetRecStart::SetRecStart(quint64 serial, quint32 time) : Message(serial), unixStartTime(time) {}

SetRecStart::~SetRecStart() = default;

void SetRecStart::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<SetRecStart>"), unixStartTime, 4);
}
