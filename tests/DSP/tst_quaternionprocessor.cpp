/*
 * Tests QuaternionProcessor at two levels: single Madgwick and Mahony update steps, called
 * directly through step() and checked against closed-form rotations, gravity tilts and exact
 * arithmetic; and whole runs over a Measurement's device tracks, whose stored quaternion tracks
 * are checked against golden tables or against a QuaternionProcessor stepped by hand on the same
 * inputs. init() starts a fresh track session named after each test function, builds a 100 Hz
 * Measurement and attaches a new processor to it. cleanup() destroys the processor before it
 * unloads and releases the measurement. The helpers in the anonymous namespace do quaternion
 * arithmetic in (w, x, y, z) order.
 */
#include "DSP/QuaternionProcessor.h"
#include "Datalayer/Measurement.h"
#include "GoldenTable.h"
#include "MeasurementTesting.h"
#include "ProcessorTesting.h"
#include "TrackTesting.h"

#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <cmath>
#include <memory>

using namespace ProcessorTesting;
using Values = QList<double>;
using Quat = std::array<double, 4>;

// Registers Quat as a metatype so it can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Quat)

namespace {
// The device the session helpers use, so track() and addScalarTrack() find this device's tracks.
constexpr quint64 kSerial = TrackTesting::kDevice;
constexpr quint64 kOtherSerial = 0xdef;
// These two values go to the "quatAlgo" attribute and also choose the update in step() and the
// output track in stored().
constexpr int kMadgwick = Processor::QUAT_MADGWICK;
constexpr int kMahony = Processor::QUAT_MAHONY;

// One device's recording as the sensor stores it: gyroscope in degrees per second.
struct Recording
{
    // One sample number per sample, shared by every axis list: index i in each of gyro, acc and
    // mag belongs to numbers[i].
    QList<quint32> numbers;
    // Three lists, one per axis, start out empty so that add() can append by axis index.
    QList<Values> gyro{{}, {}, {}};
    QList<Values> acc{{}, {}, {}};
    // Either empty or exactly three lists as long as numbers. addRecording() checks isEmpty() to
    // decide whether to create magnetometer tracks at all.
    QList<Values> mag; // empty: no magnetometer

    // Appends one sample. g and a each need at least three entries, and mag is left untouched, so
    // tests that want a field fill it separately.
    void add(quint32 n, const Values& g, const Values& a)
    {
        numbers << n;
        for (int i = 0; i < 3; ++i) {
            gyro[i] << g.at(i);
            acc[i] << a.at(i);
        }
    }
};

// Reads the filter's public state fields in w, x, y, z order, so the result can be passed to the
// arithmetic helpers below.
Quat state(const QuaternionProcessor& p)
{
    return {p.q0, p.q1, p.q2, p.q3};
}

// Overwrites the filter state without normalising, so callers pass a unit quaternion.
void setState(QuaternionProcessor& p, const Quat& q)
{
    p.q0 = q[0];
    p.q1 = q[1];
    p.q2 = q[2];
    p.q3 = q[3];
}

// Hamilton product a (x) b with w first. For example, (0, 1, 0, 0) (x) (0, 0, 1, 0) gives (0, 0,
// 0, 1), which is i times j equals k.
Quat multiply(const Quat& a, const Quat& b)
{
    return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3], a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1], a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

// Takes q by value and divides each component by the Euclidean norm, so the caller's copy is not
// changed.
Quat normalised(Quat q)
{
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& c : q)
        c /= n;
    return q;
}

// The axis need not be a unit vector, because the half-angle sine is divided by its length. For
// example, axis (1, 1, 0) with angle pi/2 gives (0.7071, 0.5, 0.5, 0).
Quat axisAngle(double x, double y, double z, double angle)
{
    const double n = std::sqrt(x * x + y * y + z * z);
    const double s = std::sin(angle / 2) / n;
    return {std::cos(angle / 2), x * s, y * s, z * s};
}

// Gravity (earth z) in the sensor frame of orientation q (sensor to earth).
std::array<double, 3> gravityInSensor(const Quat& q)
{
    // Third row of the rotation matrix of q. At (1, 0, 0, 0) it gives (0, 0, 1). For 30 degrees
    // about x, with q = (cos 15°, sin 15°, 0, 0), it gives (0, sin 30°, cos 30°) = (0, 0.5,
    // 0.866).
    return {2 * (q[1] * q[3] - q[0] * q[2]), 2 * (q[0] * q[1] + q[2] * q[3]),
            q[0] * q[0] - q[1] * q[1] - q[2] * q[2] + q[3] * q[3]};
}

// Twelve significant digits per component, enough to tell values apart in the failure messages.
QString text(const Quat& q)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(q[0], 0, 'g', 12).arg(q[1], 0, 'g', 12).arg(q[2], 0, 'g', 12).arg(
        q[3], 0, 'g', 12);
}

// Same rotation within tolerance (q and -q are the same rotation).
bool sameRotation(const Quat& a, const Quat& b, double tolerance)
{
    // plus tracks the largest component deviation from b, and minus the largest from -b. For a =
    // (1, 0, 0, 0) and b = (-1, 0, 0, 0), plus is 2 and minus is 0, so they count as the same
    // rotation.
    double plus = 0;
    double minus = 0;
    for (int i = 0; i < 4; ++i) {
        plus = std::max(plus, std::fabs(a[i] - b[i]));
        minus = std::max(minus, std::fabs(a[i] + b[i]));
    }
    return std::min(plus, minus) <= tolerance;
}

// Each vector needs three entries. The magnetometer vector is always passed, and the rows named
// IMU pass (0, 0, 0).
void step(QuaternionProcessor& p, int algo, const Values& g, const Values& a, const Values& m)
{
    if (algo == kMadgwick)
        p.MadgwickAHRSupdate(g[0], g[1], g[2], a[0], a[1], a[2], m[0], m[1], m[2]);
    else
        p.MahonyAHRSupdate(g[0], g[1], g[2], a[0], a[1], a[2], m[0], m[1], m[2]);
}

