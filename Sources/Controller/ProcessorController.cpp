#include "Controller/ProcessorController.h"

#include "Controller/MeasurementController.h"
#include "DSP/CommonProcessor.h"
#include "DSP/DrimProcessor.h"
#include "DSP/Processor.h"
#include "DSP/ProcessorJob.h"
#include "DSP/QuaternionProcessor.h"
#include "DSP/VeskaProcessor.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/VeskaKit.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "TaskEdge.h"

#include <QFutureWatcher>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtDebug>
#include <QtQml>

#include <algorithm>
#include <iterator>
#include <memory>

ProcessorController::ProcessorController(MeasurementController* measurementController)
    : measurementController(measurementController)
{
    Init();
    if (measurementController)
        connect(measurementController, &MeasurementController::sessionLeaving, this,
                &ProcessorController::stopForSessionChange);
}

void ProcessorController::stopForSessionChange(const QString& reason)
{
    // A run going on would write its results into the session chosen next: it stops at its
    // next check and ends as failed.
    QList<Processor*> going;
    for (auto it = processors.cbegin(); it != processors.cend(); ++it) {
        if (!it->ended || it->pendingTasks > 0)
            going << it.key();
    }
    for (Processor* processor : qAsConst(going))
        runFailed(processor, reason);
    dropWaitingKitRuns(reason);
    // Runs queued behind them are the left session's: none starts once it is left.
    qDeleteAll(processorJobs);
    processorJobs.clear();
}

ProcessorController::~ProcessorController()
{
    // Runs still on the pool are asked to stop and awaited, so no processor outlives its run.
    const QList<Processor*> owned = processors.keys();
    for (Processor* processor : owned) {
        disconnect(processor, nullptr, this, nullptr);
        processor->stopProcessing();
    }
    const auto watchers = findChildren<QFutureWatcher<void>*>();
    for (QFutureWatcher<void>* watcher : watchers)
        watcher->waitForFinished();
    // The track data the runs held in place are let go, so their measurements can be freed.
    for (const Run& run : qAsConst(processors)) {
        if (Measurement* measurement = run.measurement.get()) {
            for (quint64 device : run.devicesInUse)
                measurement->endTrackDataUse(device);
        }
    }
    qDeleteAll(owned);
    qDeleteAll(processorJobs);
    // Kit runs that never started: their kits are read back as due at the next start.
    waitingKitRuns.clear();
}

void ProcessorController::Init()
{
    qDeleteAll(processorJobs);
    processorJobs.clear();
}

Processor* ProcessorController::makeProcessor(AvailabeProcessors id)
{
    // Each processor class comes in with one line: "return new <Class>;" under its ids.
    switch (id) {
    case KVeskaProcessor:
        return new VeskaProcessor;
    case KDrimProcessor:
        return new DrimProcessor;
    case KQuaternionProcessorMahony:
    case KQuaternionProcessorMadgwick:
        return new QuaternionProcessor;
    case KMagnetoCalibrationProcessor:
    case KMagnetoCompensationProcessor:
    case KMagnetoMagnitudeProcessor:
    case KAccelerometerEarthReferenced:
    case KMagnetometerEarthReferenced:
    case KEarthReferencedAndCompensated:
    case KCountTags:
    case KDecaSpeed:
    case KSprintsDetection:
    case KGonioMetry:
    case KStrideLength:
    case KGyroCompensatedProcessor:
        return new CommonProcessor;
    default:
        return nullptr;
    }
}

Processor* ProcessorController::createProcessor(AvailabeProcessors id)
{
    Processor* processor = makeProcessor(id);
    if (!processor) {
        qDebug() << " Warning, requested Processor not found, returning NULL.";
        return nullptr;
    }
    if (id == KQuaternionProcessorMahony)
        processor->setAttribute(QStringLiteral("quatAlgo"), int(Processor::QUAT_MAHONY));
    else if (id == KQuaternionProcessorMadgwick)
        processor->setAttribute(QStringLiteral("quatAlgo"), int(Processor::QUAT_MADGWICK));
    processor->reset();
    processor->setAttribute(QStringLiteral("ProcessorId"), QString::number(int(id), 16));
    return processor;
}

