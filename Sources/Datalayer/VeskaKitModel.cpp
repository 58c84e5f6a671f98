/*
 * Lists VeskaKits for QML and moves each kit through its measurement states. data and setData map
 * roles to kit attributes and to device readings, and createKit and setData keep the list sorted
 * by name. updateKitState is the state machine: it reads the current measurement, the autoMode
 * setting and the device states, then advances a kit and emits stopKit, startUploadKit or
 * startProcessKit. setKitUploaded and deviceUploadFailed feed results back into it. On load,
 * checkIfStateRevert undoes states that an ended program left half done.
 */
#include "Datalayer/VeskaKitModel.h"

#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "CorvenHelper.h"
#include "Datalayer/HrBeltDevice.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKit.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "TypedSetting.h"

#include <QDateTime>
#include <QtDebug>

namespace {
// Measurements stored before this version did not record their uploaded devices.
constexpr quint64 kUploadedDevicesVersion = 20170706;

// A missing or non-number state attribute reads as 0, which is the stored number of
// STATE_CONFIGURED.
int kitState(const Kit* kit)
{
    return kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt();
}

// Has the same {source, value} shape as the kit's own getters and is used for ids that name no
// kit.
QJsonObject defaultValue(int value)
{
    return QJsonObject{ { QStringLiteral("source"), int(VeskaKit::VALUE_DEFAULT) },
                        { QStringLiteral("value"), value } };
}
} // namespace

bool orderKitsOperatorCaseInsensitive(Storable* p1, Storable* p2)
{
    auto* k1 = qobject_cast<VeskaKit*>(p1);
    auto* k2 = qobject_cast<VeskaKit*>(p2);
    // An entry that is not a VeskaKit is never ordered before anything. Names compare lowercased,
    // so "alpha" sorts before "Bravo"; a plain comparison would reverse them because "B" comes
    // before "a".
    if (!k1 || !k2)
        return false;
    return k1->getName().toLower() < k2->getName().toLower();
}

// autoMode is read from the setting once, here. It steers pastStop and automatic processing in
// updateKitState.
VeskaKitModel::VeskaKitModel(DevicesModel* devModel, MeasurementController* controller, bool isKitsInMeasurement,
                             QObject* parent)
    : KitModel(devModel, controller, isKitsInMeasurement, parent),
      autoMode(TypedSetting::readBool(QStringLiteral("VESKA/AutomaticMode")))
{
    // The base's own emissions reach the property's notify signal too.
    connect(this, &KitModel::kitStateChanged, this, &VeskaKitModel::kitStateChanged);
}

QVariant VeskaKitModel::data(const QModelIndex& index, int role) const
{
    // An invalid index, an empty row or a kit of another type gives an empty QVariant for every
    // role.
    auto* kit = qobject_cast<VeskaKit*>(index.isValid() ? getKitByIndex(index.row()) : nullptr);
    if (!kit)
        return QVariant();
    switch (role) {
    // The id is written as lowercase hex, so 255 gives "ff". The QML calls below parse it back
    // with quint64FromHexString.
    case KitIDRole: return QString::number(kit->getID(), 16);
    case KitNameRole: return kit->getKitAttributeQML(VeskaKit::ATTR_KIT_NAME);
    case KitStateRole: return kitState(kit);
    case HipDeviceRole: return kit->getKitAttributeQML(VeskaKit::ATTR_HIP_SERIAL);
    case BackpackDeviceRole: return kit->getKitAttributeQML(VeskaKit::ATTR_BACKPACK_SERIAL);
    case HrAddressRole: return kit->getKitAttributeQML(VeskaKit::ATTR_HR_ADDRESS);
    case HrNameRole: return kit->getKitAttributeQML(VeskaKit::ATTR_HR_NAME);
    case HrTypeRole: return kit->getKitAttributeQML(VeskaKit::ATTR_HR_TYPE);
    // The online, battery and charging roles are looked up in the devices model by the serial that
    // the kit stores for that sensor.
    case BackpackOnlineRole: return getDeviceData(kit->getBpSerial(), DevicesModel::OnlineRole);
    case HipOnlineRole: return getDeviceData(kit->getHipSerial(), DevicesModel::OnlineRole);
    case HipBatteryRole: return getDeviceData(kit->getHipSerial(), DevicesModel::BatteryVoltageRole);
    case BackpackBatteryRole: return getDeviceData(kit->getBpSerial(), DevicesModel::BatteryVoltageRole);
    case HipChargingRole: return getDeviceData(kit->getHipSerial(), DevicesModel::IsChargingRole);
    case BackpackChargingRole: return getDeviceData(kit->getBpSerial(), DevicesModel::IsChargingRole);
    case SelectedRole: return kit->isSelected();
    case RestingEnergyRole: return kit->getREE();
    case KitStatsRole: return getKitStats(kit);
    default: return QVariant();
    }
}

