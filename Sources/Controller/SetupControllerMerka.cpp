/*
 * Configures every connected sensor for a raw-data measurement in two phases. samplingMode turns
 * the chosen rate into a base frequency, down-sampling factors and a configuration index.
 * setupMerka builds a temporary kit of all connected devices, queues per-sensor features, tracks,
 * measurement id and clock, arms startMerka and copies the kit into the measurement. startMerka
 * runs once the queue has been answered and starts each sensor at once or through a timed window.
 * A set-up that cannot start removes its measurement through the notStarted override.
 */
#include "Controller/SetupControllerMerka.h"

#include "Communication/Messages/AddTrack.h"
#include "Communication/Messages/DeleteMeasurements.h"
#include "Communication/Messages/ResetTracks.h"
#include "Communication/Messages/SetBaseFreq.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/SetFeatures.h"
#include "Communication/Messages/SetMeasurementId.h"
#include "Communication/Messages/SetRecStart.h"
#include "Communication/Messages/SetRecStop.h"
#include "Communication/Messages/SetTime.h"
#include "Communication/Messages/StoreSettings.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/MerkaKit.h"
#include "Helper.h"

#include <QDateTime>
#include <QtDebug>

#include <memory>

namespace {
constexpr quint64 kChargeAnimation = Q_UINT64_C(0x40000000);
// Recording, sampling, alive and Bluetooth LEDs, and the charge animation.
constexpr quint64 kStatusLeds = Q_UINT64_C(0x40007800);
constexpr quint64 kSyncOnStart = Q_UINT64_C(0x20000000);
constexpr quint16 kQuaternionFrequency = 200;
constexpr quint16 kLowestBaseFrequency = 20;
} // namespace

SetupControllerMerka::SetupControllerMerka(DeviceManager* devManager, MeasurementController* measurementController)
    : SetupController(devManager, measurementController)
{
}

// Quaternion modes ignore the rate and run at 200 Hz with zero down-sampling. Otherwise the band
// of f picks the magnetometer factor and configuration: f=250 gives a factor of (250+99)/100 = 3,
// so the magnetometer runs at about 83 Hz with configuration 1 or 4.
SetupControllerMerka::SamplingMode SetupControllerMerka::samplingMode(quint16 f, bool use6xQuats,
                                                                      bool use9xQuats, bool highSensitivity)
{
    SamplingMode mode;
    if (use6xQuats || use9xQuats) {
        mode.baseFrequency = kQuaternionFrequency;
        // Configuration 5 when both quaternion kinds are requested, since the 9-axis check wins.
        mode.configId = use9xQuats ? 5 : 3;
        return mode;
    }
    // The magnetometer samples at most at 100 Hz.
    const quint16 magDownSampling = quint16((quint32(f) + 99) / 100);
    mode.baseFrequency = f;
    // Bands: above 200, 101 to 200, 20 to 100, and below 20. Only the two upper bands set a
    // magnetometer factor.
    if (f > 200) {
        mode.magDownSampling = magDownSampling;
        mode.configId = highSensitivity ? 1 : 4;
    } else if (f >= 101) {
        mode.magDownSampling = magDownSampling;
        mode.configId = highSensitivity ? 0 : 2;
    } else if (f >= 20) {
        mode.configId = highSensitivity ? 0 : 2;
    } else {
        // The sensor runs at 20 Hz at least; slower rates are down-sampled. f is never 0 here.
        mode.baseFrequency = kLowestBaseFrequency;
        // f=5 gives 20/5 = 4, so the accelerometer and gyroscope keep every fourth sample of the
        // 20 Hz base.
        mode.accelDownSampling = quint16(kLowestBaseFrequency / qMax<quint16>(f, 1));
        mode.configId = highSensitivity ? 0 : 2;
    }
    return mode;
}

