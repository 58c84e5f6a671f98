#include "Datalayer/FilteredHrBeltModel.h"

#include "Datalayer/HrBeltModel.h"
#include "Datalayer/KitModel.h"

FilteredHrBeltModel::FilteredHrBeltModel(QAbstractItemModel* source, HrFilter filter, KitModel* kitModel,
                                         QObject* parent)
    : CountedFilterModel(source, QStringLiteral("updating heartrate filter"), parent), thisFilter(filter)
{
    if (kitModel && kitModel->inherits("VeskaKitModel"))
        this->kitModel = kitModel;
}

bool FilteredHrBeltModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (thisFilter != SHOW_UNASSIGNED)
        return true;
    if (!kitModel)
        return false;
    const QString address =
        sourceModel()->index(sourceRow, 0, sourceParent).data(HrBeltModel::BtAddressRole).toString();
    // The activity kit model answers isHrAssigned(QString); a model that cannot counts as
    // holding every belt.
    bool assigned = true;
    if (!QMetaObject::invokeMethod(kitModel, "isHrAssigned", Qt::DirectConnection, Q_RETURN_ARG(bool, assigned),
                                   Q_ARG(QString, address)))
        return false;
    return !assigned;
}
