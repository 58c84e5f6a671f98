/*
 * Exposes the stored interface items to QML by address, name and paired state, and finds an item
 * by address. The list itself lives in the StandardModel base, which this model tells to erase an
 * item's file when the item is removed.
 */
#include "Datalayer/InterfaceModel.h"

#include "Datalayer/InterfaceItem.h"

#include <QtDebug>

InterfaceModel::InterfaceModel(QObject* parent) : StandardModel(parent, true)
{
    setEraseFileOnRemove(true);
    qDebug() << " In InterfaceModel constructor.  pointer: " << this;
}

QVariant InterfaceModel::data(const QModelIndex& index, int role) const
{
    // Invalid indexes and rows that hold no interface item give an empty variant.
    auto* item = qobject_cast<InterfaceItem*>(index.isValid() ? itemAt(index.row()) : nullptr);
    if (!item)
        return QVariant();
    switch (role) {
    // The address is lower-case hex without leading zeros.
    case AddressRole: return QString::number(item->getBtAddress(), 16);
    case NameRole: return item->getName();
    case PairedRole: return item->isPaired();
    default: return QVariant();
    }
}

QHash<int, QByteArray> InterfaceModel::roleNames() const
{
    return { { AddressRole, "Address" }, { NameRole, "Name" }, { PairedRole, "IsPaired" } };
}

InterfaceItem* InterfaceModel::getInterfaceItem(quint64 address) const
{
    InterfaceItem* found = nullptr;
    for (Storable* entry : qAsConst(*dataList)) {
        auto* item = qobject_cast<InterfaceItem*>(entry);
        if (item && item->getBtAddress() == address)
            found = item;
    }
    return found;
}
