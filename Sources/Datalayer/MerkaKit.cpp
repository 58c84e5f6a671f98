/*
 * Stores a raw-data kit's own copies of sensor device records and shows them in a DevicesModel
 * that lives on the main thread. Each record is owned through a shared pointer in deviceOwners,
 * and clones and the model's pending updates hold copies of those pointers. A record is therefore
 * deleted, on its own thread, only after the last holder lets go. refreshDevicesModel rebuilds the
 * item list after each change and hands it to the model on the model's thread. saveToStream writes
 * the kit head, a count and the records, and readRawDataFormat reads them back in the same order.
 */
#include "Datalayer/MerkaKit.h"

#include "Datalayer/DevicesModel.h"
#include "Log/LoggingCategories.h"

#include <QCoreApplication>
#include <QQmlEngine>

#include <QThread>
#include <QtDebug>

#include <memory>

namespace {

// Smallest device record: version, serial and two texts.
constexpr qint64 kMinDeviceRecordBytes = 8 + 8 + 4 + 4;

// Records may be shared with kits on other threads; each is deleted on its own.
void releaseRecord(CorventeDevice* device)
{
    // Deleting directly is allowed only on the record's own thread; otherwise deleteLater lets the
    // record's own event loop delete it.
    if (device->thread() == QThread::currentThread())
        delete device;
    else
        device->deleteLater();
}

QSharedPointer<CorventeDevice> owned(CorventeDevice* device)
{
    return QSharedPointer<CorventeDevice>(device, releaseRecord);
}

} // namespace

MerkaKit::MerkaKit(quint64 kitId) : Kit(kitId) {}

MerkaKit::MerkaKit(const MerkaKit& other) : Kit(other) {}

MerkaKit::~MerkaKit()
{
    if (!devicesInKitModel)
        return;
    // The model lives on the main thread; it lets go of the records there, then goes.
    DevicesModel* model = devicesInKitModel;
    // Copying the item list and the owner pointers into the lambda keeps both alive until the
    // model has dropped them on its own thread.
    auto items = deviceItems;
    const auto holders = deviceOwners.values();
    QMetaObject::invokeMethod(model, [model, items, holders]() {
        model->setDataList(nullptr);
        model->deleteLater();
    });
}

DevicesModel* MerkaKit::getDevicesModel()
{
    if (!devicesInKitModel)
        devicesInKitModel = new DevicesModel();
    qCDebug(cvThreading) << " MerkaKit::getDevicesModel() current Thread: " << QThread::currentThread()
                         << " model thread: " << devicesInKitModel->thread() << " gui thread is: "
                         << QCoreApplication::instance()->thread();
    refreshDevicesModel();
    QQmlEngine::setObjectOwnership(devicesInKitModel, QQmlEngine::CppOwnership);
    return devicesInKitModel;
}

void MerkaKit::refreshDevicesModel()
{
    if (!devicesInKitModel)
        return;
    // Each refresh uses a fresh list instead of editing the one the model may still be reading on
    // another thread.
    auto items = QSharedPointer<QList<Storable*>>::create();
    for (CorventeDevice* device : qAsConst(DevicesList))
        items->append(device);
    // The records stay alive while the model shows them.
    const auto holders = deviceOwners.values();
    DevicesModel* model = devicesInKitModel;
    deviceItems = items;
    // The captured holders keep every shown record alive until this call has run, even if the kit
    // drops the record first.
    auto show = [model, items, holders]() { model->setDataList(items.data()); };
    if (model->thread() == QThread::currentThread())
        show();
    else
        QMetaObject::invokeMethod(model, show);
}

void MerkaKit::addDevice(CorventeDevice* deviceToAdd, CorventeDevice::HumanDevicePosition position)
{
    // The duplicate check compares object pointers, so a different record object with the same
    // serial is still added.
    if (!deviceToAdd || DevicesList.contains(deviceToAdd))
        return;
    CorventeDevice* copy = deviceToAdd->clone();
    // Saved here, on the thread that made the copy, before it joins the kit's thread.
    copy->setDevicePosition(quint8(position));
    // Qt can only push an object from its current thread, so the copy is moved here, right after
    // this thread created it.
    if (copy->thread() != thread())
        copy->moveToThread(thread());
    DevicesList.prepend(copy);
    // Emitting persistentChanged signals that the kit's file should be written again.
    deviceOwners.insert(copy, owned(copy));
    refreshDevicesModel();
    emit persistentChanged(this);
}

