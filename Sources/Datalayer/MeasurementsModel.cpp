/*
 * Serves stored measurements to QML as a list model, sorted so the latest start comes first.
 * data() maps each common role to a getter of the Measurement in that row. Any other role goes to
 * appSpecificRoleData, which answers only while the DRIM edition is selected, the same condition
 * under which roleNames() adds the extra role names. Rows are reached through measurementAt, which
 * casts the items StandardModel holds. Lookup by id, deletion and status refresh all scan the rows
 * from the top.
 */
#include "Datalayer/MeasurementsModel.h"

#include "CorvenHelper.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/Measurement.h"

#include <QQmlEngine>
#include <QtDebug>

#include <cmath>

// Sort predicate for reorder(): true when p1 started later, so it sorts ahead of p2. For example,
// a 10:05 start comes before a 09:00 start. Non-measurements compare as equal.
bool orderMeasurementsOperator(Storable* p1, Storable* p2)
{
    auto* m1 = qobject_cast<Measurement*>(p1);
    auto* m2 = qobject_cast<Measurement*>(p2);
    if (!m1 || !m2)
        return false;
    return m2->getStartTime() < m1->getStartTime();
}

MeasurementsModel::MeasurementsModel() : StandardModel(nullptr, true)
{
    // Switches on re-sorting and erasing the stored files of a removed row; the header describes
    // both behaviours.
    setReorder();
    setEraseFileOnRemove(true);
}

MeasurementsModel::~MeasurementsModel()
{
    qDebug() << " Measurements model deleted.";
}

Measurement* MeasurementsModel::measurementAt(int row) const
{
    // Null when the row is out of range or its item is not a Measurement; every caller checks for
    // this.
    return qobject_cast<Measurement*>(itemAt(row));
}

void MeasurementsModel::addMeasurement(Measurement* measurement)
{
    // Inserts at the top without sorting; the next reorder() moves the row into start-time order.
    prependItem(measurement);
}

QVariant MeasurementsModel::data(const QModelIndex& index, int role) const
{
    // An invalid index and a row that is not a measurement both give an empty QVariant.
    Measurement* m = index.isValid() ? measurementAt(index.row()) : nullptr;
    if (!m)
        return QVariant();
    switch (role) {
    case MeasurementIDRole: return m->getMeasurementIDString();
    case UserNameRole: return m->getUserName();
    case LabelRole: return m->getLabel();
    case AppNameRole: return m->getAppName();
    case SetupNameRole: return m->getSetupName();
    case StartTimeRole: return m->getStartTime();
    case StopTimeRole: return m->getStopTime();
    case BtIdentificationsRole: return m->getBtIdentificationsInMeasurement();
    case MeasurementTypeRole: return int(m->getMeasurementType());
    case NumberKitsRole: return m->getKitIDsInMeasurement().size();
    case NumberDevsRole: return m->getDeviceSerialsInMeasurement().size();
    case MeasurementDurationRole: {
        const QDateTime start = m->getStartTime();
        const QDateTime stop = m->getStopTime();
        // The value is whole seconds, rounded from milliseconds. For example, 1600 ms gives 1.6,
        // which rounds to 2. A stop that is not after the start, including equal times, gives 0.
        if (start < stop)
            return std::round(start.msecsTo(stop) / 1000.0);
        return 0;
    }
    case TrackIDsRole: return m->getTrackIDsForMeasurement();
    case MeasurementStatusRole: return int(m->getStorableState());
    // Roles outside the common set, which includes the DRIM roles, are answered below.
    default: return appSpecificRoleData(m, role);
    }
}

QVariant MeasurementsModel::appSpecificRoleData(Measurement* measurement, int role) const
{
    // Outside the DRIM edition every extra role reads as empty, so QML sees nothing for names that
    // roleNames() did not publish.
    if (!measurement || CorvenHelper::getInstance()->getSelectedApp() != CorvenHelper::DRIM)
        return QVariant();
    // Attributes are stored under the decimal text of their enum value, so this lambda turns each
    // enum into the key used for lookup.
    const auto key = [](Measurement::DRIM_MeasurementAttributes attribute) { return QString::number(attribute); };
    switch (role) {
    case DRIM_RunNumberRole: return measurement->getAttribute(key(Measurement::ATTR_DRIM_RUN_NUMBER), 0);
    case DRIM_RunDescriptionRole:
        return measurement->getAttribute(key(Measurement::ATTR_DRIM_RUN_DESCRIPTION), QString());
    case DRIM_RunStartTime: return measurement->getAttribute(key(Measurement::ATTR_DRIM_RUN_START_TIME));
    case DRIM_RunStopTime: return measurement->getAttribute(key(Measurement::ATTR_DRIM_RUN_STOP_TIME));
    case DRIM_RunStatusRole: return runStatusText(measurement);
    default: return QVariant();
    }
}

