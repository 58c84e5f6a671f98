#pragma once

#include "Communication/Messages/Message.h"

// Sets the colour of a sensor's LED, 0xRRGGBB; bits above 23 are not sent.
class SetDeviceColor : public Message
{
    Q_OBJECT
public:
    SetDeviceColor(quint64 serial, quint32 color);
    ~SetDeviceColor() override;

    void BeforeComposeHook() override;

private:
    void colorToPayLoad();

    quint32 color;
};
