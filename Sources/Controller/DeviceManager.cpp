/*
 * Keeps the sensor records in the devices model and looks them up by serial, row or Bluetooth
 * address by scanning the whole model. Update slots receive the answers of sensor queries and
 * write them into the matching record. Link actions are passed to the interface manager once one
 * is set; until then they do nothing. Records are merged by serial or address, or restored from
 * their stored files, before a new one is made. A reload drops all links and records, loads the
 * stored files, and starts the interface scan only when the file scan reports finished.
 */
#include "Controller/DeviceManager.h"

#include "Communication/InterfaceManager.h"
#include "CorvenHelper.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FilteredDevicesModel.h"
#include "Datalayer/FilteredHrBeltModel.h"
#include "Datalayer/FilteredKitsModel.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/KitModel.h"
#include "Helper.h"

#include <QDir>
#include <QtDebug>

#include <memory>

namespace {
// The newest stored record of a serial, whatever Bluetooth address its file name holds, or null.
CorventeDevice* readStoredRecord(quint64 serial)
{
    // A fresh record is used for each candidate file so a failed load leaves nothing behind. The
    // pattern is the lowercase hex serial followed by an underscore, such as "1a_*." plus the file
    // ending for serial 0x1a. Files are sorted by modification time, newest first. A file whose
    // loaded serial differs is skipped, and release() hands ownership to the caller.
    auto record = std::make_unique<CorventeDevice>();
    const QDir folder(record->storagePath());
    const QString pattern = QString::number(serial, 16) + QStringLiteral("_*.") + record->fileEnding();
    const QStringList names = folder.entryList({pattern}, QDir::Files, QDir::Time);
    for (const QString& name : names) {
        if (record->loadManualFromDisk(folder.absoluteFilePath(name)) && record->getSerial() == serial)
            return record.release();
        record = std::make_unique<CorventeDevice>();
    }
    return nullptr;
}
} // namespace

DeviceManager::DeviceManager(MeasurementController* measurementController, DevicesModel* devModel,
                             KitModel* kitModel, HrBeltModel* hrModel)
    : devModel(devModel)
    , hrModel(hrModel)
{
    // All filtered views are created once here with this object as parent, so they are deleted
    // along with the manager.
    filteredDevOnlineModel = new FilteredDevicesModel(devModel, FilteredDevicesModel::SHOW_ONLINE,
                                                      measurementController, kitModel, this);
    // The running edition assigns sensors to kits of two.
    const auto unassigned = CorvenHelper::getInstance()->getSelectedApp() == 3
                                ? FilteredDevicesModel::SHOW_UNASSIGNED_IN_KIT
                                : FilteredDevicesModel::SHOW_UNASSIGNED;
    // The filter mode for unassigned sensors depends on which application CorvenHelper reports as
    // selected.
    filteredDevUnassigned = new FilteredDevicesModel(devModel, unassigned, measurementController, kitModel, this);
    filteredDevOfflineModel = new FilteredDevicesModel(devModel, FilteredDevicesModel::SHOW_OFFLINE,
                                                       measurementController, kitModel, this);
    filteredDevDecaUnassignedAnchorsModel = new FilteredDevicesModel(
        devModel, FilteredDevicesModel::SHOW_DECA_UNASSIGNED_ANCHORS, measurementController, kitModel, this);
    filteredDevDecaTagsModel = new FilteredDevicesModel(devModel, FilteredDevicesModel::SHOW_DECA_TAGS,
                                                        measurementController, kitModel, this);
    filteredHrBeltUnassigned = new FilteredHrBeltModel(hrModel, FilteredHrBeltModel::SHOW_UNASSIGNED,
                                                       kitModel, this);
    filteredKitsOnlineModel = new FilteredKitsModel(kitModel, FilteredKitsModel::SHOW_ONLINE,
                                                    measurementController, devModel, this);
    filteredKitsAvailableModel = new FilteredKitsModel(kitModel, FilteredKitsModel::SHOW_AVAILABLE,
                                                       measurementController, devModel, this);
    filteredKitsModel = new FilteredKitsModel(kitModel, FilteredKitsModel::SHOW_WITH_IDS,
                                              measurementController, devModel, this);
}

DeviceManager::~DeviceManager() = default;

void DeviceManager::setInterfaceManager(InterfaceManager* manager)
{
    // Each link call below first checks ifManager. While it is unset, link actions do nothing and
    // numberOfConnectedIntefaces reports 0.
    ifManager = manager;
}

InterfaceManager* DeviceManager::getInterfaceManager() const
{
    return ifManager.data();
}

