/*
 * State query with a one-byte reply; the byte is cast to DeviceState, kept and emitted, and the
 * parse step always reports success.
 */
#include "Communication/Messages/GetState.h"

GetState::GetState(quint64 serial) : Message(serial) {}

GetState::~GetState() = default;

void GetState::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetState>"), QByteArrayLiteral("<SndState>"), 1);
}

bool GetState::tryToParseResponseData(const QByteArray& data, int start, int)
{
    quint8 value = 0;
    if (readReplyField(data, start, value)) { // after the length check it always does
        deviceState = CorventeDevice::DeviceState(value);
        emit gotDeviceState(deviceSerial, deviceState);
    }
    return true;
}
