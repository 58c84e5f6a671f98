#include "ActivityKitTesting.h"
#include "CorvenFactory.h"
#include "DSP/VeskaProcessor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VeskaKit.h"
#include "MeasurementTesting.h"
#include "ProcessorTesting.h"
#include "TestSession.h"
#include "TrackTesting.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace ActivityKitTesting;
using ProcessorTesting::Samples;

namespace {
constexpr quint64 kMeasurementId = 0x5e;
constexpr quint64 kKitId = 0x77;
// One hour: the resting line ends at 64 × 3600.
constexpr qint64 kSeconds = 3600;
} // namespace

// The heart-rate chain of the activity processor, step by step on a stored hip sensor: 2-s mean,
// gap filling and invalid stretches, heart rate above rest, resting heart rate, zones (heart-rate
// reserve) and variability (SDNN and RMSSD as the Task Force of 1996 defines them).
class tst_VeskaHeartRate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void average2s();
    void average2sWithoutBelt();
    void gapFilling_data();
    void gapFilling();
    void gapOfTenMinutesIsFilled();
    void taggedStretchesLeaveTheFinalHeartRate();
    void heartRateAboveRest();
    void restingHeartRateOfAConstantRecording();
    void restingHeartRateIsTheQuietestMinute();
    void windowWithTaggedCentreIsSkipped();
    void restingHeartRateNeedsSixMinutes();
    void noQualifyingWindowClearsTheSystemValue();
    void zones_data();
    void zones();
    void zonesFromAgePredictedMaximum();
    void variability();
    void variabilityWithoutIntervals();

private:
    Track* input(Track::TrackIDs id, const Samples& samples, quint32 chunkCapacity = 0);
    QString result(Track::TrackIDs id) { return describe(measurement.get(), kHip, id); }

    QTemporaryDir tmp;
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<Measurement> measurement;
    std::unique_ptr<VeskaProcessor> processor;
    VeskaKit* kit = nullptr;
};

void tst_VeskaHeartRate::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_VeskaHeartRate::init()
{
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    measurement = makeMeasurement(kMeasurementId, QDateTime(QDate(2026, 3, 1), QTime(10, 0)), kSeconds);
    kit = addKit(measurement.get(), kKitId, kHip, 0);
    QVERIFY(kit);
    processor = std::make_unique<VeskaProcessor>();
    processor->setInputMeasurement(measurement.get());
}

void tst_VeskaHeartRate::cleanup()
{
    processor.reset();
    measurement->unloadAllData();
    measurement.reset();
}

Track* tst_VeskaHeartRate::input(Track::TrackIDs id, const Samples& samples, quint32 chunkCapacity)
{
    return ProcessorTesting::addInputTrack(measurement.get(), kHip, id, chunkCapacity, samples);
}

void tst_VeskaHeartRate::average2s()
{
    // 20 and 300 lie outside 30 to 250 beats per minute and are ignored.
    input(Track::BLE_HEARTRATE,
          {{0, 100}, {64, 20}, {128, 110}, {192, 300}, {256, 120}, {600, 90}, {2000, 80}});
    QVERIFY(processor->calcHrAverage2s(kHip));
    // Each point takes the valid values within 2 s on either side; 768 to 1792 have none; the
    // points stop below the source's highest sample number (2000).
    QCOMPARE(result(Track::DSP_VESKA_HEARTRATE_AVG_2s),
             QStringLiteral("0=105 128=110 256=115 384=120 512=90 640=90 1920=80"));
}

void tst_VeskaHeartRate::average2sWithoutBelt()
{
    QVERIFY(!processor->calcHrAverage2s(kHip));
    // An empty stand-in lets the later steps run; no 2-s track is made.
    Track* belt = ProcessorTesting::track(measurement.get(), kHip, Track::BLE_HEARTRATE);
    QVERIFY(belt);
    QCOMPARE(belt->getNumberOfSamples(), 0u);
    QCOMPARE(result(Track::DSP_VESKA_HEARTRATE_AVG_2s), QStringLiteral("<none>"));
}

