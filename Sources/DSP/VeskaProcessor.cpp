/*
 * Runs the activity processing of a measurement's kits on the global thread pool, one pool task
 * per due kit. startProcessingAllKits collects the due kits, records them in handedKits and sets
 * the run's counters under reportProgressMutex before scheduling them; each task finds its kit,
 * checks again whether it is due and runs processSingleKit, which computes the backpack part and
 * then the hip part behind processingSemaphore and the track-list locks. Every ended kit, whether
 * processed, skipped or failed, lowers the remaining count, and the call that brings it to zero or
 * below saves the measurement (unless aborted) and calls finishedProcessing. kitTasksRunning
 * counts live tasks so that the destructor waits for them, and writeRunOutcome marks each kit of
 * the run on the kit's own thread.
 */
#include "DSP/VeskaProcessor.h"

#include "Controller/ProcessorController.h"
#include "DSP/VeskaKernels.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VeskaKit.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "TaskEdge.h"
#include "TypedSetting.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtDebug>

namespace {

// Lower-case hexadecimal without prefix, e.g. 255 gives "ff"; kit ids travel between scheduleKit
// and startProcessKit in this form.
QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// Log lines name a kit by its id: its name is the subject's name.
QString kitLabel(Kit* kit)
{
    return hex(kit->getID());
}

} // namespace

VeskaProcessor::VeskaProcessor()
{
    // Kit tasks publish their progress from pool threads.
    qRegisterMetaType<QMap<QString, QString>>("QMap<QString,QString>");
    // Fills the process-wide coefficient records once, before any kit task reads them.
    VeskaKernels::records();
}

// Blocks until every task started by scheduleKit has decremented kitTasksRunning; the wait
// releases kitTasksMutex, so the tasks can take it to count down and wake it.
VeskaProcessor::~VeskaProcessor()
{
    // Kit tasks use this object until they return.
    QMutexLocker lock(&kitTasksMutex);
    while (kitTasksRunning > 0)
        kitTasksDone.wait(&kitTasksMutex);
    qCDebug(cvDsp) << " Veska Processor got destroyed.";
}

void VeskaProcessor::startProcessing() {}

QString VeskaProcessor::SetupIdentifier()
{
    return QStringLiteral("VESKA Processor");
}

QString VeskaProcessor::AppIdentifier()
{
    return QStringLiteral("VESKA");
}

bool VeskaProcessor::calcVecMagAcc(quint64 DeviceSerial, Kit* kit)
{
    return Processor::calcVecMagAcc(DeviceSerial, kit);
}

// Due when forced, or when ATTR_KIT_STATE read as an int differs from STATE_PROCESSED, so a kit
// that writeRunOutcome put back to STATE_UPLOADED is due again.
bool VeskaProcessor::isDue(Kit* kit, bool forceProcess)
{
    return forceProcess || kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt() != VeskaKit::STATE_PROCESSED;
}

// Null without a measurement or for serial 0, which a kit uses for a sensor it does not have.
TrackList* VeskaProcessor::trackListOf(quint64 serial)
{
    return currentMeasurement && serial != 0 ? currentMeasurement->getTrackList(serial) : nullptr;
}

void VeskaProcessor::loadDataOnMeasurementThread()
{
    // The loaded track lists replace the measurement's on its own thread: only there does the
    // load end with them in place. Elsewhere a kit keeps the lists as they are, so no list is
    // replaced under a running kit.
    if (currentMeasurement && QThread::currentThread() == currentMeasurement->thread())
        currentMeasurement->loadMeasurementDataFromDisk();
}