// How close a still sensor's estimate comes: Madgwick's normalised gradient step keeps the
// estimate moving by beta / rate around the answer; Mahony's feedback settles.
double settled(int algo, double rate)
{
    // At 200 Hz the Madgwick bound is 2 * 0.866 * pi / 3 / 200 ≈ 0.00907, and at 100 Hz about
    // 0.0181. Mahony is held to a fixed 1e-6 at any rate.
    return algo == kMadgwick ? 2.0 * std::sqrt(0.75) * M_PI / 3 / rate : 1e-6;
}

// The stored quaternions of a device as (w, x, y, z) per sample.
QPair<QList<quint32>, QList<Values>> stored(Measurement* m, quint64 serial, int algo)
{
    // If the device has no output track for the algorithm, an empty pair comes back, so size
    // checks read 0 rather than crashing.
    Track* t = track(m, serial, algo == kMadgwick ? Track::DSP_QUAT_MADGWICK : Track::DSP_QUAT_MAHONY);
    if (!t)
        return {};
    // First holds the sample numbers and second holds one four-value list per sample.
    return t->getVectorSamplePairs();
}
} // namespace

// The Madgwick and Mahony filters and the processor that runs them over every device.
class tst_QuaternionProcessor : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls initTestCase once before all tests, and init and cleanup around every test
    // function and data row.
    void initTestCase();
    void init();
    void cleanup();

    // The filter steps.
    void gyroscopeOnlyFollowsTheClosedFormRotation_data();
    void gyroscopeOnlyFollowsTheClosedFormRotation();
    void stillSensorConvergesToTheTiltOfGravity_data();
    void stillSensorConvergesToTheTiltOfGravity();
    void unitNormAfterEveryStep_data();
    void unitNormAfterEveryStep();
    void zeroAccelerationIntegratesOnlyTheGyroscope_data();
    void zeroAccelerationIntegratesOnlyTheGyroscope();
    void stillLevelSensorStaysFinite_data();
    void stillLevelSensorStaysFinite();
    void periodFollowsTheLatestRate_data();
    void periodFollowsTheLatestRate();

    // The processor.
    void recordingMatchesIndependentFilters_data();
    void recordingMatchesIndependentFilters();
    void gyroscopeDegreesPerSecondBecomeRadians_data();
    void gyroscopeDegreesPerSecondBecomeRadians();
    void filterRateFromMeasurementAndDownSampling_data();
    void filterRateFromMeasurementAndDownSampling();
    void everySampleNumberOfTheAccelerationRange();
    void downSampledAccelerationRunsOncePerSampleNumber();
    void shorterInputEndsTheRun_data();
    void shorterInputEndsTheRun();
    void devicesWithoutInputsOrAlgorithm();
    void twoDevicesInOneRunEqualEachAlone_data();
    void twoDevicesInOneRunEqualEachAlone();
    void abortedRunWritesNothing();
    void longRunWrittenChunkByChunk_data();
    void longRunWrittenChunkByChunk();

private:
    // accFactor is set as the down-sampling factor on the three acceleration tracks only. With the
    // default 0 the filter runs at the plain sampling rate, as the rate test's rows show.
    void addRecording(Measurement* m, quint64 serial, const Recording& r, quint16 accFactor = 0);
    // Every measurement this test builds has type 3, whose filter rate comes from the sampling
    // rate divided by the acceleration down-sampling factor.
    std::unique_ptr<Measurement> newMeasurement(quint64 id, quint16 rate);

    // One temporary directory holds the session files of all test functions for the whole run.
    QTemporaryDir tmp;
    // Created once in initTestCase and kept alive across every test function.
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<Measurement> measurement;
    std::unique_ptr<QuaternionProcessor> processor;
};

