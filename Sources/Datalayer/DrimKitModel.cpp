/*
 * Keeps the list of running kits sorted by athlete name and moves each kit, along with the record
 * of the run that holds it, through configured, running, stopped, uploaded and processed.
 * updateKitState and setKitUploaded move states forward as the sensors report device states or
 * uploads. checkIfStateRevert takes uploaded or processed kits back to stopped when a foot's data
 * are gone. Every state change passes through setRunKitState. dueKits picks what processRun hands
 * to the processor, and getSplitBasedModels turns split averages into two JSON tables.
 */
#include "Datalayer/DrimKitModel.h"

#include "Controller/ProcessorController.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtDebug>

#include <algorithm>

namespace {
// An invalid variant turns into 0, which is STATE_CONFIGURED, and the forward-only checks below
// compare these numbers directly.
int kitState(const Kit* kit)
{
    return kit->getKitAttribute(DrimKit::ATTR_KIT_STATE).toInt();
}

// Columns of a split-averages vector.
enum SplitColumn { BothGct = 0, LeftGct, RightGct, Steps, StepRate, SplitColumns };
} // namespace

// Compares lower-cased names, so "anna" sorts before "Bob"; when either item is not a running kit
// the result is false in both directions.
bool orderDrimKitsOperatorCaseInsensitive(Storable* p1, Storable* p2)
{
    auto* k1 = qobject_cast<DrimKit*>(p1);
    auto* k2 = qobject_cast<DrimKit*>(p2);
    if (!k1 || !k2)
        return false;
    return k1->getName().toLower() < k2->getName().toLower();
}

DrimKitModel::DrimKitModel(DevicesModel* devModel, MeasurementController* controller, bool isKitsInMeasurement,
                           QObject* parent)
    : KitModel(devModel, controller, isKitsInMeasurement, parent)
{
}

// An invalid index, or a row that yields no running kit, gives an empty variant for every role;
// online flags are read as booleans, battery and memory values are passed on as the devices model
// gives them.
QVariant DrimKitModel::data(const QModelIndex& index, int role) const
{
    auto* kit = qobject_cast<DrimKit*>(index.isValid() ? getKitByIndex(index.row()) : nullptr);
    if (!kit)
        return QVariant();
    switch (role) {
    case KitIDRole: return QString::number(kit->getID(), 16);
    case KitNameRole: return kit->getKitAttributeQML(DrimKit::ATTR_KIT_NAME);
    case KitStateRole: return kit->getKitAttributeQML(DrimKit::ATTR_KIT_STATE);
    case KitLeftDeviceRole: return kit->getKitAttributeQML(DrimKit::ATTR_LEFT_SERIAL);
    case KitRightDeviceRole: return kit->getKitAttributeQML(DrimKit::ATTR_RIGHT_SERIAL);
    case KitLeftOnlineRole: return getDeviceData(kit->getLeftSerial(), DevicesModel::OnlineRole).toBool();
    case KitRightOnlineRole: return getDeviceData(kit->getRightSerial(), DevicesModel::OnlineRole).toBool();
    case KitLeftBatteryRole: return getDeviceData(kit->getLeftSerial(), DevicesModel::BatteryVoltageRole);
    case KitRightBatteryRole: return getDeviceData(kit->getRightSerial(), DevicesModel::BatteryVoltageRole);
    case KitLeftMemoryRole: return getDeviceData(kit->getLeftSerial(), DevicesModel::MemoryLevelRole);
    case KitRightMemoryRole: return getDeviceData(kit->getRightSerial(), DevicesModel::MemoryLevelRole);
    case KitSelectedRole: return kit->isSelected();
    default: return QVariant();
    }
}

QHash<int, QByteArray> DrimKitModel::roleNames() const
{
    return {
        { KitIDRole, "KitID" },
        { KitNameRole, "KitName" },
        { KitStateRole, "KitCurrentState" },
        { KitLeftDeviceRole, "KitLeftSerial" },
        { KitRightDeviceRole, "KitRightSerial" },
        { KitLeftOnlineRole, "KitLeftOnline" },
        { KitRightOnlineRole, "KitRightOnline" },
        { KitLeftBatteryRole, "KitLeftBattery" },
        { KitRightBatteryRole, "KitRightBattery" },
        { KitLeftMemoryRole, "KitLeftMemory" },
        { KitRightMemoryRole, "KitRightMemory" },
        { KitSelectedRole, "KitSelected" },
    };
}

