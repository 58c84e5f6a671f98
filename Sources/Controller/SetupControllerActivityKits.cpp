// The activity-kit workflows of SetupController: a hip and a backpack sensor set up for a
// timed record window, with the hip sensor linked to the kit's heart-rate belt; stopping and
// wiping kits; the heart-belt test of a single sensor.

#include "Communication/Messages/AddTrack.h"
#include "Communication/Messages/DeleteMeasurements.h"
#include "Communication/Messages/ResetTracks.h"
#include "Communication/Messages/SetBtleAddress.h"
#include "Communication/Messages/SetDeviceColor.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/SetFeatures.h"
#include "Communication/Messages/SetHrTimes.h"
#include "Communication/Messages/SetInactVal.h"
#include "Communication/Messages/SetMeasurementId.h"
#include "Communication/Messages/SetMotionIRQ.h"
#include "Communication/Messages/SetPowerMan.h"
#include "Communication/Messages/SetRecStart.h"
#include "Communication/Messages/SetRecStop.h"
#include "Communication/Messages/SetTime.h"
#include "Communication/Messages/StoreSettings.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/SetupController.h"
#include "CorvenHelper.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>
#include <QtDebug>

namespace {
// SetupVeskaDevice gives the hip sensor this colour and the backpack sensor kBackpackColor.
constexpr quint32 kHipColor = 0x1F8FFF;
constexpr quint32 kBackpackColor = 0xFFA600;
// The 32-bit feature combinations sign-extended, as the sensors expect them.
constexpr quint64 kFeaturesWithLeds = Q_UINT64_C(0xFFFFFFFFC0807C02);
// Chosen over kFeaturesWithLeds when useStatusLEDs is false; the two values differ only in the
// bits of 0x5800 (0x7C02 against 0x2402).
constexpr quint64 kFeaturesWithoutLeds = Q_UINT64_C(0xFFFFFFFFC0802402);
// Passed as the down-sampling argument of the hip sensor's pressure and temperature tracks; the
// acceleration and activity tracks pass 1 there, the heart-rate tracks 0.
constexpr quint16 kPressureDownSampling = 128;
// These two thresholds are written unchanged to every kit sensor, after its tracks and before its
// clock and record window.
constexpr quint32 kInactivityThreshold = 0x400B4;
constexpr quint32 kMotionIrqThreshold = 0x308003;
// Firmware from after this date also records heart-beat intervals.
constexpr quint64 kRrIntervalFirmware = Q_UINT64_C(180926000000);
// Belt link timings of a normal run: delay and number of single attempts, delay between
// bursts (10 s units), time-out without heart rate.
constexpr quint8 kShortRunHrTimes[] = {10, 5, 3, 20};
// startHrTest rejects any other length. SetupVeskaDevice then appends "000" and one type
// character, so a 10-character address becomes 14 hex digits.
constexpr int kHrAddressLength = 10;

// Reads the first 12 characters as a decimal number. Text that is shorter than that but all digits
// still parses. Any non-digit in them gives 0, which never exceeds kRrIntervalFirmware. For
// example, "180927093000abc" gives 180927093000, which is above 180926000000.
quint64 firmwareDate(const QString& firmware)
{
    bool ok = false;
    const quint64 date = firmware.left(12).toULongLong(&ok);
    return ok ? date : 0;
}

// The kit's state attribute as an integer, compared with the VeskaKit state constants by the stop
// and set-up paths.
int kitState(const Kit* kit)
{
    return kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt();
}
} // namespace

