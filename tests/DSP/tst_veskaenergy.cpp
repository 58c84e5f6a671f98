/*
 * Checks the activity-class and energy steps of VeskaProcessor at two levels. The static rules
 * classify2s and classifyMinute get hand-built values through data tables. The stored-kit tests
 * write input tracks to a fresh hip measurement, run calcClass60sAndEnergyExpenditure,
 * calcMinutesPerActivityClass or calcOneMinuteAverages, and read the written tracks back. Resting
 * energy is computed from kit attributes and stored back on the kit as text. The minute() helper
 * builds MinuteWindow values whose point counts, heart-rate sums and counts sums match what the
 * energy formulas in the expectations assume.
 */
#include "ActivityKitTesting.h"
#include "DSP/VeskaProcessor.h"
#include "Datalayer/Measurement.h"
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
using Minute = VeskaProcessor::MinuteWindow;

// Registers MinuteWindow with the meta-type system so it can serve as a data-table column read by
// QFETCH.
Q_DECLARE_METATYPE(VeskaProcessor::MinuteWindow)

namespace {
constexpr quint64 kMeasurementId = 0x5e;
constexpr quint64 kKitId = 0x77;

// A minute of 30 points: `shares` lists (class, points); heart rate `hr` at every point.
Minute minute(const QList<QPair<int, int>>& shares, double hr, double counts = 0)
{
    // Each pair adds its points to that class's hits and to the total: minute({{3, 21}, {0, 9}},
    // 40) gives 21 class-3 hits, 9 class-0 hits and 30 points.
    Minute m;
    for (const auto& share : shares) {
        m.hits[size_t(share.first)] += share.second;
        m.points += share.second;
    }
    // Heart-rate fields are set only for hr above 0, so hr 0 stands for a minute without heart
    // rate.
    if (hr > 0) {
        m.heartRateSum = hr * m.points;
        m.heartRateCount = m.points;
    }
    // countsSum is the per-point value times the points, so counts 100 over 30 points gives 3000,
    // the 0.0023 × 100 × 30 term of the handling rows.
    m.countsSum = counts * m.points;
    return m;
}
} // namespace

// Activity classes and energy: resting energy (Mifflin-St Jeor), the 2-s and 60-s class rules as
// tables, the 60-s classes and energy of a stored kit with sport periods, the one-minute
// statistics and the one-hot class and energy tracks.
class tst_VeskaEnergy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void restingEnergy_data();
    void restingEnergy();
    void class2s_data();
    void class2s();
    void classOfAMinute_data();
    void classOfAMinute();
    void minutesOfAStoredKit();
    void kitWithoutHeartRateGetsClassesOnly();
    void oneHotClassesAndEnergy();
    void oneMinuteStatistics();

private:
    Track* input(Track::TrackIDs id, const Samples& samples)
    {
        return ProcessorTesting::addInputTrack(measurement.get(), kHip, id, 0, samples);
    }
    QString result(Track::TrackIDs id) { return describe(measurement.get(), kHip, id); }

    QTemporaryDir tmp;
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<Measurement> measurement;
    std::unique_ptr<VeskaProcessor> processor;
    VeskaKit* kit = nullptr;
};

void tst_VeskaEnergy::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_VeskaEnergy::init()
{
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    measurement = makeMeasurement(kMeasurementId, QDateTime(QDate(2026, 3, 1), QTime(10, 0)), 3600);
    kit = addKit(measurement.get(), kKitId, kHip, 0);
    QVERIFY(kit);
    processor = std::make_unique<VeskaProcessor>();
    processor->setInputMeasurement(measurement.get());
}

void tst_VeskaEnergy::cleanup()
{
    processor.reset();
    measurement->unloadAllData();
    measurement.reset();
}

