/*
 * Presents CorventeDevice records to QML under named roles. data() maps each role to a device
 * getter, sometimes formatted as text. Serial-based lookups compare against displayName, the
 * lowercase hex serial. setData forwards the label and location roles to the device setters, which
 * store them; all other roles are read-only. When a measurement controller is set, it is asked for
 * each prepended device's measurements model, and QML requests are routed to it.
 */
#include "Datalayer/DevicesModel.h"

#include "Controller/MeasurementController.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/MeasurementsModel.h"
#include "Helper.h"

#include <QQmlEngine>
#include <QtDebug>

namespace {
// Feature bit 19: Bluetooth switched on.
constexpr quint64 kBluetoothEnabledBit = 0x80000;
}

DevicesModel::DevicesModel(QObject* parent) : StandardModel(parent, true)
{
    setEraseFileOnRemove(true);
    qDebug() << " In DevicesModel constructor.  pointer: " << this;
}

void DevicesModel::prependItem(Storable* item)
{
    StandardModel::prependItem(item);
    auto* device = qobject_cast<CorventeDevice*>(item);
    // Only the call is made; the returned model is not kept here.
    if (measurementcontroller && device)
        measurementcontroller->getMeasurementsOnDeviceModel(device->getSerial());
}

QVariant DevicesModel::data(const QModelIndex& index, int role) const
{
    // An invalid index, or an item that is not a device, yields an empty QVariant for every role.
    auto* device = qobject_cast<CorventeDevice*>(index.isValid() ? itemAt(index.row()) : nullptr);
    if (!device)
        return QVariant();
    switch (role) {
    case BtAddressRole: return device->getBtAddressString();
    case UsbPortRole: return device->getUsbPort();
    case BtConnRole: return device->getBtConnected();
    case UsbConnRole: return device->getUsbConnected();
    case StateRole: return int(device->getState());
    case StateStringRole: return device->getStateString();
    case DeviceSerialRole: return device->displayName();
    case OnlineRole: return device->getOnline();
    case FirmwareRole: return device->getFirmware();
    case BtIdentificationRole: return device->getBtIdentificationString();
    // Divided by 1000 with two decimals: the default 4000 shows as "4.00".
    case BatteryVoltageRole: return QString::number(device->getBatVoltage() / 1000.0, 'f', 2);
    case MemoryLevelRole: return int(device->getMemoryLevel());
    case IsChargingRole: return device->getIsCharging();
    case ChargingCurrentRole: return int(device->getChargingCurrent());
    case DeviceLabel: return device->getDeviceLabel();
    // Passed as decimal text, because a JavaScript number cannot hold every 64-bit value exactly.
    case DecaNID: return QString::number(device->getDecaNID());
    case DecaEUI: return QString::number(device->getDecaEUI());
    case DeviceFeatures: return device->getDeviceFeatures();
    case DeviceRole: return int(device->getDeviceRole());
    case DecaAddress: return int(device->getDecaAddress());
    case DevicePosition: return int(device->getDevicePosition());
    case DeviceLocation: return device->getDeviceLocation();
    case WifiConnected: return device->getWifiConnected();
    case WifiQuality: return int(device->getWifiLinkQuality());
    case PingTime: return device->getPingTime();
    case LastCalibration: return device->getLastCalibration();
    // Returns the masked quint64, 0 or the bit value, not a bool.
    case BluetoothEnabled: return device->getDeviceFeatures() & kBluetoothEnabledBit;
    default: return QVariant();
    }
}

QHash<int, QByteArray> DevicesModel::roleNames() const
{
    return {
        { BtAddressRole, "BtAddress" },
        { UsbPortRole, "UsbPort" },
        { BtConnRole, "BtConnected" },
        { UsbConnRole, "UsbConnected" },
        { StateRole, "DevState" },
        { StateStringRole, "DevStateString" },
        { DeviceSerialRole, "Name" },
        { OnlineRole, "Online" },
        { FirmwareRole, "Firmware" },
        { BtIdentificationRole, "BtIdentification" },
        { BatteryVoltageRole, "BatteryVoltage" },
        { MemoryLevelRole, "MemoryLevel" },
        { IsChargingRole, "IsCharging" },
        { ChargingCurrentRole, "ChargingCurrent" },
        { DeviceLabel, "DeviceLabel" },
        { DecaNID, "DecaNID" },
        { DecaEUI, "DecaEUI" },
        { DeviceFeatures, "DeviceFeatures" },
        { DeviceRole, "DeviceRole" },
        { DecaAddress, "DecaAddress" },
        { DevicePosition, "DevicePosition" },
        { DeviceLocation, "DeviceLocation" },
        { WifiConnected, "WifiConnected" },
        { WifiQuality, "WifiQuality" },
        { PingTime, "PingTime" },
        { LastCalibration, "LastCalib" },
        { BluetoothEnabled, "BluetoothEnabled" },
    };
}

