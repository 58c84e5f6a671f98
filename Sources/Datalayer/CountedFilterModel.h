#pragma once

#include <QSortFilterProxyModel>
#include <QString>

// What the filter proxies share: the source's row order (no sorting), the row count as
// `Count`, announced when the source's count changes and on updateFilter, which re-evaluates
// every row.
class CountedFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(int Count READ getModelCount NOTIFY modelCountChanged)
public:
    // `updateLogLine` is logged by every updateFilter.
    CountedFilterModel(QAbstractItemModel* source, QString updateLogLine, QObject* parent);

    int getModelCount() const { return rowCount(); }

public slots:
    void updateFilter();

signals:
    void modelCountChanged();

private:
    QString updateLogLine;
};
