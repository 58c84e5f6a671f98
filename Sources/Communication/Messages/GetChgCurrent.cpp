/*
 * Charging current query with a one-byte reply, kept in ChargingCurrent and emitted with the
 * serial.
 */
#include "Communication/Messages/GetChgCurrent.h"

#include <QtDebug>

GetChgCurrent::GetChgCurrent(quint64 serial) : Message(serial) {}

GetChgCurrent::~GetChgCurrent() = default;

void GetChgCurrent::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetChgCurrent>"), QByteArrayLiteral("<SndChgCurrent>"), 1);
}

bool GetChgCurrent::tryToParseResponseData(const QByteArray& data, int start, int)
{
    if (!readReplyField(data, start, ChargingCurrent))
        return false;
    // The cast to uint makes the debug stream print a number rather than a character.
    qDebug() << "Got ChgCurrent: " << uint(ChargingCurrent);
    emit gotChargingCurrent(deviceSerial, ChargingCurrent);
    return true;
}
