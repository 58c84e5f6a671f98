#pragma once

#include "Communication/Messages/FirmwareDefinitions.h"
#include "Controller/AppController.h"
#include "Datalayer/MeasurementHandle.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKit.h"

#include <QString>

#include <initializer_list>

class AddTrack;
class CorventeDevice;
class Kit;
class KitModel;
class Measurement;
class ProcessorController;
class QDateTime;
class QTimer;
class UploadController;

// Configures sensors before a recording, keeps their states fresh, identifies them by their
// LEDs, stops their recordings and wipes their flash. All work is done by queueing device
// commands on the engine; the replies update the device records through the device manager.
// The raw-data and running editions derive their two-phase set-ups from it; the activity-kit
// workflows live in SetupControllerActivityKits.cpp.
//
// A set-up ends with setupDone() once every command it queued (and, for a two-phase set-up,
// every command of its start step) has been answered, or with setupFailed(). A failing
// command drops only this controller's own queued and pending messages (while
// abortOnMessageFailed is set), so other controllers' work such as an upload goes on, and a
// start step that waited for the set-up is disarmed.
//
// Main thread only.
class SetupController : public AppController
{
    Q_OBJECT
public:
    // Steps of the magnetometer calibration; each waits for one signal.
    enum MagnetoCalibration {
        MagCalIdle = 0,
        MagCalWaitUnplug = 1,
        MagCalSample = 2,
        MagCalStop = 3,
        MagCalUpload = 4,
        MagCalProcess = 5,
        MagCalFinished = 6
    };
    Q_ENUM(MagnetoCalibration)

    struct DeviceCalibration
    {
        CorventeDevice* device = nullptr;
        MagnetoCalibration calibrationStep = MagCalIdle;
        // Through recording, upload and processing, whatever rescans list meanwhile.
        MeasurementHandle measurement;
    };

    SetupController(DeviceManager* devManager, MeasurementController* measurementController);
    ~SetupController() override;

    void setUploadController(UploadController* controller) { uploadController = controller; }
    void setProcessorController(ProcessorController* controller) { processorController = controller; }
    void setAbortOnMessageFailed(bool abort) { abortOnMessageFailed = abort; }

    // The shared steps of the edition workflows. A visible track is entered in the
    // measurement too; an invisible one is configured on the sensor only.
    void addDeviceTrack(Measurement* measurement, AddTrack* addTrack);
    // The bits a set-up that writes the whole feature word keeps: idle shut-down and Bluetooth.
    static quint64 ExtractImmutableFeatureFlags(quint64 flagsIn) { return flagsIn & Q_UINT64_C(0x80002); }
    void commonDeviceInitialization(quint64 serial);

    // One activity-kit sensor.
    void SetupVeskaDevice(Measurement* measurement, VeskaKit* kit, VeskaKit::KitRole role, bool wipeDevice,
                          bool btleLongRun, bool useStatusLEDs, bool recordRawData, bool recordPressure);
    void stopVESKADevice(quint64 serial);

    // setupDone() follows once this controller has nothing left queued or pending (at once
    // when nothing is); setupFailed() when one of them fails first.
    void awaitSetupDone();

public slots:
    void queryInitialState(quint64 DeviceSerial);
    // With a delay above 0 only (re)starts the refresh timer with that interval.
    void requestAllDeviceState(int delayedValue);
    void requestAllDeviceState() { requestAllDeviceState(0); }
    void setStateRefreshEnabled(bool enable);
    void checkRefreshInterval();
    void requestDevicesState(Measurement* measurement);
    // Ends a set-up that has not finished as failed (setupFailed): its commands go, a start
    // not yet run never runs, and its measurement is let go.
    void cancelSetup();

    // Generic set-up steps for every connected device, in the order the test runner calls them.
    void prepareForSetup();
    void setBaseFrequency(quint16 bf);
    void addRawAccelTracks(quint16 dsf);
    void addRawGyroTracks(quint16 dsf);
    void addRawGyroTrack(quint16 dsf, unsigned int axis);
    void addRawMagnetoTracks(quint16 dsf);
    void addPressureTracks(quint16 dsf);
    void addFrequencyTracks(quint16 dsf);
    void finishSetup();
    void deleteAllMeasurements();

    // Device actions; serials as hexadecimal text.
    void setIdentifyDevice(QString serialString, bool enabled);
    void setTimedIdentifyDevice(QString serialString);
    void setDeviceColor(QString serialString, quint32 color);
    void setBluetoothEnabled(QString serialString, bool enabled);
    void identifyAllUnassignedDevices(KitModel* kitModel);
    void identifyKit(Kit* kit, bool enabled);
    void connectKit(Kit* kit);
    void disconnectKit(Kit* kit);
    void deleteMeasurementsOnDevice(QString deviceSerial);
    void stopRecording(Measurement* measurement);
    void stopAllRecordingDevices();