void tst_VeskaEnergy::restingEnergy_data()
{
    // An invalid QVariant leaves that attribute unset, so the processor's default subject from the
    // first row applies.
    QTest::addColumn<QVariant>("weight");
    QTest::addColumn<QVariant>("height");
    QTest::addColumn<QVariant>("age");
    QTest::addColumn<QVariant>("gender");
    QTest::addColumn<QString>("stored");
    // (9.99 W + 6.25 H − 4.92 A + 166 male − 161) × 4.184 / 1440 kJ/min, worked out by hand.
    QTest::newRow("default subject: male, 75 kg, 170 cm, 20 years")
        << QVariant() << QVariant() << QVariant() << QVariant() << "4.99276";
    // 9.99 × 60 + 6.25 × 165 − 4.92 × 30 − 161 = 1322.05, and × 4.184 / 1440 = 3.84129.
    QTest::newRow("female, 60 kg, 165 cm, 30 years") << QVariant(60) << QVariant(165) << QVariant(30)
                                                     << QVariant("female") << "3.84129";
    // The gender match is case-sensitive: "Female" gets the male +166 added, (1322.05 + 166) ×
    // 4.184 / 1440 = 4.32361.
    QTest::newRow("\"Female\" is not \"female\"") << QVariant(60) << QVariant(165) << QVariant(30)
                                                  << QVariant("Female") << "4.32361";
}

void tst_VeskaEnergy::restingEnergy()
{
    QFETCH(QVariant, weight);
    QFETCH(QVariant, height);
    QFETCH(QVariant, age);
    QFETCH(QVariant, gender);
    QFETCH(QString, stored);
    const QPair<int, QVariant> values[] = {{VeskaKit::ATTR_WEIGHT, weight},
                                           {VeskaKit::ATTR_HEIGHT, height},
                                           {VeskaKit::ATTR_AGE, age},
                                           {VeskaKit::ATTR_GENDER, gender}};
    for (const auto& value : values) {
        if (value.second.isValid())
            kit->setKitAttribute(value.first, value.second);
    }
    QVERIFY(processor->calcRestingEnergyExpenditure(kit));
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_REE).toString(), stored);
}

void tst_VeskaEnergy::class2s_data()
{
    QTest::addColumn<double>("counts");
    QTest::addColumn<double>("stepsPerSecond");
    QTest::addColumn<double>("backpack");
    QTest::addColumn<double>("relativeHr");
    QTest::addColumn<int>("klass");
    // Class codes as the row names use them: 0 none, 2 walking, 3 marching, 4 handling, 6 running.
    // Paired rows pin thresholds: 2.2 against 2.3 steps/s for running at 220 counts, a backpack of
    // 49.9 against 50 for marching, and for handling a relative heart rate of 60 inside the band
    // while 50 and 140 fall outside and 200 counts is already too many.
    QTest::newRow("220 counts, 2.3 steps/s (4.6 per 2 s): running") << 220.0 << 0.5 * 4.6 << 0.0 << 0.0 << 6;
    QTest::newRow("220 counts, 2.2 steps/s: walking") << 220.0 << 2.2 << 0.0 << 0.0 << 2;
    QTest::newRow("220 counts, 2.2 steps/s, backpack 50: marching") << 220.0 << 2.2 << 50.0 << 0.0 << 3;
    QTest::newRow("running even with a backpack") << 300.0 << 2.5 << 80.0 << 0.0 << 6;
    QTest::newRow("49 counts, 1.5 steps/s: not walking") << 49.0 << 1.5 << 0.0 << 0.0 << 0;
    QTest::newRow("50 counts, 1 step/s: walking") << 50.0 << 1.0 << 49.9 << 0.0 << 2;
    QTest::newRow("150 counts, 0.5 steps/s, heart rate 60 above rest: handling") << 150.0 << 0.5 << 0.0 << 60.0 << 4;
    QTest::newRow("the same with 50 above rest") << 150.0 << 0.5 << 0.0 << 50.0 << 0;
    QTest::newRow("the same with 140 above rest") << 150.0 << 0.5 << 0.0 << 140.0 << 0;
    QTest::newRow("200 counts is no handling") << 200.0 << 0.5 << 0.0 << 60.0 << 0;
    QTest::newRow("nothing") << 0.0 << 0.0 << 0.0 << 0.0 << 0;
}