CorventeDevice* MerkaKit::getDevice(quint64 devSerial) const
{
    for (CorventeDevice* device : DevicesList) {
        if (device->getSerial() == devSerial)
            return device;
    }
    qCCritical(cvData).noquote() << "Device with id " + QString::number(devSerial, 16)
                                        + " not found, returing NULL";
    return nullptr;
}

bool MerkaKit::hasDevice(quint64 serial) const
{
    for (const CorventeDevice* device : DevicesList) {
        if (device->getSerial() == serial)
            return true;
    }
    return false;
}

void MerkaKit::removeDevice(quint64 serial)
{
    // Walking backwards lets removeAt drop every match without skipping the entry that follows.
    for (int i = DevicesList.size() - 1; i >= 0; --i) {
        CorventeDevice* device = DevicesList.at(i);
        if (device->getSerial() != serial)
            continue;
        DevicesList.removeAt(i);
        // Refreshing while deviceOwners still holds the record means the refresh captures it, so
        // the record outlives the model's switch to the new list.
        refreshDevicesModel();
        deviceOwners.remove(device);
        emit persistentChanged(this);
    }
}

QList<quint64> MerkaKit::getKitDeviceSerials()
{
    QList<quint64> serials;
    for (const CorventeDevice* device : DevicesList)
        serials << device->getSerial();
    return serials;
}

MerkaKit* MerkaKit::clone() const
{
    // The copy holds the same record pointers and the same owner entries, so a record is freed
    // only when both kits have dropped it.
    auto* copy = new MerkaKit(0);
    copyIdentityTo(*copy);
    copy->DevicesList = DevicesList;
    copy->deviceOwners = deviceOwners;
    return copy;
}

void MerkaKit::saveToStream(QDataStream& stream)
{
    writeKitHead(stream);
    stream << quint32(DevicesList.size());
    for (const CorventeDevice* device : qAsConst(DevicesList))
        stream << device;
}

void MerkaKit::readRawDataFormat(QDataStream& stream)
{
    // No version gates: every known version is read in the current layout.
    qint64 version = 0;
    if (!readKitHead(stream, version))
        return;
    quint32 count = 0;
    stream >> count;
    // A count too large for the bytes left ends the read before anything is allocated.
    if (!RecordStream::countFits(stream, count, kMinDeviceRecordBytes))
        return;
    for (quint32 i = 0; i < count; ++i) {
        CorventeDevice* device = nullptr;
        stream >> device;
        // A record that fails to read ends the list, and the records read before it are kept.
        if (!device)
            return;
        DevicesList.append(device);
        deviceOwners.insert(device, owned(device));
    }
}

void MerkaKit::takeOverRawDataFormat(MerkaKit& from)
{
    takeOverKitFormat(from);
    // The two kits now share the records, so the one this data came from can go without freeing
    // them.
    DevicesList = from.DevicesList;
    deviceOwners = from.deviceOwners;
}

void MerkaKit::moveRecordsToOwnThread()
{
    for (CorventeDevice* device : qAsConst(DevicesList)) {
        // A record can only be moved by its current thread, so records made on other threads are
        // left where they are.
        if (device->thread() != thread() && device->thread() == QThread::currentThread())
            device->moveToThread(thread());
    }
}

bool MerkaKit::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** created)
{
    // The four callbacks build an empty kit, read the device part into it, take a read kit's data
    // over into this kit, and hand a read kit on once its records share its thread.
    return readStoredRecord<MerkaKit>(
        stream, replaceOwnValues, created, [] { return new MerkaKit(0); },
        [](MerkaKit& kit, QDataStream& in) { kit.readRawDataFormat(in); },
        [this](MerkaKit& from) { takeOverRawDataFormat(from); },
        [this](MerkaKit* kit) {
            // The records read here follow the kit to its thread.
            kit->moveRecordsToOwnThread();
            emit loadedKitFromDisk(kit);
        });
}
