#include "ActivityKitTesting.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "DefaultSettings.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VeskaKit.h"
#include "Datalayer/VeskaKitModel.h"
#include "Helper.h"
#include "MeasurementTesting.h"
#include "NotificationHub.h"
#include "SessionControllers.h"
#include "TestSession.h"

#include <QAbstractItemModelTester>
#include <QDirIterator>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace ActivityKitTesting;

namespace {
constexpr quint64 kMeasurementId = 0x5e;
constexpr quint64 kFirstKit = 0x77;
constexpr quint64 kSecondKit = 0x78;
constexpr quint64 kSecondHip = 0x5a1b;
constexpr quint64 kSecondBackpack = 0x5a1c;
// Another measurement, with one kit of its own sensors.
constexpr quint64 kOtherMeasurementId = 0x6e;
constexpr quint64 kOtherKit = 0x79;
constexpr quint64 kOtherHip = 0x6a1b;
constexpr quint64 kOtherBackpack = 0x6a1c;
// 30 min of the sensors' own values: a run of a kit takes a moment.
constexpr qint64 kSeconds = 1800;
constexpr int kPoints = 901;
// Bounds a loaded machine with sanitizers meets.
constexpr int kRunMs = 120000;

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

int stateOf(Kit* kit)
{
    return kit ? kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt() : -1;
}

// Every entry at or below the folder, hidden ones too.
QString leftIn(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found.join(QLatin1Char(' '));
}

// Every file below the folder (hidden ones too) by its path in it, with its bytes; the kits'
// records hold their states, which are checked apart.
QMap<QString, QByteArray> resultFiles(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String(".tsk")))
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files.insert(QDir(folder).relativeFilePath(path), file.readAll());
    }
    return files;
}

// The measurements a fresh controller lists from the session, as the next start does; freed with it.
class NextStart
{
public:
    NextStart() { controller.reloadStorables(); }
    ~NextStart()
    {
        const QList<Measurement*> listed = controller.getMeasurementsOnHost();
        controller.getMeasurementsOnHostModel()->clear();
        for (Measurement* m : listed)
            m->unloadAllData();
        qDeleteAll(listed);
    }
    Measurement* measurement()
    {
        if (!QTest::qWaitFor([this]() { return controller.getMeasurementsOnHost().size() == 1; }, 30000))
            return nullptr;
        return controller.getMeasurementsOnHost().first();
    }
    // The measurement of that id once all `listed` of the session are.
    Measurement* measurement(quint64 id, int listed)
    {
        if (!QTest::qWaitFor([&]() { return controller.getMeasurementsOnHost().size() == listed; }, 30000))
            return nullptr;
        return controller.getMeasurementOnHostById(id);
    }

    MeasurementController controller;
};
} // namespace

// Runs of the activity processor through the processor controller: the kit model's automatic
// run waits for a run going over its measurement, a stopped run leaves its kits due with the
// earlier results, and a run says it ended only once it has let go of the data.
class tst_ActivityKitRuns : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void automaticRunWaitsForTheRunGoing_data();
    void automaticRunWaitsForTheRunGoing();
    void waitingRunGoesWithTheStoppedRun_data();
    void waitingRunGoesWithTheStoppedRun();
    void stoppedTwoKitRunLeavesBothKitsDue_data();
    void stoppedTwoKitRunLeavesBothKitsDue();
    void measurementDeletedWhileAKitRunWaits();
    void abortStopsEveryRunGoing_data();
    void abortStopsEveryRunGoing();
    void exportAskedAroundARun_data();
    void exportAskedAroundARun();
    void pageWorkWhileAKitIsProcessed_data();
    void pageWorkWhileAKitIsProcessed();
    void operatorKitRunWaitsForTheRunGoing_data();
    void operatorKitRunWaitsForTheRunGoing();
    void operatorKitRunRefusedWithItsReason_data();
    void operatorKitRunRefusedWithItsReason();
    void applyAfterAbortProcessesTheMarkedKits();
    void kitRemovedWhileItsRunWaitsIsNotProcessed();
    void abortAfterThePageIsLeftNamesTheKits();

private:
    // The measurement's page as the program wires it in automatic mode: its kit model, whose
    // processing requests go to the processor controller.
    std::unique_ptr<VeskaKitModel> page();
    // The kits processed, with their results, as the next start reads them.
    void checkProcessedOnDisk(const QList<quint64>& kits = {kFirstKit, kSecondKit});
    // A kit of the sensors' own counts and steps, a belt and the pressure, stored (in the
    // test's measurement when none is given).
    void storeKit(quint64 kitId, quint64 hip, quint64 backpack, Measurement* in = nullptr);
    VeskaKit* kitOf(quint64 kitId) { return qobject_cast<VeskaKit*>(measurement->getKit(kitId)); }
    double at(Measurement* m, quint64 serial, Track::TrackIDs id, quint32 n) { return valueAt(m, serial, id, n); }

    QTemporaryDir tmp;
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<Measurement> measurement;
    // A second listed measurement, when a test makes one.
    std::unique_ptr<Measurement> other;
    std::unique_ptr<MeasurementController> measurements;
    std::unique_ptr<HeldProcessorController> processors;
};