// Only queues commands; nothing here waits for answers. setupVESKA adds the progress and the wait
// for setupDone, while startHrTest calls this without them.
void SetupController::SetupVeskaDevice(Measurement* measurement, VeskaKit* kit, VeskaKit::KitRole role,
                                       bool wipeDevice, bool btleLongRun, bool useStatusLEDs,
                                       bool recordRawData, bool recordPressure)
{
    if (!measurement || !kit)
        return;
    const bool hip = role == VeskaKit::ROLE_HIP;
    const quint64 serial = hip ? kit->getHipSerial() : kit->getBpSerial();
    // A kit without a sensor in this role leaves that role out; the caller sets up the other role
    // on its own.
    if (serial == 0)
        return;

    queue(new SetDeviceColor(serial, hip ? kHipColor : kBackpackColor));
    measurement->addDeviceToMeasurement(serial);
    queue(new SetFeatures(serial, useStatusLEDs ? kFeaturesWithLeds : kFeaturesWithoutLeds, 0));
    // The wipe is queued only on request, after the feature word and before the track reset.
    if (wipeDevice)
        queue(new DeleteMeasurements(serial));
    // Queued ahead of every AddTrack of this set-up, so the track commands follow it in the queue.
    queue(new ResetTracks(serial));
    queue(new SetMeasurementId(serial, measurement->getMeasurementID()));
    queue(new SetPowerMan(serial, SetPowerMan::DEFAULT_POWER_MANAGER));

    // The three raw acceleration axes are always added; recordRawData is passed in the argument
    // where the activity tracks pass 1.
    for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW})
        addDeviceTrack(measurement, new AddTrack(serial, id, 1, recordRawData, 2));
    for (Track::TrackIDs id : {Track::DSP_VESKA_COUNTS_X_TARGET, Track::DSP_VESKA_STEPS_TARGET})
        addDeviceTrack(measurement, new AddTrack(serial, id, 1, 1, 0));

    const QString beltAddress = kit->getKitAttributeQML(VeskaKit::ATTR_HR_ADDRESS);
    // The belt link is configured only for the hip sensor, and only when the kit names a belt
    // address.
    if (hip && !beltAddress.isEmpty()) {
        // Address text, "000" and the last character of the address type ("t2" -> "2").
        const QString type = kit->getKitAttributeQML(VeskaKit::ATTR_HR_TYPE);
        // Example: address "A1B2C3D4E5" with type "t2" becomes "A1B2C3D4E50002", which is parsed
        // as hexadecimal.
        queue(new SetBtleAddress(serial, Helper::quint64FromHexString(beltAddress + QStringLiteral("000")
                                                                       + type.right(1))));
        // A long run uses the controller's btle timing fields, which the class initialises to 0; a
        // normal run uses kShortRunHrTimes.
        if (btleLongRun)
            queue(new SetHrTimes(serial, btleWaitInBurst, btleBurstTries, btleWaitBetweenBursts, btleTimeoutAfter));
        else
            queue(new SetHrTimes(serial, kShortRunHrTimes[0], kShortRunHrTimes[1], kShortRunHrTimes[2],
                                 kShortRunHrTimes[3]));
        addDeviceTrack(measurement, new AddTrack(serial, Track::BLE_HEARTRATE, 0, 1, 0));
        // A sensor unknown to the device manager, or one whose firmware number is unreadable or
        // not above kRrIntervalFirmware, gets the heart-rate track only.
        if (CorventeDevice* device = devManager->getDeviceBySerial(serial)) {
            if (firmwareDate(device->getFirmware()) > kRrIntervalFirmware)
                addDeviceTrack(measurement, new AddTrack(serial, Track::BLE_RR_INTERVAL, 0, 1, 0));
        }
    }
    // Pressure and temperature are recorded on the hip sensor only, never on the backpack sensor.
    if (hip && recordPressure) {
        addDeviceTrack(measurement, new AddTrack(serial, Track::MS5637_PRESS, kPressureDownSampling, 1, 0));
        addDeviceTrack(measurement, new AddTrack(serial, Track::MS5637_TEMP, kPressureDownSampling, 1, 0));
    }

    queue(new SetInactVal(serial, kInactivityThreshold));
    queue(new SetMotionIRQ(serial, kMotionIrqThreshold));
    // The clock is set to the current seconds since 1970, truncated to 32 bits. The window times
    // come from toUnixTime, which gives 0 for an invalid time.
    queue(new SetTime(serial, quint32(QDateTime::currentSecsSinceEpoch())));
    queue(new SetFeature(serial, INDEX_FEATURE_REC_ON_TIME, true));
    queue(new SetRecStop(serial, toUnixTime(measurement->getStopTime())));
    queue(new SetRecStart(serial, toUnixTime(measurement->getStartTime())));
    // Queued last, after every setting above, for this sensor.
    queue(new StoreSettings(serial));
}