// Maps the kit state stored with the run to a short user-facing text. A missing state, an unknown
// state and a stopped run without a recorded upload end all give an empty string.
QString MeasurementsModel::runStatusText(const Measurement* measurement)
{
    const QVariant state = measurement->getAttribute(Measurement::ATTR_RUN_KIT_STATE);
    if (!state.isValid())
        return QString();
    switch (state.toInt()) {
    case DrimKit::STATE_CONFIGURED: return tr("Not started");
    case DrimKit::STATE_RUNNING: return tr("Running...");
    case DrimKit::STATE_STOPPED: {
        // After a stop, only an upload end of exactly "failed" or "stopped" produces a text; any
        // other value, or none, counts as a normal stop.
        const QString end = measurement->getAttribute(Measurement::ATTR_RUN_UPLOAD_END).toString();
        if (end == QLatin1String("failed"))
            return tr("Upload failed");
        if (end == QLatin1String("stopped"))
            return tr("Upload stopped");
        return QString();
    }
    // Uploaded, and its processing not done (cut by a program end, or still going).
    case DrimKit::STATE_UPLOADED: return tr("Not processed");
    default: return QString();
    }
}

QHash<int, QByteArray> MeasurementsModel::roleNames() const
{
    QHash<int, QByteArray> roles {
        { MeasurementIDRole, "MeasurementID" },
        { UserNameRole, "UserName" },
        { LabelRole, "LabelText" },
        { AppNameRole, "AppName" },
        { SetupNameRole, "SetupName" },
        { StartTimeRole, "StartTime" },
        { StopTimeRole, "StopTime" },
        { BtIdentificationsRole, "BtIdentifications" },
        { MeasurementTypeRole, "MeasurementType" },
        { NumberKitsRole, "NumberOfKits" },
        { NumberDevsRole, "NumberOfDevices" },
        { MeasurementDurationRole, "Duration" },
        { TrackIDsRole, "TrackIDs" },
        { MeasurementStatusRole, "MeasurementStatus" },
    };
    // Must use the same edition check as appSpecificRoleData, or QML would bind names that always
    // read as empty.
    if (CorvenHelper::getInstance()->getSelectedApp() == CorvenHelper::DRIM) {
        roles.insert(DRIM_RunNumberRole, "RunNumber");
        roles.insert(DRIM_RunDescriptionRole, "RunDescription");
        roles.insert(DRIM_RunStartTime, "RunStartTime");
        roles.insert(DRIM_RunStopTime, "RunStopTime");
        roles.insert(DRIM_RunStatusRole, "RunStatus");
    }
    return roles;
}

void MeasurementsModel::reorder()
{
    sortList(orderMeasurementsOperator);
}

// Only the first row with a matching id is removed. An empty return means removeRowOrWhy accepted
// the removal, and only then is measurementDeleted emitted. A refusal text leaves the row in
// place.
QString MeasurementsModel::deleteMeasurement(QString measurementID)
{
    for (int row = 0; row < rowCount(); ++row) {
        Measurement* m = measurementAt(row);
        if (m && m->getMeasurementIDString() == measurementID) {
            const QString refusal = removeRowOrWhy(row);
            if (refusal.isEmpty())
                emit measurementDeleted();
            return refusal;
        }
    }
    // Not a row (a scan of the session lists it again meanwhile, or it went from outside).
    return tr("The measurement is not in the list now; nothing was deleted.");
}

Measurement* MeasurementsModel::getByIdString(QString Id)
{
    // The comparison is numeric, made after converting the hex text, so it does not compare the
    // text form.
    const quint64 id = Helper::quint64FromHexString(Id);
    for (int row = 0; row < rowCount(); ++row) {
        Measurement* m = measurementAt(row);
        if (m && m->getMeasurementID() == id) {
            // Keeps the QML engine from taking over and deleting the returned object, which the
            // model still lists.
            QQmlEngine::setObjectOwnership(m, QQmlEngine::CppOwnership);
            return m;
        }
    }
    qDebug().noquote() << " MeasurementController was asked for non-existing measurement: "
                       << QString::number(id, 16);
    return nullptr;
}

void MeasurementsModel::updateMeasurementsStatus()
{
    // A raised status re-sorts the rows: walk a copy of them.
    const QList<Storable*> rows = *dataList;
    for (Storable* item : rows) {
        auto* m = qobject_cast<Measurement*>(item);
        if (m && m->updateMeasurementStatus())
            emit modelCountChanged();
    }
}

// Returns the distinct labels in row order. A repeated label keeps the position of its first row.
QStringList MeasurementsModel::getMeasurementNames() const
{
    QStringList names;
    for (int row = 0; row < rowCount(); ++row) {
        Measurement* m = measurementAt(row);
        if (m && !names.contains(m->getLabel()))
            names << m->getLabel();
    }
    return names;
}
