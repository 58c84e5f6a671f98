/*
 * Configures connected sensors by queueing device messages and tells the screens when a set-up is
 * done or has failed. Each set-up step (preparation, base frequency, tracks, finishing) queues
 * messages through queue(), which deletes any message the scheduler refuses. finishSetup records
 * how many messages are scheduled, for progress, and sets setupRunning. checkSetupDone then emits
 * setupDone once no message of this controller is scheduled or active and no start is armed; it is
 * checked again on every task-count update and after each device disconnect. While
 * abortOnMessageFailed is set, a failed or aborted message ends the set-up with setupFailed and
 * reports an armed measurement as not started.
 */
#include "Controller/SetupController.h"

#include "Communication/Messages/AddTrack.h"
#include "Communication/Messages/DeleteMeasurements.h"
#include "Communication/Messages/ResetTracks.h"
#include "Communication/Messages/SetBaseFreq.h"
#include "Communication/Messages/SetDeviceColor.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/StoreSettings.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "TypedSetting.h"

#include <QDateTime>
#include <QTimer>
#include <QtDebug>

#include <initializer_list>

namespace {
int intSetting(const char* key)
{
    return TypedSetting::readInt(QLatin1String(key));
}

quint8 byteSetting(const char* key)
{
    // Only the low 8 bits are kept, so a stored 300 becomes 44.
    return quint8(TypedSetting::readInt(QLatin1String(key)));
}

QString hex(quint64 value)
{
    // Lowercase hex without a prefix, so 255 gives "ff". The same form is parsed back by
    // Helper::quint64FromHexString.
    return QString::number(value, 16);
}
} // namespace

SetupController::SetupController(DeviceManager* devManager, MeasurementController* measurementController)
    : AppController(devManager, measurementController)
{
    // Registered so that the type can travel in queued signal connections.
    qRegisterMetaType<SetupController::MagnetoCalibration>("SetupController::MagnetoCalibration");
    stateRefreshTimer = new QTimer(this);
    // This connection is made first and never removed, so on every timeout checkRefreshInterval
    // runs before any refresh connected later.
    connect(stateRefreshTimer, &QTimer::timeout, this, &SetupController::checkRefreshInterval);

    stateRefreshInterval = intSetting("Interfaces/DeviceStateRefreshInterval");
    btleWaitInBurst = byteSetting("VESKA/BtleWaitInBurst");
    btleBurstTries = byteSetting("VESKA/BtleBurstTries");
    btleWaitBetweenBursts = byteSetting("VESKA/BtleWaitBetweenBursts");
    btleTimeoutAfter = byteSetting("VESKA/BtleTimeoutAfter");

    // A configured interval of zero or less leaves the timer stopped and the periodic refresh
    // unconnected.
    if (stateRefreshInterval > 0) {
        setStateRefreshEnabled(true);
        stateRefreshTimer->start(stateRefreshInterval);
    }

    // Messages of a device that went away leave the lists without passing through this
    // controller; look again once they are gone.
    if (devManager)
        connect(devManager, &DeviceManager::deviceDisconnected, this,
                [this](quint64) { checkSetupDone(); }, Qt::QueuedConnection);
    // When the session is about to change, any running set-up or magnetometer calibration of this
    // controller is stopped.
    if (measurementController)
        connect(measurementController, &MeasurementController::sessionLeaving, this,
                &SetupController::stopForSessionChange);
}

SetupController::~SetupController() = default;

// --- Queueing -------------------------------------------------------------------------------

bool SetupController::queue(Message* message)
{
    if (scheduleMessage(message, false))
        return true;
    delete message; // refused for an unknown or offline device: never in any list
    return false;
}

void SetupController::sendNow(Message* message)
{
    // Messages for an offline device are deleted without sending. Otherwise the message goes out
    // at once and skips the schedule queue.
    if (!devManager->getDeviceOnline(message->getDeviceSerial())) {
        delete message;
        return;
    }
    sendMessageAndListenForAnswer(message, false);
}

quint32 SetupController::toUnixTime(const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        return 0;
    // Clamped into the 32-bit range before the cast, so negative seconds give 0 and too-large
    // values give 0xFFFFFFFF instead of wrapping.
    return quint32(qBound<qint64>(0, dateTime.toSecsSinceEpoch(), 0xFFFFFFFF));
}