void ProcessorController::adopt(Processor* processor, Measurement* measurement, bool live)
{
    Run run;
    run.measurement = MeasurementHandle(measurement, HoldPurpose::Processing);
    run.live = live;
    processors.insert(processor, run);
    processor->setEndAnnouncedByOwner(true);
    connect(processor, &Processor::OutputMeasurementCreated, measurementController,
            &MeasurementController::addMeasurementOnHostToList);
    connect(processor, &Processor::AllProcessingsDone, this, &ProcessorController::processorSaidEnd);
    connect(processor, &Processor::resultsSettled, this, &ProcessorController::runSettled);
    connect(processor, &Processor::newProcessingState, NotificationHub::instance(),
            &NotificationHub::sendNewProcessingState);
    connect(processor, &Processor::processingTaskFailed, this, &ProcessorController::runFailed);
    if (auto* running = qobject_cast<DrimProcessor*>(processor)) {
        const QString id = QString::number(measurement ? measurement->getMeasurementID() : 0, 16);
        connect(running, &DrimProcessor::footDataMissing, this, [this, id](Processor*, const QString& reason) {
            qCWarning(cvProcessing).noquote() << "Processing of measurement" << id << "is incomplete:" << reason;
            emit processingIncomplete(id, reason);
        });
    }
}

void ProcessorController::holdTrackData(Processor* processor, const QList<quint64>& devices)
{
    auto it = processors.find(processor);
    Measurement* measurement = it != processors.end() ? it->measurement.get() : nullptr;
    if (!measurement || processor->getLiveMode())
        return;
    // The run's tracks stay in place until it is retired: a load or unload of the measurement
    // meanwhile (its page opened or left, a session change) would swap its track lists under
    // it, and the run would write its results into empty ones.
    for (quint64 device : devices) {
        if (device == 0 || it->devicesInUse.contains(device))
            continue;
        it->devicesInUse << device;
        measurement->beginTrackDataUse(device);
    }
}

QFuture<void> ProcessorController::runOnPool(Processor* processor, std::function<void()> work)
{
    ++processors[processor].pendingTasks;
    QFuture<void> future = QtConcurrent::run(QThreadPool::globalInstance(), [processor, work]() {
        const QString reason = runAtTaskEdge("Processing task", work);
        if (!reason.isEmpty())
            emit processor->processingTaskFailed(processor, reason);
    });
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, processor]() {
        watcher->deleteLater();
        auto it = processors.find(processor);
        if (it == processors.end())
            return;
        --it->pendingTasks;
        it->ended = true;
        retireIfDone(processor);
    });
    watcher->setFuture(future);
    return future;
}

void ProcessorController::processorSaidEnd(Processor* processor)
{
    auto it = processors.find(processor);
    if (it == processors.end())
        return;
    // A live run has nothing to settle at its stop; any other run's end is said once its data
    // are let go.
    if (it->live)
        emit allProcessingsFinished();
    else
        it->saidEnd = true;
    it->ended = true;
    retireIfDone(processor);
}

void ProcessorController::runSettled(Processor* processor, bool completed)
{
    auto it = processors.find(processor);
    if (it == processors.end())
        return;
    it->settled = true;
    it->completed = completed && !it->failed;
    it->ended = true;
    retireIfDone(processor);
}

void ProcessorController::runEnded(Processor* processor)
{
    auto it = processors.find(processor);
    if (it == processors.end())
        return;
    it->ended = true;
    retireIfDone(processor);
}

void ProcessorController::runFailed(Processor* processor, const QString& reason)
{
    // Queued ahead of the end of the task that failed, so the processor is still owned here.
    auto it = processors.find(processor);
    if (it == processors.end() || it->failed)
        return;
    it->failed = true;
    queueRunFailed = true;
    // Its other tasks stop at their next check.
    processor->stopProcessing();
    const quint64 measurementId = it->measurement ? it->measurement->getMeasurementID() : 0;
    qCWarning(cvProcessing).noquote() << "Processing of measurement" << QString::number(measurementId, 16)
                                      << "failed:" << reason;
    NotificationHub::instance()->sendProgressProcess(tr("Processing failed: ") + reason, -1.0);
    emit processingFailed(measurementId, reason);
}

