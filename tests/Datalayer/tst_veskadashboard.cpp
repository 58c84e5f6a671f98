/*
 * Checks the dashboard JSON that VeskaKitModel builds from the result tracks of a measurement: the
 * heart-rate histogram, the heart-rate zone counts, the per-day activities summary and the hourly
 * statistics. init gives every test function its own session folder. It also builds a measurement
 * from kStart to 36 hours later holding a copy of kit 1 (hip serial kHip, user resting heart rate
 * 60), and a model loaded for that measurement. Each test then adds tracks by hand and queries the
 * model, comparing the results through nonZero and dayKey. cleanup deletes the measurement's kit
 * copies before the measurement itself.
 */
#include "CorvenHelper.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKit.h"
#include "Datalayer/VeskaKitModel.h"
#include "TestSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// The hip serial is written to the kit in hexadecimal, so the histogram and hourly queries ask for
// it as "a1"; the zone and summary queries ask for the kit ID, kKit, as "1".
constexpr quint64 kHip = 0xa1;
constexpr quint64 kKit = 0x1;
// 64 samples per second: one 2-s value every 128 sample numbers.
constexpr quint32 kTwoSeconds = 128;
// Sample numbers per hour at 64 per second: 3600 * 64 = 230400, so 16 * kPerHour is 16 hours after
// the start, the first midnight.
constexpr quint32 kPerHour = 3600 * 64;
const QDateTime kStart(QDate(2026, 3, 2), QTime(8, 0, 0));

using Values = QList<double>;

// Every key of the object with a value other than 0, as "key=value".
QStringList nonZero(const QJsonObject& object)
{
    // Keys come in QJsonObject's sorted string order, so expected lists are written sorted as
    // text: "115=..." comes before "60=...".
    QStringList entries;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // A value that is not a number reads 0 here and is left out like a true zero.
        if (it.value().toDouble() != 0)
            entries << it.key() + QLatin1Char('=') + QString::number(it.value().toDouble());
    }
    return entries;
}

// Builds the key expected for one day of the summary: Unix seconds of local noon on that day, as
// text.
QString dayKey(QDate day)
{
    return QString::number(QDateTime(day, QTime(12, 0, 0)).toTime_t());
}
} // namespace

// Lets QList<double> be a QTest data column in hrHistogram_data.
Q_DECLARE_METATYPE(Values)

// The dashboard summaries over synthetic result tracks of a processed activity kit, compared
// with values worked out by hand.
class tst_VeskaDashboard : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void histogramBins();
    void hrHistogram_data();
    void hrHistogram();
    void hrZones();
    void activitiesSummary();
    void activitiesSummaryWithoutHeartRate();
    void hourlyStats_data();
    void hourlyStats();
    void missingInputsGiveEmptyObjects();

private:
    // Adds a track of the given ID for the serial and puts value i at sample first + i * step;
    // with first 0 and step kTwoSeconds the values sit at 0, 128, 256 and so on.
    Track* scalarTrack(quint64 serial, Track::TrackIDs id, quint32 first, quint32 step, const Values& values);

    QTemporaryDir tmp;
    // Held by unique_ptr so cleanup can destroy them in a fixed order: the model, then the
    // measurement's kit copies, the measurement and last the device model.
    std::unique_ptr<DevicesModel> devModel;
    std::unique_ptr<Measurement> measurement;
    std::unique_ptr<VeskaKitModel> model;
};

