// Devices, kits, flash addresses and status of a measurement.

#include "Datalayer/Measurement.h"

#include "CorvenHelper.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/MerkaKit.h"
#include "Datalayer/VeskaKit.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDir>
#include <QFile>
#include <QSignalBlocker>
#include <QtDebug>

#include <memory>

namespace {

// Serials and ids are written as lowercase hex without a prefix, so 255 becomes "ff". These
// strings are used both in log lines and in file and folder names.
QString hexText(quint64 value)
{
    return QString::number(value, 16);
}

// Every kit keeps its state as kit attribute 0.
int kitState(Kit* kit)
{
    // A missing or non-numeric attribute converts to 0.
    return kit->getKitAttribute(0).toInt();
}

} // namespace

// The set ignores a serial that is already present, but persistentChanged is still emitted.
void Measurement::addDeviceToMeasurement(quint64 deviceSerial)
{
    devicesInMeasurement.insert(deviceSerial);
    emit persistentChanged(this);
}

QList<quint64> Measurement::getDeviceSerialsInMeasurement() const
{
    // The order follows QSet iteration and is unspecified. Callers must not rely on it.
    return devicesInMeasurement.values();
}

QStringList Measurement::getDeviceSerialsStringInMeasurement() const
{
    QStringList serials;
    for (quint64 serial : devicesInMeasurement)
        serials << hexText(serial);
    return serials;
}

// Labels follow set iteration like the serial strings above, so the two lists line up only while
// the set is unchanged between the calls.
QStringList Measurement::getDeviceLabelsStringInMeasurement() const
{
    QStringList labels;
    for (quint64 serial : devicesInMeasurement)
        labels << CorvenHelper::getInstance()->getDeviceLabel(serial);
    return labels;
}

// A serial that is already recorded returns early and emits nothing. A new one emits
// persistentChanged first and deviceUploaded second.
void Measurement::addUploadedDevice(quint64 deviceSerial)
{
    if (devicesUploaded.contains(deviceSerial))
        return;
    devicesUploaded.insert(deviceSerial);
    emit persistentChanged(this);
    emit deviceUploaded(deviceSerial, this);
}

void Measurement::setDeviceNotUploaded(quint64 deviceSerial)
{
    // QSet::remove reports whether the serial was present, so the signal fires only on a real
    // change.
    if (devicesUploaded.remove(deviceSerial))
        emit persistentChanged(this);
}

void Measurement::addBtIdentificationToMeasurement(QString identification)
{
    // Duplicates are kept, and no persistentChanged is emitted.
    btIdentificationsInMeasurement.append(identification);
}

QString Measurement::getBtIdentificationsInMeasurement() const
{
    // Identifications are joined in insertion order, for example "a" and "b" give "a;b".
    return btIdentificationsInMeasurement.join(QLatin1Char(';'));
}

void Measurement::setLastUploadAddress(quint64 deviceSerial, quint32 address)
{
    // A later address for the same serial replaces the earlier one, and no signal is emitted.
    LastUploadAddresses.insert(deviceSerial, address);
}

// Only entries that from holds for this serial are copied; addresses this object already has for
// other serials stay. A sampling rate of 0 in from is skipped, and samplingRateChanged fires only
// when the rate actually changes. persistentChanged is emitted in every case.
void Measurement::takeUploadRecord(const Measurement& from, quint64 deviceSerial)
{
    if (from.StartAddress.contains(deviceSerial))
        StartAddress.insert(deviceSerial, from.StartAddress.value(deviceSerial));
    if (from.StopAddress.contains(deviceSerial))
        StopAddress.insert(deviceSerial, from.StopAddress.value(deviceSerial));
    if (from.LastUploadAddresses.contains(deviceSerial))
        LastUploadAddresses.insert(deviceSerial, from.LastUploadAddresses.value(deviceSerial));
    if (from.SamplingRate != 0 && from.SamplingRate != SamplingRate) {
        SamplingRate = from.SamplingRate;
        emit samplingRateChanged();
    }
    emit persistentChanged(this);
}

