#include "ActivityKitTesting.h"
#include "Controller/ProcessorController.h"
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "DSP/VeskaProcessor.h"
#include "DefaultSettings.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/VeskaKit.h"
#include "MeasurementTesting.h"
#include "NotificationHub.h"
#include "PrivateMounts.h"
#include "ProcessorTesting.h"
#include "TestSession.h"
#include "TrackTesting.h"

#include <QDirIterator>
#include <QLoggingCategory>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <new>

using namespace ActivityKitTesting;
using ProcessorTesting::Samples;

namespace {

// Made before any thread starts: the read-only mount of one case is this process's alone.
const QString g_mountProblem = PrivateMounts::enter();

constexpr quint64 kMeasurementId = 0x5e;
constexpr quint64 kKitId = 0x77;
// 30 min: the last 2-s point is 115200.
constexpr qint64 kSeconds = 1800;
constexpr int kPoints = 901;

// Every message of every thread, with a hook that runs on the logging thread.
class ThreadSafeLog
{
public:
    ThreadSafeLog() : previous(qInstallMessageHandler(&ThreadSafeLog::record)) { current = this; }
    ~ThreadSafeLog()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    QStringList messages() const
    {
        QMutexLocker lock(&mutex);
        return recorded;
    }
    int countContaining(const QString& part) const
    {
        const QStringList all = messages();
        return int(std::count_if(all.cbegin(), all.cend(), [&](const QString& m) { return m.contains(part); }));
    }
    std::function<void(const QString&)> hook;

private:
    static void record(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        ThreadSafeLog* log = current;
        if (!log)
            return;
        {
            QMutexLocker lock(&log->mutex);
            log->recorded << message;
        }
        if (log->hook)
            log->hook(message);
    }
    static inline std::atomic<ThreadSafeLog*> current{nullptr};
    QtMessageHandler previous;
    mutable QMutex mutex;
    QStringList recorded;
};

// What a run reports, received on the test's thread.
class RunObserver : public QObject
{
    Q_OBJECT
public:
    explicit RunObserver(Processor* processor)
    {
        connect(processor, &Processor::AllProcessingsDone, this, [this]() { ++ends; });
        connect(processor, &Processor::newProcessingState, this,
                [this](int processed, int total, QMap<QString, QString>) { lastState = {processed, total}; });
        connect(NotificationHub::instance(), &NotificationHub::progressProcess, this,
                [this](QString text, double) { finals << text; });
    }
    int ends = 0;
    QPair<int, int> lastState{-1, -1};
    QStringList finals;
};

// Exposes the progress timer; a hook runs before each acceleration magnitude, on the kit's thread.
class TestedProcessor : public VeskaProcessor
{
public:
    QTimer* progressTimer() { return &progressReportTimer; }
    qint16 remaining() const { return kitsToProcessRemaining; }
    qint16 total() const { return kitsToProcessTotal; }
    bool calcVecMagAcc(quint64 DeviceSerial, Kit* kit) override
    {
        if (onVecMagAcc)
            onVecMagAcc(DeviceSerial);
        return VeskaProcessor::calcVecMagAcc(DeviceSerial, kit);
    }
    std::function<void(quint64 serial)> onVecMagAcc;
};

} // namespace

// The activity-kit processor as a whole: which kits a run processes, the order of its steps on a
// stored kit (hip and backpack sensor, heart-rate belt) checked at hand-worked values, kit states
// and marks, the end of every run, four kits at once, abort, and what the log may hold.
class tst_VeskaProcessor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void identifiersAndController();
    void kitOfSensorValuesEndToEnd();
    void rawAccelerationEndToEnd();
    void speedUsesTheClassesOfThisRun();
    void twoDayKitDailyStatistics();
    void runsThatProcessNothingStillEnd_data();
    void runsThatProcessNothingStillEnd();
    void forcedRunProcessesAgain();
    void kitRunOnThePool();
    void fourKitsAtOnceAndAFifthWaiting();
    void abortDuringTheHeartRateBlock();
    void subjectDataStayOutOfTheLog();
    void kitThatThrowsEndsTheRunAndFreesItsLists();
    void resultsThatCannotBeSavedLeaveTheKitUnprocessed();
    void kitWithoutItsRecordedDataFailsAndSavesNothing();