void SetupController::setupVESKA(Measurement* measurement, bool wipeDevices, bool btleLongRun,
                                 bool useStatusLEDs, bool recordRawData, bool recordPressure)
{
    qDebug() << " Run setup for VESKA Measurement " << measurement;
    // Both gates report their own failure (setupFailed) before any sensor is touched, so returning
    // here is enough.
    if (!measurement || refuseWithoutStorage("Activity") || refuseNewWork(measurement))
        return;
    const QList<quint64> kitIds = measurement->getKitIDsInMeasurement();
    // The refresh timer stays off while commands are queued. It is switched back on afterwards,
    // with the 3000 interval set just before.
    setStateRefreshEnabled(false);

    for (quint64 kitId : kitIds) {
        auto* kit = qobject_cast<VeskaKit*>(measurement->getKit(kitId));
        // Only configured kits are set up; kits in any other state are skipped without a message.
        if (!kit || kitState(kit) != VeskaKit::STATE_CONFIGURED)
            continue;
        bool online = true;
        // The device manager is asked about every sensor, because its call comes first in the &&.
        // A single offline sensor, for example the second of two, skips the whole kit.
        for (quint64 serial : kit->getKitDeviceSerials())
            online = devManager->getDeviceOnline(serial) && online;
        if (!online) {
            qDebug() << " Kit Offline, could not initialize! " << kit->getKitAttributeQML(VeskaKit::ATTR_KIT_NAME);
            continue;
        }
        SetupVeskaDevice(measurement, kit, VeskaKit::ROLE_BACKPACK, wipeDevices, btleLongRun, useStatusLEDs,
                         recordRawData, recordPressure);
        SetupVeskaDevice(measurement, kit, VeskaKit::ROLE_HIP, wipeDevices, btleLongRun, useStatusLEDs,
                         recordRawData, recordPressure);
        // The kit is marked initialised as soon as its commands are queued, before any of them is
        // answered.
        kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_INITIALIZED);
    }

    requestAllDeviceState(3000);
    setStateRefreshEnabled(true);
    // Progress starts only after every kit is queued, so it counts all of them. If no kit
    // qualified, awaitSetupDone signals setupDone at once.
    beginProgress();
    measurement->saveToDisk();
    awaitSetupDone();
}

void SetupController::stopVESKADevice(quint64 serial)
{
    if (serial == 0)
        return;
    CorventeDevice* device = devManager->getDeviceBySerial(serial);
    // Serial 0, an unknown or offline sensor, or one already idle gets no commands.
    if (!device || !devManager->getDeviceOnline(serial) || device->getState() == CorventeDevice::STATE_IDLE)
        return;
    // Both recording features are switched off, and a state request follows them so the device
    // record shows the outcome.
    queue(new SetFeature(serial, INDEX_FEATURE_REC_ON_TIME, false));
    queue(new SetFeature(serial, INDEX_FEATURE_RECORD, false));
    requestDeviceState(serial);
}

void SetupController::stopVESKAKit(Kit* kit)
{
    if (!kit)
        return;
    for (quint64 serial : kit->getKitDeviceSerials())
        stopVESKADevice(serial);
}