// When the record on disk is newer, this object's upload state for one device is merged into a
// fresh copy loaded from that record, and the copy is saved. This object itself is not written in
// that case. On failure, why (if non-null) receives the reason.
bool Measurement::saveUploadRecord(quint64 deviceSerial, QString* why)
{
    const auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (!storedRecordIsNewer()) {
        // A record that cannot be written is counted as a failed save, as every other one.
        saveToDiskImmediate();
        return true;
    }
    // The copy gets the same id and session path, so it loads and saves the same record file as
    // this measurement.
    Measurement stored(nullptr, StorableId);
    stored.setSessionDataPath(sessionDataPath());
    if (!stored.loadSelfFromDisk())
        return fail(tr("the newer record of the measurement could not be read"));
    {
        // One save, below, instead of one per change.
        const QSignalBlocker quiet(&stored);
        stored.takeUploadRecord(*this, deviceSerial);
        stored.addDeviceToMeasurement(deviceSerial);
        stored.addUploadedDevice(deviceSerial);
    }
    if (!stored.saveToDiskImmediate())
        return fail(tr("the newer record of the measurement could not be saved"));
    qCInfo(cvData).noquote() << "Upload of device" << hexText(deviceSerial) << "put into the newer record"
                             << getAbsoluteFileName();
    return true;
}

// A device counts as complete once progress is recorded and, if a stop address is known, the last
// address has reached it. For example, last 0x40 with stop 0x80 is incomplete, while last 0x80 is
// complete. With no stop address, any recorded progress counts as complete.
bool Measurement::uploadFromDeviceComplete(quint64 deviceSerial)
{
    const QString head = " Measurement " + hexText(StorableId);
    if (!LastUploadAddresses.contains(deviceSerial)) {
        qCInfo(cvData).noquote() << head + " incomplete for device: " + hexText(deviceSerial)
                + ", no progress information found. ";
        return false;
    }
    const quint32 last = LastUploadAddresses.value(deviceSerial);
    if (StopAddress.contains(deviceSerial) && last < StopAddress.value(deviceSerial)) {
        qCInfo(cvData).noquote() << head + " incomplete for device: " + hexText(deviceSerial)
                + ", last uploaded page: " + QString::number(last);
        return false;
    }
    qCInfo(cvData).noquote() << head + " complete for device: " + hexText(deviceSerial)
            + ", last uploaded page: " + QString::number(last);
    return true;
}

// qobject_cast yields null when the object is not of the edition's kit class, so a non-null result
// means the object matches app. Unknown apps also give null.
Kit* Measurement::editionKit(quint8 app, Storable* object)
{
    switch (app) {
    case CorvenHelper::VESKA:
        return qobject_cast<VeskaKit*>(object);
    case CorvenHelper::DRIM:
        return qobject_cast<DrimKit*>(object);
    case CorvenHelper::MERKA:
        return qobject_cast<MerkaKit*>(object);
    default:
        return nullptr;
    }
}

// The caller owns the returned kit. An unknown app gives null.
Kit* Measurement::newEditionKit(quint8 app, quint64 kitId)
{
    switch (app) {
    case CorvenHelper::VESKA:
        return new VeskaKit(kitId);
    case CorvenHelper::DRIM:
        return new DrimKit(kitId);
    case CorvenHelper::MERKA:
        return new MerkaKit(kitId);
    default:
        return nullptr;
    }
}

// ownKit runs even for a kit that is already listed; Qt::UniqueConnection keeps the forwarding
// connection from being made twice. Prepending keeps the newest kit at the front.
void Measurement::addKit(Kit* kit)
{
    if (!kit)
        return;
    ownKit(kit);
    if (!kitsList->contains(kit))
        kitsList->prepend(kit);
}

// The kit's files go into a folder named after the measurement's hex id. Its persistentChanged is
// re-emitted as the measurement's, and kitObjects maps the kit id to this object, replacing any
// earlier entry.
void Measurement::ownKit(Kit* kit)
{
    kit->setIsInMeasurement(true);
    kit->setStoragePath(sessionDataPath() + hexText(StorableId));
    connect(kit, &Storable::persistentChanged, this, &Storable::persistentChanged, Qt::UniqueConnection);
    kitObjects.insert(kit->getId(), kit);
}

// Null or an id already in the measurement gives null. The id is recorded and numberOfKitsChanged
// emitted before the clone is made. The clone's type is chosen by the currently selected app.
Kit* Measurement::copyKitToMeasurement(Kit* kit)
{
    if (!kit || kitsInMeasurement.contains(kit->getId()))
        return nullptr;
    kitsInMeasurement.insert(kit->getId());
    removedKits.remove(kit->getId());
    emit numberOfKitsChanged();
    Kit* copy = nullptr;
    switch (CorvenHelper::getInstance()->getSelectedApp()) {
    case CorvenHelper::VESKA:
        if (auto* veska = qobject_cast<VeskaKit*>(kit))
            copy = veska->clone();
        break;
    case CorvenHelper::DRIM:
        if (auto* drim = qobject_cast<DrimKit*>(kit))
            copy = drim->clone();
        break;
    case CorvenHelper::MERKA:
        if (auto* merka = qobject_cast<MerkaKit*>(kit))
            copy = merka->clone();
        break;
    default:
        qCCritical(cvData).noquote() << "FATAL: kit for application not defined! aborting...";
        return nullptr;
    }
    if (!copy) {
        // A kit of another edition cannot be copied as this edition's kit.
        qCCritical(cvData).noquote() << "Kit " + hexText(kit->getId()) + " is not a kit of the selected edition";
        return nullptr;
    }
    // The copy is listed and written to disk at once, so its file exists for later loads of the
    // kits.
    addKit(copy);
    copy->saveToDiskImmediate();
    return copy;
}

