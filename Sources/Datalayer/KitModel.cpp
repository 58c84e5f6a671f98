/*
 * Lists kits for QML, either as the session's kit templates or as the kits of one bound
 * measurement, and sums the device state of selected kits into counters that QML reads. Device
 * data come from the devices model by serial, and each dataChanged there runs update, which
 * recomputes the counters. reloadStorables rebuilds the session list through a parallel file scan
 * started from an edition kit. Each loaded kit is merged into the listed objects by id, and scan
 * generations let only the newest scan list kits. Binding a measurement swaps in that
 * measurement's kit list until forgetMeasurement restores the model's own. This base answers role
 * data, state text and state updates with nothing.
 */
#include "Datalayer/KitModel.h"

#include "CorvenHelper.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/Track.h"
#include "Datalayer/ZipArchive.h"
#include "Helper.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerkaKit.h"
#include "Datalayer/VeskaKit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <QtDebug>

#include <quazip/JlCompress.h>

#include <algorithm>

namespace {
// Battery voltage above which a device counts as charged, in volts.
constexpr double kChargedVolts = 3.6;
}

KitModel::KitModel(DevicesModel* devModel, MeasurementController* controller, bool isKitsInMeasurement,
                   QObject* parent)
    : StandardModel(parent, true), devModel(devModel), measurementController(controller),
      isKitsInMeasurement(isKitsInMeasurement)
{
    // Without a devices model no device reads as online, so every kit gets KIT_NONE.
    if (devModel)
        connect(devModel, &QAbstractItemModel::dataChanged, this, &KitModel::update);
    // Counters start at zero before any update.
    resetSelectedKitsNumbers();
}

QVariant KitModel::data(const QModelIndex& index, int role) const
{
    // This base has no roles, so every query gives an empty variant.
    Q_UNUSED(index)
    Q_UNUSED(role)
    return QVariant();
}

QHash<int, QByteArray> KitModel::roleNames() const
{
    return QHash<int, QByteArray>();
}

void KitModel::reorder() {}

QString KitModel::kitStateToString(int state)
{
    // Every state maps to the same translatable text here.
    Q_UNUSED(state)
    return tr("Unknown Kit State");
}

void KitModel::addSelectedKitsToMeasurement(QString measurementID)
{
    Q_UNUSED(measurementID)
}

void KitModel::addAllOnlineKitsToMeasurement(quint64 measurementID)
{
    Q_UNUSED(measurementID)
}

bool KitModel::isKitAvailable(Kit* kit)
{
    // Available only when all devices are online, idle and charged. A kit with no device serials
    // gets KIT_NONE from each check and so is never available.
    return kit && isKitOnline(kit) == KIT_FULLY && isKitInDeviceState(kit, CorventeDevice::STATE_IDLE) == KIT_FULLY
           && areKitDevicesCharged(kit) == KIT_FULLY;
}

void KitModel::checkIfStateRevert(Measurement* measurement)
{
    Q_UNUSED(measurement)
}

bool KitModel::isKitActive(Kit* kit)
{
    // No kit counts as active here, so update also counts every running selected kit as running
    // for another measurement.
    Q_UNUSED(kit)
    return false;
}

void KitModel::addKit(Kit* kit)
{
    if (!kit)
        return;
    // A kit listed already stays the listed object (screens and selections hold it); a record
    // of it written elsewhere updates it.
    if (Kit* listed = getKitByID(kit->getID())) {
        if (listed != kit) {
            // The record from elsewhere is merged into the listed object, and the loaded duplicate
            // is disposed of.
            takeNewerRecord(listed, kit);
            // The row is repainted because its attribute values may have changed.
            emitKitRowChanged(dataList->indexOf(listed));
        }
        return;
    }
    // New ids go to the top of the list.
    prependItem(kit);
}

