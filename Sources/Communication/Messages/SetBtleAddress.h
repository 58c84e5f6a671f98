#pragma once

#include "Communication/Messages/Message.h"

// Tells a sensor the Bluetooth-low-energy address of the heart-rate belt it links to.
class SetBtleAddress : public Message
{
    Q_OBJECT
public:
    SetBtleAddress(quint64 serial, quint64 btleAddress);
    ~SetBtleAddress() override;

    void BeforeComposeHook() override;

private:
    quint64 btleAddress;
};
