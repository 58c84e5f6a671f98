#pragma once

#include "Communication/Messages/Message.h"

// Makes a sensor store its current settings permanently.
class StoreSettings : public Message
{
    Q_OBJECT
public:
    explicit StoreSettings(quint64 serial);
    ~StoreSettings() override;

    void BeforeComposeHook() override;
};
