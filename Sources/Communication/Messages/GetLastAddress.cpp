#include "Communication/Messages/GetLastAddress.h"

GetLastAddress::GetLastAddress(quint64 serial) : Message(serial) {}

GetLastAddress::~GetLastAddress() = default;

void GetLastAddress::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetLastAddr>"), QByteArrayLiteral("<SndLastAddr>"), 4);
}

bool GetLastAddress::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    Q_UNUSED(end)
    quint64 index = quint64(start);
    bool ok = false;
    const quint32 value = parseUInt32(data, index, &ok);
    if (!ok)
        return false;
    lastAdress = value;
    emit gotLastAdress(deviceSerial, value);
    return true;
}
