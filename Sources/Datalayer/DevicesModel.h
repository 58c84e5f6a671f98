#pragma once

#include "Datalayer/StandardModel.h"

#include <QStringList>
#include <QVariant>

class CorventeDevice;
class MeasurementController;
class MeasurementsModel;

// The table of sensor device records, newest first; rows are never re-sorted. Removing a row
// erases the device file. The screens edit a device's label and location through it.
class DevicesModel : public StandardModel
{
    Q_OBJECT
public:
    enum DeviceRoles {
        BtAddressRole = Qt::UserRole + 1,
        UsbPortRole,
        BtConnRole,
        UsbConnRole,
        StateRole,
        StateStringRole,
        DeviceSerialRole,
        OnlineRole,
        FirmwareRole,
        BtIdentificationRole,
        BatteryVoltageRole,
        MemoryLevelRole,
        IsChargingRole,
        ChargingCurrentRole,
        DeviceLabel,
        DecaNID,
        DecaEUI,
        DeviceFeatures,
        DeviceRole,
        DecaAddress,
        // Has no name and no value.
        DecaAnchorPosition,
        DevicePosition,
        DeviceLocation,
        WifiConnected,
        WifiQuality,
        PingTime,
        LastCalibration,
        BluetoothEnabled
    };
    Q_ENUM(DeviceRoles)

    explicit DevicesModel(QObject* parent = nullptr);

    void setMesurementController(MeasurementController* controller) { measurementcontroller = controller; }

    // Row 0, then lets the measurement controller prepare the device's measurements model.
    void prependItem(Storable* item);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Null outside the rows.
    CorventeDevice* getDeviceByIndex(int index) const;
    // The first device with that serial, else null (logged).
    CorventeDevice* getDeviceBySerial(quint64 serial) const;
    // The first row whose "Name" reads exactly as `serial` (lower-case hex, no leading zeros).
    int getDeviceIndexBySerial(QString serial) const;
    Q_INVOKABLE QString getDataBySerial(QString serial, int role) const;
    Q_INVOKABLE QStringList getSerials() const;
    Q_INVOKABLE MeasurementsModel* getMeasurementsOnDeviceModel(QString DeviceSerialString);

    using StandardModel::setData;

public slots:
    // Only the label (an empty one becomes "Corvente " + the serial's last four hex digits)
    // and the location are editable.
    void setData(int row, QVariant value, int roleName);
    void setDataBySerial(QString deviceSerial, QVariant value, int roleName);

private:
    MeasurementController* measurementcontroller = nullptr;
};