void tst_QuaternionProcessor::initTestCase()
{
    // Without a usable temporary directory no session can be started, so the whole case stops
    // here.
    QVERIFY(tmp.isValid());
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_QuaternionProcessor::init()
{
    // Each test function gets its own session name, so tracks written by one test do not show up
    // in another.
    TrackTesting::beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
    measurement = newMeasurement(TrackTesting::kMeasurement, 100);
    processor = std::make_unique<QuaternionProcessor>();
    // Each test starts from a newly constructed processor, so no filter state or attribute carries
    // over between test functions.
    processor->setInputMeasurement(measurement.get());
}

void tst_QuaternionProcessor::cleanup()
{
    // The processor holds the measurement pointer, so it is destroyed before the measurement goes.
    processor.reset();
    // Track data is unloaded before the Measurement object is released.
    measurement->unloadAllData();
    measurement.reset();
}

std::unique_ptr<Measurement> tst_QuaternionProcessor::newMeasurement(quint64 id, quint16 rate)
{
    // Created with no parent and the given id; the caller owns it through the unique_ptr.
    auto m = std::make_unique<Measurement>(nullptr, id);
    m->setMeasurementType(3);
    m->setSamplingRate(rate);
    return m;
}

void tst_QuaternionProcessor::addRecording(Measurement* m, quint64 serial, const Recording& r, quint16 accFactor)
{
    // The device is registered before any of its tracks are added.
    m->addDeviceToMeasurement(serial);
    const QList<Track::TrackIDs> acc{Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
    const QList<Track::TrackIDs> raw{Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW};
    const QList<Track::TrackIDs> comp{Track::DSP_GYR_X_COMP, Track::DSP_GYR_Y_COMP, Track::DSP_GYR_Z_COMP};
    const QList<Track::TrackIDs> mag{Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP};
    // The same gyroscope values go into both the raw and the compensated tracks, so both cover the
    // same sample numbers.
    for (int i = 0; i < 3; ++i) {
        // Only the acceleration tracks get the down-sampling factor, which sets the filter rate.
        addScalarTrack(m, serial, acc.at(i), r.numbers, r.acc.at(i))->setDownSamplingFactor(accFactor);
        addScalarTrack(m, serial, raw.at(i), r.numbers, r.gyro.at(i));
        addScalarTrack(m, serial, comp.at(i), r.numbers, r.gyro.at(i));
        // Magnetometer tracks exist only when the recording has a field, so the device is
        // processed with or without one.
        if (!r.mag.isEmpty())
            addScalarTrack(m, serial, mag.at(i), r.numbers, r.mag.at(i));
    }
}

// --- The filter steps ---

void tst_QuaternionProcessor::gyroscopeOnlyFollowsTheClosedFormRotation_data()
{
    // Each row holds the algorithm, a constant angular rate in rad/s, and a magnetometer vector
    // that is zero except in the last row.
    QTest::addColumn<int>("algo");
    QTest::addColumn<Values>("rate"); // rad/s
    QTest::addColumn<Values>("mag");
    // Every case runs once for each algorithm, and the row names are prefixed with the algorithm.
    for (int algo : {kMadgwick, kMahony}) {
        const QByteArray name = algo == kMadgwick ? "Madgwick" : "Mahony";
        QTest::newRow(name + ", 1 rad/s about x") << algo << Values{1, 0, 0} << Values{0, 0, 0};
        QTest::newRow(name + ", -2.5 rad/s about y") << algo << Values{0, -2.5, 0} << Values{0, 0, 0};
        QTest::newRow(name + ", 4 rad/s about z") << algo << Values{0, 0, 4} << Values{0, 0, 0};
        QTest::newRow(name + ", oblique axis") << algo << Values{0.6, -0.8, 1.2} << Values{0, 0, 0};
        QTest::newRow(name + ", with a magnetometer") << algo << Values{0.3, 0.2, -1.5} << Values{0.3, 0.1, -0.5};
    }
}

void tst_QuaternionProcessor::gyroscopeOnlyFollowsTheClosedFormRotation()
{
    QFETCH(int, algo);
    QFETCH(Values, rate);
    QFETCH(Values, mag);
    QuaternionProcessor p;
    // At 1 kHz, 2000 steps cover 2 s. With zero acceleration the filters only integrate the
    // gyroscope.
    p.setSampleFreq(1000.0);
    const int steps = 2000;
    for (int i = 0; i < steps; ++i)
        step(p, algo, rate, {0, 0, 0}, mag);
    // The closed form is a turn about the rate vector by |rate| * 2 s. For 1 rad/s about x that is
    // 2 rad, which gives (cos 1, sin 1, 0, 0) ≈ (0.5403, 0.8415, 0, 0).
    const double w = std::sqrt(rate[0] * rate[0] + rate[1] * rate[1] + rate[2] * rate[2]);
    const Quat expected = axisAngle(rate[0], rate[1], rate[2], w * steps / p.getSampleFreq());
    // The comparison goes through sameRotation because q and -q describe the same rotation.
    QVERIFY2(sameRotation(state(p), expected, 5e-5), qPrintable(text(state(p)) + " vs " + text(expected)));
    // With no acceleration the integral feedback must stay at exactly zero for both algorithms.
    QCOMPARE(p.integralFBx, 0.0);
}

void tst_QuaternionProcessor::stillSensorConvergesToTheTiltOfGravity_data()
{
    // Each row gives the algorithm, the orientation that produces the measured gravity, and an
    // optional field that is held still.
    QTest::addColumn<int>("algo");
    QTest::addColumn<Quat>("tilt");
    QTest::addColumn<Values>("mag");
    for (int algo : {kMadgwick, kMahony}) {
        const QByteArray name = algo == kMadgwick ? "Madgwick" : "Mahony";
        QTest::newRow(name + ", 30 degrees about x") << algo << axisAngle(1, 0, 0, M_PI / 6) << Values{0, 0, 0};
        QTest::newRow(name + ", -50 degrees about y") << algo << axisAngle(0, 1, 0, -M_PI * 50 / 180)
                                                      << Values{0, 0, 0};
        QTest::newRow(name + ", 120 degrees about x+y") << algo << axisAngle(1, 1, 0, M_PI * 2 / 3)
                                                        << Values{0, 0, 0};
        QTest::newRow(name + ", 40 degrees about x, with a field")
            << algo << axisAngle(1, 0, 0, M_PI * 40 / 180) << Values{0.4, 0.1, -0.8};
    }
}

void tst_QuaternionProcessor::stillSensorConvergesToTheTiltOfGravity()
{
    QFETCH(int, algo);
    QFETCH(Quat, tilt);
    QFETCH(Values, mag);
    QuaternionProcessor p;
    // 8000 steps at 200 Hz are 40 s of a sensor held still at the given tilt.
    p.setSampleFreq(200.0);
    // gravityInSensor of a unit quaternion is a unit vector, so g can be compared directly with
    // the estimate's gravity.
    const auto g = gravityInSensor(tilt);
    // Scaled: the filters use only the direction.
    const Values acc{g[0] * 9.81, g[1] * 9.81, g[2] * 9.81};
    for (int i = 0; i < 8000; ++i)
        step(p, algo, {0, 0, 0}, acc, mag);
    // Only the gravity direction is compared, not the whole quaternion, because gravity does not
    // fix the heading about the vertical.
    const auto estimate = gravityInSensor(state(p));
    for (int i = 0; i < 3; ++i)
        QVERIFY2(std::fabs(estimate[size_t(i)] - g[size_t(i)]) < settled(algo, p.getSampleFreq()),
                 qPrintable(QStringLiteral("axis %1: %2 vs %3").arg(i).arg(estimate[size_t(i)]).arg(g[size_t(i)])));
}

void tst_QuaternionProcessor::unitNormAfterEveryStep_data()
{
    QTest::addColumn<int>("algo");
    QTest::addColumn<bool>("withMag");
    QTest::newRow("Madgwick, IMU") << kMadgwick << false;
    QTest::newRow("Madgwick, with magnetometer") << kMadgwick << true;
    QTest::newRow("Mahony, IMU") << kMahony << false;
    QTest::newRow("Mahony, with magnetometer") << kMahony << true;
}

void tst_QuaternionProcessor::unitNormAfterEveryStep()
{
    QFETCH(int, algo);
    QFETCH(bool, withMag);
    QuaternionProcessor p;
    // At 50 Hz with rates up to 20 rad/s, a single step can turn the estimate by up to 0.4 rad.
    p.setSampleFreq(50.0);
    // A fixed pseudo-random walk with large rates, every tenth acceleration exactly zero.
    quint32 seed = 12345;
    const auto next = [&seed]() {
        // A linear congruential step. Bits 8 to 23 give 0 to 65535, and dividing by 32768 then
        // subtracting 1 maps that to [-1, 1).
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 8) & 0xFFFF) / 32768.0 - 1.0;
    };
    for (int i = 0; i < 5000; ++i) {
        const Values g{next() * 20, next() * 20, next() * 20};
        // The +1 on z keeps most accelerations pointing roughly upward.
        Values a{next() * 2, next() * 2, next() * 2 + 1};
        // Steps 0, 10, 20 and so on use exactly zero acceleration, so the norm is also checked on
        // the path where there is no acceleration.
        if (i % 10 == 0)
            a = {0, 0, 0};
        // The field is drawn only for rows with a magnetometer, so the draw sequence differs
        // between those rows and the IMU rows.
        const Values m = withMag ? Values{next() + 0.5, next(), next() - 0.5} : Values{0, 0, 0};
        step(p, algo, g, a, m);
        const Quat q = state(p);
        const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        // The negated comparison also fails on a NaN norm, which a plain greater-than test would
        // let through.
        if (!(std::fabs(norm - 1.0) < 1e-12))
            QFAIL(qPrintable(QStringLiteral("step %1: norm %2").arg(i).arg(norm, 0, 'g', 17)));
    }
}

