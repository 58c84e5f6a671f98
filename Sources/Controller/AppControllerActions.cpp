// Device actions that every controller of the command engine offers: each builds its command
// messages, routes their answers to the device manager's update slots and queues them; nothing
// waits for the answers.

#include "Controller/AppController.h"

#include "Communication/Messages/DeleteFlashBlock.h"
#include "Communication/Messages/DeleteMeasurements.h"
#include "Communication/Messages/GetBatVoltage.h"
#include "Communication/Messages/GetBtAddress.h"
#include "Communication/Messages/GetChgCurrent.h"
#include "Communication/Messages/GetDecaEUI.h"
#include "Communication/Messages/GetDecaNID.h"
#include "Communication/Messages/GetFeatures.h"
#include "Communication/Messages/GetFirmware.h"
#include "Communication/Messages/GetIsCharging.h"
#include "Communication/Messages/GetLastAddress.h"
#include "Communication/Messages/GetState.h"
#include "Communication/Messages/ParseBtleScan.h"
#include "Communication/Messages/PowerOff.h"
#include "Communication/Messages/Reboot.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/SetMeasurementId.h"
#include "Communication/Messages/SetPowerMan.h"
#include "Communication/Messages/StartBtleScan.h"
#include "Communication/Messages/StoreSettings.h"
#include "Communication/Messages/UploadEventLog.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Datalayer/FlashAddress.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"


namespace {
// Firmware texts start with their build date, YYMMDDhhmmss.
constexpr quint64 kChargeCurrentSince = Q_UINT64_C(180227103500);
// Both firmware thresholds are compared with firmwareDate() using strict greater-than. A firmware
// whose date prefix equals a threshold exactly does not qualify for the query it guards.
constexpr quint64 kBtAddressSince = Q_UINT64_C(170608104229);

// Parses the first twelve characters as a decimal number. For example, "123456789012ABCD" gives
// 123456789012. Empty text or any non-digit among those characters yields 0 and sets ok to false.
// Callers that pass no ok flag therefore treat unreadable firmware as older than every threshold.
quint64 firmwareDate(const QString& firmware, bool* ok = nullptr)
{
    return firmware.left(12).toULongLong(ok, 10);
}

// Parses the serial as hexadecimal, so "1a2b" gives 0x1a2b. No validity flag is requested, so
// whatever Helper returns for bad text is used as the serial.
quint64 serialFromText(const QString& text)
{
    return Helper::quint64FromHexString(text);
}

// A query whose answer goes to an update slot of the device manager.
template <class Query, class Signal, class Slot>
Query* queryInto(DeviceManager* devices, quint64 DeviceSerial, Signal answer, Slot update)
{
    // The query is connected straight to the device manager slot, so its answer updates the device
    // record without passing through any controller. The query is not yet scheduled; the caller
    // hands it to scheduleOrDrop.
    auto* query = new Query(DeviceSerial);
    QObject::connect(query, answer, devices, update);
    return query;
}
} // namespace

// scheduleMessage leaves a refused message with the caller, for an unknown or offline device.
// deleteLater disposes of it once control returns to the event loop, and its connections go with
// it.
void AppController::scheduleOrDrop(Message* message, bool flushOldCommands)
{
    if (!scheduleMessage(message, flushOldCommands))
        message->deleteLater();
}

QList<quint64> AppController::connectedDevices() const
{
    // Without a device manager the list is empty, so every all-devices action below then does
    // nothing.
    return devManager ? devManager->getConnectedDeviceSerials() : QList<quint64>();
}

