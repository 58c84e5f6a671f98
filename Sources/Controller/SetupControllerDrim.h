#pragma once

#include "Controller/SetupController.h"

class DrimKit;

// The set-up of the running edition: the left and right foot sensors of every kit of the
// measurement are configured at 1000 Hz with the ground-contact tracks and switched to
// recording once the engine has answered every queued command.
class SetupControllerDrim : public SetupController
{
    Q_OBJECT
public:
    SetupControllerDrim(DeviceManager* devManager, MeasurementController* measurementController);

    void SetupDrimDevice(Measurement* measurement, DrimKit* kit, quint64 deviceSerial, bool recordRawData);

public slots:
    // First phase.
    void setupDrim(Measurement* measurement, QString runNumber, QString runDescription, bool rawData);
    // Second phase, on isIdle().
    void startDrim();
};
