/*
 * Tests ProcessorController against measurements stored in a per-test session, through a subclass
 * that hands out ProbeProcessor objects for chosen ids so each run can be held, watched or made to
 * fail. A semaphore shared with probe callbacks on pool threads blocks a run until the test
 * releases it, which is how tests catch a run midway to abort it, leave the session or queue more
 * work behind it. Results are read from the controller's allProcessingsFinished and
 * processingFailed signals, from NotificationHub progress texts and from the list of QPointers to
 * the probes made. Cleanup releases the semaphore so no pool thread stays blocked, then requires
 * that no probe is left alive.
 */
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "DSP/CommonProcessor.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VeskaKit.h"
#include "NotificationHub.h"
#include "ProbeProcessor.h"
#include "SessionControllers.h"
#include "TestSession.h"

#include <QDirIterator>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

// Registers std::function<void()> as a metatype so it can be a QTest data column and be fetched
// with QFETCH, as the throwing faults are.
Q_DECLARE_METATYPE(std::function<void()>)

namespace {
constexpr quint64 kFirst = 0xa1;
constexpr quint64 kSecond = 0xb2;
// An id never stored in init, so lookups for it fail.
constexpr quint64 kUnknown = 0x99;

// The controller with probe processors for some ids, as the processor classes will plug in.
class InjectingController : public ProcessorController
{
public:
    using ProcessorController::ProcessorController;

    // Processor ids that get a probe instead of the controller's own processor; init fills it with
    // four ids.
    QSet<int> probeIds;
    // Called on each new probe before it is recorded, so a test can install onInit, onStart or
    // onDevice hooks and set finishRuns.
    std::function<void(ProbeProcessor*)> configure;
    // Every probe made, in order; an entry turns null once its probe is deleted, so tests count
    // made.size() for requests and check isNull() for ends.
    QList<QPointer<ProbeProcessor>> made;
    // Runs of the gyroscope compensation wait there first thing on the pool.
    std::shared_ptr<Gate> compensationGate;

protected:
    Processor* makeProcessor(AvailabeProcessors id) override
    {
        if (compensationGate && id == KGyroCompensatedProcessor)
            return new HeldRun<CommonProcessor>(compensationGate);
        // Any other id falls through to the real factory, including ids that yield no processor at
        // all.
        if (!probeIds.contains(id))
            return ProcessorController::makeProcessor(id);
        auto* probe = new ProbeProcessor;
        if (configure)
            configure(probe);
        made << probe;
        return probe;
    }
};

// Counts emissions of the spied signal whose first argument is exactly the text; the tests use it
// for final progress messages such as "All processings done".
int countFinal(const QSignalSpy& spy, const QString& text)
{
    int n = 0;
    for (const QList<QVariant>& args : spy)
        n += args.at(0).toString() == text ? 1 : 0;
    return n;
}
} // namespace

// The processing dispatcher: which processor an id gets, how a run is set up and started, live
// mode, kit runs, the job queue and the version table; processors never outlive their runs.
class tst_ProcessorController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void idsWithoutProcessor_data();
    void idsWithoutProcessor();
    void createdProcessorIsConfigured_data();
    void createdProcessorIsConfigured();
    void versionTable_data();
    void versionTable();
    void unknownMeasurementStartsNothing();
    void setUpWhileSettingUpIsRefused();
    void parallelRunEndsWithAllProcessingsFinished();
    void abortReachesTheRunningProcessor_data();
    void abortReachesTheRunningProcessor();
    void liveModeRunsOnTheTimerUntilStopped();
    void activityProcessorRuns();
    void kitRunsOfAMeasurementRunOneAfterTheOther();
    void queueIsWorkedOffInOrder();
    void unreadableRequestsDoNothing();
    void nothingToAbort();
    void taskThatThrowsEndsItsRunAsFailed_data();
    void taskThatThrowsEndsItsRunAsFailed();
    void failedQueuedRunIsNotReportedDone();
    void runWhoseSaveFailsEndsAsFailed_data();
    void runWhoseSaveFailsEndsAsFailed();
    void anotherSessionEndsTheRunAsFailed();
    void sessionIsLeftOnlyAfterTheRun_data();
    void sessionIsLeftOnlyAfterTheRun();
    void refusedQueuedRunIsNotReportedDone_data();
    void refusedQueuedRunIsNotReportedDone();
    void resultsReplaceEarlierOnesOnlyWhenComplete_data();
    void resultsReplaceEarlierOnesOnlyWhenComplete();
    void stepsOfARunShareItsStopAndResults();
    void kitRunHoldsTheDataItLoaded();

private:
    // Builds a measurement with the given id, owned by measurements, saves it and lists it on the
    // host so the controller can find it by id.
    Measurement* stored(quint64 id);
    // Shared with probe callbacks on pool threads, which acquire it to stand still until the test
    // releases a permit; cleanup releases 100 permits and then takes back whatever is left over.
    QSemaphore gate;

    QTemporaryDir tmp;
    std::unique_ptr<InjectingController> controller;
    std::unique_ptr<MeasurementController> measurementController;
    std::vector<std::unique_ptr<Measurement>> measurements;
};

void tst_ProcessorController::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_ProcessorController::init()
{
    // One session folder per test function; these tests have no data tags in the path, so rows of
    // one function share the folder.
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
    // The defaults of a fresh installation.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("SignalProcessing/LiveProcessIntervalMs"), 500);
    CorvenHelper::getInstance()->setSetting(QStringLiteral("SignalProcessing/LiveProcessEnabled"), true);
    // Reapplied in every init because some tests change the live interval.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::MERKA));
    measurementController = std::make_unique<MeasurementController>();
    controller = std::make_unique<InjectingController>(measurementController.get());
    // Only these ids are probed; the compensation id stays real, and so does the running-kit id
    // checked in createdProcessorIsConfigured.
    controller->probeIds = {ProcessorController::KMagnetoMagnitudeProcessor, ProcessorController::KVeskaProcessor,
                            ProcessorController::KQuaternionProcessorMahony,
                            ProcessorController::KQuaternionProcessorMadgwick};
    stored(kFirst);
    stored(kSecond);
}

void tst_ProcessorController::cleanup()
{
    // Frees any probe still waiting on the gate, so that destroying the controller cannot wait
    // forever on a blocked pool task.
    gate.release(100);
    controller.reset();
    // Delivers pending deferred deletions, so processors queued for deletion are gone before the
    // probe count is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(ProbeProcessor::instances(), 0);
    // Drains unused permits so the next test starts with a closed gate.
    gate.acquire(gate.available());
    // Emptied before the measurement controller and then the measurements themselves are
    // destroyed.
    measurementController->getMeasurementsOnHostModel()->clear();
    measurementController.reset();
    measurements.clear();
}