void tst_QuaternionProcessor::zeroAccelerationIntegratesOnlyTheGyroscope_data()
{
    QTest::addColumn<int>("algo");
    QTest::addColumn<Values>("mag");
    QTest::newRow("Madgwick, IMU") << kMadgwick << Values{0, 0, 0};
    QTest::newRow("Madgwick, with magnetometer") << kMadgwick << Values{0.2, -0.4, 0.7};
    QTest::newRow("Mahony, IMU") << kMahony << Values{0, 0, 0};
    QTest::newRow("Mahony, with magnetometer") << kMahony << Values{0.2, -0.4, 0.7};
}

void tst_QuaternionProcessor::zeroAccelerationIntegratesOnlyTheGyroscope()
{
    QFETCH(int, algo);
    QFETCH(Values, mag);
    QuaternionProcessor p;
    p.setSampleFreq(200.0);
    // An arbitrary orientation, normalised first because setState does not normalise.
    const Quat start = normalised({0.7, 0.1, -0.5, 0.3});
    setState(p, start);
    // Non-zero integral feedback, to show that a zero-acceleration step neither reads nor changes
    // it.
    p.integralFBx = 0.25;
    p.integralFBy = -0.5;
    p.integralFBz = 0.125;
    const Values g{0.9, -1.7, 2.3};
    step(p, algo, g, {0, 0, 0}, mag);
    // q + dt/2 q (x) (0, g), normalised; the stored integral feedback neither changes nor acts.
    const Quat rate = multiply(start, {0, g[0], g[1], g[2]});
    Quat expected;
    for (int i = 0; i < 4; ++i)
        expected[size_t(i)] = start[size_t(i)] + 0.5 * rate[size_t(i)] / p.getSampleFreq();
    expected = normalised(expected);
    QVERIFY2(sameRotation(state(p), expected, 1e-14), qPrintable(text(state(p)) + " vs " + text(expected)));
    QCOMPARE(p.integralFBx, 0.25);
    QCOMPARE(p.integralFBy, -0.5);
    QCOMPARE(p.integralFBz, 0.125);
}

void tst_QuaternionProcessor::stillLevelSensorStaysFinite_data()
{
    QTest::addColumn<int>("algo");
    QTest::addColumn<Values>("mag");
    // At the start orientation gravity and field agree with the estimate: the gradient is zero.
    QTest::newRow("Madgwick, IMU") << kMadgwick << Values{0, 0, 0};
    QTest::newRow("Madgwick, field along x") << kMadgwick << Values{25, 0, 0};
    QTest::newRow("Mahony, IMU") << kMahony << Values{0, 0, 0};
}

void tst_QuaternionProcessor::stillLevelSensorStaysFinite()
{
    QFETCH(int, algo);
    QFETCH(Values, mag);
    QuaternionProcessor p;
    p.setSampleFreq(100.0);
    // 100 steps of a level, still sensor must leave the state at exactly (1, 0, 0, 0), with no NaN
    // or drift.
    for (int i = 0; i < 100; ++i)
        step(p, algo, {0, 0, 0}, {0, 0, 1}, mag);
    QCOMPARE(state(p), (Quat{1, 0, 0, 0}));
    // Later samples are still filtered normally.
    const Quat tilt = axisAngle(0, 1, 0, 0.3);
    const auto g = gravityInSensor(tilt);
    for (int i = 0; i < 4000; ++i)
        step(p, algo, {0, 0, 0}, {g[0], g[1], g[2]}, {0, 0, 0});
    // The whole quaternion is compared with a Madgwick tolerance of about 0.0181 at 100 Hz, or
    // 1e-6 for Mahony.
    QVERIFY2(sameRotation(state(p), tilt, settled(algo, p.getSampleFreq())), qPrintable(text(state(p))));
}

// --- The processor ---

void tst_QuaternionProcessor::periodFollowsTheLatestRate_data()
{
    QTest::addColumn<int>("algo");
    QTest::addColumn<double>("earlier");
    // earlier is set first and then overwritten by rate. Only the last value may decide the step
    // period.
    QTest::addColumn<double>("rate");
    for (int algo : {kMadgwick, kMahony}) {
        const QByteArray name = algo == kMadgwick ? "Madgwick" : "Mahony";
        QTest::newRow(name + ", 50 Hz, then 200 Hz") << algo << 50.0 << 200.0;
        // 1/33 has no exact binary form, so this row catches a period that is computed differently
        // from 1 / rate.
        QTest::newRow(name + ", 1000 Hz, then 33 Hz (no binary fraction)") << algo << 1000.0 << 33.0;
        QTest::newRow(name + ", 64 Hz set twice") << algo << 64.0 << 64.0;
    }
}