void tst_VeskaHeartRate::gapFilling_data()
{
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<quint32>("chunkCapacity");
    QTest::addColumn<QString>("expected");
    QTest::newRow("2 s apart: nothing to fill") << Samples{{0, 60}, {128, 90}} << 0u << "0=60 128=90";
    QTest::newRow("190 apart (2.97 s): not bridged") << Samples{{0, 60}, {190, 90}} << 0u << "0=60 190=90";
    QTest::newRow("192 apart (3 s): one point at +128")
        << Samples{{0, 60}, {192, 90}} << 0u << "0=60 128=80 192=90";
    QTest::newRow("601 s apart: stays open") << Samples{{0, 60}, {601 * 64, 90}} << 0u << "0=60 38464=90";
    QTest::newRow("3 s gap across a chunk border is bridged")
        << Samples{{0, 60}, {192, 90}} << 1u << "0=60 128=80 192=90";
    QTest::newRow("falling: 5 s, points at +128 and +256")
        << Samples{{1000, 100}, {1320, 60}} << 0u << "1000=100 1128=84 1256=68 1320=60";
}

void tst_VeskaHeartRate::gapFilling()
{
    QFETCH(Samples, samples);
    QFETCH(quint32, chunkCapacity);
    QFETCH(QString, expected);
    input(Track::DSP_VESKA_HEARTRATE_AVG_2s, samples, chunkCapacity);
    QVERIFY(processor->calcInterpolatedHeartrate2s(kHip));
    QCOMPARE(result(Track::DSP_VESKA_HEARTRATE_INTERPOLATION), expected);
    // Nothing tagged: the final heart rate is the same.
    QCOMPARE(result(Track::DSP_VESKA_HEARTRATE_CALC_FINAL), expected);
}

void tst_VeskaHeartRate::gapOfTenMinutesIsFilled()
{
    input(Track::DSP_VESKA_HEARTRATE_AVG_2s, {{0, 60}, {600 * 64, 120}});
    QVERIFY(processor->calcInterpolatedHeartrate2s(kHip));
    Track* filled = ProcessorTesting::track(measurement.get(), kHip, Track::DSP_VESKA_HEARTRATE_INTERPOLATION);
    // 38400 / 128 − 1 points between the two ends.
    QCOMPARE(filled->getNumberOfSamples(), 2u + 299u);
    // Half-way: the mean of the two ends.
    QCOMPARE(valueAt(measurement.get(), kHip, Track::DSP_VESKA_HEARTRATE_INTERPOLATION, 19200), 90.0);
}

void tst_VeskaHeartRate::taggedStretchesLeaveTheFinalHeartRate()
{
    input(Track::DSP_VESKA_HEARTRATE_AVG_2s, constant(0, 128, 17, 70));
    measurement->insertUserAnnotation(kHip, Track::USER_TAG_ONE, 256, {{"length", 1000}});
    measurement->insertUserAnnotation(kHip, Track::USER_TAG_ONE, 1664, {{"note", "belt slipped"}});
    QVERIFY(processor->calcInterpolatedHeartrate2s(kHip));
    QCOMPARE(ProcessorTesting::track(measurement.get(), kHip, Track::DSP_VESKA_HEARTRATE_INTERPOLATION)
                 ->getNumberOfSamples(),
             17u);
    // [256, 1256] and the untimed tag's own sample 1664 are gone.
    QCOMPARE(result(Track::DSP_VESKA_HEARTRATE_CALC_FINAL),
             QStringLiteral("0=70 128=70 1280=70 1408=70 1536=70 1792=70 1920=70 2048=70"));
    const VeskaProcessor::Regions regions = processor->getInvalidHRRegions(kHip);
    QCOMPARE(regions, (VeskaProcessor::Regions{{256, 1256}, {1664, 1664}}));
    QVERIFY(VeskaProcessor::isMarkedInvalid(1256, regions));
    QVERIFY(!VeskaProcessor::isMarkedInvalid(1257, regions));
}

void tst_VeskaHeartRate::heartRateAboveRest()
{
    kit->setKitAttribute(VeskaKit::ATTR_RESTING_HR_USER, 60);
    input(Track::DSP_VESKA_HEARTRATE_CALC_FINAL, {{0, 50}, {128, 60}, {256, 100}});
    QVERIFY(processor->calcRelativeHr(kit));
    QCOMPARE(result(Track::DSP_VESKA_HEARTRATE_RELATIVE_HR), QStringLiteral("0=0 128=0 256=40"));
}

