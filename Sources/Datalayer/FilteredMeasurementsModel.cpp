#include "Datalayer/FilteredMeasurementsModel.h"

#include "Datalayer/MeasurementsModel.h"

FilteredMeasurementsModel::FilteredMeasurementsModel(QAbstractItemModel* source, Filter filter)
    : CountedFilterModel(source, QStringLiteral("Filtered measurements model: updating filter"), nullptr),
      thisFilter(filter)
{
}

void FilteredMeasurementsModel::showFromDate(QDateTime dateTime)
{
    showFromDateTime = dateTime;
    updateFilter();
}

void FilteredMeasurementsModel::showFromMeasurementName(QString name)
{
    showName = name;
    updateFilter();
}

bool FilteredMeasurementsModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex row = sourceModel()->index(sourceRow, 0, sourceParent);
    const int status = row.data(MeasurementsModel::MeasurementStatusRole).toInt();
    switch (thisFilter) {
    case FILTER_PENDING:
        if (status != 0)
            return false;
        break;
    case FILTER_ACTIVE:
        if (status != 1)
            return false;
        break;
    case FILTER_FINISHED:
        if (status != 2)
            return false;
        break;
    default: break;
    }
    if (showFromDateTime.isValid() && !(row.data(MeasurementsModel::StartTimeRole).toDateTime() > showFromDateTime))
        return false;
    if (!showName.isEmpty() && row.data(MeasurementsModel::LabelRole).toString() != showName)
        return false;
    return true;
}