void AppController::requestDeviceState(quint64 DeviceSerial)
{
    // An unknown or offline device gets no queries at all. The ones below go onto that device's
    // queue in this order and are sent one at a time.
    if (!devManager || !devManager->getDeviceOnline(DeviceSerial))
        return;
    scheduleOrDrop(queryInto<GetLastAddress>(devManager, DeviceSerial, &GetLastAddress::gotLastAdress,
                                             &DeviceManager::updateDeviceMemoryLevel));
    scheduleOrDrop(queryInto<GetIsCharging>(devManager, DeviceSerial, &GetIsCharging::gotIsCharging,
                                            &DeviceManager::updateIsCharging));
    scheduleOrDrop(queryInto<GetState>(devManager, DeviceSerial, &GetState::gotDeviceState,
                                       &DeviceManager::updateDeviceState));
    scheduleOrDrop(queryInto<GetBatVoltage>(devManager, DeviceSerial, &GetBatVoltage::gotBatVoltage,
                                            &DeviceManager::updateDeviceBatVoltage));
    // The charging flag as last reported, not the answer of the query just queued.
    const CorventeDevice* device = devManager->getDeviceBySerial(DeviceSerial);
    // A missing record skips the charge-current query. So does firmware text that does not parse,
    // because firmwareDate() then returns 0.
    if (device && device->getIsCharging() && firmwareDate(device->getFirmware()) > kChargeCurrentSince)
        scheduleOrDrop(queryInto<GetChgCurrent>(devManager, DeviceSerial, &GetChgCurrent::gotChargingCurrent,
                                                &DeviceManager::updateChargingCurrent));
    scheduleOrDrop(queryInto<GetFeatures>(devManager, DeviceSerial, &GetFeatures::gotDeviceFeatures,
                                          &DeviceManager::updateDeviceFeatures));
}

void AppController::requestDeviceStateQml(QString DeviceSerialString)
{
    requestDeviceState(serialFromText(DeviceSerialString));
}

void AppController::requestDecaConfig(quint64 DeviceSerial)
{
    // No online check is made here. For an offline or unknown device scheduleMessage refuses both
    // queries, and scheduleOrDrop deletes them.
    scheduleOrDrop(queryInto<GetDecaEUI>(devManager, DeviceSerial, &GetDecaEUI::gotDecaEUI,
                                         &DeviceManager::updateDecaEUI));
    scheduleOrDrop(queryInto<GetDecaNID>(devManager, DeviceSerial, &GetDecaNID::gotDecaNID,
                                         &DeviceManager::updateDecaNID));
}

void AppController::requestDeviceFirmware(quint64 DeviceSerial)
{
    // The device record holds the text before the queries that depend on it are chosen.
    auto* firmware = queryInto<GetFirmware>(devManager, DeviceSerial, &GetFirmware::gotFirmwareRevision,
                                            &DeviceManager::updateDeviceFirmware);
    connect(firmware, &GetFirmware::gotFirmwareRevision, this,
            &AppController::scheduleFwRevDependentInitialQueries);
    scheduleOrDrop(firmware);
}

void AppController::requestBluetoothAddress(quint64 DeviceSerial)
{
    scheduleOrDrop(queryInto<GetBtAddress>(devManager, DeviceSerial, &GetBtAddress::gotBtAddress,
                                           &DeviceManager::updateDeviceBtAddress));
}

void AppController::scheduleFwRevDependentInitialQueries(quint64 DeviceSerial, QString firmware)
{
    bool ok = false;
    const quint64 date = firmwareDate(firmware, &ok);
    // On failure no follow-up query is queued. Otherwise the Bluetooth address is requested only
    // when the firmware date is strictly newer than kBtAddressSince and the last four characters
    // differ from CorvenHelper's device type text for 1.
    if (!ok) {
        qCCritical(cvData) << "Fatal: Invalid FW revision parsed";
        return;
    }
    // Sensors of the activity edition have no address query.
    if (date > kBtAddressSince && firmware.right(4) != CorvenHelper::getDeviceType(1))
        requestBluetoothAddress(DeviceSerial);
}

quint64 AppController::generateNewMeasurement()
{
    // The id is registered on the host before any device receives it. It is returned whether or
    // not any device accepted it. Offline devices are skipped, since connectedDevices() lists only
    // online ones, and a null measurementController skips the host record.
    const quint64 id = Helper::generateId64Bit();
    if (measurementController)
        measurementController->addMeasurementOnHost(id);
    for (quint64 serial : connectedDevices())
        scheduleOrDrop(new SetMeasurementId(serial, id));
    return id;
}

