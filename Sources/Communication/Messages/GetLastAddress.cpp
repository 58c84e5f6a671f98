/*
 * Last-address query with a four-byte reply; the packed value is kept in lastAdress and emitted
 * without decoding or logging.
 */
#include "Communication/Messages/GetLastAddress.h"

GetLastAddress::GetLastAddress(quint64 serial) : Message(serial) {}

GetLastAddress::~GetLastAddress() = default;

void GetLastAddress::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetLastAddr>"), QByteArrayLiteral("<SndLastAddr>"), 4);
}

bool GetLastAddress::tryToParseResponseData(const QByteArray& data, int start, int)
{
    if (!readReplyField(data, start, lastAdress))
        return false;
    emit gotLastAdress(deviceSerial, lastAdress);
    return true;
}
