#pragma once

#include "Datalayer/StandardModel.h"

#include <QString>
#include <QVariant>

#include <functional>

class HrBeltDevice;

// Belt order: the later whole second of the last report first, then the stronger signal.
// A strict weak ordering; non-belts come last.
bool orderHrBeltsOperator(Storable* p1, Storable* p2);

// The heart-rate belts that the sensors' Bluetooth low-energy scans reported or that were
// stored earlier, most recently seen first. Removing a belt erases its file.
class HrBeltModel : public StandardModel
{
    Q_OBJECT
public:
    enum HrRole {
        BtAddressRole = Qt::UserRole + 1,
        NameRole,
        RssiRole,
        TypeRole,
        LastUpdateRole,
        SecondsSinceLastUpdate,
        DisplayRole
    };
    Q_ENUM(HrRole)

    // Belts that no kit holds stay listed up to this number: scans in a crowded place would
    // otherwise grow the list and the belt folder without end.
    static constexpr int kMaxUnassignedBelts = 64;

    explicit HrBeltModel(QObject* parent = nullptr);

    // Tells which belt addresses (upper-case hex) a kit holds; without it no belt is held.
    void setAssignedCheck(std::function<bool(const QString& address)> isAssigned);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The first belt whose address is that number, else null.
    HrBeltDevice* getDeviceByBtAddress(quint64 btAddress) const;

public slots:
    // One scan report: updates a known belt or stores a new one, then re-sorts. The address
    // may carry ":" separators; one that reads as 0 is refused.
    void HeartBeltFound(QString BtAddress, QString ConnType, qint8 Rssi, QString Name);
    // Lists the belt unless its address is listed already. The model takes the record: one it
    // does not list is disposed of (a kit announces a new record on every add and reload).
    void addHrBelt(HrBeltDevice* belt);
    // Removes (and erases) every belt of that name; the objects stay. Empty when all went; else
    // why the first that stays listed could not go.
    QString deleteHrBelt(QString hrBeltName);
    // Disposes of the listed records and lists the stored belts anew.
    void reloadStorables();
    void reorder() override;

private:
    // Drops (and erases) the longest unseen belts that no kit holds, beyond the bound.
    void dropOldUnassignedBelts(HrBeltDevice* keep);

    std::function<bool(const QString& address)> isAssigned;
};