void tst_VeskaHeartRate::restingHeartRateOfAConstantRecording()
{
    // Every 2 s from 0 to 6 min: exactly one window, both halves 91 samples.
    input(Track::DSP_VESKA_HEARTRATE_CALC_FINAL, constant(0, 128, 181, 60));
    QVERIFY(processor->calcRestingHeartRate(kit));
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_RESTING_HR_SYSTEM).toDouble(), 60.0);
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_MAX_HEART_RATE_SYSTEM).toDouble(), 60.0);
    QCOMPARE(kit->getRestingHR().value("source").toInt(), int(VeskaKit::VALUE_SYSTEM));
    // A line from 0 to the stop time, 3600 s after the start.
    QCOMPARE(result(Track::DSP_VESKA_HEARTRATE_RESTING_HR), QStringLiteral("0=60 230400=60"));
}

void tst_VeskaHeartRate::restingHeartRateIsTheQuietestMinute()
{
    // 80 bpm, but 55 in the minute that starts at 3 min (points 90 to 119).
    input(Track::DSP_VESKA_HEARTRATE_CALC_FINAL,
          grid(0, 128, 235, [](int k) { return k >= 90 && k < 120 ? 55.0 : 80.0; }));
    kit->setKitAttribute(VeskaKit::ATTR_RESTING_HR_USER, 62);
    QVERIFY(processor->calcRestingHeartRate(kit));
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_RESTING_HR_SYSTEM).toDouble(), 55.0);
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_MAX_HEART_RATE_SYSTEM).toDouble(), 80.0);
    // The user's value still wins, also for the line.
    QCOMPARE(result(Track::DSP_VESKA_HEARTRATE_RESTING_HR), QStringLiteral("0=62 230400=62"));
}

void tst_VeskaHeartRate::windowWithTaggedCentreIsSkipped()
{
    input(Track::DSP_VESKA_HEARTRATE_CALC_FINAL,
          grid(0, 128, 235, [](int k) { return k >= 90 && k < 120 ? 55.0 : 80.0; }));
    // The first window's centre (3 min) is tagged: the next window's minute holds 29 values of
    // 55 and one of 80.
    measurement->insertUserAnnotation(kHip, Track::USER_TAG_ONE, 11520, {});
    QVERIFY(processor->calcRestingHeartRate(kit));
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_RESTING_HR_SYSTEM).toDouble(), (29 * 55.0 + 80.0) / 30.0);
}

void tst_VeskaHeartRate::restingHeartRateNeedsSixMinutes()
{
    kit->setKitAttribute(VeskaKit::ATTR_RESTING_HR_SYSTEM, 70);
    input(Track::DSP_VESKA_HEARTRATE_CALC_FINAL, constant(0, 128, 180, 60));
    QVERIFY(!processor->calcRestingHeartRate(kit));
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_RESTING_HR_SYSTEM).toInt(), 70);
    QCOMPARE(result(Track::DSP_VESKA_HEARTRATE_RESTING_HR), QStringLiteral("<none>"));
}

void tst_VeskaHeartRate::noQualifyingWindowClearsTheSystemValue()
{
    kit->setKitAttribute(VeskaKit::ATTR_RESTING_HR_SYSTEM, 70);
    // Every 4 s: a half holds 46 samples, fewer than 90.
    input(Track::DSP_VESKA_HEARTRATE_CALC_FINAL, constant(0, 256, 120, 65));
    QVERIFY(processor->calcRestingHeartRate(kit));
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_RESTING_HR_SYSTEM), QVariant(0));
    // Unset again: the default of 57.
    QCOMPARE(kit->getRestingHR().value("value").toInt(), 57);
    QCOMPARE(result(Track::DSP_VESKA_HEARTRATE_RESTING_HR), QStringLiteral("0=57 230400=57"));
}

void tst_VeskaHeartRate::zones_data()
{
    QTest::addColumn<double>("heartRate");
    QTest::addColumn<int>("zone");
    // Resting 60, maximum 200: reserve 140, limits 130, 144, 158, 172 and 186.
    QTest::newRow("below half the reserve") << 129.9 << 0;
    QTest::newRow("exactly 50 %") << 130.0 << 1;
    QTest::newRow("exactly 60 %") << 144.0 << 2;
    QTest::newRow("just below 70 %") << 157.9 << 2;
    QTest::newRow("exactly 70 %") << 158.0 << 3;
    QTest::newRow("exactly 80 %") << 172.0 << 4;
    QTest::newRow("just below 90 %") << 185.9 << 4;
    QTest::newRow("exactly 90 %") << 186.0 << 5;
    QTest::newRow("above the maximum") << 210.0 << 5;
    QTest::newRow("at rest") << 60.0 << 0;
}