void SetupController::addDeviceTrack(Measurement* measurement, AddTrack* addTrack)
{
    // Only visible tracks are entered in the measurement. The message is queued in both cases.
    if (addTrack->getIsVisible() && measurement)
        measurement->AddTrackFromID(addTrack->getDeviceSerial(), quint16(addTrack->getTrackID()),
                                    addTrack->getConfigIndex());
    queue(addTrack);
}

// --- State queries and refresh --------------------------------------------------------------

void SetupController::queryInitialState(quint64 DeviceSerial)
{
    // From here on, a failure of either query drops the set-up's own messages through
    // messageFailed.
    abortOnMessageFailed = true;
    requestDeviceState(DeviceSerial);
    requestDeviceFirmware(DeviceSerial);
}

void SetupController::setStateRefreshEnabled(bool enable)
{
    // UniqueConnection keeps repeated enables from adding a second connection, so each timeout
    // gives at most one refresh.
    if (enable)
        connect(stateRefreshTimer, &QTimer::timeout, this, &SetupController::refreshAllDeviceState,
                Qt::UniqueConnection);
    else
        disconnect(stateRefreshTimer, &QTimer::timeout, this, &SetupController::refreshAllDeviceState);
}

void SetupController::refreshAllDeviceState()
{
    // An armed start runs once the engine is idle: passes that come faster than a slow link
    // answers them would keep it busy and the sensors never recording. The start step asks
    // for the states itself.
    if (startArmed)
        return;
    requestAllDeviceState();
}

void SetupController::requestAllDeviceState(int delayedValue)
{
    // A positive delay restarts the timer with that interval. On the next timeout
    // checkRefreshInterval puts back the configured interval or stops the timer. Example: a delay
    // of 5000 with a configured 2000 gives a first pass after 5000 ms, then passes every 2000 ms.
    if (delayedValue > 0) {
        stateRefreshTimer->start(delayedValue);
        return;
    }
    for (CorventeDevice* device : devManager->getConnectedCorventesForApp()) {
        const quint64 serial = device->getSerial();
        requestDeviceState(serial);
        // The Deca configuration is asked in addition only while the selected app is KOLVAR.
        if (CorvenHelper::getInstance()->getSelectedApp() == CorvenHelper::KOLVAR)
            requestDecaConfig(serial);
    }
}

void SetupController::checkRefreshInterval()
{
    // Nothing is done when the timer already runs at the configured interval, which is the usual
    // case.
    if (stateRefreshTimer->interval() == stateRefreshInterval)
        return;
    if (stateRefreshInterval > 0)
        stateRefreshTimer->setInterval(stateRefreshInterval);
    else
        stateRefreshTimer->stop(); // no periodic refresh: only the delayed pass runs
}

void SetupController::requestDevicesState(Measurement* measurement)
{
    if (!measurement)
        return;
    for (quint64 serial : measurement->getDeviceSerialsInMeasurement())
        requestDeviceState(serial);
}

// --- Generic set-up steps -------------------------------------------------------------------

void SetupController::prepareForSetup()
{
    abortOnMessageFailed = true;
    for (quint64 serial : devManager->getConnectedDeviceSerials()) {
        // For each sensor, in this order: LEDs on, recording, sampling and both live streams off,
        // tracks reset, test and power modes off, and then a state query.
        queue(new SetFeature(serial, INDEX_FEATURE_LED_RECORDING, true));
        queue(new SetFeature(serial, INDEX_FEATURE_LED_SAMPLING, true));
        queue(new SetFeature(serial, INDEX_FEATURE_LED_ALIVE_BLINK, true));
        queue(new SetFeature(serial, INDEX_FEATURE_RECORD, false));
        queue(new SetFeature(serial, INDEX_FEATURE_SAMPLE, false));
        queue(new SetFeature(serial, INDEX_FEATURE_LIVE_BT, false));
        queue(new SetFeature(serial, INDEX_FEATURE_LIVE_USB, false));
        queue(new ResetTracks(serial));
        queue(new SetFeature(serial, INDEX_FEATURE_SENSOR_TEST, false));
        queue(new SetFeature(serial, INDEX_FEATURE_POWER_MANAGER, false));
        queue(new SetFeature(serial, INDEX_FEATURE_LOW_POWER_MODE, false));
        requestDeviceState(serial);
    }
}