bool ProcessorController::runGoingOver(Measurement* measurement) const
{
    if (!measurement)
        return false;
    for (auto it = processors.cbegin(); it != processors.cend(); ++it) {
        Measurement* over = it->measurement.get();
        if (it->live || !over)
            continue;
        if (over == measurement || over->getMeasurementID() == measurement->getMeasurementID())
            return true;
    }
    return false;
}

void ProcessorController::refuseRun(quint64 measurementId, const QString& reason)
{
    qCWarning(cvProcessing).noquote() << "Processing of measurement" << QString::number(measurementId, 16)
                                      << "not started:" << reason;
    queueRunFailed = true;
    NotificationHub::instance()->sendProgressProcess(tr("Processing failed: ") + reason, -1.0);
    emit processingFailed(measurementId, reason);
}

void ProcessorController::retireIfDone(Processor* processor)
{
    auto it = processors.find(processor);
    if (it == processors.end() || !it->ended || it->pendingTasks > 0 || processor->getLiveMode())
        return;
    // Results of a run that never came to its end are not kept.
    processor->settleResults(false);
    Run run = it.value();
    processors.erase(it);
    if (currentProcessor == processor)
        currentProcessor = nullptr;
    if (Measurement* measurement = run.measurement.get()) {
        for (quint64 device : qAsConst(run.devicesInUse))
            measurement->endTrackDataUse(device);
    }
    // Let go before the end is said: work asked for at that moment (an export) may start.
    run.measurement = MeasurementHandle();
    if (run.settled)
        processor->announceEnd(run.completed);
    // A kit whose run ended without an outcome is due again, unless a request for it waits.
    if (run.kit && !isKitRunQueued(run.measurementId, run.kit->getID()))
        leaveKitDue(run.kit);
    if (!run.live && (run.settled || run.saidEnd))
        emit allProcessingsFinished();
    processor->deleteLater();
    // Later, not inside the end of this run: what goes on next sets up runs of its own.
    if (queuedRun == processor) {
        queuedRun = nullptr;
        QMetaObject::invokeMethod(this, &ProcessorController::workQueue, Qt::QueuedConnection);
    }
    if (!waitingKitRuns.isEmpty())
        QMetaObject::invokeMethod(this, &ProcessorController::startWaitingKitRuns, Qt::QueuedConnection);
}

QFuture<void> ProcessorController::processMeasurement(quint64 measurementId, quint16 processorId, bool liveMode,
                                                      bool forceProcess, QString kitString)
{
    return startRun(measurementId, processorId, liveMode, forceProcess, kitString, nullptr);
}

