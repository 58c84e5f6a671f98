#pragma once

#include "Communication/Messages/Message.h"

// Where a sensor restarts.
enum RebootCodes : int { REBOOT_FIRMWARE = 0, REBOOT_BOOTLOADER = 1 };

// Restarts a sensor into its firmware or its bootloader; after its "<OK>" the sensor leaves
// its links. The code goes out as 16 bits.
class Reboot : public Message
{
    Q_OBJECT
public:
    Reboot(quint64 serial, qint32 rebootCode);
    ~Reboot() override;

    void BeforeComposeHook() override;

private:
    void rebootCodeToPayLoad();

    qint32 RebootCode;
};