void DrimKitModel::updateKitState(Kit* kit)
{
    if (!kit)
        return;
    // True only when isKitInDeviceState returns KIT_FULLY for the given device state.
    const auto all = [this, kit](CorventeDevice::DeviceState deviceState) {
        return isKitInDeviceState(kit, deviceState) == KIT_FULLY;
    };
    // Forward moves only; a run goes back only through an explicit reset (a new copy into a
    // run, or the correction on load when data files are gone).
    switch (kitState(kit)) {
    case DrimKit::STATE_CONFIGURED:
        // Waiting to record counts as started: a kit whose sensors all wait or all run becomes
        // running, while a mix of the two keeps it configured.
        if (all(CorventeDevice::STATE_RUNNING) || all(CorventeDevice::STATE_WAIT_RECORD))
            setRunKitState(kit, DrimKit::STATE_RUNNING, getCurrentMeasurement());
        break;
    case DrimKit::STATE_RUNNING:
        // Stopped only once every sensor is idle again; stopped, uploaded and processed kits fall
        // to the default and keep their state here.
        if (all(CorventeDevice::STATE_IDLE))
            setRunKitState(kit, DrimKit::STATE_STOPPED, getCurrentMeasurement());
        break;
    default: break;
    }
}

// Compares state numbers: configured, running and stopped (0 to 2) become uploaded (3), while
// uploaded and processed stay as they are.
void DrimKitModel::setKitUploaded(Kit* kit)
{
    // A late upload notice never takes a processed kit back to uploaded.
    if (kit && kitState(kit) < DrimKit::STATE_UPLOADED)
        setRunKitState(kit, DrimKit::STATE_UPLOADED, getCurrentMeasurement());
}

// Calls checkForDeletedMeasurements first, then checks each running kit of the run at uploaded or
// above against the run's stored device data.
void DrimKitModel::checkIfStateRevert(Measurement* measurement)
{
    if (!measurement)
        return;
    measurement->checkForDeletedMeasurements();
    if (!measurement->getKitList())
        return;
    const QList<Storable*> kits = *measurement->getKitList();
    for (Storable* item : kits) {
        auto* kit = qobject_cast<DrimKit*>(item);
        if (!kit || kitState(kit) < DrimKit::STATE_UPLOADED)
            continue;
        // A serial of 0 is a foot with no sensor and never counts as missing; a set serial counts
        // as missing when the run has no upload for it.
        const auto missing = [measurement](quint64 serial) {
            return serial != 0 && !measurement->isDeviceUploaded(serial);
        };
        // Data gone: the kit has to be uploaded again.
        if (missing(kit->getLeftSerial()) || missing(kit->getRightSerial()))
            setRunKitState(kit, DrimKit::STATE_STOPPED, measurement);
        // Processed, but the program ended before the state said so.
        else if (kitState(kit) == DrimKit::STATE_UPLOADED && !kit->isProcessingNeeded(ProcessorController::KDrimProcessor))
            setRunKitState(kit, DrimKit::STATE_PROCESSED, measurement);
    }
}

// The kit's own state is always written first, whether or not `run` is null or holds the kit.
void DrimKitModel::setRunKitState(Kit* kit, int state, Measurement* run)
{
    setNewKitState(kit, DrimKit::ATTR_KIT_STATE, state);
    // The list of runs reads records only.
    if (!kit || !run || !run->getKitIDsInMeasurement().contains(kit->getID()))
        return;
    // Written only when it differs, so a state already recorded leaves the run record untouched.
    if (run->getAttribute(Measurement::ATTR_RUN_KIT_STATE) != QVariant(state))
        run->setAttribute(Measurement::ATTR_RUN_KIT_STATE, state);
    // Stored whole: how an earlier upload ended tells nothing any more.
    if (state >= DrimKit::STATE_UPLOADED && !run->getAttribute(Measurement::ATTR_RUN_UPLOAD_END).toString().isEmpty())
        run->setAttribute(Measurement::ATTR_RUN_UPLOAD_END, QString());
}

