/*
 * Runs the program's data test cases 7, 9 and 11 with LauncherRun, each in a separate process and
 * in its own session folder under a temporary home. It checks the exit code and the expected lines
 * in each case's test log. Some rows first store a kit or a stored measurement, so the case has
 * data to work on; rows without that data expect a failure or an indeterminate result. The last
 * test has case 11 generate one hour of the week, then loads that measurement in this process
 * through MeasurementController. It checks sample counts and values against
 * TestBigDataProcessing::sampleValue, plots a range, processes the measurement and exports it.
 */
#include "ActivityKitTesting.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/PlotterBackend.h"
#include "Datalayer/PlotterBackendParameters.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKit.h"
#include "ExportTesting.h"
#include "LauncherRun.h"
#include "MeasurementTesting.h"
#include "ProcessorTesting.h"
#include "SensorHost.h"
#include "Test/TestBigDataProcessing.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtCharts/QLineSeries>
#include <QtTest>

#include <cmath>

// The data test cases of the runner (benchmark, processing load, week-of-data generator), each
// started once through the program's own start-up path in a process of its own, on a
// temporary session with generated data; then the generated week is used like any other
// measurement: loaded, plotted, processed and exported.
class tst_DataTestCases : public QObject
{
    Q_OBJECT

private slots:
    // If initTestCase fails, QtTest runs none of the tests, since each one needs a session inside
    // this directory.
    void initTestCase() { QVERIFY(home.isValid()); }
    void runOnGeneratedData_data();
    void runOnGeneratedData();
    void generatedWeekIsUsedLikeAnyOther();

private:
    QString prepareSession(const QString& name);
    // An activity kit with a hip and a backpack sensor in the kit folder.
    static bool storeKit();

    // Every session is a folder inside this temporary directory, which is removed when the test
    // object is destroyed.
    QTemporaryDir home;
};

namespace {
constexpr quint64 kHip = 0x4a1b;
constexpr quint64 kBackpack = 0x4a1c;
// These must match the log text exactly, including the double spaces and the CRLF line end.
const QString kPassed = QStringLiteral("Overall result: Succeeded  result code: 1\r\n");
const QString kFailed = QStringLiteral("Overall result: Failed  result code: -1\r\n");

// What a row stores in its session before the case is launched.
enum Data { NoData, StoredKit, StoredMeasurement };
} // namespace

QString tst_DataTestCases::prepareSession(const QString& name)
{
    const QString session = home.path() + QLatin1Char('/') + name;
    // An empty return tells callers that preparing the session failed; they check it with isEmpty.
    if (!SensorHost::prepare(session, 1.0))
        return QString();
    LauncherRun::configureSettings(120000);
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::VESKA));
    return session;
}

bool tst_DataTestCases::storeKit()
{
    // The kit id 0x4b17 is also used by addKit and getKit below, so they all refer to this kit.
    VeskaKit kit(0x4b17);
    kit.setKitAttribute(VeskaKit::ATTR_KIT_NAME, QStringLiteral("week kit"));
    // Serials are stored as hex text without a prefix, so 0x4a1b becomes "4a1b". The plot test
    // builds DeviceIdStr in the same form.
    kit.setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, QString::number(kHip, 16));
    kit.setKitAttribute(VeskaKit::ATTR_BACKPACK_SERIAL, QString::number(kBackpack, 16));
    return kit.saveToDiskImmediate();
}

void tst_DataTestCases::runOnGeneratedData_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("testName");
    QTest::addColumn<int>("data");
    QTest::addColumn<double>("workScale");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("logLines");

    QTest::newRow("7 passes: every way reads back every sample")
        << 7 << "TestLoadingTimes" << int(NoData) << 0.01 << 0
        << QStringList{"creating samples in a map took: ", "Streaming samples in a map took: ",
                       "Streaming samples in lists took: ", " lines read: 100000\r\n", "stream status: 0\r\n",
                       " write: ", " read: ", kPassed};
    QTest::newRow("9 passes: ten runs of the stored measurement")
        << 9 << "TestProcess" << int(StoredMeasurement) << 1.0 << 0
        << QStringList{"Signal Processings Started: 10\r\n", "Signal Processings Suceeded: 10\r\n",
                       "Signal Processings Failed: 0\r\n", kPassed};
    QTest::newRow("9 fails at once without a measurement")
        << 9 << "TestProcess" << int(NoData) << 1.0 << 1
        << QStringList{"No measurement on the host to process: the test could never end.\r\n", kFailed};
    QTest::newRow("11 passes: a scaled week for the first kit")
        << 11 << "TestBigDataProcessing" << int(StoredKit) << 0.001 << 0
        << QStringList{" Adding 38656 samples to measurement\r\n", "Done adding samples to measurement.\r\n", kPassed};
    QTest::newRow("11 is not run without a kit")
        << 11 << "TestBigDataProcessing" << int(NoData) << 0.001 << 1
        << QStringList{" Test needs at least one VESKA Kitm, and hip sensor must be assigned.\r\n",
                       "Overall result: Indeterminate result code: -3\r\n"};
}

