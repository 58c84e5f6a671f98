#pragma once

#include "Datalayer/KitModel.h"

class Kit;

// Lower-cased kit ids as hexadecimal texts, ascending (text order, not numeric).
bool orderMerkaKitsOperatorCaseInsensitive(Storable* p1, Storable* p2);

// The kit model of the raw-data edition. Each kit keeps its own copies of its sensors' device
// records; this model mirrors the live status of every sensor from the device model into the
// copies and moves a kit from configured to running to stopped as its sensors do. It keeps no
// selection counters: they stay 0 in this edition.
class MerkaKitModel : public KitModel
{
    Q_OBJECT
    Q_PROPERTY(int DevicesCount READ getDevicesCount NOTIFY deviceCountChanged)
public:
    enum MerkaKitRole { KitIDRole = 257, SelectedRole, RangeConfig };
    Q_ENUM(MerkaKitRole)

    MerkaKitModel(DevicesModel* devModel, MeasurementController* controller, bool isKitsInMeasurement,
                  QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Serials over all kits.
    int getDevicesCount() const;
    // "0" for an empty model.
    Q_INVOKABLE QString getFirstKitID() const;
    // The copy's id, or empty text when the kit or measurement is unknown or already holds it.
    Q_INVOKABLE QString addKitToMeasurement(QString kitID, QString measurementID);

    void updateKitState(Kit* kit) override;
    void setKitUploaded(Kit* kit) override;
    // Copies the live status of the sensor into every kit's own record of it.
    void updateDevice(quint64 deviceSerial);

    using KitModel::setData;

public slots:
    void reorder() override;
    void setData(int row, QVariant value, int roleName) override;
    void update(QModelIndex indexStart, QModelIndex indexEnd, QVector<int> roles) override;
    void updateAllDevices();

signals:
    void deviceCountChanged();

private:
    // The kits listing the serial, in row order.
    QList<Kit*> kitsWithDevice(quint64 serial) const;
};