QHash<int, QByteArray> VeskaKitModel::roleNames() const
{
    return {
        { KitIDRole, "KitID" },
        { KitNameRole, "KitName" },
        { KitStateRole, "KitCurrentState" },
        { HipDeviceRole, "KitHipDevice" },
        { BackpackDeviceRole, "KitBackpackDevice" },
        { HrAddressRole, "KitHrAddress" },
        { HrNameRole, "KitHrName" },
        { HrTypeRole, "KitHrType" },
        { BackpackOnlineRole, "KitBackpackOnline" },
        { HipOnlineRole, "KitHipOnline" },
        { HipBatteryRole, "KitHipBattery" },
        { BackpackBatteryRole, "KitBackpackBattery" },
        { HipChargingRole, "KitHipCharging" },
        { BackpackChargingRole, "KitBackpackCharging" },
        { SelectedRole, "KitSelected" },
        { RestingEnergyRole, "REE" },
        { KitStatsRole, "KitStats" },
    };
}

QString VeskaKitModel::kitStateToString(int state)
{
    // Switches on the stored number, not the rank. Numbers outside the enum read as "Unknown Kit
    // State".
    switch (state) {
    case VeskaKit::STATE_CONFIGURED: return tr("Idle");
    case VeskaKit::STATE_INITIALIZED: return tr("Initializing");
    case VeskaKit::STATE_RUNNING: return tr("Running");
    case VeskaKit::STATE_STOPPED: return tr("Stopped");
    case VeskaKit::STATE_UPLOADED: return tr("Uploaded");
    case VeskaKit::STATE_PROCESSED: return tr("Processed");
    case VeskaKit::STATE_UPLOADING: return tr("Uploading");
    case VeskaKit::STATE_PROCESSING: return tr("Processing");
    default: return tr("Unknown Kit State");
    }
}

bool VeskaKitModel::isKitAvailable(Kit* kit)
{
    if (!KitModel::isKitAvailable(kit))
        return false;
    // In a measurement only a kit that was not started there yet.
    return !isKitsInMeasurement || kit->getKitAttributeQML(VeskaKit::ATTR_KIT_STATE) == QLatin1String("0");
}

bool VeskaKitModel::isKitActive(Kit* kit)
{
    // A null kit is inactive, and so is a kit whose state reads 0.
    return kit && kitState(kit) != VeskaKit::STATE_CONFIGURED;
}