void tst_VeskaDashboard::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_VeskaDashboard::init()
{
    // A folder named after the running test function, so files one test writes are not seen by
    // another.
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
    QVERIFY(CorvenHelper::getInstance()->assureAllDirectoriesExist());
    // The model works for the VESKA app; manual mode keeps the load from asking for stops, uploads
    // or processing.
    TestSupport::setSetting("selectedApp", int(CorvenHelper::VESKA));
    TestSupport::setSetting("VESKA/AutomaticMode", false);
    devModel = std::make_unique<DevicesModel>();
    measurement = std::make_unique<Measurement>(nullptr, 0x5e);
    measurement->setMeasurementType(1);
    measurement->setStartTime(kStart);
    // Two calendar days: 08:00 on the first to 20:00 on the second.
    measurement->setStopTime(kStart.addSecs(36 * 3600));
    // A template on the stack: copyKitToMeasurement makes the measurement's own copy, which is
    // what the model loads and cleanup deletes.
    VeskaKit kit(kKit);
    kit.setKitAttribute(VeskaKit::ATTR_KIT_NAME, QStringLiteral("Anna"));
    kit.setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, QString::number(kHip, 16));
    // Resting heart rate 60 is the floor that turns the day-one minimum of 50 into 60 in
    // activitiesSummary.
    kit.setKitAttribute(VeskaKit::ATTR_RESTING_HR_USER, 60);
    QVERIFY(measurement->copyKitToMeasurement(&kit));
    // Built after the kit copy exists, so loadKitsForMeasurement finds kit 1.
    model = std::make_unique<VeskaKitModel>(devModel.get(), nullptr, true);
    QVERIFY(model->loadKitsForMeasurement(measurement.get()));
    // Runs pending deferred deletes left by the load now, before the test body uses the model.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_VeskaDashboard::cleanup()
{
    model.reset();
    // The kit copies in the measurement's list are deleted by hand and the list emptied before the
    // measurement is destroyed.
    qDeleteAll(*measurement->getKitList());
    measurement->getKitList()->clear();
    measurement.reset();
    devModel.reset();
}

Track* tst_VeskaDashboard::scalarTrack(quint64 serial, Track::TrackIDs id, quint32 first, quint32 step,
                                       const Values& values)
{
    Track* track = measurement->AddTrackFromID(serial, id, 0);
    for (int i = 0; i < values.size(); ++i)
        track->addScalarSample(first + quint32(i) * step, values.at(i));
    return track;
}

void tst_VeskaDashboard::histogramBins()
{
    // Bins are 5 wide from 40 to 200: (200 - 40) / 5 + 1 = 33 categories, each named by its lower
    // edge.
    QCOMPARE(model->getHrHistogramBinWidth(), 5);
    const QStringList categories = model->getHrHistogramCategories();
    QCOMPARE(categories.size(), 33);
    QCOMPARE(categories.first(), QStringLiteral("40"));
    QCOMPARE(categories.at(1), QStringLiteral("45"));
    QCOMPARE(categories.last(), QStringLiteral("200"));
}

void tst_VeskaDashboard::hrHistogram_data()
{
    QTest::addColumn<Values>("values");
    QTest::addColumn<quint32>("from");
    QTest::addColumn<quint32>("to");
    QTest::addColumn<QStringList>("shares");
    // A range end far past the last sample, so every sample is inside.
    const quint32 all = 100000;
    // Samples at 0, 128 and 256: 62 and 64 fall in bin 60 (60 to under 65) and 118 in bin 115,
    // giving shares 2/3 and 1/3 of three samples.
    QTest::newRow("62, 64 and 118") << Values{ 62, 64, 118 } << 0u << all
                                    << QStringList{ "115=" + QString::number(1.0 / 3), "60=" + QString::number(2.0 / 3) };
    // 37 is below the first bin yet still counts in the total, so 62 alone is half of two samples.
    QTest::newRow("37 counts in the total only") << Values{ 37, 62 } << 0u << all << QStringList{ "60=0.5" };
    // 204.9 is inside the bin that starts at 200; 205 lies past it but still counts in the total,
    // so the share is 0.5.
    QTest::newRow("204.9 in the last bin, 205 in none") << Values{ 204.9, 205 } << 0u << all
                                                        << QStringList{ "200=0.5" };
    QTest::newRow("1320 wraps into no bin") << Values{ 1320, 62 } << 0u << all << QStringList{ "60=0.5" };
    // From 128 to 256 takes the samples at both ends, 64 and 118, and leaves out 62 at 0 and 150
    // at 384.
    QTest::newRow("range ends are inclusive") << Values{ 62, 64, 118, 150 } << kTwoSeconds << 2 * kTwoSeconds
                                              << QStringList{ "115=0.5", "60=0.5" };
    // The only sample is at 0, before the range: all 33 bins read 0 and nonZero lists nothing.
    QTest::newRow("no sample in the range: all 0") << Values{ 62 } << kTwoSeconds << all << QStringList();
}

void tst_VeskaDashboard::hrHistogram()
{
    QFETCH(Values, values);
    QFETCH(quint32, from);
    QFETCH(quint32, to);
    QFETCH(QStringList, shares);
    scalarTrack(kHip, Track::DSP_VESKA_HEARTRATE_AVG_2s, 0, kTwoSeconds, values);
    const QJsonObject histogram = model->getHrHistogram(measurement.get(), "a1", from, to);
    // Every bin has a key even when its share is 0, and there is no key past 200.
    QCOMPARE(histogram.keys().size(), 33);
    QVERIFY(histogram.contains("40") && histogram.contains("200") && !histogram.contains("205"));
    QCOMPARE(nonZero(histogram), shares);
}

