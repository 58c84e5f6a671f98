/*
 * Battery voltage query: BeforeComposeHook asks for a two-byte reply, and the parse step keeps the
 * value and emits it with the serial.
 */
#include "Communication/Messages/GetBatVoltage.h"

#include <QtDebug>

GetBatVoltage::GetBatVoltage(quint64 serial) : Message(serial) {}

GetBatVoltage::~GetBatVoltage() = default;

void GetBatVoltage::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetBatVoltage>"), QByteArrayLiteral("<SndBatVoltage>"), 2);
}

bool GetBatVoltage::tryToParseResponseData(const QByteArray& data, int start, int)
{
    // The base has already checked that exactly two data bytes follow the reply token; returning
    // false here fails the message.
    if (!readReplyField(data, start, BatVoltage))
        return false;
    qDebug() << "Got BatVoltage: " << BatVoltage;
    emit gotBatVoltage(deviceSerial, BatVoltage);
    return true;
}