// ---------------------------------------------------------------------------------------------
// Records

CorventeDevice* DeviceManager::getDeviceBySerial(quint64 DeviceSerial)
{
    CorventeDevice* found = nullptr;
    // The scan covers the whole list. If two records share the serial, the last one wins. Items
    // that are not CorventeDevice are skipped by the cast. A miss is logged and returns null.
    for (Storable* item : *devModel->getDataList()) {
        auto* device = qobject_cast<CorventeDevice*>(item);
        if (device && device->getSerial() == DeviceSerial)
            found = device;
    }
    if (!found)
        qDebug() << " DeviceManager was asked for non-existing device: "
                 << QString::number(DeviceSerial, 16);
    return found;
}

CorventeDevice* DeviceManager::getDeviceByIndex(int row)
{
    // Rows outside 0 to rowCount()-1, including negative ones, are logged and give null instead of
    // reaching the model.
    if (row < 0 || row >= devModel->rowCount()) {
        qDebug() << " DeviceManager was asked for non-existing device at index : " << row;
        return nullptr;
    }
    return devModel->getDeviceByIndex(row);
}

quint64 DeviceManager::getDeviceSerial(int row)
{
    // Returns 0 for an out-of-range row or an empty slot. A record known only by its Bluetooth
    // address also has serial 0, so callers cannot tell these cases apart.
    if (row < 0 || row >= devModel->rowCount())
        return 0;
    CorventeDevice* device = devModel->getDeviceByIndex(row);
    return device ? device->getSerial() : 0;
}

CorventeDevice* DeviceManager::getDeviceBtAddress(QString address)
{
    CorventeDevice* found = nullptr;
    // The record's address is upper-cased but the argument is compared as given, so only
    // upper-case text can match. The last matching record wins.
    for (CorventeDevice* device : getAllDevices())
        if (device->getBtAddressString().toUpper() == address)
            found = device;
    if (!found)
        qDebug() << " DeviceManager was asked for non-existing device by BtAdress: " << address;
    return found;
}

QList<CorventeDevice*> DeviceManager::getAllDevices()
{
    QList<CorventeDevice*> devices;
    for (Storable* item : *devModel->getDataList())
        if (auto* device = qobject_cast<CorventeDevice*>(item))
            devices.append(device);
    return devices;
}

QList<quint64> DeviceManager::getConnectedDeviceSerials()
{
    QList<quint64> serials;
    for (CorventeDevice* device : getAllDevices())
        if (device->getOnline())
            serials.append(device->getSerial());
    return serials;
}

QList<CorventeDevice*> DeviceManager::getConnectedCorventesForApp()
{
    QList<CorventeDevice*> devices;
    CorvenHelper* helper = CorvenHelper::getInstance();
    const QString appType = helper->getAppDeviceType();
    // The ShowAllDeviceTypes setting is read again for each device. Without it, a device is listed
    // only when the character at index 12 of its firmware text equals the first character of the
    // app device type. The size check keeps at(12) in range. An empty app type lists nothing
    // unless the setting is on.
    for (quint64 serial : getConnectedDeviceSerials()) {
        CorventeDevice* device = getDeviceBySerial(serial);
        if (!device)
            continue;
        const bool showAll = helper->getSetting(QStringLiteral("ShowAllDeviceTypes")).toBool();
        const QString firmware = device->getFirmware();
        // The model code follows the twelve date digits of the firmware text.
        if (showAll || (firmware.size() > 12 && !appType.isEmpty() && firmware.at(12) == appType.at(0)))
            devices.append(device);
    }
    return devices;
}