void tst_ActivityKitRuns::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_ActivityKitRuns::init()
{
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    setupDefaultSettings();
    measurement = makeMeasurement(kMeasurementId, QDateTime(QDate(2026, 3, 1), QTime(10, 0)), kSeconds);
    measurements = std::make_unique<MeasurementController>();
    processors = std::make_unique<HeldProcessorController>(measurements.get());
    measurements->setProcessorController(processors.get());
    measurements->addMeasurementOnHostToList(measurement.get());
    storeKit(kFirstKit, kHip, kBackpack);
    storeKit(kSecondKit, kSecondHip, kSecondBackpack);
    QVERIFY(measurement->saveToDiskImmediate());
}

void tst_ActivityKitRuns::cleanup()
{
    measurements->setProcessorController(nullptr);
    processors.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    measurements->getMeasurementsOnHostModel()->clear();
    measurements.reset();
    measurement->unloadAllData();
    measurement.reset();
    if (other)
        other->unloadAllData();
    other.reset();
}

void tst_ActivityKitRuns::storeKit(quint64 kitId, quint64 hip, quint64 backpack, Measurement* in)
{
    Measurement* m = in ? in : measurement.get();
    QVERIFY(addKit(m, kitId, hip, backpack));
    ProcessorTesting::addInputTrack(m, hip, Track::DSP_VESKA_COUNTS_X_TARGET, 0, constant(0, 128, kPoints, 300));
    ProcessorTesting::addInputTrack(m, hip, Track::DSP_VESKA_STEPS_TARGET, 0, constant(0, 128, kPoints, 4));
    ProcessorTesting::addInputTrack(m, hip, Track::BLE_HEARTRATE, 0, constant(0, 64, 2 * kPoints - 1, 120));
    ProcessorTesting::addInputTrack(m, hip, Track::MS5637_PRESS, 0, constant(0, 128, kPoints, 900));
    for (Track::TrackIDs id :
         {Track::DSP_VESKA_COUNTS_X_TARGET, Track::DSP_VESKA_COUNTS_Y_TARGET, Track::DSP_VESKA_COUNTS_Z_TARGET})
        ProcessorTesting::addInputTrack(m, backpack, id, 0, constant(0, 128, kPoints, 20));
    store(m);
}

void tst_ActivityKitRuns::automaticRunWaitsForTheRunGoing_data()
{
    QTest::addColumn<QString>("going");
    QTest::newRow("a forced run of the same kit (reprocess kit)") << "forced kit";
    QTest::newRow("a run of all kits") << "all kits";
    QTest::newRow("another kit's automatic run") << "other kit";
}

// The kit model asks for the automatic run of a kit (as at a change of its sensors) while a run
// over the measurement is held on the pool: the new run waits, never beside the one going, and
// starts once that one is retired. The kit ends processed, with its results whole on disk.
void tst_ActivityKitRuns::automaticRunWaitsForTheRunGoing()
{
    QFETCH(QString, going);
    auto gate = std::make_shared<Gate>();
    const auto openAtEnd = qScopeGuard([gate]() { gate->open(); });
    processors->holdKitsAt(gate);
    QSignalSpy finished(processors.get(), &ProcessorController::allProcessingsFinished);
    QSignalSpy failed(processors.get(), &ProcessorController::processingFailed);
    VeskaKit* kit = kitOf(kFirstKit);
    VeskaKit* other = kitOf(kSecondKit);
    if (going == QLatin1String("forced kit")) {
        processors->processMeasurement(kMeasurementId, ProcessorController::KVeskaProcessor, false, true,
                                       hex(kFirstKit));
    } else if (going == QLatin1String("all kits")) {
        processors->processMeasurement(kMeasurementId, ProcessorController::KVeskaProcessor, false, true);
    } else {
        other->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSING);
        processors->processKit(kMeasurementId, other, ProcessorController::KVeskaProcessor);
    }
    QVERIFY(gate->waitReached(60000));
    QCOMPARE(processors->made, 1);

    kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSING);
    processors->processKit(kMeasurementId, kit, ProcessorController::KVeskaProcessor);
    // Asked again at the next change of a sensor: still one waiting run.
    processors->processKit(kMeasurementId, kit, ProcessorController::KVeskaProcessor);
    QCoreApplication::processEvents();
    QCOMPARE(processors->made, 1);
    QCOMPARE(stateOf(kit), int(VeskaKit::STATE_PROCESSING));

    gate->open();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, kRunMs);
    QCOMPARE(processors->made, 2);
    QCOMPARE(failed.count(), 0);
    QTRY_COMPARE(stateOf(kit), int(VeskaKit::STATE_PROCESSED));
    QVERIFY(kit->isProcessed(ProcessorController::KVeskaProcessor));
    QCOMPARE(stateOf(other), going == QLatin1String("forced kit") ? int(VeskaKit::STATE_UPLOADED)
                                                                  : int(VeskaKit::STATE_PROCESSED));
    QVERIFY(!measurement->isAnyTrackDataInUse());

    // Read back from disk: the results of the kit whole, nothing of a run left aside.
    const QString folder = CorvenHelper::getDataPath() + hex(kMeasurementId);
    for (const QString& name : resultFiles(folder).keys())
        QVERIFY2(!name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1String("/.")), qPrintable(name));
    measurement->unloadAllData();
    measurement->loadMeasurementDataFromDisk();
    QCOMPARE(at(measurement.get(), kHip, Track::DSP_VESKA_COUNTS_RELEVANT, 384), 300.0);
    QCOMPARE(at(measurement.get(), kHip, Track::DSP_VESKA_COUNTS_BACKPACK, 384), 60.0);
    QCOMPARE(at(measurement.get(), kHip, Track::DSP_VESKA_HEARTRATE_AVG_2s, 384), 120.0);
    QVERIFY(std::abs(at(measurement.get(), kHip, Track::DSP_VESKA_SPEED, 384) - 1.886 * 0.97 * 0.925) < 1e-12);
    QVERIFY(ProcessorTesting::track(measurement.get(), kHip, Track::DSP_VESKA_DAILY_STAT));
}