private:
    // The sensors' own counts and steps, the belt and the pressure for 30 min; backpack counts
    // of `backpackCount` per axis.
    void storeKit(quint64 kitId, quint64 hip, quint64 backpack, double backpackCount = 20,
                  const QMap<int, QVariant>& attributes = {}, int points = kPoints);
    VeskaKit* kitOf(quint64 kitId) { return qobject_cast<VeskaKit*>(measurement->getKit(kitId)); }
    double at(quint64 serial, Track::TrackIDs id, quint32 n) { return valueAt(measurement.get(), serial, id, n); }
    // Starts all kits (or one) and waits for the run's end and the kits' stored states.
    bool runAll(bool force) { return finalsOfRunAll(force) == QStringList{"All processings done"}; }
    // The same, giving the run's final progress texts (none when it did not end).
    QStringList finalsOfRunAll(bool force);

    QTemporaryDir tmp;
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<Measurement> measurement;
    std::unique_ptr<TestedProcessor> processor;
    int poolSize = 0;
};

void tst_VeskaProcessor::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
    poolSize = QThreadPool::globalInstance()->maxThreadCount();
}

void tst_VeskaProcessor::init()
{
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    setupDefaultSettings();
    measurement = makeMeasurement(kMeasurementId, QDateTime(QDate(2026, 3, 1), QTime(10, 0)), kSeconds);
    processor = std::make_unique<TestedProcessor>();
    processor->setInputMeasurement(measurement.get());
}

void tst_VeskaProcessor::cleanup()
{
    processor.reset();
    QThreadPool::globalInstance()->setMaxThreadCount(poolSize);
    QCoreApplication::sendPostedEvents();
    measurement->unloadAllData();
    measurement.reset();
}

void tst_VeskaProcessor::storeKit(quint64 kitId, quint64 hip, quint64 backpack, double backpackCount,
                                  const QMap<int, QVariant>& attributes, int points)
{
    QVERIFY(addKit(measurement.get(), kitId, hip, backpack, QString(), attributes));
    Measurement* m = measurement.get();
    ProcessorTesting::addInputTrack(m, hip, Track::DSP_VESKA_COUNTS_X_TARGET, 0, constant(0, 128, points, 300));
    ProcessorTesting::addInputTrack(m, hip, Track::DSP_VESKA_STEPS_TARGET, 0, constant(0, 128, points, 4));
    // Valid heart rate once a second, with a belt hiccup the 2-s mean ignores.
    ProcessorTesting::addInputTrack(m, hip, Track::BLE_HEARTRATE, 0,
                                    grid(0, 64, 2 * points - 1, [](int k) { return k == 7 ? 255.0 : 120.0; }));
    ProcessorTesting::addInputTrack(m, hip, Track::BLE_RR_INTERVAL, 0, constant(0, 32, 4 * points, 500));
    ProcessorTesting::addInputTrack(m, hip, Track::MS5637_PRESS, 0, constant(0, 128, points, 900));
    if (backpack != 0) {
        for (Track::TrackIDs id :
             {Track::DSP_VESKA_COUNTS_X_TARGET, Track::DSP_VESKA_COUNTS_Y_TARGET, Track::DSP_VESKA_COUNTS_Z_TARGET})
            ProcessorTesting::addInputTrack(m, backpack, id, 0, constant(0, 128, points, backpackCount));
    }
    store(m);
}

QStringList tst_VeskaProcessor::finalsOfRunAll(bool force)
{
    RunObserver observer(processor.get());
    processor->startProcessingAllKits(force);
    // The kits' states are posted to this thread before the end is. Two days of a kit take over
    // a minute under the address sanitizer on a loaded machine.
    if (!QTest::qWaitFor([&]() { return observer.ends == 1 && observer.finals.size() == 1; }, 600000))
        return {};
    return observer.finals;
}

void tst_VeskaProcessor::identifiersAndController()
{
    QCOMPARE(processor->AppIdentifier(), QStringLiteral("VESKA"));
    QCOMPARE(processor->SetupIdentifier(), QStringLiteral("VESKA Processor"));
    ProcessorController controller(nullptr);
    std::unique_ptr<Processor> made(controller.createProcessor(ProcessorController::KVeskaProcessor));
    QVERIFY(qobject_cast<VeskaProcessor*>(made.get()));
}

