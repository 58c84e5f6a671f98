/*
 * Lists the raw-data kits for QML, sorted by name regardless of case, and keeps each kit's copied
 * device records in step with the live records in the devices model. update() receives a changed
 * device row, copies that device's live status into every kit that holds the serial, and then
 * moves each such kit's stored state forward where needed. Selection and the sensor-range
 * attribute are written back through setData.
 */
#include "Datalayer/MerkaKitModel.h"

#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerkaKit.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QtDebug>

#include <algorithm>

bool orderMerkaKitsOperatorCaseInsensitive(Storable* p1, Storable* p2)
{
    auto* k1 = qobject_cast<Kit*>(p1);
    auto* k2 = qobject_cast<Kit*>(p2);
    if (!k1 || !k2)
        return false;
    // "Kit A" sorts before "kit b" because both names are compared in lower case.
    return k1->getName().toLower() < k2->getName().toLower();
}

MerkaKitModel::MerkaKitModel(DevicesModel* devModel, MeasurementController* controller,
                             bool isKitsInMeasurement, QObject* parent)
    : KitModel(devModel, controller, isKitsInMeasurement, parent)
{
}

QVariant MerkaKitModel::data(const QModelIndex& index, int role) const
{
    // An invalid index is rejected by the check below, whatever this lookup returns.
    Kit* kit = getKitByIndex(index.row());
    if (!index.isValid() || !kit)
        return QVariant();
    switch (role) {
    case KitIDRole: return kit->getName();
    case SelectedRole: return kit->isSelected();
    // The stored attribute is returned as an integer.
    case RangeConfig: return kit->getKitAttribute(MerkaKit::ATTR_KIT_SENSOR_CONFIG).toInt();
    default: return QVariant();
    }
}

QHash<int, QByteArray> MerkaKitModel::roleNames() const
{
    return { { KitIDRole, "KitID" }, { SelectedRole, "KitSelected" }, { RangeConfig, "SensorRange" } };
}

int MerkaKitModel::getDevicesCount() const
{
    int count = 0;
    for (int row = 0; row < rowCount(); ++row) {
        if (Kit* kit = getKitByIndex(row))
            count += kit->getKitDeviceSerials().size();
    }
    return count;
}

QString MerkaKitModel::getFirstKitID() const
{
    Kit* first = getKitByIndex(0);
    // With no rows this returns "0".
    return first ? first->getName() : QStringLiteral("0");
}

QString MerkaKitModel::addKitToMeasurement(QString kitID, QString measurementID)
{
    Kit* kit = getKitByID(Helper::quint64FromHexString(kitID));
    Measurement* measurement = measurementController
            ? measurementController->getMeasurementOnHostById(Helper::quint64FromHexString(measurementID))
            : nullptr;
    if (!kit || !measurement)
        return QString();
    Kit* copy = measurement->copyKitToMeasurement(kit);
    // The copy's id is returned as lower-case hex. An empty string means the kit, the measurement
    // or the copy was missing.
    return copy ? QString::number(copy->getID(), 16) : QString();
}

void MerkaKitModel::updateKitState(Kit* kit)
{
    if (!kit)
        return;
    const auto all = [this, kit](CorventeDevice::DeviceState state) {
        return isKitInDeviceState(kit, state) == KIT_FULLY;
    };
    const int state = kit->getKitAttribute(MerkaKit::ATTR_KIT_STATE).toInt();
    // A configured kit starts running when all of its devices run or all of them wait to record. A
    // running kit stops when all of its devices are idle or all of them have a low battery. A
    // running kit with one idle device and one low-battery device matches neither rule, so it
    // stays running.
    if (state == MerkaKit::STATE_CONFIGURED
        && (all(CorventeDevice::STATE_RUNNING) || all(CorventeDevice::STATE_WAIT_RECORD)))
        setNewKitState(kit, MerkaKit::ATTR_KIT_STATE, MerkaKit::STATE_RUNNING);
    else if (state == MerkaKit::STATE_RUNNING
             && (all(CorventeDevice::STATE_IDLE) || all(CorventeDevice::STATE_LOW_BATTERY)))
        setNewKitState(kit, MerkaKit::ATTR_KIT_STATE, MerkaKit::STATE_STOPPED);
}