void KitModel::takeNewerRecord(Kit* kept, Kit* loaded)
{
    // Saves stamp the record: an equal stamp is the kept object's own last save, another one a
    // file written from elsewhere (a cloud download, an import, another session's kit of the
    // same id). Read again by the kit's own reader, which knows all of its kind's fields.
    if (loaded->getLastModification() != kept->getLastModification())
        kept->readRecordAgain();
    // The loaded object is never listed; it is retired and left to the event loop to free.
    loaded->retire();
    loaded->deleteLater();
}

void KitModel::listScannedKit(Kit* loaded, quint64 generation)
{
    if (!loaded)
        return;
    // A scan overtaken by a newer one: that one reads every file again. A kit deleted since the
    // scan read it is not listed again.
    if (generation != scanGeneration || !QFileInfo::exists(loaded->getAbsoluteFileName())) {
        loaded->retire();
        loaded->deleteLater();
        return;
    }
    // This is the object listed before the reload, if its id was set aside; the QPointer turns
    // null if that object was freed meanwhile.
    QPointer<Kit> kept = setAside.take(loaded->getID());
    // The old object is listed again with the file's values, unless a kit of that id is listed
    // already, e.g. one from an earlier file with the same id.
    if (kept && kept != loaded && !getKitByID(kept->getID())) {
        takeNewerRecord(kept, loaded);
        addKit(kept);
        return;
    }
    // Otherwise the loaded kit itself goes to addKit, which lists it or merges it by id.
    addKit(loaded);
}

void KitModel::scanEnded(quint64 generation)
{
    // A stale scan's end is ignored, so setAside still serves the scan that is running.
    if (generation != scanGeneration)
        return;
    // Kits whose files the scan did not find are no longer listed; they are not freed, as
    // before, since a screen may still hold one.
    setAside.clear();
    // Sorting waits until every scanned kit is in.
    reorder();
}

void KitModel::setData(int row, QVariant value, int roleName)
{
    // This base has no editable roles.
    Q_UNUSED(row)
    Q_UNUSED(value)
    Q_UNUSED(roleName)
}

void KitModel::updateKitState(Kit* kit)
{
    Q_UNUSED(kit)
}

void KitModel::setKitUploaded(Kit* kit)
{
    Q_UNUSED(kit)
}

Kit* KitModel::getKitByIndex(int index) const
{
    // qobject_cast gives null for an item that is not a kit.
    return qobject_cast<Kit*>(itemAt(index));
}

Kit* KitModel::getKitByID(quint64 kitID) const
{
    const int row = getKitIndexByID(kitID);
    return row < 0 ? nullptr : getKitByIndex(row);
}

int KitModel::getKitIndexByID(quint64 id) const
{
    // A linear scan that returns the first row with that id.
    for (int row = 0; row < rowCount(); ++row) {
        Kit* kit = getKitByIndex(row);
        if (kit && kit->getID() == id)
            return row;
    }
    return -1;
}

bool KitModel::contains(QString deviceSerial) const
{
    // Text that is not hexadecimal reads as 0.
    const quint64 serial = Helper::quint64FromHexString(deviceSerial);
    for (Storable* item : qAsConst(*dataList)) {
        auto* kit = qobject_cast<Kit*>(item);
        if (kit && kit->getKitDeviceSerials().contains(serial))
            return true;
    }
    return false;
}

QVariant KitModel::getDeviceData(quint64 serial, DevicesModel::DeviceRoles role) const
{
    // Unknown serials and a missing devices model give false. That reads as offline, state 0 and
    // not charged (the text "false" converts to 0 V).
    const int row = devModel ? devModel->getDeviceIndexBySerial(QString::number(serial, 16)) : -1;
    if (row < 0)
        return false;
    return devModel->data(devModel->index(row, 0), role);
}

KitModel::KitStateStatus KitModel::devicesMeeting(Kit* kit, const std::function<bool(quint64)>& meets) const
{
    if (!kit)
        return KIT_NONE;
    const QList<quint64> serials = kit->getKitDeviceSerials();
    // For example, 3 serials with 2 passing give KIT_PARTLY, 3 passing give KIT_FULLY and none
    // give KIT_NONE; a kit without serials gets KIT_NONE.
    const auto count = std::count_if(serials.begin(), serials.end(), meets);
    if (count == 0)
        return KIT_NONE;
    return count == serials.size() ? KIT_FULLY : KIT_PARTLY;
}

