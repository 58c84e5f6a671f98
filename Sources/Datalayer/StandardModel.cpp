/*
 * Implements the list-backed table model, where rows map straight to elements of dataList: either
 * the model's own list or one handed in by setDataList. Insertions and removals go through the
 * begin/end row or reset notifications so attached views stay in step. Every item added or handed
 * over is connected so its change signals reach ItemChanged. Removal first asks eraseRefusal,
 * which may erase the item's file, and the row leaves the list only when that succeeds or erasing
 * is off. Reordering sorts the list inside a model reset.
 */
#include "Datalayer/StandardModel.h"

#include "CorvenHelper.h"
#include "Datalayer/Storable.h"
#include "Log/LoggingCategories.h"

// True when p1's display name is greater, so "b" comes before "a".
bool orderStorableOperator(Storable* p1, Storable* p2)
{
    if (!p1 || !p2)
        return false;
    return p2->displayName() < p1->displayName();
}

StandardModel::StandardModel(QObject* parent, bool createLocalList) : QAbstractTableModel(parent)
{
    if (createLocalList) {
        localList = new QList<Storable*>;
        dataList = localList;
    }
}

StandardModel::~StandardModel()
{
    delete localList;
}

int StandardModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !dataList)
        return 0;
    return dataList->size();
}

int StandardModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // One column per role, so a subclass without roles has zero columns and index(row, 0) is
    // invalid for every row.
    return roleNames().size();
}

Storable* StandardModel::itemAt(int row) const
{
    if (!dataList || row < 0 || row >= dataList->size())
        return nullptr;
    return dataList->at(row);
}

void StandardModel::registerItem(Storable* item)
{
    if (!item)
        return;
    connect(item, &Storable::persistentChanged, this, &StandardModel::ItemChanged, Qt::UniqueConnection);
    connect(item, &Storable::volatileChanged, this, &StandardModel::ItemChanged, Qt::UniqueConnection);
}

void StandardModel::prependItem(Storable* item)
{
    if (!item)
        return;
    beginInsertRows(QModelIndex(), 0, 0);
    // Needs a list: the model must have been made with createLocalList or given one by
    // setDataList.
    dataList->prepend(item);
    registerItem(item);
    endInsertRows();
    emit modelCountChanged();
}

QString StandardModel::eraseRefusal(Storable* item) const
{
    QString why;
    // Empty when erasing is off, the item is null, the erase worked, or it failed without a
    // reason; eraseFromDisk leaves why empty when the file is not there.
    if (!eraseFileOnRemove || !item || item->eraseFromDisk(&why) || why.isEmpty())
        return QString();
    // A session that cannot be written is named as everywhere else in the program.
    const QString storage = CorvenHelper::getInstance()->storageProblem();
    // The session-wide storage problem wins over the file system's own reason.
    const QString reason = storage.isEmpty() ? why : storage;
    qCWarning(cvData).noquote() << QStringLiteral("%1 not deleted: %2").arg(item->entityName(), reason);
    return reason;
}

QString StandardModel::removeItem(Storable* item)
{
    const QString refusal = eraseRefusal(item);
    if (!refusal.isEmpty())
        return refusal;
    // A reset rather than row removal, since the row is not looked up; an item not listed changes
    // nothing, but the reset and modelCountChanged still fire.
    beginResetModel();
    dataList->removeOne(item);
    endResetModel();
    emit modelCountChanged();
    return QString();
}

bool StandardModel::removeRow(int row, const QModelIndex& parent)
{
    if (parent.isValid() || !itemAt(row))
        return false;
    // itemAt is checked here because removeRowOrWhy also answers empty for a missing row, which
    // would read as success.
    return removeRowOrWhy(row).isEmpty();
}

QString StandardModel::removeRowOrWhy(int row)
{
    Storable* item = itemAt(row);
    if (!item)
        return QString();
    const QString refusal = eraseRefusal(item);
    if (!refusal.isEmpty())
        return refusal;
    beginRemoveRows(QModelIndex(), row, row);
    dataList->removeAt(row);
    endRemoveRows();
    emit modelCountChanged();
    return QString();
}

void StandardModel::clear()
{
    beginResetModel();
    dataList->clear();
    endResetModel();
    emit modelCountChanged();
}

void StandardModel::setDataList(QList<Storable*>* list)
{
    beginResetModel();
    dataList = list;
    if (dataList) {
        // registerItem uses unique connections, so handing over the same list again connects
        // nothing twice; a null list shows no rows.
        for (Storable* item : qAsConst(*dataList))
            registerItem(item);
    }
    endResetModel();
    emit modelCountChanged();
}

int StandardModel::getIndexOfValue(QString SearchValue, QString Role)
{
    const QByteArray roleName = Role.toUtf8();
    const QHash<int, QByteArray> roles = roleNames();
    // An unknown role name maps to role 0.
    const int role = roles.key(roleName, 0);
    int found = -1;
    // No early exit, so the last match wins: if rows 1 and 3 match, the result is 3.
    for (int i = 0; i < rowCount(); ++i) {
        if (data(index(i, 0), role).toString() == SearchValue)
            found = i;
    }
    return found;
}

void StandardModel::reorder()
{
    if (cvData().isInfoEnabled())
        qCInfo(cvData) << " Before ordering Standard Model";
    sortList(orderStorableOperator);
    if (cvData().isInfoEnabled())
        qCInfo(cvData) << " After ordering Standard Model";
}

void StandardModel::ItemChanged(Storable* item)
{
    // indexOf finds the first occurrence; an item not listed gives an invalid index and no
    // dataChanged.
    const int row = dataList ? dataList->indexOf(item) : -1;
    const QModelIndex cell = row >= 0 ? index(row, 0) : QModelIndex();
    // A model without roles has no cell to report.
    if (cell.isValid())
        emit dataChanged(cell, cell, QVector<int>());
    // Runs even when the item is not in the list.
    if (doReorderOnItemChanged)
        reorder();
}

void StandardModel::updateOnDisk(Storable* item)
{
    // Writes only when update-on-change is set; saveToDisk may only start the lazy-save timer.
    if (updateFileOnChange && item)
        item->saveToDisk();
}