void tst_DataTestCases::runOnGeneratedData()
{
    QFETCH(int, id);
    QFETCH(QString, testName);
    QFETCH(int, data);
    QFETCH(double, workScale);
    QFETCH(int, exitCode);
    QFETCH(QStringList, logLines);

    // The session name is the first two characters of the row name, trimmed, plus the exit code.
    // "7 passes" gives "70", "9 passes" gives "90", "9 fails" gives "91", "11 passes" gives "110"
    // and "11 is not" gives "111", so rows with the same id still get separate folders.
    const QString session = prepareSession(QString::fromLatin1(QTest::currentDataTag()).left(2).trimmed()
                                           + QString::number(exitCode));
    QVERIFY(!session.isEmpty());
    if (data == StoredKit)
        QVERIFY(storeKit());
    if (data == StoredMeasurement) {
        // Kept alive for the whole block, while the measurement's tracks are built, stored and
        // unloaded.
        MeasurementTesting::TrackThread trackThread;
        std::unique_ptr<Measurement> measurement =
            ActivityKitTesting::makeMeasurement(0x5e, QDateTime(QDate(2026, 3, 2), QTime(8, 0)), 600);
        ActivityKitTesting::addKit(measurement.get(), 0x4b17, kHip, 0);
        // The same sample function that the generated week is checked against below.
        const auto sine = [](int k) { return TestBigDataProcessing::sampleValue(quint32(k)); };
        for (Track::TrackIDs axis : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW})
            ProcessorTesting::addInputTrack(measurement.get(), kHip, axis, 0, ActivityKitTesting::grid(0, 1, 64 * 600, sine));
        ActivityKitTesting::store(measurement.get());
        QVERIFY(measurement->saveToDiskImmediate());
        // The chunk registrations it posted go before the tracks do.
        QCoreApplication::sendPostedEvents();
        measurement->unloadAllData();
        // Unloaded, destroyed and its deferred deletions delivered before the launch, so this
        // process no longer holds the measurement when the case reads the session.
        measurement.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    const LauncherRun::Result run =
        LauncherRun::run(QString::number(id), LauncherRun::environment({}, 1.0, workScale), 240000);
    const QString log = LauncherRun::testLog(session, testName);
    // The last 900 characters of the log and the last 300 of the process output, shown with any
    // failure below.
    const QString shown = log.right(900) + QStringLiteral("\n--- output ---\n") + run.output.right(300);
    // Checked before the exit code, which only matters for a run that ended.
    QVERIFY2(run.ended, qPrintable(shown));
    QVERIFY2(run.exitCode == exitCode, qPrintable(shown));
    QVERIFY2(!log.isEmpty(), qPrintable(shown));
    for (const QString& line : logLines)
        QVERIFY2(log.contains(line), qPrintable(line + QStringLiteral("\n--- not in ---\n") + log.right(6000)));
    // Only the passing case 7 row leaves this data file behind.
    if (id == 7 && exitCode == 0) {
        // What stays on disk: the last of the three ways, the raw 12-byte records.
        QCOMPARE(QFileInfo(session + QStringLiteral("/Data/testIOPerformance.dat")).size(), qint64(100000) * 12);
    }
}

