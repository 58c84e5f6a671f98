#include "Controller/MeasurementController.h"
#include "Controller/PreviousUploadKeeper.h"

#include "Communication/Messages/ParseHeader.h"
#include "CorvenHelper.h"
#include "Datalayer/FilteredMeasurementsModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/ResultSwitch.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/ZipArchive.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>
#include <QSet>
#include <QTimer>
#include <QtConcurrent>
#include <QtDebug>

namespace {
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// A session's data folder may be named with or without a trailing slash.
bool sameFolder(const QString& one, const QString& other)
{
    return QDir::cleanPath(one) == QDir::cleanPath(other);
}
} // namespace

MeasurementController::MeasurementController() : QObject(nullptr)
{
    // Track lists travel to the upload threads in queued signals.
    qRegisterMetaType<TrackList*>("TrackList*");
    measurementsOnHostModel = new MeasurementsModel;
    connect(measurementsOnHostModel, &MeasurementsModel::measurementDeleted, this,
            &MeasurementController::measurementsChanged);
    filteredMeasurementsModel =
        new FilteredMeasurementsModel(measurementsOnHostModel, FilteredMeasurementsModel::FILTER_ANYSTATE);
    filteredMeasurementsPendingModel =
        new FilteredMeasurementsModel(measurementsOnHostModel, FilteredMeasurementsModel::FILTER_PENDING);
    filteredMeasurementsActiveModel =
        new FilteredMeasurementsModel(measurementsOnHostModel, FilteredMeasurementsModel::FILTER_ACTIVE);
    filteredMeasurementsFinishedModel =
        new FilteredMeasurementsModel(measurementsOnHostModel, FilteredMeasurementsModel::FILTER_FINISHED);
    notificationHub = NotificationHub::instance();
    leaveTimer = new QTimer(this);
    // Work ends within a few event-loop passes or after a pool task: a short poll is cheap.
    leaveTimer->setInterval(20);
    connect(leaveTimer, &QTimer::timeout, this, &MeasurementController::checkSessionLeft);
    // New ids come from the system's random source (Helper::generateId64Bit): nothing to seed.
}

MeasurementController::~MeasurementController()
{
    // The views before their source; the measurements themselves stay.
    delete filteredMeasurementsModel;
    delete filteredMeasurementsPendingModel;
    delete filteredMeasurementsActiveModel;
    delete filteredMeasurementsFinishedModel;
    delete measurementsOnHostModel;
    // The sensors' lists are this controller's own.
    for (MeasurementsModel* model : qAsConst(measurementsOnDeviceModels))
        qDeleteAll(*model->getDataList());
    qDeleteAll(measurementsOnDeviceModels);
}

Measurement* MeasurementController::getMeasurementOnHostByIndex(int index) const
{
    if (index < 0 || index >= measurementsOnHostModel->rowCount())
        return nullptr;
    return qobject_cast<Measurement*>(measurementsOnHostModel->getDataList()->at(index));
}

Measurement* MeasurementController::getMeasurementOnHostById(quint64 id) const
{
    const QString chosen = CorvenHelper::getDataPath();
    for (Storable* item : qAsConst(*measurementsOnHostModel->getDataList())) {
        auto* measurement = qobject_cast<Measurement*>(item);
        if (measurement && measurement->getMeasurementID() == id && sameFolder(measurement->sessionDataPath(), chosen))
            return measurement;
    }
    // A running scan has not listed it again yet: work that names it carries on meanwhile. One of
    // a session left behind is not this session's.
    if (Measurement* earlier = setAside.value(id)) {
        if (sameFolder(earlier->sessionDataPath(), chosen))
            return earlier;
    }
    qDebug().noquote() << " MeasurementController was asked for non-existing measurement: " + hex(id);
    return nullptr;
}

Measurement* MeasurementController::listedFor(Measurement* held) const
{
    // Only a superseded object stops writing its record.
    if (!held || !held->isRetired())
        return held;
    Measurement* listed = getMeasurementOnHostById(held->getMeasurementID());
    return listed != held ? listed : nullptr;
}

QList<Measurement*> MeasurementController::getMeasurementsOnHost() const
{
    QList<Measurement*> measurements;
    for (Storable* item : qAsConst(*measurementsOnHostModel->getDataList())) {
        if (auto* measurement = qobject_cast<Measurement*>(item))
            measurements << measurement;
    }
    return measurements;
}