void SetupController::setBaseFrequency(quint16 bf)
{
    abortOnMessageFailed = true;
    for (quint64 serial : devManager->getConnectedDeviceSerials())
        queue(new SetBaseFreq(serial, bf));
}

void SetupController::queueTracks(std::initializer_list<Track::TrackIDs> ids, quint16 dsf, quint8 configId)
{
    // Queued per sensor in the order of the ids, each with the same dsf and configuration index.
    for (quint64 serial : devManager->getConnectedDeviceSerials())
        for (Track::TrackIDs id : ids)
            queue(new AddTrack(serial, id, dsf, 1, configId));
}

void SetupController::addRawAccelTracks(quint16 dsf)
{
    abortOnMessageFailed = true;
    queueTracks({Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW}, dsf, 4);
}

void SetupController::addRawGyroTracks(quint16 dsf)
{
    abortOnMessageFailed = true;
    queueTracks({Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW}, dsf, 4);
}

void SetupController::addRawGyroTrack(quint16 dsf, unsigned int axis)
{
    abortOnMessageFailed = true;
    static const Track::TrackIDs axes[] = {Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW,
                                           Track::MPU9250_GYR_Z_RAW};
    // Axes 0, 1 and 2 map to X, Y and Z. Any higher value queues nothing.
    if (axis > 2)
        return;
    queueTracks({axes[axis]}, dsf, 4);
}

void SetupController::addRawMagnetoTracks(quint16 dsf)
{
    abortOnMessageFailed = true;
    queueTracks({Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW}, dsf, 4);
}

void SetupController::addPressureTracks(quint16 dsf)
{
    abortOnMessageFailed = true;
    queueTracks({Track::MS5637_PRESS, Track::MS5637_TEMP, Track::MS5637_ASL}, dsf, 0);
}

void SetupController::addFrequencyTracks(quint16 dsf)
{
    abortOnMessageFailed = true;
    for (quint64 serial : devManager->getConnectedDeviceSerials()) {
        // Frequency measurement is switched on before the three channel tracks are queued for the
        // same sensor.
        queue(new SetFeature(serial, INDEX_FEATURE_FREQ_MEAS, true));
        for (Track::TrackIDs id : {Track::GPIO_FRQ_CH0, Track::GPIO_FRQ_CH1, Track::GPIO_FRQ_CH2})
            queue(new AddTrack(serial, id, dsf, 1, 0));
    }
}

void SetupController::finishSetup()
{
    abortOnMessageFailed = true;
    qDebug() << "Finishing Setup";
    for (quint64 serial : devManager->getConnectedDeviceSerials())
        queue(new StoreSettings(serial));
    // Counted after the StoreSettings messages are queued, so the progress covers every message
    // still waiting, earlier steps included.
    beginProgress();
    // setupDone may come at once from here when no message of this controller is left.
    awaitSetupDone();
}

void SetupController::commonDeviceInitialization(quint64 serial)
{
    const std::pair<FeatureFlagIndex, bool> features[] = {
        {INDEX_FEATURE_LOW_POWER_MODE, false}, {INDEX_FEATURE_CHARGE_ANIMATION, true},
        {INDEX_FEATURE_LED_RECORDING, true},   {INDEX_FEATURE_LED_SAMPLING, true},
        {INDEX_FEATURE_LED_ALIVE_BLINK, true}, {INDEX_FEATURE_LED_BT_ACTIVITY, true},
        {INDEX_FEATURE_IDLE_SHUTDOWN, true},   {INDEX_FEATURE_SYNC_ON_START, false},
        {INDEX_FEATURE_STREAM_TIMEOUT, true}};
    for (const auto& feature : features)
        queue(new SetFeature(serial, feature.first, feature.second));
    // The track reset comes after all the feature messages in each sensor's queue.
    queue(new ResetTracks(serial));
}

void SetupController::deleteAllMeasurements()
{
    abortOnMessageFailed = true;
    for (quint64 serial : devManager->getConnectedDeviceSerials())
        deleteMeasurementsOnDevice(hex(serial));
}