void tst_VeskaEnergy::class2s()
{
    QFETCH(double, counts);
    QFETCH(double, stepsPerSecond);
    QFETCH(double, backpack);
    QFETCH(double, relativeHr);
    QFETCH(int, klass);
    QCOMPARE(VeskaProcessor::classify2s(counts, stepsPerSecond, backpack, relativeHr), klass);
}

void tst_VeskaEnergy::classOfAMinute_data()
{
    QTest::addColumn<Minute>("window");
    QTest::addColumn<int>("last");
    QTest::addColumn<bool>("sport");
    QTest::addColumn<int>("klass");
    QTest::addColumn<double>("paee");
    // Expected energy is the formula of the chosen class applied to the heart rate above rest; the
    // minute takes a class once that class's share of points is high enough: 21 of 30 marching
    // (0.7) is, 20 of 30 walking is not.
    QTest::newRow("30 walking points, heart rate 40 above rest")
        << minute({{2, 30}}, 40) << 0 << false << 2 << 0.5859 * 40 - 5.1508;
    QTest::newRow("21 of 30 marching (0.7)") << minute({{3, 21}, {0, 9}}, 40) << 0 << false << 3 << 0.781 * 40 - 15.9337;
    QTest::newRow("20 of 30 walking (0.667) is not enough")
        << minute({{2, 20}, {0, 10}}, 12) << 0 << false << 0 << 0.484 * 12 - 4.7964;
    QTest::newRow("running") << minute({{6, 25}, {2, 5}}, 50) << 0 << false << 6 << 0.7542 * 50 - 8.78;
    QTest::newRow("inactive, 2.6 kJ/min or less stays inactive")
        << minute({{0, 30}}, 12) << 0 << false << 0 << 0.484 * 12 - 4.7964;
    QTest::newRow("inactive at 4.88 kJ/min: low activity")
        << minute({{0, 30}}, 20) << 0 << false << 1 << 0.484 * 20 - 4.7964;
    QTest::newRow("inactive at 9.72 kJ/min: low activity")
        << minute({{0, 30}}, 30) << 0 << false << 1 << 0.484 * 30 - 4.7964;
    QTest::newRow("inactive at 14.56 kJ/min: moderate")
        << minute({{0, 30}}, 40) << 0 << false << 5 << 0.484 * 40 - 4.7964;
    QTest::newRow("inactive at 29.08 kJ/min: intense")
        << minute({{0, 30}}, 70) << 0 << false << 8 << 0.484 * 70 - 4.7964;
    // Handling wins with only 12 of 30 points when the rest is walking and inactive; its energy
    // adds a counts term: 0.0023 × 3000 + 0.4485 × 20 − 1.5166 = 14.3534.
    QTest::newRow("handling mixed with walking") << minute({{4, 12}, {2, 9}, {0, 9}}, 20, 100) << 0 << false << 4
                                                  << 0.0023 * 100 * 30 + 0.4485 * 20 - 1.5166;
    // The same window after a class-6 minute (last) drops to class 1 and uses the inactive formula
    // plus 0.001 × countsSum.
    QTest::newRow("not after a running minute") << minute({{4, 12}, {2, 9}, {0, 9}}, 20, 100) << 6 << false << 1
                                                 << 0.001 * 100 * 30 + 0.484 * 20 - 4.7964;
    QTest::newRow("mostly handling with counts") << minute({{4, 21}, {0, 9}}, 20, 10) << 0 << false << 4
                                                  << 0.0023 * 10 * 30 + 0.4485 * 20 - 1.5166;
    QTest::newRow("mostly handling without counts: inactive")
        << minute({{4, 21}, {0, 9}}, 12, 0) << 0 << false << 0 << 0.484 * 12 - 4.7964;
    // Without heart rate the energy is 0 but the class from the points stays, so tee is just ree.
    QTest::newRow("no heart rate: no activity energy, the class stays")
        << minute({{2, 30}}, 0) << 0 << false << 2 << 0.0;
    // 0.5859 × 5 − 5.1508 = −2.2213, which is clamped to 0.
    QTest::newRow("negative energy counts as none") << minute({{2, 30}}, 5) << 0 << false << 2 << 0.0;
    QTest::newRow("a sport period") << minute({{2, 30}}, 40) << 0 << true << 7 << 0.5859 * 40 - 5.1508;
    // The share is taken over the points present, so 5 walking points of 5 still make a walking
    // minute.
    QTest::newRow("a short last minute of 5 points") << minute({{2, 5}}, 40) << 0 << false << 2
                                                      << 0.5859 * 40 - 5.1508;
}

