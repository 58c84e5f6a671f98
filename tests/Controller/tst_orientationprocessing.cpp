/*
 * Checks joint angles computed from two sensors held still at known tilts about their x axis. The
 * test requests both runs from the processor controller by measurement id and waits for the
 * quaternion run to finish, through a future watcher, before it requests the goniometry, which it
 * awaits through allProcessingsFinished. The result is compared with the difference of the two
 * tilts. Each data row gets its own session folder and a fresh measurement controller, processor
 * controller and measurement, all torn down in cleanup.
 */
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "MeasurementTesting.h"
#include "ProcessorTesting.h"
#include "TestSession.h"

#include <QFutureWatcher>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace ProcessorTesting;

namespace {
// Fixed ids for the measurement and its two devices; the serials are used both to build the tracks
// and to look the results up again.
constexpr quint64 kMeasurementId = 0x77;
constexpr quint64 kThigh = 0xa1;
constexpr quint64 kShank = 0xb2;
// At the 1000 Hz sampling rate set in init, 3000 samples make three seconds of recording per
// track.
constexpr quint32 kSamples = 3000;
} // namespace

// Orientation and joint angles of a stored measurement, run by id through the processor
// controller as the screens request them: Madgwick quaternions first, then the goniometry.
class tst_OrientationProcessing : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void quaternionsThenJointAngles_data();
    void quaternionsThenJointAngles();

private:
    // A resting sensor tilted by `degrees` about its x axis, with a gyroscope that reads 0.
    void addRestingSensor(quint64 serial, double degrees);

    QTemporaryDir tmp;
    // Made once in initTestCase and kept for the whole test case, unlike the per-row objects
    // below, which init and cleanup rebuild.
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<MeasurementController> measurementController;
    // Built over the measurement controller it is given, so cleanup must reset it before that
    // controller.
    std::unique_ptr<ProcessorController> controller;
    std::unique_ptr<Measurement> measurement;
};

void tst_OrientationProcessing::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_OrientationProcessing::init()
{
    // One session folder per function and data row, e.g.
    // "quaternionsThenJointAngles_thigh_level,_shank_30_degrees", so a row never finds the tracks
    // another row wrote.
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())
                             + QLatin1Char('_') + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_')));
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::DRIM));
    measurementController = std::make_unique<MeasurementController>();
    controller = std::make_unique<ProcessorController>(measurementController.get());
    measurement = std::make_unique<Measurement>(nullptr, kMeasurementId);
    // A run of the running edition.
    measurement->setMeasurementType(int(CorvenHelper::DRIM));
    // With 1000 samples per second, the 200 samples averaged at the end of the test cover 0.2 s.
    measurement->setSamplingRate(1000);
}

void tst_OrientationProcessing::cleanup()
{
    // The processor controller goes first because it holds the measurement controller it was built
    // with.
    controller.reset();
    // Deferred deletions are delivered now, while the measurement controller and the measurement
    // still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The host list is emptied before the measurement it was given is unloaded and destroyed
    // below.
    measurementController->getMeasurementsOnHostModel()->clear();
    measurementController.reset();
    measurement->unloadAllData();
    measurement.reset();
}

