#pragma once

#include "Communication/Messages/Message.h"

// Keeps a sensor's live stream from timing out.
class StreamPing : public Message
{
    Q_OBJECT
public:
    explicit StreamPing(quint64 serial);
    ~StreamPing() override;

    void BeforeComposeHook() override;
};