Measurement* tst_ProcessorController::stored(quint64 id)
{
    measurements.push_back(std::make_unique<Measurement>(nullptr, id));
    Measurement* measurement = measurements.back().get();
    // The result of the save is not checked here; later tests that need the data on disk save
    // again and verify it.
    measurement->saveToDisk();
    measurementController->addMeasurementOnHostToList(measurement);
    return measurement;
}

void tst_ProcessorController::idsWithoutProcessor_data()
{
    QTest::addColumn<int>("id");
    QTest::newRow("quaternion base id") << int(ProcessorController::KQuaternionProcessor);
    QTest::newRow("deca") << int(ProcessorController::KDecaProcessor);
    QTest::newRow("football") << int(ProcessorController::KFootballProcessor);
    QTest::newRow("common base id") << int(ProcessorController::KCommonProcessor);
    // 4711 is not an enumerator of AvailabeProcessors at all.
    QTest::newRow("no enumerator") << 4711;
}

void tst_ProcessorController::idsWithoutProcessor()
{
    QFETCH(int, id);
    QTest::ignoreMessage(QtDebugMsg, " Warning, requested Processor not found, returning NULL.");
    QCOMPARE(controller->createProcessor(ProcessorController::AvailabeProcessors(id)), nullptr);
    QTest::ignoreMessage(QtDebugMsg, " Warning, requested Processor not found, returning NULL.");
    // The run is already finished when returned, and no probe is made for these ids.
    const QFuture<void> run = controller->processMeasurement(kFirst, quint16(id));
    QVERIFY(run.isFinished());
    QVERIFY(controller->made.isEmpty());
}

void tst_ProcessorController::createdProcessorIsConfigured_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("idText");
    QTest::addColumn<QVariant>("quatAlgo");
    QTest::newRow("magnitude") << int(ProcessorController::KMagnetoMagnitudeProcessor) << "903" << QVariant();
    QTest::newRow("running kits") << int(ProcessorController::KDrimProcessor) << "101" << QVariant();
    // Only the two quaternion ids set quatAlgo; the others leave it as an invalid QVariant.
    QTest::newRow("Mahony") << int(ProcessorController::KQuaternionProcessorMahony) << "801"
                            << QVariant(int(Processor::QUAT_MAHONY));
    QTest::newRow("Madgwick") << int(ProcessorController::KQuaternionProcessorMadgwick) << "802"
                              << QVariant(int(Processor::QUAT_MADGWICK));
}

void tst_ProcessorController::createdProcessorIsConfigured()
{
    QFETCH(int, id);
    QFETCH(QString, idText);
    QFETCH(QVariant, quatAlgo);
    std::unique_ptr<Processor> processor(controller->createProcessor(ProcessorController::AvailabeProcessors(id)));
    QVERIFY(processor);
    // No parent, so the unique_ptr above owns and deletes it.
    QCOMPARE(processor->parent(), nullptr);
    QCOMPARE(processor->getAttribute(QStringLiteral("ProcessorId")).toString(), idText);
    QCOMPARE(processor->getAttribute(QStringLiteral("quatAlgo")), quatAlgo);
}

void tst_ProcessorController::versionTable_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<double>("version");
    // Zero versions mean no entry: kits never need processing for such ids, and a kit marked as
    // processed stores 0.0.
    QTest::newRow("activity kits") << 1536 << 1.012;
    QTest::newRow("running kits") << 257 << 1.024;
    QTest::newRow("magnetometer calibration") << 2305 << 0.0;
    QTest::newRow("unknown") << 0 << 0.0;
}

void tst_ProcessorController::versionTable()
{
    QFETCH(int, id);
    QFETCH(double, version);
    QCOMPARE(ProcessorController::getProcessorVersion(id), version);
    // Kits compare against the same table.
    Kit kit(0x5);
    // A kit needs processing exactly when the table has a positive version; marking it processed
    // stores that version and clears the need, even for 0.0.
    QCOMPARE(kit.isProcessingNeeded(quint16(id)), version > 0);
    kit.setIsProcessed(quint16(id));
    QCOMPARE(kit.getProcessedVersion(quint16(id)), version);
    QVERIFY(!kit.isProcessingNeeded(quint16(id)));
}

void tst_ProcessorController::unknownMeasurementStartsNothing()
{
    QSignalSpy finished(controller.get(), &ProcessorController::allProcessingsFinished);
    for (bool live : {false, true}) {
        QTest::ignoreMessage(QtDebugMsg, " MeasurementController was asked for non-existing measurement: 99");
        // Tried once normally and once in live mode; either way the future is finished at once.
        const QFuture<void> run = controller->processMeasurement(kUnknown, ProcessorController::KMagnetoMagnitudeProcessor,
                                                                 live);
        QVERIFY(run.isFinished());
        // Never started, so not kept: no live timer goes on ticking for nothing.
        QCOMPARE(ProbeProcessor::instances(), 0);
    }
    // A kit run for an unknown measurement makes no probe, so the two made by the calls above
    // remain the only ones, and no allProcessingsFinished is emitted.
    controller->processKit(kUnknown, nullptr, ProcessorController::KVeskaProcessor);
    QCOMPARE(controller->made.size(), 2);
    QCOMPARE(finished.count(), 0);
}