KitModel::KitStateStatus KitModel::isKitOnline(Kit* kit) const
{
    return devicesMeeting(kit, [this](quint64 serial) { return getDeviceData(serial, DevicesModel::OnlineRole).toBool(); });
}

KitModel::KitStateStatus KitModel::isKitOnline(quint64 kitID) const
{
    return isKitOnline(getKitByID(kitID));
}

KitModel::KitStateStatus KitModel::areKitDevicesCharged(Kit* kit) const
{
    return devicesMeeting(kit, [this](quint64 serial) {
        // The voltage arrives as text. Exactly 3.6 V, or text that does not parse as a number (0),
        // does not count as charged.
        return getDeviceData(serial, DevicesModel::BatteryVoltageRole).toString().toDouble() > kChargedVolts;
    });
}

KitModel::KitStateStatus KitModel::isKitInDeviceState(Kit* kit, CorventeDevice::DeviceState state) const
{
    return devicesMeeting(kit, [this, kit, state](quint64 serial) {
        const int reported = getDeviceData(serial, DevicesModel::StateRole).toInt();
        qDebug().noquote() << "Kit " + QString::number(kit->getID(), 16) + " device " + QString::number(serial)
                                  + "is in state " + CorvenHelper::devStateToString(reported);
        return reported == state;
    });
}

quint8 KitModel::getFullestKitMemory(Kit* kit) const
{
    // The result is the highest memory level among the kit's online devices, skipping offline ones
    // and unknown serials; it is 0 when none qualify.
    quint8 fullest = 0;
    if (!kit || !devModel)
        return fullest;
    for (quint64 serial : kit->getKitDeviceSerials()) {
        const CorventeDevice* device = devModel->getDeviceBySerial(serial);
        if (device && device->getOnline())
            fullest = std::max(fullest, device->getMemoryLevel());
    }
    return fullest;
}

bool KitModel::isKitAvailable(quint64 kitID)
{
    return isKitAvailable(getKitByID(kitID));
}

quint8 KitModel::getKitNumberInState(int stateAttribute, int targetState) const
{
    int count = 0;
    for (Storable* item : qAsConst(*dataList)) {
        auto* kit = qobject_cast<Kit*>(item);
        if (kit && kit->getKitAttribute(stateAttribute).toInt() == targetState)
            ++count;
    }
    // Clamped to 255 to fit the quint8 result.
    return quint8(std::min(count, 255));
}

void KitModel::setNewKitState(Kit* kit, int stateAttribute, int stateValue)
{
    // Only a differing value is passed on, because setKitState saves and signals even when nothing
    // changed.
    if (kit && kit->getKitAttribute(stateAttribute).toInt() != stateValue)
        kit->setKitState(stateAttribute, stateValue);
}

void KitModel::resetSelectedKitsNumbers()
{
    selectedKitsReady = 0;
    selectedKitsOnline = 0;
    selectedKitsCharged = 0;
    selectedKitsRunning = 0;
    selectedKitsNumber = 0;
    selectedKitsRunningOtherMeasurement = 0;
    selectedKitsFullestMemory = 0;
}

void KitModel::emitKitRowChanged(int row)
{
    // indexOf gives -1 for a kit not in the list, which makes an invalid index, so nothing is
    // emitted.
    const QModelIndex cell = index(row, 0);
    if (cell.isValid())
        emit dataChanged(cell, cell, QVector<int>());
}

