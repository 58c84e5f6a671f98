#pragma once

#include "Communication/Messages/Message.h"
#include "Datalayer/CorventeDevice.h"

// Asks a sensor for its state byte. The byte is passed on as it came, also outside the
// enumeration.
class GetState : public Message
{
    Q_OBJECT
public:
    explicit GetState(quint64 serial);
    ~GetState() override;

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;

signals:
    void gotDeviceState(quint64 deviceSerial, CorventeDevice::DeviceState state);

private:
    CorventeDevice::DeviceState deviceState = CorventeDevice::STATE_NOT_CONNECTED;
};
