/*
 * Drives Processor's earth-reference calculations on tracks built by hand. Acceleration and
 * magnetometer samples are rotated into the earth frame by a quaternion track, a magnetometer
 * angle is derived from them, and a running speed is estimated from the quaternion alone. Each
 * test adds input tracks to a fresh Measurement through the ProcessorTesting helpers, calls one
 * calc method for kSerial with a null second argument, and reads the output tracks back as sample
 * numbers and values. The cases cover the axis mapping, normalisation, quaternion lookup at or
 * before each sample, unaligned chunks, damaged samples and missing inputs.
 */
#include "DSP/Processor.h"
#include "Datalayer/Measurement.h"
#include "MeasurementTesting.h"
#include "ProcessorTesting.h"
#include "TrackTesting.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

using namespace ProcessorTesting;
using Values = QList<double>;

namespace {
constexpr quint64 kSerial = TrackTesting::kDevice;
// Cosine and sine of 45 degrees, so (h, h, 0, 0) is a unit quaternion for a quarter turn.
const double kHalfRoot = std::sqrt(0.5);

// The single sample values of a scalar track, in order.
Values valuesOf(Track* track)
{
    // A missing track yields an empty list, so a failed output compares as empty instead of being
    // dereferenced.
    return track ? track->getScalarSamplePairs().second : Values();
}

bool near(const Values& actual, const Values& expected, double tolerance)
{
    // Different lengths never match, which also catches dropped or extra samples.
    if (actual.size() != expected.size())
        return false;
    for (int i = 0; i < actual.size(); ++i)
        if (!(std::fabs(actual.at(i) - expected.at(i)) <= tolerance))
            return false;
    return true;
}
} // namespace

// Sensor-frame vectors turned into the earth frame with an orientation track.
class tst_ProcessorEarthReference : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void accelerationRotation_data();
    void accelerationRotation();
    void magnetometerRotationAndAngle_data();
    void magnetometerRotationAndAngle();
    void withoutQuaternionTheOutputsStayEmpty();
    void quaternionAtOrBeforeEachSample();
    void everyChunkOfTheFirstInput();
    void damagedOrMissingValues();
    void runningSpeedEstimation();

private:
    // Earth-frame acceleration of one sample (a) with one quaternion sample (v).
    Values accelerationEarth(const Values& a, const Values& v);

    QTemporaryDir tmp;
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<Measurement> measurement;
    std::unique_ptr<Processor> processor;
};

