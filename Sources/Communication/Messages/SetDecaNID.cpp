/*
 * Composes "<SetDecaNID>" with the network id as an 8-byte value, optionally changing the retry
 * interval.
 */
#include "Communication/Messages/SetDecaNID.h"

SetDecaNID::SetDecaNID(quint64 serial, quint64 decaNID, quint32 retryTime)
    : Message(serial), decaNID(decaNID)
{
    // Zero leaves the retry interval that Message already has.
    if (retryTime != 0)
        setRetryTime(retryTime);
}

SetDecaNID::~SetDecaNID() = default;

void SetDecaNID::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<SetDecaNID>"), decaNID, 8);
}
