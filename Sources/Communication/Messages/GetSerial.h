#pragma once

#include "Communication/Messages/Message.h"

// Asks the sensor behind a freshly connected link for its serial. It is addressed to the
// link identifier, so it carries message number 0 on every send; the serial of the reply
// becomes the message's own serial (getDeviceSerial()).
class GetSerial : public Message
{
public:
    explicit GetSerial(QString identifier);
    ~GetSerial() override;

    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;
};