void tst_ProcessorController::setUpWhileSettingUpIsRefused()
{
    bool innerFinished = false;
    // The inner request is made from the first probe's init, while the controller is still setting
    // up the outer run.
    controller->configure = [&](ProbeProcessor* probe) {
        probe->onInit = [&](ProbeProcessor*) {
            // Expected to come back as a finished future without making a second probe, logging
            // the mutex message ignored below.
            innerFinished = controller->processMeasurement(kSecond, ProcessorController::KMagnetoMagnitudeProcessor)
                                .isFinished();
        };
    };
    QSignalSpy finished(controller.get(), &ProcessorController::allProcessingsFinished);
    QTest::ignoreMessage(QtDebugMsg, "could not aquire processor mutex");
    controller->processMeasurement(kFirst, ProcessorController::KMagnetoMagnitudeProcessor);
    QVERIFY(innerFinished);
    QCOMPARE(controller->made.size(), 1);
    // The outer run itself still goes on and ends with allProcessingsFinished.
    QVERIFY(finished.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(ProbeProcessor::instances(), 0, 10000);
}

void tst_ProcessorController::parallelRunEndsWithAllProcessingsFinished()
{
    // Seen from inside the run: the processor is gone once it has returned.
    QVariant idDuringRun;
    QThread* initThread = nullptr;
    QThread* runThread = nullptr;
    Measurement* runMeasurement = nullptr;
    controller->configure = [&](ProbeProcessor* probe) {
        // Recorded to show that init runs on the test's thread and start runs on a pool thread.
        probe->onInit = [&](ProbeProcessor*) { initThread = QThread::currentThread(); };
        probe->onStart = [&](ProbeProcessor* p) {
            idDuringRun = p->getAttribute(QStringLiteral("ProcessorId"));
            runThread = QThread::currentThread();
            runMeasurement = p->measurement();
        };
    };
    QSignalSpy finished(controller.get(), &ProcessorController::allProcessingsFinished);
    const QFuture<void> run = controller->processMeasurement(kFirst, ProcessorController::KMagnetoMagnitudeProcessor,
                                                             false, false, QStringLiteral("abc"));
    QPointer<ProbeProcessor> probe = controller->made.value(0);
    QVERIFY(probe);
    QCOMPARE(probe->getAttribute(QStringLiteral("deviceSerial")).toULongLong(), quint64(0xabc));
    QVERIFY(finished.wait(10000));
    // The probe is deleted after the run, so the QPointer becomes null.
    QTRY_VERIFY_WITH_TIMEOUT(probe.isNull(), 10000);
    QVERIFY(run.isFinished());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(initThread, QThread::currentThread());
    QVERIFY(runThread && runThread != QThread::currentThread());
    // The probe received the stored measurement object itself, the first one built in init.
    QCOMPARE(runMeasurement, measurements.front().get());
    QCOMPARE(idDuringRun.toInt(), int(ProcessorController::KMagnetoMagnitudeProcessor));
}

void tst_ProcessorController::abortReachesTheRunningProcessor_data()
{
    QTest::addColumn<bool>("liveAfter");
    QTest::newRow("the run alone") << false;
    QTest::newRow("a live run started after it goes on") << true;
}

// The run held on the pool is stopped and named, also when a live run was started after it;
// the live run is not ABORT's to stop.
void tst_ProcessorController::abortReachesTheRunningProcessor()
{
    QFETCH(bool, liveAfter);
    measurements.front()->setLabel(QStringLiteral("Run one"));
    std::atomic<bool> abortedInRun{false};
    controller->configure = [&](ProbeProcessor* probe) {
        probe->onStart = [&](ProbeProcessor* p) {
            // A live run returns at once and never blocks on the gate, so only the ordinary run is
            // held.
            if (p->getLiveMode())
                return;
            // Holds the ordinary run on the pool so abortProcessing is called while it works;
            // isAborted is read only after release.
            gate.acquire();
            abortedInRun = p->isAborted();
        };
    };
    QFuture<void> run = controller->processMeasurement(kFirst, ProcessorController::KMagnetoMagnitudeProcessor);
    QPointer<ProbeProcessor> live;
    if (liveAfter) {
        // A live request returns a finished future; its probe is the second one made.
        QVERIFY(controller->processMeasurement(kSecond, ProcessorController::KMagnetoMagnitudeProcessor, true).isFinished());
        live = controller->made.value(1);
        QVERIFY(live && live->getLiveMode());
    }
    QTest::ignoreMessage(QtDebugMsg, "****** About to abort current processings");
    // The returned text names the stopped run by the label set above.
    QCOMPARE(controller->abortProcessing(), QStringLiteral("Processing stopped: Run one"));
    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 10000);
    QVERIFY(abortedInRun);
    if (liveAfter) {
        // The live run was neither aborted nor taken out of live mode by the abort, and is stopped
        // explicitly here.
        QVERIFY(live && !live->isAborted() && live->getLiveMode());
        controller->stopLiveMode();
    }
    QTRY_COMPARE_WITH_TIMEOUT(ProbeProcessor::instances(), 0, 10000);
}

void tst_ProcessorController::liveModeRunsOnTheTimerUntilStopped()
{
    // A 20 ms interval makes at least two timer starts likely well within the 10 s wait.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("SignalProcessing/LiveProcessIntervalMs"), 20);
    QSignalSpy finished(controller.get(), &ProcessorController::allProcessingsFinished);
    const QFuture<void> run = controller->processMeasurement(kFirst, ProcessorController::KMagnetoMagnitudeProcessor, true);
    QVERIFY(run.isFinished());
    QPointer<ProbeProcessor> probe = controller->made.value(0);
    QVERIFY(probe);
    QVERIFY(probe->getLiveMode());
    // Only init has run when the request returns; starts come later from the timer.
    QCOMPARE(probe->callNames(), QStringList{"init"});
    QTRY_VERIFY_WITH_TIMEOUT(probe->callNames().count(QStringLiteral("start")) >= 2, 10000);
    // Timer starts run on the test's thread, not on the pool.
    QCOMPARE(probe->calls().last().thread, QThread::currentThread());
    // A live run does not report allProcessingsFinished while it goes on.
    QCOMPARE(finished.count(), 0);

    controller->stopLiveMode();
    // The signal is emitted synchronously by stopLiveMode, and live mode is switched off before
    // the probe is deleted.
    QCOMPARE(finished.count(), 1);
    QVERIFY(!probe->getLiveMode());
    QTRY_VERIFY_WITH_TIMEOUT(probe.isNull(), 10000);
}

void tst_ProcessorController::activityProcessorRuns()
{
    // All kits: on the caller's thread, nothing for the pool.
    const QFuture<void> all = controller->processMeasurement(kFirst, ProcessorController::KVeskaProcessor, false, true);
    QVERIFY(all.isFinished());
    QPointer<ProbeProcessor> allKits = controller->made.value(0);
    // The call record shows the all-kits request and that it was forced.
    QCOMPARE(allKits->callNames(), QStringList{"allKits forced"});
    QCOMPARE(allKits->calls().first().thread, QThread::currentThread());
    // The probe carries ProcessorId "600" for this id.
    QCOMPARE(allKits->getAttribute(QStringLiteral("ProcessorId")).toString(), QStringLiteral("600"));

    // One kit: on the pool; the processor goes when the task has returned.
    QThread* kitThread = nullptr;
    QString kitCall;
    controller->configure = [&](ProbeProcessor* probe) {
        probe->onStart = [&](ProbeProcessor* p) {
            kitThread = QThread::currentThread();
            kitCall = p->callNames().last();
        };
    };
    // Of another measurement: over the first one a run still goes.
    const QFuture<void> one = controller->processMeasurement(kSecond, ProcessorController::KVeskaProcessor, false,
                                                             false, QStringLiteral("c3"));
    QPointer<ProbeProcessor> oneKit = controller->made.value(1);
    QVERIFY(oneKit);
    QTRY_VERIFY_WITH_TIMEOUT(oneKit.isNull(), 10000);
    QVERIFY(one.isFinished());
    QCOMPARE(kitCall, QStringLiteral("kit c3 unforced"));
    QVERIFY(kitThread && kitThread != QThread::currentThread());
    // The all-kits processor whose kits never reported back stays until the controller goes.
    QVERIFY(allKits);
}

