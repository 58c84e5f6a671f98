/*
 * BLE address query expecting eight data bytes; the parsed value stays in btleAddress after it is
 * logged and emitted.
 */
#include "Communication/Messages/GetBtleAddress.h"

#include <QtDebug>

GetBtleAddress::GetBtleAddress(quint64 serial) : Message(serial) {}

GetBtleAddress::~GetBtleAddress() = default;

void GetBtleAddress::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetBtleAddr>"), QByteArrayLiteral("<SndBtleAddr>"), 8);
}

bool GetBtleAddress::tryToParseResponseData(const QByteArray& data, int start, int)
{
    // A failed read returns false, which fails the message before any signal goes out.
    if (!readReplyField(data, start, btleAddress))
        return false;
    qDebug() << "Got Btle Address: " << btleAddress;
    emit gotBtleAddress(deviceSerial, btleAddress);
    return true;
}
