#pragma once

#include "Datalayer/CountedFilterModel.h"

#include <QList>
#include <QString>

class KitModel;
class MeasurementController;

// A view of the device model: online, offline, unassigned or UWB devices of the edition's
// sensor type (all types with the setting "ShowAllDeviceTypes").
class FilteredDevicesModel : public CountedFilterModel
{
    Q_OBJECT
public:
    enum DeviceFilter {
        SHOW_ONLINE = 0,
        SHOW_OFFLINE = 1,
        SHOW_UNASSIGNED = 2,
        SHOW_DECA_UNASSIGNED_ANCHORS = 3,
        SHOW_DECA_TAGS = 4,
        SHOW_UNASSIGNED_IN_KIT = 5
    };
    Q_ENUM(DeviceFilter)

    FilteredDevicesModel(QAbstractItemModel* source, DeviceFilter filter, MeasurementController* measurementController,
                         KitModel* kitModel, QObject* parent = nullptr);

    // The devices to leave out become those of the host measurement with that hex id.
    Q_INVOKABLE void setMeasurementID(QString measurementID = QString());
    // The devices to leave out become the two sensors of that running-edition kit.
    Q_INVOKABLE void setDrimKitID(QString kitID);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    MeasurementController* measurementController;
    KitModel* kitModel;
    int thisFilter;
    QList<quint64> devsToFilter;
    // First letter of the edition's sensor model code.
    QString deviceType;
};
