#include "Controller/UploadController.h"

#include "Communication/Messages/DeleteFlashBlock.h"
#include "Communication/Messages/GetLastAddress.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Communication/Messages/UploadHeader.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/PreviousUploadKeeper.h"
#include "CorvenHelper.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VeskaKit.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QtDebug>

#include <algorithm>
#include <atomic>

namespace {
constexpr int kProgressReportMs = 100;

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// Sets the text for the calls made while it lives.
class EndingAs
{
public:
    EndingAs(QString& ending, const QString& now) : ending(ending), previous(ending) { ending = now; }
    ~EndingAs() { ending = previous; }
    EndingAs(const EndingAs&) = delete;
    EndingAs& operator=(const EndingAs&) = delete;

private:
    QString& ending;
    const QString previous;
};
} // namespace

UploadController::UploadController(DeviceManager* devManager, MeasurementController* measurementController,
                                   RecordController* recordController, ProcessorController* processorController)
    : AppController(devManager, measurementController)
    , recordController(recordController)
    , processorController(processorController)
{
    connect(&progressReportTimer, &QTimer::timeout, this, &UploadController::reportProgressToGUI);
    progressReportTimer.setInterval(kProgressReportMs);
    rateClock.start();
    // A sensor connected again starts afresh: what went wrong on its last link is past.
    if (devManager)
        connect(devManager, &DeviceManager::deviceConnected, this,
                [this](quint64 serial) { setTrouble(serial, QString()); });
    if (measurementController) {
        connect(measurementController, &MeasurementController::sessionLeaving, this,
                &UploadController::stopForSessionChange);
        // An upload still waiting for its sensor's table would make the deleted record again.
        connect(measurementController, &MeasurementController::measurementErased, this, [this](quint64 id) {
            const EndingAs unrecorded(runEnding, QString());
            stopUploadsOf(id, tr("the measurement was deleted"));
        });
    }
}

UploadController::~UploadController()
{
    // Closed mid-upload: the partial data go and data kept aside come back, as after a failure.
    pendingUploads.clear();
    const QList<quint64> running = activeUploads.keys();
    for (quint64 serial : running) {
        activeUploads.remove(serial);
        const Run run = runs.take(serial);
        if (run.data) // its pages must not reach the tracks that the clean-up empties
            run.data->stopDecoding();
        for (Message* message : {static_cast<Message*>(run.header.data()), static_cast<Message*>(run.data.data())}) {
            if (!message)
                continue;
            dropMessageLinks(message);
            stopMessage(message);
        }
        cleanupAbortedUpload(serial, run.host.get());
    }
}

