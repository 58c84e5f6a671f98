/*
 * Composes "<SetDecaEUI>" with the EUI as an 8-byte value, optionally changing the retry interval.
 */
#include "Communication/Messages/SetDecaEUI.h"

SetDecaEUI::SetDecaEUI(quint64 serial, quint64 decaEUI, quint32 retryTime)
    : Message(serial), decaEUI(decaEUI)
{
    // Zero leaves the retry interval that Message already has.
    if (retryTime != 0)
        setRetryTime(retryTime);
}

SetDecaEUI::~SetDecaEUI() = default;

void SetDecaEUI::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<SetDecaEUI>"), decaEUI, 8);
}