CorventeDevice* DevicesModel::getDeviceByIndex(int index) const
{
    return qobject_cast<CorventeDevice*>(itemAt(index));
}

CorventeDevice* DevicesModel::getDeviceBySerial(quint64 serial) const
{
    // Scans the whole item list rather than rows, and the first match wins. A miss is logged and
    // returns null.
    for (Storable* item : qAsConst(*dataList)) {
        auto* device = qobject_cast<CorventeDevice*>(item);
        if (device && device->getSerial() == serial)
            return device;
    }
    qDebug().noquote() << "Device with serial " + QString::number(serial) + " not found.";
    return nullptr;
}

int DevicesModel::getDeviceIndexBySerial(QString serial) const
{
    for (int row = 0; row < rowCount(); ++row) {
        // displayName is lowercase hex without prefix, so "1a2b" matches and "1A2B" or "0x1a2b" do
        // not.
        if (data(index(row, 0), DeviceSerialRole).toString() == serial)
            return row;
    }
    return -1;
}

QString DevicesModel::getDataBySerial(QString serial, int role) const
{
    const int row = getDeviceIndexBySerial(serial);
    if (row < 0)
        return QString();
    // A missing device and an empty value both give an empty string.
    return data(index(row, 0), role).toString();
}

QStringList DevicesModel::getSerials() const
{
    QStringList serials;
    for (int row = 0; row < rowCount(); ++row)
        serials << data(index(row, 0), DeviceSerialRole).toString();
    return serials;
}

MeasurementsModel* DevicesModel::getMeasurementsOnDeviceModel(QString DeviceSerialString)
{
    qDebug() << " getMeasurementsOnDeviceModel for dev serial: " << DeviceSerialString;
    // The text is parsed as hex, and a result of 0 counts as invalid.
    const quint64 serial = Helper::quint64FromHexString(DeviceSerialString);
    if (serial == 0) {
        qDebug() << " MeasurementsModel requested for invalid device serial!!! ";
        return nullptr;
    }
    // A kit's own device model has no measurement controller.
    if (!measurementcontroller)
        return nullptr;
    MeasurementsModel* model = measurementcontroller->getMeasurementsOnDeviceModel(serial);
    // Keeps QML's garbage collector from deleting a model this side still owns.
    QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
    return model;
}

void DevicesModel::setData(int row, QVariant value, int roleName)
{
    CorventeDevice* device = getDeviceByIndex(row);
    qDebug() << "Set value in Devicesmodel. Role: " << roleName << " value: " << value << " index: " << row
             << " deivce: " << device;
    if (!device)
        return;
    switch (roleName) {
    case DeviceLabel: {
        QString label = value.toString();
        // An empty entry falls back to the constructor's default label; serial 0x1a2b3c gives
        // "Corvente 2b3c".
        if (label.isEmpty())
            label = QStringLiteral("Corvente ") + QString::number(device->getSerial(), 16).right(4);
        device->setDeviceLabel(label);
        break;
    }
    case DeviceLocation:
        // A value that cannot convert becomes the zero vector, which is then stored like any other
        // location.
        device->setDeviceLocation(value.canConvert<QVector3D>() ? value.value<QVector3D>() : QVector3D());
        break;
    // Other roles are not editable and are ignored silently.
    default: break;
    }
}

void DevicesModel::setDataBySerial(QString deviceSerial, QVariant value, int roleName)
{
    // The serial text must be in displayName form; see getDeviceIndexBySerial.
    const int row = getDeviceIndexBySerial(deviceSerial);
    if (row < 0) {
        qDebug().noquote() << "ERROR: Device with serial " + deviceSerial + " not found in model";
        return;
    }
    setData(row, value, roleName);
}
