#pragma once

#include "Communication/Messages/Message.h"

// A message whose command token, payload, reply token and reply length the caller chooses
// once; every send and resend carries exactly these bytes, and any reply data of that length
// is accepted.
class TestMessage : public Message
{
    Q_OBJECT
public:
    TestMessage(quint64 serial, const QString& startToken, const QString& endToken,
                const QByteArray& payload, quint16 dataLength);
    ~TestMessage() override;

    void BeforeComposeHook() override;
};
