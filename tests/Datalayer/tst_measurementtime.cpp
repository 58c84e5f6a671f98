/*
 * Checks how a Measurement turns its stored sampling rate, start time and stop time into effective
 * rates, sample date-times, time stamps, a maximum time and per-day sample ranges. Each test
 * builds a fresh measurement through make(), after init() has opened a TrackTesting session named
 * after the running test inside one temporary folder. Each data-driven test pairs a _data table
 * with the test of the same name, so every row runs once with its own fetched values.
 */
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "TrackTesting.h"

#include <QTemporaryDir>
#include <QtTest>

// A measurement's sampling rate per measurement type and its conversions between sample
// numbers and time.
class tst_MeasurementTime : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void samplingRate_data();
    void samplingRate();
    void sampleDateTime_data();
    void sampleDateTime();
    void timeStampFromSampleNumber_data();
    void timeStampFromSampleNumber();
    void maxTime();
    void absoluteSampleNumber();
    void sampleNumbersForDay_data();
    void sampleNumbersForDay();

private:
    // A fixed local start, used by make() and by every expected value, so the expectations come
    // from the same QDateTime and not from a clock.
    static QDateTime start() { return QDateTime(QDate(2019, 1, 7), QTime(10, 0)); }
    // A measurement of that type and stored rate, started at start().
    static std::unique_ptr<Measurement> make(qint32 type, quint16 rate)
    {
        auto measurement = std::make_unique<Measurement>(nullptr, 0x5e);
        // The type is set before the rate; the samplingRate rows show that the type decides
        // whether the stored rate is the one reported.
        measurement->setMeasurementType(type);
        measurement->setSamplingRate(rate);
        measurement->setStartTime(start());
        return measurement;
    }

    // Lives for the whole test case, so every session folder sits under one directory that goes
    // with the test object.
    QTemporaryDir tmp;
};

void tst_MeasurementTime::initTestCase()
{
    QVERIFY(tmp.isValid());
}

void tst_MeasurementTime::init()
{
    // Each test function gets its own session, so files written by one test are not read by the
    // next.
    TrackTesting::beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
}

void tst_MeasurementTime::samplingRate_data()
{
    QTest::addColumn<qint32>("type");
    QTest::addColumn<quint16>("stored");
    QTest::addColumn<quint16>("rate");
    // Type 1 reports 64 and type 2 reports 20 whatever is stored, types 0 and 3 keep the stored
    // rate, and a stored 0 for types 0 and 5 is reported as 1; 40000 passes through unchanged.
    QTest::newRow("activity ignores a stored 50") << 1 << quint16(50) << quint16(64);
    QTest::newRow("activity without a stored rate") << 1 << quint16(0) << quint16(64);
    QTest::newRow("football ignores a stored 1000") << 2 << quint16(1000) << quint16(20);
    QTest::newRow("running keeps 1000") << 3 << quint16(1000) << quint16(1000);
    QTest::newRow("raw data keeps 250") << 0 << quint16(250) << quint16(250);
    QTest::newRow("raw data with 0 runs at 1") << 0 << quint16(0) << quint16(1);
    QTest::newRow("bed sensor with 0 runs at 1") << 5 << quint16(0) << quint16(1);
    QTest::newRow("above the signed 16-bit range") << 0 << quint16(40000) << quint16(40000);
}

void tst_MeasurementTime::samplingRate()
{
    QFETCH(qint32, type);
    QFETCH(quint16, stored);
    QFETCH(quint16, rate);
    auto measurement = make(type, stored);
    QCOMPARE(measurement->getSamplingRate(), rate);
    // The same after a round trip through the file.
    Measurement reread;
    // A default-constructed Measurement reads the file the first one wrote, so the same rate rule
    // must hold after loading as after setting.
    QVERIFY(reread.loadManualFromDisk(measurement->getAbsoluteFileName()));
    QCOMPARE(reread.getSamplingRate(), rate);
}

void tst_MeasurementTime::sampleDateTime_data()
{
    QTest::addColumn<qint32>("type");
    QTest::addColumn<quint16>("stored");
    QTest::addColumn<quint32>("sample");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<qint64>("msAfterStart");
    // Expected offsets are sample * 1000 / rate milliseconds: 6400 samples at type 1's 64 give
    // 100000 ms, and 1 sample at 3 gives 333.33, truncated to 333.
    QTest::newRow("activity 6400 is 100 s") << 1 << quint16(0) << 6400u << false << qint64(100000);
    QTest::newRow("1000 Hz, sample 1 is 1 ms") << 3 << quint16(1000) << 1u << false << qint64(1);
    QTest::newRow("3 Hz truncates to whole ms") << 0 << quint16(3) << 1u << false << qint64(333);
    QTest::newRow("no rate counts as 1 Hz") << 0 << quint16(0) << 7u << false << qint64(7000);
    // These two rows show the sample number taken as signed 32-bit before scaling: at 1000 per
    // second 4294967295 becomes -1 ms and 2147483648 becomes -2147483648 ms.
    QTest::newRow("the last number is taken as -1") << 3 << quint16(1000) << 4294967295u << false << qint64(-1);
    QTest::newRow("above 2^31 turns negative") << 3 << quint16(1000) << 2147483648u << false
                                                << qint64(-2147483648LL);
}

