#pragma once

#include <QtGlobal>

// Offsets and scales of a sensor's accelerometer, gyroscope and magnetometer axes; a scale
// of 0x8000 is the factor 1.
struct CalibrationData
{
    static constexpr quint16 kUnitScale = 0x8000;

    quint16 accOffsetX = 0;
    quint16 accOffsetY = 0;
    quint16 accOffsetZ = 0;
    quint16 accScaleX = kUnitScale;
    quint16 accScaleY = kUnitScale;
    quint16 accScaleZ = kUnitScale;
    quint16 gyrOffsetX = 0;
    quint16 gyrOffsetY = 0;
    quint16 gyrOffsetZ = 0;
    quint16 gyrScaleX = kUnitScale;
    quint16 gyrScaleY = kUnitScale;
    quint16 gyrScaleZ = kUnitScale;
    quint16 magOffsetX = 0;
    quint16 magOffsetY = 0;
    quint16 magOffsetZ = 0;
    quint16 magScaleX = kUnitScale;
    quint16 magScaleY = kUnitScale;
    quint16 magScaleZ = kUnitScale;
};