QList<quint64> MeasurementController::getDeviceSerialsInMeasurement(quint64 id) const
{
    Measurement* measurement = getMeasurementOnHostById(id);
    return measurement ? measurement->getDeviceSerialsInMeasurement() : QList<quint64>();
}

TrackList* MeasurementController::getTrackList(quint64 MeasurementId, quint64 DeviceSerial)
{
    Measurement* measurement = getMeasurementOnHostById(MeasurementId);
    TrackList* trackList = measurement ? measurement->getTrackList(DeviceSerial) : nullptr;
    if (!trackList)
        qDebug().noquote() << "Warning, get Tracklist returns null for dev " + hex(DeviceSerial) + " MeasurementId "
                                  + hex(MeasurementId);
    return trackList;
}

QVariant MeasurementController::getMeasurementAttribute(quint64 MeasurementId, QString Key, QString DefaultValue) const
{
    Measurement* measurement = getMeasurementOnHostById(MeasurementId);
    if (!measurement)
        return DefaultValue;
    return measurement->getAttribute(Key, DefaultValue);
}

MeasurementsModel* MeasurementController::getMeasurementsOnDeviceModel(quint64 serial)
{
    MeasurementsModel* model = measurementsOnDeviceModels.value(serial);
    if (!model) {
        model = new MeasurementsModel;
        measurementsOnDeviceModels.insert(serial, model);
        qDebug().noquote() << "Created Measurements Model for device: " + hex(serial);
    }
    return model;
}

void MeasurementController::clearMeasurementsOnDevice(quint64 serial)
{
    MeasurementsModel* model = measurementsOnDeviceModels.value(serial);
    if (!model)
        return;
    const QList<Storable*> listed = *model->getDataList();
    model->clear();
    // Later: a caller up the stack may still hold one of them.
    for (Storable* measurement : listed)
        measurement->deleteLater();
}

Measurement* MeasurementController::getMeasurementOnDeviceByIndex(quint64 serial, int index) const
{
    MeasurementsModel* model = measurementsOnDeviceModels.value(serial);
    const QString head = QStringLiteral("Measurement Controller was asked for measurement on device  ")
                         + QString::number(serial) + QStringLiteral(", at index: ") + QString::number(index);
    if (!model) {
        qDebug().noquote() << head + " Device does not exist. ";
        return nullptr;
    }
    if (index < 0 || index >= model->rowCount()) {
        qDebug().noquote() << head + " Index does not exist. ";
        return nullptr;
    }
    return qobject_cast<Measurement*>(model->getDataList()->at(index));
}

Measurement* MeasurementController::getMeasurementOnDeviceById(quint64 serial, quint64 id) const
{
    MeasurementsModel* model = measurementsOnDeviceModels.value(serial);
    if (!model)
        return nullptr;
    for (Storable* item : qAsConst(*model->getDataList())) {
        auto* measurement = qobject_cast<Measurement*>(item);
        if (measurement && measurement->getMeasurementID() == id)
            return measurement;
    }
    return nullptr;
}

Measurement* MeasurementController::generateMeasurementOnHost()
{
    auto* measurement = new Measurement(nullptr, Helper::generateId64Bit());
    QQmlEngine::setObjectOwnership(measurement, QQmlEngine::CppOwnership);
    return measurement;
}

bool MeasurementController::addMeasurementOnHostToList(Measurement* measurement)
{
    if (!measurement)
        return false;
    const quint64 id = measurement->getMeasurementID();
    // Listed or freed from here on: no reload's end frees it (again).
    if (setAside.value(id) == measurement)
        setAside.remove(id);
    superseded.removeAll(measurement);
    // Another edition's, or one of a session left behind.
    if (measurement->getMeasurementType() != CorvenHelper::getInstance()->getSelectedApp()
        || !ofChosenSession(measurement)) {
        // Later: the caller may still be reading it.
        measurement->deleteLater();
        return false;
    }
    // Two scans that overlap (a reload while the start-up scan runs) load each file twice: the
    // listed object stays, as callers may hold it.
    if (Measurement* listed = getMeasurementOnHostById(id)) {
        if (listed == measurement)
            return true;
        measurement->deleteLater();
        return false;
    }
    measurementsOnHostModel->addMeasurement(measurement);
    connect(measurement, &Measurement::erased, this, &MeasurementController::relayErased, Qt::UniqueConnection);
    return true;
}