void KitModel::update(QModelIndex indexStart, QModelIndex indexEnd, QVector<int> roles)
{
    Q_UNUSED(indexEnd)
    Q_UNUSED(roles)
    // Only the row of indexStart counts: callers pass indexes of either model.
    quint64 changedSerial = 0;
    // This is the serial of the device whose row changed. With no valid index (forceUpdate) it
    // stays 0, which matches a kit only if its serial list holds 0.
    if (indexStart.isValid() && devModel)
        changedSerial = Helper::quint64FromHexString(
            devModel->data(devModel->index(indexStart.row(), 0), DevicesModel::DeviceSerialRole).toString());

    int number = 0, online = 0, running = 0, runningOther = 0, charged = 0, ready = 0;
    quint8 fullestMemory = 0;
    // The state machine may change the list: walk a copy.
    const QList<Storable*> kits = *dataList;
    for (Storable* item : kits) {
        auto* kit = qobject_cast<Kit*>(item);
        if (!kit)
            continue;
        // Kits wearing the changed device have their state re-evaluated (in measurement mode) and
        // their row repainted.
        if (kit->getKitDeviceSerials().contains(changedSerial)) {
            if (isKitsInMeasurement)
                updateKitState(kit);
            emitKitRowChanged(dataList->indexOf(kit));
            emit modelCountChanged();
        }
        // In measurement mode every kit counts; in template mode only selected ones do.
        if (!kit->isSelected() && !isKitsInMeasurement)
            continue;
        ++number;
        qDebug().noquote() << "***Kit" + kit->getKitAttributeQML(1) + " is selected: total " + QString::number(number);
        // Counters nest. For example, a selected, fully online kit with one device running raises
        // number, online, running and, as no kit is active here, runningOther by one each. Ready
        // needs full charge and all devices idle.
        if (isKitOnline(kit) != KIT_FULLY)
            continue;
        ++online;
        if (isKitInDeviceState(kit, CorventeDevice::STATE_RUNNING) != KIT_NONE
            || isKitInDeviceState(kit, CorventeDevice::STATE_WAIT_RECORD) != KIT_NONE) {
            ++running;
            if (!isKitActive(kit))
                ++runningOther;
        }
        if (areKitDevicesCharged(kit) == KIT_FULLY) {
            ++charged;
            if (isKitInDeviceState(kit, CorventeDevice::STATE_IDLE) == KIT_FULLY) {
                ++ready;
                // Memory is taken only from ready kits.
                fullestMemory = std::max(fullestMemory, getFullestKitMemory(kit));
            }
        }
    }

    // Stores a counter and emits its change signal only when the value moved; the member pointer
    // picks the signal.
    const auto store = [this](auto& member, auto value, void (KitModel::*changed)()) {
        if (member != value) {
            member = value;
            emit(this->*changed)();
        }
    };
    // Each counter is compared on its own, so QML hears only about the figures that changed.
    store(selectedKitsRunning, running, &KitModel::selectedKitsRunningChanged);
    store(selectedKitsOnline, online, &KitModel::selectedKitsOnlineChanged);
    store(selectedKitsReady, ready, &KitModel::selectedKitsReadyChanged);
    store(selectedKitsCharged, charged, &KitModel::selectedKitsChargedChanged);
    store(selectedKitsFullestMemory, fullestMemory, &KitModel::selectedKitsMemoryChanged);
    store(selectedKitsNumber, number, &KitModel::selectedKitsNumberChanged);
    store(selectedKitsRunningOtherMeasurement, runningOther, &KitModel::selectedKitsRunningOtherMeasurementChanged);
}

void KitModel::setKitSelected(Kit* kit, bool selected)
{
    if (!kit)
        return;
    kit->setSelected(selected);
    if (!devModel)
        return;
    for (quint64 serial : kit->getKitDeviceSerials()) {
        const int row = devModel->getDeviceIndexBySerial(QString::number(serial, 16));
        // The index is built on this model only to carry the device's row, which update reads in
        // the devices model. A serial the devices model lacks gives row -1, an invalid index, so
        // update then runs with serial 0.
        const QModelIndex deviceRow = createIndex(row, 0);
        update(deviceRow, deviceRow, QVector<int>());
    }
}