void VeskaProcessor::startProcessingAllKits(bool forceProcess)
{
    // With no measurement the run still ends through finishedProcessing.
    if (!currentMeasurement) {
        finishedProcessing();
        return;
    }
    loadDataOnMeasurementThread();
    QList<quint64> due;
    // Each due kit is kept in handedKits before any task starts, so that its task finds the same
    // object by id.
    for (quint64 id : currentMeasurement->getKitIDsInMeasurement()) {
        auto* kit = qobject_cast<VeskaKit*>(currentMeasurement->getKit(id));
        if (kit && isDue(kit, forceProcess)) {
            due << id;
            handKit(kit);
        }
    }
    // processAll makes kitSkipped take a skipped kit out of both counters and keeps
    // startProcessKit from adding the kit to them again.
    processAll = true;
    {
        // Both counters get due.size() narrowed to qint16 before any task is scheduled, so no task
        // counts down a value left from an earlier run.
        QMutexLocker lock(&reportProgressMutex);
        kitsToProcessRemaining = qint16(due.size());
        kitsToProcessTotal = kitsToProcessRemaining;
    }
    // No kit due: nothing is scheduled and the run ends here.
    if (due.isEmpty()) {
        finishedProcessing();
        return;
    }
    // Ids go to the tasks as hex strings; startProcessKit parses them back.
    for (quint64 id : qAsConst(due)) {
        qCDebug(cvProgress).noquote() << hex(id) + " \t schedule startProcessKit ";
        scheduleKit(forceProcess, hex(id));
    }
}

void VeskaProcessor::scheduleKit(bool forceProcess, const QString& kitId)
{
    {
        // Counted before the task is queued, so the destructor also waits for tasks the pool has
        // not started yet.
        QMutexLocker lock(&kitTasksMutex);
        ++kitTasksRunning;
    }
    QtConcurrent::run(QThreadPool::globalInstance(), [this, forceProcess, kitId]() {
        // A non-empty reason from runAtTaskEdge is handled as a failure of this kit.
        const QString reason = runAtTaskEdge("Kit processing", [&]() { startProcessKit(forceProcess, kitId); });
        if (!reason.isEmpty()) {
            emit processingTaskFailed(this, reason);
            // The failed kit counts as ended, so that the run ends.
            stopProcessing();
            countDownKit();
        }
        // The last task to finish wakes the destructor's wait.
        QMutexLocker lock(&kitTasksMutex);
        if (--kitTasksRunning == 0)
            kitTasksDone.wakeAll();
    });
}

void VeskaProcessor::startProcessKit(bool forceProcess, QString kitIDString)
{
    qCDebug(cvProgress).noquote() << kitIDString + " \t in startProcessKit ";
    const quint64 kitId = Helper::quint64FromHexString(kitIDString);
    Kit* found = nullptr;
    if (currentMeasurement) {
        loadDataOnMeasurementThread();
        {
            QMutexLocker lock(&reportProgressMutex);
            // A kit from handedKits is preferred; an absent entry gives a null pointer, and the
            // measurement's own lookup is used then.
            found = handedKits.value(kitId).data();
        }
        if (!found)
            found = currentMeasurement->getKit(kitId);
    }
    auto* kit = qobject_cast<VeskaKit*>(found);
    // An unknown id or a kit of another type still ends, as a skip, so the counters can reach
    // zero.
    if (!kit) {
        qCCritical(cvDsp).noquote() << "Kit to Process was returned NULLPTR for measurement: "
                + (currentMeasurement ? currentMeasurement->displayName() : QString());
        kitSkipped();
    } else {
        emit processingStarted();
        // Checked again, since the kit's state may have changed after it was scheduled.
        if (isDue(kit, forceProcess)) {
            // A single-kit request was never counted by startProcessingAllKits, so it adds itself
            // to both counters here.
            if (!processAll) {
                QMutexLocker lock(&reportProgressMutex);
                ++kitsToProcessTotal;
                ++kitsToProcessRemaining;
            }
            processSingleKit(kit);
        } else {
            kitSkipped();
        }
    }
    qCDebug(cvProgress).noquote() << kitIDString + " \t returning from startProcessKit ";
}

