/*
 * Tests CommonProcessor, whose "ProcessorId" attribute chooses which DSP steps run, and for which
 * devices of a measurement. Before each test, init() gives it a fresh session folder under one
 * temporary directory, a new Measurement and a CommonProcessor bound to it; cleanup() destroys the
 * processor first and then unloads and releases the measurement. run() sets the id and an optional
 * device filter, runs the processor inline, captures the log and reduces it through stepStarts()
 * to "step device" lines. dispatch compares those lines with the expected per-device order, and
 * the other tests call single steps directly or check stopping, resetting, live mode and a full
 * calibration through ProcessorController.
 */
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "CorvenHelper.h"
#include "DSP/CommonProcessor.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "MeasurementTesting.h"
#include "MessageCapture.h"
#include "ProcessorTesting.h"
#include "TestSession.h"
#include "TrackTesting.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace ProcessorTesting;
using Numbers = QList<quint32>;
using Values = QList<double>;

namespace {

// Device serials and measurement id; in the log and in data paths they appear in hexadecimal, so
// kFirst shows as "abc".
constexpr quint64 kFirst = 0xabc;
constexpr quint64 kSecond = 0xdef;
constexpr quint64 kMeasurementId = 0x5e;

// Outputs whose appearance shows which steps ran.
const QList<Track::TrackIDs> kWatched{
    Track::MAG_X_COMP,      Track::MAG_X_IDEAL,        Track::DSP_VEC_MAG_MAGNETOMETER, Track::ACC_X_EARTH_REF,
    Track::MAG_X_EARTH_REF, Track::MAG_EARTH_ANGLE,    Track::USER_TAG_ONE_STAT,        Track::DW1000_SPEED,
    Track::DW1000_SPRINTS,  Track::DSP_GROUND_CONTACT_TIME, Track::DSP_GYR_X_COMP};

// A device of the measurement with raw magnetometer samples at 100 Hz (sample numbers 10 apart) on an axis-aligned ellipsoid
// with centre (0.2, -0.1, 0.3) and radii 1, 2 and 3, evenly spread over it.
void addMagnetometer(Measurement* m, quint64 serial, int count)
{
    m->addDeviceToMeasurement(serial);
    Numbers numbers;
    Values x, y, z;
    for (int i = 0; i < count; ++i) {
        // Multiplying by 7919 modulo count reorders the points, so consecutive samples are not
        // neighbours on the surface; the order is a permutation for the counts used here (10, 100,
        // 5000), none of which shares a factor with 7919.
        const int j = int((qint64(i) * 7919) % count);
        // theta from acos gives bands of equal area, and phi advances by the golden angle, so the
        // points spread evenly over the unit sphere before it is stretched into the ellipsoid.
        const double theta = std::acos(1.0 - 2.0 * (j + 0.5) / count);
        const double phi = M_PI * (3.0 - std::sqrt(5.0)) * j;
        numbers << quint32(i) * 10;
        x << 0.2 + std::sin(theta) * std::cos(phi);
        y << -0.1 + 2.0 * std::sin(theta) * std::sin(phi);
        z << 0.3 + 3.0 * std::cos(theta);
    }
    addScalarTrack(m, serial, Track::MPU9250_MAG_X_RAW, numbers, x);
    addScalarTrack(m, serial, Track::MPU9250_MAG_Y_RAW, numbers, y);
    addScalarTrack(m, serial, Track::MPU9250_MAG_Z_RAW, numbers, z);
}

// "step device" for every step start a run logged, in order.
QStringList stepStarts(const MessageCapture& log)
{
    // Captures the step name and the hexadecimal serial from lines such as " Start
    // calcVecMagMagnetometer for device: "abc"", with or without the quote.
    static const QRegularExpression start(QStringLiteral("^ Start (.+) for device: +\"?([0-9a-f]+)"));
    QStringList steps;
    for (const QString& message : log.messages) {
        const QRegularExpressionMatch m = start.match(message);
        if (m.hasMatch())
            steps << m.captured(1) + QLatin1Char(' ') + m.captured(2);
    }
    return steps;
}

} // namespace

