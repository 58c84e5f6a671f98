#pragma once

#include "Datalayer/StandardModel.h"

#include <QVariant>

class InterfaceItem;

// The Bluetooth devices that the PC's discovery found, newest first; never re-sorted. The
// interface manager fills it and keeps the addresses unique.
class InterfaceModel : public StandardModel
{
    Q_OBJECT
public:
    enum DeviceRoles { AddressRole = Qt::UserRole + 1, NameRole, PairedRole };
    Q_ENUM(DeviceRoles)

    explicit InterfaceModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The last item with that address, else null.
    InterfaceItem* getInterfaceItem(quint64 address) const;
};
