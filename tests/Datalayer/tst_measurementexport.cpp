#include "CorvenHelper.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKit.h"
#include "NotificationHub.h"
#include "RecordingExporter.h"
#include "TestSession.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
constexpr quint64 kId = 0x5e;
using Serials = QSet<quint64>;
using TrackIds = QSet<quint16>;
}

// Which exporter calls a measurement makes for its type, and when it announces the end.
class tst_MeasurementExport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void generic_data();
    void generic();
    void genericNamedTracks();
    void genericSkipsDevicesWithoutSamples();
    void bedSensorCompletesInCall();
    void bedSensorExportHoldsItsUnloadedSensor();
    void activityExportsProcessedKits();
    void runningCountsPreparedEntries();
    void overlappingExportsEachHoldTheTracks();

private:
    QTemporaryDir tmp;
    std::unique_ptr<Measurement> measurement;
};

void tst_MeasurementExport::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
    RecordingExporter::install();
}

void tst_MeasurementExport::init()
{
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
    RecordingExporter::log().clear();
    measurement = std::make_unique<Measurement>(nullptr, kId);
}

void tst_MeasurementExport::cleanup()
{
    measurement->unloadAllData();
    measurement.reset();
}

void tst_MeasurementExport::generic_data()
{
    QTest::addColumn<Serials>("devices");
    QTest::addColumn<QStringList>("exported");
    QTest::newRow("all devices") << Serials() << QStringList({ "parallel a", "parallel b" });
    QTest::newRow("one of two") << Serials({ 0xb }) << QStringList({ "parallel b" });
    QTest::newRow("serial without track list skipped") << Serials({ 0xa, 0xf }) << QStringList({ "parallel a" });
}

void tst_MeasurementExport::generic()
{
    QFETCH(Serials, devices);
    QFETCH(QStringList, exported);
    measurement->AddTrackFromID(0xa, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(0, 1.0);
    measurement->AddTrackFromID(0xb, Track::MPU9250_ACC_Y_RAW, 0)->addScalarSample(0, 1.0);
    QSignalSpy done(measurement.get(), &Measurement::allExportsDone);
    measurement->Export(devices, TrackIds());
    QStringList started = RecordingExporter::log().filter("parallel");
    started.sort();
    QCOMPARE(started, QStringList(exported).replaceInStrings(QRegularExpression("^"), "0:"));
    // Every track of every device is exported: the later device keeps all of its tracks.
    QCOMPARE(RecordingExporter::log().filter("unblacklist").size(), exported.size() == 2 ? 2 : 0);
    QVERIFY(RecordingExporter::log().contains("0:mode 0"));
    QVERIFY(done.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 5000);
}

void tst_MeasurementExport::genericNamedTracks()
{
    measurement->AddTrackFromID(0xa, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(0, 1.0);
    QSignalSpy done(measurement.get(), &Measurement::allExportsDone);
    measurement->Export(Serials(), TrackIds({ quint16(Track::MPU9250_ACC_X_RAW) }));
    QCOMPARE(RecordingExporter::log().filter("blacklistAll"), QStringList({ "0:blacklistAll a" }));
    QCOMPARE(RecordingExporter::log().filter("unblacklist"),
             QStringList({ "0:unblacklist " + QString::number(Track::MPU9250_ACC_X_RAW) }));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 5000);
}

// A device whose tracks hold no sample gets no exporter: its file would hold column names only,
// in place of an earlier export's file of the same name.
void tst_MeasurementExport::genericSkipsDevicesWithoutSamples()
{
    measurement->AddTrackFromID(0xa, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(0, 1.0);
    measurement->AddTrackFromID(0xc, Track::MPU9250_ACC_X_RAW, 0);
    QSignalSpy ended(measurement.get(), &Measurement::exportEnded);
    measurement->Export();
    QCOMPARE(RecordingExporter::log().filter("parallel"), QStringList({ "0:parallel a" }));
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 5000);

    RecordingExporter::log().clear();
    ended.clear();
    measurement->Export(Serials({ 0xc }), TrackIds());
    QVERIFY(RecordingExporter::log().filter("parallel").isEmpty());
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.first().at(0).toBool(), false);
    QCOMPARE(ended.first().at(1).toString(), QStringLiteral("Export failed: nothing to export"));
}

