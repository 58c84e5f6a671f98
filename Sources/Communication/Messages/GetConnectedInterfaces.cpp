/*
 * Connected-links query: the one reply byte is read into a local and emitted unchanged, with no
 * logging, leaving the bits to the receiver.
 */
#include "Communication/Messages/GetConnectedInterfaces.h"

GetConnectedInterfaces::GetConnectedInterfaces(quint64 serial) : Message(serial) {}

GetConnectedInterfaces::~GetConnectedInterfaces() = default;

void GetConnectedInterfaces::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetConnected>"), QByteArrayLiteral("<SndConnected>"), 1);
}

bool GetConnectedInterfaces::tryToParseResponseData(const QByteArray& data, int start, int)
{
    quint8 value = 0;
    // False here fails the message.
    if (!readReplyField(data, start, value))
        return false;
    emit gotConnectedInterfaces(deviceSerial, value);
    return true;
}
