/*
 * Filters the kit model's rows against a list of kit ids and against each kit's online state. The
 * list comes either from a host measurement or from hex ids passed in directly. Each change to the
 * list reruns the filter.
 */
#include "Datalayer/FilteredKitsModel.h"

#include "Controller/MeasurementController.h"
#include "Datalayer/Kit.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Helper.h"

#include <QtDebug>

FilteredKitsModel::FilteredKitsModel(QAbstractItemModel* source, KitsFilter filter,
                                     MeasurementController* measurementController, DevicesModel* devModel,
                                     QObject* parent)
    : CountedFilterModel(source, QStringLiteral("updating device filter"), parent),
      measurementController(measurementController), kitModel(qobject_cast<KitModel*>(source)), thisFilter(filter)
{
    Q_UNUSED(devModel)
}

void FilteredKitsModel::setMeasurementID(QString measurementID)
{
    const quint64 id = Helper::quint64FromHexString(measurementID);
    Measurement* measurement = measurementController ? measurementController->getMeasurementOnHostById(id) : nullptr;
    // An unknown id or a missing controller empties the list. SHOW_WITH_IDS then shows nothing,
    // and SHOW_AVAILABLE shows every kit.
    kitsToShow = measurement ? measurement->getKitIDsInMeasurement() : QList<quint64>();
    qDebug().noquote() << "measurementID: " + measurementID + " has " + QString::number(kitsToShow.size()) + " kits";
    updateFilter();
}

void FilteredKitsModel::showWithIDs(QStringList ids)
{
    kitsToShow.clear();
    for (const QString& id : qAsConst(ids))
        kitsToShow << Helper::quint64FromHexString(id);
    updateFilter();
}

bool FilteredKitsModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    Q_UNUSED(sourceParent)
    Kit* kit = kitModel ? kitModel->getKitByIndex(sourceRow) : nullptr;
    if (!kit)
        return false;
    const quint64 kitID = kit->getID();
    switch (thisFilter) {
    // Both conditions must hold, so a fully online kit that is already in the list is hidden.
    case SHOW_ONLINE: return kitModel->isKitOnline(kitID) == KitModel::KIT_FULLY && !kitsToShow.contains(kitID);
    case SHOW_AVAILABLE: return !kitsToShow.contains(kitID);
    // Not every sensor of the kit is online.
    case SHOW_OFFLINE: return kitModel->isKitOnline(kitID) != KitModel::KIT_FULLY;
    case SHOW_WITH_IDS: return kitsToShow.contains(kitID);
    default: return false;
    }
}