QFuture<void> ProcessorController::startRun(quint64 measurementId, quint16 processorId, bool liveMode,
                                            bool forceProcess, const QString& kitString, Processor** started,
                                            Kit* kit)
{
    if (started)
        *started = nullptr;
    QFuture<void> result;
    if (!processMutex.tryLock()) {
        qDebug() << "could not aquire processor mutex";
        return result;
    }
    std::unique_ptr<Processor> processor(createProcessor(AvailabeProcessors(processorId)));
    if (!processor) {
        processMutex.unlock();
        return result;
    }
    processor->setAttribute(QStringLiteral("deviceSerial"), Helper::quint64FromHexString(kitString));
    processor->setLiveMode(liveMode);
    Measurement* measurement = measurementController->getMeasurementOnHostById(measurementId);
    // An upload or an export works with the devices' tracks (an upload fills them slot by slot,
    // which a new result track would shift); two runs over one measurement would replace each
    // other's result tracks while they write. A live run follows the stream that fills them.
    QString refusal = Measurement::newWorkRefusal(
        liveMode ? Measurement::NewWork::LiveProcessing : Measurement::NewWork::Processing, measurement);
    if (refusal.isEmpty() && !measurement)
        refusal = tr("the measurement was not found");
    if (refusal.isEmpty() && runGoingOver(measurement))
        refusal = tr("a run over it is still going");
    if (!refusal.isEmpty()) {
        // Never started: it goes now, live timer and all.
        refuseRun(measurementId, refusal);
        processMutex.unlock();
        return result;
    }
    Processor* run = processor.release();
    currentProcessor = run;
    currentMeasurement = measurement;
    // Read (or read again, when an upload replaced them since) before the run holds the data:
    // kit runs go to the pool, where the processor does not load them itself, and an object
    // in use keeps the lists it has.
    if (!liveMode)
        measurement->loadMeasurementDataFromDisk();
    adopt(run, measurement, liveMode);
    // A kit's run holds its kit's sensors, so that the other kits' uploads go on.
    if (processorId != KVeskaProcessor || kitString.isEmpty())
        kit = nullptr;
    if (!kit && processorId == KVeskaProcessor && !kitString.isEmpty() && measurement->getKitList()) {
        const quint64 kitId = Helper::quint64FromHexString(kitString);
        for (Storable* item : qAsConst(*measurement->getKitList())) {
            auto* listed = qobject_cast<Kit*>(item);
            if (listed && listed->getID() == kitId)
                kit = listed;
        }
    }
    holdTrackData(run, kit ? kit->getKitDeviceSerials() : measurement->getDeviceSerialsInMeasurement());
    run->setInputMeasurement(measurement);
    if (processorId == KVeskaProcessor) {
        Run& kits = processors[run];
        kits.kitsRun = true;
        kits.kitId = kit ? kit->getID() : 0;
        kits.measurementId = measurementId;
        kits.kit = kit;
        if (auto* activity = qobject_cast<VeskaProcessor*>(run))
            activity->handKit(qobject_cast<VeskaKit*>(kit));
    }

    if (processorId == KVeskaProcessor) {
        if (!kitString.isEmpty())
            result = runOnPool(run, [run, forceProcess, kitString]() { run->startProcessKit(forceProcess, kitString); });
        else
            run->startProcessingAllKits(forceProcess);
    } else {
        run->initProcessing();
        run->setAttribute(QStringLiteral("ProcessorId"), int(processorId));
        if (!liveMode) {
            // The run reads and writes the devices' tracks: loads, unloads and uploads of the
            // measurement meanwhile leave them in place.
            const QList<quint64> devices = measurement->getDeviceSerialsInMeasurement();
            for (quint64 device : devices)
                measurement->beginTrackDataUse(device);
            const auto process = [run, measurement, devices]() {
                // Also when the run fails.
                const auto endUses = qScopeGuard([&]() {
                    for (quint64 device : devices)
                        measurement->endTrackDataUse(device);
                });
                run->startProcessing();
                // Runs that end without the processor's own end say so here, and settle their
                // results: kept only when the run was neither stopped nor short of a save.
                const bool failedSaves = run->reportFailedSaves();
                run->settleResults(!failedSaves && !run->isAborted());
            };
            if (processingMode == parallel) {
                result = runOnPool(run, process);
            } else {
                const QString reason = runAtTaskEdge("Processing run", process);
                if (!reason.isEmpty())
                    runFailed(run, reason);
                runEnded(run);
            }
        }
    }
    processMutex.unlock();
    if (started && processors.contains(run))
        *started = run;
    return result;
}

void ProcessorController::processMeasurementQml(QString measurementIdStr, QString processorIdStr, bool liveMode)
{
    bool ok = false;
    const quint64 measurementId = Helper::quint64FromHexString(measurementIdStr, &ok);
    const quint16 processorId = processorIdStr.toUShort();
    qDebug() << " start processing measurement : " << measurementId << " with processor: " << processorId;
    if (ok)
        processMeasurement(measurementId, processorId, liveMode, false, QString());
}

void ProcessorController::processMeasurementQml(Measurement* measurement, quint16 processorId, bool liveMode,
                                                bool forceProcess, QString kitString)
{
    if (measurement)
        processMeasurement(measurement->getMeasurementID(), processorId, liveMode, forceProcess, kitString);
}

void ProcessorController::processKit(quint64 measurementID, Kit* kit, int processorID)
{
    if (!kit) {
        qDebug() << " no kit to process in measurement " << measurementID;
        return;
    }
    queueKitRun(measurementID, kit->getID(), processorID, false, kit);
}

