/*
 * Narrows the measurement list by status code, by a start-time bound and by an exact label, and
 * all three must hold. Status 0 passes the pending filter and status 1 the active filter. Status 2
 * goes to active or finished depending on whether any of the measurement's sensors still has data
 * to upload, which is asked of the measurement itself.
 */
#include "Datalayer/FilteredMeasurementsModel.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"

#include <algorithm>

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
        // A stopped measurement whose data are not all uploaded is not done yet.
        if (status != 1 && !(status == 2 && awaitsData(sourceRow)))
            return false;
        break;
    case FILTER_FINISHED:
        if (status != 2 || awaitsData(sourceRow))
            return false;
        break;
    default: break;
    }
    // The bound is exclusive: a measurement that starts exactly at it is hidden.
    if (showFromDateTime.isValid() && !(row.data(MeasurementsModel::StartTimeRole).toDateTime() > showFromDateTime))
        return false;
    if (!showName.isEmpty() && row.data(MeasurementsModel::LabelRole).toString() != showName)
        return false;
    return true;
}

bool FilteredMeasurementsModel::awaitsData(int sourceRow) const
{
    auto* measurements = qobject_cast<MeasurementsModel*>(sourceModel());
    const QString id = sourceModel()->index(sourceRow, 0).data(MeasurementsModel::MeasurementIDRole).toString();
    // If the source is not the measurement model, or the row has no id, nothing counts as pending,
    // so a stopped row then counts as finished.
    const Measurement* measurement = measurements && !id.isEmpty() ? measurements->getByIdString(id) : nullptr;
    if (!measurement)
        return false;
    const QList<quint64> serials = measurement->getDeviceSerialsInMeasurement();
    // A measurement with no sensors listed has nothing pending.
    return std::any_of(serials.cbegin(), serials.cend(),
                       [measurement](quint64 serial) { return !measurement->isDeviceUploaded(serial); });
}
