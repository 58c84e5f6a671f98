/*
 * Checks what Measurement::Export writes for a measurement whose tracks all belong to one device.
 * The output is a tab-separated file with a metadata block, then a label line and one row per
 * sample number. initTestCase prepares the session, default settings and exporter factory once.
 * init builds a fresh measurement in a folder named after the current data row, and cleanup
 * unloads and destroys it. Each data row adds a different set of tracks and compares the whole
 * text of the file.
 */
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/Exporters/NurvaExporter.h"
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
using ExportTesting::readText;
} // namespace

// The bed-sensor export: three tracks of the measurement's device, written before Export returns.
class tst_NurvaExporter : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void bedTracks_data();
    void bedTracks();

private:
    QTemporaryDir tmp;
    QString base;
    std::unique_ptr<Measurement> measurement;
};

void tst_NurvaExporter::initTestCase()
{
    QVERIFY(tmp.isValid());
    TrackTesting::beginSession(tmp.path(), QStringLiteral("defaults"));
    setupDefaultSettings();
    Measurement::setExporterFactory(&CorvenFactory::constructExporter);
}

void tst_NurvaExporter::init()
{
    // Each data row gets its own session folder, named by its tag, so one row's export is never
    // read by the next row's comparison.
    base = ExportTesting::useSessionFolder(tmp.path(), QLatin1String(QTest::currentDataTag()));
    QVERIFY(!base.isEmpty());
    measurement = std::make_unique<Measurement>(nullptr, 0x5e);
    measurement->setMeasurementType(5);
    measurement->setLabel(QStringLiteral("Night"));
    // At 10 samples per second, sample number 25 lands in second 2 of the expected rows (25 / 10,
    // truncated).
    measurement->setSamplingRate(10);
    measurement->setStartTime(QDateTime(QDate(2026, 3, 1), QTime(22, 0, 0)));
    measurement->setStopTime(QDateTime(QDate(2026, 3, 2), QTime(6, 0, 0)));
    measurement->addDeviceToMeasurement(0xbed);
}

void tst_NurvaExporter::cleanup()
{
    // Track data is unloaded while the measurement still exists, before the unique_ptr destroys
    // it.
    measurement->unloadAllData();
    measurement.reset();
}

void tst_NurvaExporter::bedTracks_data()
{
    QTest::addColumn<bool>("withBedTracks");
    QTest::addColumn<QString>("labelsAndRows");
    // Only the two filled bed tracks get columns, and the empty irrelevant-movements track gets
    // none. Every cell, the last one included, ends in a tab.
    QTest::newRow("bed tracks with samples")
            << true
            << "SampleNr\tSecond\tDate\tForce Mean [-]\tRelevant Movements [-]\t\n"
               "0\t0\t01.03.26 22:00:00\t1.5000\t0.0000\t\n25\t2\t01.03.26 22:00:02\t2.5000\t1.0000\t\n";
    QTest::newRow("no bed tracks: metadata only") << false << QString();
}

void tst_NurvaExporter::bedTracks()
{
    QFETCH(bool, withBedTracks);
    QFETCH(QString, labelsAndRows);
    // This raw accelerometer track exists in both rows but never becomes a column of the bed file.
    measurement->AddTrackFromID(0xbed, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(0, 9);
    if (withBedTracks) {
        Track* force = measurement->AddTrackFromID(0xbed, Track::PELO_FORCE_MEAN, 0);
        Track* relevant = measurement->AddTrackFromID(0xbed, Track::PELO_RELEVANT_MOVEMENTS, 0);
        force->addScalarSample(0, 1.5);
        relevant->addScalarSample(0, 0);
        force->addScalarSample(25, 2.5);
        relevant->addScalarSample(25, 1);
        measurement->AddTrackFromID(0xbed, Track::PELO_IRRELEVANT_MOVEMENTS, 0);
    }
    QSignalSpy done(measurement.get(), &Measurement::allExportsDone);
    measurement->Export();
    // The spy is counted right after Export without waiting, so the signal must already have been
    // emitted when Export returns.
    QCOMPARE(done.count(), 1);
    // The file name joins the label and the start time written with dashes, followed by _bed_bed.
    QCOMPARE(readText(base + "Exports/Night_01-03-26_22-00-00_bed_bed.csv"),
             CorvenHelper::getInstance()->nameHostSoftware() + " Export: \t\nProgram Version:\t"
                     + CorvenHelper::buildDateHostSoftware()
                     + " \nMeasurement Name:\tNight\nStart Time:\t01.03.26 22:00:00\nStop Time:\t02.03.26 06:00:00\n\n"
                     + labelsAndRows);
}

QTEST_GUILESS_MAIN(tst_NurvaExporter)
#include "tst_nurvaexporter.moc"
