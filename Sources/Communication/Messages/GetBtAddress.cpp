/*
 * Bluetooth address query with an eight-byte reply; the value is read into a local, logged in hex
 * and emitted, but not kept.
 */
#include "Communication/Messages/GetBtAddress.h"

#include <QtDebug>

GetBtAddress::GetBtAddress(quint64 serial) : Message(serial) {}

GetBtAddress::~GetBtAddress() = default;

void GetBtAddress::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetBtAddr>"), QByteArrayLiteral("<SndBtAddr>"), 8);
}

bool GetBtAddress::tryToParseResponseData(const QByteArray& data, int start, int)
{
    quint64 value = 0;
    // Returning false makes the base fail the message, so nothing is emitted for a bad reply.
    if (!readReplyField(data, start, value))
        return false;
    qDebug() << "Got bt address: " << Qt::hex << value;
    emit gotBtAddress(deviceSerial, value);
    return true;
}
