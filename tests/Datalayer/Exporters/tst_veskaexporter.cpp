/*
 * Checks the activity edition's export of kits: per-kit files in sub-folders of one run folder,
 * optional raw and statistics files, and a daily file that combines every kit. The helpers in the
 * anonymous namespace fix device serials and the export time and build the expected metadata
 * block. initTestCase selects the edition and installs the exporter factory, init makes a fresh
 * measurement per test function, and cleanup switches the optional exports off again. One test
 * drives a VeskaExporter directly for a single kit; the other goes through Measurement::Export for
 * several kits.
 */
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/Exporters/VeskaExporter.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKit.h"
#include "DefaultSettings.h"
#include "ExportTesting.h"
#include "TrackTesting.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
using ExportTesting::filesBelow;
using ExportTesting::readText;
constexpr quint64 kHip = 0xa1;
constexpr quint64 kBackpack = 0xb1;
constexpr quint64 kOtherHip = 0xa2;
// The run folder's name carries the export time, so fixing it here makes that name predictable.
const QDateTime kRun(QDate(2026, 3, 2), QTime(12, 0, 0));

// The metadata block of the activity export; `kitLines` for a file of one kit.
QString metadata(const QString& title, const QString& label, bool kitLines)
{
    // The start and stop times repeat those set in init. The title follows "Export: \t" and may be
    // empty when only the line count matters.
    QString text = CorvenHelper::getInstance()->nameHostSoftware() + " Export: \t" + title + "\nProgram Version:\t"
            + CorvenHelper::buildDateHostSoftware() + " \nMeasurement Name:\t" + label
            + "\nStart Time:\t01.03.26 08:00:00\nStop Time:\t01.03.26 09:00:00\n";
    if (kitLines) {
        text += "Processor Version:\t0 \nKit Name:\tAnna \nResting Heart Rate: [bpm]\t57\n"
                "Maximum Heart Rate [bpm]:\t200\nResting Energy Expenditure [kJ/min]:\t0\n";
    }
    // The final newline leaves the blank line that separates the metadata from the table.
    return text + "\n";
}
} // namespace

// The activity edition's export: one run folder, a sub-folder per file kind, files per kit.
class tst_VeskaExporter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void kitFilesInTheRunFolder_data();
    void kitFilesInTheRunFolder();
    void statisticsAndCombinedDailyFile();

private:
    VeskaKit* addKit(quint64 id, const QString& name, quint64 hip, quint64 backpack, int state);

    QTemporaryDir tmp;
    QString base;
    std::unique_ptr<Measurement> measurement;
};

void tst_VeskaExporter::initTestCase()
{
    QVERIFY(tmp.isValid());
    qRegisterMetaType<Measurement*>();
    TrackTesting::beginSession(tmp.path(), QStringLiteral("defaults"));
    setupDefaultSettings();
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::VESKA));
    Measurement::setExporterFactory(&CorvenFactory::constructExporter);
}

void tst_VeskaExporter::init()
{
    // The folder is named after the test function, so both data rows of kitFilesInTheRunFolder
    // export into the same session folder.
    base = ExportTesting::useSessionFolder(tmp.path(), QLatin1String(QTest::currentTestFunction()));
    QVERIFY(!base.isEmpty());
    measurement = std::make_unique<Measurement>(nullptr, 0x5e);
    measurement->setMeasurementType(1);
    measurement->setLabel(QStringLiteral("Day 1"));
    measurement->setStartTime(QDateTime(QDate(2026, 3, 1), QTime(8, 0, 0)));
    measurement->setStopTime(QDateTime(QDate(2026, 3, 1), QTime(9, 0, 0)));
}

void tst_VeskaExporter::cleanup()
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    // These export switches are program settings that outlive a test. Turning them off after each
    // test keeps one test's choice out of the next.
    for (const char* key : { "VESKA/export64HzRawData", "VESKA/exportStats", "VESKA/exportCombinedDailyReport" })
        helper->setSetting(QLatin1String(key), false);
    measurement->unloadAllData();
    measurement.reset();
}

VeskaKit* tst_VeskaExporter::addKit(quint64 id, const QString& name, quint64 hip, quint64 backpack, int state)
{
    VeskaKit kit(id);
    kit.setKitAttribute(VeskaKit::ATTR_KIT_NAME, name);
    kit.setKitAttribute(VeskaKit::ATTR_KIT_STATE, state);
    // Serials are stored as hex text without a prefix, so kHip 0xa1 becomes "a1".
    kit.setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, QString::number(hip, 16));
    if (backpack)
        kit.setKitAttribute(VeskaKit::ATTR_BACKPACK_SERIAL, QString::number(backpack, 16));
    // The local kit is destroyed on return, so callers use the copy the measurement returns.
    // qobject_cast yields null if that copy is not a VeskaKit.
    return qobject_cast<VeskaKit*>(measurement->copyKitToMeasurement(&kit));
}

