/*
 * Tests DrimExporter on a measurement that holds one kit, whose left and right foot serials are
 * stored as kit attributes. initTestCase fixes the export settings: the DRIM app, sample time
 * instead of second and date, and sample numbers offset. init builds a fresh measurement with a
 * run number and run start for each test, in its own session folder, and copies the kit into it.
 * cleanup unloads the data. One test checks the names and exact text of the files written; the
 * other checks that an id other than the kit's is refused.
 */
#include "CorvenHelper.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/Exporters/DrimExporter.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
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
constexpr quint64 kKit = 0xd;
constexpr quint64 kLeft = 0x11;
constexpr quint64 kRight = 0x12;
const QString kRule = QStringLiteral("--------------------------\n");

} // namespace

// The running edition's export: a folder per kit and run, files for the foot sensors that
// recorded and for the kit's results, times from the run start, numbers from the first split.
class tst_DrimExporter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void kitAndFootFiles();
    void otherKitIdIsRefused();

private:
    QTemporaryDir tmp;
    QString base;
    std::unique_ptr<Measurement> measurement;
    DrimKit* kit = nullptr;
};

void tst_DrimExporter::initTestCase()
{
    QVERIFY(tmp.isValid());
    qRegisterMetaType<Measurement*>();
    TrackTesting::beginSession(tmp.path(), QStringLiteral("defaults"));
    setupDefaultSettings();
    CorvenHelper* helper = CorvenHelper::getInstance();
    helper->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::DRIM));
    helper->setSetting(QStringLiteral("Exporter/exportSampleTime"), true);
    helper->setSetting(QStringLiteral("Exporter/exportSecond"), false);
    helper->setSetting(QStringLiteral("Exporter/exportDate"), false);
    // With offsetSampleNr on, sample numbers count from the first split, which is sample 1 here.
    helper->setSetting(QStringLiteral("Exporter/offsetSampleNr"), true);
}

void tst_DrimExporter::init()
{
    // Each test function writes into its own session folder under the temporary directory.
    base = ExportTesting::useSessionFolder(tmp.path(), QLatin1String(QTest::currentTestFunction()));
    QVERIFY(!base.isEmpty());
    measurement = std::make_unique<Measurement>(nullptr, 0x5e);
    measurement->setMeasurementType(3);
    measurement->setLabel(QStringLiteral("Alex"));
    measurement->setSamplingRate(100);
    measurement->setStartTime(QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0)));
    // Run 3 starts at 09:59:59, one second before the measurement start. At 100 Hz, sample 0
    // therefore sits at 00:00:01.000 of the run and sample 1 at 00:00:01.010.
    measurement->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_NUMBER), 3);
    measurement->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_START_TIME),
                              QDateTime(QDate(2026, 3, 1), QTime(9, 59, 59)));
    DrimKit stored(kKit);
    stored.setKitAttribute(DrimKit::ATTR_KIT_NAME, QStringLiteral("Team A"));
    // The serials are stored as hex text, so the metadata shows 0x11 and 0x12 as (11/12).
    stored.setKitAttribute(DrimKit::ATTR_LEFT_SERIAL, QString::number(kLeft, 16));
    stored.setKitAttribute(DrimKit::ATTR_RIGHT_SERIAL, QString::number(kRight, 16));
    // The measurement keeps its own copy of the kit. The local object only supplies the
    // attributes.
    kit = qobject_cast<DrimKit*>(measurement->copyKitToMeasurement(&stored));
    QVERIFY(kit);
}

void tst_DrimExporter::cleanup()
{
    measurement->unloadAllData();
    measurement.reset();
}

void tst_DrimExporter::kitAndFootFiles()
{
    Track* left = measurement->AddTrackFromID(kLeft, Track::MPU9250_ACC_X_RAW, 0);
    for (quint32 n = 0; n < 3; ++n)
        left->addScalarSample(n, n);
    // The right sensor recorded nothing: no file of its own.
    measurement->AddTrackFromID(kRight, Track::MPU9250_ACC_X_RAW, 0);
    Track* splits = measurement->AddTrackFromID(kKit, Track::USER_TAG_ONE, 0);
    // The split with text "4" is written as "Split 4"; "Start" is written as it is.
    splits->AddVariantMapSample(1, { { "text", "4" }, { "color", "red" } });
    splits->AddVariantMapSample(2, { { "text", "Start" } });
    // With tolerance 0 this value fills only row 0, which is sample 1; row 1 gets 0.0000.
    measurement->AddTrackFromID(kKit, Track::DSP_GROUND_CONTACT_TIME, 0)->addScalarSample(1, 212.5);

    DrimExporter exporter(nullptr, measurement.get());
    exporter.setEnforcedSampleTolerance(0);
    exporter.setExportMode(MeasurementExporter::EXPORT_SPARSE);
    // Two devices to export here, against one in the test without samples; the two exportDone
    // signals below match them.
    QCOMPARE(exporter.prepareExportedDevices(kit), 2);
    QSignalSpy done(&exporter, &MeasurementExporter::exportDone);
    QVERIFY(exporter.ExportAllTracks(kKit));
    QCOMPARE(done.count(), 2);

    // Folder and base name come from the kit name with its blank replaced, the run number, and the
    // run start as ddMMyy_hhmmss, not the measurement start.
    const QString run = QStringLiteral("Export_Team_A_Run3_010326_095959/");
    const QString name = QStringLiteral("Team_A_Run3_010326_095959");
    QCOMPARE(filesBelow(base + "Exports"), QStringList({ run + name + ".csv", run + name + "_Left.csv" }));
    // Date comes from the measurement start (10:00:00), while the file names use the run start.
    const QString metadata = kRule + "Export\t" + CorvenHelper::getInstance()->nameHostSoftware() + "\tSW Rev. "
            + CorvenHelper::revisionHostSoftware() + "\n" + kRule
            + "Athlete:\tAlex\nDate:\t01.03.26 10:00:00\nSensors (L/R):\t(11/12)\nSampling rate:\t100Hz\n"
              "Run Description:\t(no description)\n"
            + kRule;
    // Sample numbers count from the first split, times from the run start.
    QCOMPARE(readText(base + "Exports/" + run + name + "_Left.csv"),
             metadata + "SampleNr\tSampleTime\tAcc. X [g]\t\n-1\t00:00:01.000\t0.0000\t\n0\t00:00:01.010\t1.0000\t\n"
                        "1\t00:00:01.020\t2.0000\t\n");
    QCOMPARE(readText(base + "Exports/" + run + name + ".csv"),
             metadata + "SampleNr\tSampleTime\tUser Tag One [-]\tGround Contact Time [ms]\t\n"
                        "0\t00:00:01.010\t\"Split 4\"\t212.5000\t\n1\t00:00:01.020\t\"Start\"\t0.0000\t\n");
}

void tst_DrimExporter::otherKitIdIsRefused()
{
    DrimExporter exporter(nullptr, measurement.get());
    QCOMPARE(exporter.prepareExportedDevices(kit), 1);
    QSignalSpy done(&exporter, &MeasurementExporter::exportDone);
    // An id other than the kit's makes ExportAllTracks return false without emitting exportDone.
    QVERIFY(!exporter.ExportAllTracks(kKit + 1));
    QCOMPARE(done.count(), 0);
    // A null kit gives no device to export.
    QCOMPARE(exporter.prepareExportedDevices(nullptr), 0);
}

QTEST_GUILESS_MAIN(tst_DrimExporter)
#include "tst_drimexporter.moc"