void tst_VeskaProcessor::kitOfSensorValuesEndToEnd()
{
    // Raw data exist too, but by default the sensors' own counts and steps are used.
    ProcessorTesting::addInputTrack(measurement.get(), kHip, Track::MPU9250_ACC_X_RAW, 0, constant(0, 1, 500, 0.5));
    storeKit(kKitId, kHip, kBackpack);
    QVERIFY(runAll(false));
    VeskaKit* kit = kitOf(kKitId);
    QTRY_COMPARE(kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_PROCESSED));
    QCOMPARE(kit->getProcessedVersion(ProcessorController::KVeskaProcessor), 1.012);

    // The sensors' counts, the first 5 s zeroed; the backpack's three axes summed.
    QCOMPARE(at(kHip, Track::DSP_VESKA_COUNTS_RELEVANT, 256), 0.0);
    QCOMPARE(at(kHip, Track::DSP_VESKA_COUNTS_RELEVANT, 384), 300.0);
    QCOMPARE(at(kHip, Track::DSP_VESKA_COUNTS_BACKPACK, 384), 60.0);
    QCOMPARE(at(kHip, Track::DSP_VESKA_STEPS_AVG, 384), 4.0);
    // Heart rate 120 throughout: resting and highest 120; above the default resting 57 of the
    // run's start: 63.
    QCOMPARE(at(kHip, Track::DSP_VESKA_HEARTRATE_AVG_2s, 384), 120.0);
    QCOMPARE(at(kHip, Track::DSP_VESKA_HEARTRATE_RELATIVE_HR, 384), 63.0);
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_RESTING_HR_SYSTEM).toDouble(), 120.0);
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_MAX_HEART_RATE_SYSTEM).toDouble(), 120.0);
    QCOMPARE(at(kHip, Track::DSP_VESKA_HEARTRATE_RESTING_HR, 115200), 120.0);
    // Resting 120, maximum 220 − 20: below half the reserve.
    QCOMPARE(at(kHip, Track::DSP_VESKA_HR_ZONES, 384), 0.0);
    // 900 hPa.
    QVERIFY(std::abs(at(kHip, Track::DSP_ABOVE_SEA_LEVEL, 1280) - 1067.69) < 0.005);
    QCOMPARE(at(kHip, Track::DSP_VESKA_HEIGHTDIFF, 1280), 0.0);
    // Counts 300, 2 steps/s, backpack 60: marching with a backpack; the zeroed start is inactive.
    QCOMPARE(at(kHip, Track::DSP_VESKA_CLASS_2s, 0), double(VeskaProcessor::VESKA_cl_Inactivity));
    QCOMPARE(at(kHip, Track::DSP_VESKA_CLASS_2s, 384), double(VeskaProcessor::VESKA_cl_MarchWithBackPack));
    // The 2-s grid starts anew at 100000.
    QCOMPARE(at(kHip, Track::DSP_VESKA_CLASS_2s, 781 * 128), double(VeskaProcessor::VESKA_cl_MarchWithBackPack));
    QCOMPARE(at(kHip, Track::DSP_VESKA_CLASS_2s, 100000), double(VeskaProcessor::VESKA_cl_MarchWithBackPack));
    QVERIFY(std::isnan(at(kHip, Track::DSP_VESKA_CLASS_2s, 782 * 128)));
    // 2 steps/s: (1.675 × 2 − 1.464) m/s, × 0.97 for the backpack, × 0.925 for 170 cm.
    QVERIFY(std::abs(at(kHip, Track::DSP_VESKA_SPEED, 384) - 1.886 * 0.97 * 0.925) < 1e-12);
    QVERIFY(std::abs(at(kHip, Track::DSP_VESKA_SPEED, 0) - 1.886 * 0.925) < 1e-12);
    // Also beyond the grid's restart (the class point 96 before is in effect).
    QVERIFY(std::abs(at(kHip, Track::DSP_VESKA_SPEED, 782 * 128) - 1.886 * 0.97 * 0.925) < 1e-12);
    QCOMPARE(ProcessorTesting::track(measurement.get(), kHip, Track::DSP_VESKA_HR_VARIABILITY)->getNumberOfSamples(),
             quint32(4 * kPoints - 1));
    // Nothing computed from raw data, nothing written into the backpack's list.
    QCOMPARE(describe(measurement.get(), kHip, Track::DSP_VESKA_STEPS), QStringLiteral("<none>"));
    QCOMPARE(describe(measurement.get(), kHip, Track::DSP_VESKA_COUNTS_X), QStringLiteral("<none>"));
    QCOMPARE(describe(measurement.get(), kBackpack, Track::DSP_VESKA_COUNTS_VEC_MAG), QStringLiteral("<none>"));
}