void VeskaProcessor::kitSkipped()
{
    bool finish = false;
    {
        QMutexLocker lock(&reportProgressMutex);
        // A scheduled kit that is no longer due was counted in: it is not one of the run's
        // kits after all. A single-kit request ends the run when no other kit is in progress.
        if (processAll) {
            --kitsToProcessRemaining;
            --kitsToProcessTotal;
        }
        // Ends the run once nothing remains; e.g. 3 due kits with one skipped leave remaining 2
        // and total 2, so the run goes on.
        finish = kitsToProcessRemaining <= 0;
    }
    if (finish)
        finishedProcessing();
}

void VeskaProcessor::countDownKit()
{
    bool finish = false;
    {
        QMutexLocker lock(&reportProgressMutex);
        // Only the remaining count falls; the total stays as the run's size.
        --kitsToProcessRemaining;
        // With 2 kits the first call leaves 1 and returns; the second leaves 0 and ends the run.
        finish = kitsToProcessRemaining <= 0;
    }
    if (!finish)
        return;
    // A stopped or failed run saves nothing of the measurement.
    if (currentMeasurement && !abortProcessing)
        QMetaObject::invokeMethod(currentMeasurement, "saveToDisk", Qt::QueuedConnection);
    finishedProcessing();
}

void VeskaProcessor::handKit(VeskaKit* kit)
{
    if (!kit)
        return;
    QMutexLocker lock(&reportProgressMutex);
    // A later kit with the same id replaces the earlier entry.
    handedKits.insert(kit->getID(), kit);
}

void VeskaProcessor::addRunKit(VeskaKit* kit)
{
    QMutexLocker lock(&reportProgressMutex);
    // Each kit is kept once, in the order processSingleKit first reached it, for writeRunOutcome.
    if (!runKits.contains(kit))
        runKits << kit;
}

void VeskaProcessor::writeRunOutcome(bool completed)
{
    QList<QPointer<VeskaKit>> kits;
    {
        QMutexLocker lock(&reportProgressMutex);
        // The swap empties runKits under the lock, so the next run starts with an empty list and
        // the loop below runs without the lock.
        kits.swap(runKits);
    }
    for (const QPointer<VeskaKit>& kit : qAsConst(kits)) {
        // Kits destroyed since they were added are skipped.
        if (!kit)
            continue;
        if (!completed)
            qCInfo(cvDsp).noquote() << "Processing of kit " + kitLabel(kit) + " was aborted";
        // The kit lives on the main thread and saves its file there: at once when this is it.
        QPointer<VeskaKit> target(kit);
        // AutoConnection calls the lambda directly when this already runs on the kit's thread and
        // queues it otherwise; target is checked again inside, because a queued call can run after
        // the kit is gone.
        QMetaObject::invokeMethod(
            kit,
            [target, completed]() {
                if (!target)
                    return;
                if (completed)
                    target->setIsProcessed(ProcessorController::KVeskaProcessor);
                // A completed run marks the kit processed; an aborted one sets STATE_UPLOADED,
                // which isDue treats as due.
                target->setKitState(VeskaKit::ATTR_KIT_STATE,
                                    completed ? VeskaKit::STATE_PROCESSED : VeskaKit::STATE_UPLOADED);
            },
            Qt::AutoConnection);
    }
}

QString VeskaProcessor::missingInputs(VeskaKit* kit, TrackList* hipList, TrackList* bpList)
{
    // Recorded accelerations, or the counts the sensor computed itself.
    const auto hasInputs = [](TrackList* list) {
        if (!list)
            return false;
        Track* raw = list->getTrackById(Track::MPU9250_ACC_X_RAW, false);
        return (raw && raw->getNumberOfSamples() > 0) || list->containsTrack(Track::DSP_VESKA_COUNTS_X_TARGET);
    };
    // Checks the hip sensor, then the backpack; a serial of 0 is skipped, and the first sensor
    // without inputs is named, e.g. serial 0x1a2b gives "sensor 1a2b".
    for (quint64 serial : {kit->getHipSerial(), kit->getBpSerial()}) {
        if (serial != 0 && !hasInputs(serial == kit->getHipSerial() ? hipList : bpList))
            return tr("the recorded data of sensor %1 are missing").arg(hex(serial));
    }
    // Empty when every present sensor has inputs; a kit with neither sensor passes as well.
    return QString();
}