void tst_VeskaDashboard::hrZones()
{
    // Seven zone values at samples 0, 128, ..., 768.
    scalarTrack(kHip, Track::DSP_VESKA_HR_ZONES, 0, kTwoSeconds, Values{ 3, 3.7, 3, 1, 7, -1, 2 });
    // From 128 to 640 reads 3.7, 3, 1, 7 and -1; zones are counts, not shares, and 3.7 counts as
    // zone 3, giving 3=2.
    const QJsonObject zones = model->getHrZonesHistogram(measurement.get(), "1", kTwoSeconds, 5 * kTwoSeconds);
    // Zones 0 to 5 always; 7 gets its own key; -1 is no zone.
    QCOMPARE(zones.keys(), QStringList({ "0", "1", "2", "3", "4", "5", "7" }));
    QCOMPARE(nonZero(zones), QStringList({ "1=1", "3=2", "7=1" }));
    // A range of the single sample number 0 reads only the first value, 3.
    const QJsonObject onlyThree = model->getHrZonesHistogram(measurement.get(), "1", 0, 0);
    QCOMPARE(nonZero(onlyThree), QStringList({ "3=1" }));
}

void tst_VeskaDashboard::activitiesSummary()
{
    // Day values close each day: at midnight after the first day and at the stop time.
    const quint32 firstDayEnd = 16 * kPerHour;
    // 36 hours after the start: the measurement's stop at 20:00 on the second day.
    const quint32 secondDayEnd = 36 * kPerHour;
    Track* daily = measurement->AddTrackFromID(kHip, Track::DSP_VESKA_DAILY_STAT, 0);
    const int columns = daily->getVectorLength();
    QCOMPARE(columns, 34);
    // Day one holds i in column i and day two 2i, so column 7 reads 7 and 14, and the totals add
    // up: column 33 is 33 + 66 = 99, column 0 stays 0.
    QList<double> first, second;
    for (int i = 0; i < columns; ++i) {
        first << i;
        second << 2.0 * i;
    }
    daily->AddVectorSample(firstDayEnd, first);
    daily->AddVectorSample(secondDayEnd, second);
    // First day: 50 is below the resting 60; second day: only gaps (0).
    Track* heartRate = measurement->AddTrackFromID(kHip, Track::DSP_VESKA_HEARTRATE_AVG_2s, 0);
    // Heart-rate samples at 09:00 and 10:00 of day one and at 04:00 of day two.
    heartRate->addScalarSample(kPerHour, 50);
    heartRate->addScalarSample(2 * kPerHour, 140.25);
    heartRate->addScalarSample(20 * kPerHour, 0);

    const QJsonObject summary = model->getActivitiesSummary(measurement.get(), "1");
    // Four keys in sorted order; data also holds "totals" beside the two day keys.
    QCOMPARE(summary.keys(), QStringList({ "data", "hrMinMax", "labels", "samples" }));
    const QString day1 = dayKey(QDate(2026, 3, 2));
    const QString day2 = dayKey(QDate(2026, 3, 3));

    const QJsonObject data = summary.value("data").toObject();
    QCOMPARE(data.keys(), QStringList({ day1, day2, "totals" }));
    QCOMPARE(data.value(day1).toObject().size(), 34);
    QCOMPARE(data.value(day1).toObject().value("7").toDouble(), 7.0);
    QCOMPARE(data.value(day2).toObject().value("7").toDouble(), 14.0);
    QCOMPARE(data.value("totals").toObject().value("33").toDouble(), 99.0);
    QCOMPARE(data.value("totals").toObject().value("0").toDouble(), 0.0);

    const QJsonObject labels = summary.value("labels").toObject();
    QCOMPARE(labels.size(), 34);
    // The labels are the daily track's own column labels.
    QCOMPARE(labels.value("5").toString(), daily->getVectorLabel(5));
    QVERIFY(!labels.value("5").toString().isEmpty());

    const QJsonObject samples = summary.value("samples").toObject();
    QCOMPARE(samples.keys(), QStringList({ day1, day2 }));
    // The first day from the start, the second up to the stop.
    QCOMPARE(samples.value(day1).toObject().value("from").toString(), QStringLiteral("0"));
    QCOMPARE(samples.value(day2).toObject().value("to").toString(), QString::number(secondDayEnd));

    const QJsonObject hr = summary.value("hrMinMax").toObject();
    // Day values are text while the totals are numbers; day one's minimum is raised from 50 to the
    // resting 60, and day two's only value, 0, gives 0 for both.
    QCOMPARE(hr.value(day1).toObject(), QJsonObject({ { "min", "60" }, { "max", "140.25" } }));
    QCOMPARE(hr.value(day2).toObject(), QJsonObject({ { "min", "0" }, { "max", "0" } }));
    QCOMPARE(hr.value("totals").toObject(), QJsonObject({ { "min", 60.0 }, { "max", 140.25 } }));
}