void tst_VeskaEnergy::classOfAMinute()
{
    QFETCH(Minute, window);
    QFETCH(int, last);
    QFETCH(bool, sport);
    QFETCH(int, klass);
    QFETCH(double, paee);
    // With ree 5.0, tee must equal paee + 5; both checks allow 1e-9 of floating-point error.
    const double ree = 5.0;
    const VeskaProcessor::MinuteResult r = VeskaProcessor::classifyMinute(window, last, 0, sport, ree);
    QCOMPARE(r.klass, klass);
    QVERIFY2(std::abs(r.paee - paee) < 1e-9, qPrintable(QString::number(r.paee)));
    QVERIFY(std::abs(r.tee - (paee + ree)) < 1e-9);
}

void tst_VeskaEnergy::minutesOfAStoredKit()
{
    kit->setKitAttribute(VeskaKit::ATTR_REE, QStringLiteral("5"));
    // 75 points: 30 walking, 30 inactive, 15 walking; heart rate 40 above rest throughout.
    input(Track::DSP_VESKA_CLASS_2s, grid(0, 128, 75, [](int k) { return k >= 30 && k < 60 ? 0.0 : 2.0; }));
    input(Track::DSP_VESKA_HEARTRATE_RELATIVE_HR, constant(0, 128, 75, 40));
    input(Track::DSP_VESKA_COUNTS_RELEVANT, constant(0, 128, 75, 0));
    // A sport period of this kit over the third minute; one of another kit over the first.
    measurement->insertUserAnnotation(kMeasurementId, Track::USER_TAG_ONE, 9000,
                                      {{"duration", 600}, {"kitIDs", QStringList{"12", "77"}}});
    measurement->insertUserAnnotation(kMeasurementId, Track::USER_TAG_ONE, 3000,
                                      {{"duration", 1000}, {"kitIDs", QStringList{"12"}}});
    // Minute 1 walks at 40 above rest: 18.2852. Minute 2 is inactive at 40: 14.5636, enough for
    // class 5. Minute 3 closes at 9472 inside [9000, 9600] and becomes class 7 with walking
    // energy; total energy adds the REE of 5.
    QVERIFY(processor->calcClass60sAndEnergyExpenditure(kit, Track::DSP_VESKA_COUNTS_RELEVANT));
    // Minutes close at their 30th point (3712, 7552) and at the last one (9472).
    QCOMPARE(result(Track::DSP_VESKA_CLASS_60s), QStringLiteral("3712=2 7552=5 9472=7"));
    QCOMPARE(result(Track::DSP_VESKA_PAEE_AC_DEP), QStringLiteral("3712=18.2852 7552=14.5636 9472=18.2852"));
    QCOMPARE(result(Track::DSP_VESKA_TOTAL_EE), QStringLiteral("3712=23.2852 7552=19.5636 9472=23.2852"));
    // Only the annotation whose kitIDs include "77" comes back, ending at 9000 + 600 = 9600; the
    // one listing only "12" is left out.
    QCOMPARE(processor->getKitAnnotations(kit), (VeskaProcessor::Regions{{9000, 9600}}));
}

