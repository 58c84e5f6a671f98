#pragma once

#include "Communication/Messages/Message.h"

// A command no sensor knows ("<FooBarz>"), to see how a sensor and the link handle it.
// Retried every 100 ms.
class InvalidMessage : public Message
{
    Q_OBJECT
public:
    explicit InvalidMessage(quint64 serial);
    ~InvalidMessage() override;

    void BeforeComposeHook() override;
};