void tst_VeskaDashboard::activitiesSummaryWithoutHeartRate()
{
    // A day vector with a single column, one hour after the start.
    measurement->AddTrackFromID(kHip, Track::DSP_VESKA_DAILY_STAT, 0)->AddVectorSample(kPerHour, QList<double>{ 1 });
    // An empty heart-rate track still lets the summary be built, while a missing daily track gives
    // an empty object in missingInputsGiveEmptyObjects.
    measurement->AddTrackFromID(kHip, Track::DSP_VESKA_HEARTRATE_AVG_2s, 0);
    const QJsonObject summary = model->getActivitiesSummary(measurement.get(), "1");
    // No day had a heart rate: the overall minimum is 0, not 255.
    QCOMPARE(summary.value("hrMinMax").toObject().value("totals").toObject(),
             QJsonObject({ { "min", 0.0 }, { "max", 0.0 } }));
    // A short day vector reads 0 in its missing columns.
    const QJsonObject day = summary.value("data").toObject().value(dayKey(QDate(2026, 3, 2))).toObject();
    QCOMPARE(day.value("0").toDouble(), 1.0);
    QCOMPARE(day.value("33").toDouble(), 0.0);
}

void tst_VeskaDashboard::hourlyStats_data()
{
    QTest::addColumn<int>("dayChanges");
    QTest::addColumn<int>("dayNumber");
    QTest::addColumn<int>("hours");
    QTest::addColumn<double>("distanceAt3");
    QTest::addColumn<double>("hrValidAt3");
    QTest::addColumn<double>("activityAt3");
    // Hour h: distance h + 1 on day 1 and h + 25 on day 2; valid heart rate 0.5 then 1.0;
    // activity 0.25 then 0.75.
    QTest::newRow("all days, two day changes: ratios averaged") << 2 << 0 << 24 << 32.0 << 0.75 << 0.5;
    // With no day-change track, or an empty one, the ratio sums are divided by 1; the distances
    // are summed either way.
    QTest::newRow("all days, no day-change track: divided by 1") << -1 << 0 << 24 << 32.0 << 1.5 << 1.0;
    QTest::newRow("all days, empty day-change track: divided by 1, not 0") << 0 << 0 << 24 << 32.0 << 1.5 << 1.0;
    // Day 1 reads hour 3 on its own: distance 4, ratios 0.5 and 0.25.
    QTest::newRow("day 1") << 2 << 1 << 24 << 4.0 << 0.5 << 0.25;
    // Day 2 starts at sample 25, so its hour 3 is sample 28.
    QTest::newRow("day 2 reads hours 25 to 48 under 0 to 23") << 2 << 2 << 24 << 28.0 << 1.0 << 0.75;
    // The tracks end at sample 48, so day 3 has no hour and the objects are empty.
    QTest::newRow("day 3 has no hours") << 2 << 3 << 0 << 0.0 << 0.0 << 0.0;
}