// Automatic kit runs: one of a measurement over which a run goes waits until that run is retired,
// never a second run beside it; one of another measurement starts at once.
void tst_ProcessorController::kitRunsOfAMeasurementRunOneAfterTheOther()
{
    // The runs over the first measurement wait in the gate one by one.
    controller->configure = [&](ProbeProcessor* probe) {
        probe->onStart = [&](ProbeProcessor* p) {
            if (p->measurement()->getMeasurementID() == kFirst)
                gate.acquire();
        };
    };
    Kit first(0x11);
    Kit second(0x22);
    controller->processKit(kFirst, &first, ProcessorController::KVeskaProcessor);
    // The second kit over kFirst makes no probe while the first run still goes.
    controller->processKit(kFirst, &second, ProcessorController::KVeskaProcessor);
    QCOMPARE(controller->made.size(), 1);
    // A kit over kSecond is not held back by the run over kFirst, so a probe is made at once.
    controller->processKit(kSecond, &first, ProcessorController::KVeskaProcessor);
    QCOMPARE(controller->made.size(), 2);
    // A request without a kit over kFirst makes no probe while the run goes; over the whole test
    // exactly three probes are made.
    controller->processKit(kFirst, nullptr, ProcessorController::KVeskaProcessor);
    QCOMPARE(controller->made.size(), 2);

    QPointer<ProbeProcessor> firstRun = controller->made.at(0);
    QPointer<ProbeProcessor> own = controller->made.at(1);
    QCOMPARE(firstRun->measurement()->getMeasurementID(), kFirst);
    QCOMPARE(own->measurement()->getMeasurementID(), kSecond);
    // The held run was started for the first kit, with serial 0x11, and was not forced.
    QTRY_COMPARE_WITH_TIMEOUT(firstRun->callNames(), QStringList{"kit 11 unforced"}, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(own.isNull(), 10000);
    QCOMPARE(controller->made.size(), 2);
    // Frees the first run; once its probe is gone, the waiting kit's run is started.
    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(firstRun.isNull(), 10000);
    // The waiting kit's run once the first one is gone.
    QTRY_COMPARE_WITH_TIMEOUT(controller->made.size(), 3, 10000);
    QPointer<ProbeProcessor> secondRun = controller->made.at(2);
    QVERIFY(secondRun);
    QCOMPARE(secondRun->measurement()->getMeasurementID(), kFirst);
    // Frees the second run over kFirst so every probe can end.
    gate.release();
    QTRY_COMPARE_WITH_TIMEOUT(ProbeProcessor::instances(), 0, 10000);
    QCOMPARE(controller->made.size(), 3);
}

void tst_ProcessorController::queueIsWorkedOffInOrder()
{
    QStringList order;
    controller->configure = [&](ProbeProcessor* probe) {
        // With finishRuns off, ending the run is left to the controller once the task returns.
        probe->finishRuns = false;
        probe->onStart = [&](ProbeProcessor* p) {
            gate.acquire();
            // Records measurement and device serial in hex, e.g. "a1/abc", in the order the runs
            // start.
            order << QString::number(p->measurement()->getMeasurementID(), 16) + QLatin1Char('/')
                    + QString::number(p->getAttribute(QStringLiteral("deviceSerial")).toULongLong(), 16);
        };
    };
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressProcess);
    QTest::ignoreMessage(QtDebugMsg, " numer of processorJobs:  0");
    // The processor text 2307 is 0x903, the id whose ProcessorId reads "903" and which gets a
    // probe; the measurement and device texts are hex.
    controller->addProcessingToQueueQml(QStringLiteral("a1"), QStringLiteral("abc"), QStringLiteral("2307"), false);
    QTest::ignoreMessage(QtDebugMsg, " numer of processorJobs:  0");
    controller->addProcessingToQueueQml(QStringLiteral("b2"), QStringLiteral("0"), QStringLiteral("2307"), false);
    // The second job waits for the first run to return.
    QCOMPARE(controller->made.size(), 1);
    QCOMPARE(countFinal(progress, QStringLiteral("All processings done")), 0);
    gate.release();
    QTRY_COMPARE_WITH_TIMEOUT(controller->made.size(), 2, 10000);
    gate.release();
    // The done message comes once, after both jobs have ended.
    QTRY_COMPARE_WITH_TIMEOUT(countFinal(progress, QStringLiteral("All processings done")), 1, 10000);
    QCOMPARE(order, (QStringList{"a1/abc", "b2/0"}));
    QTRY_COMPARE_WITH_TIMEOUT(ProbeProcessor::instances(), 0, 10000);

    // A job that cannot start is dropped and the queue reports its failure at once, not done.
    QTest::ignoreMessage(QtDebugMsg, " MeasurementController was asked for non-existing measurement: 99");
    QTest::ignoreMessage(QtWarningMsg, "Processing of measurement 99 not started: the measurement was not found");
    // Measurement "99" is read as 0x99, which was never stored, so the job is dropped at once.
    controller->addProcessingToQueueQml(QStringLiteral("99"), QStringLiteral("0"), QStringLiteral("2307"), false);
    QCOMPARE(countFinal(progress, QStringLiteral("All processings done")), 1);
    // The last progress text gives the failure reason, and no further done message follows it.
    QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Processing failed: the measurement was not found"));
}

void tst_ProcessorController::unreadableRequestsDoNothing()
{
    // "magnitude" is not a number and "zz" is not hex, so neither job is queued.
    controller->addProcessingToQueueQml(QStringLiteral("a1"), QStringLiteral("0"), QStringLiteral("magnitude"), false);
    controller->addProcessingToQueueQml(QStringLiteral("zz"), QStringLiteral("0"), QStringLiteral("2307"), false);
    QTest::ignoreMessage(QtDebugMsg, " start processing measurement :  0  with processor:  2307");
    // "not hex" is read as measurement 0, as the log shows; no such measurement exists, so no
    // probe is made.
    controller->processMeasurementQml(QStringLiteral("not hex"), QStringLiteral("2307"), false);
    controller->processMeasurementQml(nullptr, ProcessorController::KMagnetoMagnitudeProcessor);
    QVERIFY(controller->made.isEmpty());

    // Readable texts start the run.
    QSignalSpy finished(controller.get(), &ProcessorController::allProcessingsFinished);
    // "a1" read as hex is 161, the id kFirst.
    QTest::ignoreMessage(QtDebugMsg, " start processing measurement :  161  with processor:  2307");
    controller->processMeasurementQml(QStringLiteral("a1"), QStringLiteral("2307"), false);
    QCOMPARE(controller->made.size(), 1);
    QVERIFY(finished.wait(10000));
}

void tst_ProcessorController::nothingToAbort()
{
    QTest::ignoreMessage(QtDebugMsg, "****** About to abort current processings");
    // With nothing running, the abort returns an empty text.
    QCOMPARE(controller->abortProcessing(), QString());
    controller->stopLiveMode();
    // A null processor passed as finished is ignored.
    controller->processingFinished(nullptr);
    QVERIFY(controller->made.isEmpty());
}

