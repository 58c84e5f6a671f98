/*
 * Base class for a processing run and the steps it launches: it holds the run's attributes, the
 * input measurement, child steps, an abort flag and per-kit progress. setInputMeasurement sets a
 * baseline of failed saves. initProgress and setProgress record each kit's tracks, and a timer
 * started by processingStarted publishes their averages. finishedProcessing ends a run: it checks
 * for failed saves, settles the staged results, then either hands the end to an owner or calls
 * announceEnd. stagingMutex guards the step list and reportProgressMutex guards the progress
 * fields.
 */
#include "DSP/Processor.h"

#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/VeskaKit.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "TypedSetting.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QtDebug>

namespace {
// A serial that no real device has; it never takes part in processing.
constexpr quint64 kPlaceholderSerial = 0x123;
// Every timeout of the progress timer calls updateProgress, which publishes the state.
constexpr int kProgressReportIntervalMs = 250;
// The published state names at most this many kits.
constexpr int kMaxPublishedKits = 4;
} // namespace

Processor::Processor(quint8 maxParallel) : processingSemaphore(maxParallel)
{
    // processingStarted starts the periodic reports and AllProcessingsDone stops them; each also
    // publishes once at once.
    connect(&progressReportTimer, &QTimer::timeout, this, &Processor::updateProgress);
    connect(this, &Processor::processingStarted, this, &Processor::startGuiUpdate);
    connect(this, &Processor::AllProcessingsDone, this, &Processor::stopGuiUpdate);
}

Processor::~Processor()
{
    // A run that never settled: the next scan removes what it staged.
    if (!stagingFolder.isEmpty())
        ResultSwitch::release(stagingFolder);
    qCDebug(cvDsp) << " Processor got destroyed.";
}

void Processor::setInputMeasurement(Measurement* measurement)
{
    qCDebug(cvDsp) << " Adding Measurement " << measurement << " to postprocessor " << AppIdentifier() << "/"
                   << SetupIdentifier();
    currentMeasurement = measurement;
    // Only saves that fail after this point count as failures of the run.
    failedSavesBefore = failedSaveCount();
    failedSavesReported = false;
}

quint64 Processor::failedSaveCount() const
{
    // Failures are summed under ID 0 and under the current measurement's ID.
    return Storable::failedSaves(0) + (currentMeasurement ? Storable::failedSaves(currentMeasurement->getMeasurementID()) : 0);
}

bool Processor::reportFailedSaves(quint64 before)
{
    // The exchange emits the failure message at most once per measurement, yet each call with a
    // changed count still returns true.
    if (failedSaveCount() == before)
        return false;
    if (!failedSavesReported.exchange(true))
        emit processingTaskFailed(this, tr("the results could not all be saved"));
    return true;
}

QVariant Processor::getAttribute(QString key) const
{
    return Attributes.value(key);
}

void Processor::setAttribute(QString key, QVariant value)
{
    Attributes.insert(key, value);
}

void Processor::setAttributes(QVariantMap attributes)
{
    Attributes = attributes;
}

void Processor::startProcessing() {}

void Processor::initProcessing() {}

void Processor::stopProcessing()
{
    // The flag is set before taking the lock so running work sees it at its next check; child
    // steps are stopped in turn.
    abortProcessing = true;
    QMutexLocker lock(&stagingMutex);
    for (Processor* step : qAsConst(steps))
        step->stopProcessing();
}

void Processor::addStep(Processor* step)
{
    if (!step)
        return;
    step->stepOf = this;
    QMutexLocker lock(&stagingMutex);
    steps << step;
    // Stopped before the step began: it stops at its first check.
    if (abortProcessing)
        step->stopProcessing();
}

void Processor::dropStep(Processor* step)
{
    QMutexLocker lock(&stagingMutex);
    steps.removeAll(step);
}

QString Processor::SetupIdentifier()
{
    return QStringLiteral("Unspecific Processor");
}

QString Processor::AppIdentifier()
{
    return QStringLiteral("Unspecific Processor");
}

