// The magnetometer calibration sequence of the setup controller.

#include "Controller/SetupController.h"

#include "Communication/Messages/AddTrack.h"
#include "Communication/Messages/ResetTracks.h"
#include "Communication/Messages/SetBaseFreq.h"
#include "Communication/Messages/SetDeviceColor.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/SetMeasurementId.h"
#include "Communication/Messages/StoreSettings.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/UploadController.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Helper.h"

#include <QPointer>
#include <QtDebug>

#include <memory>

namespace {
// The colour and base frequency sent to the sensor during calibration.
constexpr quint32 kCalibrationColour = 0x1F8FFF;
constexpr quint16 kCalibrationBaseFrequency = 100;
// The processor id passed to processMeasurement for the calibration run.
constexpr quint16 kMagnetoCalibrationProcessor = 2305;
} // namespace

// Entry point of the calibration. It creates a host measurement holding only this device and
// enters the state machine at MagCalIdle.
void SetupController::startMagCalibration(QString deviceToCalibrate)
{
    // The device is named by its serial as hexadecimal text; an unknown serial ends the call
    // silently.
    CorventeDevice* device = devManager->getDeviceBySerial(Helper::quint64FromHexString(deviceToCalibrate));
    if (!device)
        return;
    // Its measurement is made in the session: not while that is being left.
    const QString refusal = Measurement::newWorkRefusal(Measurement::NewWork::MagnetometerCalibration);
    if (!refusal.isEmpty()) {
        qWarning().noquote() << "Magnetometer calibration stopped:" << refusal;
        return;
    }
    // The id is generated here, and the measurement is looked up again by it, because
    // addMeasurementOnHost returns nothing.
    const quint64 id = Helper::generateId64Bit();
    measurementController->addMeasurementOnHost(id);
    Measurement* measurement = measurementController->getMeasurementOnHostById(id);
    if (!measurement)
        return;
    // A run started again forgets what the earlier one waited for.
    disconnect(magCalWait);
    devCal.device = device;
    devCal.calibrationStep = MagCalIdle;
    devCal.measurement = MeasurementHandle(measurement, HoldPurpose::MagnetometerCalibration);
    measurement->addDeviceToMeasurement(device->getSerial());
    // The first step runs at once; each later step is entered from the signal that the step before
    // it connected.
    stepMagCalibrationFSM();
}