void tst_ActivityKitRuns::waitingRunGoesWithTheStoppedRun_data()
{
    QTest::addColumn<QString>("stop");
    QTest::newRow("aborted") << "abort";
    QTest::newRow("another session chosen") << "session";
}

// The run that an automatic run waits for is stopped (ABORT, a session change): the waiting run
// does not start after it, and its kit is due again.
void tst_ActivityKitRuns::waitingRunGoesWithTheStoppedRun()
{
    QFETCH(QString, stop);
    auto gate = std::make_shared<Gate>();
    const auto openAtEnd = qScopeGuard([gate]() { gate->open(); });
    processors->holdKitsAt(gate);
    QSignalSpy finished(processors.get(), &ProcessorController::allProcessingsFinished);
    processors->processMeasurement(kMeasurementId, ProcessorController::KVeskaProcessor, false, true,
                                   hex(kSecondKit));
    QVERIFY(gate->waitReached(60000));
    VeskaKit* kit = kitOf(kFirstKit);
    kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSING);
    processors->processKit(kMeasurementId, kit, ProcessorController::KVeskaProcessor);
    QCOMPARE(processors->made, 1);

    if (stop == QLatin1String("abort")) {
        QTest::ignoreMessage(QtWarningMsg, "Processing of kit 77 of measurement 5e not started: the processing was aborted");
        processors->abortProcessing();
    } else {
        QTest::ignoreMessage(QtWarningMsg, "Processing of measurement 5e failed: another session was chosen");
        QTest::ignoreMessage(QtWarningMsg, "Processing of kit 77 of measurement 5e not started: another session was chosen");
        measurements->leaveSession();
    }
    QCOMPARE(stateOf(kit), int(VeskaKit::STATE_UPLOADED));
    gate->open();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRunMs);
    QTRY_VERIFY_WITH_TIMEOUT(!measurements->isLeavingSession(), 10000);
    QCoreApplication::processEvents();
    QCOMPARE(processors->made, 1);
    QCOMPARE(stateOf(kit), int(VeskaKit::STATE_UPLOADED));
    QCOMPARE(stateOf(kitOf(kSecondKit)), int(VeskaKit::STATE_UPLOADED));
    QVERIFY(!measurement->isAnyTrackDataInUse());
}

void tst_ActivityKitRuns::stoppedTwoKitRunLeavesBothKitsDue_data()
{
    QTest::addColumn<QString>("stop");
    QTest::addColumn<bool>("earlier");
    QTest::newRow("aborted over earlier results") << "abort" << true;
    QTest::newRow("aborted, no earlier results") << "abort" << false;
    QTest::newRow("session change, no earlier results") << "session" << false;
}

// A forced run of two kits is stopped while the second kit waits on the pool, the first one's
// results made: both kits are due afterwards, in memory and as the next start reads them (also
// when the program ends before the stop), and the earlier results stay byte for byte.
void tst_ActivityKitRuns::stoppedTwoKitRunLeavesBothKitsDue()
{
    QFETCH(QString, stop);
    QFETCH(bool, earlier);
    QSignalSpy finished(processors.get(), &ProcessorController::allProcessingsFinished);
    if (earlier) {
        processors->processMeasurement(kMeasurementId, ProcessorController::KVeskaProcessor);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRunMs);
        QCOMPARE(stateOf(kitOf(kFirstKit)), int(VeskaKit::STATE_PROCESSED));
        QCOMPARE(stateOf(kitOf(kSecondKit)), int(VeskaKit::STATE_PROCESSED));
    }
    const int stateBefore = earlier ? int(VeskaKit::STATE_PROCESSED) : int(VeskaKit::STATE_UPLOADED);
    const QString folder = CorvenHelper::getDataPath() + hex(kMeasurementId);
    const QMap<QString, QByteArray> before = resultFiles(folder);

    auto gate = std::make_shared<Gate>();
    const auto openAtEnd = qScopeGuard([gate]() { gate->open(); });
    processors->holdKitsAt(gate, hex(kSecondKit));
    QSignalSpy states(NotificationHub::instance(), &NotificationHub::newProcessingState);
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressProcess);
    processors->processMeasurement(kMeasurementId, ProcessorController::KVeskaProcessor, false, true);
    QVERIFY(gate->waitReached(60000));
    // The first kit is through; the run waits before the second.
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().at(0).toInt() == 1, kRunMs);
    QCoreApplication::processEvents();
    QCOMPARE(stateOf(kitOf(kFirstKit)), stateBefore);
    {
        // A program end now: the next start reads the first kit as it was before the run.
        NextStart next;
        Measurement* read = next.measurement();
        QVERIFY(read);
        QVERIFY(read->loadKitsForMeasurement());
        QCOMPARE(stateOf(read->getKit(kFirstKit)), stateBefore);
    }
    const int statesBeforeStop = states.count();
    if (stop == QLatin1String("abort")) {
        processors->abortProcessing();
    } else {
        QTest::ignoreMessage(QtWarningMsg, "Processing of measurement 5e failed: another session was chosen");
        measurements->leaveSession();
    }
    gate->open();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), earlier ? 2 : 1, kRunMs);
    QTRY_VERIFY_WITH_TIMEOUT(!measurements->isLeavingSession(), 10000);
    QVERIFY(progress.count() > 0);
    QCOMPARE(progress.last().at(0).toString(), QStringLiteral("All processings aborted"));
    // From the stop on, the run counts none of its two kits processed: it keeps no results.
    QVERIFY(states.count() > statesBeforeStop);
    for (int i = statesBeforeStop; i < states.count(); ++i) {
        QCOMPARE(states.at(i).at(0).toInt(), 0);
        QCOMPARE(states.at(i).at(1).toInt(), 2);
    }

    for (quint64 id : {kFirstKit, kSecondKit}) {
        QCOMPARE(stateOf(kitOf(id)), int(VeskaKit::STATE_UPLOADED));
        QCOMPARE(kitOf(id)->isProcessed(ProcessorController::KVeskaProcessor), earlier);
    }
    const QMap<QString, QByteArray> after = resultFiles(folder);
    QCOMPARE(after.keys(), before.keys());
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));

    NextStart next;
    Measurement* read = next.measurement();
    QVERIFY(read);
    QVERIFY(read->loadKitsForMeasurement());
    for (quint64 id : {kFirstKit, kSecondKit})
        QCOMPARE(stateOf(read->getKit(id)), int(VeskaKit::STATE_UPLOADED));
    read->loadMeasurementDataFromDisk();
    for (quint64 hip : {kHip, kSecondHip}) {
        QCOMPARE(read->hasDeviceTrack(hex(hip), Track::DSP_VESKA_COUNTS_RELEVANT), earlier);
        if (earlier)
            QCOMPARE(at(read, hip, Track::DSP_VESKA_COUNTS_RELEVANT, 384), 300.0);
    }
}