void Processor::startProcessingAllKits(bool) {}

void Processor::startProcessKit(bool, QString) {}

bool Processor::checkDoProcess()
{
    const bool aborted = abortProcessing;
    qCDebug(cvProcessing) << "Checking for abort condition: " << (aborted ? "true" : "false");
    return !aborted;
}

void Processor::reset()
{
    currentMeasurement = nullptr;
    abortProcessing = false;
    processAll = false;
    // The counters are cleared under the lock because the timer reads them.
    QMutexLocker lock(&reportProgressMutex);
    kitsToProcessRemaining = 0;
    kitsToProcessTotal = 0;
    processingStats.clear();
}

QList<quint64> Processor::getDevicesToProcess()
{
    // A nonzero deviceSerial attribute limits the run to that device; otherwise all devices of the
    // measurement are used.
    const quint64 serial = getAttribute(QStringLiteral("deviceSerial")).toULongLong();
    QList<quint64> devices;
    if (serial != 0)
        devices << serial;
    else if (currentMeasurement)
        devices = currentMeasurement->getDeviceSerialsInMeasurement();
    // removeOne drops only the first occurrence of each value.
    devices.removeOne(0);
    devices.removeOne(kPlaceholderSerial);
    return devices;
}

QString Processor::devTrackID(quint64 device, Track::TrackIDs trackID, int vectorCol)
{
    // The hex parts join without a separator: device 0x1a, track 3 and column 2 give "1a32";
    // column 0 adds nothing.
    QString key = QString::number(device, 16) + QString::number(quint32(trackID), 16);
    if (vectorCol != 0)
        key += QString::number(vectorCol, 16);
    return key;
}

void Processor::initProgress(Kit* kit, QString devTrackID)
{
    if (!kit)
        return;
    const bool activityKits = currentMeasurement && currentMeasurement->getMeasurementType() == 1;
    auto* veskaKit = activityKits ? qobject_cast<VeskaKit*>(kit) : nullptr;
    const QString name = veskaKit ? veskaKit->getName() : kit->getName();
    QMutexLocker lock(&reportProgressMutex);
    // operator[] creates the kit entry; calling this twice for the same track adds a second entry.
    KitProgress& progress = processingStats[kit->getID()];
    progress.name = name;
    progress.steps.append(qMakePair(devTrackID, quint8(0)));
}

void Processor::setProgress(Kit* kit, QString devTrackID, quint8 progress)
{
    if (!kit)
        return;
    QMutexLocker lock(&reportProgressMutex);
    auto it = processingStats.find(kit->getID());
    if (it == processingStats.end())
        return;
    // The loop reads it->steps and edits a copy, moving each matching entry to the end with its
    // new value. A kit without an entry is ignored.
    StepList steps = it->steps;
    bool matched = false;
    for (const auto& step : qAsConst(it->steps)) {
        if (step.first != devTrackID)
            continue;
        steps.removeOne(step);
        steps.append(qMakePair(step.first, progress));
        matched = true;
    }
    if (matched)
        it->steps = steps;
}

void Processor::updateProgress()
{
    QMutexLocker lock(&reportProgressMutex);
    currentlyProcessedKits.clear();
    for (auto it = processingStats.cbegin(); it != processingStats.cend(); ++it) {
        // A kit's figure is the integer mean of its track values: 100 and 50 give 75, and no
        // tracks give 0.
        int total = 0;
        for (const auto& step : it->steps)
            total += step.second;
        if (!it->steps.isEmpty())
            total /= it->steps.size();
        currentlyProcessedKits.insert(it->name, QString::number(total));
    }
    // QMap keeps names sorted, so the names kept are the first four alphabetically.
    while (currentlyProcessedKits.size() > kMaxPublishedKits)
        currentlyProcessedKits.erase(std::prev(currentlyProcessedKits.end()));
    emit newProcessingState(kitsProcessed(), kitsToProcessTotal, currentlyProcessedKits);
}

