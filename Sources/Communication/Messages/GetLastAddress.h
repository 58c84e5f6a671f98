#pragma once

#include "Communication/Messages/Message.h"

// Asks a sensor for its last written flash position, packed as unit << 24 | block << 8 | page.
class GetLastAddress : public Message
{
    Q_OBJECT
public:
    explicit GetLastAddress(quint64 serial);
    ~GetLastAddress() override;

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;

signals:
    void gotLastAdress(quint64 deviceSerial, quint32 lastAdress);

private:
    quint32 lastAdress = 0;
};