// The measurement is deleted while an automatic kit run waits for the run going: refused while
// that run holds it; deleted the moment that run says its end, the waiting run does not start
// and writes nothing back into the session.
void tst_ActivityKitRuns::measurementDeletedWhileAKitRunWaits()
{
    measurements->getMeasurementsOnHostModel()->setEraseFileOnRemove(true);
    auto gate = std::make_shared<Gate>();
    const auto openAtEnd = qScopeGuard([gate]() { gate->open(); });
    processors->holdKitsAt(gate, hex(kFirstKit));
    QSignalSpy finished(processors.get(), &ProcessorController::allProcessingsFinished);
    processors->processMeasurement(kMeasurementId, ProcessorController::KVeskaProcessor, false, true, hex(kFirstKit));
    QVERIFY(gate->waitReached(60000));
    VeskaKit* other = kitOf(kSecondKit);
    other->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSING);
    processors->processKit(kMeasurementId, other, ProcessorController::KVeskaProcessor);
    QCOMPARE(processors->made, 1);

    const QString folder = CorvenHelper::getDataPath() + hex(kMeasurementId);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not deleted: The measurement is in use")));
    QVERIFY(!measurements->getMeasurementsOnHostModel()->deleteMeasurement(hex(kMeasurementId)).isEmpty());
    QVERIFY(QFileInfo::exists(folder));

    QString refusal = QStringLiteral("not asked");
    connect(processors.get(), &ProcessorController::allProcessingsFinished, this, [&]() {
        if (refusal == QLatin1String("not asked"))
            refusal = measurements->getMeasurementsOnHostModel()->deleteMeasurement(hex(kMeasurementId));
    });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not started: the measurement was not found")));
    gate->open();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRunMs);
    QCOMPARE(refusal, QString());
    // The waiting run had its turn and went.
    QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(folder), qPrintable(leftIn(folder)), 10000);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(processors->made, 1);
    QVERIFY2(!QFileInfo::exists(folder), qPrintable(leftIn(folder)));
    QVERIFY(!measurement->isAnyTrackDataInUse());
}

void tst_ActivityKitRuns::abortStopsEveryRunGoing_data()
{
    QTest::addColumn<bool>("oneKit");
    QTest::addColumn<QString>("said");
    QTest::newRow("the operator's run of all kits")
        << false << "Processing stopped: Camp A, Camp B (kit 121)";
    QTest::newRow("the operator's run of one kit, the other kit's automatic run waiting")
        << true << "Processing stopped: Camp A (kit 119, kit 120), Camp B (kit 121)";
}

