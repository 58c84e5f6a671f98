/*
 * Proxy over the device model that shows a row only when its model code matches the edition's
 * sensor type (unless "ShowAllDeviceTypes" is set) and it passes the filter fixed at construction.
 * That filter uses the online state, kit membership, UWB role and the list of serials to leave
 * out. setMeasurementID and setDrimKitID refill that list and re-run the filter.
 */
#include "Datalayer/FilteredDevicesModel.h"

#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/KitModel.h"

#include <QtDebug>

namespace {
// The firmware text: twelve date digits, then the four-letter model code.
constexpr int kModelCodePosition = 12;
}

FilteredDevicesModel::FilteredDevicesModel(QAbstractItemModel* source, DeviceFilter filter,
                                           MeasurementController* measurementController, KitModel* kitModel,
                                           QObject* parent)
    : CountedFilterModel(source, QStringLiteral("updating device filter"), parent),
      measurementController(measurementController), kitModel(kitModel), thisFilter(filter),
      deviceType(CorvenHelper::getInstance()->getAppDeviceType().left(1))
{
}

void FilteredDevicesModel::setMeasurementID(QString measurementID)
{
    const quint64 id = Helper::quint64FromHexString(measurementID);
    // Without a controller the list is empty, so no device is left out.
    devsToFilter = measurementController ? measurementController->getDeviceSerialsInMeasurement(id) : QList<quint64>();
    CorvenHelper::getInstance()->setLoggingFilter();
    qDebug().noquote() << "measurementID: " + measurementID + " has " + QString::number(devsToFilter.size())
                              + " devices";
    updateFilter();
}

void FilteredDevicesModel::setDrimKitID(QString kitID)
{
    // The list is emptied first; when no running-edition kit has that id, the method returns
    // without re-running the filter.
    devsToFilter.clear();
    auto* kit = kitModel ? qobject_cast<DrimKit*>(kitModel->getKitByID(Helper::quint64FromHexString(kitID))) : nullptr;
    if (!kit)
        return;
    // A zero serial marks a missing sensor and is not added, so a kit with one sensor leaves out
    // only that one.
    if (kit->getLeftSerial() != 0)
        devsToFilter << kit->getLeftSerial();
    if (kit->getRightSerial() != 0)
        devsToFilter << kit->getRightSerial();
    updateFilter();
}

bool FilteredDevicesModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex row = sourceModel()->index(sourceRow, 0, sourceParent);
    const bool online = row.data(DevicesModel::OnlineRole).toBool();
    // Only the first letter of the model code is compared; firmware text shorter than 13
    // characters gives an empty code, which hides the row unless all types are shown.
    const QString modelCode = row.data(DevicesModel::FirmwareRole).toString().mid(kModelCodePosition, 1);
    // The setting is read again for every row checked.
    const bool showAllTypes = CorvenHelper::getInstance()->getSetting(QStringLiteral("ShowAllDeviceTypes")).toBool();
    if (!showAllTypes && modelCode != deviceType)
        return false;

    const QString name = row.data(DevicesModel::DeviceSerialRole).toString();
    const quint64 serial = Helper::quint64FromHexString(name);
    const quint8 uwbRole = quint8(row.data(DevicesModel::DeviceRole).toUInt());
    switch (thisFilter) {
    case SHOW_ONLINE: return online;
    case SHOW_OFFLINE: return !online;
    // Unassigned means online and with a serial text that no kit of the kit model holds.
    case SHOW_UNASSIGNED: return online && !(kitModel && kitModel->contains(name));
    case SHOW_DECA_UNASSIGNED_ANCHORS:
        // Anchors are UWB roles 1 and 2; an empty list shows every online anchor, otherwise only
        // those not in the list.
        if (!online || (uwbRole != 1 && uwbRole != 2))
            return false;
        return devsToFilter.isEmpty() || !devsToFilter.contains(serial);
    case SHOW_DECA_TAGS: return online && uwbRole == 0;
    // This filter does not look at the online state.
    case SHOW_UNASSIGNED_IN_KIT: return !devsToFilter.contains(serial);
    // Any other filter value shows every row that passed the type check.
    default: return true;
    }
}