void tst_VeskaProcessor::rawAccelerationEndToEnd()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("VESKA/PreferTargetValues"), false);
    storeKit(kKitId, kHip, kBackpack);
    // 5 min of raw acceleration on both sensors: gravity on z, a pulse every half second on x.
    const int n = 5 * 60 * 64;
    for (quint64 serial : {kHip, kBackpack}) {
        ProcessorTesting::addInputTrack(measurement.get(), serial, Track::MPU9250_ACC_X_RAW, 0,
                                        grid(0, 1, n, [](int k) { return k % 32 == 16 ? 1.0 : 0.0; }));
        ProcessorTesting::addInputTrack(measurement.get(), serial, Track::MPU9250_ACC_Y_RAW, 0, constant(0, 1, n, 0));
        ProcessorTesting::addInputTrack(measurement.get(), serial, Track::MPU9250_ACC_Z_RAW, 0, constant(0, 1, n, 1));
    }
    store(measurement.get());
    QVERIFY(runAll(false));

    // Magnitudes of (1, 0, 1) and (0, 0, 1).
    QCOMPARE(at(kHip, Track::DSP_VEC_MAG_ACC, 16), std::sqrt(2.0));
    QCOMPARE(at(kBackpack, Track::DSP_VEC_MAG_ACC, 17), 1.0);
    // Four steps per 2 s, computed on the hip sensor.
    QCOMPARE(at(kHip, Track::DSP_VESKA_STEPS, 128 * 50), 4.0);
    QCOMPARE(at(kHip, Track::DSP_VESKA_STEPS_AVG, 128 * 50), 4.0);
    // Counts of each axis on the hip, of the magnitude on the backpack, copied to the hip.
    for (Track::TrackIDs id : {Track::DSP_VESKA_COUNTS_X, Track::DSP_VESKA_COUNTS_Y, Track::DSP_VESKA_COUNTS_Z})
        QCOMPARE(ProcessorTesting::track(measurement.get(), kHip, id)->getNumberOfSamples(), quint32(n / 128 - 1));
    QCOMPARE(at(kHip, Track::DSP_VESKA_COUNTS_Y, 128 * 50), 0.0);
    QVERIFY(at(kHip, Track::DSP_VESKA_COUNTS_RELEVANT, 128 * 50) > 0.0);
    QCOMPARE(at(kHip, Track::DSP_VESKA_COUNTS_RELEVANT, 128 * 50), at(kHip, Track::DSP_VESKA_COUNTS_X, 128 * 50));
    QCOMPARE(at(kHip, Track::DSP_VESKA_COUNTS_RELEVANT, 128), 0.0);
    QCOMPARE(at(kHip, Track::DSP_VESKA_COUNTS_BACKPACK, 128 * 50),
             at(kBackpack, Track::DSP_VESKA_COUNTS_VEC_MAG, 128 * 50));
}

void tst_VeskaProcessor::speedUsesTheClassesOfThisRun()
{
    storeKit(kKitId, kHip, kBackpack, 20);
    QVERIFY(runAll(false));
    QVERIFY(std::abs(at(kHip, Track::DSP_VESKA_SPEED, 384) - 1.886 * 0.97 * 0.925) < 1e-12);

    // The backpack's counts drop to 0: walking, not marching, and no backpack factor.
    for (Track::TrackIDs id :
         {Track::DSP_VESKA_COUNTS_X_TARGET, Track::DSP_VESKA_COUNTS_Y_TARGET, Track::DSP_VESKA_COUNTS_Z_TARGET})
        ProcessorTesting::addInputTrack(measurement.get(), kBackpack, id, 0, constant(0, 128, kPoints, 0));
    processor->reset();
    processor->setInputMeasurement(measurement.get());
    QVERIFY(runAll(true));
    QCOMPARE(at(kHip, Track::DSP_VESKA_CLASS_2s, 384), double(VeskaProcessor::VESKA_cl_Walking));
    QVERIFY(std::abs(at(kHip, Track::DSP_VESKA_SPEED, 384) - 1.886 * 0.925) < 1e-12);
}

