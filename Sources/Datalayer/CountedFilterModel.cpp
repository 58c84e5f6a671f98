#include "Datalayer/CountedFilterModel.h"

#include "Datalayer/StandardModel.h"

#include <QtDebug>

CountedFilterModel::CountedFilterModel(QAbstractItemModel* source, QString updateLogLine, QObject* parent)
    : QSortFilterProxyModel(parent), updateLogLine(updateLogLine)
{
    if (source) {
        // Before the proxy's own handlers, which already remove rows when the source is about
        // to remove them.
        const auto sourceChangeBegins = [this] { announcedForSourceChange = false; };
        connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, sourceChangeBegins);
        connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, sourceChangeBegins);
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this, sourceChangeBegins);
    }
    // No rowCount() here: the mapping it builds would use this class's filter, not the
    // subclass's.
    setSourceModel(source);
    if (auto* model = qobject_cast<StandardModel*>(source))
        connect(model, &StandardModel::modelCountChanged, this, &CountedFilterModel::sourceCountChanged);
    // After the proxy's own handler: a row that entered or left through its data.
    if (source)
        connect(source, &QAbstractItemModel::dataChanged, this, &CountedFilterModel::announceChangedCount);
    // The proxy's own row signals: after it has applied a change of the source.
    connect(this, &QAbstractItemModel::rowsInserted, this, &CountedFilterModel::announceChangedCount);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &CountedFilterModel::announceChangedCount);
    connect(this, &QAbstractItemModel::modelReset, this, &CountedFilterModel::announceChangedCount);
    connect(this, &QAbstractItemModel::layoutChanged, this, &CountedFilterModel::announceChangedCount);
}

int CountedFilterModel::rowCount(const QModelIndex& parent) const
{
    const int count = QSortFilterProxyModel::rowCount(parent);
    // The first count anyone reads is the one announced so far.
    if (!parent.isValid() && announcedCount < 0)
        announcedCount = count;
    return count;
}

void CountedFilterModel::updateFilter()
{
    qDebug().noquote() << updateLogLine;
    updating = true;
    invalidateFilter();
    updating = false;
    announceCount();
}

void CountedFilterModel::announceCount()
{
    announcedCount = rowCount();
    emit modelCountChanged();
}

void CountedFilterModel::announceChangedCount()
{
    if (updating || rowCount() == announcedCount)
        return;
    announcedForSourceChange = true;
    announceCount();
}

void CountedFilterModel::sourceCountChanged()
{
    // Said already, and nothing changed since.
    const bool redundant = announcedForSourceChange && rowCount() == announcedCount;
    announcedForSourceChange = false;
    if (!redundant)
        announceCount();
}
