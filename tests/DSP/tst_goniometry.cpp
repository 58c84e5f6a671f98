#include "Controller/ProcessorController.h"
#include "DSP/CommonProcessor.h"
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
const QList<Track::TrackIDs> kAngles{Track::DSP_GONIO_PITCH, Track::DSP_GONIO_YAW, Track::DSP_GONIO_ROLL};

double degrees(double radians)
{
    return radians * 180.0 / M_PI;
}

Values stored(const QQuaternion& q)
{
    return {double(q.scalar()), double(q.x()), double(q.y()), double(q.z())};
}

QQuaternion about(float x, float y, float z, float degrees)
{
    return QQuaternion::fromAxisAndAngle(x, y, z, degrees);
}

// The three angles of a device at each sample number, as "n:pitch/yaw/roll" in degrees.
QStringList anglesOf(Measurement* m, quint64 serial)
{
    QList<QPair<QList<quint32>, Values>> columns;
    for (Track::TrackIDs id : kAngles) {
        Track* t = track(m, serial, id);
        if (!t)
            return {QStringLiteral("<no track>")};
        columns << t->getScalarSamplePairs();
    }
    QStringList out;
    for (int i = 0; i < columns.at(0).first.size(); ++i) {
        QStringList v;
        for (int c = 0; c < 3; ++c) {
            if (columns.at(c).first.value(i) != columns.at(0).first.at(i))
                return {QStringLiteral("<columns differ>")};
            // Rounded to 0.01 degrees: angles come from single-precision quaternions.
            const double d = std::round(degrees(columns.at(c).second.at(i)) * 100) / 100;
            v << QString::number(d == 0 ? 0.0 : d);
        }
        out << QString::number(columns.at(0).first.at(i)) + QLatin1Char(':') + v.join(QLatin1Char('/'));
    }
    return out;
}
} // namespace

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
    QTemporaryDir tmp;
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
    TrackTesting::beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
    measurement = std::make_unique<Measurement>(nullptr, TrackTesting::kMeasurement);
    measurement->addDeviceToMeasurement(kFirst);
    measurement->addDeviceToMeasurement(kSecond);
    processor = std::make_unique<CommonProcessor>();
    processor->setInputMeasurement(measurement.get());
}

void tst_Goniometry::cleanup()
{
    processor.reset();
    measurement->unloadAllData();
    measurement.reset();
}

void tst_Goniometry::relativeAngles_data()
{
    QTest::addColumn<QQuaternion>("first");
    QTest::addColumn<QQuaternion>("second");
    QTest::addColumn<QString>("expected"); // pitch/yaw/roll in degrees
    const QQuaternion base = about(0.3f, -0.5f, 0.8f, 70.0f);
    QTest::newRow("same orientation") << base << base << "0/0/0";
    QTest::newRow("second turned 90 degrees about z: roll") << QQuaternion() << about(0, 0, 1, 90) << "0/0/90";
    QTest::newRow("second turned 30 degrees about x: pitch") << QQuaternion() << about(1, 0, 0, 30) << "30/0/0";
    QTest::newRow("second turned 40 degrees about y: yaw") << QQuaternion() << about(0, 1, 0, 40) << "0/40/0";
    QTest::newRow("both turned, second 25 degrees more about x")
        << base << about(1, 0, 0, 25) * base << "25/0/0";
    QTest::newRow("both turned, second -60 degrees more about z")
        << base << about(0, 0, 1, -60) * base << "0/0/-60";
    QTest::newRow("zero quaternion on the first: identity") << QQuaternion(0, 0, 0, 0) << about(1, 0, 0, 30)
                                                             << "0/0/0";
}

void tst_Goniometry::relativeAngles()
{
    QFETCH(QQuaternion, first);
    QFETCH(QQuaternion, second);
    QFETCH(QString, expected);
    addVectorTrack(measurement.get(), kFirst, Track::DSP_QUAT_MADGWICK, {7, 8}, {stored(first), stored(first)});
    addVectorTrack(measurement.get(), kSecond, Track::DSP_QUAT_MADGWICK, {7, 8}, {stored(second), stored(second)});
    QVERIFY(processor->calcGoniometry({kFirst, kSecond}));
    const QStringList angles{"7:" + expected, "8:" + expected};
    // The same angles for both sensors.
    QCOMPARE(anglesOf(measurement.get(), kFirst), angles);
    QCOMPARE(anglesOf(measurement.get(), kSecond), angles);
}

void tst_Goniometry::pairedBySampleNumberAcrossChunks_data()
{
    QTest::addColumn<quint32>("secondFrom");
    QTest::addColumn<quint32>("secondTo");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("second starts later") << 14u << 25u
                                         << QStringList{"14:0/0/14", "15:0/0/15", "16:0/0/16", "17:0/0/17",
                                                        "18:0/0/18", "19:0/0/19"};
    QTest::newRow("second ends earlier") << 5u << 12u << QStringList{"10:0/0/10", "11:0/0/11", "12:0/0/12"};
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
    QTest::newRow("no device") << QList<quint64>{} << true << " Goniometry needs two devices, got 0";
    QTest::newRow("one device") << QList<quint64>{kFirst} << true << " Goniometry needs two devices, got 1";
    QTest::newRow("second without quaternions") << QList<quint64>{kFirst, kSecond} << false
                                                << " Not all Tracks found for anglesBetweenSensors!";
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
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    MessageCapture capture;
    const bool result = processor->calcGoniometry(devices);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    QVERIFY(!result);
    QCOMPARE(capture.count(log), 1);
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
    const QQuaternion q = QQuaternion::fromEulerAngles(float(angles[0]), float(angles[1]), float(angles[2]));
    addVectorTrack(measurement.get(), kFirst, Track::DSP_QUAT_MADGWICK, {5}, {stored(q)});
    processor->eulerAnglesFromQuat({kFirst, kSecond});
    for (int c = 0; c < 3; ++c) {
        const auto pairs = track(measurement.get(), kFirst, kAngles.at(c))->getScalarSamplePairs();
        QCOMPARE(pairs.first, QList<quint32>{5});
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
    QVERIFY2(std::fabs(xs.second.at(0) - x) < 0.05, qPrintable(QString::number(xs.second.at(0))));
    QVERIFY2(std::fabs(ys.second.at(0) - y) < 0.05, qPrintable(QString::number(ys.second.at(0))));
}

QTEST_MAIN(tst_Goniometry)
#include "tst_goniometry.moc"