QString ProcessorController::requestKitRun(QObject* measurementObject, QString kitID, bool force)
{
    auto* measurement = qobject_cast<Measurement*>(measurementObject);
    const quint64 kitId = Helper::quint64FromHexString(kitID);
    QString refusal = Measurement::newWorkRefusal(Measurement::NewWork::Processing);
    if (refusal.isEmpty() && !measurement)
        refusal = tr("the measurement was not found");
    VeskaKit* kit = nullptr;
    if (refusal.isEmpty()) {
        kit = qobject_cast<VeskaKit*>(measurement->kitForWork(kitId));
        if (!kit)
            refusal = tr("the kit was not found");
    }
    if (refusal.isEmpty()
        && !kit->isMinimumKitState(kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), VeskaKit::STATE_UPLOADED))
        refusal = tr("the kit's data are not uploaded");
    if (!refusal.isEmpty()) {
        qCWarning(cvProcessing).noquote() << "Processing of kit" << kitID << "not started:" << refusal;
        return tr("Processing not started: ") + refusal;
    }
    // Shown at once; the run's end writes processed, or due again. A run of the kit that goes
    // meanwhile does not make this one needless: it waits behind it.
    kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSING);
    queueKitRun(measurement->getMeasurementID(), kitId, KVeskaProcessor, force, kit);
    return QString();
}

bool ProcessorController::isKitRunQueued(quint64 measurementId, quint64 kitId) const
{
    for (const WaitingKitRun& waiting : qAsConst(waitingKitRuns)) {
        if (waiting.measurementId == measurementId && waiting.kitId == kitId)
            return true;
    }
    for (auto it = processors.cbegin(); it != processors.cend(); ++it) {
        Measurement* over = it->measurement.get();
        if (!it->kitsRun || it->live || !over || over->getMeasurementID() != measurementId)
            continue;
        if (it->kitId == kitId || it->kitId == 0)
            return true;
    }
    return false;
}

void ProcessorController::queueKitRun(quint64 measurementId, quint64 kitId, int processorId, bool forced,
                                      Kit* requested)
{
    for (WaitingKitRun& waiting : waitingKitRuns) {
        if (waiting.measurementId == measurementId && waiting.kitId == kitId) {
            waiting.forced = waiting.forced || forced;
            return;
        }
    }
    // A running kit's run going now processes the same data: a second request (Finalize again, the
    // page opened again) adds nothing, also when that run ends with a foot missing.
    if (!forced && processorId == KDrimProcessor) {
        for (auto it = processors.cbegin(); it != processors.cend(); ++it) {
            Measurement* over = it->measurement.get();
            if (over && over->getMeasurementID() == measurementId && !it->live && !it->failed && !it->ended
                && !it.key()->isAborted() && qobject_cast<DrimProcessor*>(it.key()))
                return;
        }
    }
    waitingKitRuns << WaitingKitRun{measurementId, kitId, processorId, forced, requested};
    startWaitingKitRuns();
}

Kit* ProcessorController::waitingKit(const WaitingKitRun& waiting) const
{
    Measurement* measurement = measurementController->getMeasurementOnHostById(waiting.measurementId);
    if (!measurement)
        return nullptr;
    // Taken out of the measurement while its run waited: the object the request came with is no
    // kit of it any more.
    if (measurement->kitRemoved(waiting.kitId))
        return nullptr;
    Kit* kit = measurement->kitForWork(waiting.kitId);
    return kit ? kit : waiting.requested.data();
}