void tst_QuaternionProcessor::periodFollowsTheLatestRate()
{
    QFETCH(int, algo);
    QFETCH(double, earlier);
    QFETCH(double, rate);
    QuaternionProcessor p;
    // The rate is set twice; getSampleFreq() must return exactly the second value.
    p.setSampleFreq(earlier);
    p.setSampleFreq(rate);
    QCOMPARE(p.getSampleFreq(), rate);
    // From rest without acceleration both filters only integrate the gyroscope: one step turns
    // (1, 0, 0, 0) into (1, g / 2 * (1 / rate)), normalised, to the last bit.
    const Values g{0.3, -0.2, 0.5};
    step(p, algo, g, {0, 0, 0}, {0, 0, 0});
    // The expected value is built from the same operations, 1 / rate and then the reciprocal norm,
    // so bitwise equality can hold. At 200 Hz, for example, x is 0.5 * 0.3 * 0.005 = 0.00075
    // before normalising.
    Quat expected{1.0, 0.5 * g[0] * (1.0 / rate), 0.5 * g[1] * (1.0 / rate), 0.5 * g[2] * (1.0 / rate)};
    const double recipNorm = 1.0
        / std::sqrt(expected[0] * expected[0] + expected[1] * expected[1] + expected[2] * expected[2]
                    + expected[3] * expected[3]);
    for (double& component : expected)
        component *= recipNorm;
    // Exact equality on purpose: any other way of computing the period changes the last bits.
    QVERIFY2(state(p) == expected, qPrintable(text(state(p)) + " vs " + text(expected)));
}

void tst_QuaternionProcessor::recordingMatchesIndependentFilters_data()
{
    // name selects the golden table section that holds the expected w, x, y and z columns for that
    // case. The shared inputs are in the section "recording".
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("algo");
    QTest::addColumn<bool>("withMag");
    QTest::newRow("Madgwick with magnetometer") << "madgwick_marg" << kMadgwick << true;
    QTest::newRow("Madgwick without magnetometer") << "madgwick_imu" << kMadgwick << false;
    QTest::newRow("Mahony with magnetometer") << "mahony_marg" << kMahony << true;
    QTest::newRow("Mahony without magnetometer") << "mahony_imu" << kMahony << false;
}

void tst_QuaternionProcessor::recordingMatchesIndependentFilters()
{
    QFETCH(QString, name);
    QFETCH(int, algo);
    QFETCH(bool, withMag);
    GoldenTable golden;
    // The run stops with the loader's error text if the table file cannot be read.
    QVERIFY2(golden.load(QStringLiteral("quaternion.golden")), qPrintable(golden.error()));
    const QString in = QStringLiteral("recording");
    // The sampling rate comes from the table, so the filter period matches the one the expected
    // values were computed with.
    measurement->setSamplingRate(quint16(golden.values(in, QStringLiteral("rate")).at(0)));
    // Sample numbers are consecutive from this first value, one per row of the table.
    const auto first = quint32(golden.values(in, QStringLiteral("first")).at(0));
    Recording r;
    const QStringList gyro{"gx", "gy", "gz"};
    const QStringList acc{"ax", "ay", "az"};
    const QStringList mag{"mx", "my", "mz"};
    // The row count is taken from the gx column, and every other input column is used at the same
    // length.
    const size_t count = golden.values(in, QStringLiteral("gx")).size();
    for (int i = 0; i < 3; ++i) {
        for (double v : golden.values(in, gyro.at(i)))
            r.gyro[i] << v;
        for (double v : golden.values(in, acc.at(i)))
            r.acc[i] << v;
        if (withMag) {
            // r.mag starts out empty, so one list is appended per axis, which gives the three
            // lists addRecording() expects.
            r.mag << Values();
            for (double v : golden.values(in, mag.at(i)))
                r.mag[i] << v;
        }
    }
    for (size_t i = 0; i < count; ++i)
        r.numbers << first + quint32(i);
    // No down-sampling factor, so the filter runs at the table's rate.
    addRecording(measurement.get(), kSerial, r);

    processor->setAttribute(QStringLiteral("quatAlgo"), algo);
    processor->calcDeviceQuaternions(kSerial);
    const auto out = stored(measurement.get(), kSerial, algo);
    // Every input sample number must appear exactly once in the output, in order.
    QCOMPARE(out.first, r.numbers);
    const QStringList columns{"w", "x", "y", "z"};
    for (int c = 0; c < 4; ++c) {
        std::vector<double> actual;
        for (const Values& q : out.second)
            actual.push_back(q.at(c));
        // mismatch() returns an empty string when every value is within 1e-9; otherwise its text
        // goes into the failure message.
        const QString diff = GoldenTable::mismatch(actual, golden.values(name, columns.at(c)), 1e-9);
        QVERIFY2(diff.isEmpty(), qPrintable(columns.at(c) + ": " + diff));
    }
}

void tst_QuaternionProcessor::gyroscopeDegreesPerSecondBecomeRadians_data()
{
    QTest::addColumn<int>("algo");
    QTest::addColumn<Values>("rate"); // stored, deg/s
    QTest::addColumn<Quat>("expected");
    // h = sqrt(0.5) = cos 45° = sin 45°, so (h, 0, 0, h) is a 90-degree turn about z.
    const double h = std::sqrt(0.5);
    // 100 samples at 100 Hz: one second of turning.
    for (int algo : {kMadgwick, kMahony}) {
        const QByteArray name = algo == kMadgwick ? "Madgwick" : "Mahony";
        QTest::newRow(name + ", 90 deg/s about z for 1 s") << algo << Values{0, 0, 90} << Quat{h, 0, 0, h};
        // 180/pi deg/s equals 1 rad/s, so one second gives a turn of exactly 1 rad.
        QTest::newRow(name + ", 180/pi deg/s about x: 1 rad") << algo << Values{180 / M_PI, 0, 0}
                                                              << axisAngle(1, 0, 0, 1.0);
    }
}

void tst_QuaternionProcessor::gyroscopeDegreesPerSecondBecomeRadians()
{
    QFETCH(int, algo);
    QFETCH(Values, rate);
    QFETCH(Quat, expected);
    Recording r;
    // Samples 0 to 99 at the 100 Hz set in init(), with zero acceleration, so the filter only
    // integrates the converted gyroscope rate.
    for (quint32 n = 0; n < 100; ++n)
        r.add(n, rate, {0, 0, 0});
    addRecording(measurement.get(), kSerial, r);
    processor->setAttribute(QStringLiteral("quatAlgo"), algo);
    processor->calcDeviceQuaternions(kSerial);
    const auto out = stored(measurement.get(), kSerial, algo);
    // The 100 inputs must give 100 outputs.
    QCOMPARE(out.first.size(), 100);
    const Values& last = out.second.last();
    // Stored as (q0, q1, -q2, -q3).
    const Quat q{last[0], last[1], -last[2], -last[3]};
    // 1e-4 allows for the step-by-step integration error over 100 steps.
    QVERIFY2(sameRotation(q, expected, 1e-4), qPrintable(text(q) + " vs " + text(expected)));
}