void tst_VeskaProcessor::twoDayKitDailyStatistics()
{
    // 10:00 to 15:00 the next day.
    processor.reset();
    measurement->unloadAllData();
    measurement = makeMeasurement(kMeasurementId, QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC), 29 * 3600);
    processor = std::make_unique<TestedProcessor>();
    processor->setInputMeasurement(measurement.get());
    storeKit(kKitId, kHip, kBackpack, 20, {}, 29 * 1800 + 1);
    QVERIFY(runAll(false));

    QCOMPARE(describe(measurement.get(), kHip, Track::DSP_VESKA_DAY_CHANGE), QStringLiteral("3225600=1 6681600=2"));
    QCOMPARE(ProcessorTesting::track(measurement.get(), kHip, Track::DSP_VESKA_DAILY_HOURS)->getNumberOfSamples(),
             48u);
    Track* daily = ProcessorTesting::track(measurement.get(), kHip, Track::DSP_VESKA_DAILY_STAT);
    const auto days = daily->getVectorSamplePairs();
    QCOMPARE(days.first, (QList<quint32>{3225600, 6681600}));
    // Metres per day: the first three 2-s points (zeroed counts) without, all others with the
    // backpack factor: 2 s × 1.886 m/s × 0.925 (× 0.97). The centred smoothing of the steps has
    // no points at the last two sample numbers: 26998 points on the second day.
    const double plain = 2 * 1.886 * 0.925;
    const double marching = plain * 0.97;
    QVERIFY(std::abs(days.second.at(0).at(Track::VESKAdistancePerDayColumn) - (3 * plain + 25198 * marching)) < 1e-6);
    QVERIFY(std::abs(days.second.at(1).at(Track::VESKAdistancePerDayColumn) - 26998 * marching) < 1e-6);
    // Counts and heart rate in every 10-min block: 84 blocks on the first day, 90 on the second.
    QCOMPARE(days.second.at(0).at(Track::VESKAValidCountsDayColumn), 840.0);
    QCOMPARE(days.second.at(1).at(Track::VESKAValidCountsDayColumn), 900.0);
    QCOMPARE(days.second.at(1).at(Track::VESKAValidHRPerDayColumn), 900.0);
    const auto stats = ProcessorTesting::track(measurement.get(), kHip, Track::DSP_VESKA_MEASUREMENT_STATS)
                           ->getVectorSamplePairs();
    QCOMPARE(stats.second.value(0), (QList<double>{1740.0 / 2880.0, 1.0, 1.0}));

    // The activity export writes the kit's files and the statistics from these tracks.
    Measurement::setExporterFactory(&CorvenFactory::constructExporter);
    CorvenHelper::getInstance()->setSetting(QStringLiteral("VESKA/exportStats"), true);
    MeasurementTesting::ArrivalCounter exported(measurement.get(), &Measurement::allExportsDone);
    measurement->Export();
    // Two days of rows: over 30 s under the sanitizers on a loaded machine.
    QTRY_COMPARE_WITH_TIMEOUT(exported.count(), 1, 120000);
    QStringList files;
    QDirIterator it(CorvenHelper::getExportPath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    for (const char* ending : {"_2s.csv", "_60s.csv", "_daily.csv", "statistics.csv"})
        QCOMPARE(files.filter(QLatin1String(ending)).size(), 1);
    QFile statistics(files.filter(QStringLiteral("statistics.csv")).first());
    QVERIFY(statistics.open(QIODevice::ReadOnly));
    QVERIFY2(statistics.readAll().contains("kit 119\t0.604167\t1\t1"), qPrintable(statistics.fileName()));
}

void tst_VeskaProcessor::runsThatProcessNothingStillEnd_data()
{
    QTest::addColumn<QString>("kit");
    QTest::addColumn<int>("state");
    QTest::newRow("a processed kit, not forced") << QString::number(kKitId, 16) << int(VeskaKit::STATE_PROCESSED);
    QTest::newRow("a kit the measurement does not have") << QStringLiteral("4711") << int(VeskaKit::STATE_UPLOADED);
    QTest::newRow("all kits processed, not forced") << QString() << int(VeskaKit::STATE_PROCESSED);
}

