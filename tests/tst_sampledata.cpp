#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FilteredMeasurementsModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKit.h"
#include "Datalayer/VeskaKitModel.h"
#include "Datalayer/ZipArchive.h"
#include "TestSession.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The activity edition's sample walk as the build records it (three minutes of walking with a
// heart-rate belt), unpacked from its archive into a fresh session as the welcome dialog's import
// does: where the measurement overview lists it and what its kit's dashboard sums up.
class tst_SampleData : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void listedUnderItsStatus_data();
    void listedUnderItsStatus();
    void threeMinutesOfData();
    void walkEndedWhenPacked_data();
    void walkEndedWhenPacked();

private:
    QTemporaryDir tmp;
    std::unique_ptr<MeasurementController> controller;
    std::unique_ptr<DevicesModel> devModel;
    Measurement* walk = nullptr;
};

void tst_SampleData::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
    QVERIFY(TestSession::use(tmp.path() + QStringLiteral("/session")));
    QVERIFY(CorvenHelper::getInstance()->assureAllDirectoriesExist());
    TestSupport::setSetting("selectedApp", int(CorvenHelper::VESKA));
    TestSupport::setSetting("VESKA/AutomaticMode", false);
    controller = std::make_unique<MeasurementController>();
    devModel = std::make_unique<DevicesModel>();

    const QString archive = QStringLiteral(CORVEN_SAMPLEDATA_DIR "/VESKA.zip");
    QVERIFY2(QFile::exists(archive), qPrintable(archive));
    QSignalSpy scans(controller.get(), &MeasurementController::measurementsChanged);
    controller->extractSampleData(archive);
    controller->reloadStorables();
    QTRY_COMPARE_WITH_TIMEOUT(scans.count(), 1, 30000);
    const QList<Measurement*> listed = controller->getMeasurementsOnHost();
    QCOMPARE(listed.size(), 1);
    walk = listed.first();
    QCOMPARE(walk->getLabel(), QStringLiteral("Sample walk"));
}

void tst_SampleData::cleanupTestCase()
{
    if (controller)
        controller->getMeasurementsOnHostModel()->clear();
    controller.reset();
    devModel.reset();
}

void tst_SampleData::listedUnderItsStatus_data()
{
    QTest::addColumn<int>("filter");
    QTest::addColumn<int>("rows");
    QTest::newRow("not under Pending") << int(FilteredMeasurementsModel::FILTER_PENDING) << 0;
    QTest::newRow("not under Active") << int(FilteredMeasurementsModel::FILTER_ACTIVE) << 0;
    QTest::newRow("under Finished") << int(FilteredMeasurementsModel::FILTER_FINISHED) << 1;
}

// Listed before anything has loaded its kits, as on a first start; the overview's refresh
// cannot move it while they are not loaded.
void tst_SampleData::listedUnderItsStatus()
{
    QFETCH(int, filter);
    QFETCH(int, rows);
    MeasurementsModel* all = controller->getMeasurementsOnHostModel();
    all->updateMeasurementsStatus();
    FilteredMeasurementsModel view(all, FilteredMeasurementsModel::Filter(filter));
    QCOMPARE(view.rowCount(), rows);
}

void tst_SampleData::threeMinutesOfData()
{
    QCOMPARE(walk->getStartTime().secsTo(walk->getStopTime()), qint64(180));
    // It ended before its archive was made, so a recent build's walk is over too.
    QVERIFY(walk->getStopTime() <= QFileInfo(QStringLiteral(CORVEN_SAMPLEDATA_DIR "/VESKA.zip")).lastModified());
    VeskaKitModel kits(devModel.get(), nullptr, true);
    QVERIFY(kits.loadKitsForMeasurement(walk));
    QCOMPARE(kits.rowCount(), 1);
    Kit* kit = kits.getKitByIndex(0);
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), int(VeskaKit::STATE_PROCESSED));
    walk->loadMeasurementDataFromDisk();

    const QJsonObject summary = kits.getActivitiesSummary(walk, QString::number(kit->getID(), 16));
    const QJsonObject data = summary.value(QStringLiteral("data")).toObject();
    const QJsonObject totals = data.value(QStringLiteral("totals")).toObject();
    const auto column = [&totals](int c) { return totals.value(QString::number(c)).toDouble(); };
    // One row per calendar day the walk touches (two when it was recorded across midnight).
    const int days = data.size() - 1;
    QVERIFY2(days == 1 || days == 2, qPrintable(QString::number(days)));
    // Active and heart-rate time count whole 10-min blocks per day: each day's part of a
    // three-minute walk with counts and heart rate throughout is one block.
    QCOMPARE(column(Track::VESKAValidCountsDayColumn), 10.0 * days);
    QCOMPARE(column(Track::VESKAValidHRPerDayColumn), 10.0 * days);
    // The classes the activity pies show (1 to 8, inactivity left out) take the walk minute by
    // minute. The 2-s grid ends on the stop time itself; that lone point closes a minute of its
    // own, without counts: inactivity.
    double activeMinutes = 0;
    for (int c = Track::VESKAActivityClass1PerDayColumn; c <= Track::VESKAActivityClass8PerDayColumn; ++c)
        activeMinutes += column(c);
    QCOMPARE(activeMinutes, 3.0);
    QCOMPARE(column(Track::VESKAActivityClass0PerDayColumn), 1.0);
    kits.clearKitsInMeasurementList();
}

void tst_SampleData::walkEndedWhenPacked_data()
{
    QTest::addColumn<QString>("edition");
    QTest::newRow("raw-data walk") << QStringLiteral("MERKA");
    QTest::newRow("activity walk") << QStringLiteral("VESKA");
}

// Each edition's walk is three minutes that were over when its archive was packed: right after a
// build its stop time does not lie in the future.
void tst_SampleData::walkEndedWhenPacked()
{
    QFETCH(QString, edition);
    const QString archive = QStringLiteral(CORVEN_SAMPLEDATA_DIR "/%1.zip").arg(edition);
    QVERIFY2(QFile::exists(archive), qPrintable(archive));
    QTemporaryDir unpacked;
    QVERIFY(unpacked.isValid());
    QStringList records;
    // The measurement's record lies at the top, its tracks in a folder of its own.
    for (const QString& file : ZipArchive::extractDirInside(archive, unpacked.path())) {
        const QFileInfo info(QDir(unpacked.path()), file);
        if (info.suffix() == QStringLiteral("tsm") && info.absolutePath() == QDir(unpacked.path()).absolutePath())
            records << info.absoluteFilePath();
    }
    QCOMPARE(records.size(), 1);
    Measurement record;
    QVERIFY(record.loadManualFromDisk(records.first()));
    QCOMPARE(record.getStartTime().secsTo(record.getStopTime()), qint64(180));
    QVERIFY2(record.getStopTime() <= QFileInfo(archive).lastModified(),
             qPrintable(record.getStopTime().toString(Qt::ISODate) + " > "
                        + QFileInfo(archive).lastModified().toString(Qt::ISODate)));
}

QTEST_GUILESS_MAIN(tst_SampleData)
#include "tst_sampledata.moc"