void tst_QuaternionProcessor::filterRateFromMeasurementAndDownSampling_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("factor");
    QTest::addColumn<double>("expected");
    // 100 / 3 is truncated to 33 rather than 33.33.
    QTest::newRow("rate 100, factor 3: integer division") << 3 << 100 << 3 << 33.0;
    // A factor of 0 leaves the rate unchanged, just as a factor of 1 does.
    QTest::newRow("rate 1000, factor 0: the rate itself") << 3 << 1000 << 0 << 1000.0;
    QTest::newRow("rate 1000, factor 1") << 3 << 1000 << 1 << 1000.0;
    // Type 1 ignores the stored 500 and uses 64, which the factor 2 halves to 32.
    QTest::newRow("activity measurement: 64 whatever is stored") << 1 << 500 << 2 << 32.0;
    QTest::newRow("type 2: 20") << 2 << 500 << 0 << 20.0;
}

void tst_QuaternionProcessor::filterRateFromMeasurementAndDownSampling()
{
    QFETCH(int, type);
    QFETCH(int, rate);
    QFETCH(int, factor);
    QFETCH(double, expected);
    measurement->setMeasurementType(type);
    measurement->setSamplingRate(quint16(rate));
    Recording r;
    // A single sample at number 5 is enough, because only the rate picked for the run is checked.
    r.add(5, {0, 0, 0}, {0, 0, 1});
    addRecording(measurement.get(), kSerial, r, quint16(factor));
    processor->setAttribute(QStringLiteral("quatAlgo"), kMahony);
    processor->calcDeviceQuaternions(kSerial);
    // The processor keeps the rate of its last run, so it can be read back after
    // calcDeviceQuaternions().
    QCOMPARE(processor->getSampleFreq(), expected);
}

void tst_QuaternionProcessor::everySampleNumberOfTheAccelerationRange()
{
    // Samples at 10, 11 and 13: the filter also runs at 12, with the inputs of 11.
    Recording r;
    r.add(10, {10, -20, 30}, {0.1, 0.2, 1.0});
    r.add(11, {-40, 50, 5}, {0.3, -0.1, 0.9});
    r.add(13, {7, 8, -9}, {-0.2, 0.1, 1.1});
    // A field is included so that the gap-filling sample also reuses the magnetometer inputs of
    // number 11.
    r.mag = {{20, 21, 22}, {5, 4, 3}, {-30, -31, -32}};
    addRecording(measurement.get(), kSerial, r);
    // Both algorithms run on the same device one after the other, each into its own output track.
    for (int algo : {kMadgwick, kMahony}) {
        processor->setAttribute(QStringLiteral("quatAlgo"), algo);
        processor->calcDeviceQuaternions(kSerial);
        const auto out = stored(measurement.get(), kSerial, algo);
        QCOMPARE(out.first, (QList<quint32>{10, 11, 12, 13}));

        QuaternionProcessor direct;
        // The hand-run filter uses the 100 Hz from init(), and the recording has no down-sampling.
        direct.setSampleFreq(100.0);
        const double k = M_PI / 180;
        // The indices 0, 1, 1 and 2 replay the samples numbered 10, 11, 11 and 13, so the missing
        // number 12 repeats 11's inputs.
        for (int i : {0, 1, 1, 2}) {
            // The gyroscope is stored in deg/s; k converts it to rad/s, as the processor must.
            step(direct, algo, {r.gyro[0][i] * k, r.gyro[1][i] * k, r.gyro[2][i] * k},
                 {r.acc[0][i], r.acc[1][i], r.acc[2][i]}, {r.mag[0][i], r.mag[1][i], r.mag[2][i]});
        }
        const Values& last = out.second.last();
        // The last output is compared exactly, with the stored sign convention of negated q2 and
        // q3.
        QCOMPARE(last, (Values{direct.q0, direct.q1, -direct.q2, -direct.q3}));
    }
}

void tst_QuaternionProcessor::downSampledAccelerationRunsOncePerSampleNumber()
{
    // Acceleration every 4th number with factor 4 at rate 400: the filter runs at 100 Hz, four
    // times per acceleration sample, so the turn takes the same time as without down-sampling.
    measurement->setSamplingRate(400);
    Recording r;
    // 100 acceleration samples at 0, 4, …, 396, with a rate of 90 deg/s about z.
    for (quint32 n = 0; n < 400; n += 4)
        r.add(n, {0, 0, 90}, {0, 0, 0});
    // Gyroscope at every number.
    addRecording(measurement.get(), kSerial, r, 4);
    Recording full;
    // Numbers 0 to 396 inclusive are 397 samples, matching the last acceleration number.
    for (quint32 n = 0; n <= 396; ++n)
        full.add(n, {0, 0, 90}, {0, 0, 0});
    const QList<Track::TrackIDs> comp{Track::DSP_GYR_X_COMP, Track::DSP_GYR_Y_COMP, Track::DSP_GYR_Z_COMP};
    // These compensated gyroscope tracks at every number are added after addRecording() has
    // written the same IDs at every 4th number.
    for (int i = 0; i < 3; ++i)
        addScalarTrack(measurement.get(), kSerial, comp.at(i), full.numbers, full.gyro.at(i));
    processor->setAttribute(QStringLiteral("quatAlgo"), kMahony);
    processor->calcDeviceQuaternions(kSerial);
    QCOMPARE(processor->getSampleFreq(), 100.0);
    const auto out = stored(measurement.get(), kSerial, kMahony);
    // The output covers every number from 0 to 396, not just the 100 acceleration numbers.
    QCOMPARE(out.first.size(), 397);
    QCOMPARE(out.first.last(), 396u);
    // 397 steps of 0.01 s at pi/2 rad/s.
    const Values& last = out.second.last();
    const Quat q{last[0], last[1], -last[2], -last[3]};
    // 397 steps of 0.01 s at pi/2 rad/s give 3.97 * pi/2 ≈ 6.236 rad about z.
    const Quat expected = axisAngle(0, 0, 1, M_PI / 2 * 3.97);
    QVERIFY2(sameRotation(q, expected, 1e-4), qPrintable(text(q) + " vs " + text(expected)));
}

