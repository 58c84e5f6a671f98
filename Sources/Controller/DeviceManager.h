#pragma once

#include "Datalayer/CorventeDevice.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class DevicesModel;
class FilteredDevicesModel;
class FilteredHrBeltModel;
class FilteredKitsModel;
class HrBeltModel;
class InterfaceManager;
class KitModel;
class MeasurementController;

// Front of the sensor device records for the rest of the program. The records live in the
// devices model; the device manager adds records for newly seen sensors, finds them by serial,
// row or Bluetooth address (a linear walk of the model's rows), keeps their online flags,
// applies the values that device queries report, writes frames through the interface manager
// and passes on what it receives. Lives on the main thread; holds no lock.
class DeviceManager : public QObject
{
    Q_OBJECT
public:
    DeviceManager(MeasurementController* measurementController, DevicesModel* devModel,
                  KitModel* kitModel, HrBeltModel* hrModel);
    ~DeviceManager() override;

    void setInterfaceManager(InterfaceManager* manager);
    // Null once the interface manager is gone (the program's teardown leaves this object).
    InterfaceManager* getInterfaceManager() const;

    // The last record in row order with that serial, or null.
    CorventeDevice* getDeviceBySerial(quint64 DeviceSerial);
    CorventeDevice* getDeviceByIndex(int row);
    quint64 getDeviceSerial(int row);
    // The last record whose Bluetooth address text in upper case equals `address`, or null.
    CorventeDevice* getDeviceBtAddress(QString address);
    // A link identified `serial`: true when a record for the serial or the address existed.
    bool addDeviceBySerial(quint64 DeviceSerial, QString BtAddress);
    // A new Bluetooth link: true when a record was created for the address.
    bool addDeviceByBtAddress(QString BtAddress);
    void removeDevice(quint64 DeviceSerial);
    QList<CorventeDevice*> getAllDevices();
    QList<quint64> getConnectedDeviceSerials();
    // Online records whose model code fits the selected edition (all with ShowAllDeviceTypes).
    QList<CorventeDevice*> getConnectedCorventesForApp();

    bool getDeviceOnline(quint64 DeviceSerial);
    void setDeviceOnline(quint64 DeviceSerial, bool online);

    void writeToDevice(quint64 DeviceSerial, QByteArray Message);
    void clearDeviceDataBuffers(quint64 DeviceSerial);
    void tryConnectToDevice(quint64 DeviceSerial);
    int numberOfConnectedIntefaces();

    Q_INVOKABLE DevicesModel* getDevicesModel() const { return devModel; }
    Q_INVOKABLE FilteredDevicesModel* getOnlineDevicesModel() const { return filteredDevOnlineModel; }
    Q_INVOKABLE FilteredDevicesModel* getOfflineDevicesModel() const { return filteredDevOfflineModel; }
    Q_INVOKABLE FilteredDevicesModel* getUnassignedDevicesModel() const { return filteredDevUnassigned; }
    Q_INVOKABLE FilteredDevicesModel* getDecaUnassignedAnchorsDeviceModel() const
    {
        return filteredDevDecaUnassignedAnchorsModel;
    }
    Q_INVOKABLE FilteredDevicesModel* getDecaTagsDeviceModel() const { return filteredDevDecaTagsModel; }
    Q_INVOKABLE FilteredHrBeltModel* getUnassignedHrBeltsModel() const { return filteredHrBeltUnassigned; }
    Q_INVOKABLE FilteredKitsModel* getOnlineKitsModel() const { return filteredKitsOnlineModel; }
    Q_INVOKABLE FilteredKitsModel* getAvailableKitsModel() const { return filteredKitsAvailableModel; }
    Q_INVOKABLE FilteredKitsModel* getFilteredKitsModel() const { return filteredKitsModel; }

public slots:
    // Fed by the folder scan of stored records: false when that record object is listed.
    bool addDevice(CorventeDevice* device);

    void updateDeviceState(quint64 DeviceSerial, CorventeDevice::DeviceState state);
    void updateDeviceFirmware(quint64 DeviceSerial, QString firmware);
    void updateDeviceBatVoltage(quint64 DeviceSerial, quint16 batVoltage);
    void updateDeviceMemoryLevel(quint64 DeviceSerial, quint32 lastAddress);
    void updateIsCharging(quint64 DeviceSerial, bool isCharging);
    void updateChargingCurrent(quint64 DeviceSerial, quint8 chargingCurrent);
    void updateDeviceFeatures(quint64 DeviceSerial, quint64 features);
    void updateDeviceLabel(quint64 DeviceSerial, QString label);
    void updateDecaEUI(quint64 DeviceSerial, quint64 eui);
    void updateDecaNID(quint64 DeviceSerial, quint64 nid);
    void updateDeviceBtAddress(quint64 DeviceSerial, quint64 address);
    void updateDeviceBTLEaddress(quint64 DeviceSerial, quint64 address);

    void tryConnectToDevice(QString DeviceSerialString, QString BluetoothAddress = QString(),
                            QString UsbPort = QString());
    void tryConnectAllDevices();
    void disconnectDevice(quint64 DeviceSerial);
    void disconnectDeviceQml(QString deviceSerial);
    // Drops every link, empties the devices model and loads the stored records again; the
    // link scan starts once they are loaded.
    void reloadStorables();
    void reloadStorablesFinished();

signals:
    void receivedMessageFromDevice(quint64 currentDeviceSerial, QByteArray dataReceived);
    void receivedDataFromDevice(quint64 currentDeviceSerial, QByteArray dataReceived);
    void deviceConnected(quint64 deviceSerial);
    void deviceDisconnected(quint64 deviceSerial);
    void deviceAdded(quint64 deviceSerial);
    void deviceAdded(QString BluetoothAddress);
    void requeryAllDevices();

private:
    // Hands a reported value to the record of a known serial.
    template <typename Value, typename Argument>
    void applyToDevice(quint64 DeviceSerial, void (CorventeDevice::*setter)(Argument), Value value)
    {
        if (CorventeDevice* device = getDeviceBySerial(DeviceSerial))
            (device->*setter)(value);
    }

    DevicesModel* devModel;
    HrBeltModel* hrModel;
    FilteredDevicesModel* filteredDevOnlineModel = nullptr;
    FilteredDevicesModel* filteredDevOfflineModel = nullptr;
    FilteredDevicesModel* filteredDevUnassigned = nullptr;
    FilteredDevicesModel* filteredDevDecaUnassignedAnchorsModel = nullptr;
    FilteredDevicesModel* filteredDevDecaTagsModel = nullptr;
    FilteredHrBeltModel* filteredHrBeltUnassigned = nullptr;
    FilteredKitsModel* filteredKitsOnlineModel = nullptr;
    FilteredKitsModel* filteredKitsAvailableModel = nullptr;
    FilteredKitsModel* filteredKitsModel = nullptr;
    // Watched: a stored-record scan still running when the program tears the links down ends
    // later, on this object, which outlives the interface manager.
    QPointer<InterfaceManager> ifManager;
};
