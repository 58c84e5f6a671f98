#include "Communication/Messages/GetBatVoltage.h"

#include <QtDebug>

GetBatVoltage::GetBatVoltage(quint64 serial) : Message(serial) {}

GetBatVoltage::~GetBatVoltage() = default;

void GetBatVoltage::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetBatVoltage>"), QByteArrayLiteral("<SndBatVoltage>"), 2);
}

bool GetBatVoltage::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    Q_UNUSED(end)
    quint64 index = quint64(start);
    bool ok = false;
    const quint16 value = parseUInt16(data, index, &ok);
    if (!ok)
        return false;
    BatVoltage = value;
    qDebug() << "Got BatVoltage: " << value;
    emit gotBatVoltage(deviceSerial, value);
    return true;
}