void tst_MeasurementTime::sampleDateTime()
{
    QFETCH(qint32, type);
    QFETCH(quint16, stored);
    QFETCH(quint32, sample);
    QFETCH(bool, relative);
    QFETCH(qint64, msAfterStart);
    auto measurement = make(type, stored);
    // Every row's relative column is false, so this compare covers the absolute form; the relative
    // form is checked on the same measurement below.
    QCOMPARE(measurement->getSampleDateTime(sample, relative), start().addMSecs(msAfterStart));
    // Relative: from the epoch, in local time.
    const QDateTime fromEpoch = measurement->getSampleDateTime(sample, true);
    // With relative set, the epoch milliseconds equal the offset alone: the same offset counted
    // from 1970 instead of from start().
    QCOMPARE(fromEpoch.toMSecsSinceEpoch(), msAfterStart);
    QCOMPARE(fromEpoch.timeSpec(), Qt::LocalTime);
}

void tst_MeasurementTime::timeStampFromSampleNumber_data()
{
    QTest::addColumn<quint16>("rate");
    QTest::addColumn<quint32>("sample");
    QTest::addColumn<qint64>("msAfterStart");
    // 250 samples at 100 are 250 * 1000 / 100 = 2500 ms; 2 samples at 3 are 2000 / 3 = 666.67,
    // truncated to 666.
    QTest::newRow("100 Hz") << quint16(100) << 250u << qint64(2500);
    QTest::newRow("3 Hz truncates") << quint16(3) << 2u << qint64(666);
    // Unsigned here, unlike the date-time of a sample.
    QTest::newRow("the last number stays positive") << quint16(1000) << 4294967295u << qint64(4294967295LL);
}

void tst_MeasurementTime::timeStampFromSampleNumber()
{
    QFETCH(quint16, rate);
    QFETCH(quint32, sample);
    QFETCH(qint64, msAfterStart);
    auto measurement = make(0, rate);
    // The result is epoch milliseconds: start() as a time stamp plus the offset.
    QCOMPARE(measurement->getTimeStampFromSampleNumber(sample), start().toMSecsSinceEpoch() + msAfterStart);
}

void tst_MeasurementTime::maxTime()
{
    auto measurement = make(0, 100);
    // With no tracks the maximum time is the start itself.
    QCOMPARE(measurement->getMaxTime(), start());
    Track* track = measurement->AddTrackFromID(0xabc, Track::MPU9250_ACC_X_RAW, 0);
    for (quint32 n : {0u, 150u, 1299u})
        track->addScalarSample(n, 1.0);
    // Whole seconds: 1299 samples at 100 Hz are 12 s.
    QCOMPARE(measurement->getMaxSample(), 1299u);
    // 1299 / 100 = 12.99 s, and whole seconds give 12, not 13.
    QCOMPARE(measurement->getMaxTime(), start().addSecs(12));
    // The track's samples are unloaded before the measurement is destroyed at the end of the test.
    measurement->getTrackList(0xabc)->unloadData();
}

void tst_MeasurementTime::absoluteSampleNumber()
{
    auto measurement = make(0, 100);
    measurement->setStartTime(QDateTime::currentDateTime().addSecs(-10));
    const quint32 now = measurement->getAbsoluteSampleNumber();
    // 10 s at 100 per second are about 1000 samples; the upper bound leaves up to 5 s for a slow
    // run.
    QVERIFY2(now >= 1000 && now < 1500, qPrintable(QString::number(now)));
    // Before the start there is no negative sample number.
    measurement->setStartTime(QDateTime::currentDateTime().addSecs(60));
    // A start a minute ahead gives 0, not a wrapped unsigned value.
    QCOMPARE(measurement->getAbsoluteSampleNumber(), 0u);
}

void tst_MeasurementTime::sampleNumbersForDay_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<quint32>("first");
    QTest::addColumn<quint32>("end");
    // Recording from 7 Jan 10:00:00 to 9 Jan 15:00:00 at 1 Hz; a day runs from 00:00:01.
    const quint32 toJan8 = 14 * 3600 + 1;
    const quint32 toJan9 = toJan8 + 86400;
    const quint32 toStop = toJan9 + 15 * 3600 - 1;
    QTest::newRow("start day begins at the start") << QDate(2019, 1, 7) << 0u << toJan8;
    QTest::newRow("a whole day") << QDate(2019, 1, 8) << toJan8 << toJan9;
    QTest::newRow("stop day ends at the stop") << QDate(2019, 1, 9) << toJan9 << toStop;
    // A day past the stop still gets its own first number, two days after 9 Jan's, while the end
    // is held at the stop; a day before the start gets the start day's range.
    QTest::newRow("a day after the stop ends at the stop") << QDate(2019, 1, 11) << toJan9 + 2 * 86400 << toStop;
    QTest::newRow("a day before the start") << QDate(2019, 1, 1) << 0u << toJan8;
}

void tst_MeasurementTime::sampleNumbersForDay()
{
    QFETCH(QDate, day);
    QFETCH(quint32, first);
    QFETCH(quint32, end);
    auto measurement = make(0, 1);
    measurement->setStopTime(QDateTime(QDate(2019, 1, 9), QTime(15, 0)));
    // Every row asks at 17:30, so only the date differs between rows.
    const QPair<quint32, quint32> numbers = measurement->getMinMaxSampleNumbersForDay(QDateTime(day, QTime(17, 30)));
    QCOMPARE(numbers.first, first);
    QCOMPARE(numbers.second, end);
}

QTEST_MAIN(tst_MeasurementTime)
#include "tst_measurementtime.moc"