void tst_OrientationProcessing::addRestingSensor(quint64 serial, double degrees)
{
    measurement->addDeviceToMeasurement(serial);
    // For 30 degrees a is about 0.5236 rad, so gravity reads (0, 0.5, 0.866); for -45 degrees it
    // reads (0, -0.707, 0.707).
    const double a = degrees * M_PI / 180;
    // Gravity in the frame of a sensor turned by a about x.
    const QList<double> gravity{0, std::sin(a), std::cos(a)};
    const QList<Track::TrackIDs> acc{Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
    const QList<Track::TrackIDs> gyro{Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW};
    QList<quint32> numbers;
    // Sample numbers run 0 to 2999, one per sample.
    for (quint32 n = 0; n < kSamples; ++n)
        numbers << n;
    for (int i = 0; i < 3; ++i) {
        // Every axis is a constant track: the gravity component for the accelerometer and 0 for
        // the gyroscope, so the sensor never turns.
        addScalarTrack(measurement.get(), serial, acc.at(i), numbers, QVector<double>(int(kSamples), gravity.at(i)).toList());
        addScalarTrack(measurement.get(), serial, gyro.at(i), numbers, QVector<double>(int(kSamples), 0.0).toList());
    }
}

void tst_OrientationProcessing::quaternionsThenJointAngles_data()
{
    QTest::addColumn<double>("thigh");
    QTest::addColumn<double>("shank");
    QTest::newRow("thigh level, shank 30 degrees") << 0.0 << 30.0;
    QTest::newRow("thigh 20 degrees, shank -45 degrees") << 20.0 << -45.0;
}

void tst_OrientationProcessing::quaternionsThenJointAngles()
{
    QFETCH(double, thigh);
    QFETCH(double, shank);
    addRestingSensor(kThigh, thigh);
    addRestingSensor(kShank, shank);
    // Saved to disk and then listed on the host, so the controller can find the measurement by
    // kMeasurementId.
    QVERIFY(measurement->saveToDisk());
    measurementController->addMeasurementOnHostToList(measurement.get());

    const QFuture<void> quaternions =
        controller->processMeasurement(kMeasurementId, ProcessorController::KQuaternionProcessorMadgwick);
    QFutureWatcher<void> watcher;
    // The spy is connected before setFuture, so a run that is already over still emits finished
    // once it is watched.
    QSignalSpy returned(&watcher, &QFutureWatcherBase::finished);
    watcher.setFuture(quaternions);
    // Up to 60 s for the quaternion run over both devices and 3000 samples each.
    QTRY_COMPARE_WITH_TIMEOUT(returned.count(), 1, 60000);
    for (quint64 serial : {kThigh, kShank}) {
        Track* q = track(measurement.get(), serial, Track::DSP_QUAT_MADGWICK);
        QVERIFY(q);
        // One quaternion per input sample.
        QCOMPARE(q->getNumberOfSamples(), kSamples);
        // A gyroscope-compensated track is also expected for each device after the quaternion run.
        QVERIFY(track(measurement.get(), serial, Track::DSP_GYR_X_COMP));
    }

    // The spy exists before the request, so a run that ends quickly is still counted.
    QSignalSpy finished(controller.get(), &ProcessorController::allProcessingsFinished);
    controller->processMeasurement(kMeasurementId, ProcessorController::KGonioMetry);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    // The devices are paired in the measurement's order.
    const QList<quint64> devices = measurement->getDeviceSerialsInMeasurement();
    // Row one: thigh first gives (30 - 0) degrees, about 0.5236 rad; row two: (-45 - 20) = -65
    // degrees, about -1.1345 rad. The sign flips if the shank is listed first.
    const double expected = (devices.first() == kThigh ? shank - thigh : thigh - shank) * M_PI / 180;
    for (quint64 serial : {kThigh, kShank}) {
        const QList<Track::TrackIDs> ids{Track::DSP_GONIO_PITCH, Track::DSP_GONIO_YAW, Track::DSP_GONIO_ROLL};
        // Only pitch carries the tilt difference; yaw and roll are expected to stay at 0, since
        // both tilts are about the same axis.
        const QList<double> angles{expected, 0, 0};
        for (int c = 0; c < 3; ++c) {
            Track* t = track(measurement.get(), serial, ids.at(c));
            QVERIFY(t);
            const auto pairs = t->getScalarSamplePairs();
            QCOMPARE(pairs.first.size(), int(kSamples));
            // Settled after the first second; the Madgwick estimate keeps moving a little
            // around its answer, so the last 0.2 s are averaged.
            double mean = 0;
            // Indices 2800 to 2999: the last 200 samples, each added as a 1/200 share of the mean.
            for (int i = pairs.second.size() - 200; i < pairs.second.size(); ++i)
                mean += pairs.second.at(i) / 200;
            // A tolerance of 2e-3 rad is about 0.11 degrees; the message names the component, the
            // serial in hex and the mean found.
            QVERIFY2(std::fabs(mean - angles.at(c)) < 2e-3,
                     qPrintable(QStringLiteral("%1 of %2: %3").arg(c).arg(serial, 0, 16).arg(mean)));
        }
    }
}

QTEST_MAIN(tst_OrientationProcessing)
#include "tst_orientationprocessing.moc"