void VeskaKitModel::updateKitState(Kit* kit)
{
    if (!kit)
        return;
    const int state = kitState(kit);
    qDebug().noquote() << "Kit " + kit->getKitAttributeQML(VeskaKit::ATTR_KIT_NAME) + "is in state"
                              + kitStateToString(state);
    // none holds when no device of the kit is in the given state; all holds when every device is
    // (KIT_FULLY).
    const auto none = [this, kit](CorventeDevice::DeviceState deviceState) {
        return isKitInDeviceState(kit, deviceState) == KIT_NONE;
    };
    const auto all = [this, kit](CorventeDevice::DeviceState deviceState) {
        return isKitInDeviceState(kit, deviceState) == KIT_FULLY;
    };
    // quiet holds when no device waits to record, runs, initializes or is disconnected.
    const auto quiet = [&none] {
        return none(CorventeDevice::STATE_WAIT_RECORD) && none(CorventeDevice::STATE_RUNNING)
               && none(CorventeDevice::STATE_INIT) && none(CorventeDevice::STATE_NOT_CONNECTED);
    };
    // pastStop holds only when there is a current measurement, the mode is automatic and the
    // measurement's stop time has passed.
    const auto pastStop = [this] {
        return currentMeasurement && autoMode && currentMeasurement->getStopTime() < QDateTime::currentDateTime();
    };

    // A kit that became running or stopped is looked at again at once: the condition of its
    // next step may hold already, and no further device change may come to trigger it.
    bool lookAgain = false;
    switch (state) {
    case VeskaKit::STATE_INITIALIZED:
        // The kit counts as started when all devices are running or all are waiting to record. A
        // mix of the two does not advance it.
        if (all(CorventeDevice::STATE_RUNNING) || all(CorventeDevice::STATE_WAIT_RECORD)) {
            setNewKitState(kit, VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_RUNNING);
            lookAgain = true;
        }
        break;
    // Quiet devices stop the kit. Otherwise, once the stop time has passed in automatic mode,
    // stopKit is emitted and the kit stays running until a later call finds it quiet.
    case VeskaKit::STATE_RUNNING:
        if (quiet()) {
            setNewKitState(kit, VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_STOPPED);
            lookAgain = true;
        } else if (pastStop())
            emit stopKit(kit);
        break;
    case VeskaKit::STATE_STOPPED:
        // After a failed upload the kit is asked again only once a sensor came back: else a
        // sensor that keeps failing would be read over and over.
        if (currentMeasurement && uploadFailedKits.contains({ currentMeasurement->getMeasurementID(), kit->getID() })) {
            // The entry is removed only when some sensor is offline. The break still ends this
            // call, so the upload can start at the next call at the earliest.
            if (isKitOnline(kit) != KIT_FULLY)
                uploadFailedKits.remove({ currentMeasurement->getMeasurementID(), kit->getID() });
            break;
        }
        // An upload needs both a passed stop time in automatic mode and quiet devices, so in
        // manual mode this call never starts one.
        if (pastStop() && quiet()) {
            kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_UPLOADING);
            emit startUploadKit(currentMeasurement->getMeasurementID(), kit);
        }
        break;
    case VeskaKit::STATE_UPLOADED:
        // Processing starts by itself only in automatic mode; otherwise the kit stays uploaded.
        if (currentMeasurement && autoMode) {
            kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSING);
            emit startProcessKit(currentMeasurement->getMeasurementID(), kit, kVeskaProcessorId);
        }
        break;
    case VeskaKit::STATE_PROCESSED:
        // An outdated result is renewed whether or not the mode is automatic.
        if (currentMeasurement && kit->isProcessingNeeded(kVeskaProcessorId)) {
            kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSING);
            emit startProcessKit(currentMeasurement->getMeasurementID(), kit, kVeskaProcessorId);
        }
        break;
    default: break;
    }
    // This recursion ends: lookAgain is set only on entering RUNNING or STOPPED, and a stopped kit
    // never sets it. So an initialized kit leads to at most two further calls.
    if (lookAgain)
        updateKitState(kit);
}

void VeskaKitModel::setKitUploaded(Kit* kit)
{
    if (!kit)
        return;
    // States only advance here: a kit already processing or processed keeps its results; a
    // new processing goes through resetKitProcessed.
    if (!kit->isMinimumKitState(kitState(kit), VeskaKit::STATE_UPLOADED))
        setNewKitState(kit, VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_UPLOADED);
    // Example: an uploading kit (rank 5) becomes UPLOADED, while a processing kit (rank 7) keeps
    // its state. The state machine then runs, and for an uploaded kit in automatic mode it starts
    // processing.
    updateKitState(kit);
}