void MeasurementController::addMeasurementOnHost(quint64 id)
{
    // Listed, or set aside by a running scan, whose end lists it again.
    if (getMeasurementOnHostById(id))
        return;
    auto* measurement = new Measurement(nullptr, id);
    if (QFileInfo::exists(measurement->getAbsoluteFileName())) {
        // Stored but not listed (a scan has not reached it): an empty record must not replace
        // its label, times, kits and devices.
        if (!measurement->loadSelfFromDisk()) {
            qWarning().noquote() << "Measurement file could not be read, left as it is:"
                                 << measurement->getAbsoluteFileName();
            delete measurement;
            return;
        }
    } else {
        measurement->saveToDisk();
    }
    addLoadedMeasurement(measurement);
}

QString MeasurementController::eraseMeasurement(Measurement* measurement)
{
    Measurement* listed = measurement ? getMeasurementOnHostById(measurement->getMeasurementID()) : nullptr;
    if (!listed || !ofChosenSession(measurement))
        return tr("The measurement is not in the list now; nothing was deleted.");
    if (measurementsOnHostModel->getDataList()->contains(listed))
        return measurementsOnHostModel->deleteMeasurement(listed->getMeasurementIDString());
    // Set aside by a running scan: erased here, and the scan lists only what is still stored.
    QString why;
    if (!listed->eraseFromDisk(&why) && !why.isEmpty())
        return why;
    setAside.remove(listed->getMeasurementID());
    superseded.removeAll(listed);
    if (listed != measurement && !listed->isInUse())
        free(listed);
    return QString();
}

void MeasurementController::addSessionWork(QObject* owner, std::function<bool()> running)
{
    sessionWork.append(qMakePair(QPointer<QObject>(owner), std::move(running)));
}

void MeasurementController::leaveSession(bool deletingSession)
{
    if (leaving)
        return;
    leaving = true;
    leftBehind.clear();
    for (Measurement* listed : getMeasurementsOnHost())
        leftBehind << listed;
    for (const QPointer<Measurement>& earlier : qAsConst(setAside))
        leftBehind << earlier;
    leftBehind += superseded;
    const QString reason = deletingSession ? tr("the session was deleted") : tr("another session was chosen");
    Measurement::setNewWorkRefusal(reason);
    emit leavingSessionChanged();
    emit sessionLeaving(reason);
    // Exports only read: they end here, as failed, and leave no file behind.
    for (const QPointer<Measurement>& measurement : qAsConst(leftBehind)) {
        if (measurement)
            measurement->stopExports(reason);
    }
    leaveTimer->start();
}

void MeasurementController::checkSessionLeft()
{
    // A rescan during the wait may list new objects of the session left: work on them counts too.
    for (Measurement* listed : getMeasurementsOnHost()) {
        if (!leftBehind.contains(listed))
            leftBehind << listed;
    }
    for (const QPointer<Measurement>& kept : setAside.values() + superseded) {
        if (kept && !leftBehind.contains(kept))
            leftBehind << kept;
    }
    for (const QPointer<Measurement>& measurement : qAsConst(leftBehind)) {
        if (measurement && measurement->isInUse())
            return;
    }
    for (const auto& work : qAsConst(sessionWork)) {
        if (work.first && work.second())
            return;
    }
    leaveTimer->stop();
    leftBehind.clear();
    leaving = false;
    Measurement::setNewWorkRefusal(QString());
    emit leavingSessionChanged();
    emit sessionLeft();
}

void MeasurementController::reloadStorables()
{
    // Another program holds the session: nothing of it is read, settled or listed here.
    const bool claimed = CorvenHelper::claimSession();
    if (claimed) {
        // Data an earlier run kept aside during an upload it never finished are the stored data.
        PreviousUploadKeeper::restoreLeftOver();
        // Results of runs that ended with the program: put in place when decided, else dropped.
        ResultSwitch::settleLeftOverInData(CorvenHelper::getDataPath());
    }
    for (Measurement* listed : getMeasurementsOnHost()) {
        QPointer<Measurement>& kept = setAside[listed->getMeasurementID()];
        if (kept && kept != listed)
            superseded << kept;
        kept = listed;
    }
    measurementsOnHostModel->clear();
    if (!claimed) {
        // As a scan that found nothing.
        ++scansRunning;
        reloadStorablesFinished();
        return;
    }
    notificationHub->sendProgressIO(tr("Initializing..."), -1);
    auto* scanner = new Measurement(nullptr, 0);
    // A scan begun before another session was chosen may still read the folder it started in:
    // what it finds (in the scanner's folder) is not the new session's.
    // Nor is one deleted since the scan read it (while an overlapping scan listed it, or from
    // outside): a list entry without a record would bring it back at its next save.
    connect(scanner, &Measurement::loadedMeasurementFromDisk, this, [this](Measurement* loaded) {
        if (loaded && ofChosenSession(loaded) && QFileInfo::exists(loaded->getAbsoluteFileName())) {
            addLoadedMeasurement(loaded);
        } else if (loaded) {
            loaded->retire();
            loaded->deleteLater();
        }
    });
    connect(scanner, &Storable::scanFinished, this, &MeasurementController::reloadStorablesFinished,
            Qt::UniqueConnection);
    ++scansRunning;
    scanner->scanForFilesAndLoadParallel(true);
}

