/*
 * Checks the calendar and daily-statistics steps of VeskaProcessor, each test on a fresh stored
 * hip measurement. calcDayChange builds the day-end track and the hour grid. calcDailyStats turns
 * minute, count and heart-rate tracks into per-hour and per-day shares, and calcKitStats condenses
 * daily rows into measurement figures. Each test writes its inputs, makes one processor call and
 * reads the output tracks back as text, single values or raw vector rows. Both use and cleanup
 * drop the processor before the measurement it was given is unloaded or replaced.
 */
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

#include <memory>

using namespace ActivityKitTesting;
using ProcessorTesting::Samples;

namespace {
constexpr quint64 kMeasurementId = 0x5e;
constexpr quint64 kKitId = 0x77;
// Sample numbers run at 64 per second here, so one hour is 230400 and a day-change value of
// 3225600 lies 14 h after the start.
constexpr quint32 kHour = 3600 * 64;

// Returns column c of every vector row in sample order; a row too short for that column yields
// -1.0, so a missing column shows up as a wrong value in the comparison.
QList<double> column(Track* track, int c)
{
    QList<double> values;
    for (const QList<double>& v : track->getVectorSamplePairs().second)
        values << v.value(c, -1.0);
    return values;
}
} // namespace

// The day and hour grid of a measurement, the hourly shares, the valid minutes per day and the
// measurement statistics of the activity processor.
class tst_VeskaDaily : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dayAndHourGrid_data();
    void dayAndHourGrid();
    void hourlyShares();
    void validMinutesPerDay();
    void measurementStatistics();
    void dailyStatsWithoutDays();

private:
    void use(const QDateTime& start, qint64 seconds);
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

void tst_VeskaDaily::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_VeskaDaily::init()
{
    // Each test function gets its own session directory under the temporary one, named after the
    // function, so stored tracks of one test are kept apart from the next.
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    use(QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC), 3600);
}

// The processor holds a raw pointer to the measurement, so it is reset before the old measurement
// is unloaded and replaced.
void tst_VeskaDaily::use(const QDateTime& start, qint64 seconds)
{
    processor.reset();
    if (measurement)
        measurement->unloadAllData();
    measurement = makeMeasurement(kMeasurementId, start, seconds);
    kit = addKit(measurement.get(), kKitId, kHip, 0);
    processor = std::make_unique<VeskaProcessor>();
    processor->setInputMeasurement(measurement.get());
}

void tst_VeskaDaily::cleanup()
{
    processor.reset();
    measurement->unloadAllData();
    measurement.reset();
}

// Each row gives the expected day-change text, the number of hour-grid entries and, for chosen
// hour indexes, the sample number where that hour starts. Index i maps to (i − start hour) ×
// kHour, clamped at 0: from 10:00, index 11 gives kHour and index 47 gives 37 × kHour.
void tst_VeskaDaily::dayAndHourGrid_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("days");
    QTest::addColumn<int>("hours");
    QTest::addColumn<QList<int>>("hourIndexes");
    QTest::addColumn<QList<double>>("hourStarts");
    const QDateTime ten(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    // Next midnight after 14 h, the stop after 29 h; hours up to 10:00 start before the recording.
    QTest::newRow("10:00 to 15:00 the next day")
        << ten << qint64(29 * 3600) << QStringLiteral("3225600=1 6681600=2") << 48 << QList<int>{0, 10, 11, 47}
        << QList<double>{0, 0, double(kHour), 37.0 * kHour};
    // From 08:00 to 17:30 the only day entry is the stop at 9.5 × 230400 = 2188800, yet the grid
    // keeps all 24 hours of that day.
    QTest::newRow("one day: the stop ends it")
        << QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC) << qint64(9 * 3600 + 1800)
        << QStringLiteral("2188800=1") << 24 << QList<int>{8, 9, 23} << QList<double>{0, double(kHour), 15.0 * kHour};
    // The stop's own day counts for the hours.
    QTest::newRow("stopping at midnight") << ten << qint64(14 * 3600) << QStringLiteral("3225600=1") << 48
                                          << QList<int>{23} << QList<double>{13.0 * kHour};
}

void tst_VeskaDaily::dayAndHourGrid()
{
    QFETCH(QDateTime, start);
    QFETCH(qint64, seconds);
    QFETCH(QString, days);
    QFETCH(int, hours);
    QFETCH(QList<int>, hourIndexes);
    QFETCH(QList<double>, hourStarts);
    use(start, seconds);
    // The hour grid's sample numbers are hour indexes and its values are hour-start sample
    // numbers, which is why valueAt is called with an index.
    QVERIFY(processor->calcDayChange(kHip));
    QCOMPARE(result(Track::DSP_VESKA_DAY_CHANGE), days);
    Track* hourTrack = ProcessorTesting::track(measurement.get(), kHip, Track::DSP_VESKA_DAILY_HOURS);
    QCOMPARE(int(hourTrack->getNumberOfSamples()), hours);
    for (int i = 0; i < hourIndexes.size(); ++i)
        QCOMPARE(valueAt(measurement.get(), kHip, Track::DSP_VESKA_DAILY_HOURS, quint32(hourIndexes.at(i))),
                 hourStarts.at(i));
}

