#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QModelIndex>
#include <QString>

class Storable;

// Base order of the list models: descending display names (UTF-16 code units, case-sensitive).
// False when either item is null.
bool orderStorableOperator(Storable* p1, Storable* p2);

// A flat table model over a list of stored items: row i is element i of the list, one column
// per role of the subclass. The model follows the items' change signals, keeps its own order
// (reorder) and can erase an item's file when its row goes; an item whose file cannot be erased
// stays listed, so the list never shows less than the next start finds. It never deletes an
// item, and a list handed over with setDataList stays its owner's. Lives on the GUI thread.
class StandardModel : public QAbstractTableModel
{
    Q_OBJECT
    Q_PROPERTY(int Count READ getCount NOTIFY modelCountChanged)
public:
    // Without createLocalList the model has no list until setDataList.
    explicit StandardModel(QObject* parent = nullptr, bool createLocalList = true);
    ~StandardModel() override;

    // Flat table: a valid parent has no children.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    int getCount() const { return rowCount(); }

    QList<Storable*>* getDataList() const { return dataList; }
    // Follows the item's change signals; a second call makes no second connection.
    void registerItem(Storable* item);
    // Row 0; a null item is ignored.
    void prependItem(Storable* item);
    // Takes the first occurrence out (model reset); erases the item's file first when
    // erase-on-remove is set, also when the item was not listed. Empty when done; else the item
    // stays where it was and the text says why (see removeRowOrWhy).
    QString removeItem(Storable* item);
    // False for a row outside the list or a valid parent; nothing is erased then. False as well
    // when the row stays because its file could not be erased.
    Q_INVOKABLE bool removeRow(int row, const QModelIndex& parent = QModelIndex());
    // Empty when the row went (or there is no such row). With erase-on-remove the file goes
    // first; when it stays, so does the row, and the text says why: "Storage path not writable:
    // <path>" when the session folder cannot be written, else the file system's reason.
    QString removeRowOrWhy(int row);
    void clear();
    // Shows `list` from now on (model reset); the model changes it but never frees it.
    void setDataList(QList<Storable*>* list);

    void setEraseFileOnRemove(bool erase) { eraseFileOnRemove = erase; }
    void setUpdateFileOnChange(bool update) { updateFileOnChange = update; }
    void setReorder() { doReorderOnItemChanged = true; }
    void resetReorder() { doReorderOnItemChanged = false; }

    // The last row whose value of the named role reads as SearchValue, else -1. An unknown
    // role name compares role 0.
    Q_INVOKABLE int getIndexOfValue(QString SearchValue, QString Role);

    virtual void reorder();

public slots:
    // dataChanged for the item's first row; re-sorts when reorder-on-change is set.
    void ItemChanged(Storable* item);
    void updateOnDisk(Storable* item);

signals:
    void modelCountChanged();

protected:
    // The item of a row, or null outside the list.
    Storable* itemAt(int row) const;
    // The list the constructor made, or null.
    QList<Storable*>* ownList() const { return localList; }
    // Sorts the list inside a model reset with `before` as the ordering test.
    template <class Before>
    void sortList(Before before);

    bool doReorderOnItemChanged = false;
    QList<Storable*>* dataList = nullptr;
    bool eraseFileOnRemove = true;
    bool updateFileOnChange = true;

private:
    // Erases the item's file when erase-on-remove is set: empty when it is gone (or was never
    // written), else why it stays, also said in the log.
    QString eraseRefusal(Storable* item) const;

    // The list the constructor made, freed with the model.
    QList<Storable*>* localList = nullptr;
};

#include <algorithm>

template <class Before>
void StandardModel::sortList(Before before)
{
    beginResetModel();
    // Stable, so equal items keep their rows; the tests must be strict weak orderings.
    std::stable_sort(dataList->begin(), dataList->end(), before);
    endResetModel();
}