void tst_ProcessorController::taskThatThrowsEndsItsRunAsFailed_data()
{
    QTest::addColumn<int>("processorId");
    QTest::addColumn<QString>("kit");
    QTest::addColumn<std::function<void()>>("fault");
    QTest::addColumn<QString>("reason");
    // Built once in the row data and copied into the throwing lambda; its what() text is the
    // expected reason.
    const std::system_error refused(EAGAIN, std::generic_category(), "thread");
    QTest::newRow("measurement run out of memory")
        << int(ProcessorController::KMagnetoMagnitudeProcessor) << QString()
        << std::function<void()>([] { throw std::bad_alloc(); }) << QStringLiteral("out of memory");
    QTest::newRow("kit run refused a thread")
        << int(ProcessorController::KVeskaProcessor) << QStringLiteral("c3")
        << std::function<void()>([refused] { throw refused; }) << QString::fromLocal8Bit(refused.what());
    QTest::newRow("measurement run, not a standard exception")
        << int(ProcessorController::KMagnetoMagnitudeProcessor) << QString()
        << std::function<void()>([] { throw 42; }) << QStringLiteral("unknown error");
}

void tst_ProcessorController::taskThatThrowsEndsItsRunAsFailed()
{
    QFETCH(int, processorId);
    QFETCH(QString, kit);
    QFETCH(std::function<void()>, fault);
    QFETCH(QString, reason);
    constexpr quint64 kDevice = 0x5;
    Measurement* measurement = measurements.front().get();
    // The device lets the test check below that its track data are no longer marked in use after
    // the failure.
    measurement->addDeviceToMeasurement(kDevice);
    bool throwNow = true;
    controller->configure = [&](ProbeProcessor* probe) {
        probe->onStart = [&](ProbeProcessor*) {
            if (throwNow)
                fault();
        };
    };
    QSignalSpy failed(controller.get(), &ProcessorController::processingFailed);
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressProcess);
    // The critical log line ends with the reason; the regex is escaped because a system_error's
    // text can contain special characters.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("failed: " + QRegularExpression::escape(reason) + "$"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Processing of measurement a1 failed: "));
    // A non-empty kit text makes it a kit run, as in the second row.
    QFuture<void> run = controller->processMeasurement(kFirst, quint16(processorId), false, false, kit);
    QVERIFY(failed.wait(10000));
    // Nothing is left for a waiter to rethrow.
    run.waitForFinished();
    QCOMPARE(failed.count(), 1);
    // The signal carries the measurement id and the reason, and progress reports that reason with
    // a value of -1.
    QCOMPARE(failed.first().at(0).toULongLong(), kFirst);
    QCOMPARE(failed.first().at(1).toString(), reason);
    QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Processing failed: ") + reason);
    QCOMPARE(progress.last().at(1).toDouble(), -1.0);
    QTRY_COMPARE_WITH_TIMEOUT(ProbeProcessor::instances(), 0, 10000);
    QVERIFY(!measurement->isTrackDataInUse(kDevice));

    // The program goes on: the next run over the same measurement starts and ends.
    throwNow = false;
    QFuture<void> again = controller->processMeasurement(kFirst, quint16(processorId), false, false, kit);
    // The second run makes the second probe, and processingFailed is not emitted again.
    QVERIFY(controller->made.size() == 2);
    QTRY_VERIFY_WITH_TIMEOUT(again.isFinished(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ProbeProcessor::instances(), 0, 10000);
    QCOMPARE(failed.count(), 1);
}

// A queued run that fails: its failure stays the last word, and the next queue ends as done.
void tst_ProcessorController::failedQueuedRunIsNotReportedDone()
{
    bool throwNow = true;
    controller->configure = [&](ProbeProcessor* probe) {
        probe->onStart = [&](ProbeProcessor*) {
            if (throwNow)
                throw std::bad_alloc();
        };
    };
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressProcess);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("failed: out of memory$"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Processing of measurement a1 failed: "));
    QTest::ignoreMessage(QtDebugMsg, " numer of processorJobs:  0");
    controller->addProcessingToQueueQml(QStringLiteral("a1"), QStringLiteral("0"), QStringLiteral("2307"), false);
    // The failure text appears exactly once.
    QTRY_COMPARE_WITH_TIMEOUT(countFinal(progress, QStringLiteral("Processing failed: out of memory")), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ProbeProcessor::instances(), 0, 10000);
    // Delivers queued progress emissions, so a late "All processings done" would show up as the
    // last text.
    QCoreApplication::processEvents();
    QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Processing failed: out of memory"));

    throwNow = false;
    // Cleared so only the second queue's messages are counted.
    progress.clear();
    QTest::ignoreMessage(QtDebugMsg, " numer of processorJobs:  0");
    controller->addProcessingToQueueQml(QStringLiteral("a1"), QStringLiteral("0"), QStringLiteral("2307"), false);
    QTRY_VERIFY_WITH_TIMEOUT(countFinal(progress, QStringLiteral("All processings done")) > 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ProbeProcessor::instances(), 0, 10000);
    // A successful queue after a failed one still ends with the done message.
    QCOMPARE(progress.last().at(0).toString(), QStringLiteral("All processings done"));
}

void tst_ProcessorController::runWhoseSaveFailsEndsAsFailed_data()
{
    QTest::addColumn<bool>("finishRuns");
    QTest::newRow("the processor ends the run") << true;
    QTest::newRow("the run returns to the controller") << false;
}

// A run during which a save of its measurement's records fails ends as failed, not done,
// however it ends.
void tst_ProcessorController::runWhoseSaveFailsEndsAsFailed()
{
    QFETCH(bool, finishRuns);
    // A file where a device's folder belongs: no record of that device can be written.
    const QString blocker = CorvenHelper::getDataPath() + QString::number(kFirst, 16) + QStringLiteral("/5");
    QVERIFY(QDir().mkpath(QFileInfo(blocker).path()));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    controller->configure = [&](ProbeProcessor* probe) {
        probe->finishRuns = finishRuns;
        probe->onStart = [](ProbeProcessor*) {
            // The probe writes a result for device 5 itself; its save must fail because of the
            // file above.
            std::unique_ptr<Track> result(CorvenFactory::constructTrackFromID(Track::DSP_VEC_MAG_ACC));
            result->setMeasurementId(kFirst);
            result->setDeviceSerial(0x5);
            result->addScalarSample(0, 1.0);
            if (result->saveAndReleaseData())
                qFatal("the blocked result was saved");
        };
    };
    QSignalSpy failed(controller.get(), &ProcessorController::processingFailed);
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressProcess);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Processing of measurement a1 failed: "));
    QFuture<void> run = controller->processMeasurement(kFirst, ProcessorController::KMagnetoMagnitudeProcessor);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
    run.waitForFinished();
    // The same reason is given whether the probe ends the run or leaves that to the controller.
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("the results could not all be saved"));
    QTRY_COMPARE_WITH_TIMEOUT(ProbeProcessor::instances(), 0, 10000);
    QCOMPARE(countFinal(progress, QStringLiteral("All processings done")), 0);
    QCOMPARE(failed.count(), 1);
}