// The loaded kits are brought in line with the stored id set. The edition comes from the
// "selectedApp" setting. The method returns true in all cases.
bool Measurement::loadKitsForMeasurement()
{
    const QList<quint64> ids = getKitIDsInMeasurement();
    qCInfo(cvData).noquote() << "Measurement " + getLabel() + " has " + QString::number(ids.size()) + " kits to load";
    const quint8 app = CorvenHelper::selectedAppFromSetting(CorvenHelper::getInstance()->getSetting("selectedApp"));
    // Kits no longer of the measurement leave the list; one a run may still work with (the
    // measurement is held for processing) is not freed under it.
    for (int i = kitsList->size() - 1; i >= 0; --i) {
        // Walking backwards lets removeAt drop entries without skipping the one that shifts into
        // index i.
        Kit* kit = qobject_cast<Kit*>(kitsList->at(i));
        if (!kit || ids.contains(kit->getId()))
            continue;
        kitsList->removeAt(i);
        kitObjects.remove(kit->getId());
        if (!isHeldFor(HoldPurpose::Processing))
            kit->deleteLater();
    }
    QList<Storable*> loaded;
    for (quint64 id : ids) {
        // For measurement 0x1a and kit 0x2b this gives "<session>1a/2b.", and the edition's file
        // ending completes it.
        const QString path = sessionDataPath() + hexText(StorableId) + "/" + hexText(id) + ".";
        Kit* known = kitObjects.value(id).data();
        // An object of another edition is not reused, and a fresh kit is read instead.
        if (known && known != editionKit(app, known))
            known = nullptr;
        if (known) {
            // The same object again (a run may hold it, the page shows it), as stored now.
            std::unique_ptr<Kit> stored(newEditionKit(app, 0));
            if (stored && stored->loadManualFromDisk(path + stored->fileEnding()) && stored->getId() == id)
                known->takeStoredValues(*stored);
            loaded << known;
            qCInfo(cvData).noquote() << " Measurement " + generateFileName() + " reloads kit:  " + path;
            continue;
        }
        Kit* kit = newEditionKit(app, 0);
        if (!kit)
            continue;
        // A kit that is not read whole is nobody's.
        if (kit->loadManualFromDisk(path + kit->fileEnding())) {
            ownKit(kit);
            loaded << kit;
        } else {
            kit->deleteLater();
        }
        qCInfo(cvData).noquote() << " Measurement " + generateFileName() + " loads kit:  " + path;
    }
    // Newest id first, as kits are prepended when read one by one.
    kitsList->clear();
    // Reading backwards turns loaded order A, B, C into list order C, B, A.
    for (auto it = loaded.crbegin(); it != loaded.crend(); ++it)
        kitsList->append(*it);
    return true;
}

// The hex string is parsed to an id, and ids not in the measurement are ignored. Each list entry
// with that id is removed, with its signals emitted per entry. kitObjects and the kit object
// itself are left untouched.
void Measurement::removeKit(QString kitIDString)
{
    const quint64 kitId = Helper::quint64FromHexString(kitIDString);
    if (!kitsInMeasurement.contains(kitId))
        return;
    for (int i = kitsList->size() - 1; i >= 0; --i) {
        Kit* kit = qobject_cast<Kit*>(kitsList->at(i));
        if (!kit || kit->getId() != kitId)
            continue;
        kitsList->removeAt(i);
        kitsInMeasurement.remove(kitId);
        removedKits.insert(kitId);
        emit persistentChanged(this);
        emit numberOfKitsChanged();
        emit kitInMeasurementDeleted();
    }
}

// Only the visible list is searched. A miss is logged as critical.
Kit* Measurement::getKit(quint64 kitID)
{
    for (Storable* object : qAsConst(*kitsList)) {
        Kit* kit = qobject_cast<Kit*>(object);
        if (kit && kit->getId() == kitID)
            return kit;
    }
    qCCritical(cvData).noquote() << "Returning Null, Kit with id " + hexText(kitID) + " not found in measurement "
            + hexText(StorableId);
    return nullptr;
}