void tst_VeskaProcessor::runsThatProcessNothingStillEnd()
{
    QFETCH(QString, kit);
    QFETCH(int, state);
    storeKit(kKitId, kHip, 0, 0, {{VeskaKit::ATTR_KIT_STATE, state}});
    RunObserver observer(processor.get());
    if (kit.isEmpty())
        processor->startProcessingAllKits(false);
    else
        processor->startProcessKit(false, kit);
    QTRY_COMPARE(observer.ends, 1);
    QTRY_COMPARE(observer.finals, QStringList{"All processings done"});
    QTRY_VERIFY(!processor->progressTimer()->isActive());
    // Nothing was counted and nothing written.
    QCOMPARE(processor->total(), qint16(0));
    QCOMPARE(observer.lastState, qMakePair(0, 0));
    QCOMPARE(describe(measurement.get(), kHip, Track::DSP_VESKA_COUNTS_RELEVANT), QStringLiteral("<none>"));
    QCOMPARE(kitOf(kKitId)->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), state);
}

void tst_VeskaProcessor::forcedRunProcessesAgain()
{
    storeKit(kKitId, kHip, 0, 0, {{VeskaKit::ATTR_KIT_STATE, int(VeskaKit::STATE_PROCESSED)}});
    RunObserver observer(processor.get());
    processor->startProcessKit(true, QString::number(kKitId, 16));
    QTRY_COMPARE(observer.ends, 1);
    QTRY_COMPARE(observer.lastState, qMakePair(1, 1));
    QCOMPARE(at(kHip, Track::DSP_VESKA_COUNTS_RELEVANT, 384), 300.0);
    QTRY_VERIFY(kitOf(kKitId)->isProcessed(ProcessorController::KVeskaProcessor));
    QVERIFY(!processor->progressTimer()->isActive());
}

void tst_VeskaProcessor::kitRunOnThePool()
{
    // As the processor controller starts a single kit: on a pool thread, the stored lists not
    // loaded by anyone before.
    storeKit(kKitId, kHip, kBackpack);
    RunObserver observer(processor.get());
    QFuture<void> run = QtConcurrent::run(QThreadPool::globalInstance(),
                                          [this]() { processor->startProcessKit(false, QString::number(kKitId, 16)); });
    QTRY_COMPARE_WITH_TIMEOUT(observer.ends, 1, 60000);
    run.waitForFinished();
    QTRY_COMPARE(observer.finals, QStringList{"All processings done"});
    QTRY_COMPARE(kitOf(kKitId)->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_PROCESSED));
    QCOMPARE(at(kHip, Track::DSP_VESKA_COUNTS_BACKPACK, 384), 60.0);
    QVERIFY(std::abs(at(kHip, Track::DSP_VESKA_SPEED, 384) - 1.886 * 0.97 * 0.925) < 1e-12);
}

void tst_VeskaProcessor::fourKitsAtOnceAndAFifthWaiting()
{
    QThreadPool::globalInstance()->setMaxThreadCount(8);
    for (quint64 k = 0; k < 5; ++k)
        storeKit(0x100 + k, 0x2000 + k, 0x3000 + k);

    // Each kit that reaches its heart-rate block waits there until four have; meanwhile the
    // fifth must not have a permit.
    QSemaphore arrived;
    QSemaphore go;
    std::atomic<int> permitted{0};
    std::atomic<int> permittedWhenFourWaited{-1};
    ThreadSafeLog log;
    // Logged once the permit is held.
    log.hook = [&](const QString& message) {
        if (message.endsWith(QLatin1String(" \t wants to aquire semaphore"))) {
            ++permitted;
        } else if (message.endsWith(QLatin1String(" \t start hr calculations "))) {
            arrived.release();
            go.tryAcquire(1, 30000);
        }
    };
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ncv.Progress.debug=true"));

    RunObserver observer(processor.get());
    processor->startProcessingAllKits(false);
    QVERIFY(arrived.tryAcquire(4, 30000));
    permittedWhenFourWaited = permitted.load();
    go.release(5);
    QVERIFY(QTest::qWaitFor([&]() { return observer.ends == 1 && observer.finals.size() == 1; }, 60000));
    // Its kit tasks have returned once the processor is gone.
    processor.reset();

    QCOMPARE(permittedWhenFourWaited.load(), 4);
    QCOMPARE(permitted.load(), 5);
    QCOMPARE(observer.finals, QStringList{"All processings done"});
    QCOMPARE(observer.lastState, qMakePair(5, 5));
    for (quint64 k = 0; k < 5; ++k) {
        QTRY_COMPARE(kitOf(0x100 + k)->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(),
                     int(VeskaKit::STATE_PROCESSED));
        QCOMPARE(at(0x2000 + k, Track::DSP_VESKA_COUNTS_BACKPACK, 384), 60.0);
    }
}