// Another session is chosen while a run works: the run is told to stop and ends as failed,
// never as done; its results would belong to the session left.
void tst_ProcessorController::anotherSessionEndsTheRunAsFailed()
{
    std::atomic<bool> stoppedInRun{false};
    controller->configure = [&](ProbeProcessor* probe) {
        probe->onStart = [&](ProbeProcessor* p) {
            // The gate holds the run on the pool while the session is being left.
            gate.acquire();
            stoppedInRun = p->isAborted();
        };
    };
    QSignalSpy failed(controller.get(), &ProcessorController::processingFailed);
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressProcess);
    QFuture<void> run = controller->processMeasurement(kFirst, ProcessorController::KMagnetoMagnitudeProcessor);
    QSignalSpy left(measurementController.get(), &MeasurementController::sessionLeft);
    QTest::ignoreMessage(QtWarningMsg, "Processing of measurement a1 failed: another session was chosen");
    measurementController->leaveSession();
    // processingFailed is emitted synchronously inside leaveSession, while the run is still held.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("another session was chosen"));
    // Not left while the run works.
    QVERIFY(!left.wait(200));
    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 10000);
    QVERIFY(stoppedInRun);
    // sessionLeft follows only once the run has finished.
    QTRY_COMPARE_WITH_TIMEOUT(left.count(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ProbeProcessor::instances(), 0, 10000);
    QCOMPARE(countFinal(progress, QStringLiteral("All processings done")), 0);
    QCOMPARE(failed.count(), 1);
}

void tst_ProcessorController::sessionIsLeftOnlyAfterTheRun_data()
{
    QTest::addColumn<bool>("deleting");
    QTest::addColumn<QString>("reason");
    QTest::newRow("another session chosen") << false << "another session was chosen";
    QTest::newRow("the session in use deleted") << true << "the session was deleted";
}

// A real run over a long recording, the session left while the run is on the pool (held at its
// start) and the next one chosen at sessionLeft, as the profile dialog does: the run has ended by then, failed, and
// writes nothing into the session chosen.
void tst_ProcessorController::sessionIsLeftOnlyAfterTheRun()
{
    QFETCH(bool, deleting);
    QFETCH(QString, reason);
    constexpr quint64 serial = 0x5;
    // 400000 samples on each of three axes make the run long enough to still be working while the
    // session is left.
    constexpr quint32 samples = 400000;
    Measurement* measurement = measurementController->getMeasurementOnHostById(kFirst);
    QVERIFY(measurement);
    measurement->addDeviceToMeasurement(serial);
    for (Track::TrackIDs id : {Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW}) {
        Track* track = measurement->AddTrackFromID(serial, id, 0);
        for (quint32 n = 0; n < samples; ++n)
            track->addScalarSample(n, (n % 100) * 0.01);
    }
    measurement->saveToDisk();
    measurement->saveAllTrackLists();
    // Saved and then unloaded, so the run has to read the data back from disk in the session being
    // left.
    measurement->unloadAllData();
    const QString next = tmp.path() + QStringLiteral("/next_") + QString::number(deleting);
    // The target folder "next_0" or "next_1" is recreated empty, so any file found in it later
    // came from this run.
    QDir(next).removeRecursively();
    QVERIFY(QDir().mkpath(next));

    QSignalSpy failed(controller.get(), &ProcessorController::processingFailed);
    QSignalSpy left(measurementController.get(), &MeasurementController::sessionLeft);
    QSignalSpy leaving(measurementController.get(), &MeasurementController::sessionLeaving);
    // The run waits on the pool until the session began to be left.
    auto runGate = std::make_shared<Gate>();
    // Opens the gate however the test exits, so a failed check never leaves the held run blocked
    // on the pool.
    const auto openAtEnd = qScopeGuard([runGate]() { runGate->open(); });
    controller->compensationGate = runGate;
    QFuture<void> run = controller->processMeasurement(kFirst, ProcessorController::KGyroCompensatedProcessor);
    // Waits until the compensation run has reached the gate on the pool, so the leave happens
    // while the run is on the pool.
    QVERIFY(runGate->waitReached(60000));
    bool runEndedFirst = false;
    const QMetaObject::Connection choose =
        connect(measurementController.get(), &MeasurementController::sessionLeft, this, [&]() {
            // Records at sessionLeft whether the run had already ended, then points the sessions
            // setting at the new folder.
            runEndedFirst = run.isFinished();
            CorvenHelper::getInstance()->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(next).toString());
        });
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Processing of measurement a1 failed: ") + reason));
    // The bool chooses deletion of the session in use, which changes only the reason given.
    measurementController->leaveSession(deleting);
    QVERIFY(measurementController->isLeavingSession());
    QCOMPARE(leaving.count(), 1);
    QCOMPARE(leaving.first().at(0).toString(), reason);
    // The leave is pending: sessionLeaving has been emitted with the reason, but the held run has
    // not ended.
    QVERIFY(!run.isFinished());
    runGate->open();
    QVERIFY(left.wait(60000));
    disconnect(choose);
    QVERIFY(runEndedFirst);
    QVERIFY(!measurementController->isLeavingSession());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(1).toString(), reason);
    // The base path now points at the new folder, with a trailing slash.
    QCOMPARE(CorvenHelper::getBasePath(), next + QLatin1Char('/'));
    // Whatever the run still did, it did in the session left.
    QTest::qWait(200);
    QStringList written;
    QDirIterator it(next, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        written << it.next();
    QCOMPARE(written, QStringList());
}

void tst_ProcessorController::refusedQueuedRunIsNotReportedDone_data()
{
    QTest::addColumn<QString>("measurement");
    QTest::addColumn<QString>("reason");
    // The first two rows use b2 because the held run and the data use are made over other data.
    QTest::newRow("queued while the session is being left") << "b2" << "another session was chosen";
    QTest::newRow("its data in use") << "b2" << "the measurement's data are in use";
    QTest::newRow("no such measurement") << "99" << "the measurement was not found";
}