bool VeskaProcessor::processSingleKit(VeskaKit* kit)
{
    qCDebug(cvThreading) << " current thread is: " << QThread::currentThread()
                         << " gui thread is: " << (qApp ? qApp->thread() : nullptr);
    // The permit is taken before any work and given back on every path: by the scope guard on an
    // exception, by hand on the two normal returns.
    processingSemaphore.acquire();
    // The counter is read here so that the end judges only failed saves counted after this point.
    const quint64 failedSavesBefore = failedSaveCount();
    // A kit that fails part-way gives back what it holds, so that the other kits go on.
    auto permit = qScopeGuard([this]() { processingSemaphore.release(); });

    const QString label = kitLabel(kit);
    // Registered before any early return, so writeRunOutcome also sets the state of a kit whose
    // data are missing.
    addRunKit(kit);
    const quint64 hip = kit->getHipSerial();
    const quint64 bp = kit->getBpSerial();
    qCDebug(cvProgress).noquote() << label + " \t wants to aquire semaphore";
    TrackList* hipList = trackListOf(hip);
    TrackList* bpList = trackListOf(bp);
    qCDebug(cvData).noquote() << "*** before init progress of kit " + label;

    const QString missing = missingInputs(kit, hipList, bpList);
    if (!missing.isEmpty()) {
        // Nothing is computed or saved: results of no data would replace the stored ones.
        qCWarning(cvDsp).noquote() << "Kit" << label << "not processed:" << missing;
        emit processingTaskFailed(this, missing);
        stopProcessing();
        {
            QMutexLocker lock(&reportProgressMutex);
            processingStats.remove(kit->getID());
        }
        // The guard is dismissed and the permit released by hand before countDownKit, which may
        // end the run.
        permit.dismiss();
        processingSemaphore.release();
        countDownKit();
        return false;
    }

    // Target values are used when the hip list has no raw acceleration samples, or when the
    // setting asks for them; e.g. a kit with only a backpack sensor has no hip list and always
    // uses them.
    Track* rawX = hipList ? hipList->getTrackById(Track::MPU9250_ACC_X_RAW, false) : nullptr;
    const bool rawData = rawX && rawX->getNumberOfSamples() > 0;
    const bool useTargetValues =
        !rawData || TypedSetting::readBool(QStringLiteral("VESKA/PreferTargetValues"));

    if (hip != 0) {
        // Progress entries for counts and steps exist only when they are computed from raw data.
        if (!useTargetValues) {
            for (Track::TrackIDs id : {Track::DSP_VESKA_COUNTS_X, Track::DSP_VESKA_COUNTS_Y,
                                       Track::DSP_VESKA_COUNTS_Z, Track::DSP_VESKA_STEPS})
                initProgress(kit, devTrackID(hip, id, 0));
        }
        initProgress(kit, devTrackID(hip, Track::DSP_VESKA_TOTAL_EE, 0));
        for (int column : {29, 30, 31})
            initProgress(kit, devTrackID(hip, Track::DSP_VESKA_DAILY_STAT, column));
        initProgress(kit, devTrackID(hip, Track::DSP_VESKA_ACTIVITY_CLASS, 0));
        for (int column = 0; column <= 7; ++column)
            initProgress(kit, devTrackID(hip, Track::DSP_VESKA_60S_STAT, column));
    }
    if (bp != 0 && !useTargetValues) {
        initProgress(kit, devTrackID(bp, Track::DSP_VESKA_COUNTS_VEC_MAG, 0));
        initProgress(kit, devTrackID(bp, Track::DSP_VEC_MAG_ACC, 0));
    }
    qCDebug(cvDsp).noquote() << " Start Veska processing for measurement: "
            + (currentMeasurement ? currentMeasurement->getMeasurementIDString() : QString()) + " Kit: " + label
            + " Hip Sensor: " + hex(hip) + " Bp Sensor: " + hex(bp);

    // Each named block runs only while the run is not aborted.
    auto block = [this, &label](const char* name, const std::function<void()>& work) {
        if (!checkDoProcess())
            return;
        qCDebug(cvProgress).noquote() << label + " \t start " + QLatin1String(name);
        work();
        qCDebug(cvProgress).noquote() << label + " \t end " + QLatin1String(name);
    };

    // The backpack part runs before the hip part; its list stays locked until the guard unlocks it
    // at the end of this block, also when a step throws.
    if (bp != 0) {
        if (bpList)
            bpList->lock();
        auto bpLock = qScopeGuard([bpList]() {
            if (bpList)
                bpList->unlock();
        });
        calcCountsBackpack(kit, useTargetValues);
        if (bpList) {
            // Saved only while the run is not aborted; after an abort the computed tracks are not
            // written.
            if (checkDoProcess()) {
                qCDebug(cvProgress).noquote() << label + " \t start save and release bp";
                bpList->saveAllTracksToDisk();
                qCDebug(cvProgress).noquote() << label + " \t end save and release bp";
            }
        }
    }

    if (hip != 0) {
        if (hipList)
            hipList->lock();
        auto hipLock = qScopeGuard([hipList]() {
            if (hipList)
                hipList->unlock();
        });
        // Counts and steps run without an abort check once the list is locked; the named blocks
        // after them each check first.
        calcHipCounts(kit, useTargetValues);
        calcHipSteps(kit, useTargetValues);
        block("hr calculations ", [&]() {
            calcHrAverage2s(hip);
            calcInterpolatedHeartrate2s(hip);
            calcRelativeHr(kit);
            calcRestingHeartRate(kit);
            calcHeartRateZones(hip, kit);
            calcHeartRateVariability(kit);
        });
        block("pressure filt", [&]() {
            calcFilteredPressure(kit);
            calcAboveSeaLevel(kit);
            calcHeightDifferences(kit);
        });
        // The speed uses the 2-s classes of this run: they come first.
        block("2s classes ", [&]() { calcClass2s(kit); });
        block("speed and distance ", [&]() { calcSpeedAndDistance(kit); });
        block("classification / energy ", [&]() {
            calcRestingEnergyExpenditure(kit);
            calcClass60sAndEnergyExpenditure(kit, Track::DSP_VESKA_COUNTS_RELEVANT);
        });
        // The log line, like the block it announces, appears only while the run is not aborted.
        if (checkDoProcess())
            qCDebug(cvDsp) << "calculate one minute averages";
        block("one minute average ", [&]() { calcOneMinuteAverages(kit, useTargetValues); });
        block("minutes per activity ", [&]() { calcMinutesPerActivityClass(kit); });
        if (checkDoProcess())
            qCDebug(cvDsp) << "calculate daily Statistics";
        block("daylistats ", [&]() {
            calcDayChange(hip);
            calcDailyStats(kit);
        });
        if (hipList) {
            if (checkDoProcess()) {
                qCDebug(cvProgress).noquote() << label + " \t start save and release hip";
                hipList->saveAllTracksToDisk();
                qCDebug(cvProgress).noquote() << label + " \t end save and release hip";
            }
        }
    }

    // Reached after both parts, whether the run was aborted or not.
    updateProgress();
    {
        QMutexLocker lock(&reportProgressMutex);
        processingStats.remove(kit->getID());
    }
    // The permit goes back before the save check and countDownKit, as on the early-return path.
    permit.dismiss();
    processingSemaphore.release();

    // A kit whose results did not all reach the disk ends the run as failed; the kit counts as
    // processed only once the run's results are in place (writeRunOutcome).
    const bool result = checkDoProcess() && !reportFailedSaves(failedSavesBefore);
    qCDebug(cvProgress).noquote() << label + " \t released processing semaphore";
    // The run's count goes down after the result is known; result is false on an abort or when a
    // save failed after failedSavesBefore was read.
    countDownKit();
    return result;
}