// ABORT while the operator's run goes and, started after it, the automatic kit run of another
// measurement (a sensor's change in automatic mode): both runs stop, a waiting kit run goes
// too, and the words name them all. No kit is processed, in memory or as the next start reads
// them, and no results are written.
void tst_ActivityKitRuns::abortStopsEveryRunGoing()
{
    QFETCH(bool, oneKit);
    QFETCH(QString, said);
    measurement->setLabel(QStringLiteral("Camp A"));
    QVERIFY(measurement->saveToDiskImmediate());
    other = makeMeasurement(kOtherMeasurementId, QDateTime(QDate(2026, 3, 1), QTime(10, 0)), kSeconds);
    other->setLabel(QStringLiteral("Camp B"));
    storeKit(kOtherKit, kOtherHip, kOtherBackpack, other.get());
    QVERIFY(other->saveToDiskImmediate());
    measurements->addMeasurementOnHostToList(other.get());

    auto operatorGate = std::make_shared<Gate>();
    auto automaticGate = std::make_shared<Gate>();
    const auto openAtEnd = qScopeGuard([&]() {
        operatorGate->open();
        automaticGate->open();
    });
    QSignalSpy finished(processors.get(), &ProcessorController::allProcessingsFinished);
    processors->holdKitsAt(operatorGate);
    processors->processMeasurement(kMeasurementId, ProcessorController::KVeskaProcessor, false, false,
                                   oneKit ? hex(kFirstKit) : QString());
    QVERIFY(operatorGate->waitReached(60000));
    processors->holdKitsAt(automaticGate);
    auto* otherKit = qobject_cast<VeskaKit*>(other->getKit(kOtherKit));
    QVERIFY(otherKit);
    otherKit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSING);
    processors->processKit(kOtherMeasurementId, otherKit, ProcessorController::KVeskaProcessor);
    QVERIFY(automaticGate->waitReached(60000));
    if (oneKit) {
        kitOf(kSecondKit)->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSING);
        processors->processKit(kMeasurementId, kitOf(kSecondKit), ProcessorController::KVeskaProcessor);
        QTest::ignoreMessage(QtWarningMsg, "Processing of kit 78 of measurement 5e not started: the processing was aborted");
    }
    QCOMPARE(processors->made, 2);

    QCOMPARE(processors->abortProcessing(), said);
    operatorGate->open();
    automaticGate->open();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, kRunMs);
    QCoreApplication::processEvents();
    QCOMPARE(processors->made, 2);
    // Asked again once all is stopped: nothing goes.
    QCOMPARE(processors->abortProcessing(), QString());

    const QList<QPair<Measurement*, quint64>> kits{
        {measurement.get(), kFirstKit}, {measurement.get(), kSecondKit}, {other.get(), kOtherKit}};
    for (const auto& kit : kits) {
        QTRY_COMPARE(stateOf(kit.first->getKit(kit.second)), int(VeskaKit::STATE_UPLOADED));
        QVERIFY(!kit.first->getKit(kit.second)->isProcessed(ProcessorController::KVeskaProcessor));
    }
    QVERIFY(!measurement->isAnyTrackDataInUse());
    QVERIFY(!other->isAnyTrackDataInUse());

    NextStart next;
    for (const auto& kit : kits) {
        Measurement* read = next.measurement(kit.first->getMeasurementID(), 2);
        QVERIFY(read);
        QVERIFY(read->loadKitsForMeasurement());
        QCOMPARE(stateOf(read->getKit(kit.second)), int(VeskaKit::STATE_UPLOADED));
        QVERIFY(!read->getKit(kit.second)->isProcessed(ProcessorController::KVeskaProcessor));
    }
    for (quint64 id : {kMeasurementId, kOtherMeasurementId}) {
        Measurement* read = next.measurement(id, 2);
        read->loadMeasurementDataFromDisk();
        for (quint64 hip : {kHip, kSecondHip, kOtherHip})
            QVERIFY(!read->hasDeviceTrack(hex(hip), Track::DSP_VESKA_COUNTS_RELEVANT));
    }
}

void tst_ActivityKitRuns::exportAskedAroundARun_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("asked at the run's signalProcessingComplete starts and completes") << "complete";
    QTest::newRow("asked when the kit turns processed starts and completes") << "processed";
    QTest::newRow("asked while the run holds the data is refused with its failure") << "held";
    QTest::newRow("asked at allProcessingsFinished starts and completes") << "finished";
    QTest::newRow("asked at allProcessingsFinished, another kit's run waiting, both complete") << "finished, waiting";
}

// The operator exports the moment the window says processed: the export starts and completes.
// Asked while the run still works with the data, it ends at once with its failure and words.
void tst_ActivityKitRuns::exportAskedAroundARun()
{
    QFETCH(QString, when);
    Measurement::setExporterFactory(&CorvenFactory::constructExporter);
    VeskaKit* kit = kitOf(kFirstKit);
    QSignalSpy ended(measurement.get(), &Measurement::exportEnded);
    QSignalSpy done(measurement.get(), &Measurement::allExportsDone);
    QSignalSpy finished(processors.get(), &ProcessorController::allProcessingsFinished);
    bool asked = false;
    const auto exportNow = [&]() {
        if (asked)
            return;
        asked = true;
        measurements->exportMeasurement(measurement.get());
    };
    if (when == QLatin1String("complete"))
        connect(measurement.get(), &Measurement::signalProcessingComplete, this, exportNow);
    const bool waiting = when == QLatin1String("finished, waiting");
    if (when.startsWith(QLatin1String("finished")))
        connect(processors.get(), &ProcessorController::allProcessingsFinished, this, exportNow);
    if (when == QLatin1String("processed")) {
        connect(kit, &Kit::kitStateChanged, this, [&](int state) {
            if (state == VeskaKit::STATE_PROCESSED)
                exportNow();
        });
    }
    auto gate = std::make_shared<Gate>();
    const auto openAtEnd = qScopeGuard([gate]() { gate->open(); });
    if (when == QLatin1String("held"))
        processors->holdKitsAt(gate);
    if (waiting)
        processors->holdKitsAt(gate, hex(kFirstKit));
    processors->processMeasurement(kMeasurementId, ProcessorController::KVeskaProcessor, false, false,
                                   hex(kFirstKit));
    VeskaKit* other = kitOf(kSecondKit);
    if (waiting) {
        QVERIFY(gate->waitReached(60000));
        other->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSING);
        processors->processKit(kMeasurementId, other, ProcessorController::KVeskaProcessor);
        QCOMPARE(processors->made, 1);
        gate->open();
    }

    if (when == QLatin1String("held")) {
        QVERIFY(gate->waitReached(60000));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("export of .* not started: the measurement's data are in use"));
        exportNow();
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.first().at(0).toBool(), false);
        QCOMPARE(ended.first().at(1).toString(), QStringLiteral("Export failed: the measurement's data are in use"));
        gate->open();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRunMs);
        QCOMPARE(done.count(), 0);
        QCOMPARE(ended.count(), 1);
        QVERIFY(QDir(CorvenHelper::getExportPath()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
        return;
    }
    QVERIFY(ended.count() > 0 || ended.wait(kRunMs));
    QVERIFY2(ended.first().at(0).toBool(), qPrintable(ended.first().at(1).toString()));
    QVERIFY(asked);
    QCOMPARE(done.count(), 1);
    QStringList files;
    QDirIterator it(CorvenHelper::getExportPath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    for (const char* ending : {"_2s.csv", "_60s.csv", "_daily.csv"})
        QVERIFY2(files.filter(QLatin1String(ending)).size() == 1, qPrintable(files.join(QLatin1Char('\n'))));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), waiting ? 2 : 1, kRunMs);
    if (waiting) {
        // The waiting run went once the export let go of the data, and completed.
        QCOMPARE(processors->made, 2);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(other), int(VeskaKit::STATE_PROCESSED), kRunMs);
        QTRY_VERIFY_WITH_TIMEOUT(!measurement->isAnyTrackDataInUse(), kRunMs);
    }
    QCOMPARE(stateOf(kit), int(VeskaKit::STATE_PROCESSED));
}