void KitModel::selectEachKit(const std::function<bool(Kit*)>& selected)
{
    // Walks a copy of the list, as update does.
    const QList<Storable*> kits = *dataList;
    for (Storable* item : kits) {
        if (auto* kit = qobject_cast<Kit*>(item))
            setKitSelected(kit, selected(kit));
    }
}

namespace {
QList<quint64> kitIdsOf(Measurement* measurement)
{
    // A null measurement holds no kits, so every kit counts as outside it.
    return measurement ? measurement->getKitIDsInMeasurement() : QList<quint64>();
}
} // namespace

void KitModel::setAllKitsSelected(bool selected)
{
    selectEachKit([selected](Kit*) { return selected; });
}

void KitModel::setAvailableKitsSelected(Measurement* measurement)
{
    const QList<quint64> inMeasurement = kitIdsOf(measurement);
    // Selects the kits outside the measurement that are online, idle and charged, and deselects
    // all others.
    selectEachKit([&](Kit* kit) { return !inMeasurement.contains(kit->getID()) && isKitAvailable(kit); });
}

void KitModel::setAllKitsNotInMeasurementSelected(Measurement* measurement)
{
    const QList<quint64> inMeasurement = kitIdsOf(measurement);
    selectEachKit([&](Kit* kit) { return !inMeasurement.contains(kit->getID()); });
}

void KitModel::reloadStorables()
{
    // Kept aside by id until the scan lists the kit again: the listed object comes back,
    // updated, rather than a second object of the same file.
    for (Storable* item : qAsConst(*dataList)) {
        if (auto* kit = qobject_cast<Kit*>(item))
            setAside.insert(kit->getID(), kit);
    }
    // The list is emptied before the scan; kits come back one by one as the scan loads them.
    clear();
    // Another program holds the session: nothing of it is listed, nothing kept for a later scan.
    if (!CorvenHelper::claimSession()) {
        setAside.clear();
        return;
    }
    Kit* scanner = nullptr;
    switch (CorvenHelper::getInstance()->getSelectedApp()) {
    // The scanner is an edition kit used to find and read that edition's files; its
    // loadedKitFromDisk delivers each kit it reads.
    case CorvenHelper::VESKA: scanner = new VeskaKit(0); break;
    case CorvenHelper::DRIM: scanner = new DrimKit(0); break;
    case CorvenHelper::MERKA: scanner = new MerkaKit(0); break;
    // For an unknown edition nothing is scanned and the set-aside kits are dropped, so the list
    // stays empty.
    default: setAside.clear(); return;
    }
    // Only the newest of overlapping scans lists what it finds.
    const quint64 generation = ++scanGeneration;
    connect(scanner, &Kit::loadedKitFromDisk, this,
            [this, generation](Kit* loaded) { listScannedKit(loaded, generation); });
    connect(scanner, &Storable::scanFinished, this, [this, generation]() { scanEnded(generation); });
    scanner->scanForFilesAndLoadParallel(true);
}

void KitModel::forceUpdate()
{
    // With an invalid index the counters are recomputed without any kit row treated as changed.
    update(QModelIndex(), QModelIndex(), QVector<int>());
}

void KitModel::updateAllKitStates()
{
    const QList<Storable*> kits = *dataList;
    for (Storable* item : kits)
        updateKitState(qobject_cast<Kit*>(item));
}

