#pragma once

#include "Datalayer/CountedFilterModel.h"

class KitModel;
class VeskaKitModel;

// A view of the heart-rate-belt model: all belts, or those that no activity kit holds.
class FilteredHrBeltModel : public CountedFilterModel
{
    Q_OBJECT
public:
    enum HrFilter { SHOW_ALL = 0, SHOW_UNASSIGNED = 1 };
    Q_ENUM(HrFilter)

    // Only the activity kit model knows belt assignments; any other kit model is not kept.
    FilteredHrBeltModel(QAbstractItemModel* source, HrFilter filter, KitModel* kitModel, QObject* parent = nullptr);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    int thisFilter;
    VeskaKitModel* kitModel = nullptr;
};
