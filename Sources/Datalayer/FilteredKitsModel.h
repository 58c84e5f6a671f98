#pragma once

#include "Datalayer/CountedFilterModel.h"

#include <QList>
#include <QStringList>

class DevicesModel;
class KitModel;
class MeasurementController;

// A view of the kit model: fully online kits, kits not in a list of ids, kits not fully
// online, or exactly the kits of the list.
class FilteredKitsModel : public CountedFilterModel
{
    Q_OBJECT
public:
    enum KitsFilter { SHOW_ONLINE = 0, SHOW_AVAILABLE = 1, SHOW_OFFLINE = 2, SHOW_WITH_IDS = 3 };
    Q_ENUM(KitsFilter)

    // The device model is not kept.
    FilteredKitsModel(QAbstractItemModel* source, KitsFilter filter, MeasurementController* measurementController,
                      DevicesModel* devModel, QObject* parent = nullptr);

    // The id list becomes the kits of the host measurement with that hex id (empty when unknown).
    Q_INVOKABLE void setMeasurementID(QString measurementID = QString());
    // The id list becomes these hex ids, in order.
    Q_INVOKABLE void showWithIDs(QStringList ids);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    MeasurementController* measurementController;
    KitModel* kitModel;
    int thisFilter;
    QList<quint64> kitsToShow;
};