    // Activity kits and the heart-belt test.
    void setupVESKA(Measurement* measurement, bool wipeDevices, bool btleLongRun, bool useStatusLEDs,
                    bool recordRawData, bool recordPressure);
    void stopVESKAKit(Kit* kit);
    void stopVESKARecording(Measurement* measurement);
    void stopRunningVeskaKitsOtherMeasurement(Measurement* measurement, KitModel* kitInMeasurementModel);
    void deleteSelectedVeskaKitsMemory(KitModel* model);
    void startHrTest(QString hrAddress);
    void stopHrTest();

    // Records the unplugged sensor while the operator turns it, uploads the recording, fits
    // its calibration and removes the temporary measurement (SetupControllerMagCalibration.cpp).
    void startMagCalibration(QString deviceToCalibrate);
    void stepMagCalibrationFSM();

    void messageFailed(quint64 DeviceSerial) override;
    void messageAborted(quint64 DeviceSerial) override;

signals:
    void setupDone();
    void setupFailed();
    // A set-up stopped before its sensors were told to record: its measurement was not started,
    // for `reason` ("another session was chosen").
    void measurementNotStarted(QString label, QString reason);
    void calibrationStep(SetupController::MagnetoCalibration step);

protected:
    void updateNumberOfTasks() override;
    void idleHook() override;

    // The set-up is fully queued: progress is reported against the number of queued messages.
    void beginProgress();
    void checkSetupDone();
    // Arms a start step for the next isIdle(); the set-up is done once the start step has run
    // and its own commands have been answered.
    template <class Controller>
    void armStart(Measurement* measurement, Controller* controller, void (Controller::*startStep)())
    {
        connect(this, &AppController::isIdle, controller, startStep, Qt::UniqueConnection);
        currentMeasurement = MeasurementHandle(measurement, HoldPurpose::Setup);
        startArmed = true;
        setupRunning = true;
    }
    // Called by the start step: disconnects it from isIdle() and forgets the measurement.
    void disarmStart();
    // The set-up of `measurement` stopped before its start step: nothing records it. Tells so;
    // an edition whose set-up made the measurement for itself removes it here.
    virtual void notStarted(Measurement* measurement, const QString& reason);
    // A recording whose measurement cannot be stored must not start: true (with a warning and
    // setupFailed()) when the session folder is not writable, before any sensor is touched.
    bool refuseWithoutStorage(const char* edition);
    // New work on the session's measurements starts at one gate: true when the set-up of
    // `measurement` may not start (the session is being left), told as a measurement not
    // started and with setupFailed(), before any sensor is touched.
    bool refuseNewWork(Measurement* measurement);
    // The calibration's temporary measurement goes from the list and the disk once nothing
    // uses it any more.
    void eraseCalibrationMeasurement(Measurement* measurement);
    // Sends a command at once, outside the queue, when its device is online; otherwise frees it.
    void sendNow(Message* message);
    // Queues a command without flushing; a command refused by the engine is freed.
    bool queue(Message* message);
    // Seconds since 1970 of a date-time as 32 bits; 0 for an invalid one.
    static quint32 toUnixTime(const QDateTime& dateTime);

    bool abortOnMessageFailed = true;
    int peakSetupTasks = 0;
    ProcessorController* processorController = nullptr;
    UploadController* uploadController = nullptr;
    QTimer* stateRefreshTimer = nullptr;
    // Held from the set-up until its start step (or the heart-rate test's end).
    MeasurementHandle currentMeasurement;
    int stateRefreshInterval = 0;
    quint8 btleWaitInBurst = 0;
    quint8 btleBurstTries = 0;
    quint8 btleWaitBetweenBursts = 0;
    quint8 btleTimeoutAfter = 0;

private:
    // A pass of the state refresh timer.
    void refreshAllDeviceState();
    // Drops this controller's queued and pending messages on every device, without outcome;
    // other controllers' messages stay where they are.
    void flushOwnMessages();
    int ownMessageCount() const;
    void queueTracks(std::initializer_list<Track::TrackIDs> ids, quint16 dsf, quint8 configId);
    // Queues the feature change unless the same change of this controller still waits for the
    // sensor's answer (queued or sent): a Stop asked again while the first one finishes adds no
    // second record-off; the first one is resent while it is unanswered.
    void queueFeatureOnce(quint64 serial, FeatureFlagIndex index, bool value);
    // A set-up failed: no setupDone, and a start step waiting for it does not run.
    void abandonSetup();
    // Another session is chosen: a running set-up stops before its measurement is stored in
    // the wrong session.
    void stopForSessionChange(const QString& reason);
    // Its own commands dropped, the set-up ends as failed.
    void dropSetup();

    bool setupRunning = false;
    bool startArmed = false;

    // The calibration run and the one signal its next step waits for.
    DeviceCalibration devCal;
    QMetaObject::Connection magCalWait;
};