quint64 VeskaKitModel::createKit(QString kitName, QString sensorHip, QString sensorBackpack, QString hrAddress,
                                 QString hrName, QString hrType)
{
    // Each new kit starts configured with a fresh 64-bit id. Sorting after addKit moves it to its
    // name's place, so it need not be the last row.
    auto* kit = new VeskaKit(Helper::generateId64Bit());
    kit->setKitAttribute(VeskaKit::ATTR_KIT_NAME, kitName);
    kit->setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, sensorHip);
    kit->setKitAttribute(VeskaKit::ATTR_BACKPACK_SERIAL, sensorBackpack);
    kit->setKitAttribute(VeskaKit::ATTR_HR_ADDRESS, hrAddress);
    kit->setKitAttribute(VeskaKit::ATTR_HR_NAME, hrName);
    kit->setKitAttribute(VeskaKit::ATTR_HR_TYPE, hrType);
    kit->setKitAttribute(VeskaKit::ATTR_KIT_STATE, int(VeskaKit::STATE_CONFIGURED));
    addKit(kit);
    reorder();
    return kit->getID();
}

QString VeskaKitModel::createKitQML(QString kitName, QString sensorHip, QString sensorBackpack, QString hrAddress,
                                    QString hrName, QString hrType)
{
    // Returns the same id that createKit returns, as the hex text that the model's other QML calls
    // take.
    return QString::number(createKit(kitName, sensorHip, sensorBackpack, hrAddress, hrName, hrType), 16);
}

void VeskaKitModel::addKit(Kit* kit)
{
    if (!kit)
        return;
    const QString beltAddress = kit->getKitAttributeQML(VeskaKit::ATTR_HR_ADDRESS);
    // A kit with a stored belt address announces a belt built from that address and the kit's belt
    // type and name, before the kit is listed. A kit with an empty address announces none.
    if (!beltAddress.isEmpty()) {
        emit foundKitHrBelt(new HrBeltDevice(QDateTime::fromSecsSinceEpoch(0), Helper::quint64FromHexString(beltAddress),
                                             -127, kit->getKitAttributeQML(VeskaKit::ATTR_HR_TYPE),
                                             kit->getKitAttributeQML(VeskaKit::ATTR_HR_NAME)));
    }
    // One row per kit: a listed id updates the listed kit.
    KitModel::addKit(kit);
}

void VeskaKitModel::setData(int row, QVariant value, int roleName)
{
    Kit* kit = getKitByIndex(row);
    qDebug().noquote() << "Set value in Kitsmodel. Role: " + QString::number(roleName) + " value: " + value.toString()
                              + " index: " + QString::number(row) + " Kit: "
                              + (kit ? QString::number(kit->getID(), 16) : QString());
    if (!kit)
        return;
    switch (roleName) {
    // Renaming sorts the list again, so the kit may move to another row.
    case KitNameRole:
        kit->setKitAttribute(VeskaKit::ATTR_KIT_NAME, value);
        reorder();
        break;
    case HipDeviceRole: kit->setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, value); break;
    case BackpackDeviceRole: kit->setKitAttribute(VeskaKit::ATTR_BACKPACK_SERIAL, value); break;
    case HrAddressRole: kit->setKitAttribute(VeskaKit::ATTR_HR_ADDRESS, value); break;
    case HrNameRole: kit->setKitAttribute(VeskaKit::ATTR_HR_NAME, value); break;
    case HrTypeRole: kit->setKitAttribute(VeskaKit::ATTR_HR_TYPE, value); break;
    case SelectedRole: setKitSelected(kit, value.toBool()); break;
    // All other roles are ignored here, including the state and the device readings.
    default: break;
    }
}

bool VeskaKitModel::isHrAssigned(QString hrAddress) const
{
    // Walks every row and compares the stored address as text, so the match is exact and
    // case-sensitive.
    for (int row = 0; row < rowCount(); ++row) {
        Kit* kit = getKitByIndex(row);
        if (kit && kit->getKitAttributeQML(VeskaKit::ATTR_HR_ADDRESS) == hrAddress)
            return true;
    }
    return false;
}

VeskaKit* VeskaKitModel::veskaKitByID(const QString& kitID) const
{
    // Returns null for an id that names no kit or names a kit of another type.
    return qobject_cast<VeskaKit*>(getKitByID(Helper::quint64FromHexString(kitID)));
}