// A state machine driven by device, upload and processor signals. Each case moves calibrationStep
// on before connecting its one wait, so the next entry runs the next case: Idle, then WaitUnplug
// (on running), Sample (on disconnect), Stop (on reconnect), Upload (on idle), Process (on upload
// done), Finished (on processing end).
void SetupController::stepMagCalibrationFSM()
{
    // Emitted before the null check, so listeners learn the step even when no calibration is
    // active.
    emit calibrationStep(devCal.calibrationStep);
    if (!devCal.device || !devCal.measurement)
        return;
    CorventeDevice* device = devCal.device;
    Measurement* measurement = devCal.measurement.get();
    const quint64 serial = device->getSerial();
    // Only one wait is live at a time: the previous step's connection is dropped before this step
    // connects its own.
    disconnect(magCalWait);
    switch (devCal.calibrationStep) {
    case MagCalIdle:
        abortOnMessageFailed = true;
        queue(new SetDeviceColor(serial, kCalibrationColour));
        queue(new SetFeature(serial, INDEX_FEATURE_LED_IDENTIFY, true));
        queue(new ResetTracks(serial));
        queue(new SetBaseFreq(serial, kCalibrationBaseFrequency));
        // Magnetometer tracks only, visible, with down-sampling 0 and configuration 1.
        for (Track::TrackIDs id : {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW})
            addDeviceTrack(measurement, new AddTrack(serial, id, 0, 1, 1));
        queue(new SetMeasurementId(serial, measurement->getMeasurementID()));
        queue(new SetFeature(serial, INDEX_FEATURE_RECORD, true));
        queue(new StoreSettings(serial));
        // Connected before the state request, so the running answer that request can bring in is
        // not missed.
        magCalWait = connect(device, &CorventeDevice::deviceRunning, this, &SetupController::stepMagCalibrationFSM);
        devCal.calibrationStep = MagCalWaitUnplug;
        requestDeviceState(serial);
        break;
    case MagCalWaitUnplug:
        devCal.calibrationStep = MagCalSample;
        magCalWait = connect(device, &CorventeDevice::disconnected, this, &SetupController::stepMagCalibrationFSM);
        break;
    // Entered when the device disconnects; recording goes on unplugged, and the next step waits
    // for it to come back.
    case MagCalSample:
        devCal.calibrationStep = MagCalStop;
        magCalWait = connect(device, &CorventeDevice::connected, this, &SetupController::stepMagCalibrationFSM);
        break;
    case MagCalStop:
        devCal.calibrationStep = MagCalUpload;
        magCalWait = connect(device, &CorventeDevice::deviceIdle, this, &SetupController::stepMagCalibrationFSM);
        abortOnMessageFailed = true;
        // Recording stops only after the device has reconnected; the wait for idle is set up
        // first.
        queue(new SetFeature(serial, INDEX_FEATURE_RECORD, false));
        break;
    case MagCalUpload:
        devCal.calibrationStep = MagCalProcess;
        if (!uploadController)
            break;
        // Only the upload of this calibration's recording moves it on to processing.
        magCalWait = connect(uploadController, &UploadController::uploadDone, this,
                             [this, measurement](quint64, quint64 measurementID) {
                                 // Comparing against devCal.measurement drops uploads of an
                                 // earlier calibration that a restart replaced.
                                 if (devCal.measurement == measurement
                                     && measurementID == measurement->getMeasurementID())
                                     stepMagCalibrationFSM();
                             });
        uploadController->uploadMeasurement(measurement);
        break;
    case MagCalProcess:
        devCal.calibrationStep = MagCalFinished;
        if (!processorController)
            break;
        {
            // Said at the end of any run: the calibration's own has ended once it let go of the
            // measurement. A refused or failed run computed no calibration: the calibration ends
            // without one, never as done.
            auto failWait = std::make_shared<QMetaObject::Connection>();
            // Captured by value, so the failure handler can match the id without reading the
            // measurement.
            const quint64 id = measurement->getMeasurementID();
            magCalWait = connect(processorController, &ProcessorController::allProcessingsFinished, this,
                                 [this, measurement, failWait]() {
                                     // The processor may still hold the measurement when all
                                     // processing ends; the step waits for a later signal after
                                     // the hold is released.
                                     if (devCal.measurement != measurement
                                         || measurement->isHeldFor(HoldPurpose::Processing))
                                         return;
                                     // On success the failure watcher is removed, so a late
                                     // failure cannot undo the finished calibration.
                                     disconnect(*failWait);
                                     stepMagCalibrationFSM();
                                 });
            *failWait = connect(
                processorController, &ProcessorController::processingFailed, this,
                [this, measurement, id, failWait](quint64 measurementId, const QString& reason) {
                    if (measurementId != id)
                        return;
                    disconnect(*failWait);
                    // If the calibration was restarted or already finished, the step is no longer
                    // MagCalFinished and the failure changes nothing.
                    if (devCal.measurement != measurement || devCal.calibrationStep != MagCalFinished)
                        return;
                    qWarning().noquote() << "Magnetometer calibration stopped:" << reason;
                    disconnect(magCalWait);
                    if (devCal.device)
                        queue(new SetFeature(devCal.device->getSerial(), INDEX_FEATURE_LED_IDENTIFY, false));
                    devCal.calibrationStep = MagCalIdle;
                    devCal.measurement.reset();
                    emit calibrationStep(MagCalIdle);
                    // The failed path clears the identify LED but does not call
                    // updateLastCalibration.
                    eraseCalibrationMeasurement(measurement);
                });
        }
        processorController->processMeasurement(measurement->getMeasurementID(), kMagnetoCalibrationProcessor,
                                                false, false, QString());
        break;
    case MagCalFinished:
        queue(new SetFeature(serial, INDEX_FEATURE_LED_IDENTIFY, false));
        // Only a completed run reaches this, so the device's calibration time is updated once per
        // successful calibration.
        device->updateLastCalibration();
        devCal.calibrationStep = MagCalIdle;
        devCal.measurement.reset();
        eraseCalibrationMeasurement(measurement);
        break;
    }
}

// Removes the calibration's measurement once nothing holds it, trying once now and again on each
// released signal.
void SetupController::eraseCalibrationMeasurement(Measurement* measurement)
{
    // The processing run lets go of it only after its end was announced: erased once nothing
    // uses it any more.
    const QPointer<Measurement> calibration(measurement);
    // Shared so the lambda can cut its own connection after it has run successfully.
    auto waiting = std::make_shared<QMetaObject::Connection>();
    const auto erase = [this, calibration, waiting]() {
        // A deleted measurement sets the QPointer to null; one still in use waits for a later
        // release.
        if (!calibration || calibration->isInUse())
            return;
        // Disconnected before the erase attempt, so a failed erase is not retried on a later
        // release.
        disconnect(*waiting);
        // A record that cannot be erased stays listed, and so does its object. Erased also while
        // a rescan of the session runs.
        if (!measurementController->eraseMeasurement(calibration).isEmpty())
            return;
        calibration->deleteLater();
    };
    *waiting = connect(measurement, &Measurement::released, this, erase);
    erase();
}
