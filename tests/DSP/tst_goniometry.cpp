/*
 * Tests the joint and single-sensor angle calculations of CommonProcessor against quaternion
 * tracks built by hand. Each test function gets a fresh session, a measurement holding both
 * serials and a processor reading it; cleanup tears them down again. The tests add
 * DSP_QUAT_MADGWICK tracks, call calcGoniometry, eulerAnglesFromQuat or calcAbsoluteAngles, and
 * read back the pitch, yaw and roll tracks. anglesOf turns those tracks into "n:pitch/yaw/roll"
 * strings, so a failed comparison shows sample numbers and rounded degrees together. One test
 * instead builds raw accelerometer, gyroscope and magnetometer tracks and runs QuaternionProcessor
 * first, so the whole chain from sensor signals to joint angles is exercised.
 */
#include "Controller/ProcessorController.h"
#include "DSP/CommonProcessor.h"
#include "DSP/QuaternionProcessor.h"
#include "Datalayer/Measurement.h"
#include "MeasurementTesting.h"
#include "MessageCapture.h"
#include "ProcessorTesting.h"
#include "TrackTesting.h"

#include <QLoggingCategory>
#include <QQuaternion>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace ProcessorTesting;
using Values = QList<double>;

namespace {
constexpr quint64 kFirst = TrackTesting::kDevice;
constexpr quint64 kSecond = 0xdef;
// Order matters: anglesOf and every expected string list pitch first, then yaw, then roll.
const QList<Track::TrackIDs> kAngles{Track::DSP_GONIO_PITCH, Track::DSP_GONIO_YAW, Track::DSP_GONIO_ROLL};

double degrees(double radians)
{
    return radians * 180.0 / M_PI;
}

// Scalar first, then x, y, z: the component order the tests write into every quaternion track.
Values stored(const QQuaternion& q)
{
    return {double(q.scalar()), double(q.x()), double(q.y()), double(q.z())};
}

// Qt normalises the axis, so oblique axes such as (0.3, -0.5, 0.8) need not be unit length.
QQuaternion about(float x, float y, float z, float degrees)
{
    return QQuaternion::fromAxisAndAngle(x, y, z, degrees);
}

// A joint whose angles are pitch about x, yaw about y and roll about z (degrees), applied in
// that order in the first sensor's axes: the rotation that the angle formulas decompose.
QQuaternion joint(const Values& angles)
{
    // Qt applies the rightmost factor to a vector first. Example: {0, 0, 60} reduces to a plain 60
    // degree turn about z, which should come back as 0/0/60.
    return about(0, 0, 1, float(angles.at(2))) * about(0, 1, 0, float(angles.at(1)))
           * about(1, 0, 0, float(angles.at(0)));
}

// How a limb moves the first sensor, sample by sample (sensor axes to earth axes).
using Motion = QQuaternion (*)(double n);

// 6 degrees per sample, so over 60 samples the sensor turns almost a full circle, ending at 354
// degrees.
QQuaternion turningAboutTheVertical(double n)
{
    return about(0, 0, 1, float(6 * n));
}

QQuaternion tiltingForwardAndBack(double n)
{
    // Swings between -80 and +80 degrees, with one cycle taking about 31 samples.
    return about(0, 1, 0, float(80 * std::sin(n / 5)));
}

QQuaternion tumblingAboutAnObliqueAxis(double n)
{
    // 12 degrees per sample: about two full turns over 60 samples, about an axis that matches none
    // of the coordinate axes.
    return about(0.3f, -0.5f, 0.8f, float(12 * n));
}

QQuaternion headingTiltAndRollTogether(double n)
{
    return about(0, 0, 1, float(5 * n)) * about(0, 1, 0, float(50 * std::sin(n / 7)))
           * about(1, 0, 0, float(30 * std::cos(n / 4)));
}

// Each motion is combined with each of the four joints, giving 16 rows for
// rigidPairKeepsItsAngles.
const QList<QPair<QByteArray, Motion>> kMotions{{"turning about the vertical", turningAboutTheVertical},
                                                {"tilting forward and back", tiltingForwardAndBack},
                                                {"tumbling about an oblique axis", tumblingAboutAnObliqueAxis},
                                                {"heading, tilt and roll together", headingTiltAndRollTogether}};

// Uses QString::number's default format, which prints whole angles without decimals ("20/-15/50"),
// the same form anglesOf produces.
QString formatted(const Values& angles)
{
    QStringList v;
    for (double a : angles)
        v << QString::number(a);
    return v.join(QLatin1Char('/'));
}

// The three angles of a device at each sample number, as "n:pitch/yaw/roll" in degrees.
QStringList anglesOf(Measurement* m, quint64 serial)
{
    // One (sample numbers, values) pair per angle track, in kAngles order.
    QList<QPair<QList<quint32>, Values>> columns;
    for (Track::TrackIDs id : kAngles) {
        Track* t = track(m, serial, id);
        // A missing track gives a single marker string, so QCOMPARE reports the cause instead of
        // an empty list.
        if (!t)
            return {QStringLiteral("<no track>")};
        columns << t->getScalarSamplePairs();
    }
    QStringList out;
    // Rows follow the pitch track's sample numbers; the other two tracks must carry the same
    // number at each row.
    for (int i = 0; i < columns.at(0).first.size(); ++i) {
        QStringList v;
        for (int c = 0; c < 3; ++c) {
            if (columns.at(c).first.value(i) != columns.at(0).first.at(i))
                return {QStringLiteral("<columns differ>")};
            // Rounded to 0.01 degrees: angles come from single-precision quaternions.
            const double d = std::round(degrees(columns.at(c).second.at(i)) * 100) / 100;
            // Rounding a small negative angle yields -0, which would print as "-0"; mapping it to
            // 0 keeps it equal to "0" in the expected strings.
            v << QString::number(d == 0 ? 0.0 : d);
        }
        out << QString::number(columns.at(0).first.at(i)) + QLatin1Char(':') + v.join(QLatin1Char('/'));
    }
    return out;
}
} // namespace

