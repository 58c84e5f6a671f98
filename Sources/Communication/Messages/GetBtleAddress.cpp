#include "Communication/Messages/GetBtleAddress.h"

#include <QtDebug>

GetBtleAddress::GetBtleAddress(quint64 serial) : Message(serial) {}

GetBtleAddress::~GetBtleAddress() = default;

void GetBtleAddress::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetBtleAddr>"), QByteArrayLiteral("<SndBtleAddr>"), 8);
}

bool GetBtleAddress::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    Q_UNUSED(end)
    quint64 index = quint64(start);
    bool ok = false;
    const quint64 value = parseUInt64(data, index, &ok);
    if (!ok)
        return false;
    btleAddress = value;
    qDebug() << "Got Btle Address: " << value;
    emit gotBtleAddress(deviceSerial, value);
    return true;
}