double VeskaKitModel::getREE(QString kitID) const
{
    VeskaKit* kit = veskaKitByID(kitID);
    // Gives 0 when the id names no VeskaKit.
    return kit ? kit->getREE() : 0;
}

QJsonObject VeskaKitModel::getAge(QString kitID) const
{
    VeskaKit* kit = veskaKitByID(kitID);
    return kit ? kit->getAge() : defaultValue(CorvenHelper::DEFAULT_SOLDIER_AGE);
}

QJsonObject VeskaKitModel::getWeight(QString kitID) const
{
    VeskaKit* kit = veskaKitByID(kitID);
    return kit ? kit->getWeight() : defaultValue(CorvenHelper::DEFAULT_SOLDIER_WEIGHT);
}

QJsonObject VeskaKitModel::getHeight(QString kitID) const
{
    VeskaKit* kit = veskaKitByID(kitID);
    return kit ? kit->getHeight() : defaultValue(CorvenHelper::DEFAULT_SOLDIER_HEIGHT);
}

QJsonObject VeskaKitModel::getMaxHR(QString kitID) const
{
    VeskaKit* kit = veskaKitByID(kitID);
    // Without a kit the default maximum is a fixed constant, while a kit of its own falls back to
    // 220 minus its age.
    return kit ? kit->getMaxHR() : defaultValue(CorvenHelper::DEFAULT_SOLDIER_MAXIMUM_HR);
}

QJsonObject VeskaKitModel::getRestingHR(QString kitID) const
{
    VeskaKit* kit = veskaKitByID(kitID);
    return kit ? kit->getRestingHR() : defaultValue(CorvenHelper::DEFAULT_SOLDIER_RESTING_HR);
}

quint8 VeskaKitModel::getKitsProcessed() const
{
    // Counts the kits whose state attribute holds STATE_PROCESSED.
    return getKitNumberInState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSED);
}

QStringList VeskaKitModel::getKitStats(VeskaKit* kit) const
{
    const QStringList nothing{ QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-") };
    if (!currentMeasurement || !kit)
        return nothing;
    // The statistics come from the stats track of the hip sensor in the current measurement.
    Track* stats = currentMeasurement->getDeviceTrack(kit->getHipSerial(), Track::DSP_VESKA_MEASUREMENT_STATS);
    if (!stats)
        return nothing;
    const quint32 first = stats->getMinSampleNumber();
    const quint32 last = stats->getMaxSampleNumber();
    // The whole sample range is requested before reading and released with the same bounds
    // afterwards, so the request and release always pair up.
    stats->requestData(first, last);
    bool exact = false;
    bool inexact = false;
    const QList<double> ratios = stats->getVectorSample(1, &exact, &inexact, 0, QList<double>());
    stats->releaseData(first, last);
    // Exactly three values are shown, each with two decimals, so 0.5 gives "0.50". Any other count
    // shows three dashes.
    if (ratios.size() != 3)
        return nothing;
    QStringList texts;
    for (double ratio : ratios)
        texts << QString::number(ratio, 'f', 2);
    return texts;
}

void VeskaKitModel::reorder()
{
    // The debug lines are built only when the category is enabled.
    if (cvData().isDebugEnabled())
        qCDebug(cvData) << " Before ordering Veska Kits Model";
    sortList(orderKitsOperatorCaseInsensitive);
    if (cvData().isDebugEnabled())
        qCDebug(cvData) << " After ordering Veska Kits Model";
}

bool VeskaKitModel::copyConfiguredKit(Measurement* measurement, Kit* kit)
{
    Kit* copy = measurement->copyKitToMeasurement(kit);
    if (!copy)
        return false;
    // The copy starts configured, whatever state the kit has in the list.
    copy->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_CONFIGURED);
    qDebug().noquote() << "added kit " + copy->getKitAttributeQML(VeskaKit::ATTR_KIT_NAME) + " to measurement";
    return true;
}