std::unique_ptr<VeskaKitModel> tst_ActivityKitRuns::page()
{
    TestSupport::setSetting("VESKA/AutomaticMode", true);
    // Uploaded, as the upload of each sensor leaves the measurement.
    for (quint64 serial : {kHip, kBackpack, kSecondHip, kSecondBackpack})
        measurement->addUploadedDevice(serial);
    measurement->saveToDiskImmediate();
    auto shown = std::make_unique<VeskaKitModel>(nullptr, measurements.get(), true);
    connect(shown.get(), &KitModel::startProcessKit, processors.get(), &ProcessorController::processKit);
    return shown;
}

void tst_ActivityKitRuns::checkProcessedOnDisk(const QList<quint64>& kits)
{
    NextStart next;
    Measurement* read = next.measurement();
    QVERIFY(read);
    QVERIFY(read->loadKitsForMeasurement());
    for (quint64 id : kits) {
        QCOMPARE(stateOf(read->getKit(id)), int(VeskaKit::STATE_PROCESSED));
        QVERIFY(read->getKit(id)->isProcessed(ProcessorController::KVeskaProcessor));
    }
    read->loadMeasurementDataFromDisk();
    for (quint64 id : kits)
        QCOMPARE(at(read, id == kFirstKit ? kHip : kSecondHip, Track::DSP_VESKA_COUNTS_RELEVANT, 384), 300.0);
}

void tst_ActivityKitRuns::pageWorkWhileAKitIsProcessed_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("the page opened again") << "reopen";
    QTest::newRow("a kit added on the page") << "add";
    QTest::newRow("the page left") << "leave";
    QTest::newRow("the page left and opened again") << "leave, reopen";
}