void tst_QuaternionProcessor::shorterInputEndsTheRun_data()
{
    // The ID of the one track that is cut short, its down-sampling factor, and the last sample
    // number expected in the output.
    QTest::addColumn<int>("shortTrack");
    QTest::addColumn<quint16>("shortFactor");
    QTest::addColumn<quint32>("lastOutput");
    QTest::newRow("gyroscope y ends at 49") << int(Track::DSP_GYR_Y_COMP) << quint16(0) << 49u;
    QTest::newRow("acceleration z ends at 49") << int(Track::MPU9250_ACC_Z_RAW) << quint16(0) << 49u;
    QTest::newRow("magnetometer x ends at 49") << int(Track::MAG_X_COMP) << quint16(0) << 49u;
    // With factor 10 the short track has samples at 0, 10, 20, 30 and 40. The sample at 40 counts
    // for numbers up to 49, so the run still ends at 49.
    QTest::newRow("magnetometer z at every 10th number up to 40 speaks for 41 to 49")
        << int(Track::MAG_Z_COMP) << quint16(10) << 49u;
}

void tst_QuaternionProcessor::shorterInputEndsTheRun()
{
    QFETCH(int, shortTrack);
    QFETCH(quint16, shortFactor);
    QFETCH(quint32, lastOutput);
    Recording r;
    // Three magnetometer lists, filled with 10, 11 and 12 per axis in the loop.
    r.mag = {{}, {}, {}};
    for (quint32 n = 0; n < 100; ++n) {
        r.add(n, {1, 2, 3}, {0.1, 0.2, 1});
        for (int i = 0; i < 3; ++i)
            r.mag[i] << 10.0 + i;
    }
    // Every track covers 0 to 99 before one of them is replaced by a shorter one.
    addRecording(measurement.get(), kSerial, r);
    // The short track: numbers 0..49, or every factor-th number up to 49.
    QList<quint32> numbers;
    Values values;
    // The step is max(factor, 1), so a factor of 0 steps by one and gives 50 numbers.
    for (quint32 n = 0; n < 50; n += std::max<quint16>(shortFactor, 1)) {
        numbers << n;
        values << 1.0;
    }
    addScalarTrack(measurement.get(), kSerial, Track::TrackIDs(shortTrack), numbers, values)
        ->setDownSamplingFactor(shortFactor);
    processor->setAttribute(QStringLiteral("quatAlgo"), kMadgwick);
    processor->calcDeviceQuaternions(kSerial);
    const auto out = stored(measurement.get(), kSerial, kMadgwick);
    // The run must start at 0 and stop at the short track's end without skipping: size equals last
    // + 1.
    QCOMPARE(out.first.first(), 0u);
    QCOMPARE(out.first.last(), lastOutput);
    QCOMPARE(out.first.size(), int(lastOutput) + 1);
}

void tst_QuaternionProcessor::devicesWithoutInputsOrAlgorithm()
{
    Recording r;
    for (quint32 n = 0; n < 10; ++n)
        r.add(n, {1, 2, 3}, {0.1, 0.2, 1});
    addRecording(measurement.get(), kSerial, r);
    // The other device has acceleration but no raw gyroscope.
    measurement->addDeviceToMeasurement(kOtherSerial);
    // The other device gets one acceleration sample per axis and no gyroscope tracks at all.
    addScalarTrack(measurement.get(), kOtherSerial, Track::MPU9250_ACC_X_RAW, {1}, {1});
    addScalarTrack(measurement.get(), kOtherSerial, Track::MPU9250_ACC_Y_RAW, {1}, {1});
    addScalarTrack(measurement.get(), kOtherSerial, Track::MPU9250_ACC_Z_RAW, {1}, {1});

    // 7 is neither algorithm value, so the run must write neither output track.
    processor->setAttribute(QStringLiteral("quatAlgo"), 7);
    processor->calcDeviceQuaternions(kSerial);
    QVERIFY(!track(measurement.get(), kSerial, Track::DSP_QUAT_MADGWICK));
    QVERIFY(!track(measurement.get(), kSerial, Track::DSP_QUAT_MAHONY));

    processor->setAttribute(QStringLiteral("quatAlgo"), kMahony);
    // startProcessing() goes over every device of the measurement, not just one.
    processor->startProcessing();
    // The device without gyroscope inputs gets no output track, while the full device is processed
    // normally.
    QVERIFY(!track(measurement.get(), kOtherSerial, Track::DSP_QUAT_MAHONY));
    QCOMPARE(stored(measurement.get(), kSerial, kMahony).first.size(), 10);
}

void tst_QuaternionProcessor::twoDevicesInOneRunEqualEachAlone_data()
{
    QTest::addColumn<int>("algo");
    QTest::newRow("Madgwick") << kMadgwick;
    QTest::newRow("Mahony") << kMahony;
}

void tst_QuaternionProcessor::twoDevicesInOneRunEqualEachAlone()
{
    QFETCH(int, algo);
    // Both tilted and turning, so the Mahony integral feedback builds up on each.
    Recording first;
    Recording second;
    for (quint32 n = 0; n < 300; ++n) {
        const double t = n / 100.0;
        first.add(n, {20 * std::sin(t), 5, -10}, {0.5, 0.2 + 0.1 * std::sin(3 * t), 0.8});
        second.add(n, {-3, 15 * std::cos(2 * t), 8}, {-0.3, 0.6, 0.7});
    }
    addRecording(measurement.get(), kSerial, first);
    addRecording(measurement.get(), kOtherSerial, second);
    processor->setAttribute(QStringLiteral("quatAlgo"), algo);
    processor->startProcessing();

    // Each device is run again alone in its own measurement, and its output must equal what the
    // shared run stored for it.
    for (const auto& alone : {qMakePair(kSerial, first), qMakePair(kOtherSerial, second)}) {
        // The id is offset by the serial so each single-device measurement is distinct from the
        // main one and from each other.
        auto single = newMeasurement(TrackTesting::kMeasurement + 1 + alone.first, 100);
        addRecording(single.get(), alone.first, alone.second);
        QuaternionProcessor own;
        own.setAttribute(QStringLiteral("quatAlgo"), algo);
        own.setInputMeasurement(single.get());
        own.startProcessing();
        const auto expected = stored(single.get(), alone.first, algo);
        QCOMPARE(expected.first.size(), 300);
        // The comparison covers both the sample numbers and the quaternions.
        QCOMPARE(stored(measurement.get(), alone.first, algo), expected);
        // Unloaded before single goes out of scope at the end of the iteration.
        single->unloadAllData();
    }
}

