/*
 * Starts and stops recording on every connected sensor and turns their state replies into progress
 * messages. startRecording refuses while any connected sensor reports that it is running;
 * otherwise it creates a measurement, enters each sensor in it when the measurement exists, and
 * queues a record-on message and a state query for each sensor. stopRecording queues a record-off
 * message for each sensor and asks all their states once after a delay. Failed or aborted messages
 * first go through the base handling and then become recordingActionFailed.
 */
#include "Controller/RecordController.h"

#include "Communication/Messages/SetFeature.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "NotificationHub.h"

#include <QTimer>
#include <QtDebug>

namespace {
// Stopping is followed by a state query once the sensors have settled.
constexpr int kStateQueryDelayMs = 1000;
} // namespace

RecordController::RecordController(DeviceManager* devManager, MeasurementController* measurementManager)
    : AppController(devManager, measurementManager)
{
}

void RecordController::startRecording()
{
    const QList<quint64> serials = devManager->getConnectedDeviceSerials();
    // Turns true once any listed sensor is running and stays true. A serial that the devices model
    // does not know counts as not recording.
    bool anyRecording = false;
    for (quint64 serial : serials) {
        const CorventeDevice* device = devManager->getDevicesModel()->getDeviceBySerial(serial);
        anyRecording = anyRecording || (device && device->getState() == CorventeDevice::STATE_RUNNING);
    }
    NotificationHub* hub = NotificationHub::instance();
    if (anyRecording) {
        hub->sendProgressRecord(QStringLiteral("A connected sensor is already recording, please stop it first."),
                                -1);
        return;
    }

    const quint64 id = generateNewMeasurement();
    // Stored before generatedNewMeasurement is emitted, so slots on that signal get the new id
    // from getLastMeasurementId.
    lastMeasurementId = id;
    // A new measurement has type 0 and is listed only in the raw-data edition; elsewhere there
    // is none to enter the sensors in, and recording starts all the same.
    Measurement* measurement = measurementController->getMeasurementOnHostById(id);
    emit generatedNewMeasurement(id);

    for (quint64 serial : serials) {
        const CorventeDevice* device = devManager->getDeviceBySerial(serial);
        if (measurement && device) {
            measurement->addDeviceToMeasurement(serial);
            measurement->addBtIdentificationToMeasurement(device->getBtIdentificationString());
        }
        // A progress of 0.1 is sent once for each sensor. The final 1.0 comes only from
        // gotDeviceState.
        hub->sendProgressRecord(QStringLiteral("Start recording "), 0.1);
        qDebug().noquote() << "Start recording on sensor: " + QString::number(serial, 16);
        auto* record = new SetFeature(serial, INDEX_FEATURE_RECORD, true, 0);
        // A message the scheduler does not take is deleted here. One it takes is left in the
        // message lists.
        if (!scheduleMessage(record, false))
            delete record;
        // Each sensor's state is asked right after its record message is queued. Its reply arrives
        // in gotDeviceState.
        requestDeviceState(serial);
    }
    if (measurement)
        measurement->saveToDisk();
}

void RecordController::stopRecording()
{
    NotificationHub* hub = NotificationHub::instance();
    for (quint64 serial : devManager->getConnectedDeviceSerials()) {
        hub->sendProgressRecord(QStringLiteral("Stop recording "), 0.1);
        auto* stop = new SetFeature(serial, INDEX_FEATURE_RECORD, false, 0);
        if (!scheduleMessage(stop, true))
            delete stop;
    }
    // A single delayed pass asks every connected sensor's state after kStateQueryDelayMs (1000
    // ms), instead of one query per stop message.
    QTimer::singleShot(kStateQueryDelayMs, this, &RecordController::updateDevicesState);
}

void RecordController::updateDevicesState()
{
    for (quint64 serial : devManager->getConnectedDeviceSerials())
        requestDeviceState(serial);
}

void RecordController::gotDeviceState(quint64 devserial, CorventeDevice::DeviceState state)
{
    const QString device = QStringLiteral("Device: ") + QString::number(devserial, 16);
    // Only running and idle are reported. Any other state sends no progress and emits no signal.
    if (state == CorventeDevice::STATE_RUNNING) {
        NotificationHub::instance()->sendProgressRecord(device + QStringLiteral(" is sampling."), 1.0);
        emit recordingStarted(devserial);
    } else if (state == CorventeDevice::STATE_IDLE) {
        NotificationHub::instance()->sendProgressRecord(device + QStringLiteral(" is stopped."), 1.0);
        emit recordingStopped(devserial);
    }
}

void RecordController::messageFailed(quint64 DeviceSerial)
{
    // The base handling runs before the signal, so slots on recordingActionFailed see the message
    // lists as already updated.
    AppController::messageFailed(DeviceSerial);
    emit recordingActionFailed(DeviceSerial);
}

void RecordController::messageAborted(quint64 DeviceSerial)
{
    AppController::messageAborted(DeviceSerial);
    emit recordingActionFailed(DeviceSerial);
}
