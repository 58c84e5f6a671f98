#pragma once

#include "DSP/KernelProcessor.h"

#include <QQuaternion>
#include <QVector3D>

class Track;

// The processor of the general-purpose processor ids: it picks from its "ProcessorId"
// attribute which steps run for which devices and in which order, and runs them one after the
// other on the run's thread. A failing step for one device does not stop the others.
//
// The processing mutex is held for the whole run, so two runs of one object never overlap.
class CommonProcessor : public KernelProcessor
{
    Q_OBJECT
public:
    CommonProcessor();
    ~CommonProcessor() override;

    // Removes each raw gyroscope axis's mean over sample numbers 0 to 5000 into DSP_GYR_*_COMP.
    bool calcGyroCompensated(quint64 device);
    // Copies every sample of input into output with offset added, then saves output.
    void calcOffsettedTrack(Track* input, Track* output, double offset);
    // 400 points on a sphere of radius 20 into MAG_*_IDEAL, for the calibration scatter plot.
    void generateIdealMagnetoSphere(quint64 device);

    // --- Goniometry and orientation angles (from DSP_QUAT_MADGWICK) ---
    // anglesBetweenSensors for the first two devices; false (logged) with fewer than two.
    bool calcGoniometry(QList<quint64> devices);
    // Pitch, yaw and roll in radians of sensor2's orientation relative to sensor1's, for the
    // sample numbers both quaternion tracks have, written to DSP_GONIO_PITCH, _YAW and _ROLL of
    // both sensors. False (logged, nothing written) when either has no quaternion track.
    bool anglesBetweenSensors(quint64 sensor1, quint64 sensor2);
    // Qt's Euler angles of each device's orientation, in degrees, into the same three tracks.
    void eulerAnglesFromQuat(QList<quint64> devices);
    // Absolute angles about x and y in degrees into DSP_GONIO_X and DSP_GONIO_Y.
    bool calcAbsoluteAngles(QList<quint64> devices);
    // Radians, 0 to 2 pi.
    static double absoluteXAngleFromquat(QQuaternion q);
    static double absoluteYAngleFromquat(QQuaternion q);
    // vec2 - vec1.
    static QVector3D smallestDiff(QVector3D vec1, QVector3D vec2);

public slots:
    void startProcessing() override;
    QString SetupIdentifier() override;
    QString AppIdentifier() override;

private:
    // The processor id; the processor controller first sets it as hexadecimal text.
    quint64 processorId() const;
};
