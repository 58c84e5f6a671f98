#pragma once

#include <QSortFilterProxyModel>
#include <QString>

// What the filter proxies share: the source's row order (no sorting), the row count as
// `Count`, announced when the source's count changes, on updateFilter, which re-evaluates
// every row, and whenever rows enter or leave the proxy, so `Count` never shows a stale value.
class CountedFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_PROPERTY(int Count READ getModelCount NOTIFY modelCountChanged)
public:
    // `updateLogLine` is logged by every updateFilter.
    CountedFilterModel(QAbstractItemModel* source, QString updateLogLine, QObject* parent);

    int getModelCount() const { return rowCount(); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;

public slots:
    void updateFilter();

signals:
    void modelCountChanged();

private:
    void announceCount();
    // Announces the count when the proxy's rows changed it since the last announcement.
    void announceChangedCount();
    // The source's own count signal that follows a change of its rows.
    void sourceCountChanged();

    QString updateLogLine;
    // -1 until the count is first read.
    mutable int announcedCount = -1;
    // Announced during the source's current change of rows: its count signal adds nothing.
    bool announcedForSourceChange = false;
    // Inside updateFilter, which announces once at its end.
    bool updating = false;
};