void VeskaKitModel::addSelectedKitsToMeasurement(QString measurementID)
{
    Measurement* measurement = measurementController
            ? measurementController->getMeasurementOnHostById(Helper::quint64FromHexString(measurementID))
            : nullptr;
    if (!measurement)
        return;
    // Iterates over a copy of the list, so changes to dataList during the loop do not disturb it.
    const QList<Storable*> kits = *dataList;
    for (Storable* item : kits) {
        auto* kit = qobject_cast<Kit*>(item);
        if (!kit || !kit->isSelected())
            continue;
        // Selection is cleared even when the copy fails. The measurement is saved once, after the
        // loop.
        kit->setSelected(false);
        if (!copyConfiguredKit(measurement, kit))
            qDebug() << "ERROR: kit already in measurment!!!";
    }
    measurement->saveToDisk();
}

void VeskaKitModel::addAllOnlineKitsToMeasurement(quint64 measurementID)
{
    Measurement* measurement =
            measurementController ? measurementController->getMeasurementOnHostById(measurementID) : nullptr;
    // Every kit loses its selection, even when no measurement is found. Only fully online kits are
    // copied, and nothing is saved here.
    const QList<Storable*> kits = *dataList;
    for (Storable* item : kits) {
        auto* kit = qobject_cast<Kit*>(item);
        if (!kit)
            continue;
        kit->setSelected(false);
        if (measurement && isKitOnline(kit) == KIT_FULLY)
            copyConfiguredKit(measurement, kit);
    }
}

void VeskaKitModel::resetKitProcessed(QString kitID)
{
    Kit* kit = getKitByID(Helper::quint64FromHexString(kitID));
    if (!kit || kitState(kit) != VeskaKit::STATE_PROCESSED)
        return;
    kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_UPLOADED);
    // The state machine then starts processing again only in automatic mode. In manual mode the
    // kit stays uploaded.
    updateKitState(kit);
}

bool VeskaKitModel::reprocessKit(QObject* measurementObject, QString kitID)
{
    auto* measurement = qobject_cast<Measurement*>(measurementObject);
    const quint64 id = Helper::quint64FromHexString(kitID);
    // Finds the kit by id in the measurement's loaded kit list. Returns null when there is no
    // measurement or no list.
    const auto listed = [measurement, id]() -> Kit* {
        if (!measurement || !measurement->getKitList())
            return nullptr;
        for (Storable* item : qAsConst(*measurement->getKitList())) {
            auto* kit = qobject_cast<Kit*>(item);
            if (kit && kit->getID() == id)
                return kit;
        }
        return nullptr;
    };
    Kit* kit = listed();
    // The measurement's page let go of its kits when the main window went back to the list.
    if (measurement && !kit && measurement->getKitIDsInMeasurement().contains(id)) {
        measurement->loadKitsForMeasurement();
        kit = listed();
    }
    // Refusals are checked in this order: kit not found, rank below UPLOADED, kit processing. The
    // last check is needed on its own because PROCESSING ranks 7, above UPLOADED's 6.
    QString refusal;
    if (!kit)
        refusal = tr("the kit was not found");
    else if (!kit->isMinimumKitState(kitState(kit), VeskaKit::STATE_UPLOADED))
        refusal = tr("the kit's data are not uploaded");
    else if (kitState(kit) == VeskaKit::STATE_PROCESSING)
        refusal = tr("the kit is being processed");
    if (!refusal.isEmpty()) {
        qCWarning(cvDsp).noquote() << "Kit" << kitID << "not processed again:" << refusal;
        NotificationHub::instance()->sendProgressProcess(tr("Processing failed: ") + refusal, -1.0);
        return false;
    }
    // Its results stay until the run replaces them.
    kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_UPLOADED);
    // The kit is only set to uploaded; nothing here starts processing.
    return true;
}