// The common processor: which steps each processor id runs for which devices, its own two
// steps, and a magnetometer calibration run through the processor controller.
class tst_CommonProcessor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dispatch_data();
    void dispatch();
    void idealMagnetoSphere();
    void gyroOffsetCompensation();
    void abortedRunStillEnds();
    void stoppedCompensationSavesNothing();
    void liveRunDoesNotReload();
    void controllerMakesCommonProcessors();
    void calibrationThroughTheController();

private:
    // Runs the processor inline with this "ProcessorId"; the steps it started, in order.
    QStringList run(const QVariant& id, quint64 onlyDevice = 0);
    // What the last run logged.
    QStringList lastLog;

    // Parent folder for the per-test sessions that init() opens under it.
    QTemporaryDir tmp;
    // Created once for the whole test case and kept alive until the test object is destroyed.
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<Measurement> measurement;
    std::unique_ptr<CommonProcessor> processor;
};

void tst_CommonProcessor::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_CommonProcessor::init()
{
    const QString name = QString::fromLatin1(QTest::currentTestFunction());
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + name));
    // Only cv.Dsp debug messages get through; they include the step-start lines that stepStarts()
    // parses.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ncv.Dsp.debug=true"));
    measurement = std::make_unique<Measurement>(nullptr, kMeasurementId);
    processor = std::make_unique<CommonProcessor>();
    processor->setInputMeasurement(measurement.get());
}

void tst_CommonProcessor::cleanup()
{
    processor.reset();
    if (measurement)
        measurement->unloadAllData();
    measurement.reset();
}

// A deviceSerial of 0 means all devices. The processor must emit AllProcessingsDone exactly once;
// any other count is returned as a single line, so the caller's comparison fails and shows the
// count.
QStringList tst_CommonProcessor::run(const QVariant& id, quint64 onlyDevice)
{
    processor->setAttribute(QStringLiteral("ProcessorId"), id);
    processor->setAttribute(QStringLiteral("deviceSerial"), onlyDevice);
    QSignalSpy done(processor.get(), &Processor::AllProcessingsDone);
    MessageCapture log;
    processor->startProcessing();
    // The full log is kept before the early return, so dispatch can still look for warnings in it.
    lastLog = log.messages;
    if (done.count() != 1)
        return {QStringLiteral("AllProcessingsDone %1 times").arg(done.count())};
    return stepStarts(log);
}

