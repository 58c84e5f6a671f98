#include "Communication/Messages/GetState.h"

GetState::GetState(quint64 serial) : Message(serial) {}

GetState::~GetState() = default;

void GetState::BeforeComposeHook()
{
    setQuery(QByteArrayLiteral("<GetState>"), QByteArrayLiteral("<SndState>"), 1);
}

bool GetState::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    Q_UNUSED(end)
    quint64 index = quint64(start);
    bool ok = false;
    const quint8 value = parseUInt8(data, index, &ok);
    if (ok) { // after the length check it always is
        deviceState = CorventeDevice::DeviceState(value);
        emit gotDeviceState(deviceSerial, deviceState);
    }
    return true;
}