void VeskaKitModel::deviceUploadFailed(quint64 deviceSerial, quint64 measurementID)
{
    // Only failures for the current measurement count, and only while the model has a list.
    if (!currentMeasurement || currentMeasurement->getMeasurementID() != measurementID || !dataList)
        return;
    // Nothing is written into a session being left or a measurement deleted: the next load
    // takes a kit left uploading back to stopped.
    if (!Measurement::newWorkRefusal(Measurement::NewWork::Upload).isEmpty() || currentMeasurement->isRetired()
        || (measurementController && measurementController->getMeasurementOnHostById(measurementID) != currentMeasurement))
        return;
    const QList<Storable*> kits = *dataList;
    for (Storable* item : kits) {
        auto* kit = qobject_cast<VeskaKit*>(item);
        // Every uploading kit that holds the failed serial goes back to stopped, not only the
        // first one found.
        if (!kit || kitState(kit) != VeskaKit::STATE_UPLOADING || !kit->getKitDeviceSerials().contains(deviceSerial))
            continue;
        // A fully online kit is recorded, so updateKitState waits for a sensor to drop before
        // asking again. A kit with a sensor already offline is not recorded, and it can be
        // uploaded again once it is quiet after its stop time.
        if (isKitOnline(kit) == KIT_FULLY)
            uploadFailedKits.insert({ measurementID, kit->getID() });
        kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_STOPPED);
    }
}

void VeskaKitModel::populateDevicesUploadedLegacy(Measurement* measurement)
{
    // Only measurements stored before version 20170706 are filled in, such as one of version
    // 20170101.
    if (!measurement || measurement->getSerializationVersion() >= kUploadedDevicesVersion
        || !measurement->getKitList())
        return;
    const QList<Storable*> kits = *measurement->getKitList();
    for (Storable* item : kits) {
        auto* kit = qobject_cast<VeskaKit*>(item);
        if (!kit || !kit->isMinimumKitState(kitState(kit), VeskaKit::STATE_UPLOADED))
            continue;
        // Marks both sensors of each kit that is at least uploaded, skipping serial 0 and serials
        // already listed.
        for (quint64 serial : { kit->getHipSerial(), kit->getBpSerial() }) {
            if (serial != 0 && !measurement->isDeviceUploaded(serial))
                measurement->addUploadedDevice(serial);
        }
    }
}

void VeskaKitModel::checkIfStateRevert(Measurement* measurement)
{
    if (!measurement)
        return;
    // This must come first. Without it, every kit of an old measurement would find its sensors
    // missing below and drop to stopped.
    populateDevicesUploadedLegacy(measurement);
    measurement->checkForDeletedMeasurements();
    if (!measurement->getKitList())
        return;
    ProcessorController* processors = measurementController ? measurementController->getProcessorController() : nullptr;
    const QList<Storable*> kits = *measurement->getKitList();
    for (Storable* item : kits) {
        auto* kit = qobject_cast<VeskaKit*>(item);
        if (!kit)
            continue;
        const int state = kitState(kit);
        const auto missing = [measurement](quint64 serial) {
            return serial != 0 && !measurement->isDeviceUploaded(serial);
        };
        // Example: a processed kit whose backpack serial is not among the uploaded devices goes
        // back to stopped, so its data are uploaded again.
        if (kit->isMinimumKitState(state, VeskaKit::STATE_UPLOADED)
            && (missing(kit->getHipSerial()) || missing(kit->getBpSerial()))) {
            // Data gone: uploaded again before anything is processed.
            kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_STOPPED);
            continue;
        }
        // Only what an ended program left: a kit whose upload or run goes (the page opened
        // again meanwhile) keeps its state.
        switch (state) {
        case VeskaKit::STATE_UPLOADING:
            if (!measurement->isHeldFor(HoldPurpose::Upload))
                kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_STOPPED);
            break;
        case VeskaKit::STATE_PROCESSING:
            // A processing kit returns to uploaded unless the processor controller has its run
            // queued. Without a controller it always returns.
            if (!processors || !processors->isKitRunQueued(measurement->getMeasurementID(), kit->getID()))
                kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_UPLOADED);
            break;
        // An initialized kit is taken as running on load.
        case VeskaKit::STATE_INITIALIZED: kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_RUNNING); break;
        default: break;
        }
    }
}