void SetupController::stopVESKARecording(Measurement* measurement)
{
    if (!measurement || !measurement->getKitList())
        return;
    // Iterates over a copy, so changes to the kit list during the stops do not affect the loop.
    const QList<Storable*> kits = *measurement->getKitList();
    for (Storable* item : kits) {
        auto* kit = qobject_cast<VeskaKit*>(item);
        if (!kit)
            continue;
        // Only running kits are stopped; the others are just logged.
        if (kitState(kit) == VeskaKit::STATE_RUNNING)
            stopVESKAKit(kit);
        else
            qCDebug(cvSetup).noquote() << "Kit " + kit->getName() + " already stopped.";
    }
}

void SetupController::stopRunningVeskaKitsOtherMeasurement(Measurement* measurement, KitModel* kitInMeasurementModel)
{
    if (!measurement || !kitInMeasurementModel)
        return;
    for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
        Kit* kit = kitInMeasurementModel->getKitByID(kitId);
        // Only kits that the model finds and reports as configured are stopped; IDs missing from
        // the model are skipped.
        if (kit && kitState(kit) == VeskaKit::STATE_CONFIGURED)
            stopVESKAKit(kit);
    }
}

void SetupController::deleteSelectedVeskaKitsMemory(KitModel* model)
{
    if (!model)
        return;
    const int rows = model->rowCount();
    for (int row = 0; row < rows; ++row) {
        auto* kit = qobject_cast<VeskaKit*>(model->getKitByIndex(row));
        if (!kit || !kit->isSelected())
            continue;
        for (quint64 serial : kit->getKitDeviceSerials())
            deleteMeasurementsOnDevice(QString::number(serial, 16));
    }
}

void SetupController::startHrTest(QString hrAddress)
{
    const QList<quint64> connected = devManager->getConnectedDeviceSerials();
    if (connected.size() != 1) {
        qDebug() << "startHrTest(): Fail, no or more than one devices connected!";
        return;
    }
    if (hrAddress.size() != kHrAddressLength) {
        qDebug() << "startHrTest(): Fail, HR address invalid";
        return;
    }
    // There is no measurement yet, so the gate checks only whether new work may start at all.
    if (refuseNewWork(nullptr))
        return;
    Measurement* measurement = measurementController->generateMeasurementOnHost();
    const QDateTime now = QDateTime::currentDateTime();
    // The record window runs from now until one day later. The measurement stays held in
    // currentMeasurement until stopHrTest.
    measurement->setStopTime(now.addDays(1));
    measurement->setStartTime(now);
    currentMeasurement = MeasurementHandle(measurement, HoldPurpose::Setup);

    // A kit that only carries the values for the set-up; it is never stored.
    VeskaKit kit(0);
    kit.setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, QString::number(connected.first(), 16));
    kit.setKitAttribute(VeskaKit::ATTR_HR_ADDRESS, hrAddress);
    kit.setKitAttribute(VeskaKit::ATTR_HR_NAME, QStringLiteral("Polar H7"));
    kit.setKitAttribute(VeskaKit::ATTR_HR_TYPE, QStringLiteral("t2"));
    kit.setKitAttribute(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_CONFIGURED);
    // Set up as a hip sensor: no wipe, long-run belt timings, status LEDs on, no raw data, no
    // pressure.
    SetupVeskaDevice(measurement, &kit, VeskaKit::ROLE_HIP, false, true, true, false, false);
}

void SetupController::stopHrTest()
{
    if (!currentMeasurement) {
        qDebug() << "stopHrTest(): Fail, not started any test measurement";
        return;
    }
    const QList<quint64> serials = currentMeasurement->getDeviceSerialsInMeasurement();
    // The stop commands are skipped for an idle or offline sensor, but the wipe is queued in any
    // case.
    if (!serials.isEmpty()) {
        const quint64 serial = serials.first();
        stopVESKADevice(serial);
        queue(new DeleteMeasurements(serial));
    }
    // The test's measurement was made for it alone. Its hold ends first: a measurement that
    // work holds is not erased.
    Measurement* measurement = currentMeasurement.get();
    currentMeasurement.reset();
    measurement->eraseFromDisk();
    // Freed on return to the event loop rather than at once.
    measurement->deleteLater();
}