// The page asks for the automatic runs of both kits: the first goes, held at its backpack step
// (the sensor's track list locked here) after it took its kit, the second waits. Then the page
// does what the operator made it do, and the deleted objects go. The run goes on with its kit:
// no run works with a freed kit, a reopened page shows both kits processing at once and asks
// for no second run, and a left page drops no run. Both kits end processed, as the next start
// reads them.
void tst_ActivityKitRuns::pageWorkWhileAKitIsProcessed()
{
    QFETCH(QString, call);
    std::unique_ptr<VeskaKitModel> shown = page();
    QAbstractItemModelTester tester(shown.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    auto gate = std::make_shared<Gate>();
    const auto openAtEnd = qScopeGuard([gate]() { gate->open(); });
    processors->holdKitsAt(gate, hex(kFirstKit));
    QSignalSpy finished(processors.get(), &ProcessorController::allProcessingsFinished);
    QStringList published;
    const QMetaObject::Connection publishing = connect(
        NotificationHub::instance(), &NotificationHub::newProcessingState, this,
        [&published](int, int, QList<QObject*> kits) {
            for (QObject* kit : kits)
                published << kit->property("KitName").toString();
        });
    const auto endPublishing = qScopeGuard([publishing]() { disconnect(publishing); });

    // The page opens: the uploaded kits are asked for.
    QVERIFY(shown->loadKitsForMeasurement(measurement.get()));
    shown->updateAllKitStates();
    QVERIFY(gate->waitReached(60000));
    QCOMPARE(processors->made, 1);
    TrackList* backpack = measurement->getTrackList(kBackpack);
    QVERIFY(backpack);
    backpack->lock();
    auto unlock = qScopeGuard([backpack]() { backpack->unlock(); });
    gate->open();
    // The run took its kit: its progress is published under the kit's name.
    const QString name = kitOf(kFirstKit)->getName();
    QTRY_VERIFY_WITH_TIMEOUT(published.contains(name), kRunMs);

    if (call.startsWith(QLatin1String("leave"))) {
        shown->clearKitsInMeasurementList();
        measurement->unloadAllData();
    }
    if (call == QLatin1String("add")) {
        VeskaKit added(0x79);
        added.setKitAttribute(VeskaKit::ATTR_KIT_NAME, QStringLiteral("kit 121"));
        added.setKitAttribute(VeskaKit::ATTR_KIT_STATE, int(VeskaKit::STATE_CONFIGURED));
        QVERIFY(measurement->copyKitToMeasurement(&added));
    }
    if (call != QLatin1String("leave")) {
        QVERIFY(shown->loadKitsForMeasurement(measurement.get()));
        shown->updateAllKitStates();
        // Shown as they are at once: one being processed, one waiting.
        for (quint64 id : {kFirstKit, kSecondKit})
            QCOMPARE(stateOf(shown->getKitByID(id)), int(VeskaKit::STATE_PROCESSING));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The progress is published again meanwhile.
    published.clear();
    QTRY_VERIFY_WITH_TIMEOUT(published.contains(name), kRunMs);
    QCOMPARE(processors->made, 1);

    unlock.dismiss();
    backpack->unlock();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, kRunMs);
    QCoreApplication::processEvents();
    QCOMPARE(processors->made, 2);
    if (call != QLatin1String("leave")) {
        for (quint64 id : {kFirstKit, kSecondKit})
            QTRY_COMPARE(stateOf(shown->getKitByID(id)), int(VeskaKit::STATE_PROCESSED));
    }
    QVERIFY(!measurement->isAnyTrackDataInUse());
    checkProcessedOnDisk();
}

void tst_ActivityKitRuns::operatorKitRunWaitsForTheRunGoing_data()
{
    QTest::addColumn<quint64>("kitId");
    QTest::addColumn<int>("stateBefore");
    QTest::newRow("REPROCESS KIT of a processed kit") << kSecondKit << int(VeskaKit::STATE_PROCESSED);
    QTest::newRow("Apply of a due kit") << kSecondKit << int(VeskaKit::STATE_UPLOADED);
    QTest::newRow("forced processing of the kit being processed") << kFirstKit << int(VeskaKit::STATE_PROCESSING);
}

// The operator asks for a kit's run (REPROCESS KIT, the kit list's forced processing, Apply in
// Enter Sports) while the automatic run of the first kit is held: the request is taken, the kit
// shows processing at once, its run waits (asked twice: one run) and goes once that run is
// retired, and the kit ends processed with its results, as the next start reads them.
void tst_ActivityKitRuns::operatorKitRunWaitsForTheRunGoing()
{
    QFETCH(quint64, kitId);
    QFETCH(int, stateBefore);
    auto gate = std::make_shared<Gate>();
    const auto openAtEnd = qScopeGuard([gate]() { gate->open(); });
    processors->holdKitsAt(gate, hex(kFirstKit));
    QSignalSpy finished(processors.get(), &ProcessorController::allProcessingsFinished);
    QSignalSpy failed(processors.get(), &ProcessorController::processingFailed);
    VeskaKit* kit = kitOf(kitId);
    if (stateBefore == int(VeskaKit::STATE_PROCESSED))
        kit->setIsProcessed(ProcessorController::KVeskaProcessor);
    if (kitId != kFirstKit)
        kit->setKitState(VeskaKit::ATTR_KIT_STATE, stateBefore);
    kitOf(kFirstKit)->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSING);
    processors->processKit(kMeasurementId, kitOf(kFirstKit), ProcessorController::KVeskaProcessor);
    QVERIFY(gate->waitReached(60000));

    QCOMPARE(processors->requestKitRun(measurement.get(), hex(kitId), true), QString());
    QCOMPARE(stateOf(kit), int(VeskaKit::STATE_PROCESSING));
    QCOMPARE(processors->requestKitRun(measurement.get(), hex(kitId), true), QString());
    QCoreApplication::processEvents();
    QCOMPARE(processors->made, 1);
    QVERIFY(processors->isKitRunQueued(kMeasurementId, kitId));

    gate->open();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, kRunMs);
    QCoreApplication::processEvents();
    QCOMPARE(processors->made, 2);
    QCOMPARE(failed.count(), 0);
    QTRY_COMPARE(stateOf(kit), int(VeskaKit::STATE_PROCESSED));
    QVERIFY(!processors->isKitRunQueued(kMeasurementId, kitId));
    QVERIFY(!measurement->isAnyTrackDataInUse());
    checkProcessedOnDisk(QList<quint64>{kFirstKit, kitId});
}

void tst_ActivityKitRuns::operatorKitRunRefusedWithItsReason_data()
{
    QTest::addColumn<QString>("kit");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("withMeasurement");
    QTest::addColumn<QString>("said");
    QTest::newRow("a kit not uploaded yet") << hex(kSecondKit) << int(VeskaKit::STATE_STOPPED) << true
                                            << "Processing not started: the kit's data are not uploaded";
    QTest::newRow("a kit uploading") << hex(kSecondKit) << int(VeskaKit::STATE_UPLOADING) << true
                                     << "Processing not started: the kit's data are not uploaded";
    QTest::newRow("a kit not of the measurement") << "99" << int(VeskaKit::STATE_UPLOADED) << true
                                                  << "Processing not started: the kit was not found";
    QTest::newRow("no measurement") << hex(kSecondKit) << int(VeskaKit::STATE_UPLOADED) << false
                                    << "Processing not started: the measurement was not found";
}