void tst_QuaternionProcessor::abortedRunWritesNothing()
{
    Recording r;
    for (quint32 n = 0; n < 10; ++n)
        r.add(n, {1, 2, 3}, {0.1, 0.2, 1});
    addRecording(measurement.get(), kSerial, r);
    processor->setAttribute(QStringLiteral("quatAlgo"), kMadgwick);
    // The stop comes before the start; startProcessing() must then leave no output track.
    processor->stopProcessing();
    processor->startProcessing();
    QVERIFY(!track(measurement.get(), kSerial, Track::DSP_QUAT_MADGWICK));
    // Nor does a run that is aborted within a device keep a part of it.
    processor->calcDeviceQuaternions(kSerial);
    // stored() yields an empty pair when no track exists, so size 0 covers both a missing track
    // and an empty one.
    QCOMPARE(stored(measurement.get(), kSerial, kMadgwick).first.size(), 0);
}

void tst_QuaternionProcessor::longRunWrittenChunkByChunk_data()
{
    QTest::addColumn<int>("algo");
    QTest::newRow("Madgwick") << kMadgwick;
    QTest::newRow("Mahony") << kMahony;
}

void tst_QuaternionProcessor::longRunWrittenChunkByChunk()
{
    QFETCH(int, algo);
    // Longer than two output chunks and two read blocks, with acceleration chunks that end
    // elsewhere: every quaternion equals the filter run in one go, and what the run has passed
    // is on disk and out of memory.
    constexpr quint32 kCount = 250000;
    QList<quint32> numbers;
    QList<Values> gyro{{}, {}, {}};
    QList<Values> acc{{}, {}, {}};
    QList<Values> mag{{}, {}, {}};
    for (quint32 n = 0; n < kCount; ++n) {
        const double t = n / 100.0;
        numbers << n;
        for (int i = 0; i < 3; ++i) {
            gyro[i] << 40 * std::sin(0.7 * t + i);
            // z acceleration is held at 0.9, and x and y vary slowly, so the acceleration stays
            // mostly upward.
            acc[i] << (i == 2 ? 0.9 : 0.2 * std::cos(0.3 * t + i));
            mag[i] << 25 * std::cos(0.05 * t + 2 * i);
        }
    }
    measurement->addDeviceToMeasurement(kSerial);
    const QList<Track::TrackIDs> accIds{Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
    const QList<Track::TrackIDs> rawIds{Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW};
    const QList<Track::TrackIDs> compIds{Track::DSP_GYR_X_COMP, Track::DSP_GYR_Y_COMP, Track::DSP_GYR_Z_COMP};
    const QList<Track::TrackIDs> magIds{Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP};
    // Collects the acceleration, compensated gyroscope and magnetometer tracks, which must all be
    // unloaded after the run. The raw gyroscope tracks are not collected.
    QList<Track*> inputs;
    for (int i = 0; i < 3; ++i) {
        // Only the acceleration tracks get the extra 40000 argument, which the comment above ties
        // to their chunks ending at different places.
        inputs << addScalarTrack(measurement.get(), kSerial, accIds.at(i), numbers, acc.at(i), 40000);
        addScalarTrack(measurement.get(), kSerial, rawIds.at(i), numbers, gyro.at(i));
        inputs << addScalarTrack(measurement.get(), kSerial, compIds.at(i), numbers, gyro.at(i));
        inputs << addScalarTrack(measurement.get(), kSerial, magIds.at(i), numbers, mag.at(i));
    }
    processor->setAttribute(QStringLiteral("quatAlgo"), algo);
    processor->calcDeviceQuaternions(kSerial);

    Track* output = track(measurement.get(), kSerial, algo == kMadgwick ? Track::DSP_QUAT_MADGWICK : Track::DSP_QUAT_MAHONY);
    QVERIFY(output);
    // At least three chunks means the output was split more than twice.
    QVERIFY(output->getTrackChunks().size() >= 3);
    // Only the last chunk, the one still being written at the end, stays in memory.
    QCOMPARE(output->getLoadedTrackChunks().size(), 1);
    for (Track* input : qAsConst(inputs))
        QVERIFY2(input->getLoadedTrackChunks().isEmpty(), qPrintable(input->displayName()));

    const auto out = stored(measurement.get(), kSerial, algo);
    QCOMPARE(out.first.size(), int(kCount));
    QuaternionProcessor direct;
    direct.setSampleFreq(100.0);
    const double k = M_PI / 180;
    // The hand-run filter is stepped alongside the stored values, so each sample is checked
    // against the filter state at that same point.
    for (int n = 0; n < int(kCount); ++n) {
        step(direct, algo, {gyro[0][n] * k, gyro[1][n] * k, gyro[2][n] * k}, {acc[0][n], acc[1][n], acc[2][n]},
             {mag[0][n], mag[1][n], mag[2][n]});
        // The sample number and all four values must match exactly, with the stored sign
        // convention. QFAIL stops at the first sample that differs and names it.
        if (out.first.at(n) != quint32(n) || out.second.at(n) != Values{direct.q0, direct.q1, -direct.q2, -direct.q3})
            QFAIL(qPrintable(QStringLiteral("sample %1 differs").arg(n)));
    }
}

// Creates the application object and runs every private slot in order. The moc include is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(tst_QuaternionProcessor)
#include "tst_quaternionprocessor.moc"