void AppController::rebootAllDevicesToFirmware()
{
    // Sends one reboot request per online device, each on that device's own queue. Like the other
    // all-devices actions, nothing waits for the answers.
    for (quint64 serial : connectedDevices())
        scheduleOrDrop(new Reboot(serial, REBOOT_FIRMWARE));
}

void AppController::powerOffAllDevices()
{
    for (quint64 serial : connectedDevices())
        scheduleOrDrop(new PowerOff(serial));
}

void AppController::deleteMeasurementsOnAllDevices()
{
    for (quint64 serial : connectedDevices())
        scheduleOrDrop(new DeleteMeasurements(serial));
}

void AppController::storeSettings()
{
    for (quint64 serial : connectedDevices())
        scheduleOrDrop(new StoreSettings(serial));
}

void AppController::storeSettings(QString DeviceSerialString)
{
    // Takes a single serial from hex text. An unknown or offline device makes the message be
    // refused and deleted.
    scheduleOrDrop(new StoreSettings(serialFromText(DeviceSerialString)));
}

void AppController::setFeature(int featureIndex, bool value)
{
    // The integer is converted straight to FeatureFlagIndex. The same feature and value go to
    // every online device.
    for (quint64 serial : connectedDevices())
        scheduleOrDrop(new SetFeature(serial, FeatureFlagIndex(featureIndex), value));
}

void AppController::setDeviceFeature(QString DeviceSerialString, int featureIndex, bool value)
{
    scheduleOrDrop(new SetFeature(serialFromText(DeviceSerialString), FeatureFlagIndex(featureIndex), value));
}

void AppController::setDecaRole(QString DeviceSerialString, bool isAnchor)
{
    const quint64 serial = serialFromText(DeviceSerialString);
    // All three steps go onto the same device queue in order: set the role, clear the time-master
    // flag, then re-read the state. The state queries therefore run after both writes.
    scheduleOrDrop(new SetFeature(serial, INDEX_FEATURE_DECA_ROLE, isAnchor));
    scheduleOrDrop(new SetFeature(serial, INDEX_FEATURE_DECA_TIMEMASTER, false));
    requestDeviceState(serial);
}

void AppController::setPowerManager(int powerManager)
{
    // The integer is converted straight to SetPowerMan::PowerManagers before being sent to every
    // online device.
    for (quint64 serial : connectedDevices())
        scheduleOrDrop(new SetPowerMan(serial, SetPowerMan::PowerManagers(powerManager)));
}

void AppController::requestEventLog()
{
    for (quint64 serial : connectedDevices())
        scheduleOrDrop(new UploadEventLog(serial));
}

void AppController::deleteEventLog()
{
    // The event log fills block 2 of unit 0.
    const FlashAddress eventLogBlock(0, 2, 0);
    for (quint64 serial : connectedDevices())
        scheduleOrDrop(new DeleteFlashBlock(serial, eventLogBlock, eventLogBlock));
}

void AppController::startBtleScanning()
{
    for (quint64 serial : connectedDevices()) {
        // The parser is listed before the start command is queued, so scan reports that follow the
        // command already have a listener. Scheduling with flushOldCommands drops the device's
        // queued and pending messages and its buffered bytes before the scan starts.
        addListeningMessage(getBtleScan(serial));
        scheduleOrDrop(new StartBtleScan(serial), true);
    }
}

ParseBtleScan* AppController::getBtleScan(quint64 DeviceSerial)
{
    // Each belt the parser finds is re-emitted as this controller's HeartBeltFound. When its
    // answer time passes, the parser asks removeListeningMessage to take it off the listening
    // list.
    auto* scan = new ParseBtleScan(DeviceSerial);
    connect(scan, &ParseBtleScan::HeartBeltFound, this, &AppController::HeartBeltFound);
    connect(scan, &ParseBtleScan::answerTimePassed, this, &AppController::removeListeningMessage);
    return scan;
}
