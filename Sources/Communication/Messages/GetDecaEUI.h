#pragma once

#include "Communication/Messages/Message.h"

// Asks a sensor for the EUI of its UWB radio.
class GetDecaEUI : public Message
{
    Q_OBJECT
public:
    explicit GetDecaEUI(quint64 serial);
    ~GetDecaEUI() override;

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;

signals:
    void gotDecaEUI(quint64 deviceSerial, quint64 decaEUI);

private:
    quint64 decaEUI = 0;
};