void ProcessorController::startWaitingKitRuns()
{
    // Not while a run is being set up (a kit asked for from inside it): right after.
    if (!processMutex.tryLock()) {
        QMetaObject::invokeMethod(this, &ProcessorController::startWaitingKitRuns, Qt::QueuedConnection);
        return;
    }
    processMutex.unlock();
    for (int i = 0; i < waitingKitRuns.size();) {
        const WaitingKitRun waiting = waitingKitRuns.at(i);
        Measurement* measurement = measurementController->getMeasurementOnHostById(waiting.measurementId);
        // The same gate as every run; only a session being left or a measurement gone refuse it.
        QString refusal = Measurement::newWorkRefusal(Measurement::NewWork::Processing);
        if (refusal.isEmpty() && !measurement)
            refusal = tr("the measurement was not found");
        if (!refusal.isEmpty()) {
            waitingKitRuns.removeAt(i);
            refuseRun(waiting.measurementId, refusal);
            // A deleted measurement's kit is not written back into its folder.
            if (measurement)
                leaveKitDue(waitingKit(waiting));
            continue;
        }
        if (runGoingOver(measurement)
            || !Measurement::newWorkRefusal(Measurement::NewWork::Processing, measurement).isEmpty()) {
            // Started when that run is retired, or when the measurement's data are let go.
            connect(measurement, &Measurement::released, this, &ProcessorController::startWaitingKitRuns,
                    Qt::UniqueConnection);
            // Its data may be let go while a page still holds it.
            connect(measurement, &Measurement::trackDataLetGo, this, &ProcessorController::startWaitingKitRuns,
                    Qt::UniqueConnection);
            ++i;
            continue;
        }
        waitingKitRuns.removeAt(i);
        // The measurement's own object of the kit, also when the page that asked is gone.
        Kit* kit = waitingKit(waiting);
        if (!kit) {
            refuseRun(waiting.measurementId, tr("the kit was not found"));
            continue;
        }
        // A running kit processed by the run it waited for: no second run.
        if (waiting.processorId == KDrimProcessor && !kit->isProcessingNeeded(KDrimProcessor))
            continue;
        // A forced run of a kit that an earlier run marked processed meanwhile is shown again.
        if (waiting.forced)
            setKitProcessing(kit);
        Processor* started = nullptr;
        startRun(waiting.measurementId, quint16(waiting.processorId), false, waiting.forced,
                 QString::number(waiting.kitId, 16), &started, kit);
        // A run that was refused said why; one that ended at once wrote the kit's state.
        if (!started)
            leaveKitDue(kit);
    }
}

void ProcessorController::dropWaitingKitRuns(const QString& reason)
{
    const QList<WaitingKitRun> dropped = waitingKitRuns;
    waitingKitRuns.clear();
    for (const WaitingKitRun& waiting : dropped) {
        qCWarning(cvProcessing).noquote() << "Processing of kit" << QString::number(waiting.kitId, 16)
                                          << "of measurement" << QString::number(waiting.measurementId, 16)
                                          << "not started:" << reason;
        leaveKitDue(waitingKit(waiting));
    }
}

void ProcessorController::setKitProcessing(Kit* kit)
{
    auto* activityKit = qobject_cast<VeskaKit*>(kit);
    if (activityKit && activityKit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt() != VeskaKit::STATE_PROCESSING)
        activityKit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSING);
}

void ProcessorController::leaveKitDue(Kit* kit)
{
    // Not being processed: due as before.
    auto* activityKit = qobject_cast<VeskaKit*>(kit);
    if (activityKit && activityKit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt() == VeskaKit::STATE_PROCESSING)
        activityKit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_UPLOADED);
}

void ProcessorController::addProcessingToQueueQml(QString measurementIdStr, QString deviceIdStr,
                                                  QString processorIdStr, bool liveMode)
{
    bool measurementOk = false;
    bool processorOk = false;
    const quint64 measurementId = Helper::quint64FromHexString(measurementIdStr, &measurementOk);
    const quint16 processorId = processorIdStr.toUShort(&processorOk);
    const quint64 deviceSerial = Helper::quint64FromHexString(deviceIdStr);
    if (!measurementOk || !processorOk)
        return;
    if (!queuedRun && processorJobs.isEmpty())
        queueRunFailed = false;
    auto* job = new ProcessorJob(measurementId, deviceSerial, processorId, liveMode);
    qDebug() << " numer of processorJobs: " << processorJobs.size();
    processorJobs.enqueue(job);
    workQueue();
}

void ProcessorController::workQueue()
{
    // The queue's run that goes on continues the queue when it is retired.
    if (queuedRun)
        return;
    while (!processorJobs.isEmpty()) {
        std::unique_ptr<ProcessorJob> job(processorJobs.dequeue());
        Processor* started = nullptr;
        startRun(job->getMeasurementId(), job->getProcessorID(), job->getLiveMode(), false,
                 QString::number(job->getDeviceSerial(), 16), &started);
        if (started && !job->getLiveMode()) {
            queuedRun = started;
            return;
        }
    }
    if (!queueRunFailed)
        NotificationHub::instance()->sendProgressProcess(tr("All processings done"), 1);
}

