#pragma once

#include "Datalayer/CountedFilterModel.h"

#include <QDateTime>
#include <QString>

// A view of the measurement model by status, start date and label. A stopped measurement
// whose sensors' data are not all uploaded is listed as active, not as finished.
class FilteredMeasurementsModel : public CountedFilterModel
{
    Q_OBJECT
public:
    enum Filter { FILTER_ANYSTATE = 0, FILTER_PENDING = 1, FILTER_ACTIVE = 2, FILTER_FINISHED = 3 };
    Q_ENUM(Filter)

    FilteredMeasurementsModel(QAbstractItemModel* source, Filter filter);

public slots:
    // Only measurements started after the bound; an invalid date-time removes it.
    void showFromDate(QDateTime dateTime);
    // Only measurements with exactly this label; empty text removes the condition.
    void showFromMeasurementName(QString name);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    // A sensor of the measurement in that source row has data not uploaded.
    bool awaitsData(int sourceRow) const;

    int thisFilter;
    QDateTime showFromDateTime;
    QString showName;
};