// A queued run that is refused is reported as failed with its reason, and the queue does not
// report "All processings done" after it.
void tst_ProcessorController::refusedQueuedRunIsNotReportedDone()
{
    QFETCH(QString, measurement);
    QFETCH(QString, reason);
    constexpr quint64 kDevice = 0x5;
    Measurement* second = measurementController->getMeasurementOnHostById(kSecond);
    second->addDeviceToMeasurement(kDevice);
    QFuture<void> held;
    if (reason == QLatin1String("another session was chosen")) {
        // A run that holds the session: it is left only once that run has ended.
        controller->configure = [&](ProbeProcessor* probe) { probe->onStart = [&](ProbeProcessor*) { gate.acquire(); }; };
        held = controller->processMeasurement(kFirst, ProcessorController::KMagnetoMagnitudeProcessor);
        QTest::ignoreMessage(QtWarningMsg, "Processing of measurement a1 failed: another session was chosen");
        measurementController->leaveSession();
        QVERIFY(measurementController->isLeavingSession());
    } else if (reason == QLatin1String("the measurement's data are in use")) {
        // Marks device 5 of the second measurement as in use, so the queued run is refused for it.
        second->beginTrackDataUse(kDevice);
    } else {
        QTest::ignoreMessage(QtDebugMsg, " MeasurementController was asked for non-existing measurement: 99");
    }
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressProcess);
    QSignalSpy failed(controller.get(), &ProcessorController::processingFailed);
    QTest::ignoreMessage(QtDebugMsg, " numer of processorJobs:  0");
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Processing of measurement ") + measurement
                                                   + QStringLiteral(" not started: ") + reason));
    // Every row is refused synchronously: processingFailed is emitted before this call returns.
    controller->addProcessingToQueueQml(measurement, QStringLiteral("0"), QStringLiteral("2307"), false);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(1).toString(), reason);
    // Lets the held run end so the pending session leave can finish.
    gate.release();
    if (held.isStarted())
        QTRY_VERIFY_WITH_TIMEOUT(held.isFinished(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ProbeProcessor::instances(), 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!measurementController->isLeavingSession(), 10000);
    // Delivers queued progress messages before the counts are checked.
    QCoreApplication::processEvents();
    // The failure is reported once with its reason, and the done message never comes.
    QCOMPARE(countFinal(progress, QStringLiteral("Processing failed: ") + reason), 1);
    QCOMPARE(countFinal(progress, QStringLiteral("All processings done")), 0);
    // Balances the beginTrackDataUse above for the row that set it.
    if (reason == QLatin1String("the measurement's data are in use"))
        second->endTrackDataUse(kDevice);
}

namespace {
// Every file under the folder (hidden ones too) by its path within it, with its bytes.
QMap<QString, QByteArray> filesUnder(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(folder).relativeFilePath(path), file.readAll());
    }
    return files;
}

// Returns an empty list if the device has no such track; otherwise it requests the whole range,
// copies the values and releases the range again.
QList<double> valuesOf(Measurement* measurement, quint64 device, Track::TrackIDs id)
{
    Track* track = measurement->getDeviceTrack(device, id);
    if (!track)
        return {};
    track->requestData(0, Track::kLastSampleNumber);
    const QList<double> values = track->getScalarSamplePairs().second;
    track->releaseData(0, Track::kLastSampleNumber);
    return values;
}
} // namespace

void tst_ProcessorController::resultsReplaceEarlierOnesOnlyWhenComplete_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<bool>("earlier");
    QTest::newRow("aborted over earlier results") << "abort" << true;
    QTest::newRow("session change over earlier results") << "session" << true;
    QTest::newRow("aborted, no earlier results") << "abort" << false;
    QTest::newRow("session change, no earlier results") << "session" << false;
    QTest::newRow("completed over earlier results") << "none" << true;
}

// A run over two devices, stopped while it waits before the second one (the first one's result
// is made by then): the earlier results stay byte for byte, in memory and on disk, and where there
// were none, none are listed. A run that completes replaces them.
void tst_ProcessorController::resultsReplaceEarlierOnesOnlyWhenComplete()
{
    QFETCH(QString, stop);
    QFETCH(bool, earlier);
    constexpr quint64 kOne = 0x5;
    constexpr quint64 kTwo = 0x6;
    // Shadows the file's other constants; 3000 samples per raw axis.
    constexpr int kSamples = 3000;
    Measurement* measurement = measurementController->getMeasurementOnHostById(kFirst);
    for (quint64 device : {kOne, kTwo}) {
        measurement->addDeviceToMeasurement(device);
        for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW}) {
            Track* track = measurement->AddTrackFromID(device, id, 0);
            for (int n = 0; n < kSamples; ++n)
                track->addScalarSample(quint32(n), id == Track::MPU9250_ACC_X_RAW ? 3.0 : 4.0 * (id == Track::MPU9250_ACC_Y_RAW));
        }
        if (earlier) {
            Track* result = measurement->AddTrackFromID(device, Track::DSP_VEC_MAG_ACC, 0);
            // Every second sample carries 42, giving 1500 earlier values, kSamples / 2.
            for (int n = 0; n < kSamples; n += 2)
                result->addScalarSample(quint32(n), 42.0);
        }
    }
    QVERIFY(measurement->saveToDiskImmediate());
    measurement->saveAllTrackLists();
    const QString folder = CorvenHelper::getDataPath() + QString::number(kFirst, 16);
    const QMap<QString, QByteArray> before = filesUnder(folder);
    // Recorded before the run to compare with the files afterwards.
    QVERIFY(before.size() > 6);
    const QList<double> earlierValues = valuesOf(measurement, kOne, Track::DSP_VEC_MAG_ACC);
    QCOMPARE(earlierValues.size(), earlier ? kSamples / 2 : 0);

    QSemaphore reached;
    controller->configure = [&](ProbeProcessor* probe) {
        probe->onDevice = [&](ProbeProcessor* p, quint64) {
            // Before the second device, the first one's result made.
            if (p->processedDevices().isEmpty() || stop == QLatin1String("none"))
                return;
            // Tells the test that the first device's result is made, then waits for the stop to be
            // issued.
            reached.release();
            gate.acquire();
        };
    };
    QSignalSpy failed(controller.get(), &ProcessorController::processingFailed);
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressProcess);
    QFuture<void> run = controller->processMeasurement(kFirst, ProcessorController::KMagnetoMagnitudeProcessor);
    if (stop != QLatin1String("none")) {
        // Waits up to 30 s for the run to reach the second device.
        QVERIFY(reached.tryAcquire(1, 30000));
        // The first device's new result is made; the run waits before the second one.
        QCOMPARE(controller->made.size(), 1);
        QCOMPARE(controller->made.at(0)->processedDevices().size(), 1);
        if (stop == QLatin1String("abort")) {
            QTest::ignoreMessage(QtDebugMsg, "****** About to abort current processings");
            controller->abortProcessing();
        } else {
            QTest::ignoreMessage(QtWarningMsg, "Processing of measurement a1 failed: another session was chosen");
            measurementController->leaveSession();
        }
        // Lets the stopped run go on, so it sees the stop and ends without completing.
        gate.release();
    }
    QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(ProbeProcessor::instances(), 0, 10000);
    // For the session row the leave is pending until the run ends.
    QTRY_VERIFY_WITH_TIMEOUT(!measurementController->isLeavingSession(), 10000);
    QCoreApplication::processEvents();

    if (stop == QLatin1String("none")) {
        QCOMPARE(countFinal(progress, QStringLiteral("All processings done")), 1);
        QCOMPARE(failed.count(), 0);
        for (quint64 device : {kOne, kTwo})
            QCOMPARE(valuesOf(measurement, device, Track::DSP_VEC_MAG_ACC), QVector<double>(kSamples, 5.0).toList());
        // On disk as in memory: a fresh read finds the new result, and nothing of the run is left aside.
        const QMap<QString, QByteArray> after = filesUnder(folder);
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            QVERIFY2(!it.key().startsWith(QLatin1Char('.')), qPrintable(it.key()));
        measurement->unloadAllData();
        // Reading again from disk gives the same results as memory.
        measurement->loadMeasurementDataFromDisk();
        for (quint64 device : {kOne, kTwo})
            QCOMPARE(valuesOf(measurement, device, Track::DSP_VEC_MAG_ACC), QVector<double>(kSamples, 5.0).toList());
        return;
    }
    QCOMPARE(countFinal(progress, QStringLiteral("All processings done")), 0);
    // Byte for byte as before the run, and nothing half-made beside it.
    const QMap<QString, QByteArray> after = filesUnder(folder);
    // Same paths and same bytes as before the run.
    QCOMPARE(after.keys(), before.keys());
    QVERIFY(after == before);
    for (quint64 device : {kOne, kTwo}) {
        // The result track is listed only when it existed before, and its values are the earlier
        // ones, or none.
        QCOMPARE(measurement->hasDeviceTrack(QString::number(device, 16), Track::DSP_VEC_MAG_ACC), earlier);
        QCOMPARE(valuesOf(measurement, device, Track::DSP_VEC_MAG_ACC), earlierValues);
    }
}

