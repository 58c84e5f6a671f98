#include "Communication/Messages/GetSerial.h"

#include <QtDebug>

GetSerial::GetSerial(QString identifier) : Message(identifier) {}

GetSerial::~GetSerial() = default;

void GetSerial::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetSerial>"), QByteArrayLiteral("<SndSerial>"), 8);
}

bool GetSerial::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    Q_UNUSED(end)
    quint64 index = quint64(start);
    bool ok = false;
    const quint64 serial = parseUInt64(data, index, &ok);
    if (!ok)
        return false;
    deviceSerial = serial;
    qDebug() << "Got serialnumber: " << Qt::hex << serial;
    return true;
}
