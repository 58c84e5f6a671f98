#pragma once

#include "Communication/Messages/Message.h"

// Starts a sensor's Bluetooth-low-energy scan for heart-rate belts. The sensor acknowledges
// it and later pushes "<PushBtleScan>" reports, which ParseBtleScan reads.
class StartBtleScan : public Message
{
    Q_OBJECT
public:
    explicit StartBtleScan(quint64 serial);
    ~StartBtleScan() override;

    void BeforeComposeHook() override;
};
