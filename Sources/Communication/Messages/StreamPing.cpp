/*
 * Sets the "<StreamPing>" command token each time the message is composed, and adds nothing else.
 */
#include "Communication/Messages/StreamPing.h"

StreamPing::StreamPing(quint64 serial) : Message(serial) {}

StreamPing::~StreamPing() = default;

void StreamPing::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<StreamPing>"));
}