// A processor run as a step of another (the orientation run's compensations) stops with it, also
// when it is stopped before the step begins, and its results are settled with the run's.
void tst_ProcessorController::stepsOfARunShareItsStopAndResults()
{
    constexpr quint64 kDevice = 0x5;
    Measurement* measurement = measurementController->getMeasurementOnHostById(kFirst);
    measurement->addDeviceToMeasurement(kDevice);
    for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW})
        measurement->AddTrackFromID(kDevice, id, 0)->addScalarSample(0, 1.0);

    // Two processors without a controller: the step is added to the run by hand.
    ProbeProcessor run;
    ProbeProcessor step;
    run.setInputMeasurement(measurement);
    step.setInputMeasurement(measurement);
    run.addStep(&step);
    QVERIFY(!step.isAborted());
    // The step's result is the run's: listed while the run goes, gone when it is not kept.
    QVERIFY(step.calcVecMagAcc(kDevice, nullptr));
    QVERIFY(measurement->hasDeviceTrack(QStringLiteral("5"), Track::DSP_VEC_MAG_ACC));
    // Keeping it at step level leaves it listed; the run's own settle with false then removes it.
    QVERIFY(step.settleResults(true));
    QVERIFY(measurement->hasDeviceTrack(QStringLiteral("5"), Track::DSP_VEC_MAG_ACC));
    QVERIFY(run.settleResults(false));
    QVERIFY(!measurement->hasDeviceTrack(QStringLiteral("5"), Track::DSP_VEC_MAG_ACC));
    // Stopping the run sets the abort on its step as well.
    run.stopProcessing();
    QVERIFY(step.isAborted());
    // The step is detached before the stack objects are destroyed.
    run.dropStep(&step);

    ProbeProcessor late;
    late.setInputMeasurement(measurement);
    run.addStep(&late);
    // A step added after the run was stopped is aborted as soon as it is added.
    QVERIFY(late.isAborted());
    run.dropStep(&late);
}

// A kit run goes to the pool: the controller reads the measurement's data first and keeps them in
// place for the run, so a page that unloads them meanwhile takes nothing from under it.
void tst_ProcessorController::kitRunHoldsTheDataItLoaded()
{
    constexpr quint64 kHip = 0x5;
    Measurement* measurement = measurementController->getMeasurementOnHostById(kFirst);
    measurement->addDeviceToMeasurement(kHip);
    measurement->AddTrackFromID(kHip, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(0, 1.0);
    QVERIFY(measurement->saveToDiskImmediate());
    measurement->saveAllTrackLists();
    // After the unload the hip device has no track list in memory, so the kit run must load it.
    measurement->unloadAllData();
    QVERIFY(!measurement->getTrackListConst(kHip));

    QSemaphore reached;
    std::atomic<bool> rawAtStart{false};
    controller->configure = [&](ProbeProcessor* probe) {
        probe->onStart = [&](ProbeProcessor* p) {
            TrackList* list = p->measurement()->getTrackListConst(kHip);
            // Records whether the raw track was in memory at the very start of the run.
            rawAtStart = list && list->containsTrack(Track::MPU9250_ACC_X_RAW);
            reached.release();
            gate.acquire();
        };
    };
    // The kit of the hip sensor; the measurement's other sensors are not held for it.
    constexpr quint64 kOther = 0x6;
    measurement->addDeviceToMeasurement(kOther);
    VeskaKit kit(0x11);
    // Only the hip serial, written as hex text, ties the kit to device 5.
    kit.setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, QString::number(kHip, 16));
    controller->processKit(kFirst, &kit, ProcessorController::KVeskaProcessor);
    QVERIFY(reached.tryAcquire(1, 30000));
    // While the run is held, the hip device's data are marked in use, but the other device's are
    // not.
    QVERIFY(measurement->isTrackDataInUse(kHip));
    QVERIFY(!measurement->isTrackDataInUse(kOther));
    QVERIFY(rawAtStart);
    // The measurement's page is left while the kit is processed.
    TrackList* used = measurement->getTrackListConst(kHip);
    // The unload leaves the in-use track list in place: the same pointer is still returned and the
    // raw track is still in it.
    measurement->unloadAllData();
    QCOMPARE(measurement->getTrackListConst(kHip), used);
    QVERIFY(used->containsTrack(Track::MPU9250_ACC_X_RAW));
    gate.release();
    QTRY_COMPARE_WITH_TIMEOUT(ProbeProcessor::instances(), 0, 10000);
    // The in-use mark is cleared once the run has ended.
    QVERIFY(!measurement->isTrackDataInUse(kHip));
}

// Creates only a QCoreApplication, with no GUI, unlike the orientation test's QTEST_MAIN.
QTEST_GUILESS_MAIN(tst_ProcessorController)
#include "tst_processorcontroller.moc"