void tst_CommonProcessor::dispatch_data()
{
    QTest::addColumn<QVariant>("id");
    QTest::addColumn<quint64>("onlyDevice");
    QTest::addColumn<QStringList>("steps");   // per device, in order
    QTest::addColumn<QList<int>>("outputs"); // watched tracks that appear on the first device
    const QString dynamic = QStringLiteral("magnetoMeterCompensationDynamic");
    const QString sphere = QStringLiteral("generateIdealMagnetoSphere");
    // 100 samples 10 apart are too short for a calibration; the warning is expected once per
    // device, yet both steps still start.
    QTest::newRow("2305 calibration too short: compensation and sphere still run")
        << QVariant(2305) << quint64(0) << QStringList{dynamic, sphere}
        << QList<int>{Track::MAG_X_COMP, Track::MAG_X_IDEAL};
    QTest::newRow("2306 compensation") << QVariant(2306) << quint64(0) << QStringList{dynamic, sphere}
                                       << QList<int>{Track::MAG_X_COMP, Track::MAG_X_IDEAL};
    QTest::newRow("2307 magnitude") << QVariant(2307) << quint64(0) << QStringList{"calcVecMagMagnetometer"}
                                    << QList<int>{Track::DSP_VEC_MAG_MAGNETOMETER};
    QTest::newRow("2308 acceleration earth-referenced")
        << QVariant(2308) << quint64(0) << QStringList{"calcAccEarthReference"} << QList<int>{Track::ACC_X_EARTH_REF};
    QTest::newRow("2309 magnetometer earth-referenced")
        << QVariant(2309) << quint64(0) << QStringList{"calcMagEarthReference"} << QList<int>{Track::MAG_X_EARTH_REF};
    QTest::newRow("2310 six steps in order, though the compensation found no input")
        << QVariant(2310) << quint64(0)
        << QStringList{dynamic, sphere, "calcVecMagMagnetometer", "calcMagEarthReference", "calcAccEarthReference",
                       "calcMagEarthAngle"}
        << QList<int>{Track::MAG_X_COMP,      Track::MAG_X_IDEAL,     Track::DSP_VEC_MAG_MAGNETOMETER,
                      Track::ACC_X_EARTH_REF, Track::MAG_X_EARTH_REF, Track::MAG_EARTH_ANGLE};
    QTest::newRow("2311 tag count") << QVariant(2311) << quint64(0) << QStringList{"counting Tag Types"}
                                    << QList<int>{Track::USER_TAG_ONE_STAT};
    QTest::newRow("2312 UWB speed") << QVariant(2312) << quint64(0) << QStringList{"calculateSpeedDeca"}
                                    << QList<int>{Track::DW1000_SPEED};
    QTest::newRow("2313 sprints") << QVariant(2313) << quint64(0) << QStringList{"sprints detection"}
                                  << QList<int>{Track::DW1000_SPRINTS};
    QTest::newRow("2320 ground contact") << QVariant(2320) << quint64(0) << QStringList{"calculate GCT"}
                                         << QList<int>{Track::DSP_GROUND_CONTACT_TIME};
    // No step-start line is logged for this id, but its output track is still expected.
    QTest::newRow("2330 gyroscope offset") << QVariant(2330) << quint64(0) << QStringList{}
                                           << QList<int>{Track::DSP_GYR_X_COMP};
    QTest::newRow("deviceSerial set: that device only")
        << QVariant(2312) << kFirst << QStringList{"calculateSpeedDeca"} << QList<int>{Track::DW1000_SPEED};
    // The text "907" read as hexadecimal is 2311, the tag-count id.
    QTest::newRow("id as the controller's hexadecimal text") << QVariant(QStringLiteral("907")) << quint64(0)
                                                             << QStringList{"counting Tag Types"}
                                                             << QList<int>{Track::USER_TAG_ONE_STAT};
    QTest::newRow("2304 runs nothing") << QVariant(2304) << quint64(0) << QStringList{} << QList<int>{};
    QTest::newRow("an unknown id runs nothing") << QVariant(4711) << quint64(0) << QStringList{} << QList<int>{};
}

void tst_CommonProcessor::dispatch()
{
    QFETCH(QVariant, id);
    QFETCH(quint64, onlyDevice);
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, outputs);
    for (quint64 serial : {kFirst, kSecond}) {
        addMagnetometer(measurement.get(), serial, 100);
        // Each device also gets one raw gyroscope x sample.
        addScalarTrack(measurement.get(), serial, Track::MPU9250_GYR_X_RAW, {1}, {1});
    }

    const QStringList started = run(id, onlyDevice);
    // Steps run device by device, each device's in table order.
    QStringList expected;
    QList<quint64> devices;
    for (const QString& step : started) {
        // The serial is the last space-separated field, parsed back from hexadecimal.
        const quint64 device = step.section(QLatin1Char(' '), -1).toULongLong(nullptr, 16);
        if (!devices.contains(device))
            devices << device;
    }
    // Without expected steps no device may appear; otherwise both devices must appear, or only the
    // filtered one.
    if (steps.isEmpty())
        QVERIFY(devices.isEmpty());
    else
        QCOMPARE(devices.size(), onlyDevice ? 1 : 2);
    if (onlyDevice)
        QCOMPARE(devices.value(0), onlyDevice);
    // Builds the expected list device by device in the order they first appeared, with each
    // device's steps in table order.
    for (quint64 device : devices)
        for (const QString& step : steps)
            expected << step + QLatin1Char(' ') + QString::number(device, 16);
    QCOMPARE(started, expected);

    // Only the first device's watched tracks are checked, collected in kWatched order, so the
    // outputs column must follow that order.
    QList<int> appeared;
    for (Track::TrackIDs output : kWatched)
        if (track(measurement.get(), kFirst, output))
            appeared << int(output);
    QCOMPARE(appeared, outputs);
    if (onlyDevice)
        QVERIFY(!track(measurement.get(), kSecond, Track::DW1000_SPEED));
    // For the "907" row, toInt() reads decimal 907, so this check applies only to the 2305 row.
    if (id.toInt() == 2305)
        QCOMPARE(lastLog.filter(QStringLiteral("we need at least 30 seconds")).size(), 2);
}