// Returns true when an existing record matched, and false after adding a new one. Every record is
// checked against both keys. A serial match takes the new address and an address match takes the
// new serial, each saved at once. For example, a record with address "X" and serial 0, called with
// (0x1a, "X"), gets serial 0x1a. Serial 0 and an empty address never overwrite anything.
bool DeviceManager::addDeviceBySerial(quint64 DeviceSerial, QString BtAddress)
{
    bool known = false;
    for (CorventeDevice* device : getAllDevices()) {
        if (device->getSerial() == DeviceSerial) {
            known = true;
            if (!BtAddress.isEmpty()) {
                device->setBtAddress(BtAddress);
                device->saveToDisk();
            }
        }
        if (!BtAddress.isEmpty() && device->getBtAddressString() == BtAddress) {
            known = true;
            if (DeviceSerial != 0) {
                device->setSerial(DeviceSerial);
                device->saveToDisk();
            }
        }
    }
    if (known)
        return true;
    // A reload still scanning may not have listed the sensor's stored record yet: its values
    // (label, placement, belt) are read in rather than saved over with defaults. Read first, as
    // a record made for a serial saves itself at once.
    CorventeDevice* device = DeviceSerial != 0 ? readStoredRecord(DeviceSerial) : nullptr;
    if (device) {
        // Only a nonzero serial is looked up on disk. A restored record gets the same calibration
        // update as one loaded through addDevice, and a nonempty address replaces the stored one.
        device->updateLastCalibration();
        if (!BtAddress.isEmpty())
            device->setBtAddress(BtAddress);
    } else {
        device = new CorventeDevice(DeviceSerial, BtAddress);
    }
    // The record is prepended to the model and saved before deviceAdded is emitted.
    devModel->prependItem(device);
    device->saveToDisk();
    qDebug() << "Added device with Serial: " << DeviceSerial;
    emit deviceAdded(DeviceSerial);
    return false;
}

bool DeviceManager::addDeviceByBtAddress(QString BtAddress)
{
    // The address is compared exactly, with no case folding. The method returns false if a record
    // already has this address, and true after making a new record with serial 0.
    for (CorventeDevice* device : getAllDevices())
        if (device->getBtAddressString() == BtAddress)
            return false;
    auto* device = new CorventeDevice(0, BtAddress);
    devModel->prependItem(device);
    device->saveToDisk(); // refused until the link's serial query has set the serial
    qDebug() << "Added device with BluetoothAddress: " << BtAddress;
    emit deviceAdded(BtAddress);
    return true;
}

bool DeviceManager::addDevice(CorventeDevice* device)
{
    // Rejects null and a record already in the list. A second record with a listed nonzero serial
    // is deleted and false returned. Records with serial 0 are never deduplicated here.
    if (!device || devModel->getDataList()->contains(device))
        return false;
    // Overlapping scans load a device file twice; the listed record stays.
    if (device->getSerial() != 0 && devModel->getDeviceBySerial(device->getSerial())) {
        device->deleteLater();
        return false;
    }
    device->updateLastCalibration();
    devModel->prependItem(device);
    return true;
}

void DeviceManager::removeDevice(quint64 DeviceSerial)
{
    // Rows are walked backwards so removeRow does not shift rows still to be visited. Every record
    // with that serial is removed, including duplicates.
    for (int row = devModel->rowCount() - 1; row >= 0; --row) {
        CorventeDevice* device = devModel->getDeviceByIndex(row);
        if (device && device->getSerial() == DeviceSerial)
            devModel->removeRow(row);
    }
}

bool DeviceManager::getDeviceOnline(quint64 DeviceSerial)
{
    CorventeDevice* device = getDeviceBySerial(DeviceSerial);
    return device && device->getOnline();
}

void DeviceManager::setDeviceOnline(quint64 DeviceSerial, bool online)
{
    CorventeDevice* device = getDeviceBySerial(DeviceSerial);
    // Unknown records and unchanged states return early, so deviceConnected and deviceDisconnected
    // are emitted only on a real transition.
    if (!device || device->getOnline() == online)
        return;
    device->setOnline(online);
    if (online)
        emit deviceConnected(device->getSerial());
    else
        emit deviceDisconnected(device->getSerial());
}

// ---------------------------------------------------------------------------------------------
// Values reported by the sensors

void DeviceManager::updateDeviceState(quint64 DeviceSerial, CorventeDevice::DeviceState state)
{
    applyToDevice(DeviceSerial, &CorventeDevice::setState, state);
}

void DeviceManager::updateDeviceFirmware(quint64 DeviceSerial, QString firmware)
{
    applyToDevice(DeviceSerial, &CorventeDevice::setFirmware, firmware);
}

void DeviceManager::updateDeviceBatVoltage(quint64 DeviceSerial, quint16 batVoltage)
{
    applyToDevice(DeviceSerial, &CorventeDevice::setBatVoltage, batVoltage);
}

void DeviceManager::updateDeviceMemoryLevel(quint64 DeviceSerial, quint32 lastAddress)
{
    applyToDevice(DeviceSerial, &CorventeDevice::calcMemoryLevel, lastAddress);
}

void DeviceManager::updateIsCharging(quint64 DeviceSerial, bool isCharging)
{
    applyToDevice(DeviceSerial, &CorventeDevice::setIsCharging, isCharging);
}

void DeviceManager::updateChargingCurrent(quint64 DeviceSerial, quint8 chargingCurrent)
{
    applyToDevice(DeviceSerial, &CorventeDevice::setChargingCurrent, chargingCurrent);
}