namespace {
// A kit as the operator knows it: by its subject's name, else by its id.
QString kitName(Measurement* measurement, Kit* kit, quint64 kitId)
{
    if (!kit && measurement && measurement->getKitList()) {
        for (Storable* item : qAsConst(*measurement->getKitList())) {
            auto* listed = qobject_cast<Kit*>(item);
            if (listed && listed->getID() == kitId)
                kit = listed;
        }
    }
    auto* activityKit = qobject_cast<VeskaKit*>(kit);
    const QString name = activityKit ? activityKit->getName() : QString();
    return name.isEmpty() ? QString::number(kitId, 16) : name;
}

// What was stopped of one measurement: all of it, or these kits.
struct StoppedWork
{
    quint64 measurementId = 0;
    QString measurementName;
    bool whole = false;
    QStringList kits;
};

void noteStopped(QList<StoppedWork>* stopped, quint64 measurementId, Measurement* measurement, const QString& kit)
{
    auto it = std::find_if(stopped->begin(), stopped->end(),
                           [measurementId](const StoppedWork& work) { return work.measurementId == measurementId; });
    if (it == stopped->end()) {
        StoppedWork work;
        work.measurementId = measurementId;
        work.measurementName = measurement && !measurement->getLabel().isEmpty() ? measurement->getLabel()
                                                                                 : QString::number(measurementId, 16);
        stopped->append(work);
        it = std::prev(stopped->end());
    }
    if (kit.isEmpty())
        it->whole = true;
    else if (!it->kits.contains(kit))
        it->kits << kit;
}
} // namespace

QString ProcessorController::abortProcessing()
{
    qDebug() << "****** About to abort current processings";
    // Every run the operator may have in view: each run over a stored measurement that goes,
    // not only the one started last (an automatic kit run may have started after the operator's).
    QList<StoppedWork> stopped;
    for (auto it = processors.cbegin(); it != processors.cend(); ++it) {
        Processor* processor = it.key();
        if (it->live || it->failed || processor->isAborted() || (it->ended && it->pendingTasks == 0))
            continue;
        processor->stopProcessing();
        Measurement* measurement = it->measurement.get();
        const quint64 measurementId = measurement ? measurement->getMeasurementID() : 0;
        const quint64 kitId = processor->getAttribute(QStringLiteral("deviceSerial")).toULongLong();
        const bool kitRun = qobject_cast<VeskaProcessor*>(processor) && kitId != 0;
        noteStopped(&stopped, measurementId, measurement, kitRun ? kitName(measurement, it->kit, kitId) : QString());
    }
    for (const WaitingKitRun& waiting : qAsConst(waitingKitRuns)) {
        Measurement* measurement = measurementController->getMeasurementOnHostById(waiting.measurementId);
        noteStopped(&stopped, waiting.measurementId, measurement, kitName(measurement, waiting.requested, waiting.kitId));
    }
    dropWaitingKitRuns(tr("the processing was aborted"));
    // The same words whatever order the runs are held in.
    std::sort(stopped.begin(), stopped.end(), [](const StoppedWork& a, const StoppedWork& b) {
        return a.measurementName != b.measurementName ? a.measurementName < b.measurementName
                                                      : a.measurementId < b.measurementId;
    });
    QStringList parts;
    for (StoppedWork& work : stopped) {
        work.kits.sort();
        if (work.whole || work.kits.isEmpty())
            parts << work.measurementName;
        else
            parts << work.measurementName + QStringLiteral(" (") + work.kits.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    if (parts.isEmpty())
        return QString();
    const QString said = tr("Processing stopped: ") + parts.join(QStringLiteral(", "));
    qCInfo(cvProcessing).noquote() << said;
    return said;
}

void ProcessorController::stopLiveMode()
{
    Processor* processor = currentProcessor;
    if (!processor)
        return;
    runOnPool(processor, [processor]() { processor->stopProcessing(); });
    processor->setLiveMode(false);
}

void ProcessorController::processingFinished(Processor* processor)
{
    if (currentProcessor == processor)
        currentProcessor = nullptr;
    if (!processor)
        return;
    if (!processors.contains(processor)) {
        processor->deleteLater();
        return;
    }
    // An owned one goes once its pool tasks have returned.
    processor->setLiveMode(false);
    runEnded(processor);
}

double ProcessorController::getProcessorVersion(int processorId)
{
    switch (processorId) {
    case KVeskaProcessor:
        return 1.012;
    case KDrimProcessor:
        return 1.024;
    default:
        return 0.0;
    }
}
