/*
 * Sends "<FooBarz>" with no payload and expects a bare "<OK>", with a 100 ms retry time.
 */
#include "Communication/Messages/InvalidMessage.h"

InvalidMessage::InvalidMessage(quint64 serial) : Message(serial)
{
    setRetryTime(100);
}

InvalidMessage::~InvalidMessage() = default;

void InvalidMessage::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<FooBarz>"));
}
