#pragma once

#include "Communication/Messages/Message.h"

// Asks a sensor whether it is charging; any nonzero byte means it is.
class GetIsCharging : public Message
{
    Q_OBJECT
public:
    explicit GetIsCharging(quint64 serial);
    ~GetIsCharging() override;

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;

signals:
    void gotIsCharging(quint64 deviceSerial, bool isCharging);

private:
    quint8 IsCharging = 0;
};