// --- Device actions -------------------------------------------------------------------------

void SetupController::setIdentifyDevice(QString serialString, bool enabled)
{
    qDebug().noquote() << "set identify of device " + serialString + " to "
                              + (enabled ? QStringLiteral("true") : QStringLiteral("false"));
    queue(new SetFeature(Helper::quint64FromHexString(serialString), INDEX_FEATURE_LED_IDENTIFY, enabled));
}

void SetupController::setTimedIdentifyDevice(QString serialString)
{
    qDebug().noquote() << "starting timed identify of device " + serialString;
    queue(new SetFeature(Helper::quint64FromHexString(serialString), INDEX_FEATURE_TIMED_IDENTIFY, true));
}

void SetupController::setDeviceColor(QString serialString, quint32 color)
{
    const quint64 serial = Helper::quint64FromHexString(serialString);
    // A parse that yields zero is treated as an invalid serial, and nothing is queued.
    if (serial == 0) {
        qDebug() << "setDeviceColor called with invalid device serial";
        return;
    }
    if (!devManager->getDeviceBySerial(serial)) {
        qDebug() << "setDeviceColor called with invalid device";
        return;
    }
    queue(new SetDeviceColor(serial, color));
}

void SetupController::setBluetoothEnabled(QString serialString, bool enabled)
{
    qDebug().noquote() << "setting bluetooth enable for device " + serialString + " to: "
                              + (enabled ? QStringLiteral("true") : QStringLiteral("false"));
    const quint64 serial = Helper::quint64FromHexString(serialString);
    queue(new SetFeature(serial, INDEX_FEATURE_BT_ENABLED, enabled));
    // The settings are stored after the Bluetooth change, and the state query then reports the
    // result.
    queue(new StoreSettings(serial));
    requestDeviceState(serial);
}

void SetupController::identifyAllUnassignedDevices(KitModel* kitModel)
{
    for (quint64 serial : devManager->getConnectedDeviceSerials()) {
        // With no kit model, every connected sensor counts as unassigned. Each unassigned one is
        // set to 0xFFFFFFFF and then told to identify itself for a timed period.
        if (kitModel && kitModel->contains(hex(serial)))
            continue;
        setDeviceColor(hex(serial), 0xFFFFFFFF);
        setTimedIdentifyDevice(hex(serial));
    }
}

void SetupController::identifyKit(Kit* kit, bool enabled)
{
    if (!kit)
        return;
    for (quint64 serial : kit->getKitDeviceSerials())
        sendNow(new SetFeature(serial, INDEX_FEATURE_LED_IDENTIFY, enabled));
}

void SetupController::connectKit(Kit* kit)
{
    if (!kit)
        return;
    for (quint64 serial : kit->getKitDeviceSerials())
        devManager->tryConnectToDevice(serial);
}

void SetupController::disconnectKit(Kit* kit)
{
    if (!kit)
        return;
    for (quint64 serial : kit->getKitDeviceSerials())
        devManager->disconnectDevice(serial);
}

void SetupController::deleteMeasurementsOnDevice(QString deviceSerial)
{
    const quint64 serial = Helper::quint64FromHexString(deviceSerial);
    // For an offline sensor nothing is queued and no state is asked.
    if (!devManager->getDeviceOnline(serial))
        return;
    queue(new DeleteMeasurements(serial));
    requestDeviceState(serial);
}

void SetupController::stopRecording(Measurement* measurement)
{
    if (!measurement)
        return;
    for (quint64 serial : measurement->getDeviceSerialsInMeasurement()) {
        // A sensor must be both known and online. Its record and live-USB stops are each queued
        // only if not already pending.
        if (devManager->getDeviceBySerial(serial) && devManager->getDeviceOnline(serial)) {
            queueFeatureOnce(serial, INDEX_FEATURE_RECORD, false);
            queueFeatureOnce(serial, INDEX_FEATURE_LIVE_USB, false);
        } else {
            qCInfo(cvData).noquote() << "Device " + hex(serial) + "is not online, can not stop recording of it";
        }
    }
}

