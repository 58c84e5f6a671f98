#pragma once

#include "Controller/SetupController.h"

// The set-up of the raw-data edition: every connected sensor of the edition joins a new kit,
// is configured for the chosen tracks in the sampling-rate band of the chosen frequency, and
// is started once the engine has answered every queued command: at once, or through a timed
// record window when the measurement's stop time lies after its start time.
class SetupControllerMerka : public SetupController
{
    Q_OBJECT
public:
    SetupControllerMerka(DeviceManager* devManager, MeasurementController* measurementController);

    // Base frequency, down-sampling factors and configuration index of a sampling rate.
    struct SamplingMode
    {
        quint16 baseFrequency = 0;
        quint16 accelDownSampling = 0; // accelerometer and gyroscope
        quint16 magDownSampling = 0;
        quint8 configId = 0;
    };
    static SamplingMode samplingMode(quint16 frequency, bool use6xQuats, bool use9xQuats, bool highSensitivity);

    // First phase; returns the id of the measurement's kit as hexadecimal text, empty when no
    // set-up was queued (no sensor connected, a frequency of 0, a refusal).
    Q_INVOKABLE QString setupMerka(Measurement* measurement, bool useAccel, bool useGyr, bool useMag,
                                   bool use6xQuats, bool use9xQuats, bool usePress, bool useTemp,
                                   bool highSensitivity, bool wipeDevice, bool doSync, bool ledsDisabled,
                                   quint16 frequency);

public slots:
    // Second phase, on isIdle().
    void startMerka();

protected:
    // The measurement was made for this set-up only: it goes with its files, as if never started.
    void notStarted(Measurement* measurement, const QString& reason) override;
};