// Builds the kit with a newly generated 64-bit id and the serials as the given text, adds it, then
// re-sorts so the new kit lands at its name's place.
quint64 DrimKitModel::createKit(QString kitName, QString sensorLeft, QString sensorRight)
{
    auto* kit = new DrimKit(Helper::generateId64Bit());
    kit->setKitAttribute(DrimKit::ATTR_KIT_NAME, kitName);
    kit->setKitAttribute(DrimKit::ATTR_LEFT_SERIAL, sensorLeft);
    kit->setKitAttribute(DrimKit::ATTR_RIGHT_SERIAL, sensorRight);
    // A new kit reads as configured already: nothing is stored.
    setNewKitState(kit, DrimKit::ATTR_KIT_STATE, DrimKit::STATE_CONFIGURED);
    addKit(kit);
    reorder();
    return kit->getID();
}

// The new kit's id as lower-case hex; an id of 255 reads "ff".
QString DrimKitModel::createKitQML(QString kitName, QString sensorLeft, QString sensorRight)
{
    return QString::number(createKit(kitName, sensorLeft, sensorRight), 16);
}

// Edits a listed kit by row: left serial, right serial and name. Any other role, the state
// included, is ignored, and a missing kit is logged with an empty kit field.
void DrimKitModel::setData(int row, QVariant value, int roleName)
{
    Kit* kit = getKitByIndex(row);
    qDebug().noquote() << "Set value in Kitsmodel. Role: " + QString::number(roleName) + " value: " + value.toString()
                              + " index: " + QString::number(row) + " Kit: "
                              + (kit ? QString::number(kit->getID(), 16) : QString());
    if (!kit)
        return;
    switch (roleName) {
    case KitLeftDeviceRole: kit->setKitAttribute(DrimKit::ATTR_LEFT_SERIAL, value); break;
    case KitRightDeviceRole: kit->setKitAttribute(DrimKit::ATTR_RIGHT_SERIAL, value); break;
    case KitNameRole:
        kit->setKitAttribute(DrimKit::ATTR_KIT_NAME, value);
        // The list order depends on the name, so a rename re-sorts at once.
        reorder();
        break;
    default: break;
    }
}

// The listed kit is reset to configured before the run and the copy are checked, so it stays reset
// even when an empty text is returned.
QString DrimKitModel::addKitToMeasurement(Measurement* measurement, QString kitID)
{
    auto* kit = qobject_cast<DrimKit*>(getKitByID(Helper::quint64FromHexString(kitID)));
    if (!kit)
        return QString();
    qDebug().noquote() << "adding kit " + kit->getName() + " to measurement";
    kit->setKitAttribute(DrimKit::ATTR_KIT_STATE, int(DrimKit::STATE_CONFIGURED));
    if (!measurement)
        return QString();
    Kit* copy = measurement->copyKitToMeasurement(kit);
    if (!copy)
        return QString();
    // Until both sensors record, the run has not started.
    measurement->setAttribute(Measurement::ATTR_RUN_KIT_STATE, int(DrimKit::STATE_CONFIGURED));
    return QString::number(copy->getID(), 16);
}

// Collects the run's running kits that are uploaded or processed, still need the running-kit
// processor and have a foot's data stored; a null run or a missing kit list gives an empty list.
QList<DrimKit*> DrimKitModel::dueKits(Measurement* run) const
{
    QList<DrimKit*> due;
    if (!run || !run->getKitList())
        return due;
    for (Storable* item : qAsConst(*run->getKitList())) {
        auto* kit = qobject_cast<DrimKit*>(item);
        if (!kit || kitState(kit) < DrimKit::STATE_UPLOADED
            || !kit->isProcessingNeeded(ProcessorController::KDrimProcessor))
            continue;
        // Without a foot's data stored there is nothing to process.
        const QList<quint64> feet = kit->getKitDeviceSerials();
        // One stored foot is enough: a kit with only its left data uploaded is still due.
        if (std::any_of(feet.begin(), feet.end(), [run](quint64 foot) { return run->isDeviceUploaded(foot); }))
            due << kit;
    }
    return due;
}