void MeasurementController::addLoadedMeasurement(Measurement* measurement)
{
    if (!measurement)
        return;
    const quint64 id = measurement->getMeasurementID();
    Measurement* earlier = setAside.value(id);
    // One of another session's folder is another record, whatever its stamp.
    if (earlier && earlier != measurement && sameFolder(earlier->sessionDataPath(), measurement->sessionDataPath())) {
        // Saves stamp the record, so an equal stamp is the earlier object's own last save; a
        // later one is a file written from elsewhere (a cloud download), listed instead.
        if (earlier->getLastModification() < measurement->getLastModification()) {
            setAside.remove(id);
            superseded << earlier;
            // Its record is the older one from now on: the work that holds it saves its track
            // data, and puts its record changes into the object listed now (listedFor). Its uses
            // count for the object listed now too: they are the measurement's.
            earlier->retire();
        } else {
            measurement->deleteLater();
            measurement = earlier;
        }
    }
    addMeasurementOnHostToList(measurement);
}

void MeasurementController::reloadStorablesFinished()
{
    notificationHub->sendProgressIO(tr("Ready"), 1);
    emit measurementsChanged();
    measurementsOnHostModel->reorder();
    if (scansRunning > 0)
        --scansRunning;
    if (scansRunning == 0)
        dropSetAside();
}

void MeasurementController::dropSetAside()
{
    const QList<QPointer<Measurement>> left = superseded + setAside.values();
    QList<Measurement*> notListedAgain;
    for (Measurement* measurement : setAside)
        notListedAgain << measurement;
    superseded.clear();
    setAside.clear();
    for (Measurement* measurement : left) {
        if (!measurement || superseded.contains(measurement))
            continue;
        if (!measurement->isInUse()) {
            free(measurement);
            continue;
        }
        // Held by work on it in this session (a set-up, a live stream, an upload, a processing
        // run) while the scan did not find its file (not written yet, or deleted from outside):
        // it stays listed, and the work's next save puts the file back. An export only reads.
        if (ofChosenSession(measurement) && measurement->isHeld() && notListedAgain.contains(measurement)
            && !getMeasurementOnHostById(measurement->getMeasurementID())) {
            measurementsOnHostModel->addMeasurement(measurement);
            continue;
        }
        superseded << measurement;
        connect(measurement, &Measurement::released, this, &MeasurementController::freeReleased,
                Qt::UniqueConnection);
    }
}

void MeasurementController::freeReleased()
{
    auto* measurement = qobject_cast<Measurement*>(sender());
    // A running scan's end decides.
    if (!measurement || scansRunning > 0 || !superseded.contains(measurement))
        return;
    if (measurement->isInUse())
        return;
    superseded.removeAll(measurement);
    free(measurement);
}

void MeasurementController::free(Measurement* measurement)
{
    measurement->retire();
    measurement->deleteLater();
}

void MeasurementController::relayErased()
{
    if (auto* measurement = qobject_cast<Measurement*>(sender()))
        emit measurementErased(measurement->getMeasurementID());
}

bool MeasurementController::ofChosenSession(const Measurement* measurement)
{
    return sameFolder(measurement->sessionDataPath(), CorvenHelper::getDataPath());
}

void MeasurementController::scanMeasurement(quint64 id)
{
    if (id == 0 || getMeasurementOnHostById(id))
        return;
    auto* measurement = new Measurement(nullptr, id);
    if (!measurement->loadSelfFromDisk()) {
        qDebug().noquote() << " Measurement file could not be read: " + hex(id);
        delete measurement;
        return;
    }
    addLoadedMeasurement(measurement);
    measurementsOnHostModel->reorder();
}