void tst_VeskaHeartRate::zones()
{
    QFETCH(double, heartRate);
    QFETCH(int, zone);
    kit->setKitAttribute(VeskaKit::ATTR_RESTING_HR_USER, 60);
    kit->setKitAttribute(VeskaKit::ATTR_MAX_HEART_RATE_USER, 200);
    input(Track::DSP_VESKA_HEARTRATE_CALC_FINAL, {{256, heartRate}});
    QVERIFY(processor->calcHeartRateZones(kHip, kit));
    QCOMPARE(result(Track::DSP_VESKA_HR_ZONES), QStringLiteral("256=%1").arg(zone));
}

void tst_VeskaHeartRate::zonesFromAgePredictedMaximum()
{
    // 220 − 30 = 190; resting 60: reserve 130, limits 125, 138, 151, 164 and 177.
    kit->setKitAttribute(VeskaKit::ATTR_AGE, 30);
    kit->setKitAttribute(VeskaKit::ATTR_RESTING_HR_USER, 60);
    input(Track::DSP_VESKA_HEARTRATE_CALC_FINAL, {{0, 124.9}, {128, 125}, {256, 151}, {384, 177}});
    QVERIFY(processor->calcHeartRateZones(kHip, kit));
    QCOMPARE(result(Track::DSP_VESKA_HR_ZONES), QStringLiteral("0=0 128=1 256=3 384=5"));

    // A measured maximum above the predicted one takes its place: reserve 150, limits 135,
    // 150, 165, 180 and 195.
    kit->setKitAttribute(VeskaKit::ATTR_MAX_HEART_RATE_SYSTEM, 210);
    QVERIFY(processor->calcHeartRateZones(kHip, kit));
    QCOMPARE(result(Track::DSP_VESKA_HR_ZONES), QStringLiteral("0=0 128=0 256=2 384=3"));
}

void tst_VeskaHeartRate::variability()
{
    // Beat-to-beat intervals; the last comes after more than 10 min.
    input(Track::BLE_RR_INTERVAL, {{0, 800}, {64, 810}, {128, 790}, {192, 800}, {38528, 820}});
    QVERIFY(processor->calcHeartRateVariability(kit));
    Track* hrv = ProcessorTesting::track(measurement.get(), kHip, Track::DSP_VESKA_HR_VARIABILITY);
    QVERIFY(hrv);
    const auto pairs = hrv->getVectorSamplePairs();
    // The first interval has no predecessor.
    QCOMPARE(pairs.first, (QList<quint32>{64, 128, 192, 38528}));
    struct Expected
    {
        double difference, sdnn, rmssd;
    };
    const Expected expected[] = {
        // One interval in the window: SDNN 0, RMSSD the absolute difference.
        {10, 0, 10},
        // 810 and 790 around 800; differences 10 and −20.
        {-20, std::sqrt(200.0 / 1.0), std::sqrt(500.0 / 2.0)},
        {10, std::sqrt(200.0 / 2.0), std::sqrt(600.0 / 3.0)},
        // 64 has left the 10-min window: 790, 800, 820 (mean 2410 / 3), differences −20, 10, 20.
        {20, std::sqrt(1400.0 / 3.0 / 2.0), std::sqrt(900.0 / 3.0)},
    };
    for (int i = 0; i < 4; ++i) {
        const QList<double>& v = pairs.second.at(i);
        QCOMPARE(v.size(), 3);
        QVERIFY2(qFuzzyCompare(1.0 + v.at(0), 1.0 + expected[i].difference), qPrintable(QString::number(i)));
        QVERIFY2(qFuzzyCompare(1.0 + v.at(1), 1.0 + expected[i].sdnn), qPrintable(QString::number(v.at(1))));
        QVERIFY2(qFuzzyCompare(1.0 + v.at(2), 1.0 + expected[i].rmssd), qPrintable(QString::number(v.at(2))));
    }
}

void tst_VeskaHeartRate::variabilityWithoutIntervals()
{
    QVERIFY(!processor->calcHeartRateVariability(kit));
    QCOMPARE(result(Track::DSP_VESKA_HR_VARIABILITY), QStringLiteral("<none>"));
}

QTEST_MAIN(tst_VeskaHeartRate)
#include "tst_veskaheartrate.moc"