void tst_CommonProcessor::idealMagnetoSphere()
{
    // A track that already holds two samples; the checks below expect it to be replaced by 400
    // samples numbered 1 to 400.
    addScalarTrack(measurement.get(), kFirst, Track::MAG_X_IDEAL, {1, 1000}, {5, 5});
    processor->generateIdealMagnetoSphere(kFirst);
    QList<QPair<Numbers, Values>> axes;
    for (Track::TrackIDs id : {Track::MAG_X_IDEAL, Track::MAG_Y_IDEAL, Track::MAG_Z_IDEAL})
        axes << track(measurement.get(), kFirst, id)->getScalarSamplePairs();
    Numbers numbers;
    for (quint32 n = 1; n <= 400; ++n)
        numbers << n;
    for (const auto& axis : axes)
        QCOMPARE(axis.first, numbers);
    // Points on a sphere of radius 20 in steps of pi/10 (18 degrees): sample 1 lies on +x, sample
    // 2 is turned 18 degrees within the xy-plane, sample 22 is also tilted 18 degrees out of it,
    // sample 106 sits on +z, and sample 400 is tilted the other way.
    const double c = 20.0 * std::cos(M_PI / 10.0), s = 20.0 * std::sin(M_PI / 10.0);
    const double c18 = std::cos(M_PI / 10.0), s18 = std::sin(M_PI / 10.0);
    const QMap<int, QVector<double>> expected{{1, {20, 0, 0}},
                                              {2, {c, s, 0}},
                                              {22, {c, s * c18, s * s18}},
                                              {106, {0, 0, 20}},
                                              {400, {c, -s * c18, s * s18}}};
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        for (int a = 0; a < 3; ++a)
            QVERIFY2(std::fabs(axes.at(a).second.at(it.key() - 1) - it.value().at(a)) < 1e-4,
                     qPrintable(QStringLiteral("sample %1 axis %2").arg(it.key()).arg(a)));
    // Every one of the 400 points must lie 20 from the origin to within 1e-4.
    for (int i = 0; i < 400; ++i) {
        const double r = std::sqrt(std::pow(axes.at(0).second.at(i), 2) + std::pow(axes.at(1).second.at(i), 2)
                                   + std::pow(axes.at(2).second.at(i), 2));
        QVERIFY2(std::fabs(r - 20.0) < 1e-4, qPrintable(QString::number(i)));
    }
}

