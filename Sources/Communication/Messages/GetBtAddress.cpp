#include "Communication/Messages/GetBtAddress.h"

#include <QtDebug>

GetBtAddress::GetBtAddress(quint64 serial) : Message(serial) {}

GetBtAddress::~GetBtAddress() = default;

void GetBtAddress::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetBtAddr>"), QByteArrayLiteral("<SndBtAddr>"), 8);
}

bool GetBtAddress::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    Q_UNUSED(end)
    quint64 index = quint64(start);
    bool ok = false;
    const quint64 value = parseUInt64(data, index, &ok);
    if (!ok)
        return false;
    qDebug() << "Got bt address: " << Qt::hex << value;
    emit gotBtAddress(deviceSerial, value);
    return true;
}
