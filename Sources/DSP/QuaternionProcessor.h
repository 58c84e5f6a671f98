#pragma once

#include "DSP/Processor.h"

// Orientation quaternions per device of a measurement with Madgwick's gradient-descent filter
// or Mahony's complementary filter (attribute "quatAlgo"), from the acceleration, the
// offset-compensated gyroscope and, when present, the compensated magnetometer. Before each
// device's filter, the gyroscope offset compensation and the dynamic magnetometer compensation
// run for it on this thread.
//
// The filter steps follow the published reference implementations in double precision, with
// the state and gains as members. The filter state is used by the run's thread only.
class QuaternionProcessor : public Processor
{
    Q_OBJECT
public:
    QuaternionProcessor();

    // One device: writes DSP_QUAT_MADGWICK or DSP_QUAT_MAHONY as (q0, q1, -q2, -q3) at every
    // integer sample number of the acceleration's range.
    void calcDeviceQuaternions(quint64 device);

    // One filter step: gyroscope rates in rad/s, acceleration and magnetometer in any unit
    // (normalised here). A magnetometer of exactly (0, 0, 0) takes the IMU form; an
    // acceleration of exactly (0, 0, 0) integrates the gyroscope only.
    void MadgwickAHRSupdate(double gx, double gy, double gz, double ax, double ay, double az, double mx, double my,
                            double mz);
    void MadgwickAHRSupdateIMU(double gx, double gy, double gz, double ax, double ay, double az);
    void MahonyAHRSupdate(double gx, double gy, double gz, double ax, double ay, double az, double mx, double my,
                          double mz);
    void MahonyAHRSupdateIMU(double gx, double gy, double gz, double ax, double ay, double az);

    // Exactly 1 / sqrt(x).
    static double invSqrt(double x);

    // The filter rate in Hz; set per device by calcDeviceQuaternions. Set through here only: the
    // steps use its reciprocal, worked out once per rate instead of once per step.
    double getSampleFreq() const { return sampleFreq; }
    void setSampleFreq(double rate);

    // Filter constants and state (w, x, y, z); set up per device by calcDeviceQuaternions.
    double GyroMeasError;
    double beta;
    double twoKp = 20.0;
    double twoKi = 10.0;
    double integralFBx = 0.0;
    double integralFBy = 0.0;
    double integralFBz = 0.0;
    double q0 = 1.0;
    double q1 = 0.0;
    double q2 = 0.0;
    double q3 = 0.0;

public slots:
    void startProcessing() override;
    QString SetupIdentifier() override;
    QString AppIdentifier() override;

private:
    double sampleFreq = 1.0;
    // 1 / sampleFreq and 0.5 * (1 / sampleFreq), the same doubles the steps' expressions give.
    double samplePeriod = 1.0;
    double halfSamplePeriod = 0.5;

    // Adds the gradient step (already scaled by beta) to the rates of change, unless it is
    // exactly zero (a still sensor at the filter's orientation), where its norm has no inverse.
    void applyGradient(double s0, double s1, double s2, double s3, double* qDot);
    void integrateMadgwick(const double* qDot);
    void applyMahonyFeedback(double& gx, double& gy, double& gz, double halfex, double halfey, double halfez);
    void integrateMahony(double gx, double gy, double gz);
    void normaliseState();
};