void tst_DataTestCases::generatedWeekIsUsedLikeAnyOther()
{
    const QString session = prepareSession(QStringLiteral("week"));
    QVERIFY(!session.isEmpty());
    QVERIFY(storeKit());
    // One hour of the week: 230400 samples at 64 Hz.
    const LauncherRun::Result run =
        LauncherRun::run(QStringLiteral("11"), LauncherRun::environment({}, 1.0, 1.0 / 168), 240000);
    QVERIFY2(run.ended && run.exitCode == 0, qPrintable(run.output.right(4000)));
    constexpr quint32 kCount = 230400;

    MeasurementTesting::TrackThread trackThread;
    // Set before any export below, so the measurement has a way to build its exporters.
    Measurement::setExporterFactory(&CorvenFactory::constructExporter);
    MeasurementController controller;
    ProcessorController processors(&controller);
    controller.setProcessorController(&processors);
    controller.reloadStorables();
    // The measurement appears after reloading with some delay, so the count is polled for up to 30
    // s.
    QTRY_COMPARE_WITH_TIMEOUT(controller.getMeasurementsOnHost().size(), 1, 30000);
    Measurement* week = controller.getMeasurementsOnHost().first();
    QCOMPARE(week->getLabel(), QStringLiteral("VESKA Testcase BigData"));
    QCOMPARE(week->getMeasurementType(), 1);
    // 230400 / 64 = 3600, so the stop time is one hour after the start.
    QCOMPARE(week->getStopTime(), week->getStartTime().addSecs(kCount / 64));

    week->loadMeasurementDataFromDisk();
    QVERIFY(week->loadKitsForMeasurement());
    auto* kit = qobject_cast<VeskaKit*>(week->getKit(0x4b17));
    QVERIFY(kit);
    // The generated kit is expected in the uploaded state.
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_UPLOADED));
    for (quint64 serial : {kHip, kBackpack})
        for (Track::TrackIDs axis : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW})
            QCOMPARE(week->getNumberOfSamples(serial, quint16(axis)), kCount);
    // The hip has one heart-rate sample per 128 motion samples, 230400 / 128 = 1800; the backpack
    // has none.
    QCOMPARE(week->getNumberOfSamples(kHip, quint16(Track::BLE_HEARTRATE)), kCount / 128);
    QCOMPARE(week->getNumberOfSamples(kBackpack, quint16(Track::BLE_HEARTRATE)), 0u);
    // Checked at both ends and at two points in between, against the same sampleValue function the
    // generator used.
    for (quint32 i : {0u, 3u, 12345u, kCount - 1})
        QCOMPARE(ActivityKitTesting::valueAt(week, kBackpack, Track::MPU9250_ACC_Z_RAW, i),
                 TestBigDataProcessing::sampleValue(i));
    for (quint32 i : {0u, 128u, kCount - 128})
        QCOMPARE(ActivityKitTesting::valueAt(week, kHip, Track::BLE_HEARTRATE, i),
                 80.0 + TestBigDataProcessing::sampleValue(i));

    // Plotted: the back-end fills a line series of the last ten seconds of the hip's x axis.
    PlotterBackend plots(&controller);
    QtCharts::QLineSeries series;
    PlotterBackendParameters* params = plots.getParams();
    params->MeasurementIdStr = week->getMeasurementIDString();
    params->DeviceIdStr = QString::number(kHip, 16);
    params->setTrackId(Track::MPU9250_ACC_X_RAW);
    // 640 samples are 10 s at 64 Hz. The range includes both ends, so it yields 641 points.
    params->rangeLeft = qint32(kCount - 640);
    params->rangeRight = qint32(kCount - 1);
    params->series2D = {QVariant::fromValue(&series)};
    plots.updateXYParallel(params);
    // The series is filled with some delay, so its size is polled.
    QTRY_COMPARE_WITH_TIMEOUT(series.count(), 641, 30000);
    const QPointF last = series.at(series.count() - 1);
    QCOMPARE(last.x(), double(kCount - 1));
    QCOMPARE(last.y(), TestBigDataProcessing::sampleValue(kCount - 1));

    // Processed and exported as the activity edition does with an uploaded kit.
    QSignalSpy processed(week, &Measurement::signalProcessingComplete);
    processors.processMeasurement(week->getMeasurementID(), ProcessorController::KVeskaProcessor, false, true);
    // Checking the count first covers a signal that was already emitted during the call, which
    // wait() alone would miss.
    QVERIFY(processed.count() > 0 || processed.wait(120000));
    // Asked the moment the run says it ended, as an operator may: the run has let go of the data.
    QSignalSpy ended(week, &Measurement::exportEnded);
    QSignalSpy exported(week, &Measurement::allExportsDone);
    controller.exportMeasurement(week);
    QVERIFY(ended.count() > 0 || ended.wait(120000));
    // The first argument says whether the export succeeded; the second carries the message shown
    // on failure.
    QVERIFY2(ended.first().at(0).toBool(), qPrintable(ended.first().at(1).toString()));
    QCOMPARE(exported.count(), 1);
    const QStringList files = ExportTesting::filesBelow(session + QStringLiteral("/Exports"));
    QVERIFY2(!files.isEmpty(), "nothing was exported");
    const QStringList minutes = files.filter(QStringLiteral("week_kit_60s.csv"));
    // Exactly one file is expected for each of the 60 s, 2 s and daily outputs; a failure lists
    // every file found.
    QVERIFY2(minutes.size() == 1 && files.filter(QStringLiteral("week_kit_2s.csv")).size() == 1
                 && files.filter(QStringLiteral("week_kit_daily.csv")).size() == 1,
             qPrintable(files.join(QLatin1Char('\n'))));
    // The files describe this measurement and its kit.
    for (const QString& file : files) {
        const QString text = ExportTesting::readText(session + QStringLiteral("/Exports/") + file);
        QVERIFY2(text.contains(QStringLiteral("Measurement Name:\tVESKA Testcase BigData")), qPrintable(file));
        QVERIFY2(text.contains(QStringLiteral("Kit Name:\tweek kit")), qPrintable(file));
        // An hour of data is 1800 two-second rows below the header.
        if (file.endsWith(QStringLiteral("week_kit_2s.csv")))
            QVERIFY2(text.count(QLatin1Char('\n')) > 1800, qPrintable(text.right(500)));
    }
    // The data is unloaded and the model cleared so nothing still holds the measurement once the
    // test ends.
    week->unloadAllData();
    controller.getMeasurementsOnHostModel()->clear();
}

QTEST_MAIN(tst_DataTestCases)
#include "tst_datatestcases.moc"