// A request that cannot be taken says why in words for the window, starts nothing, queues
// nothing and leaves the kit as it was.
void tst_ActivityKitRuns::operatorKitRunRefusedWithItsReason()
{
    QFETCH(QString, kit);
    QFETCH(int, state);
    QFETCH(bool, withMeasurement);
    QFETCH(QString, said);
    kitOf(kSecondKit)->setKitState(VeskaKit::ATTR_KIT_STATE, state);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Processing of kit %1 not started: ").arg(kit)));
    QCOMPARE(processors->requestKitRun(withMeasurement ? measurement.get() : nullptr, kit, true), said);
    QCoreApplication::processEvents();
    QCOMPARE(processors->made, 0);
    QVERIFY(!processors->isKitRunQueued(kMeasurementId, Helper::quint64FromHexString(kit)));
    QCOMPARE(stateOf(kitOf(kSecondKit)), state);
}

// ABORT stops the automatic runs of both kits (the second one waiting), which are due again;
// Apply in Enter Sports then asks for both again: both are processed.
void tst_ActivityKitRuns::applyAfterAbortProcessesTheMarkedKits()
{
    std::unique_ptr<VeskaKitModel> shown = page();
    auto gate = std::make_shared<Gate>();
    const auto openAtEnd = qScopeGuard([gate]() { gate->open(); });
    processors->holdKitsAt(gate, hex(kFirstKit));
    QSignalSpy finished(processors.get(), &ProcessorController::allProcessingsFinished);
    QVERIFY(shown->loadKitsForMeasurement(measurement.get()));
    shown->updateAllKitStates();
    QVERIFY(gate->waitReached(60000));
    QTest::ignoreMessage(QtWarningMsg, "Processing of kit 78 of measurement 5e not started: the processing was aborted");
    processors->abortProcessing();
    gate->open();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRunMs);
    for (quint64 id : {kFirstKit, kSecondKit})
        QTRY_COMPARE(stateOf(shown->getKitByID(id)), int(VeskaKit::STATE_UPLOADED));

    processors->holdKitsAt(nullptr);
    for (quint64 id : {kFirstKit, kSecondKit})
        QCOMPARE(processors->requestKitRun(measurement.get(), hex(id), true), QString());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, kRunMs);
    for (quint64 id : {kFirstKit, kSecondKit})
        QTRY_COMPARE(stateOf(shown->getKitByID(id)), int(VeskaKit::STATE_PROCESSED));
    checkProcessedOnDisk();
}

// The operator asks for REPROCESS KIT of the second kit while the first kit's run is held, then
// deletes that kit from the measurement (Delete From Measurement on the page). The waiting run
// does not start once the first run is retired: no run of a kit the measurement no longer has,
// and no results of its sensors are written.
void tst_ActivityKitRuns::kitRemovedWhileItsRunWaitsIsNotProcessed()
{
    auto gate = std::make_shared<Gate>();
    const auto openAtEnd = qScopeGuard([gate]() { gate->open(); });
    processors->holdKitsAt(gate, hex(kFirstKit));
    QSignalSpy finished(processors.get(), &ProcessorController::allProcessingsFinished);
    processors->processMeasurement(kMeasurementId, ProcessorController::KVeskaProcessor, false, true, hex(kFirstKit));
    QVERIFY(gate->waitReached(60000));
    QCOMPARE(processors->requestKitRun(measurement.get(), hex(kSecondKit), true), QString());
    QVERIFY(processors->isKitRunQueued(kMeasurementId, kSecondKit));

    measurement->removeKit(hex(kSecondKit));
    QVERIFY(!measurement->getKitIDsInMeasurement().contains(kSecondKit));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not started: the kit was not found")));
    gate->open();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRunMs);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QTRY_VERIFY_WITH_TIMEOUT(!processors->isKitRunQueued(kMeasurementId, kSecondKit), kRunMs);
    QTRY_VERIFY_WITH_TIMEOUT(!measurement->isAnyTrackDataInUse(), kRunMs);
    measurement->unloadAllData();
    measurement->loadMeasurementDataFromDisk();
    QVERIFY2(!measurement->hasDeviceTrack(hex(kSecondHip), Track::DSP_VESKA_COUNTS_RELEVANT),
             "results written for the removed kit");
    QCOMPARE(processors->made, 1);
}

// The operator's REPROCESS KIT of the first kit is held, the second kit's run waits; the page
// is left (the processing dialog stays), then ABORT: the words name both kits by their names,
// as with the page open.
void tst_ActivityKitRuns::abortAfterThePageIsLeftNamesTheKits()
{
    measurement->setLabel(QStringLiteral("Camp A"));
    std::unique_ptr<VeskaKitModel> shown = page();
    TestSupport::setSetting("VESKA/AutomaticMode", false);
    QVERIFY(shown->loadKitsForMeasurement(measurement.get()));
    auto gate = std::make_shared<Gate>();
    const auto openAtEnd = qScopeGuard([gate]() { gate->open(); });
    processors->holdKitsAt(gate, hex(kFirstKit));
    QSignalSpy finished(processors.get(), &ProcessorController::allProcessingsFinished);
    QCOMPARE(processors->requestKitRun(measurement.get(), hex(kFirstKit), true), QString());
    QVERIFY(gate->waitReached(60000));
    QCOMPARE(processors->requestKitRun(measurement.get(), hex(kSecondKit), true), QString());

    shown->clearKitsInMeasurementList();
    QTest::ignoreMessage(QtWarningMsg, "Processing of kit 78 of measurement 5e not started: the processing was aborted");
    QCOMPARE(processors->abortProcessing(), QStringLiteral("Processing stopped: Camp A (kit 119, kit 120)"));
    gate->open();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRunMs);
}

QTEST_MAIN(tst_ActivityKitRuns)
#include "tst_activitykitruns.moc"