void tst_VeskaExporter::kitFilesInTheRunFolder_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("run");
    QTest::addColumn<QString>("name");
    QTest::newRow("label with a blank") << "Day 1" << "Export_Day_1_02-03-26_12-00-00" << "Day_1";
    // The ../../ prefix is dropped and the blank becomes an underscore. The run folder and file
    // names therefore match the plain label's and stay inside Exports.
    QTest::newRow("label with slashes stays inside") << "../../Day 1" << "Export_Day_1_02-03-26_12-00-00" << "Day_1";
}

void tst_VeskaExporter::kitFilesInTheRunFolder()
{
    QFETCH(QString, label);
    QFETCH(QString, run);
    QFETCH(QString, name);
    CorvenHelper::getInstance()->setSetting(QStringLiteral("VESKA/export64HzRawData"), true);
    measurement->setLabel(label);
    VeskaKit* kit = addKit(0x1, "Anna", kHip, kBackpack, VeskaKit::STATE_PROCESSED);
    QVERIFY(kit);
    // The hip's raw accelerometer and heart-rate tracks become two columns of the hip raw file,
    // while the backpack's track fills a file of its own.
    measurement->AddTrackFromID(kHip, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(0, 0.5);
    measurement->AddTrackFromID(kHip, Track::BLE_HEARTRATE, 0)->addScalarSample(0, 80);
    measurement->AddTrackFromID(kBackpack, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(0, -0.25);
    // Present but empty: stays out of the raw file.
    measurement->AddTrackFromID(kBackpack, Track::MPU9250_ACC_Y_RAW, 0);
    Track* counts = measurement->AddTrackFromID(kHip, Track::DSP_VESKA_COUNTS_X, 0);
    Track* steps = measurement->AddTrackFromID(kHip, Track::DSP_VESKA_STEPS_AVG, 0);
    for (quint32 n : { 128u, 256u }) {
        // Counts are n / 12.8, so sample 128 gives 10.000 and sample 256 gives 20.000 in the 2s
        // file.
        counts->addScalarSample(n, n / 12.8);
        steps->addScalarSample(n, 3);
    }
    // At 128 samples per 2 seconds, sample 3840 is second 60 and forms the single row of the 60s
    // file.
    measurement->AddTrackFromID(kHip, Track::DSP_VESKA_CLASS_60s, 0)->addScalarSample(3840, 2);

    VeskaExporter exporter(nullptr, measurement.get());
    exporter.setKit(kit);
    exporter.setExportDateTime(kRun);
    QSignalSpy done(&exporter, &MeasurementExporter::exportDone);
    // Exporting by the hip serial writes the backpack raw file as well, as the file list below
    // expects.
    QVERIFY(exporter.ExportAllTracks(kHip));
    QCOMPARE(done.count(), 1);

    const QString prefix = name + "_01-03-26_08-00-00_Anna";
    const QString runFolder = base + "Exports/" + run + "/";
    QCOMPARE(filesBelow(base + "Exports"),
             QStringList({ run + "/2seconds/" + prefix + "_2s.csv", run + "/60seconds/" + prefix + "_60s.csv",
                           run + "/DailyReport/" + prefix + "_daily.csv", run + "/Raw_64Hz/" + prefix + "_raw_backpack.csv",
                           run + "/Raw_64Hz/" + prefix + "_raw_hip.csv" }));
    // The metadata shows the label as the measurement holds it. For the slash row this may differ
    // from the cleaned name used in the file names.
    const QString shownLabel = measurement->getLabel();
    QCOMPARE(readText(runFolder + "Raw_64Hz/" + prefix + "_raw_hip.csv"),
             metadata("Raw Data File", shownLabel, true)
                     + "SampleNr\tSecond\tDate\tAcc. X [g]\tHeart Rate [bpm]\t\n0\t0\t01.03.26 08:00:00\t0.500\t80.000\t\n");
    QCOMPARE(readText(runFolder + "Raw_64Hz/" + prefix + "_raw_backpack.csv"),
             metadata("Raw Data File", shownLabel, true)
                     + "SampleNr\tSecond\tDate\tAcc. X [g]\t\n0\t0\t01.03.26 08:00:00\t-0.250\t\n");
    // Rows every 128 samples from 128 on, however early the tracks begin.
    QCOMPARE(readText(runFolder + "2seconds/" + prefix + "_2s.csv"),
             metadata("2s File", shownLabel, true)
                     + "SampleNr\tSecond\tDate\tCounts Hip X [cp2s]\tStep Frequency [steps/2s]\t\n"
                       "128\t2\t01.03.26 08:00:02\t10.000\t3.000\t\n256\t4\t01.03.26 08:00:04\t20.000\t3.000\t\n");
    // Class cells carry the class name after the number.
    const QString className = CorvenHelper::getActivityClassName(2);
    // A non-empty name makes the comparison below prove that the class name is actually written,
    // not just a trailing blank.
    QVERIFY(!className.isEmpty());
    QCOMPARE(readText(runFolder + "60seconds/" + prefix + "_60s.csv"),
             metadata("60s File", shownLabel, true) + "SampleNr\tSecond\tDate\tClass 60s [-]\t\n3840\t60\t01.03.26 08:01:00\t2.000 "
                     + className + " \t\n");
    // No daily statistics track: the metadata block alone.
    QCOMPARE(readText(runFolder + "DailyReport/" + prefix + "_daily.csv"),
             metadata("Daily Statistics File", shownLabel, true));
}

void tst_VeskaExporter::statisticsAndCombinedDailyFile()
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    helper->setSetting(QStringLiteral("VESKA/exportStats"), true);
    helper->setSetting(QStringLiteral("VESKA/exportCombinedDailyReport"), true);
    // Two processed kits share the name Anna on different hips, while Carl's kit is only uploaded.
    QVERIFY(addKit(0x1, "Anna", kHip, 0, VeskaKit::STATE_PROCESSED));
    QVERIFY(addKit(0x2, "Anna", kOtherHip, 0, VeskaKit::STATE_PROCESSED));
    QVERIFY(addKit(0x3, "Carl", 0xa3, 0, VeskaKit::STATE_UPLOADED));
    // Only the first Anna kit has a measurement statistics track, so the statistics file holds one
    // row: Anna with 0.5, 0.25 and 1.
    measurement->AddTrackFromID(kHip, Track::DSP_VESKA_MEASUREMENT_STATS, 0)
            ->AddVectorSample(1, QList<double>{ 0.5, 0.25, 1 });
    for (quint64 hip : { kHip, kOtherHip, quint64(0xa3) }) {
        QList<double> day;
        // Each kit's 34 daily values equal the low hex digit of its hip (0xa1 gives 1, 0xa2 gives
        // 2, 0xa3 gives 3), so the rows of the combined file can be told apart.
        for (int column = 0; column < 34; ++column)
            day << double(hip & 0xf);
        measurement->AddTrackFromID(hip, Track::DSP_VESKA_DAILY_STAT, 0)->AddVectorSample(0, day);
    }

    QSignalSpy done(measurement.get(), &Measurement::allExportsDone);
    measurement->Export();
    // Unlike the direct exporter call, this export is waited for, up to ten seconds, before its
    // files are read.
    QVERIFY(done.wait(10000));

    const QStringList files = filesBelow(base + "Exports");
    QCOMPARE(files.filter("statistics.csv").size(), 1);
    QCOMPARE(readText(base + "Exports/" + files.filter("statistics.csv").first()),
             QStringLiteral("Measurement Statistics:\tDay 1\nStart Time:\t01.03.26 08:00:00\nStop Time:\t01.03.26 09:00:00\n"
                            "Kit Name\tActive Ratio\tHR to Active Ratio\tDays OK Ratio\nAnna\t0.5\t0.25\t1\n"));
    // Two processed kits of one name keep their files apart.
    QCOMPARE(files.filter("_daily.csv").size(), 2);
    // There are two 2s files for three kits, so the uploaded kit gets none.
    QCOMPARE(files.filter("_2s.csv").size(), 2);

    // Every kit's daily rows, processed or not, under one label line.
    const QStringList all = files.filter("_daily_all.csv");
    QCOMPARE(all.size(), 1);
    QVERIFY(all.first().endsWith("/DailyReport/Day_1_01-03-26_08-00-00_daily_all.csv"));
    const QStringList lines = readText(base + "Exports/" + all.first()).split('\n');
    // The metadata without kit lines holds six newlines, so index 6 of the split text is the label
    // line: indices 0 to 4 hold metadata and index 5 is blank.
    const int labels = metadata("", "", false).count('\n');
    QCOMPARE(lines.at(0), helper->nameHostSoftware() + " Export: \tDaily Statistics File All");
    QVERIFY(lines.at(labels).startsWith("Measurement Name \tSubject Name \tSampleNr\tSecond\tDate\t"));
    QStringList rows = lines.mid(labels + 1);
    // The final newline yields an empty last element, which is removed before the rows are
    // counted.
    rows.removeAll(QString());
    QCOMPARE(rows.size(), 3);
    QStringList kitsAndValues;
    // Field 1 is the subject name and field 5 the first daily value, after measurement name,
    // subject, sample number, second and date.
    for (const QString& row : rows)
        kitsAndValues << row.section('\t', 1, 1) + " " + row.section('\t', 5, 5);
    // Sorting removes the rows' order in the file from the comparison.
    kitsAndValues.sort();
    QCOMPARE(kitsAndValues, QStringList({ "Anna 1.000", "Anna 2.000", "Carl 3.000" }));
}

QTEST_GUILESS_MAIN(tst_VeskaExporter)
#include "tst_veskaexporter.moc"