void tst_VeskaProcessor::abortDuringTheHeartRateBlock()
{
    storeKit(kKitId, kHip, kBackpack);
    ThreadSafeLog log;
    log.hook = [&](const QString& message) {
        if (message.endsWith(QLatin1String(" \t start hr calculations ")))
            processor->stopProcessing();
    };
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ncv.Progress.debug=true"));
    RunObserver observer(processor.get());
    processor->startProcessKit(false, QString::number(kKitId, 16));
    QTRY_COMPARE(observer.ends, 1);
    QTRY_COMPARE(observer.finals, QStringList{"All processings aborted"});
    processor.reset();

    VeskaKit* kit = kitOf(kKitId);
    QTRY_COMPARE(kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_UPLOADED));
    QVERIFY(!kit->isProcessed(ProcessorController::KVeskaProcessor));
    // Results whole or none: neither the steps before the abort nor the block that was running
    // leave a result (there were none before), and the blocks after it did not run.
    for (Track::TrackIDs id : {Track::DSP_VESKA_COUNTS_RELEVANT, Track::DSP_VESKA_HEARTRATE_AVG_2s,
                               Track::DSP_VESKA_HR_VARIABILITY, Track::MS5637_PRESS_FILT, Track::DSP_VESKA_CLASS_2s,
                               Track::DSP_VESKA_SPEED})
        QCOMPARE(describe(measurement.get(), kHip, id), QStringLiteral("<none>"));
    // The inputs are all there.
    QCOMPARE(at(kHip, Track::DSP_VESKA_COUNTS_X_TARGET, 384), 300.0);
    QCOMPARE(at(kHip, Track::BLE_HEARTRATE, 384), 120.0);
}

void tst_VeskaProcessor::kitThatThrowsEndsTheRunAndFreesItsLists()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("VESKA/PreferTargetValues"), false);
    storeKit(kKitId, kHip, kBackpack);
    const int n = 60 * 64;
    for (quint64 serial : {kHip, kBackpack}) {
        for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW})
            ProcessorTesting::addInputTrack(measurement.get(), serial, id, 0, constant(0, 1, n, 1));
    }
    store(measurement.get());
    const int stateBefore = kitOf(kKitId)->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt();
    QVERIFY(stateBefore != int(VeskaKit::STATE_PROCESSED));
    // Out of memory while the backpack's list is locked and the kit holds its permit.
    processor->onVecMagAcc = [](quint64 serial) {
        if (serial == kBackpack)
            throw std::bad_alloc();
    };
    QSignalSpy failed(processor.get(), &Processor::processingTaskFailed);
    QTest::ignoreMessage(QtCriticalMsg, "Kit processing failed: out of memory");
    QCOMPARE(finalsOfRunAll(false), QStringList{"All processings aborted"});
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("out of memory"));
    // Its kit tasks have returned once the processor is gone.
    processor.reset();
    QCOMPARE(kitOf(kKitId)->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), stateBefore);

    // The failed kit left its lists unlocked: the next run processes it.
    processor = std::make_unique<TestedProcessor>();
    processor->setInputMeasurement(measurement.get());
    QVERIFY(runAll(false));
    QTRY_COMPARE(kitOf(kKitId)->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_PROCESSED));
}

// The measurement's folder turns read-only before the run: its results cannot be saved, so the
// run ends as failed and the kit stays as it was.
void tst_VeskaProcessor::resultsThatCannotBeSavedLeaveTheKitUnprocessed()
{
    if (!g_mountProblem.isEmpty())
        QSKIP(qPrintable(g_mountProblem));
    storeKit(kKitId, kHip, kBackpack);
    const int stateBefore = kitOf(kKitId)->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt();
    QVERIFY(stateBefore != int(VeskaKit::STATE_PROCESSED));
    const QString folder = CorvenHelper::getDataPath() + QString::number(kMeasurementId, 16);
    QVERIFY(QFileInfo(folder).isDir());
    const QString problem = PrivateMounts::readOnly(folder);
    if (!problem.isEmpty())
        QSKIP(qPrintable(problem));
    const auto unmount = qScopeGuard([folder] { PrivateMounts::release(folder); });
    QSignalSpy failed(processor.get(), &Processor::processingTaskFailed);
    QCOMPARE(finalsOfRunAll(false), QStringList{"All processings aborted"});
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("the results could not all be saved"));
    processor.reset();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(kitOf(kKitId)->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), stateBefore);
    QCOMPARE(kitOf(kKitId)->getProcessedVersion(ProcessorController::KVeskaProcessor), 0.0);
}