int Processor::kitsProcessed() const
{
    // A stopped run keeps none of its results: none of its kits is processed.
    return abortProcessing ? 0 : kitsToProcessTotal - kitsToProcessRemaining;
}

void Processor::publishProcessingState()
{
    int processed = 0;
    int total = 0;
    QMap<QString, QString> kits;
    {
        QMutexLocker lock(&reportProgressMutex);
        processed = kitsProcessed();
        total = kitsToProcessTotal;
        kits = currentlyProcessedKits;
    }
    emit newProcessingState(processed, total, kits);
}

void Processor::startGuiUpdate()
{
    // Repeated starts neither restart the timer nor publish again.
    if (progressReportTimer.isActive())
        return;
    progressReportTimer.start(kProgressReportIntervalMs);
    publishProcessingState();
}

void Processor::stopGuiUpdate()
{
    progressReportTimer.stop();
    publishProcessingState();
}

void Processor::setLiveMode(bool live)
{
    if (live == liveMode)
        return;
    liveMode = live;
    if (live)
        startLiveTimer();
    else
        stopLiveTimer();
}

void Processor::startLiveTimer()
{
    // The interval is read from settings at each start; UniqueConnection stops repeated starts
    // from connecting the slot twice.
    liveProcessTimer.setInterval(TypedSetting::readInt(QStringLiteral("SignalProcessing/LiveProcessIntervalMs")));
    connect(&liveProcessTimer, &QTimer::timeout, this, &Processor::timedProcessing, Qt::UniqueConnection);
    liveProcessTimer.start();
}

void Processor::stopLiveTimer()
{
    qDebug() << " stopping live processing" << QDateTime::currentDateTime();
    liveProcessTimer.stop();
    qDebug() << " stopped live processing" << QDateTime::currentDateTime();
    // Leaving live mode counts as the end of processing.
    emit AllProcessingsDone(this);
}

void Processor::timedProcessing()
{
    // A disabled setting skips the tick while the timer keeps running; rereading the interval
    // applies changes on the next tick.
    if (!TypedSetting::readBool(QStringLiteral("SignalProcessing/LiveProcessEnabled")))
        return;
    liveProcessTimer.setInterval(TypedSetting::readInt(QStringLiteral("SignalProcessing/LiveProcessIntervalMs")));
    startProcessing();
}

void Processor::finishedProcessing()
{
    // Results that did not reach the disk end the run as failed, not done.
    bool aborted = reportFailedSaves() || abortProcessing;
    // Results whole or none: they replace the earlier ones only now, when the run is complete.
    if (!settleResults(!aborted))
        aborted = true;
    // The owner says the end once it has let go of the run's data, so that the next work asked
    // at that moment (an export) finds them free.
    if (endByOwner && !liveMode) {
        // An owner-driven run that is not live stops here; its owner announces the end later.
        emit resultsSettled(this, !aborted);
        return;
    }
    announceEnd(!aborted);
}

void Processor::writeRunOutcome(bool) {}

void Processor::announceEnd(bool completed)
{
    // Read before the end is announced: the processor may be deleted once it has been.
    const bool live = liveMode;
    writeRunOutcome(completed);
    if (currentMeasurement)
        currentMeasurement->emitSignalProcessingComplete();
    if (!live)
        emit AllProcessingsDone(this);
    NotificationHub* hub = NotificationHub::instance();
    if (!completed) {
        hub->sendProgressProcess(tr("All processings aborted"), -1.0);
        qCDebug(cvProgress) << " \t Aborted processing!!!!";
    } else {
        hub->sendProgressProcess(tr("All processings done"), 1.0);
        qCDebug(cvProgress) << " \t Finished processing!!!!";
    }
    // The queued call runs releaseAll later from the registry's event loop, not inside this call.
    releaseAllData(this);
}

void Processor::releaseAllData(Processor*)
{
    QMetaObject::invokeMethod(TrackChunkRegistry::getInstance(), "releaseAll", Qt::QueuedConnection);
}
