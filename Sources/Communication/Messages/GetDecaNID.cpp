/*
 * Network id query of eight reply bytes; a successful read is stored in decaNID, logged, then
 * emitted.
 */
#include "Communication/Messages/GetDecaNID.h"

#include <QtDebug>

GetDecaNID::GetDecaNID(quint64 serial) : Message(serial) {}

GetDecaNID::~GetDecaNID() = default;

void GetDecaNID::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetDecaNID>"), QByteArrayLiteral("<SndDecaNID>"), 8);
}

bool GetDecaNID::tryToParseResponseData(const QByteArray& data, int start, int)
{
    // False here fails the message and skips the signal.
    if (!readReplyField(data, start, decaNID))
        return false;
    qDebug() << "Got GetDecaNID  " << decaNID;
    emit gotDecaNID(deviceSerial, decaNID);
    return true;
}