// The hip sensor's recorded tracks are gone from disk (the stored list still names them): the
// run fails with the reason, saves nothing and leaves the kit due.
void tst_VeskaProcessor::kitWithoutItsRecordedDataFailsAndSavesNothing()
{
    storeKit(kKitId, kHip, 0);
    measurement->saveToDiskImmediate();
    measurement->unloadAllData();
    const QString folder = CorvenHelper::getDataPath() + QString::number(kMeasurementId, 16);
    QDir hipFolder(folder + QLatin1Char('/') + QString::number(kHip, 16));
    QVERIFY(hipFolder.exists());
    for (const QFileInfo& entry : hipFolder.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
        QVERIFY(entry.isDir() ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath()));
    const auto filesUnder = [](const QString& root) {
        QMap<QString, QByteArray> files;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly))
                files.insert(file.fileName(), file.readAll());
        }
        return files;
    };
    const QMap<QString, QByteArray> before = filesUnder(folder);
    QVERIFY(before.contains(folder + QStringLiteral("/5e_4a1b.tst")));
    const int stateBefore = kitOf(kKitId)->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt();
    QVERIFY(stateBefore != int(VeskaKit::STATE_PROCESSED));

    QSignalSpy failed(processor.get(), &Processor::processingTaskFailed);
    QTest::ignoreMessage(QtWarningMsg, "Kit 77 not processed: the recorded data of sensor 4a1b are missing");
    QCOMPARE(finalsOfRunAll(true), QStringList{"All processings aborted"});
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("the recorded data of sensor 4a1b are missing"));
    processor.reset();
    QCoreApplication::sendPostedEvents();
    const QMap<QString, QByteArray> after = filesUnder(folder);
    QStringList changed;
    for (const QString& name : before.keys() + after.keys()) {
        // The kit's record holds its state, which is checked below.
        if (name.endsWith(QLatin1String(".tsk")))
            continue;
        if (before.value(name) != after.value(name) && !changed.contains(name))
            changed << name;
    }
    QVERIFY2(changed.isEmpty(), qPrintable(changed.join(QLatin1Char('\n'))));
    QVERIFY(!kitOf(kKitId)->isProcessed(ProcessorController::KVeskaProcessor));
    QCOMPARE(kitOf(kKitId)->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), stateBefore);
}

void tst_VeskaProcessor::subjectDataStayOutOfTheLog()
{
    storeKit(kKitId, kHip, kBackpack, 20,
             {{VeskaKit::ATTR_KIT_NAME, QStringLiteral("Erika Mustermann")},
              {VeskaKit::ATTR_RESTING_HR_USER, 61},
              {VeskaKit::ATTR_WEIGHT, 83},
              {VeskaKit::ATTR_AGE, 47},
              {VeskaKit::ATTR_GENDER, QStringLiteral("female")}});
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true\n*.info=true"));
    ThreadSafeLog log;
    QVERIFY(runAll(false));
    processor.reset();
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    QVERIFY(log.countContaining(QStringLiteral(" \t start hr calculations ")) == 1);
    QCOMPARE(log.countContaining(QStringLiteral("Erika")), 0);
    QCOMPARE(log.countContaining(QStringLiteral("Mustermann")), 0);
    QCOMPARE(log.countContaining(QStringLiteral("female")), 0);
    for (const QString& message : log.messages()) {
        if (message.contains(QLatin1String("Resting heart rate")) || message.contains(QLatin1String("weight")))
            QVERIFY2(!message.contains(QLatin1String("61")) && !message.contains(QLatin1String("83"))
                         && !message.contains(QLatin1String("47")),
                     qPrintable(message));
    }
}

QTEST_MAIN(tst_VeskaProcessor)
#include "tst_veskaprocessor.moc"