void MerkaKitModel::setKitUploaded(Kit* kit)
{
    // Sets the uploaded state whatever the current state is.
    setNewKitState(kit, MerkaKit::ATTR_KIT_STATE, MerkaKit::STATE_UPLOADED);
}

QList<Kit*> MerkaKitModel::kitsWithDevice(quint64 serial) const
{
    QList<Kit*> kits;
    for (int row = 0; row < rowCount(); ++row) {
        Kit* kit = getKitByIndex(row);
        if (kit && kit->getKitDeviceSerials().contains(serial))
            kits << kit;
    }
    return kits;
}

void MerkaKitModel::updateDevice(quint64 deviceSerial)
{
    // Devices that are not live in the devices model leave the kits' copies unchanged.
    CorventeDevice* live = devModel ? devModel->getDeviceBySerial(deviceSerial) : nullptr;
    if (!live)
        return;
    for (Kit* kit : kitsWithDevice(deviceSerial)) {
        auto* merkaKit = qobject_cast<MerkaKit*>(kit);
        CorventeDevice* copy = merkaKit ? merkaKit->getDevice(deviceSerial) : nullptr;
        // A kit that is not a MerkaKit, or that holds the live object itself, has nothing to copy
        // into.
        if (!copy || copy == live)
            continue;
        copy->setState(live->getState());
        copy->setOnline(live->getOnline());
        copy->setUsbConnected(live->getUsbConnected());
        copy->setBtConnected(live->getBtConnected());
        copy->setBatVoltage(live->getBatVoltage());
        copy->setWifiConnected(live->getWifiConnected());
        copy->newWifiLinkQuality(live->getWifiLinkQuality());
        copy->newPingTime(live->getPingTime());
        copy->setFeatures(live->getDeviceFeatures());
        copy->setMemoryLevel(live->getMemoryLevel());
    }
}

void MerkaKitModel::updateAllDevices()
{
    for (int row = 0; row < rowCount(); ++row) {
        Kit* kit = getKitByIndex(row);
        if (!kit)
            continue;
        // A serial held by several kits is updated once for each of those kits.
        for (quint64 serial : kit->getKitDeviceSerials())
            updateDevice(serial);
    }
}

void MerkaKitModel::update(QModelIndex indexStart, QModelIndex indexEnd, QVector<int> roles)
{
    Q_UNUSED(indexEnd)
    Q_UNUSED(roles)
    const quint64 serial = indexStart.isValid() && devModel
            ? Helper::quint64FromHexString(devModel->data(indexStart, DevicesModel::DeviceSerialRole).toString())
            : 0;
    updateDevice(serial);
    for (Kit* kit : kitsWithDevice(serial)) {
        updateKitState(kit);
        emitKitRowChanged(getKitIndexByID(kit->getID()));
    }
}

void MerkaKitModel::reorder()
{
    // The check skips building the log line when info logging is off.
    if (cvData().isInfoEnabled())
        qCInfo(cvData) << " Before ordering Merka Kits Model";
    sortList(orderMerkaKitsOperatorCaseInsensitive);
    if (cvData().isInfoEnabled())
        qCInfo(cvData) << " After ordering Merka Kits Model";
}

void MerkaKitModel::setData(int row, QVariant value, int roleName)
{
    Kit* kit = getKitByIndex(row);
    qDebug().noquote() << "Set value in Merka Kitsmodel. Role: " + QString::number(roleName) + " value: "
                              + value.toString() + " index: " + QString::number(row) + " Kit: "
                       << kit;
    if (!kit)
        return;
    // Roles other than these two are ignored, and so is a row that has no kit.
    if (roleName == SelectedRole)
        kit->setSelected(value.toBool());
    else if (roleName == RangeConfig)
        kit->setKitAttribute(MerkaKit::ATTR_KIT_SENSOR_CONFIG, value);
}
