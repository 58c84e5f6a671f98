/*
 * Keeps the list of heart-rate belts seen in scans, newest sighting first. A scan report either
 * refreshes a known belt, matched by its hex address, or saves and prepends a new one. Adding a
 * new belt then drops the longest-unseen belts that no kit holds, beyond a set maximum, and the
 * list is resorted. Disk loading goes through a scanner object whose signal feeds each belt into
 * the same duplicate-checked insert. Assignment is asked of a check the owner installs; without
 * one, no belt counts as held.
 */
#include "Datalayer/HrBeltModel.h"

#include "CorvenHelper.h"
#include "Datalayer/HrBeltDevice.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>

#include <algorithm>
#include <tuple>

namespace {
quint64 addressFromText(QString text)
{
    // Colons are dropped, so "A1:B2" and "A1B2" give the same number.
    return Helper::quint64FromHexString(text.remove(QLatin1Char(':')));
}
}

bool orderHrBeltsOperator(Storable* p1, Storable* p2)
{
    auto* b1 = qobject_cast<HrBeltDevice*>(p1);
    auto* b2 = qobject_cast<HrBeltDevice*>(p2);
    if (!b1 || !b2)
        return b1 && !b2;
    // Whole seconds first: comparing "less than a second apart" would not be transitive.
    const auto key = [](HrBeltDevice* belt) {
        return std::make_tuple(belt->getLastUpdate().toSecsSinceEpoch(), int(belt->getRssi()));
    };
    // Swapping the arguments gives descending order: the later sighting comes first, and within
    // the same second the higher RSSI comes first.
    return key(b2) < key(b1);
}

HrBeltModel::HrBeltModel(QObject* parent) : StandardModel(parent, true)
{
    setEraseFileOnRemove(true);
}

QVariant HrBeltModel::data(const QModelIndex& index, int role) const
{
    auto* belt = qobject_cast<HrBeltDevice*>(index.isValid() ? itemAt(index.row()) : nullptr);
    if (!belt)
        return QVariant();
    switch (role) {
    case BtAddressRole: return belt->getBtAddress();
    case NameRole: return belt->getName();
    case RssiRole: return int(belt->getRssi());
    case TypeRole: return belt->getType();
    case LastUpdateRole: return belt->getLastUpdate();
    case SecondsSinceLastUpdate: return belt->getSecondsSinceLastUpdate();
    case DisplayRole:
        return belt->getName() + QLatin1Char('_') + belt->getBtAddress() + QLatin1Char('_') + belt->getType();
    default: return QVariant();
    }
}

QHash<int, QByteArray> HrBeltModel::roleNames() const
{
    return {
        { BtAddressRole, "BtAddress" },
        { NameRole, "Name" },
        { RssiRole, "Rssi" },
        { TypeRole, "Type" },
        { LastUpdateRole, "LastUpdate" },
        { SecondsSinceLastUpdate, "SecondsSinceLastUpdate" },
        { DisplayRole, "DisplayName" },
    };
}

HrBeltDevice* HrBeltModel::getDeviceByBtAddress(quint64 btAddress) const
{
    // Both sides are compared as text in the form that getBtAddress produces, without leading
    // zeros.
    const QString wanted = QString::number(btAddress, 16).toUpper();
    for (Storable* item : qAsConst(*dataList)) {
        auto* belt = qobject_cast<HrBeltDevice*>(item);
        if (belt && belt->getBtAddress().toUpper() == wanted)
            return belt;
    }
    return nullptr;
}

void HrBeltModel::HeartBeltFound(QString BtAddress, QString ConnType, qint8 Rssi, QString Name)
{
    const QDateTime now = QDateTime::currentDateTime();
    const quint64 address = addressFromText(BtAddress);
    if (address == 0) {
        if (cvData().isWarningEnabled())
            qCWarning(cvData).noquote() << "Invalid heartrate belt, adress 0: " + Name;
        return;
    }
    if (HrBeltDevice* known = getDeviceByBtAddress(address)) {
        known->update(now, Rssi);
        ItemChanged(known);
    } else {
        auto* belt = new HrBeltDevice(now, address, Rssi, ConnType, Name);
        belt->saveToDisk();
        prependItem(belt);
        if (cvData().isInfoEnabled())
            qCInfo(cvData) << "Storing new Heartrate belt";
        // The new belt counts toward the limit even though it is never removed itself, so an
        // unassigned new belt can push out an older one.
        dropOldUnassignedBelts(belt);
    }
    reorder();
}

void HrBeltModel::setAssignedCheck(std::function<bool(const QString&)> check)
{
    isAssigned = std::move(check);
}

void HrBeltModel::dropOldUnassignedBelts(HrBeltDevice* keep)
{
    const auto held = [this](HrBeltDevice* belt) { return isAssigned && isAssigned(belt->getBtAddress()); };
    QList<HrBeltDevice*> unassigned;
    for (Storable* item : qAsConst(*dataList)) {
        auto* belt = qobject_cast<HrBeltDevice*>(item);
        if (belt && belt != keep && !held(belt))
            unassigned << belt;
    }
    // E.g. with the maximum at N, N older unassigned belts plus an unassigned new one give an
    // excess of 1, so only the oldest is removed.
    const int excess = unassigned.size() + (held(keep) ? 0 : 1) - kMaxUnassignedBelts;
    if (excess <= 0)
        return;
    // Oldest sighting first; the sort is stable, so belts seen at the same time keep their list
    // order.
    std::stable_sort(unassigned.begin(), unassigned.end(), [](HrBeltDevice* a, HrBeltDevice* b) {
        return a->getLastUpdate() < b->getLastUpdate();
    });
    for (int i = 0; i < excess; ++i)
        removeItem(unassigned.at(i));
}

void HrBeltModel::addHrBelt(HrBeltDevice* belt)
{
    if (!belt)
        return;
    // The round trip through text gives back the stored address. A second object with the same
    // address is deleted, and the listed one is kept.
    if (HrBeltDevice* listed = getDeviceByBtAddress(addressFromText(belt->getBtAddress()))) {
        if (listed != belt)
            belt->deleteLater();
        return;
    }
    prependItem(belt);
    reorder();
}

QString HrBeltModel::deleteHrBelt(QString hrBeltName)
{
    QString refusal;
    // Iterates over a copy because removal changes the list. Every belt with this name is removed,
    // and the first non-empty refusal is returned; the result is empty if all went.
    const QList<Storable*> rows = *dataList;
    for (Storable* item : rows) {
        auto* belt = qobject_cast<HrBeltDevice*>(item);
        if (!belt || belt->getName() != hrBeltName)
            continue;
        const QString why = removeItem(belt);
        if (refusal.isEmpty())
            refusal = why;
    }
    return refusal;
}

void HrBeltModel::reloadStorables()
{
    const QList<Storable*> dropped = *dataList;
    clear();
    for (Storable* belt : dropped)
        belt->deleteLater();
    // Another program holds the session.
    if (!CorvenHelper::claimSession())
        return;
    // The scanner never joins the list; it only loads files and hands each belt to addHrBelt
    // through its signal.
    auto* scanner = new HrBeltDevice;
    connect(scanner, &HrBeltDevice::loadedHrBeltDeviceFromDisk, this, &HrBeltModel::addHrBelt);
    scanner->scanForFilesAndLoadParallel(true);
}

void HrBeltModel::reorder()
{
    if (cvData().isInfoEnabled())
        qCInfo(cvData) << " Before ordering HeartRateBelt Model";
    sortList(orderHrBeltsOperator);
    if (cvData().isInfoEnabled())
        qCInfo(cvData) << " After ordering HeartRateBelt Model";
}