void SetupController::stopAllRecordingDevices()
{
    for (quint64 serial : devManager->getConnectedDeviceSerials()) {
        CorventeDevice* device = devManager->getDeviceBySerial(serial);
        // Idle and low-battery sensors are skipped. Every other state gets recording on time,
        // recording and live USB switched off.
        if (!device || device->getState() == CorventeDevice::STATE_IDLE
            || device->getState() == CorventeDevice::STATE_LOW_BATTERY)
            continue;
        queueFeatureOnce(serial, INDEX_FEATURE_REC_ON_TIME, false);
        queueFeatureOnce(serial, INDEX_FEATURE_RECORD, false);
        queueFeatureOnce(serial, INDEX_FEATURE_LIVE_USB, false);
    }
}

void SetupController::queueFeatureOnce(quint64 serial, FeatureFlagIndex index, bool value)
{
    // Looks through both the scheduled and the active list of this serial. Only an unfinished
    // SetFeature of this controller with the same index and the same value stops a duplicate; a
    // pending one with the opposite value does not.
    for (const MessageLists::DeviceLists* map : {scheduledMessageList, activeMessageList}) {
        const QList<Message*>* list = map->value(serial, nullptr);
        if (!list)
            continue;
        for (const Message* message : *list) {
            const auto* feature = qobject_cast<const SetFeature*>(message);
            if (feature && feature->getController() == this && feature->getFeatureIndex() == index
                && feature->getValueToSet() == value && !feature->done() && !feature->failed()) {
                qDebug().noquote() << "Feature" << index << "of device" << hex(serial)
                                   << "is still being set: not asked again";
                return;
            }
        }
    }
    queue(new SetFeature(serial, index, value));
}

// --- Progress, completion and failure -------------------------------------------------------

void SetupController::beginProgress()
{
    // The base for progress. Example: 20 messages scheduled here and 5 left later give a progress
    // of (20 − 5) / 20 = 0.75.
    peakSetupTasks = numberOfScheduledMessages();
    NotificationHub::instance()->sendProgressConfig(tr("Setup in progress"), 0);
}

void SetupController::awaitSetupDone()
{
    setupRunning = true;
    checkSetupDone();
}

void SetupController::checkSetupDone()
{
    // An armed start also keeps the set-up running, even after all its own messages are gone.
    if (!setupRunning || startArmed || ownMessageCount() > 0)
        return;
    setupRunning = false;
    emit setupDone();
}

void SetupController::disarmStart()
{
    // Removes every connection from isIdle to any slot of this object, not just one of them.
    disconnect(this, &AppController::isIdle, this, nullptr);
    startArmed = false;
    currentMeasurement.reset();
}

void SetupController::updateNumberOfTasks()
{
    AppController::updateNumberOfTasks();
    // A peak of zero means no set-up is being shown, so no progress is sent.
    if (peakSetupTasks > 0) {
        const int scheduled = numberOfScheduledMessages();
        NotificationHub::instance()->sendProgressConfig(tr("Setup in progress"),
                                                        double(peakSetupTasks - scheduled)
                                                            * (1.0 / double(peakSetupTasks)));
    }
    // Runs after every task-count change, so the set-up's end is noticed as soon as its last
    // message leaves the lists.
    checkSetupDone();
}

bool SetupController::refuseWithoutStorage(const char* edition)
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    // A writable storage path lets the set-up go on, and the method returns false.
    if (helper->isBasePathWritable())
        return false;
    qWarning().noquote() << edition << "set-up refused: Storage path not writable:" << CorvenHelper::getBasePath();
    emit setupFailed();
    return true;
}

bool SetupController::refuseNewWork(Measurement* measurement)
{
    // An empty refusal text means the new work is allowed.
    const QString refusal = Measurement::newWorkRefusal(Measurement::NewWork::SetUp, measurement);
    if (refusal.isEmpty())
        return false;
    qWarning().noquote() << "Set-up refused:" << refusal;
    // A measurement is reported as not started only when one is given. setupFailed is emitted in
    // both cases.
    if (measurement)
        notStarted(measurement, refusal);
    emit setupFailed();
    return true;
}

void SetupController::idleHook()
{
    qDebug() << "SetupController is idle";
}