void tst_VeskaDashboard::hourlyStats()
{
    QFETCH(int, dayChanges);
    QFETCH(int, dayNumber);
    QFETCH(int, hours);
    QFETCH(double, distanceAt3);
    QFETCH(double, hrValidAt3);
    QFETCH(double, activityAt3);
    Values distance, hrValid, activity;
    // 48 hourly values, one per hour of two days, placed at samples 1 to 48.
    for (int k = 0; k < 48; ++k) {
        distance << k + 1;
        hrValid << (k < 24 ? 0.5 : 1.0);
        activity << (k < 24 ? 0.25 : 0.75);
    }
    scalarTrack(kHip, Track::DSP_VESKA_DISTANCE_PER_HOUR, 1, 1, distance);
    scalarTrack(kHip, Track::DSP_VESKA_VALID_HR_PER_HOUR, 1, 1, hrValid);
    scalarTrack(kHip, Track::DSP_VESKA_ACTIVITY_PER_HOUR, 1, 1, activity);
    // -1 adds no day-change track at all; 0 adds an empty one.
    if (dayChanges >= 0) {
        Values changes;
        for (int i = 0; i < dayChanges; ++i)
            changes << 1;
        // One day-change sample with value 1 at 100, 200 and so on.
        scalarTrack(kHip, Track::DSP_VESKA_DAY_CHANGE, 100, 100, changes);
    }

    const QJsonObject stats = model->getHourlyStats(measurement.get(), "a1", dayNumber);
    QCOMPARE(stats.keys(), QStringList({ "activityRatio", "distances", "hrValidRatio" }));
    const QJsonObject distances = stats.value("distances").toObject();
    // Distances and the valid heart-rate ratio have one key per hour of the chosen day or days.
    QCOMPARE(distances.size(), hours);
    QCOMPARE(stats.value("hrValidRatio").toObject().size(), hours);
    // Day 3 has no hour 3 to compare.
    if (hours == 0)
        return;
    QCOMPARE(distances.value("3").toDouble(), distanceAt3);
    QCOMPARE(stats.value("hrValidRatio").toObject().value("3").toDouble(), hrValidAt3);
    QCOMPARE(stats.value("activityRatio").toObject().value("3").toDouble(), activityAt3);
    // Hours are keyed 0 to 23 whichever day is read.
    QVERIFY(distances.contains("23") && !distances.contains("24"));
}

void tst_VeskaDashboard::missingInputsGiveEmptyObjects()
{
    // A default QJsonObject, the result the model is expected to give when an input or ID does not
    // fit.
    const QJsonObject empty;
    // Nothing processed yet.
    QCOMPARE(model->getHrHistogram(measurement.get(), "a1", 0, 100), empty);
    QCOMPARE(model->getHrZonesHistogram(measurement.get(), "1", 0, 100), empty);
    QCOMPARE(model->getActivitiesSummary(measurement.get(), "1"), empty);
    QCOMPARE(model->getHourlyStats(measurement.get(), "a1", 0), empty);

    // One value each in four of the tracks; the valid-heart-rate-per-hour and daily tracks stay
    // missing.
    scalarTrack(kHip, Track::DSP_VESKA_HEARTRATE_AVG_2s, 0, kTwoSeconds, Values{ 80 });
    scalarTrack(kHip, Track::DSP_VESKA_HR_ZONES, 0, kTwoSeconds, Values{ 2 });
    scalarTrack(kHip, Track::DSP_VESKA_DISTANCE_PER_HOUR, 1, 1, Values{ 1 });
    scalarTrack(kHip, Track::DSP_VESKA_ACTIVITY_PER_HOUR, 1, 1, Values{ 1 });
    // Serial 0 (empty or not hexadecimal), no measurement, unknown kit.
    for (const QString& serial : { QString(), QStringLiteral("xyz"), QStringLiteral("0") }) {
        QCOMPARE(model->getHrHistogram(measurement.get(), serial, 0, 100), empty);
        QCOMPARE(model->getHourlyStats(measurement.get(), serial, 0), empty);
    }
    QCOMPARE(model->getHrHistogram(nullptr, "a1", 0, 100), empty);
    QCOMPARE(model->getHrZonesHistogram(nullptr, "1", 0, 100), empty);
    // Kit "2" is not in the measurement.
    QCOMPARE(model->getHrZonesHistogram(measurement.get(), "2", 0, 100), empty);
    QCOMPARE(model->getActivitiesSummary(nullptr, "1"), empty);
    QCOMPARE(model->getActivitiesSummary(measurement.get(), "2"), empty);
    // The daily statistics are missing; one of the three hourly tracks is missing.
    QCOMPARE(model->getActivitiesSummary(measurement.get(), "1"), empty);
    QCOMPARE(model->getHourlyStats(measurement.get(), "a1", 0), empty);
    QCOMPARE(model->getHourlyStats(nullptr, "a1", 0), empty);
    // With its input present the histogram is not empty, so the empty results above come from the
    // missing inputs and unknown IDs.
    QVERIFY(!model->getHrHistogram(measurement.get(), "a1", 0, 100).isEmpty());
}

QTEST_GUILESS_MAIN(tst_VeskaDashboard)
#include "tst_veskadashboard.moc"