void DeviceManager::updateDeviceFeatures(quint64 DeviceSerial, quint64 features)
{
    applyToDevice(DeviceSerial, &CorventeDevice::setFeatures, features);
}

void DeviceManager::updateDeviceLabel(quint64 DeviceSerial, QString label)
{
    applyToDevice(DeviceSerial, &CorventeDevice::setDeviceLabel, label);
}

void DeviceManager::updateDecaEUI(quint64 DeviceSerial, quint64 eui)
{
    applyToDevice(DeviceSerial, &CorventeDevice::setDecaEUI, eui);
}

void DeviceManager::updateDecaNID(quint64 DeviceSerial, quint64 nid)
{
    applyToDevice(DeviceSerial, &CorventeDevice::setDecaNID, nid);
}

void DeviceManager::updateDeviceBtAddress(quint64 DeviceSerial, quint64 address)
{
    // The address is stored as lowercase hex without leading zeros, so 0x0a1b2c becomes "a1b2c".
    applyToDevice(DeviceSerial, &CorventeDevice::setBtAddress, QString::number(address, 16));
}

void DeviceManager::updateDeviceBTLEaddress(quint64 DeviceSerial, quint64 address)
{
    // Nothing is stored here; the address is only logged, and only when a record exists for the
    // serial.
    if (getDeviceBySerial(DeviceSerial))
        qDebug() << "Set BTLE Address" << address;
}

// ---------------------------------------------------------------------------------------------
// Links

void DeviceManager::writeToDevice(quint64 DeviceSerial, QByteArray Message)
{
    if (ifManager)
        ifManager->writeToDevice(DeviceSerial, Message);
}

void DeviceManager::clearDeviceDataBuffers(quint64 DeviceSerial)
{
    if (ifManager)
        ifManager->clearDeviceDataBuffers(DeviceSerial);
}

void DeviceManager::tryConnectToDevice(quint64 DeviceSerial)
{
    // With only a serial, the Bluetooth address and USB port are passed as empty text.
    if (ifManager)
        ifManager->tryConnectToDevice(DeviceSerial, QString(), QString());
}

void DeviceManager::tryConnectToDevice(QString DeviceSerialString, QString BluetoothAddress,
                                       QString UsbPort)
{
    if (ifManager)
        ifManager->tryConnectToDevice(DeviceSerialString, BluetoothAddress, UsbPort);
}

void DeviceManager::tryConnectAllDevices()
{
    // Tries every record in the model, online or not.
    for (CorventeDevice* device : getAllDevices())
        tryConnectToDevice(device->getSerial());
}

void DeviceManager::disconnectDevice(quint64 DeviceSerial)
{
    if (ifManager)
        ifManager->disconnectAllInterfacesOfDevice(QString::number(DeviceSerial, 16));
}

void DeviceManager::disconnectDeviceQml(QString deviceSerial)
{
    bool ok = false;
    const quint64 serial = Helper::quint64FromHexString(deviceSerial, &ok);
    // Text that does not parse as hexadecimal is ignored.
    if (ok)
        disconnectDevice(serial);
}

int DeviceManager::numberOfConnectedIntefaces()
{
    return ifManager ? ifManager->numberOfConnectedInterfaces() : 0;
}

void DeviceManager::reloadStorables()
{
    // Links are removed before the model is cleared. If the session claim is refused, the model is
    // left empty and no scan starts.
    if (ifManager)
        ifManager->removeAllInterfaces();
    devModel->clear();
    // Another program holds the session, and with it the sensors: none is looked for here.
    if (!CorvenHelper::claimSession())
        return;
    // This serial-0 record drives the file scan. Each loaded file reaches addDevice, each known
    // Bluetooth address goes to the interface manager, and the end of the scan calls
    // reloadStorablesFinished.
    auto* prototype = new CorventeDevice(0, QString());
    connect(prototype, &Storable::scanFinished, this, &DeviceManager::reloadStorablesFinished);
    connect(prototype, &CorventeDevice::loadedDeviceFromDisk, this, &DeviceManager::addDevice);
    if (ifManager)
        connect(prototype, &CorventeDevice::foundKnownBluetoothAddress, ifManager.data(),
                &InterfaceManager::registerBluetoothDevice);
    prototype->scanForFilesAndLoadParallel(true);
}

void DeviceManager::reloadStorablesFinished()
{
    // The link scan starts only after the file scan reports finished.
    if (ifManager)
        ifManager->startScan();
}