void SetupController::messageFailed(quint64 DeviceSerial)
{
    // Read before the base disposes of it.
    const auto* message = qobject_cast<const Message*>(sender());
    // With no message as sender, the failure counts as not answered rather than refused.
    const bool refused = message && message->wasRefused();
    AppController::messageFailed(DeviceSerial);
    qDebug() << " SetupController, message " << sender() << " failed.";
    // Without the abort flag, a failure goes only through the base handling, and the set-up keeps
    // running.
    if (!abortOnMessageFailed)
        return;
    // Still armed: no sensor was told to record.
    const QPointer<Measurement> unstarted = startArmed ? currentMeasurement.get() : nullptr;
    // Flushes this controller's messages, disarms the start and emits setupFailed before the
    // measurement is reported.
    dropSetup();
    if (!unstarted)
        return;
    const QString reason = refused ? tr("sensor %1 refused the set-up").arg(hex(DeviceSerial))
                                   : tr("sensor %1 did not answer").arg(hex(DeviceSerial));
    qInfo().noquote() << "Set-up failed:" << reason;
    notStarted(unstarted, reason);
}

void SetupController::messageAborted(quint64 DeviceSerial)
{
    AppController::messageAborted(DeviceSerial);
    qDebug() << " SetupController, message " << sender() << " aborted.";
    if (!abortOnMessageFailed)
        return;
    const QPointer<Measurement> unstarted = startArmed ? currentMeasurement.get() : nullptr;
    // Unlike messageFailed, the remaining own messages stay queued. Only the running state and the
    // armed start are cleared.
    abandonSetup();
    emit setupFailed();
    if (!unstarted)
        return;
    const QString reason = tr("the set-up of sensor %1 was aborted").arg(hex(DeviceSerial));
    qInfo().noquote() << "Set-up failed:" << reason;
    notStarted(unstarted, reason);
}

void SetupController::stopForSessionChange(const QString& reason)
{
    // A magnetometer calibration waits for the sensor with its measurement held: it ends, and
    // its measurement stays with the session left.
    if (devCal.measurement) {
        qWarning().noquote() << "Magnetometer calibration stopped:" << reason;
        // Ends the wait on the sensor, resets the calibration step and lets go of the measurement.
        disconnect(magCalWait);
        devCal.calibrationStep = MagCalIdle;
        devCal.measurement.reset();
    }
    // Without a running set-up, nothing more is done and no setupFailed is emitted.
    if (!setupRunning)
        return;
    qWarning().noquote() << "Set-up stopped:" << reason << "before the sensors had answered it";
    // Still armed: no sensor was told to record. Not held past the set-up's end, so that the
    // edition may delete it.
    const QPointer<Measurement> unstarted = startArmed ? currentMeasurement.get() : nullptr;
    dropSetup();
    if (unstarted)
        notStarted(unstarted, reason);
}

void SetupController::cancelSetup()
{
    // Dropping a set-up that is not running would emit setupFailed for nothing, so it is skipped.
    // No measurement is reported as not started here.
    if (setupRunning)
        dropSetup();
}

void SetupController::notStarted(Measurement* measurement, const QString& reason)
{
    emit measurementNotStarted(measurement->getLabel(), reason);
}

void SetupController::dropSetup()
{
    // Clearing the peak stops the progress updates in updateNumberOfTasks.
    peakSetupTasks = 0;
    flushOwnMessages();
    abandonSetup();
    emit setupFailed();
}

void SetupController::abandonSetup()
{
    setupRunning = false;
    // disarmStart runs only when a start is armed. It also releases currentMeasurement.
    if (startArmed)
        disarmStart();
}

int SetupController::ownMessageCount() const
{
    int count = 0;
    // Counts over every device in both lists the messages whose controller is this one. Messages
    // of other controllers are not counted.
    for (const MessageLists::DeviceLists* map : {scheduledMessageList, activeMessageList}) {
        for (const QList<Message*>* list : *map) {
            for (const Message* message : *list)
                count += message->getController() == this ? 1 : 0;
        }
    }
    return count;
}

void SetupController::flushOwnMessages()
{
    const QList<Message*> dropped = takeOwnMessages(false);
    // The set-up has failed already: the dropped messages end without further signals.
    for (Message* message : qAsConst(dropped))
        message->discard();
    // The base version is called, not this class's override, so flushing sends no progress and
    // does not run checkSetupDone; setupFailed comes from the caller.
    AppController::updateNumberOfTasks();
}
