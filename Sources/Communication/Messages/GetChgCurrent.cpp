#include "Communication/Messages/GetChgCurrent.h"

#include <QtDebug>

GetChgCurrent::GetChgCurrent(quint64 serial) : Message(serial) {}

GetChgCurrent::~GetChgCurrent() = default;

void GetChgCurrent::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetChgCurrent>"), QByteArrayLiteral("<SndChgCurrent>"), 1);
}

bool GetChgCurrent::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    Q_UNUSED(end)
    quint64 index = quint64(start);
    bool ok = false;
    const quint8 value = parseUInt8(data, index, &ok);
    if (!ok)
        return false;
    ChargingCurrent = value;
    qDebug() << "Got ChgCurrent: " << uint(value);
    emit gotChargingCurrent(deviceSerial, value);
    return true;
}
