#include "Communication/Messages/GetConnectedInterfaces.h"

GetConnectedInterfaces::GetConnectedInterfaces(quint64 serial) : Message(serial) {}

GetConnectedInterfaces::~GetConnectedInterfaces() = default;

void GetConnectedInterfaces::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetConnected>"), QByteArrayLiteral("<SndConnected>"), 1);
}

bool GetConnectedInterfaces::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    Q_UNUSED(end)
    quint64 index = quint64(start);
    bool ok = false;
    const quint8 value = parseUInt8(data, index, &ok);
    if (!ok)
        return false;
    emit gotConnectedInterfaces(deviceSerial, value);
    return true;
}