void tst_ProcessorEarthReference::initTestCase()
{
    QVERIFY(tmp.isValid());
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_ProcessorEarthReference::init()
{
    TrackTesting::beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
    measurement = std::make_unique<Measurement>(nullptr, TrackTesting::kMeasurement);
    processor = std::make_unique<Processor>();
    processor->setInputMeasurement(measurement.get());
}

void tst_ProcessorEarthReference::cleanup()
{
    processor.reset();
    measurement->unloadAllData();
    measurement.reset();
}

Values tst_ProcessorEarthReference::accelerationEarth(const Values& a, const Values& v)
{
    Measurement* m = measurement.get();
    // Each axis and the quaternion get one sample, all numbered 7, so each output track holds one
    // value.
    addScalarTrack(m, kSerial, Track::MPU9250_ACC_X_RAW, {7}, {a.at(0)});
    addScalarTrack(m, kSerial, Track::MPU9250_ACC_Y_RAW, {7}, {a.at(1)});
    addScalarTrack(m, kSerial, Track::MPU9250_ACC_Z_RAW, {7}, {a.at(2)});
    addVectorTrack(m, kSerial, Track::DSP_QUAT_MADGWICK, {7}, {v});
    // A failed calculation gives an empty list, which never matches a three-value expectation.
    if (!processor->calcAccEarthReference(kSerial, nullptr))
        return {};
    // Concatenated as x, y, z, so one sample yields the three earth components in order.
    return valuesOf(track(m, kSerial, Track::ACC_X_EARTH_REF)) + valuesOf(track(m, kSerial, Track::ACC_Y_EARTH_REF))
           + valuesOf(track(m, kSerial, Track::ACC_Z_EARTH_REF));
}

void tst_ProcessorEarthReference::accelerationRotation_data()
{
    QTest::addColumn<Values>("quaternion");
    QTest::addColumn<Values>("expected");
    // Acceleration (1, 2, 3) enters as (-1, -3, 2); the stored (w, a, b, c) turns as (w, a, -c, b).
    const double h = kHalfRoot;
    QTest::newRow("identity") << Values{1, 0, 0, 0} << Values{-1, -3, 2};
    QTest::newRow("90 degrees about the first axis") << Values{h, h, 0, 0} << Values{-1, -2, -3};
    QTest::newRow("90 degrees about the second axis: earth z") << Values{h, 0, h, 0} << Values{3, -1, 2};
    QTest::newRow("90 degrees about the third axis: earth -y") << Values{h, 0, 0, h} << Values{-2, -3, -1};
    // Half a turn about the first axis keeps -1 and negates the other two: (-1, -3, 2) becomes
    // (-1, 3, -2).
    QTest::newRow("180 degrees about the first axis") << Values{0, 1, 0, 0} << Values{-1, 3, -2};
    // (2, 0, 0, 0) has squared norm 4, so the entered (-1, -3, 2) comes out as an identity turn
    // scaled by 4: (-4, -12, 8).
    QTest::newRow("not normalised: scaled by the squared norm") << Values{2, 0, 0, 0} << Values{-4, -12, 8};
}

void tst_ProcessorEarthReference::accelerationRotation()
{
    QFETCH(Values, quaternion);
    QFETCH(Values, expected);
    const Values earth = accelerationEarth({1, 2, 3}, quaternion);
    QStringList got;
    // The values found go into the failure message.
    for (double v : earth)
        got << QString::number(v);
    QVERIFY2(near(earth, expected, 1e-5), qPrintable(got.join(QLatin1Char(' '))));
}

void tst_ProcessorEarthReference::magnetometerRotationAndAngle_data()
{
    QTest::addColumn<Values>("quaternion");
    QTest::addColumn<Values>("expected");
    QTest::addColumn<double>("angle");
    // Field (10, 20, 30) enters as (10, 30, -20).
    QTest::newRow("identity") << Values{1, 0, 0, 0} << Values{10, 30, -20} << -10.0;
    QTest::newRow("90 degrees about the third axis: earth -y")
        << Values{kHalfRoot, 0, 0, kHalfRoot} << Values{20, 30, 10} << -20.0;
}

void tst_ProcessorEarthReference::magnetometerRotationAndAngle()
{
    QFETCH(Values, quaternion);
    QFETCH(Values, expected);
    QFETCH(double, angle);
    Measurement* m = measurement.get();
    addScalarTrack(m, kSerial, Track::MAG_X_COMP, {3}, {10});
    addScalarTrack(m, kSerial, Track::MAG_Y_COMP, {3}, {20});
    addScalarTrack(m, kSerial, Track::MAG_Z_COMP, {3}, {30});
    // The magnetometer path reads MAG_*_COMP tracks and the MPU9250_FUS_Q_DMP quaternion, while
    // acceleration reads DSP_QUAT_MADGWICK.
    addVectorTrack(m, kSerial, Track::MPU9250_FUS_Q_DMP, {3}, {quaternion});
    QVERIFY(processor->calcMagEarthReference(kSerial, nullptr));
    const Values earth = valuesOf(track(m, kSerial, Track::MAG_X_EARTH_REF))
                         + valuesOf(track(m, kSerial, Track::MAG_Y_EARTH_REF))
                         + valuesOf(track(m, kSerial, Track::MAG_Z_EARTH_REF));
    QVERIFY(near(earth, expected, 1e-4));
    // Called after the earth reference, as here; the single angle sample is checked to 1e-4.
    QVERIFY(processor->calcMagEarthAngle(kSerial, nullptr));
    QVERIFY(near(valuesOf(track(m, kSerial, Track::MAG_EARTH_ANGLE)), {angle}, 1e-4));
}

void tst_ProcessorEarthReference::withoutQuaternionTheOutputsStayEmpty()
{
    Measurement* m = measurement.get();
    addScalarTrack(m, kSerial, Track::MPU9250_ACC_X_RAW, {1, 2}, {1, 1});
    addScalarTrack(m, kSerial, Track::MPU9250_ACC_Y_RAW, {1, 2}, {1, 1});
    addScalarTrack(m, kSerial, Track::MPU9250_ACC_Z_RAW, {1, 2}, {1, 1});
    // Old results of an earlier run are replaced by empty tracks.
    addScalarTrack(m, kSerial, Track::ACC_X_EARTH_REF, {1}, {5});
    // With no quaternion track the call fails, yet all three outputs exist with no samples, and
    // the old sample at 1 is gone.
    QVERIFY(!processor->calcAccEarthReference(kSerial, nullptr));
    for (Track::TrackIDs id : {Track::ACC_X_EARTH_REF, Track::ACC_Y_EARTH_REF, Track::ACC_Z_EARTH_REF}) {
        QVERIFY(track(m, kSerial, id));
        QCOMPARE(track(m, kSerial, id)->getNumberOfSamples(), 0u);
    }
    // The angle fails too without its inputs, and still leaves an empty MAG_EARTH_ANGLE track.
    QVERIFY(!processor->calcMagEarthAngle(kSerial, nullptr));
    QCOMPARE(track(m, kSerial, Track::MAG_EARTH_ANGLE)->getNumberOfSamples(), 0u);
}

void tst_ProcessorEarthReference::quaternionAtOrBeforeEachSample()
{
    Measurement* m = measurement.get();
    addScalarTrack(m, kSerial, Track::MAG_X_COMP, {1, 2, 3, 4, 5, 6}, {1, 1, 1, 1, 1, 1});
    addScalarTrack(m, kSerial, Track::MAG_Y_COMP, {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0});
    addScalarTrack(m, kSerial, Track::MAG_Z_COMP, {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0});
    // Identity from 2, half a turn about the vertical from 4; nothing before 2.
    addVectorTrack(m, kSerial, Track::MPU9250_FUS_Q_DMP, {2, 4, 6}, {{1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}});
    QVERIFY(processor->calcMagEarthReference(kSerial, nullptr));
    // Sample 1 has no quaternion at or before it and is dropped; 3 uses the one at 2, 5 the one at
    // 4, and 2, 4 and 6 their own.
    QCOMPARE(describe(track(m, kSerial, Track::MAG_X_EARTH_REF)), "2=1 3=1 4=-1 5=-1 6=-1");
}

void tst_ProcessorEarthReference::everyChunkOfTheFirstInput()
{
    Measurement* m = measurement.get();
    QList<quint32> numbers;
    Values ones;
    QList<Values> identity;
    for (quint32 n = 0; n < 20; ++n) {
        // 20 samples numbered 0, 3, ..., 57 with values 0 to 19.
        numbers << n * 3;
        ones << double(n);
        identity << Values{1, 0, 0, 0};
    }
    // The inputs get different chunk sizes (3, 4, none given, 5), so their chunk borders don't
    // line up; 20 samples in chunks of 3 give 7 chunks.
    Track* x = addScalarTrack(m, kSerial, Track::MPU9250_ACC_X_RAW, numbers, ones, 3);
    addScalarTrack(m, kSerial, Track::MPU9250_ACC_Y_RAW, numbers, ones, 4);
    addScalarTrack(m, kSerial, Track::MPU9250_ACC_Z_RAW, numbers, ones);
    Track* quaternion = addVectorTrack(m, kSerial, Track::DSP_QUAT_MADGWICK, numbers, identity, 5);
    QVERIFY(x->getTrackChunks().size() >= 7);
    QVERIFY(processor->calcAccEarthReference(kSerial, nullptr));
    const auto earthX = track(m, kSerial, Track::ACC_X_EARTH_REF)->getScalarSamplePairs();
    QCOMPARE(earthX.first, numbers);
    for (int i = 0; i < numbers.size(); ++i)
        QCOMPARE(earthX.second.at(i), -double(i));
    // No chunk of either input stays pinned once the calculation returns.
    QCOMPARE(pinnedChunks(x), 0);
    QCOMPARE(pinnedChunks(quaternion), 0);
}

void tst_ProcessorEarthReference::damagedOrMissingValues()
{
    Measurement* m = measurement.get();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN in raw x at sample 1 only.
    addScalarTrack(m, kSerial, Track::MPU9250_ACC_X_RAW, {1, 2, 3}, {nan, 1, 1});
    addScalarTrack(m, kSerial, Track::MPU9250_ACC_Y_RAW, {1, 2, 3}, {1, 1, 1});
    addScalarTrack(m, kSerial, Track::MPU9250_ACC_Z_RAW, {1, 2, 3}, {1, 1, 1});
    // A quaternion of three values is damaged and leaves its sample out.
    addVectorTrack(m, kSerial, Track::DSP_QUAT_MADGWICK, {1, 2, 3}, {{1, 0, 0, 0}, {1, 0, 0}, {1, 0, 0, 0}});
    QVERIFY(processor->calcAccEarthReference(kSerial, nullptr));
    // Sample 1 keeps its number with NaN in both x and z; sample 2, whose quaternion is damaged,
    // is missing; sample 3 gives -1 and 1 by the entry mapping.
    QCOMPARE(describe(track(m, kSerial, Track::ACC_X_EARTH_REF)), "1=nan 3=-1");
    QCOMPARE(describe(track(m, kSerial, Track::ACC_Z_EARTH_REF)), "1=nan 3=1");
}

void tst_ProcessorEarthReference::runningSpeedEstimation()
{
    // A sensor turning a quarter turn about x and back at every sample: a point 1000 away
    // moves by 1000 * sqrt(2) per sample, except the first sample of each chunk, which is
    // measured from the resting point.
    Measurement* m = measurement.get();
    QList<quint32> numbers;
    QList<Values> turns;
    for (quint32 n = 0; n < 30; ++n) {
        numbers << n;
        // Even samples are the identity, odd ones a quarter turn about the first axis.
        turns << (n % 2 == 0 ? Values{1, 0, 0, 0} : Values{kHalfRoot, kHalfRoot, 0, 0});
    }
    // Chunks of 10, so samples 0, 10 and 20 each start a chunk.
    addVectorTrack(m, kSerial, Track::MPU9250_FUS_Q_DMP, numbers, turns, 10);
    QVERIFY(processor->calcRunningSpeedEstimation(kSerial, nullptr));
    // A quarter turn moves a point at distance 1000 along a chord of 1000 * sqrt(2), about
    // 1414.21.
    const double step = 1000.0 * std::sqrt(2.0);
    const auto raw = track(m, kSerial, Track::RUNNING_SPEED_ESTIMATION_RAW)->getScalarSamplePairs();
    QCOMPARE(raw.first, numbers);
    for (int i = 0; i < raw.first.size(); ++i)
        QVERIFY2(std::fabs(raw.second.at(i) - (i % 10 == 0 ? 0.0 : step)) < 0.01, qPrintable(QString::number(i)));
    // Median of 11 gives 20 values at 5..24, the growing means of up to 11 land on 15 of those
    // numbers (the first ones twice); all a full step.
    const auto filtered = track(m, kSerial, Track::RUNNING_SPEED_ESTIMATION)->getScalarSamplePairs();
    QCOMPARE(filtered.first.first(), 5u);
    QCOMPARE(filtered.first.last(), 19u);
    QCOMPARE(filtered.first.size(), 15);
    // Every filtered value is still a full step, since each median window of 11 holds at most two
    // chunk-start zeros.
    for (double v : filtered.second)
        QVERIFY(std::fabs(v - step) < 0.01);
    // A serial with no tracks in the measurement makes the estimation fail.
    QVERIFY(!processor->calcRunningSpeedEstimation(0x999, nullptr));
}

QTEST_GUILESS_MAIN(tst_ProcessorEarthReference)
#include "tst_processorearthreference.moc"
