/*
 * Hides heart-rate belts that an activity kit already holds, but only when the filter asks for
 * unassigned belts. With any other filter, every source row passes.
 */
#include "Datalayer/FilteredHrBeltModel.h"

#include "Datalayer/HrBeltModel.h"
#include "Datalayer/VeskaKitModel.h"

FilteredHrBeltModel::FilteredHrBeltModel(QAbstractItemModel* source, HrFilter filter, KitModel* kitModel,
                                         QObject* parent)
    : CountedFilterModel(source, QStringLiteral("updating heartrate filter"), parent), thisFilter(filter),
      kitModel(qobject_cast<VeskaKitModel*>(kitModel))
{
}

bool FilteredHrBeltModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (thisFilter != SHOW_UNASSIGNED)
        return true;
    // Without an activity kit model there is no way to check assignment, so in the unassigned view
    // every row is hidden.
    if (!kitModel)
        return false;
    const QString address =
        sourceModel()->index(sourceRow, 0, sourceParent).data(HrBeltModel::BtAddressRole).toString();
    return !kitModel->isHrAssigned(address);
}