bool DrimKitModel::isRunProcessingDue(Measurement* run) const
{
    return !dueKits(run).isEmpty();
}

// A null run yields no due kits, so the loop never reaches getMeasurementID without a run; one
// startProcessKit is emitted per due kit.
bool DrimKitModel::processRun(Measurement* run)
{
    const QList<DrimKit*> due = dueKits(run);
    for (DrimKit* kit : due)
        emit startProcessKit(run->getMeasurementID(), kit, ProcessorController::KDrimProcessor);
    return !due.isEmpty();
}

// "Start - Finish" always comes first; from three sections on there is one label per stretch. For
// 4: Start - Finish, Start - Split 1, Split 1 - Split 2, Split 2 - Finish.
QStringList DrimKitModel::sectionLabels(int sections) const
{
    const QString start = tr("Start");
    const QString finish = tr("Finish");
    const QString split = tr("Split ");
    const QString joint = QStringLiteral(" - ");
    QStringList labels{ start + joint + finish };
    if (sections < 3)
        return labels;
    labels << start + joint + split + QString::number(1);
    for (int i = 2; i <= sections - 2; ++i)
        labels << split + QString::number(i - 1) + joint + split + QString::number(i);
    labels << split + QString::number(sections - 2) + joint + finish;
    return labels;
}

QJsonObject DrimKitModel::getSplitBasedModels(Measurement* measurement, QString kitIDString) const
{
    // An id of 0 or no run gives the empty object before any track is read.
    const quint64 kitID = Helper::quint64FromHexString(kitIDString);
    if (kitID == 0 || !measurement)
        return QJsonObject();
    Track* averages = measurement->getDeviceTrack(kitID, Track::DSP_SPLIT_BASED_AVERAGES);
    if (!averages)
        return QJsonObject();
    // Data are requested for the whole track, read into `samples` and released right after; only
    // `samples` is used from then on.
    averages->requestData(0, Track::kLastSampleNumber);
    const auto samples = averages->getVectorSamplePairs(0, Track::kLastSampleNumber);
    averages->releaseData(0, Track::kLastSampleNumber);

    // Two samples are the whole run and its only split: the same section.
    const int sections = samples.second.size() == 2 ? 1 : samples.second.size();
    // With n samples the first row is the whole run; 3 samples give Start - Finish, Start - Split
    // 1, Split 1 - Finish, and no samples give empty tables.
    const QStringList labels = sectionLabels(sections);
    QJsonArray gct;
    QJsonArray steps;
    for (int f = 0; f < sections; ++f) {
        QList<double> v = samples.second.at(f);
        // The processor writes five values; a shorter vector reads 0 where it ends.
        while (v.size() < SplitColumns)
            v << 0.0;
        gct.append(QJsonObject{ { QStringLiteral("LabelText"), labels.at(f) },
                                { QStringLiteral("Both"), v.at(BothGct) },
                                { QStringLiteral("Left"), v.at(LeftGct) },
                                { QStringLiteral("Right"), v.at(RightGct) } });
        steps.append(QJsonObject{ { QStringLiteral("LabelText"), labels.at(f) },
                                  { QStringLiteral("Steps"), v.at(Steps) },
                                  { QStringLiteral("Rate"), v.at(StepRate) } });
    }
    // Each table is handed over as indented JSON text, not as a nested array.
    return QJsonObject{ { QStringLiteral("gct"), QString::fromUtf8(QJsonDocument(gct).toJson()) },
                        { QStringLiteral("steps"), QString::fromUtf8(QJsonDocument(steps).toJson()) } };
}

// Logs around the sort only when the data category has debug output on.
void DrimKitModel::reorder()
{
    if (cvData().isDebugEnabled())
        qCDebug(cvData) << " Before ordering DRIM Kits Model";
    sortList(orderDrimKitsOperatorCaseInsensitive);
    if (cvData().isDebugEnabled())
        qCDebug(cvData) << " After ordering DRIM Kits Model";
}
