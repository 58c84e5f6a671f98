#pragma once

#include "Controller/AppController.h"
#include "Datalayer/CorventeDevice.h"

// Starts and stops a plain recording on every connected sensor at once: a new measurement id
// for all of them, recording switched on, and off again later. Built before every other
// engine controller, so it is the one that receives every reply frame and raw chunk and hands
// them to their owners (see AppController). Main thread only.
class RecordController : public AppController
{
    Q_OBJECT
public:
    RecordController(DeviceManager* devManager, MeasurementController* measurementManager);

    quint64 getLastMeasurementId() const { return lastMeasurementId; }

public slots:
    // Refused (record progress -1) while a connected sensor records.
    void startRecording();
    void stopRecording();
    void updateDevicesState();
    // Turns a reported device state into a progress text and recordingStarted/Stopped.
    void gotDeviceState(quint64 devserial, CorventeDevice::DeviceState state);

    void messageFailed(quint64 DeviceSerial) override;
    void messageAborted(quint64 DeviceSerial) override;

signals:
    void generatedNewMeasurement(quint64 MeasurementId);
    void recordingStarted(quint64 devserial);
    void recordingStopped(quint64 devserial);
    void recordingActionFailed(quint64 devserial);

private:
    quint64 lastMeasurementId = 0;
};