void KitModel::exportKitsTo(QString targetPath)
{
    const QString stamp = QDateTime::currentDateTime().toString("yyyy_MM_dd_HH_mm_ss");
    // The target arrives from QML as a URL and is turned into a local path; the archive is named
    // KitsExport_ plus the local time, year to second.
    const QString archive = QUrl(targetPath).toLocalFile() + "/KitsExport_" + stamp + ".zip";
    const QString kitPath = CorvenHelper::getKitPath();
    qDebug().noquote() << "export kits in " + kitPath + " to " + archive;
    // Written beside the target first, so a failed run leaves an earlier archive whole.
    const QString partial = archive + ".part";
    QFile::remove(partial);
    // Creates the kit folder so compressDir finds one even before any kit was saved.
    QDir().mkpath(kitPath);
    if (!JlCompress::compressDir(partial, kitPath, true)) {
        QFile::remove(partial);
        qWarning().noquote() << "Kit export failed: " + archive;
        return;
    }
    // The earlier archive is removed only once the new one is complete, because QFile::rename does
    // not overwrite.
    QFile::remove(archive);
    if (!QFile::rename(partial, archive)) {
        QFile::remove(partial);
        qWarning().noquote() << "Kit export failed: " + archive;
    }
}

void KitModel::importKitsFrom(QString zipFile)
{
    // Not into a session another program holds.
    const QString inUse = CorvenHelper::getInstance()->sessionInUseProblem();
    if (!inUse.isEmpty()) {
        qWarning().noquote() << "Kits not imported:" << inUse;
        return;
    }
    const QString archive = QUrl(zipFile).toLocalFile();
    const QString kitPath = CorvenHelper::getKitPath();
    // Extracts inside the kit folder; the returned list is only counted for the log.
    const QStringList written = ZipArchive::extractDirInside(archive, kitPath);
    qDebug().noquote() << "imported << " + QString::number(written.size()) + " kits to " + kitPath + " from "
                              + archive;
    // The reload lists the imported kits, and listed ids whose stamps differ take the imported
    // values through takeNewerRecord.
    reloadStorables();
}

QString KitModel::deleteKitByIdQML(QString kitID)
{
    Kit* kit = getKitByID(Helper::quint64FromHexString(kitID));
    // An unknown id gives an empty text.
    return kit ? removeItem(kit) : QString();
}

bool KitModel::loadKitsForMeasurement(Measurement* measurement)
{
    // A null measurement keeps the bound one with its upload notifications.
    if (currentMeasurement && measurement) {
        disconnect(currentMeasurement, &Measurement::deviceUploaded, this, &KitModel::deviceUploaded);
    }
    // The model reset spans the swap of the list pointer, so views read every row again.
    beginResetModel();
    if (measurement) {
        currentMeasurement = measurement;
        connect(measurement, &Measurement::deviceUploaded, this, &KitModel::deviceUploaded);
        measurement->loadKitsForMeasurement();
        // The model now points at the measurement's own kit list, so changes there show here.
        dataList = measurement->getKitList();
        measurement->setKitInMeasurementModel(this);
        resetSelectedKitsNumbers();
        for (Storable* item : qAsConst(*dataList)) {
            registerItem(item);
            if (Kit* kit = qobject_cast<Kit*>(item))
                connect(kit, SIGNAL(kitStateChanged(int)), this, SIGNAL(kitStateChanged()), Qt::UniqueConnection);
        }
        checkIfStateRevert(measurement);
    }
    endResetModel();
    // The edition's order resets the model on its own.
    reorder();
    emit modelCountChanged();
    emit kitStateChanged();
    return true;
}

void KitModel::forgetMeasurement(Measurement* measurement)
{
    // Only the bound measurement is forgotten; any other call is ignored.
    if (measurement != currentMeasurement)
        return;
    beginResetModel();
    currentMeasurement = nullptr;
    // Back to the list from ownList, emptied, so no kit of the measurement stays shown.
    dataList = ownList();
    if (dataList)
        dataList->clear();
    endResetModel();
    emit modelCountChanged();
}

void KitModel::clearKitsInMeasurementList()
{
    if (!dataList)
        return;
    // Forwarding is disconnected before clearing, so cleared kits no longer reach kitStateChanged.
    for (Storable* item : qAsConst(*dataList)) {
        if (Kit* kit = qobject_cast<Kit*>(item))
            disconnect(kit, SIGNAL(kitStateChanged(int)), this, SIGNAL(kitStateChanged()));
    }
    clear();
}