void tst_VeskaEnergy::kitWithoutHeartRateGetsClassesOnly()
{
    // An empty heart-rate track leaves no energy, so only the class track gets rows.
    input(Track::DSP_VESKA_CLASS_2s, constant(0, 128, 30, 2));
    input(Track::DSP_VESKA_HEARTRATE_RELATIVE_HR, {});
    input(Track::DSP_VESKA_COUNTS_RELEVANT, constant(0, 128, 30, 100));
    QVERIFY(processor->calcClass60sAndEnergyExpenditure(kit, Track::DSP_VESKA_COUNTS_RELEVANT));
    QCOMPARE(result(Track::DSP_VESKA_CLASS_60s), QStringLiteral("3712=2"));
    QCOMPARE(result(Track::DSP_VESKA_PAEE_AC_DEP), QStringLiteral("<none>"));
    QCOMPARE(result(Track::DSP_VESKA_TOTAL_EE), QStringLiteral("<none>"));
    QVERIFY(processor->calcMinutesPerActivityClass(kit));
    // The one-hot row has nine slots with slot 2 set; without an energy track, no per-activity
    // energy track is written.
    QCOMPARE(result(Track::DSP_VESKA_ACTIVITY_CLASS), QStringLiteral("3712=0/0/1/0/0/0/0/0/0"));
    QCOMPARE(result(Track::DSP_VESKA_PAEE_PER_ACTIVITY), QStringLiteral("<none>"));
}

void tst_VeskaEnergy::oneHotClassesAndEnergy()
{
    // Each class row becomes a nine-slot one-hot row at the same sample number, and energy is
    // looked up by that exact sample number and placed in the class's slot.
    input(Track::DSP_VESKA_CLASS_60s, {{3712, 2}, {7552, 5}, {11392, 0}});
    // The energy track lacks the middle minute: it gets no energy, not its neighbour's.
    input(Track::DSP_VESKA_PAEE_AC_DEP, {{3712, 18.5}, {11392, 1.5}});
    QVERIFY(processor->calcMinutesPerActivityClass(kit));
    QCOMPARE(result(Track::DSP_VESKA_ACTIVITY_CLASS),
             QStringLiteral("3712=0/0/1/0/0/0/0/0/0 7552=0/0/0/0/0/1/0/0/0 11392=1/0/0/0/0/0/0/0/0"));
    QCOMPARE(result(Track::DSP_VESKA_PAEE_PER_ACTIVITY),
             QStringLiteral("3712=0/0/18.5/0/0/0/0/0/0 7552=0/0/0/0/0/0/0/0/0 11392=1.5/0/0/0/0/0/0/0/0"));
}

void tst_VeskaEnergy::oneMinuteStatistics()
{
    // The two class rows set the minute ends: samples up to 3712 form the first minute, later ones
    // up to 7552 the second.
    input(Track::DSP_VESKA_CLASS_60s, {{3712, 2}, {7552, 0}});
    // Heart rate: the mean of the values above 0; speed: the sum over 30 points; distance: the sum.
    input(Track::DSP_VESKA_HEARTRATE_CALC_FINAL, {{128, 100}, {256, 0}, {384, 110}, {4000, 90}});
    input(Track::DSP_VESKA_SPEED, {{128, 1.5}, {256, 1.5}, {4000, 3}});
    input(Track::DSP_VESKA_DISTANCE_PER_2S, {{128, 3}, {256, 3}, {4000, 6}});
    input(Track::DSP_VESKA_STEPS_AVG, {{128, 4}, {256, 2}, {4000, 1}});
    QVERIFY(processor->calcOneMinuteAverages(kit, true));
    Track* stats = ProcessorTesting::track(measurement.get(), kHip, Track::DSP_VESKA_60S_STAT);
    const auto pairs = stats->getVectorSamplePairs();
    QCOMPARE(pairs.first, (QList<quint32>{3712, 7552}));
    const QList<double> first = pairs.second.at(0);
    QCOMPARE(first.size(), 11);
    QCOMPARE(first.at(0), 105.0);
    // Speed 1.5 + 1.5 = 3 is divided by the 30 points of a minute, not by the two samples present.
    QCOMPARE(first.at(1), 3.0 / 30);
    QCOMPARE(first.at(2), 6.0);
    // Column 7 is 3, the mean of the step values 4 and 2.
    QCOMPARE(first.at(7), 3.0);
    // The last source sample ends the second minute.
    QCOMPARE(pairs.second.at(1).at(0), 90.0);
    QCOMPARE(pairs.second.at(1).at(2), 6.0);
}

QTEST_MAIN(tst_VeskaEnergy)
#include "tst_veskaenergy.moc"