void MeasurementController::setAttribute(QString MeasurementIdString, QString Key, QVariant Value)
{
    const quint64 id = Helper::quint64FromHexString(MeasurementIdString);
    if (id == 0)
        return;
    if (Measurement* measurement = getMeasurementOnHostById(id)) {
        measurement->setAttribute(Key, Value);
        measurement->saveToDisk();
    }
}

void MeasurementController::foundCompleteMeasurement(quint64 DeviceSerial, quint64 MeasurementId,
                                                     quint32 StartAddress, quint32 StopAddress)
{
    if (getMeasurementOnDeviceById(DeviceSerial, MeasurementId))
        return;
    auto* measurement = new Measurement(nullptr, MeasurementId);
    measurement->setStartAddress(DeviceSerial, StartAddress);
    measurement->setStopAddress(DeviceSerial, StopAddress);
    getMeasurementsOnDeviceModel(DeviceSerial)->prependItem(measurement);
    emit newMeasurementFound(DeviceSerial, MeasurementId);
}

void MeasurementController::DeviceTrackFound(quint64 DeviceSerial, quint64 MeasurementId, quint16 trackID,
                                             quint8 dataWidth, quint16 downSampling, quint8 configIndex)
{
    Measurement* measurement = getMeasurementOnHostById(MeasurementId);
    if (!measurement) {
        qDebug().noquote() << " DeviceTrackFound was emitted for unknown measurement: " + hex(MeasurementId);
        return;
    }
    deviceTrackFoundIn(measurement, DeviceSerial, trackID, dataWidth, downSampling, configIndex);
}

void MeasurementController::deviceTrackFoundIn(Measurement* measurement, quint64 DeviceSerial, quint16 trackID,
                                               quint8 dataWidth, quint16 downSampling, quint8 configIndex)
{
    qDebug().noquote() << " DeviceTrack Track: " + hex(trackID);
    if (!measurement)
        return;
    if (dataWidth == 0) {
        qCDebug(cvUpload).noquote() << "found invisible track. not creating host track";
        return;
    }
    TrackList* trackList = measurement->getTrackList(DeviceSerial);
    if (!trackList)
        return;
    {
        // An upload saves every track of the list, synced, before it reports done; the
        // announced track's first file need not hold up its first data request.
        Storable::UnsyncedSaves unsynced(measurement->isTrackDataFilled(DeviceSerial));
        trackList->AddTrack(trackID, downSampling, dataWidth, configIndex);
    }
    emit DeviceTrackListChanged(DeviceSerial, measurement->getMeasurementID(), trackList);
}

void MeasurementController::trackListComplete(quint64 DeviceSerial, quint64 MeasurementId)
{
    Measurement* measurement = getMeasurementOnHostById(MeasurementId);
    if (!measurement) {
        qDebug().noquote() << " Tracklist complete was emitted for unknown measurement: " + hex(MeasurementId);
        return;
    }
    trackListCompleteIn(measurement, DeviceSerial);
}

void MeasurementController::followHeader(ParseHeader* header, Measurement* into)
{
    const QPointer<Measurement> measurement(into);
    connect(header, &ParseHeader::DeviceTrackFound, this,
            [this, measurement](quint64 serial, quint64, quint16 track, quint8 width, quint16 downSampling,
                                quint8 config) {
                deviceTrackFoundIn(measurement, serial, track, width, downSampling, config);
            });
    connect(header, &ParseHeader::deviceTracksComplete, this,
            [this, measurement](quint64 serial, quint64) { trackListCompleteIn(measurement, serial); });
    connect(header, &ParseHeader::BaseFrequencyFound, this, [this, measurement](quint64, quint64, quint16 frequency) {
        if (!measurement)
            return;
        measurement->setSamplingRate(frequency);
        // A newer record listed in its place meanwhile takes it too.
        Measurement* listed = listedFor(measurement);
        if (listed && listed != measurement)
            listed->setSamplingRate(frequency);
    });
}

void MeasurementController::trackListCompleteIn(Measurement* measurement, quint64 DeviceSerial)
{
    if (!measurement)
        return;
    qDebug() << " TrackList complete: ";
    TrackList* trackList = measurement->getTrackList(DeviceSerial);
    if (!trackList)
        return;
    for (Track* track : trackList->getAllTracks())
        qDebug() << " Track " << track->getLabel();
    // The header has named every slot; a later header names them afresh.
    trackList->closeAnnouncement();
    trackList->emitComplete();
    measurement->emitComplete();
}