void tst_VeskaDaily::hourlyShares()
{
    input(Track::DSP_VESKA_DAY_CHANGE, {{2 * kHour, 1}});
    input(Track::DSP_VESKA_DAILY_HOURS, {{0, 0}, {1, double(kHour)}, {2, 2.0 * kHour}});
    // 90 minutes: heart rate in the first 30, counts in every one, 10 m each.
    Track* minutes = measurement->getTrackList(kHip)->AddTrack(
        CorvenFactory::constructTrackFromID(Track::DSP_VESKA_60S_STAT), true);
    // Rows are 3840 apart (60 s) and the first closes at 3712, so minute k closes at 3712 + 3840k;
    // the 60th, k = 59, closes at 230272, just below kHour.
    for (int k = 0; k < 90; ++k)
        minutes->AddVectorSample(3712 + quint32(k) * 3840,
                                 QList<double>{k < 30 ? 70.0 : 0.0, 0, 10, 5, 0, 0, 0, 0, 0, 0, 0});
    minutes->saveAndReleaseData();
    // Per-hour shares divide by a full 60 minutes, not by the minutes present: the second hour's
    // 30 minutes with counts give 30 / 60 = 0.5.
    QVERIFY(processor->calcDailyStats(kit));
    // The first hour holds 60 minutes (the last at 230272), the second the other 30.
    QCOMPARE(result(Track::DSP_VESKA_DISTANCE_PER_HOUR), QStringLiteral("1=600 2=300"));
    QCOMPARE(result(Track::DSP_VESKA_VALID_HR_PER_HOUR), QStringLiteral("1=0.5 2=0"));
    QCOMPARE(result(Track::DSP_VESKA_ACTIVITY_PER_HOUR), QStringLiteral("1=1 2=0.5"));
}

void tst_VeskaDaily::validMinutesPerDay()
{
    // Valid minutes are counted in 10-minute blocks of 38400 measured from each day's start. The
    // sample at 238400 lies exactly 38400 after day 3 starts at 200000, so it falls in two blocks
    // (20 minutes), while the 0 at 210000 adds none.
    input(Track::DSP_VESKA_DAY_CHANGE, {{100000, 1}, {200000, 2}, {250000, 3}});
    // Day 1: one value in the second 10-min block; day 2: one in its second block, 0 in its
    // third; day 3: a value on a block border counts in both blocks.
    input(Track::DSP_VESKA_COUNTS_RELEVANT, {{40000, 5}, {150000, 3}, {210000, 0}, {238400, 4}});
    input(Track::DSP_VESKA_HEARTRATE_INTERPOLATION, {});
    QVERIFY(processor->calcDailyStats(kit));
    Track* daily = ProcessorTesting::track(measurement.get(), kHip, Track::DSP_VESKA_DAILY_STAT);
    QCOMPARE(daily->getSampleNumbers(), (QList<quint32>{100000, 200000, 250000}));
    QCOMPARE(column(daily, Track::VESKAValidCountsDayColumn), (QList<double>{10, 10, 20}));
    QCOMPARE(column(daily, Track::VESKAValidHRPerDayColumn), (QList<double>{0, 0, 0}));

    // A missing source is reported and leaves nothing written.
    QList<quint32> days{100000};
    // Returns false because no steps-average track was added as the source.
    QVERIFY(!processor->calcValidSamplesPerDay(kit, kHip, &days, Track::DSP_VESKA_DAY_CHANGE,
                                               Track::DSP_VESKA_STEPS_AVG, 0));
}

void tst_VeskaDaily::measurementStatistics()
{
    Track* daily = measurement->getTrackList(kHip)->AddTrack(
        CorvenFactory::constructTrackFromID(Track::DSP_VESKA_DAILY_STAT), true);
    QList<double> first;
    for (int c = 0; c < 34; ++c)
        first << 0.0;
    first[Track::VESKAValidCountsDayColumn] = 120;
    first[Track::VESKAValidHRPerDayColumn] = 60;
    QList<double> second = first;
    second[Track::VESKAValidCountsDayColumn] = 100;
    second[Track::VESKAValidHRPerDayColumn] = 100;
    daily->AddVectorSample(1000, first);
    daily->AddVectorSample(2000, second);
    daily->saveAndReleaseData();
    processor->calcKitStats(measurement->getTrackList(kHip));
    // 220 counts minutes of 2 days, 160 heart-rate minutes; only the first day has more than 100.
    Track* stats = ProcessorTesting::track(measurement.get(), kHip, Track::DSP_VESKA_MEASUREMENT_STATS);
    const auto pairs = stats->getVectorSamplePairs();
    QCOMPARE(pairs.first, QList<quint32>{1});
    // The single row sits at sample number 1; its last value counts only days strictly above 100
    // minutes, so the day with exactly 100 gives 1 of 2 = 0.5.
    QCOMPARE(pairs.second.first(), (QList<double>{220.0 / (1440.0 * 2), 160.0 / 220.0, 0.5}));
}

void tst_VeskaDaily::dailyStatsWithoutDays()
{
    QVERIFY(!processor->calcDailyStats(kit));
    QCOMPARE(result(Track::DSP_VESKA_DAILY_STAT), QString());
    // A measurement that stops before it starts has no days or hours.
    use(QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC), -60);
    QVERIFY(!processor->calcDayChange(kHip));
    QCOMPARE(result(Track::DSP_VESKA_DAY_CHANGE), QString());
    QCOMPARE(result(Track::DSP_VESKA_DAILY_HOURS), QString());
}

QTEST_MAIN(tst_VeskaDaily)
#include "tst_veskadaily.moc"
