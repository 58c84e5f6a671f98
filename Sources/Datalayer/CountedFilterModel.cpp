#include "Datalayer/CountedFilterModel.h"

#include "Datalayer/StandardModel.h"

#include <QtDebug>

CountedFilterModel::CountedFilterModel(QAbstractItemModel* source, QString updateLogLine, QObject* parent)
    : QSortFilterProxyModel(parent), updateLogLine(updateLogLine)
{
    setSourceModel(source);
    if (auto* model = qobject_cast<StandardModel*>(source))
        connect(model, &StandardModel::modelCountChanged, this, &CountedFilterModel::modelCountChanged);
}

void CountedFilterModel::updateFilter()
{
    qDebug().noquote() << updateLogLine;
    invalidateFilter();
    emit modelCountChanged();
}
