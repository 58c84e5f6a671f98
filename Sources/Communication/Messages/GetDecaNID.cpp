#include "Communication/Messages/GetDecaNID.h"

#include <QtDebug>

GetDecaNID::GetDecaNID(quint64 serial) : Message(serial) {}

GetDecaNID::~GetDecaNID() = default;

void GetDecaNID::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetDecaNID>"), QByteArrayLiteral("<SndDecaNID>"), 8);
}

bool GetDecaNID::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    Q_UNUSED(end)
    quint64 index = quint64(start);
    bool ok = false;
    const quint64 value = parseUInt64(data, index, &ok);
    if (!ok)
        return false;
    decaNID = value;
    qDebug() << "Got GetDecaNID  " << value;
    emit gotDecaNID(deviceSerial, value);
    return true;
}
