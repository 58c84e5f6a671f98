/*
 * Charging query with a one-byte reply; the raw byte stays in IsCharging, and the signal gets it
 * as a bool.
 */
#include "Communication/Messages/GetIsCharging.h"

#include <QtDebug>

GetIsCharging::GetIsCharging(quint64 serial) : Message(serial) {}

GetIsCharging::~GetIsCharging() = default;

void GetIsCharging::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetIsCharging>"), QByteArrayLiteral("<SndIsCharging>"), 1);
}

bool GetIsCharging::tryToParseResponseData(const QByteArray& data, int start, int)
{
    if (!readReplyField(data, start, IsCharging))
        return false;
    // The uint cast prints the byte as a number, not as a character.
    qDebug() << "Got IsCharging: " << uint(IsCharging);
    emit gotIsCharging(deviceSerial, IsCharging != 0);
    return true;
}
