/*
 * Stores the caller's start and end tokens as UTF-8, the payload and the reply length in the
 * base's fields, once, at construction.
 */
#include "Communication/Messages/TestMessage.h"

TestMessage::TestMessage(quint64 serial, const QString& startToken, const QString& endToken,
                         const QByteArray& payload, quint16 dataLength)
    : Message(serial)
{
    commandToken = startToken.toUtf8();
    responseToken = endToken.toUtf8();
    payLoad = payload;
    expectedDataLength = dataLength;
}

TestMessage::~TestMessage() = default;

// Empty: composing rebuilds none of the fields the constructor set.
void TestMessage::BeforeComposeHook() {}