void tst_MeasurementExport::bedSensorCompletesInCall()
{
    measurement->setMeasurementType(5);
    measurement->addDeviceToMeasurement(0xbed);
    QSignalSpy done(measurement.get(), &Measurement::allExportsDone);
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressIO);
    measurement->Export();
    QCOMPARE(RecordingExporter::log(), QStringList({ "5:export bed" }));
    QCOMPARE(done.count(), 1);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Done Exporting measurement"));
}

void tst_MeasurementExport::bedSensorExportHoldsItsUnloadedSensor()
{
    // The exporter loads the sensor's list itself: an unload meanwhile must leave it alone.
    measurement->setMeasurementType(5);
    measurement->addDeviceToMeasurement(0xbed);
    bool heldWhileExporting = false;
    QObject context;
    connect(NotificationHub::instance(), &NotificationHub::progressIO, &context, [&](const QString& text, double) {
        if (text.startsWith(QLatin1String("Exporting")))
            heldWhileExporting = measurement->isTrackDataInUse(0xbed);
    });
    measurement->Export();
    QCOMPARE(RecordingExporter::log(), QStringList({ "5:export bed" }));
    QVERIFY(heldWhileExporting);
    QVERIFY(!measurement->isTrackDataInUse(0xbed));
}

void tst_MeasurementExport::activityExportsProcessedKits()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::VESKA));
    measurement->setMeasurementType(1);
    for (auto kitState : { qMakePair(0x1, int(VeskaKit::STATE_PROCESSED)), qMakePair(0x2, int(VeskaKit::STATE_UPLOADED)) }) {
        VeskaKit kit(kitState.first);
        kit.setKitAttribute(VeskaKit::ATTR_KIT_STATE, kitState.second);
        kit.setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, QString::number(0xa0 + kitState.first, 16));
        QVERIFY(measurement->copyKitToMeasurement(&kit));
    }
    CorvenHelper::getInstance()->setSetting(QStringLiteral("VESKA/exportStats"), true);
    QSignalSpy done(measurement.get(), &Measurement::allExportsDone);
    measurement->Export();
    QCOMPARE(RecordingExporter::log(), QStringList({ "1:kit 1", "1:parallel a1", "1:statistics" }));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 5000);
}

void tst_MeasurementExport::runningCountsPreparedEntries()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::DRIM));
    measurement->setMeasurementType(3);
    DrimKit kit(0xd);
    QVERIFY(measurement->copyKitToMeasurement(&kit));
    // Left sensor and kit: two reports, the first does not end the export.
    RecordingExporter::preparedEntries() = 2;
    QSignalSpy done(measurement.get(), &Measurement::allExportsDone);
    QObject counter;
    int reports = 0;
    bool endedEarly = false;
    measurement->Export();
    const auto exporters = measurement->findChildren<MeasurementExporter*>();
    QCOMPARE(exporters.size(), 1);
    connect(exporters.first(), &MeasurementExporter::exportDone, &counter, [&] {
        if (++reports == 1)
            endedEarly = !done.isEmpty();
    });
    QCOMPARE(RecordingExporter::log(), QStringList({ "3:tolerance 0", "3:mode 0", "3:prepare d", "3:parallel d" }));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 5000);
    QCOMPARE(reports, 2);
    QVERIFY(!endedEarly);
    RecordingExporter::preparedEntries() = 1;
}

void tst_MeasurementExport::overlappingExportsEachHoldTheTracks()
{
    measurement->AddTrackFromID(0xa, Track::MPU9250_ACC_X_RAW, 0)->addScalarSample(0, 1.0);
    QList<bool> inUseAtEachEnd;
    connect(measurement.get(), &Measurement::allExportsDone, this,
            [&] { inUseAtEachEnd << measurement->isTrackDataInUse(0xa); });
    measurement->Export();
    // A second export while the first still reads the tracks.
    measurement->Export();
    QCOMPARE(RecordingExporter::log().filter("parallel").size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(inUseAtEachEnd.size(), 2, 5000);
    // The first to end leaves the tracks in use for the other; an unload meanwhile would free
    // them under it.
    QCOMPARE(inUseAtEachEnd, QList<bool>({ true, false }));
}

QTEST_GUILESS_MAIN(tst_MeasurementExport)
#include "tst_measurementexport.moc"