QString SetupControllerMerka::setupMerka(Measurement* measurement, bool useAccel, bool useGyr, bool useMag,
                                         bool use6xQuats, bool use9xQuats, bool usePress, bool useTemp,
                                         bool highSensitivity, bool wipeDevice, bool doSync, bool ledsDisabled,
                                         quint16 frequency)
{
    qDebug() << " Run setup for Merka Measurement " << measurement;
    if (!measurement || refuseWithoutStorage("Raw-data") || refuseNewWork(measurement))
        return QString();
    // Refused with setupFailed only; unlike the no-sensor case below, notStarted is not called, so
    // the measurement is kept.
    if (frequency == 0) {
        qWarning() << "Raw-data set-up refused: a sampling rate of 0 Hz";
        emit setupFailed();
        return QString();
    }
    // Nothing would record it, and its start step would wait for an answer that never comes.
    const QList<CorventeDevice*> devices = devManager->getConnectedCorventesForApp();
    if (devices.isEmpty()) {
        const QString reason = tr("no sensor is connected");
        qWarning().noquote() << "Raw-data set-up refused:" << reason;
        notStarted(measurement, reason);
        emit setupFailed();
        return QString();
    }
    measurement->setMeasurementType(0);
    measurement->setSamplingRate(frequency);

    const bool quaternion = use6xQuats || use9xQuats;
    const SamplingMode mode = samplingMode(frequency, use6xQuats, use9xQuats, highSensitivity);
    // Only the template of the measurement's own copy, which has its id: never stored itself,
    // or its record would stay in the kits folder, named by no measurement.
    std::unique_ptr<MerkaKit> kit(new MerkaKit(Helper::generateId64Bit()));
    kit->retire();

    for (CorventeDevice* device : devices) {
        const quint64 serial = device->getSerial();
        // Every device is added with the same body position.
        kit->addDevice(device, CorventeDevice::HUMAN_POS_LEFT_HAND);

        // Starts from the device's immutable flags only, so the LED and sync choices replace any
        // other features it had.
        quint64 features = ExtractImmutableFeatureFlags(device->getDeviceFeatures());
        features |= ledsDisabled ? kChargeAnimation : kStatusLeds;
        if (doSync)
            features |= kSyncOnStart;
        queue(new SetFeatures(serial, features, 0));
        queue(new ResetTracks(serial));
        if (wipeDevice)
            queue(new DeleteMeasurements(serial));
        // Each device gets the same mode, since the mode depends only on the arguments.
        queue(new SetBaseFreq(serial, mode.baseFrequency));

        // Adds each listed track with the same down-sampling, visibility and configuration for the
        // current serial.
        auto tracks = [&](std::initializer_list<Track::TrackIDs> ids, quint16 dsf, bool visible, quint8 configId) {
            for (Track::TrackIDs id : ids)
                addDeviceTrack(measurement, new AddTrack(serial, id, dsf, visible, configId));
        };
        // The quaternion modes need the inertial tracks, which are added hidden when the raw axes
        // were not chosen.
        if (quaternion || useAccel)
            tracks({Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW},
                   mode.accelDownSampling, useAccel, mode.configId);
        if (quaternion || useGyr)
            tracks({Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW},
                   mode.accelDownSampling, useGyr, mode.configId);
        // Only the 9-axis quaternion needs the magnetometer; the 6-axis mode adds no magnetometer
        // track unless useMag is set.
        if (use9xQuats || useMag)
            tracks({Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW},
                   mode.magDownSampling, useMag, mode.configId);
        // The pressure and temperature tracks pass the base frequency as their down-sampling
        // factor and use configuration 0.
        if (usePress)
            tracks({Track::MS5637_PRESS, Track::MS5637_ASL}, mode.baseFrequency, true, 0);
        if (useTemp)
            tracks({Track::MS5637_TEMP}, mode.baseFrequency, true, 0);
        if (use6xQuats)
            tracks({Track::MPU9250_FUS_Q_DMP}, 0, true, mode.configId);
        if (use9xQuats)
            tracks({Track::MPU9250_FUS_Q_FUS}, 0, true, mode.configId);

        queue(new SetMeasurementId(serial, measurement->getMeasurementID()));
        measurement->addDeviceToMeasurement(serial);
        // Each sensor's clock is set to the host's current Unix time in seconds, cut to 32 bits.
        queue(new SetTime(serial, quint32(QDateTime::currentSecsSinceEpoch())));
    }

    // Armed before the kit copy; the temporary kit is destroyed when this method returns, so the
    // measurement's copy is the only one left.
    armStart(measurement, this, &SetupControllerMerka::startMerka);
    Kit* copy = measurement->copyKitToMeasurement(kit.get());
    return copy ? QString::number(copy->getID(), 16) : QString();
}

void SetupControllerMerka::startMerka()
{
    const MeasurementHandle measurement = currentMeasurement;
    disarmStart();
    if (!measurement)
        return;

    QList<CorventeDevice*> devices;
    for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
        if (auto* kit = qobject_cast<MerkaKit*>(measurement->getKit(kitId)))
            devices += kit->getDevices();
    }
    // With no valid window, for example equal or unset start and stop times, stop > start fails
    // and recording starts at once.
    const quint32 start = toUnixTime(measurement->getStartTime());
    const quint32 stop = toUnixTime(measurement->getStopTime());
    for (CorventeDevice* device : qAsConst(devices)) {
        const quint64 serial = device->getSerial();
        if (stop > start) {
            queue(new SetFeature(serial, INDEX_FEATURE_REC_ON_TIME, true));
            // The stop time is queued before the start time, after the feature that enables timed
            // recording.
            queue(new SetRecStop(serial, stop));
            queue(new SetRecStart(serial, start));
        } else {
            sendNow(new SetFeature(serial, INDEX_FEATURE_RECORD, true));
        }
    }
    // A second pass, so each device's settings are stored only after every device's start commands
    // have been issued.
    for (CorventeDevice* device : qAsConst(devices)) {
        queue(new StoreSettings(device->getSerial()));
        requestDeviceState(device->getSerial());
    }
    measurement->saveToDisk();
    awaitSetupDone();
}

void SetupControllerMerka::notStarted(Measurement* measurement, const QString& reason)
{
    SetupController::notStarted(measurement, reason);
    // Only one the list holds (or a running rescan set aside) is the program's to remove. A
    // record that cannot be erased stays listed, and so does its object: the operator can delete
    // it from the list.
    if (!measurementController
        || measurementController->getMeasurementOnHostById(measurement->getMeasurementID()) != measurement)
        return;
    if (!measurementController->eraseMeasurement(measurement).isEmpty())
        return;
    // Retired before deleteLater, so it is marked as ended before the object goes.
    measurement->retire();
    measurement->deleteLater();
}