void tst_CommonProcessor::gyroOffsetCompensation()
{
    // x averages 0.5 over sample numbers 0 to 5000; the samples after 5000 do not count.
    addScalarTrack(measurement.get(), kFirst, Track::MPU9250_GYR_X_RAW, {0, 2500, 5000, 5001, 9000},
                   {0.0, 0.5, 1.0, 100.0, 7.0}, 2);
    addScalarTrack(measurement.get(), kFirst, Track::MPU9250_GYR_Y_RAW, {10, 20}, {-1.0, -3.0});
    // Without z nothing is written.
    QVERIFY(processor->calcGyroCompensated(kFirst));
    for (Track::TrackIDs id : {Track::DSP_GYR_X_COMP, Track::DSP_GYR_Y_COMP, Track::DSP_GYR_Z_COMP})
        QCOMPARE(describe(track(measurement.get(), kFirst, id)), QString());

    addScalarTrack(measurement.get(), kFirst, Track::MPU9250_GYR_Z_RAW, {6000}, {4.0});
    QVERIFY(processor->calcGyroCompensated(kFirst));
    // Over sample numbers 0 to 5000, x averages (0 + 0.5 + 1) / 3 = 0.5, so 100 becomes 99.5 and 7
    // becomes 6.5; y averages -2, so -1 becomes 1 and -3 becomes -1.
    QCOMPARE(describe(track(measurement.get(), kFirst, Track::DSP_GYR_X_COMP)),
             QStringLiteral("0=-0.5 2500=0 5000=0.5 5001=99.5 9000=6.5"));
    QCOMPARE(describe(track(measurement.get(), kFirst, Track::DSP_GYR_Y_COMP)), QStringLiteral("10=1 20=-1"));
    // No sample in the window: no offset.
    QCOMPARE(describe(track(measurement.get(), kFirst, Track::DSP_GYR_Z_COMP)), QStringLiteral("6000=4"));
    // After the step, no chunk of the raw input track remains pinned.
    QCOMPARE(pinnedChunks(track(measurement.get(), kFirst, Track::MPU9250_GYR_X_RAW)), 0);
}

void tst_CommonProcessor::abortedRunStillEnds()
{
    // A stopped run (an abort, a session change) takes no further step, but still ends with its
    // signal; a reset processor runs again.
    addMagnetometer(measurement.get(), kFirst, 10);
    // A processor stopped before the run starts no step, but run() still sees AllProcessingsDone
    // exactly once, or it would return the count line.
    processor->stopProcessing();
    QCOMPARE(run(2307), QStringList());
    // After reset the input measurement must be set again before the next run.
    processor->reset();
    processor->setInputMeasurement(measurement.get());
    QCOMPARE(run(2307), QStringList{"calcVecMagMagnetometer abc"});
}

void tst_CommonProcessor::stoppedCompensationSavesNothing()
{
    // Stopped within its step, a run writes no result file: the session may be on its way out.
    measurement->addDeviceToMeasurement(kFirst);
    for (Track::TrackIDs id : {Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW})
        addScalarTrack(measurement.get(), kFirst, id, {0, 10, 20}, {1.0, 2.0, 3.0});
    // The result's chunk files.
    const QString folder = CorvenHelper::getDataPath() + QStringLiteral("%1/%2/%3")
                                                             .arg(kMeasurementId, 0, 16)
                                                             .arg(kFirst, 0, 16)
                                                             .arg(quint32(Track::DSP_GYR_X_COMP), 0, 16);
    // Re-lists the folder on each call, so every check sees the current files.
    const auto resultFiles = [&]() { return QDir(folder).entryList(QDir::Files); };
    processor->stopProcessing();
    QVERIFY(processor->calcGyroCompensated(kFirst));
    QCOMPARE(resultFiles(), QStringList());
    // Settling with false returns true and still leaves the folder empty.
    QVERIFY(processor->settleResults(false));
    QCOMPARE(resultFiles(), QStringList());
    // Not stopped, the same step stores its result, in place once the run keeps it.
    processor->reset();
    processor->setInputMeasurement(measurement.get());
    QVERIFY(processor->calcGyroCompensated(kFirst));
    // Even when not stopped, the step writes nothing until settleResults(true) keeps the result.
    QCOMPARE(resultFiles(), QStringList());
    QVERIFY(processor->settleResults(true));
    QVERIFY(!resultFiles().isEmpty());
}

void tst_CommonProcessor::liveRunDoesNotReload()
{
    addMagnetometer(measurement.get(), kFirst, 10);
    // Counts reloads of the measurement from disk: none expected in live mode, one in the normal
    // run.
    QSignalSpy loaded(measurement.get(), &Measurement::loadedMeasurementDataFromDisk);
    processor->setLiveMode(true);
    QCOMPARE(run(2307), QStringList{"calcVecMagMagnetometer abc"});
    QCOMPARE(loaded.count(), 0);
    processor->setLiveMode(false);
    QCOMPARE(run(2307), QStringList{"calcVecMagMagnetometer abc"});
    QCOMPARE(loaded.count(), 1);
}