Measurement* UploadController::hostMeasurement(quint64 measurementID) const
{
    return measurementController ? measurementController->getMeasurementOnHostById(measurementID) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Requests

void UploadController::uploadMeasurement(Measurement* measurement)
{
    if (!measurement)
        return;
    qCDebug(cvUpload) << " Uploading measurement: " << measurement->getMeasurementIDString();
    const QList<quint64> serials = measurement->getDeviceSerialsInMeasurement();
    int queued = 0;
    int refused = 0;
    for (quint64 serial : serials) {
        if (!devManager->getDeviceOnline(serial))
            continue;
        // Pending first: a table request that cannot be read fails the uploads waiting for it.
        // A refused one asks the sensor for nothing (it may be streaming).
        if (!scheduleUpload(serial, measurement->getMeasurementID())) {
            ++refused;
            continue;
        }
        uploadMatFromDevice(serial);
        ++queued;
    }
    if (serials.isEmpty())
        NotificationHub::instance()->sendProgressUpload(tr("Upload done"), 1, 0);
    else if (queued == 0 && refused == 0) // nothing was fetched: no success to report
        NotificationHub::instance()->sendProgressMeasurementNotFound();
}

void UploadController::uploadVeskaMeasurement(Measurement* measurement, bool forceUpload)
{
    if (!measurement)
        return;
    const quint64 id = measurement->getMeasurementID();
    int queued = 0;
    QList<QPair<QString, QString>> missingPerKit;
    int refused = 0;
    const auto queue = [this, id, &queued, &refused](quint64 serial) {
        if (!devManager->getDeviceOnline(serial))
            return false;
        if (!scheduleUpload(serial, id)) {
            ++refused; // reported with its reason
            return true;
        }
        uploadMatFromDevice(serial);
        ++queued;
        return true;
    };
    for (quint64 kitId : measurement->getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<VeskaKit*>(measurement->getKit(kitId));
        if (!kit) {
            qCCritical(cvUpload) << " Kit assigned to measurement was returned as NULL";
            continue;
        }
        if (!forceUpload && kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt() >= VeskaKit::STATE_UPLOADING)
            continue;
        QString missing;
        if (const quint64 hip = kit->getHipSerial(); hip != 0 && !queue(hip))
            missing += tr("Hip");
        if (const quint64 backpack = kit->getBpSerial(); backpack != 0 && !queue(backpack)) {
            if (!missing.isEmpty())
                missing += QLatin1Char('/');
            missing += tr("Backpack");
        }
        if (!missing.isEmpty())
            missingPerKit.append(qMakePair(kit->getName(), missing));
    }
    QString report;
    for (const auto& kitAndMissing : qAsConst(missingPerKit))
        report += kitAndMissing.first + QStringLiteral(": ") + kitAndMissing.second + QLatin1Char('\n');
    if (queued == 0 && refused == 0)
        NotificationHub::instance()->sendProgressMeasurementNotFound();
    else if (!report.isEmpty())
        NotificationHub::instance()->sendProgressVESKAUploadIncomplete(report);
}

void UploadController::uploadKit(quint64 measurementID, Kit* kit)
{
    Measurement* measurement = hostMeasurement(measurementID);
    if (!measurement || !kit)
        return;
    for (quint64 serial : kit->getKitDeviceSerials()) {
        if (!devManager->getDeviceOnline(serial))
            continue;
        if (scheduleUpload(serial, measurement->getMeasurementID()))
            uploadMatFromDevice(serial);
    }
}

void UploadController::cancelAllUploads(Measurement* measurement)
{
    // With a measurement only its uploads go: dropping the uploads asked for other measurements
    // too would lose those requests without a word. Without one, every upload goes.
    const quint64 only = measurement ? measurement->getMeasurementID() : 0;
    if (!measurement)
        emit abortAllUploadMessages();
    const QList<quint64> pendingDevices = pendingUploads.uniqueKeys();
    for (quint64 serial : pendingDevices) {
        for (quint64 id : pendingUploads.values(serial)) {
            if (measurement && id != only)
                continue;
            pendingUploads.remove(serial, id);
            emit uploadAborted(serial, id);
        }
    }
    const QList<quint64> running = activeUploads.keys();
    for (quint64 serial : running) {
        const quint64 id = activeUploads.value(serial).measurementID;
        if (!measurement || id == only) {
            const EndingAs stopped(runEnding, QStringLiteral("stopped"));
            failRunningUpload(serial, id, tr("cancelled"));
        }
    }
}

int UploadController::stopUploads(Measurement* measurement, const QString& reason)
{
    const EndingAs stopped(runEnding, QStringLiteral("stopped"));
    return measurement ? stopUploadsOf(measurement->getMeasurementID(), reason) : 0;
}

int UploadController::stopUploadsOf(quint64 id, const QString& reason)
{
    int ended = 0;
    const QList<quint64> pendingDevices = pendingUploads.uniqueKeys();
    for (quint64 serial : pendingDevices) {
        if (pendingUploads.remove(serial, id) == 0)
            continue;
        reportFailure(serial, id, reason);
        emit uploadAborted(serial, id);
        ++ended;
    }
    const QList<quint64> running = activeUploads.keys();
    for (quint64 serial : running) {
        if (activeUploads.value(serial).measurementID == id && failRunningUpload(serial, id, reason))
            ++ended;
    }
    return ended;
}

void UploadController::uploadMatFromDevice(quint64 deviceSerial)
{
    if (deviceSerial == 0)
        return;
    measurementController->clearMeasurementsOnDevice(deviceSerial);
    // Bytes of a running upload's burst may be on their way: they must not be thrown away.
    if (!activeUploads.contains(deviceSerial))
        devManager->clearDeviceDataBuffers(deviceSerial);
    UploadMAT* mat = matUploader(deviceSerial);
    mat->reset();
    mat->setSerial(deviceSerial);
    ++tableRequests[deviceSerial];
    if (!scheduleMessage(mat, false)) {
        dropMessageLinks(mat);
        delete mat;
        tableRequestEnded(deviceSerial);
        failPendingUploads(deviceSerial, offlineOr(deviceSerial, tr("the measurement table could not be requested")));
        checkAllPendingUploads();
    }
}

UploadMAT* UploadController::matUploader(quint64 deviceSerial)
{
    auto* mat = new UploadMAT(deviceSerial);
    connect(mat, &UploadMAT::deviceMATcomplete, this, &UploadController::deviceMATcomplete, Qt::UniqueConnection);
    connect(mat, &Message::messageTimeout, this, &UploadController::sensorSilent);
    // A table that cannot be read leaves the uploads waiting for it without their addresses.
    // Heard once: a failed request is disposed (aborted) after it failed, and a dropped one
    // (a flush of the device's queue) is only destroyed.
    const auto failed = [this, mat, deviceSerial]() {
        dropMessageLinks(mat);
        tableRequestEnded(deviceSerial);
        failPendingUploads(deviceSerial,
                           offlineOr(deviceSerial, silentOr(deviceSerial, tr("the measurement table could not be read"))));
        checkAllPendingUploads();
    };
    connect(mat, &Message::messageFailed, this, failed);
    connect(mat, &Message::messageAborted, this, failed);
    connect(mat, &QObject::destroyed, this, failed);
    return mat;
}

bool UploadController::scheduleUpload(quint64 deviceId, quint64 measurementId)
{
    if (deviceId == 0)
        return false;
    // Only the session is asked here: a request waits behind the device's running upload, and
    // what else uses the measurement is asked when it starts.
    const QString refusal = Measurement::newWorkRefusal(Measurement::NewWork::Upload);
    if (!refusal.isEmpty()) {
        reportFailure(deviceId, measurementId, refusal);
        emit uploadAborted(deviceId, measurementId);
        return false;
    }
    pendingUploads.insert(deviceId, measurementId);
    setTrouble(deviceId, QString());
    qCDebug(cvUpload) << "scheduled upload for device: " << hex(deviceId) << " and measuerement: "
                      << hex(measurementId);
    return true;
}

void UploadController::deviceMATcomplete(quint64 deviceSerial, MeasurementAddressMap measurementsOnDevice)
{
    if (auto* mat = qobject_cast<UploadMAT*>(sender()))
        dropMessageLinks(mat); // done: its disposal is no failure
    tableRequestEnded(deviceSerial);
    sensorAnswered(deviceSerial);
    for (auto it = measurementsOnDevice.constBegin(); it != measurementsOnDevice.constEnd(); ++it)
        measurementController->foundCompleteMeasurement(deviceSerial, it.key(), it.value().first, it.value().second);
    qCDebug(cvUpload) << " Device MAT is complete for device: " << hex(deviceSerial)
                      << " Number of measurements on device : "
                      << measurementController->getMeasurementsOnDeviceModel(deviceSerial)->rowCount(QModelIndex());
    CheckPendingUploads(deviceSerial);
    // Uploads of the same measurement on other sensors may have waited for this table.
    checkAllPendingUploads();
}

void UploadController::tableRequestEnded(quint64 deviceSerial)
{
    auto it = tableRequests.find(deviceSerial);
    if (it == tableRequests.end())
        return;
    if (--it.value() <= 0)
        tableRequests.erase(it);
}

// ---------------------------------------------------------------------------------------------
// Starting a device's upload

bool UploadController::CheckPendingUploads(quint64 deviceSerial)
{
    qCDebug(cvUpload) << "UploadController, check PendingUploads for device: " << hex(deviceSerial);
    if (cvUpload().isDebugEnabled()) {
        QStringList ids;
        for (quint64 id : pendingUploads.values(deviceSerial))
            ids << QString::number(id);
        qCDebug(cvUpload).noquote() << "Device " + hex(deviceSerial) + " active upload: "
                                           + QString::number(activeUploads.value(deviceSerial).measurementID)
                                           + " pending uploads? "
                                           + (pendingUploads.contains(deviceSerial) ? "true" : "false") + ":"
                                           + "(" + ids.join(QStringLiteral(", ")) + ")";
    }
    if (!pendingUploads.contains(deviceSerial))
        return false;
    qCDebug(cvUpload) << "Device " << deviceSerial << " has pending uploads: ";
    // The table requested last has emptied the device's list of measurements until it arrives.
    if (activeUploads.contains(deviceSerial) || tableRequests.contains(deviceSerial))
        return true;

    // A measurement that does not start leaves the queue, so the next one is tried at once.
    while (pendingUploads.contains(deviceSerial) && !activeUploads.contains(deviceSerial)) {
        qCDebug(cvUpload) << " Uploads remaining for device " << deviceSerial << " : "
                          << pendingUploads.count(deviceSerial);
        const quint64 measurementID = pendingUploads.value(deviceSerial); // the one queued last
        if (awaitsTables(measurementID))
            return true;
        if (dropSensorsWithout(measurementID) && !pendingUploads.contains(deviceSerial, measurementID))
            continue;
        qCDebug(cvUpload) << "PendingUpload found, try to upload measurement " << hex(measurementID)
                          << " for device: " << hex(deviceSerial);
        startFailure.clear();
        if (uploadMeasurementFromDevice(deviceSerial, measurementID)) {
            pendingUploads.remove(deviceSerial, measurementID);
            activeUploads.insert(deviceSerial, upload{measurementID, 0});
            if (!rate.isStarted())
                rate.start(rateClock.elapsed());
        } else if (pendingUploads.contains(deviceSerial, measurementID)) {
            pendingUploads.remove(deviceSerial, measurementID);
            reportFailure(deviceSerial, measurementID, startFailure);
            emit uploadAborted(deviceSerial, measurementID);
        }
    }
    return true;
}

void UploadController::checkAllPendingUploads()
{
    const QList<quint64> devices = pendingUploads.uniqueKeys();
    for (quint64 serial : devices)
        CheckPendingUploads(serial);
}

bool UploadController::awaitsTables(quint64 measurementID) const
{
    for (auto it = tableRequests.constBegin(); it != tableRequests.constEnd(); ++it) {
        if (pendingUploads.contains(it.key(), measurementID))
            return true;
    }
    return false;
}

bool UploadController::dropSensorsWithout(quint64 measurementID)
{
    QList<quint64> asked;
    const QList<quint64> devices = pendingUploads.uniqueKeys();
    for (quint64 serial : devices) {
        if (pendingUploads.contains(serial, measurementID))
            asked << serial;
    }
    bool lacking = false;
    for (quint64 serial : qAsConst(asked)) {
        if (!measurementController->getMeasurementOnDeviceById(serial, measurementID)) {
            uploadMeasurementNoData(serial, measurementID);
            lacking = true;
        }
    }
    if (!lacking)
        return false;
    // The measurement stays incomplete whatever is read again: data stored already stay.
    Measurement* host = hostMeasurement(measurementID);
    for (quint64 serial : qAsConst(asked)) {
        if (host && host->isDeviceUploaded(serial) && pendingUploads.remove(serial, measurementID) > 0) {
            qCInfo(cvUpload).noquote() << "Measurement" << hex(measurementID) << "is not read again from device"
                                       << hex(serial) << "whose data of it are stored: another sensor lacks it";
        }
    }
    return true;
}

bool UploadController::uploadMeasurementFromDevice(quint64 deviceSerial, quint64 measurementID)
{
    qCDebug(cvUpload) << "Measurementcontroller uploads measuerement: " << hex(measurementID) << " from device"
                      << hex(deviceSerial);
    Measurement* host = hostMeasurement(measurementID);
    Measurement* onDevice = measurementController->getMeasurementOnDeviceById(deviceSerial, measurementID);
    if (!onDevice) {
        uploadMeasurementNoData(deviceSerial, measurementID);
        return false;
    }
    if (!devManager->getDeviceOnline(deviceSerial)) {
        startFailure = tr("the sensor is offline");
        return false;
    }

    auto* comTestOff = new SetFeature(deviceSerial, INDEX_FEATURE_COM_TEST, false);
    if (!scheduleMessage(comTestOff, false))
        delete comTestOff;
    if (!host) {
        measurementController->addMeasurementOnHost(measurementID);
        host = hostMeasurement(measurementID);
    }
    if (!host) {
        startFailure = tr("the measurement is not listed on this computer");
        return false;
    }
    // The page records' format follows the firmware date of the device record.
    if (CorvenHelper::getInstance()->getDeviceFwRevision(deviceSerial) == 0)
        requestDeviceFirmware(deviceSerial);
    if (cvThreading().isDebugEnabled())
        qCDebug(cvThreading) << " current thread is: " << QThread::currentThread() << " gui thread is: "
                             << qApp->thread();

    // A processing run, an export or a live stream works with the device's tracks, on this
    // object or another of the measurement: replacing them now would pull them from under it.
    startFailure = Measurement::newWorkRefusal(Measurement::NewWork::Upload, host, deviceSerial);
    if (!startFailure.isEmpty())
        return false;
    // From here until the upload ends, loads and unloads of the measurement leave the list that
    // the pages are parsed into alone, and a load that read the earlier data before they were
    // cleared away installs none of them.
    host->beginTrackDataUse(deviceSerial, Measurement::TrackDataUse::Fill);
    // Data uploaded before stay on disk, aside, until this upload is stored.
    const bool keepPrevious = host->isDeviceUploaded(deviceSerial)
                              || PreviousUploadKeeper::hasKept(host, deviceSerial);
    if (keepPrevious && !PreviousUploadKeeper::keep(host, deviceSerial)) {
        host->endTrackDataUse(deviceSerial, Measurement::TrackDataUse::Fill);
        startFailure = tr("the data uploaded before could not be kept");
        return false;
    }
    if (keepPrevious)
        PreviousUploadKeeper::holdKept(host, deviceSerial);
    host->clearDataForDevice(deviceSerial);
    host->getTrackList(deviceSerial);
    host->setStartAddress(deviceSerial, onDevice->getStartAddress(deviceSerial));
    host->setStopAddress(deviceSerial, onDevice->getStopAddress(deviceSerial));

    UploadHeader* header = headerUploader(deviceSerial, onDevice, host);
    UploadDataPages* data = dataUploader(deviceSerial, onDevice);
    Run run;
    run.header = header;
    run.data = data;
    run.host = MeasurementHandle(host, HoldPurpose::Upload);
    run.keptPrevious = keepPrevious;
    runs.insert(deviceSerial, run);
    const bool headerQueued = scheduleMessage(header, false);
    const bool dataQueued = headerQueued && scheduleMessage(data, false);
    if (!dataQueued) {
        runs.remove(deviceSerial);
        dropMessageLinks(header);
        dropMessageLinks(data);
        if (headerQueued)
            stopMessage(header);
        else
            delete header;
        delete data;
        cleanupAbortedUpload(deviceSerial, host);
        startFailure = tr("the sensor is offline");
        return false;
    }
    timing.restart();
    return true;
}

UploadHeader* UploadController::headerUploader(quint64 deviceSerial, Measurement* measurement, Measurement* host)
{
    const quint64 id = measurement->getMeasurementID();
    auto* header = new UploadHeader(deviceSerial, FlashAddress(measurement->getStartAddress(deviceSerial)), id);
    connect(this, &UploadController::abortAllUploadMessages, header, &Message::abort);
    // Into the measurement the upload holds, not whatever a rescan lists under its id by now. The
    // run's handle keeps it alive as long as the header may report.
    measurementController->followHeader(header, host);
    connect(header, &UploadHeader::uploadAborted, this, [this](quint64 serial, quint64 measurementID) {
        failRunningUpload(serial, measurementID, tr("no valid measurement header"));
    });
    // Without its header the data pages cannot be read into tracks.
    const auto failed = [this, deviceSerial, id]() {
        failRunningUpload(deviceSerial, id,
                          offlineOr(deviceSerial, silentOr(deviceSerial, tr("the measurement header could not be read"))));
    };
    connect(header, &Message::messageFailed, this, failed);
    connect(header, &Message::messageAborted, this, failed);
    // Gone before its answer without a word (dropped by a flush of the device's queue).
    connect(header, &QObject::destroyed, this, failed);
    connect(header, &Message::messageDone, this,
            [this, header]() { disconnect(header, &QObject::destroyed, this, nullptr); });
    connect(header, &Message::messageTimeout, this, &UploadController::sensorSilent);
    connect(header, &Message::messageDone, this, &UploadController::sensorAnswered);
    NotificationHub::instance()->sendProgressUpload(tr("Upload Started"), 0, 0);
    return header;
}

UploadDataPages* UploadController::dataUploader(quint64 deviceSerial, Measurement* measurement)
{
    const quint64 id = measurement->getMeasurementID();
    // Stays on this thread: the engine composes it, drives its retry timer and flags and feeds
    // it the pages here. The pages are stored on a decoder thread of its own: the next burst
    // goes out while this one is stored, and chunk saves stay off this thread.
    auto* data = new UploadDataPages(deviceSerial, id);
    data->setDecodeOnOwnThread(true);
    data->setFirmwareRevisionLookup(
        [](quint64 serial) { return CorvenHelper::getInstance()->getDeviceFwRevision(serial); });
    FlashAddress start(measurement->getStartAddress(deviceSerial));
    start.incrementAddressByOnePage(); // the data begin behind the header page
    data->setStartAddress(start);
    data->setStopAddress(FlashAddress(measurement->getStopAddress(deviceSerial)));
    data->setMeasurementId(id);

    connect(this, &UploadController::abortAllUploadMessages, data, &Message::abort);
    connect(measurementController, &MeasurementController::DeviceTrackListChanged, data,
            [data](quint64 serial, quint64 measurementID, TrackList* trackList) {
                if (!trackList)
                    return;
                data->deviceTracksChanged(serial, measurementID,
                                          [trackList](quint8 slot) { return trackList->getTrackBySlot(slot); });
            });
    connect(data, &UploadDataPages::uploadDone, this, &UploadController::dataUploadDone, Qt::UniqueConnection);
    connect(data, &UploadDataPages::uploadAborted, this, [this](quint64 serial, quint64 measurementID) {
        failRunningUpload(serial, measurementID,
                          offlineOr(serial, silentOr(serial, tr("the data upload was aborted"))));
    });
    // Each time-out asks for the burst again from its first missing page.
    connect(data, &Message::messageTimeout, this, &UploadController::sensorSilent);
    connect(data, &UploadDataPages::uploadPageDone, this, &UploadController::uploadPageDone, Qt::UniqueConnection);
    connect(data, &QObject::destroyed, this, [this, deviceSerial, id]() {
        failRunningUpload(deviceSerial, id, tr("the data upload was dropped"));
    });
    return data;
}

void UploadController::uploadMeasurementNoData(quint64 deviceSerial, quint64 measurementID)
{
    qCDebug(cvUpload) << " Upload for measurement and device" << hex(measurementID) << " / " << hex(deviceSerial)
                      << " has no data!!!";
    pendingUploads.remove(deviceSerial, measurementID);
    // The sensor was erased or holds other recordings: nothing of this measurement reaches the
    // host, so the device must not count as uploaded (an operator would erase it next). Data
    // of an earlier upload stay as they are; data kept aside by an interrupted re-upload come
    // back.
    if (Measurement* host = hostMeasurement(measurementID))
        PreviousUploadKeeper::restore(host, deviceSerial);
    reportFailure(deviceSerial, measurementID,
                  tr("the sensor no longer holds measurement %1").arg(hex(measurementID)));
    emit uploadAborted(deviceSerial, measurementID);
}

// ---------------------------------------------------------------------------------------------
// Running uploads

void UploadController::uploadPageDone(quint64 deviceSerial, quint64 measurementID, quint32 address, float progress)
{
    auto* pages = qobject_cast<UploadDataPages*>(sender());
    if (pages) {
        sensorAnswered(deviceSerial);
        rate.add(rateClock.elapsed(), UploadDataPages::kPageSize);
        // Only a report of the measurement that runs counts. Taking its id as well would let a
        // report of any other upload of the device rename the running one, which would then
        // never end (its done and failure signals name the real id).
        auto running = activeUploads.find(deviceSerial);
        if (running != activeUploads.end() && running->measurementID == measurementID)
            running->progress = progress;
    }
    auto run = runs.find(deviceSerial);
    if (run != runs.end() && run->data == pages) {
        // A re-upload leaves the stored resume point alone until it is done.
        if (run->keptPrevious)
            run->lastPageAddress = address;
        else if (run->host)
            run->host->setLastUploadAddress(deviceSerial, address);
    }
    if (!progressReportTimer.isActive())
        progressReportTimer.start();
}

void UploadController::dataUploadDone(quint64 deviceSerial, quint64 measurementID)
{
    auto running = activeUploads.constFind(deviceSerial);
    if (running == activeUploads.constEnd() || running->measurementID != measurementID)
        return;
    const Run run = runs.value(deviceSerial);
    if (Message* data = run.data)
        dropMessageLinks(data);

    // Pages whose records were all dropped mean a track layout that does not fit the records,
    // not a noisy link: storing the rest would report a loss as success.
    if (run.data) {
        const QString lost = recordLoss(run.data->recordTally());
        if (!lost.isEmpty()) {
            failRunningUpload(deviceSerial, measurementID, lost);
            return;
        }
    }
    // Stored as the measurement controller stores an upload, but only a save that wrote every
    // file counts: the device is then marked uploaded and the data kept aside go.
    qCDebug(cvData) << " saveMeasurementStateToDisk for measurement: " << hex(measurementID)
                    << " and device: " << hex(deviceSerial);
    Measurement* host = run.host.get();
    // A rescan may have listed a newer file of the measurement meanwhile: the pages went into
    // the object held, the record changes go into the one listed, which keeps its own fields.
    Measurement* record = measurementController ? measurementController->listedFor(host) : host;
    if (!record) {
        failRunningUpload(deviceSerial, measurementID, tr("the measurement is no longer listed"));
        return;
    }
    if (!saveUploadedData(host, deviceSerial)) {
        failRunningUpload(deviceSerial, measurementID, tr("the uploaded data could not be saved"));
        return;
    }
    host->endTrackDataUse(deviceSerial, Measurement::TrackDataUse::Fill);
    const bool uploadedBefore = record->isDeviceUploaded(deviceSerial);
    if (record != host)
        record->takeUploadRecord(*host, deviceSerial);
    if (run.keptPrevious)
        record->setLastUploadAddress(deviceSerial, run.lastPageAddress);
    // A measurement made here for the upload (the host did not list it) knew no devices: without
    // this, its stored data would belong to no device of it and never be loaded.
    if (!record->getDeviceSerialsInMeasurement().contains(deviceSerial))
        record->addDeviceToMeasurement(deviceSerial);
    record->addUploadedDevice(deviceSerial);
    // A newer record written meanwhile (not listed yet) takes the upload, or the upload fails:
    // else a rescan would list the data as not uploaded.
    QString unsaved;
    if (!record->saveUploadRecord(deviceSerial, &unsaved)) {
        if (!uploadedBefore)
            record->setDeviceNotUploaded(deviceSerial);
        // The clean-up ends the upload's use of the tracks once more.
        host->beginTrackDataUse(deviceSerial, Measurement::TrackDataUse::Fill);
        failRunningUpload(deviceSerial, measurementID, unsaved);
        return;
    }
    PreviousUploadKeeper::discard(host, deviceSerial);
    // Other objects of the measurement (one a rescan listed meanwhile) read the stored lists
    // again before their next use.
    host->noteTrackDataReplaced();
    runs.remove(deviceSerial);
    silentSensors.remove(deviceSerial);
    setTrouble(deviceSerial, QString());
    emit uploadDone(deviceSerial, measurementID);
    removeFromActiveUploads(deviceSerial, measurementID);
    refreshDeviceState(deviceSerial, measurementID);
}

QString UploadController::recordLoss(const ParseDataStream::RecordTally& tally)
{
    if (tally.blocksLost == 0)
        return QString();
    return tr("%1 of %2 sample records could not be stored (record CRC mismatch or a track the header did not "
              "announce); %3 of %4 pages stored nothing")
        .arg(tally.dropped)
        .arg(tally.read + tally.dropped)
        .arg(tally.blocksLost)
        .arg(tally.blocks);
}

bool UploadController::saveUploadedData(Measurement* host, quint64 deviceSerial)
{
    TrackList* list = host->getTrackListConst(deviceSerial);
    if (!list)
        return true; // a recording without visible tracks
    Storable::ModifyLocker locker(list);
    // Each track's files are its own: saved side by side, their syncs to the disk overlap
    // instead of queueing one behind the other. A pool of its own, so that no other work
    // waiting on this list can hold these saves up.
    const QList<Track*> tracks = list->getAllTracks();
    std::atomic<bool> tracksSaved{true};
    QThreadPool savers;
    savers.setMaxThreadCount(qBound(1, tracks.size(), kSaveThreads));
    for (Track* track : tracks) {
        savers.start([track, &tracksSaved]() {
            if (!track->saveToDisk())
                tracksSaved = false;
        });
    }
    // The list's own file while the tracks' are written.
    const bool saved = list->saveToDisk();
    savers.waitForDone();
    return saved && tracksSaved;
}

void UploadController::removeFromActiveUploads(quint64 deviceSerial, quint64 measurementID)
{
    qCDebug(cvTiming) << "Upload took " << (timing.isValid() ? timing.elapsed() : 0) << " ms";
    if (measurementID != activeUploads.value(deviceSerial).measurementID)
        return;
    completedUploads.insert(deviceSerial, upload{measurementID, 1});
    activeUploads.remove(deviceSerial);
    CheckPendingUploads(deviceSerial);
}

bool UploadController::failRunningUpload(quint64 deviceSerial, quint64 measurementID, const QString& reason)
{
    auto running = activeUploads.constFind(deviceSerial);
    if (running == activeUploads.constEnd() || running->measurementID != measurementID)
        return false;
    const Run run = runs.take(deviceSerial);
    activeUploads.remove(deviceSerial);
    silentSensors.remove(deviceSerial);
    if (run.data) // its pages must not reach the tracks that the clean-up empties
        run.data->stopDecoding();
    // Neither message may report on this upload any more, nor parse into its tracks.
    for (Message* message : {static_cast<Message*>(run.header.data()), static_cast<Message*>(run.data.data())}) {
        if (!message)
            continue;
        dropMessageLinks(message);
        stopMessage(message);
    }
    qCDebug(cvTiming) << "Upload took " << (timing.isValid() ? timing.elapsed() : 0) << " ms";
    cleanupAbortedUpload(deviceSerial, run.host.get());
    reportFailure(deviceSerial, measurementID, reason);
    emit uploadAborted(deviceSerial, measurementID);
    CheckPendingUploads(deviceSerial);
    return true;
}

void UploadController::stopForSessionChange(const QString& reason)
{
    const EndingAs unrecorded(runEnding, QString());
    const QList<quint64> waiting = pendingUploads.uniqueKeys();
    for (quint64 serial : waiting)
        failPendingUploads(serial, reason);
    const QList<quint64> running = activeUploads.keys();
    for (quint64 serial : running)
        failRunningUpload(serial, activeUploads.value(serial).measurementID, reason);
}

void UploadController::cleanupAbortedUpload(quint64 deviceSerial, Measurement* host)
{
    if (!host)
        return;
    host->endTrackDataUse(deviceSerial, Measurement::TrackDataUse::Fill);
    host->releaseSingleTrackList(deviceSerial);
    host->clearDataForDevice(deviceSerial);
    PreviousUploadKeeper::restore(host, deviceSerial);
    host->noteTrackDataReplaced();
}

void UploadController::failPendingUploads(quint64 deviceSerial, const QString& reason)
{
    const QList<quint64> ids = pendingUploads.values(deviceSerial);
    pendingUploads.remove(deviceSerial);
    if (!activeUploads.contains(deviceSerial))
        silentSensors.remove(deviceSerial);
    QList<quint64> reported;
    for (quint64 id : ids) {
        if (reported.contains(id))
            continue;
        reported << id;
        reportFailure(deviceSerial, id, reason);
        emit uploadAborted(deviceSerial, id);
    }
}

void UploadController::reportFailure(quint64 deviceSerial, quint64 measurementID, const QString& reason)
{
    qCWarning(cvUpload).noquote() << "Upload of measurement" << hex(measurementID) << "from device"
                                  << hex(deviceSerial) << "failed:" << reason;
    failedUploads.insert(deviceSerial, Failure{measurementID, reason});
    setTrouble(deviceSerial, reason);
    noteRunUploadEnd(measurementID);
    NotificationHub::instance()->sendProgressUpload(
        tr("Upload failed for sensor %1: %2").arg(hex(deviceSerial), reason), -1, 0);
    // The run ends with a report of its failures.
    if (!progressReportTimer.isActive())
        progressReportTimer.start();
}

void UploadController::noteRunUploadEnd(quint64 measurementID)
{
    // Nothing is written while the session is being left.
    if (runEnding.isEmpty() || !Measurement::newWorkRefusal(Measurement::NewWork::Upload).isEmpty())
        return;
    // The running edition's list of runs reads it from the record.
    Measurement* record = hostMeasurement(measurementID);
    if (record && record->getMeasurementType() == CorvenHelper::DRIM
        && record->getAttribute(Measurement::ATTR_RUN_UPLOAD_END).toString() != runEnding)
        record->setAttribute(Measurement::ATTR_RUN_UPLOAD_END, runEnding);
}

QString UploadController::offlineOr(quint64 deviceSerial, const QString& reason) const
{
    return devManager->getDeviceOnline(deviceSerial) ? reason : tr("the sensor went offline");
}

QString UploadController::silentOr(quint64 deviceSerial, const QString& reason) const
{
    return silentSensors.contains(deviceSerial) ? tr("the sensor stopped answering") : reason;
}

void UploadController::sensorSilent(quint64 deviceSerial)
{
    // Only a sensor that an upload waits for is named: other requests time out on their own.
    if (!activeUploads.contains(deviceSerial) && !pendingUploads.contains(deviceSerial))
        return;
    if (!silentSensors.contains(deviceSerial)) {
        silentSensors.insert(deviceSerial);
        qCInfo(cvUpload).noquote() << "Sensor" << hex(deviceSerial) << "is not answering; its upload asks again";
        setTrouble(deviceSerial, tr("the sensor is not answering"));
        // Now, not at the next page report: without pages the reports may not be running.
        reportProgressToGUI();
    }
    if (!progressReportTimer.isActive())
        progressReportTimer.start();
}

void UploadController::sensorAnswered(quint64 deviceSerial)
{
    if (!silentSensors.remove(deviceSerial))
        return;
    qCInfo(cvUpload).noquote() << "Sensor" << hex(deviceSerial) << "answers again";
    setTrouble(deviceSerial, QString());
    if (!activeUploads.isEmpty() || !pendingUploads.isEmpty())
        reportProgressToGUI();
}

QString UploadController::sensorTrouble(const QString& deviceSerial) const
{
    return troubles.value(Helper::quint64FromHexString(deviceSerial));
}

void UploadController::setTrouble(quint64 deviceSerial, const QString& trouble)
{
    if (troubles.value(deviceSerial) == trouble)
        return;
    if (trouble.isEmpty())
        troubles.remove(deviceSerial);
    else
        troubles.insert(deviceSerial, trouble);
    emit sensorTroubleChanged(hex(deviceSerial), trouble);
}

void UploadController::stopMessage(Message* message)
{
    const quint64 serial = message->getDeviceSerial();
    QList<Message*>* queued = scheduledMessageList->value(serial, nullptr);
    if (queued && queued->contains(message) && message->getController() == this) {
        removeScheduledMessage(message);
        message->disposalHook();
        return;
    }
    message->abort();
}

void UploadController::dropMessageLinks(QObject* message)
{
    disconnect(message, nullptr, this, nullptr);
    disconnect(message, nullptr, measurementController, nullptr);
    disconnect(this, nullptr, message, nullptr);
    disconnect(measurementController, nullptr, message, nullptr);
}

void UploadController::refreshDeviceState(quint64 deviceSerial, quint64 measurementID)
{
    Q_UNUSED(measurementID)
    requestDeviceState(deviceSerial);
}

// ---------------------------------------------------------------------------------------------
// Progress

void UploadController::reportProgressToGUI()
{
    float sum = 0;
    for (const upload& running : qAsConst(activeUploads))
        sum += running.progress;
    for (const upload& completed : qAsConst(completedUploads))
        sum += completed.progress;
    const int pending = pendingUploads.size();
    const int running = activeUploads.size();
    const quint16 total = quint16(pending + running + completedUploads.size());
    const float overall = total != 0 ? sum / float(total) : 0;
    averageUploadSpeed = rate.kBPerSecond(rateClock.elapsed());
    NotificationHub* hub = NotificationHub::instance();
    if (pending + running != 0) {
        qCDebug(cvProgress) << "progress: " << overall << "  total : " << total << "  pending: " << pending
                            << " active: " << running << " complete: " << completedUploads.size();
        // The first line names the stage; each line after it a sensor that is asked again.
        QString text = tr("Upload in Progress");
        QList<quint64> silent = silentSensors.values();
        std::sort(silent.begin(), silent.end());
        for (quint64 serial : qAsConst(silent))
            text += QLatin1Char('\n') + tr("Sensor %1 is not answering; asking again").arg(hex(serial));
        hub->sendProgressUpload(text, double(overall), averageUploadSpeed);
        return;
    }
    if (failedUploads.isEmpty()) {
        qCDebug(cvUpload) << " ++++++++++++++++++++++++UPLOAD COMPLETE!++++++++++++++++++++++++++1";
        hub->sendProgressUpload(QStringLiteral("all uploads done"), 1, averageUploadSpeed);
    } else {
        // -2, not -1: the run is over, and the windows end their progress dialog only on 1 or -2.
        QString text = completedUploads.isEmpty() ? tr("Upload failed:") : tr("Upload incomplete:");
        for (auto it = failedUploads.constBegin(); it != failedUploads.constEnd(); ++it)
            text += QLatin1Char('\n') + tr("Sensor %1: %2").arg(hex(it.key()), it.value().reason);
        hub->sendProgressUpload(text, -2, averageUploadSpeed);
    }
    progressReportTimer.stop();
    completedUploads.clear();
    failedUploads.clear();
    rate.reset();
}

// ---------------------------------------------------------------------------------------------
// Actions on every connected device

void UploadController::uploadMATfromAllDevices()
{
    for (quint64 serial : devManager->getConnectedDeviceSerials())
        uploadMatFromDevice(serial);
}

void UploadController::getLastAddress()
{
    for (quint64 serial : devManager->getConnectedDeviceSerials()) {
        auto* query = new GetLastAddress(serial);
        connect(query, &GetLastAddress::gotLastAdress, devManager, &DeviceManager::updateDeviceMemoryLevel);
        if (!scheduleMessage(query, false))
            delete query;
    }
}

void UploadController::deleteAllDataBlocks()
{
    for (quint64 serial : devManager->getConnectedDeviceSerials()) {
        auto* erase = new DeleteFlashBlock(serial, FlashAddress(0, 1, 0), FlashAddress(1, 4095, 0));
        if (!scheduleMessage(erase, false))
            delete erase;
    }
}