void MeasurementController::BaseFrequencyFound(quint64 DeviceSerial, quint64 MeasurementId, quint16 baseFrequency)
{
    Q_UNUSED(DeviceSerial)
    Measurement* measurement = getMeasurementOnHostById(MeasurementId);
    if (!measurement) {
        qDebug().noquote() << " BaseFrequencyFound complete was emitted for unknown meausrement: " + hex(MeasurementId);
        return;
    }
    measurement->setSamplingRate(baseFrequency);
}

void MeasurementController::uploadPageDone(quint64 DeviceSerial, quint64 MeasurementId, quint32 Address,
                                           float progress)
{
    Q_UNUSED(progress)
    if (Measurement* measurement = getMeasurementOnHostById(MeasurementId))
        measurement->setLastUploadAddress(DeviceSerial, Address);
}

void MeasurementController::saveMeasurementStateToDisk(quint64 DeviceSerial, quint64 MeasurementId)
{
    qCDebug(cvData).noquote() << " saveMeasurementStateToDisk for measurement: " + hex(MeasurementId)
                                     + " and device: " + hex(DeviceSerial);
    Measurement* measurement = getMeasurementOnHostById(MeasurementId);
    if (!measurement) {
        qDebug().noquote() << " saveMeasurementStateToDisk was called for unknown meausrement: " + hex(MeasurementId);
        return;
    }
    measurement->saveSingleTrackList(DeviceSerial);
    measurement->addUploadedDevice(DeviceSerial);
}

void MeasurementController::releaseMeasurementData(quint64 DeviceSerial, quint64 MeasurementId)
{
    qCDebug(cvData).noquote() << " release  data for measurement: " + hex(MeasurementId)
                                     + " and device: " + hex(DeviceSerial);
    if (Measurement* measurement = getMeasurementOnHostById(MeasurementId))
        measurement->releaseSingleTrackList(DeviceSerial);
}

void MeasurementController::exportMeasurement(Measurement* measurement, QVariantList devsToExport,
                                              QVariantList tracksToExport)
{
    qDebug() << "about to export devices " << devsToExport << " and tracks " << tracksToExport;
    if (!exportMutex.tryLock())
        return;
    if (measurement) {
        qDebug().noquote() << " Measurement to export: " + measurement->generateFileName();
        QSet<quint64> devices;
        for (const QVariant& device : qAsConst(devsToExport))
            devices.insert(Helper::quint64FromHexString(device.toString()));
        QSet<quint16> tracks;
        for (const QVariant& track : qAsConst(tracksToExport))
            tracks.insert(quint16(track.toString().toInt()));
        measurement->Export(devices, tracks);
    }
    exportMutex.unlock();
}

void MeasurementController::exportMeasurement(Measurement* measurement)
{
    if (!exportMutex.tryLock())
        return;
    if (measurement) {
        qDebug().noquote() << " Measurement to export: " + measurement->generateFileName();
        measurement->Export(QSet<quint64>(), QSet<quint16>());
    }
    exportMutex.unlock();
}

void MeasurementController::loadSampleData()
{
    qDebug() << "Corven loads sample data";
    // Not into a session another program holds.
    if (!CorvenHelper::getInstance()->sessionInUseProblem().isEmpty()) {
        qWarning().noquote() << "Sample data not imported:" << CorvenHelper::getInstance()->sessionInUseProblem();
        return;
    }
    const QString file = QCoreApplication::applicationDirPath() + QStringLiteral("/sampledata.zip");
    if (!QFileInfo::exists(file)) {
        qDebug() << "sample data not available!";
        return;
    }
    connect(this, &MeasurementController::extractedSampleData, this, &MeasurementController::reloadStorables,
            Qt::UniqueConnection);
    QtConcurrent::run(QThreadPool::globalInstance(), [this, file]() { extractSampleData(file); });
    notificationHub->sendProgressIO(tr("Importing..."), -1);
}

void MeasurementController::extractSampleData(QString path)
{
    ZipArchive::extractDirInside(path, CorvenHelper::getDataPath());
    emit extractedSampleData();
    notificationHub->sendProgressIO(tr("Ready"), 1);
    qDebug() << "sample data copied, reloading...";
}