// Lookup order is the list first, then an owned object, then a read from disk. A file that fails
// to load, or holds another id, is deleted and gives null.
Kit* Measurement::kitForWork(quint64 kitID)
{
    if (!kitsInMeasurement.contains(kitID))
        return nullptr;
    for (Storable* object : qAsConst(*kitsList)) {
        Kit* kit = qobject_cast<Kit*>(object);
        if (kit && kit->getId() == kitID)
            return kit;
    }
    if (Kit* known = kitObjects.value(kitID).data())
        return known;
    const quint8 app = CorvenHelper::selectedAppFromSetting(CorvenHelper::getInstance()->getSetting("selectedApp"));
    auto* kit = newEditionKit(app, 0);
    if (!kit)
        return nullptr;
    const QString path = sessionDataPath() + hexText(StorableId) + "/" + hexText(kitID) + "." + kit->fileEnding();
    if (!kit->loadManualFromDisk(path) || kit->getId() != kitID) {
        delete kit;
        return nullptr;
    }
    // Not listed: the page that shows the list (or shows none) is not changed under it; the
    // next load of the kits lists this object.
    ownKit(kit);
    return kit;
}

QList<quint64> Measurement::getKitIDsInMeasurement() const
{
    return kitsInMeasurement.values();
}

QString Measurement::getFirstKitIdInMeasurementString() const
{
    const QList<quint64> ids = getKitIDsInMeasurement();
    // An empty set gives "0". Otherwise the result is whichever id the set yields first.
    return ids.isEmpty() ? QStringLiteral("0") : hexText(ids.first());
}

// Kits of another edition are skipped. For example, with three kits of which two have reached
// state, the result is STATUS_PARTLY.
Measurement::StateStatus Measurement::isInKitState(int state)
{
    if (kitsList->isEmpty())
        return STATUS_NONE;
    const quint8 app = CorvenHelper::getInstance()->getSelectedApp();
    bool all = true;
    bool any = false;
    for (Storable* object : qAsConst(*kitsList)) {
        Kit* kit = editionKit(app, object);
        if (!kit)
            continue;
        const bool reached = kit->isMinimumKitState(kitState(kit), state);
        all = all && reached;
        any = any || reached;
    }
    if (all)
        return STATUS_COMPLETELY;
    return any ? STATUS_PARTLY : STATUS_NONE;
}

bool Measurement::updateMeasurementStatus()
{
    // If no kit has reached state 2, the status is pending. If some have but none has reached 3,
    // it is active. Otherwise it is finished.
    const StateStatus running = isInKitState(2);
    const StateStatus stopped = isInKitState(3);
    quint8 status = MEASUREMENT_FINISHED;
    if (running == STATUS_NONE)
        status = MEASUREMENT_PENDING;
    else if (stopped == STATUS_NONE)
        status = MEASUREMENT_ACTIVE;
    // The status is stored only when the new value is numerically greater than the old one, so it
    // never moves back.
    if (status <= measurementStatus)
        return false;
    measurementStatus = status;
    emit measurementStatusChanged();
    emit persistentChanged(this);
    return true;
}

void Measurement::checkForDeletedMeasurements()
{
    const QString id = hexText(StorableId);
    // The loop iterates over a copy because entries are removed from devicesUploaded while it
    // runs. No persistentChanged is emitted.
    const QSet<quint64> uploaded = devicesUploaded;
    for (quint64 serial : uploaded) {
        const QString trackListFile = storagePath() + id + "/" + id + "_" + hexText(serial) + ".tst";
        if (!QFile::exists(trackListFile))
            devicesUploaded.remove(serial);
    }
}

void Measurement::clearDataForDevice(quint64 deviceSerial)
{
    // The upload mark and the loaded data are cleared before the files are removed. Failures to
    // delete are only logged, so the method goes on to the track-list file either way.
    setDeviceNotUploaded(deviceSerial);
    unloadAllDataForDevice(deviceSerial);
    const QString folder = sessionDataPath() + hexText(StorableId) + "/" + hexText(deviceSerial) + "/";
    qCDebug(cvData).noquote() << "clearDataForDevice, about to delete: " + folder;
    if (QDir(folder).exists() && !QDir(folder).removeRecursively())
        qCWarning(cvData).noquote() << " could not delete device dir: " + folder;
    // The device's track-list file names track files of that folder: it goes with them.
    const QString id = hexText(StorableId);
    const QString listFile = storagePath() + id + "/" + id + "_" + hexText(deviceSerial) + ".tst";
    if (QFile::exists(listFile) && !QFile::remove(listFile))
        qCWarning(cvData).noquote() << " could not delete track list file: " + listFile;
}
