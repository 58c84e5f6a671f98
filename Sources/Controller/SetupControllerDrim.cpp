/*
 * Configures the foot sensors of a running measurement in two phases. setupDrim stamps the
 * measurement with its type, rate, run number and run description, then hands each serial of every
 * DrimKit in it to SetupDrimDevice. SetupDrimDevice queues the colour, feature, track and settings
 * commands for that sensor and arms startDrim. startDrim runs once the queued work has been
 * answered: it switches recording on for every kit serial, asks all devices for their state, saves
 * the measurement and waits for the set-up to end. Kits of any other type are skipped in both
 * phases.
 */
#include "Controller/SetupControllerDrim.h"

#include "Communication/Messages/AddTrack.h"
#include "Communication/Messages/ResetTracks.h"
#include "Communication/Messages/SetBaseFreq.h"
#include "Communication/Messages/SetDeviceColor.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/SetFeatures.h"
#include "Communication/Messages/SetIdleOffTime.h"
#include "Communication/Messages/SetMeasurementId.h"
#include "Communication/Messages/StoreSettings.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/Measurement.h"

#include <QtDebug>

namespace {
constexpr quint16 kRunningFrequency = 1000;
constexpr qint32 kRunningMeasurementType = 3;
// Idle shut-down, alive colour, recording, sampling and alive LEDs, Bluetooth, charge animation.
constexpr quint64 kRunningFeatures = Q_UINT64_C(0x40083C02);
constexpr quint8 kIdleOffTime = 60;
constexpr quint32 kLeftColor = 0x00FF22;
constexpr quint32 kRightColor = 0xFF00FF;
// The magnetometer tracks take this factor while the six inertial tracks take 1, so at 1000 Hz the
// magnetometer keeps one sample in five.
constexpr quint16 kMagDownSampling = 5;
} // namespace

SetupControllerDrim::SetupControllerDrim(DeviceManager* devManager, MeasurementController* measurementController)
    : SetupController(devManager, measurementController)
{
}

void SetupControllerDrim::setupDrim(Measurement* measurement, QString runNumber, QString runDescription,
                                    bool rawData)
{
    qDebug() << " Run setup for Drim Measurement " << measurement;
    // The checks run in order and stop at the first that fails, so a null measurement returns
    // before either refusal helper is asked.
    if (!measurement || refuseWithoutStorage("Running") || refuseNewWork(measurement))
        return;
    measurement->setMeasurementType(kRunningMeasurementType);
    measurement->setSamplingRate(kRunningFrequency);
    // The attribute key is the decimal text of the enum value, not its name.
    measurement->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_NUMBER), runNumber);
    measurement->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_DESCRIPTION), runDescription);

    bool armed = false;
    for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<DrimKit*>(measurement->getKit(kitId));
        if (!kit)
            continue;
        for (quint64 serial : kit->getKitDeviceSerials()) {
            SetupDrimDevice(measurement, kit, serial, rawData);
            // Set per serial, so kits that list no device leave it false and the early finish
            // below applies.
            armed = true;
        }
    }
    // Nothing to start when the kits name no sensor.
    if (!armed)
        awaitSetupDone();
}

void SetupControllerDrim::SetupDrimDevice(Measurement* measurement, DrimKit* kit, quint64 deviceSerial,
                                          bool recordRawData)
{
    // A serial that is neither the kit's left nor its right one gets no colour command, but the
    // rest of its set-up is the same.
    if (deviceSerial == kit->getLeftSerial())
        queue(new SetDeviceColor(deviceSerial, kLeftColor));
    else if (deviceSerial == kit->getRightSerial())
        queue(new SetDeviceColor(deviceSerial, kRightColor));
    qDebug().noquote() << "about to setup Drim device " + QString::number(deviceSerial, 16);

    queue(new SetFeatures(deviceSerial, kRunningFeatures, 0));
    // Tracks are reset before any AddTrack, so the device ends up with exactly the twelve tracks
    // added below.
    queue(new ResetTracks(deviceSerial));
    queue(new SetMeasurementId(deviceSerial, measurement->getMeasurementID()));
    queue(new SetBaseFreq(deviceSerial, kRunningFrequency));
    queue(new SetIdleOffTime(deviceSerial, kIdleOffTime));
    measurement->addDeviceToMeasurement(deviceSerial);

    // Arguments are serial, track, down-sampling, visible and configuration, the order
    // setupMerka's track helper names. The inertial tracks are visible only when raw data is asked
    // for.
    for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                               Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW})
        addDeviceTrack(measurement, new AddTrack(deviceSerial, id, 1, recordRawData, 4));
    for (Track::TrackIDs id : {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW})
        addDeviceTrack(measurement, new AddTrack(deviceSerial, id, kMagDownSampling, recordRawData, 4));
    // The ground-contact tracks are always visible and use configuration 0, whatever recordRawData
    // says.
    for (Track::TrackIDs id : {Track::DSP_GROUND_CONTACT_TIME, Track::DSP_GROUND_CONTACT_TIME_TIME,
                               Track::DSP_GROUND_CONTACT_STATE})
        addDeviceTrack(measurement, new AddTrack(deviceSerial, id, 1, 1, 0));
    queue(new StoreSettings(deviceSerial));

    // Called once per device, and every call names the same slot.
    armStart(measurement, this, &SetupControllerDrim::startDrim);
}

void SetupControllerDrim::startDrim()
{
    // Copied before disarmStart, so this method keeps its own hold on the measurement for the rest
    // of its run.
    const MeasurementHandle measurement = currentMeasurement;
    disarmStart();
    if (!measurement)
        return;
    for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<DrimKit*>(measurement->getKit(kitId));
        if (!kit)
            continue;
        for (quint64 serial : kit->getKitDeviceSerials())
            sendNow(new SetFeature(serial, INDEX_FEATURE_RECORD, true));
    }
    // The state request comes after every record command, so the answers can reflect the switch.
    requestAllDeviceState(500);
    measurement->saveToDisk();
    awaitSetupDone();
}
