/*
 * Composes "<SetDeviceColor>" with the colour as a 32-bit payload written from index 0.
 */
#include "Communication/Messages/SetDeviceColor.h"

SetDeviceColor::SetDeviceColor(quint64 serial, quint32 color) : Message(serial), color(color) {}

SetDeviceColor::~SetDeviceColor() = default;

void SetDeviceColor::BeforeComposeHook()
{
    setCommand(QByteArrayLiteral("<SetDeviceColor>"));
    colorToPayLoad();
}

void SetDeviceColor::colorToPayLoad()
{
    // 0x00, red, green, blue
    int index = 0;
    // The mask clears the top byte: 0x12AABBCC goes out as 0x00AABBCC.
    composeUInt32(color & 0xFFFFFF, index);
}
