#include "Communication/Messages/GetFeatures.h"

#include <QtDebug>

GetFeatures::GetFeatures(quint64 serial) : Message(serial) {}

GetFeatures::~GetFeatures() = default;

void GetFeatures::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetFeatures>"), QByteArrayLiteral("<SndFeatures>"), 8);
}

bool GetFeatures::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    Q_UNUSED(end)
    quint64 index = quint64(start);
    bool ok = false;
    const quint64 value = parseUInt64(data, index, &ok);
    if (!ok)
        return false;
    deviceFeatures = value;
    qDebug() << "Got GetFeatures  " << value;
    emit gotDeviceFeatures(deviceSerial, value);
    return true;
}