void KitModel::deviceUploaded(quint64 deviceSerial, Measurement* measurement)
{
    if (!measurement || !measurement->getKitList())
        return;
    const QList<Storable*> kits = *measurement->getKitList();
    for (Storable* item : kits) {
        Kit* kit = qobject_cast<Kit*>(item);
        if (!kit)
            continue;
        const QList<quint64> serials = kit->getKitDeviceSerials();
        if (!serials.contains(deviceSerial))
            continue;
        // A kit counts as uploaded only when every device of it is; 2 of 3 uploaded leaves it
        // unchanged.
        const bool all = std::all_of(serials.begin(), serials.end(),
                                     [measurement](quint64 serial) { return measurement->isDeviceUploaded(serial); });
        if (all)
            setKitUploaded(kit);
    }
}

void KitModel::setDataByID(QString kitID, QVariant value, int roleName)
{
    const int row = getKitIndexByID(Helper::quint64FromHexString(kitID));
    if (row >= 0)
        setData(row, value, roleName);
}

QStringList KitModel::getKitIDs() const
{
    QStringList ids;
    // Lower-case hex ids in row order.
    for (int row = 0; row < rowCount(); ++row) {
        if (Kit* kit = getKitByIndex(row))
            ids << QString::number(kit->getID(), 16);
    }
    return ids;
}

bool KitModel::hasDataForTrack(QString kitID, int trackID) const
{
    Kit* kit = getKitByID(Helper::quint64FromHexString(kitID));
    // True once any device of the kit has a sample on that track in the bound measurement; false
    // without a bound measurement.
    if (!kit || !currentMeasurement)
        return false;
    const QList<quint64> serials = kit->getKitDeviceSerials();
    for (quint64 serial : serials) {
        Track* track = currentMeasurement->getDeviceTrack(serial, quint16(trackID));
        if (track && track->getNumberOfSamples() > 0)
            return true;
    }
    return false;
}

QVariant KitModel::getDataByID(QString kitID, int roleName) const
{
    // Empty or unknown ids give an empty text rather than an invalid variant.
    if (kitID.isEmpty())
        return QString();
    const int row = getKitIndexByID(Helper::quint64FromHexString(kitID));
    if (row < 0)
        return QString();
    return data(index(row, 0), roleName);
}

int KitModel::getKitIndexByIdQML(QString kitID) const
{
    return getKitIndexByID(Helper::quint64FromHexString(kitID));
}

QString KitModel::getKitAttribute(quint64 kitID, int kitAttribute) const
{
    Kit* kit = getKitByID(kitID);
    return kit ? kit->getKitAttributeQML(kitAttribute) : QString();
}

QString KitModel::getKitAttributeQML(QString kitIdStr, int kitAttribute) const
{
    return getKitAttribute(Helper::quint64FromHexString(kitIdStr), kitAttribute);
}

void KitModel::setKitAttribute(quint64 kitID, int kitAttribute, QString value)
{
    if (Kit* kit = getKitByID(kitID))
        kit->setKitAttribute(kitAttribute, value);
}

void KitModel::setKitAttributeQML(QString kitIdStr, int kitAttribute, QString value)
{
    setKitAttribute(Helper::quint64FromHexString(kitIdStr), kitAttribute, value);
}

Kit* KitModel::getKitByIdString(QString id) const
{
    Kit* kit = getKitByID(Helper::quint64FromHexString(id));
    // Kits handed to QML stay owned by C++, so the QML engine never deletes a listed kit.
    if (kit)
        QQmlEngine::setObjectOwnership(kit, QQmlEngine::CppOwnership);
    return kit;
}

KitModel::KitStateStatus KitModel::isKitOnlineQML(QString kitID) const
{
    return isKitOnline(Helper::quint64FromHexString(kitID));
}

KitModel::KitStateStatus KitModel::isKitInDeviceStateQML(Kit* kit, int deviceState) const
{
    // The int from QML is taken as a device state value.
    return isKitInDeviceState(kit, CorventeDevice::DeviceState(deviceState));
}