void tst_CommonProcessor::controllerMakesCommonProcessors()
{
    MeasurementController measurements;
    ProcessorController controller(&measurements);
    // Each id, including 2314, must yield a CommonProcessor whose "ProcessorId" holds the id as
    // hexadecimal text (2311 becomes "907"); the setup identifier ends with a space.
    for (int id : {2305, 2306, 2307, 2308, 2309, 2310, 2311, 2312, 2313, 2314, 2320, 2330}) {
        std::unique_ptr<Processor> made(controller.createProcessor(ProcessorController::AvailabeProcessors(id)));
        QVERIFY2(qobject_cast<CommonProcessor*>(made.get()), qPrintable(QString::number(id)));
        QCOMPARE(made->getAttribute(QStringLiteral("ProcessorId")).toString(), QString::number(id, 16));
        QCOMPARE(made->AppIdentifier(), QStringLiteral("Common"));
        QCOMPARE(made->SetupIdentifier(), QStringLiteral("Common "));
    }
}

void tst_CommonProcessor::calibrationThroughTheController()
{
    processor.reset();
    // An older calibration of the device from another measurement.
    CalibrationDataMatrix older(0x1, kFirst, calibrationMatrixElipsoid{});
    QVERIFY(older.saveToDisk());
    QFile olderFile(older.getAbsoluteFileName());
    QVERIFY(olderFile.open(QIODevice::ReadWrite));
    QVERIFY(olderFile.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    olderFile.close();

    // 5000 samples, enough for the calibration that the 100-sample runs in dispatch warn about.
    addMagnetometer(measurement.get(), kFirst, 5000);
    measurement->saveToDisk();
    MeasurementController measurements;
    measurements.addMeasurementOnHostToList(measurement.get());
    ProcessorController controller(&measurements);
    QSignalSpy finished(&controller, &ProcessorController::allProcessingsFinished);
    controller.processMeasurement(kMeasurementId, ProcessorController::KMagnetoCalibrationProcessor);
    // The controller runs the processing asynchronously, so the test waits up to 20 s for it to
    // finish.
    QVERIFY(finished.wait(20000));

    QDateTime date;
    std::unique_ptr<CalibrationDataMatrix> newest(CorvenHelper::getLatestCalibration(kFirst, &date));
    QVERIFY(date.isValid());
    QCOMPARE(newest->getMeasurementId(), kMeasurementId);
    double centre[3];
    newest->getCenter(centre);
    // The fitted centre must match the (0.2, -0.1, 0.3) centre that addMagnetometer built the
    // samples around.
    QVERIFY2(std::fabs(centre[0] - 0.2) < 1e-6 && std::fabs(centre[1] + 0.1) < 1e-6 && std::fabs(centre[2] - 0.3) < 1e-6,
             qPrintable(QStringLiteral("%1 %2 %3").arg(centre[0]).arg(centre[1]).arg(centre[2])));
    CorventeDevice device(kFirst, QStringLiteral("00:11:22:33:44:55"));
    device.updateLastCalibration();
    // The device's last calibration must carry the same date that the newest-calibration lookup
    // returned.
    QCOMPARE(device.getLastCalibration(), date);
    // The same run compensated the magnetometer and drew the ideal sphere.
    QCOMPARE(track(measurement.get(), kFirst, Track::MAG_X_COMP)->getNumberOfSamples(), 5000u);
    QCOMPARE(track(measurement.get(), kFirst, Track::MAG_X_IDEAL)->getNumberOfSamples(), 400u);
    // Leaves the host model empty before the local controller and list are destroyed, while the
    // measurement it lists is still alive.
    measurements.getMeasurementsOnHostModel()->clear();
}

QTEST_GUILESS_MAIN(tst_CommonProcessor)
#include "tst_commonprocessor.moc"