// Needed so plain function pointers can serve as a QTest column type and be read back with QFETCH.
Q_DECLARE_METATYPE(Motion)

// Joint angles between two sensors, and the single-sensor Euler and absolute angles.
class tst_Goniometry : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void relativeAngles_data();
    void relativeAngles();
    void rigidPairKeepsItsAngles_data();
    void rigidPairKeepsItsAngles();
    void rigidPairThroughTheMadgwickFilter_data();
    void rigidPairThroughTheMadgwickFilter();
    void pairedBySampleNumberAcrossChunks_data();
    void pairedBySampleNumberAcrossChunks();
    void fewerThanTwoSensors_data();
    void fewerThanTwoSensors();
    void runsForItsProcessorId();
    void eulerAngles_data();
    void eulerAngles();
    void absoluteAngles_data();
    void absoluteAngles();

private:
    // One directory for the whole run; init opens a session under it, named after the current test
    // function.
    QTemporaryDir tmp;
    // Created once in initTestCase and kept for every test function.
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<Measurement> measurement;
    std::unique_ptr<CommonProcessor> processor;
};

void tst_Goniometry::initTestCase()
{
    QVERIFY(tmp.isValid());
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_Goniometry::init()
{
    // Each test function gets its own session, so tracks from one function never appear in the
    // next.
    TrackTesting::beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
    measurement = std::make_unique<Measurement>(nullptr, TrackTesting::kMeasurement);
    measurement->addDeviceToMeasurement(kFirst);
    measurement->addDeviceToMeasurement(kSecond);
    processor = std::make_unique<CommonProcessor>();
    processor->setInputMeasurement(measurement.get());
}

void tst_Goniometry::cleanup()
{
    // The processor holds the measurement's raw pointer, so it is released before the
    // measurement's data is unloaded and the measurement destroyed.
    processor.reset();
    measurement->unloadAllData();
    measurement.reset();
}

void tst_Goniometry::relativeAngles_data()
{
    QTest::addColumn<QQuaternion>("first");
    QTest::addColumn<QQuaternion>("second");
    QTest::addColumn<QString>("expected"); // pitch/yaw/roll in degrees
    // A 70 degree turn about an oblique axis, so the first sensor's axes differ from the earth's.
    const QQuaternion base = about(0.3f, -0.5f, 0.8f, 70.0f);
    QTest::newRow("same orientation") << base << base << "0/0/0";
    QTest::newRow("second turned 90 degrees about z: roll") << QQuaternion() << about(0, 0, 1, 90) << "0/0/90";
    QTest::newRow("second turned 30 degrees about x: pitch") << QQuaternion() << about(1, 0, 0, 30) << "30/0/0";
    QTest::newRow("second turned 40 degrees about y: yaw") << QQuaternion() << about(0, 1, 0, 40) << "0/40/0";
    // Sensor 2 turned about one of sensor 1's own axes, sensor 1 itself turned away from the earth's.
    QTest::newRow("second turned 25 degrees about the first's x: pitch")
        << base << base * about(1, 0, 0, 25) << "25/0/0";
    QTest::newRow("second turned -40 degrees about the first's y: yaw")
        << base << base * about(0, 1, 0, -40) << "0/-40/0";
    QTest::newRow("second turned -60 degrees about the first's z: roll")
        << base << base * about(0, 0, 1, -60) << "0/0/-60";
    // A zero quaternion on the first sensor gives all-zero angles, not the 30 degree pitch the
    // second sensor carries.
    QTest::newRow("zero quaternion on the first: identity") << QQuaternion(0, 0, 0, 0) << about(1, 0, 0, 30)
                                                             << "0/0/0";
}

void tst_Goniometry::relativeAngles()
{
    QFETCH(QQuaternion, first);
    QFETCH(QQuaternion, second);
    QFETCH(QString, expected);
    // Two samples with equal values at numbers 7 and 8, so each sensor's tracks must hold exactly
    // two rows.
    addVectorTrack(measurement.get(), kFirst, Track::DSP_QUAT_MADGWICK, {7, 8}, {stored(first), stored(first)});
    addVectorTrack(measurement.get(), kSecond, Track::DSP_QUAT_MADGWICK, {7, 8}, {stored(second), stored(second)});
    QVERIFY(processor->calcGoniometry({kFirst, kSecond}));
    const QStringList angles{"7:" + expected, "8:" + expected};
    // The same angles for both sensors.
    QCOMPARE(anglesOf(measurement.get(), kFirst), angles);
    QCOMPARE(anglesOf(measurement.get(), kSecond), angles);
}

void tst_Goniometry::rigidPairKeepsItsAngles_data()
{
    QTest::addColumn<Motion>("motion");
    QTest::addColumn<Values>("angles"); // pitch/yaw/roll of the joint, degrees
    const QList<Values> joints{{35, 0, 0}, {0, -25, 0}, {0, 0, 60}, {20, -15, 50}};
    for (const auto& motion : kMotions) {
        // Row names join motion and joint, e.g. "tilting forward and back, joint 0/-25/0".
        for (const Values& angles : joints)
            QTest::newRow(motion.first + ", joint " + formatted(angles).toLatin1()) << motion.second << angles;
    }
}

void tst_Goniometry::rigidPairKeepsItsAngles()
{
    QFETCH(Motion, motion);
    QFETCH(Values, angles);
    // The second sensor is fixed to the first at the joint's angles; the pair moves as one.
    const QQuaternion fixed = joint(angles);
    QList<quint32> numbers;
    QList<Values> first;
    QList<Values> second;
    QStringList expected;
    for (quint32 n = 0; n < 60; ++n) {
        const QQuaternion q1 = motion(n);
        numbers << n;
        first << stored(q1);
        // The fixed joint is applied in the first sensor's own axes, so the relative rotation
        // stays the same whatever the motion does.
        second << stored(q1 * fixed);
        expected << QString::number(n) + QLatin1Char(':') + formatted(angles);
    }
    // Written in chunks of 25 samples (25, 25, 10), so sample pairing has to hold across chunk
    // borders.
    addVectorTrack(measurement.get(), kFirst, Track::DSP_QUAT_MADGWICK, numbers, first, 25);
    addVectorTrack(measurement.get(), kSecond, Track::DSP_QUAT_MADGWICK, numbers, second, 25);
    QVERIFY(processor->calcGoniometry({kFirst, kSecond}));
    QCOMPARE(anglesOf(measurement.get(), kFirst), expected);
    QCOMPARE(anglesOf(measurement.get(), kSecond), expected);
}

void tst_Goniometry::rigidPairThroughTheMadgwickFilter_data()
{
    QTest::addColumn<Motion>("motion");
    QTest::addColumn<double>("hinge"); // degrees about the first sensor's x
    QTest::newRow("turning about the vertical, hinge 40") << Motion(turningAboutTheVertical) << 40.0;
    QTest::newRow("tilting forward and back, hinge -70") << Motion(tiltingForwardAndBack) << -70.0;
    QTest::newRow("heading, tilt and roll together, hinge 90") << Motion(headingTiltAndRollTogether) << 90.0;
}

void tst_Goniometry::rigidPairThroughTheMadgwickFilter()
{
    QFETCH(Motion, motion);
    QFETCH(double, hinge);
    // Two sensors fixed to each other by a hinge about the first's x axis, moved together for
    // 20 s at 200 Hz; each records the gravity, field and turn rates its own axes see, and the
    // quaternion processor turns that into the stored orientations the goniometry reads.
    constexpr quint16 kRate = 200;
    // 4000 samples per sensor.
    constexpr quint32 kSamples = 20 * kRate;
    // Motion time advances 0.05 per sample. Example: turning about the vertical becomes 0.3
    // degrees per sample, which is 60 degrees per second at 200 Hz.
    constexpr double kPerSample = 0.05; // motion steps per sample
    measurement->setMeasurementType(3);
    measurement->setSamplingRate(kRate);
    const QQuaternion fixed = about(1, 0, 0, float(hinge));
    const QVector3D gravity(0, 0, 1);
    // A unit-length field (0.36 + 0.64 = 1) that points partly down, like the earth's field away
    // from the equator.
    const QVector3D field(0.6f, 0, -0.8f);
    const QList<Track::TrackIDs> accIds{Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
    const QList<Track::TrackIDs> rawIds{Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW};
    const QList<Track::TrackIDs> gyrIds{Track::DSP_GYR_X_COMP, Track::DSP_GYR_Y_COMP, Track::DSP_GYR_Z_COMP};
    const QList<Track::TrackIDs> magIds{Track::MAG_X_COMP, Track::MAG_Y_COMP, Track::MAG_Z_COMP};
    for (quint64 serial : {kFirst, kSecond}) {
        const auto orientation = [&](quint32 n) {
            const QQuaternion q1 = motion(n * kPerSample);
            // The second sensor sits at the hinge, turned about the first sensor's x axis.
            return serial == kFirst ? q1 : q1 * fixed;
        };
        QList<quint32> numbers;
        QList<Values> acc{{}, {}, {}};
        QList<Values> gyr{{}, {}, {}};
        QList<Values> mag{{}, {}, {}};
        // Starts at 1 so that orientation(n - 1) exists for the first sample.
        for (quint32 n = 1; n <= kSamples; ++n) {
            const QQuaternion q = orientation(n);
            // The turn since the previous sample, in the sensor's axes, as degrees per second.
            QQuaternion step = orientation(n - 1).conjugated() * q;
            // q and -q describe the same rotation; taking the one with a non-negative scalar keeps
            // the angle between 0 and 180 degrees, i.e. the short way round.
            if (step.scalar() < 0)
                step = -step;
            const QVector3D axis = step.vector();
            const double angle = 2 * std::atan2(double(axis.length()), double(step.scalar()));
            // A zero turn has no axis to normalise, so the rate is zero. Example: a 0.3 degree
            // step gives 0.3 × 200 = 60 degrees per second along the axis.
            const QVector3D rate = axis.length() > 0 ? axis.normalized() * float(degrees(angle) * kRate) : QVector3D();
            // q maps sensor axes to earth axes, so its conjugate shows gravity and the field as
            // the sensor's own axes see them.
            const QVector3D a = q.conjugated().rotatedVector(gravity);
            const QVector3D m = q.conjugated().rotatedVector(field);
            numbers << n;
            for (int i = 0; i < 3; ++i) {
                acc[i] << double(a[i]);
                gyr[i] << double(rate[i]);
                mag[i] << double(m[i]);
            }
        }
        for (int i = 0; i < 3; ++i) {
            addScalarTrack(measurement.get(), serial, accIds.at(i), numbers, acc.at(i));
            // The same turn rates are written to both the raw and the compensated gyroscope
            // tracks.
            addScalarTrack(measurement.get(), serial, rawIds.at(i), numbers, gyr.at(i));
            addScalarTrack(measurement.get(), serial, gyrIds.at(i), numbers, gyr.at(i));
            addScalarTrack(measurement.get(), serial, magIds.at(i), numbers, mag.at(i));
        }
    }
    QuaternionProcessor madgwick;
    madgwick.setInputMeasurement(measurement.get());
    // The Madgwick algorithm is chosen before the per-device calls, which write the quaternion
    // tracks that calcGoniometry then reads.
    madgwick.setAttribute(QStringLiteral("quatAlgo"), int(Processor::QUAT_MADGWICK));
    madgwick.calcDeviceQuaternions(kFirst);
    madgwick.calcDeviceQuaternions(kSecond);
    QVERIFY(processor->calcGoniometry({kFirst, kSecond}));

    // Once both filters have settled (5 s), each angle stays within the filters' own jitter of
    // the hinge: about 0.3 degrees per sensor at this rate.
    const Values expected{hinge, 0, 0};
    for (int c = 0; c < 3; ++c) {
        // Only the second sensor's tracks are checked. A hinge about x should show up as pitch
        // equal to the hinge angle, with yaw and roll at zero.
        const auto pairs = track(measurement.get(), kSecond, kAngles.at(c))->getScalarSamplePairs();
        QCOMPARE(quint32(pairs.first.size()), kSamples);
        double low = 360;
        double high = -360;
        // Skips the first 5 × 200 = 1000 samples while the filters settle.
        for (int i = 5 * kRate; i < pairs.second.size(); ++i) {
            low = std::min(low, degrees(pairs.second.at(i)));
            high = std::max(high, degrees(pairs.second.at(i)));
        }
        QVERIFY2(low > expected.at(c) - 1.5 && high < expected.at(c) + 1.5,
                 qPrintable(QStringLiteral("%1: %2 .. %3, expected %4")
                                .arg(kAngles.at(c))
                                .arg(low)
                                .arg(high)
                                .arg(expected.at(c))));
    }
}

void tst_Goniometry::pairedBySampleNumberAcrossChunks_data()
{
    QTest::addColumn<quint32>("secondFrom");
    QTest::addColumn<quint32>("secondTo");
    QTest::addColumn<QStringList>("expected");
    // The first sensor covers 10..19 and the second 14..25, so only 14..19 are shared: six rows,
    // each with a roll of n degrees.
    QTest::newRow("second starts later") << 14u << 25u
                                         << QStringList{"14:0/0/14", "15:0/0/15", "16:0/0/16", "17:0/0/17",
                                                        "18:0/0/18", "19:0/0/19"};
    QTest::newRow("second ends earlier") << 5u << 12u << QStringList{"10:0/0/10", "11:0/0/11", "12:0/0/12"};
    // An empty list rather than "<no track>": the angle tracks are still created, just with no
    // samples.
    QTest::newRow("no common numbers") << 30u << 40u << QStringList{};
}

void tst_Goniometry::pairedBySampleNumberAcrossChunks()
{
    QFETCH(quint32, secondFrom);
    QFETCH(quint32, secondTo);
    QFETCH(QStringList, expected);
    // The first sensor rests at 10..19 in chunks of 3 samples; the second is turned by n
    // degrees about z at sample number n.
    QList<quint32> firstNumbers;
    QList<Values> firstValues;
    for (quint32 n = 10; n < 20; ++n) {
        firstNumbers << n;
        firstValues << stored(QQuaternion());
    }
    QList<quint32> secondNumbers;
    QList<Values> secondValues;
    for (quint32 n = secondFrom; n <= secondTo; ++n) {
        secondNumbers << n;
        secondValues << stored(about(0, 0, 1, float(n)));
    }
    // The first sensor's ten samples arrive in chunks of 3, 3, 3 and 1.
    addVectorTrack(measurement.get(), kFirst, Track::DSP_QUAT_MADGWICK, firstNumbers, firstValues, 3);
    addVectorTrack(measurement.get(), kSecond, Track::DSP_QUAT_MADGWICK, secondNumbers, secondValues);
    QVERIFY(processor->calcGoniometry({kFirst, kSecond}));
    QCOMPARE(anglesOf(measurement.get(), kFirst), expected);
    QCOMPARE(anglesOf(measurement.get(), kSecond), expected);
    // Run again: the tracks are replaced, not extended.
    QVERIFY(processor->calcGoniometry({kFirst, kSecond}));
    QCOMPARE(anglesOf(measurement.get(), kSecond), expected);
}

void tst_Goniometry::fewerThanTwoSensors_data()
{
    QTest::addColumn<QList<quint64>>("devices");
    QTest::addColumn<bool>("secondHasQuaternions");
    QTest::addColumn<QString>("log");
    // The leading space is part of the captured message, and each message must appear exactly
    // once.
    QTest::newRow("no device") << QList<quint64>{} << true << " Goniometry needs two devices, got 0";
    QTest::newRow("one device") << QList<quint64>{kFirst} << true << " Goniometry needs two devices, got 1";
    QTest::newRow("second without quaternions") << QList<quint64>{kFirst, kSecond} << false
                                                << " Not all Tracks found for anglesBetweenSensors!";
    // Device order is swapped, so the device listed first is the one holding quaternions.
    QTest::newRow("first without quaternions") << QList<quint64>{kSecond, kFirst} << false
                                               << " Not all Tracks found for anglesBetweenSensors!";
}

void tst_Goniometry::fewerThanTwoSensors()
{
    QFETCH(QList<quint64>, devices);
    QFETCH(bool, secondHasQuaternions);
    QFETCH(QString, log);
    addVectorTrack(measurement.get(), kFirst, Track::DSP_QUAT_MADGWICK, {1}, {{1, 0, 0, 0}});
    if (secondHasQuaternions)
        addVectorTrack(measurement.get(), kSecond, Track::DSP_QUAT_MADGWICK, {1}, {{1, 0, 0, 0}});
    // Debug output is switched on only around the call, so MessageCapture can see the message.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    MessageCapture capture;
    const bool result = processor->calcGoniometry(devices);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QVERIFY(!result);
    QCOMPARE(capture.count(log), 1);
    // A failed run creates no angle track on either device.
    for (quint64 serial : {kFirst, kSecond})
        QVERIFY(!track(measurement.get(), serial, Track::DSP_GONIO_PITCH));
}

void tst_Goniometry::runsForItsProcessorId()
{
    addVectorTrack(measurement.get(), kFirst, Track::DSP_QUAT_MADGWICK, {3, 4}, {{1, 0, 0, 0}, {1, 0, 0, 0}});
    addVectorTrack(measurement.get(), kSecond, Track::DSP_QUAT_MADGWICK, {3, 4},
                   {stored(about(1, 0, 0, 30)), stored(about(1, 0, 0, 45))});
    // One device only: nothing happens.
    processor->setAttribute(QStringLiteral("ProcessorId"), int(ProcessorController::KGonioMetry));
    // With a single device serial, goniometry has only one sensor: processing still ends with one
    // AllProcessingsDone signal, but no angles are written.
    processor->setAttribute(QStringLiteral("deviceSerial"), kSecond);
    QSignalSpy done(processor.get(), &Processor::AllProcessingsDone);
    processor->startProcessing();
    QCOMPARE(done.count(), 1);
    QVERIFY(!track(measurement.get(), kFirst, Track::DSP_GONIO_PITCH));
    // Both devices of the measurement.
    processor->setAttribute(QStringLiteral("deviceSerial"), 0);
    processor->startProcessing();
    QCOMPARE(done.count(), 2);
    const QList<quint64> devices = measurement->getDeviceSerialsInMeasurement();
    // The device listed first in the measurement is used as the reference sensor. If that is
    // kSecond, the relative turn is reversed and pitch changes sign, so 30 becomes -30.
    const double sign = devices.first() == kFirst ? 1 : -1;
    const QStringList expected{QStringLiteral("3:%1/0/0").arg(30 * sign), QStringLiteral("4:%1/0/0").arg(45 * sign)};
    QCOMPARE(anglesOf(measurement.get(), kFirst), expected);
    QCOMPARE(anglesOf(measurement.get(), kSecond), expected);
}

void tst_Goniometry::eulerAngles_data()
{
    QTest::addColumn<Values>("angles"); // pitch, yaw, roll in degrees
    QTest::newRow("identity") << Values{0, 0, 0};
    QTest::newRow("pitch only") << Values{20, 0, 0};
    QTest::newRow("yaw only") << Values{0, -35, 0};
    QTest::newRow("all three") << Values{10, 50, -70};
}

void tst_Goniometry::eulerAngles()
{
    QFETCH(Values, angles);
    // Qt's pitch, yaw and roll are turns about x, y and z, matching kAngles.
    const QQuaternion q = QQuaternion::fromEulerAngles(float(angles[0]), float(angles[1]), float(angles[2]));
    addVectorTrack(measurement.get(), kFirst, Track::DSP_QUAT_MADGWICK, {5}, {stored(q)});
    processor->eulerAnglesFromQuat({kFirst, kSecond});
    for (int c = 0; c < 3; ++c) {
        const auto pairs = track(measurement.get(), kFirst, kAngles.at(c))->getScalarSamplePairs();
        QCOMPARE(pairs.first, QList<quint32>{5});
        // Compared directly with the degree inputs, with no conversion, and within 0.001.
        QVERIFY2(std::fabs(pairs.second.at(0) - angles.at(c)) < 1e-3, qPrintable(QString::number(pairs.second.at(0))));
    }
    // The second device has no quaternions and is skipped.
    QCOMPARE(track(measurement.get(), kSecond, Track::DSP_GONIO_PITCH)->getNumberOfSamples(), 0u);
}

void tst_Goniometry::absoluteAngles_data()
{
    QTest::addColumn<QQuaternion>("q");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    // At identity both angles are 180. A 30 degree turn about x lowers x to 150, and a 30 degree
    // turn about y raises y to 210.
    QTest::newRow("identity") << QQuaternion() << 180.0 << 180.0;
    QTest::newRow("30 degrees about x") << about(1, 0, 0, 30) << 150.0 << 180.0;
    QTest::newRow("30 degrees about y") << about(0, 1, 0, 30) << 180.0 << 210.0;
}

void tst_Goniometry::absoluteAngles()
{
    QFETCH(QQuaternion, q);
    QFETCH(double, x);
    QFETCH(double, y);
    addVectorTrack(measurement.get(), kFirst, Track::DSP_QUAT_MADGWICK, {9}, {stored(q)});
    QVERIFY(processor->calcAbsoluteAngles({kFirst}));
    const auto xs = track(measurement.get(), kFirst, Track::DSP_GONIO_X)->getScalarSamplePairs();
    const auto ys = track(measurement.get(), kFirst, Track::DSP_GONIO_Y)->getScalarSamplePairs();
    QCOMPARE(xs.first, QList<quint32>{9});
    QCOMPARE(ys.first, QList<quint32>{9});
    // A tolerance of 0.05 degrees allows for the single-precision quaternion.
    QVERIFY2(std::fabs(xs.second.at(0) - x) < 0.05, qPrintable(QString::number(xs.second.at(0))));
    QVERIFY2(std::fabs(ys.second.at(0) - y) < 0.05, qPrintable(QString::number(ys.second.at(0))));
}

QTEST_MAIN(tst_Goniometry)
#include "tst_goniometry.moc"
