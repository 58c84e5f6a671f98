#include "Communication/Messages/GetIsCharging.h"

#include <QtDebug>

GetIsCharging::GetIsCharging(quint64 serial) : Message(serial) {}

GetIsCharging::~GetIsCharging() = default;

void GetIsCharging::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetIsCharging>"), QByteArrayLiteral("<SndIsCharging>"), 1);
}

bool GetIsCharging::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    Q_UNUSED(end)
    quint64 index = quint64(start);
    bool ok = false;
    const quint8 value = parseUInt8(data, index, &ok);
    if (!ok)
        return false;
    IsCharging = value;
    qDebug() << "Got IsCharging: " << uint(value);
    emit gotIsCharging(deviceSerial, value != 0);
    return true;
}
