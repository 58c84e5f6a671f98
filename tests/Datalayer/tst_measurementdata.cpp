#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "MeasurementTesting.h"
#include "NotificationHub.h"
#include "TrackTesting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <memory>
#include <thread>

using namespace MeasurementTesting;

namespace {

constexpr quint64 kId = 0x5e;
constexpr quint64 kLeft = 0xabc;
constexpr quint64 kRight = 0xdef;

QString dataFile(const QString& relative)
{
    return CorvenHelper::getDataPath() + relative;
}

} // namespace

// A measurement's track data as a whole on a temporary session: created, saved, found by a
// folder scan, loaded on the pool, unloaded and erased, with its tracks on the track thread.
class tst_MeasurementData : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void createSaveScanLoadUnloadErase();
    void concurrentLoadsScanOnce();
    void loadWithoutTrackLists();
    void foreignTrackListsStayOut();
    void keyZeroHasNoTrackList();
    void loadMeetsListInUse_data();
    void loadMeetsListInUse();
    void lastReleaseOnAnotherThread();

private:
    // A saved measurement with two devices: left with acceleration X (samples 0..99) and
    // annotations, right with gyroscope X (samples 10..19).
    static void writeRecording();

    QTemporaryDir tmp;
    std::unique_ptr<TrackThread> trackThread;
};

void tst_MeasurementData::initTestCase()
{
    QVERIFY(tmp.isValid());
    trackThread = std::make_unique<TrackThread>();
}

void tst_MeasurementData::init()
{
    TrackTesting::beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
}

void tst_MeasurementData::writeRecording()
{
    {
        Measurement measurement(nullptr, kId);
        measurement.setLabel(QStringLiteral("Lauf"));
        measurement.setSamplingRate(100);
        measurement.setStartTime(QDateTime(QDate(2019, 1, 7), QTime(10, 0)));

        Track* acc = measurement.AddTrackFromID(kLeft, Track::MPU9250_ACC_X_RAW, 0);
        Track* gyro = measurement.AddTrackFromID(kRight, Track::MPU9250_GYR_X_RAW, 0);
        QVERIFY(acc && gyro);
        QCOMPARE(acc->thread()->objectName(), QStringLiteral("TrackThread"));
        QCOMPARE(measurement.getTrackList(kLeft)->thread()->objectName(), QStringLiteral("TrackThread"));
        for (quint32 n = 0; n < 100; ++n)
            acc->addScalarSample(n, n * 0.5);
        for (quint32 n = 10; n < 20; ++n)
            gyro->addScalarSample(n, -double(n));
        measurement.insertUserAnnotation(kLeft, Track::USER_TAG_ONE, 42, {{QStringLiteral("title"), QStringLiteral("Tor")}});

        // The unload runs after the save it was requested after; the measurement waits for both.
        measurement.parallelSaveMeasurementData();
        measurement.parallelUnloadAllData();
    }
    for (const char* file : {"5e.tsm", "5e/5e_abc.tst", "5e/5e_def.tst", "5e/abc/5e_abc_110.tsst",
                             "5e/abc/110/5e_abc_110_0.tstc", "5e/def/5e_def_120.tsst",
                             "5e/def/120/5e_def_120_0.tstc", "5e/abc/801/5e_abc_801_0.tstc"})
        QVERIFY2(QFile::exists(dataFile(QLatin1String(file))), file);
}

void tst_MeasurementData::createSaveScanLoadUnloadErase()
{
    writeRecording();

    // Found by the folder scan of a scanning measurement, handed to this thread.
    auto* scanner = new Measurement(nullptr, 0);
    QList<Measurement*> found;
    connect(scanner, &Measurement::loadedMeasurementFromDisk, this, [&found](Measurement* m) { found << m; });
    scanner->scanForFilesAndLoadParallel(true);
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, 10000);
    std::unique_ptr<Measurement> measurement(found.first());
    QCOMPARE(measurement->thread(), QThread::currentThread());
    QCOMPARE(measurement->getMeasurementID(), kId);
    QCOMPARE(measurement->getLabel(), QStringLiteral("Lauf"));
    QCOMPARE(measurement->getTrackListConst(kLeft), nullptr);

    // Loaded on the pool; the lists arrive on this thread before the announcement.
    ArrivalCounter loaded(measurement.get(), &Measurement::loadedMeasurementDataFromDisk);
    measurement->parallelLoadMeasurementDataFromDisk();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 10000);
    TrackList* left = measurement->getTrackListConst(kLeft);
    QVERIFY(left && measurement->getTrackListConst(kRight));
    QCOMPARE(left->thread(), trackThread->thread());
    QCOMPARE(measurement->getTrackIDsForDevice(QStringLiteral("abc")), (QStringList{"272", "2049"}));
    QCOMPARE(measurement->getNumberOfSamplesQML(QStringLiteral("abc"), Track::MPU9250_ACC_X_RAW), 100u);
    QCOMPARE(measurement->getScalarSampleQML(QStringLiteral("abc"), Track::MPU9250_ACC_X_RAW, 7), 3.5);
    QCOMPARE(measurement->getScalarSampleQML(QStringLiteral("def"), Track::MPU9250_GYR_X_RAW), -19.0);
    QCOMPARE(measurement->getAnnotationsQml(QStringLiteral("abc"), Track::USER_TAG_ONE).size(), 1);
    QCOMPARE(measurement->getMaxSample(), 99u);
    QCOMPARE(measurement->getMinSample(Track::MPU9250_GYR_X_RAW), 10u);

    // Unloaded on the pool: the lists go, and a later load brings them back.
    QPointer<TrackList> gone = left;
    ArrivalCounter finished(NotificationHub::instance(), &NotificationHub::progressIO);
    measurement->parallelUnloadAllData();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QCOMPARE(measurement->getTrackListConst(kLeft), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), 5000);
    measurement->parallelLoadMeasurementDataFromDisk();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, 10000);
    QCOMPARE(measurement->getNumberOfSamplesQML(QStringLiteral("def"), Track::MPU9250_GYR_X_RAW), 10u);

    // Erased with all its files.
    measurement->unloadAllData();
    QVERIFY(measurement->eraseFromDisk());
    QVERIFY(!QFile::exists(dataFile(QStringLiteral("5e.tsm"))));
    QVERIFY(!QDir(dataFile(QStringLiteral("5e"))).exists());
    QVERIFY(QDir(CorvenHelper::getDataPath()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void tst_MeasurementData::concurrentLoadsScanOnce()
{
    writeRecording();
    CorvenHelper* helper = CorvenHelper::getInstance();

    // What one load builds.
    quint64 before = helper->tracksCreated();
    {
        Measurement once(nullptr, kId);
        once.loadMeasurementDataFromDisk();
        once.unloadAllData();
    }
    const quint64 oneScan = helper->tracksCreated() - before;
    QVERIFY(oneScan >= 3);

    before = helper->tracksCreated();
    Measurement measurement(nullptr, kId);
    ArrivalCounter loaded(&measurement, &Measurement::loadedMeasurementDataFromDisk);
    ArrivalCounter lists(&measurement, &Measurement::trackIDsChanged);
    // Three loads at once: the queued one and two called straight from other threads.
    measurement.parallelLoadMeasurementDataFromDisk();
    QFuture<void> second = QtConcurrent::run([&measurement] { measurement.loadMeasurementDataFromDisk(); });
    QFuture<void> third = QtConcurrent::run([&measurement] { measurement.loadMeasurementDataFromDisk(); });
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 3, 10000);
    second.waitForFinished();
    third.waitForFinished();
    QCOMPARE(helper->tracksCreated() - before, oneScan);
    // One installation per device list.
    QCOMPARE(lists.count(), 2);
    TrackList* left = measurement.getTrackListConst(kLeft);
    QVERIFY(left);
    QCOMPARE(left->numberOfTracks(), quint16(2));
    measurement.unloadAllData();
}

void tst_MeasurementData::loadWithoutTrackLists()
{
    Measurement measurement(nullptr, kId);
    QSignalSpy loaded(&measurement, &Measurement::loadedMeasurementDataFromDisk);
    QSignalSpy io(NotificationHub::instance(), &NotificationHub::progressIO);
    measurement.loadMeasurementDataFromDisk();
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(io.count(), 1);
    QCOMPARE(io.at(0).at(0).toString(), QStringLiteral("Finished"));
    QCOMPARE(io.at(0).at(1).toDouble(), 1.0);
    QCOMPARE(measurement.getMaxSample(), 0u);
    QCOMPARE(measurement.getMinSample(), 4294967295u);
    // A second load without an unload scans nothing and announces again.
    measurement.loadMeasurementDataFromDisk();
    QCOMPARE(loaded.count(), 2);
    QCOMPARE(io.count(), 1);
}

void tst_MeasurementData::foreignTrackListsStayOut()
{
    writeRecording();
    // A list file of another measurement copied into this one's folder.
    QDir().mkpath(dataFile(QStringLiteral("77")));
    QVERIFY(QFile::copy(dataFile(QStringLiteral("5e/5e_abc.tst")), dataFile(QStringLiteral("77/77_abc.tst"))));
    Measurement other(nullptr, 0x77);
    other.loadMeasurementDataFromDisk();
    QCOMPARE(other.getTrackListConst(kLeft), nullptr);

    // A list handed over for no device is not installed either.
    Measurement measurement(nullptr, kId);
    QPointer<TrackList> noDevice = CorvenFactory::constructTrackList(0, kId);
    measurement.setDeviceTrackList(noDevice);
    QCOMPARE(measurement.getTrackListConst(0), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(noDevice.isNull(), 5000);

    // A different list for a key replaces the one there.
    QPointer<TrackList> first = CorvenFactory::constructTrackList(kLeft, kId);
    TrackList* second = CorvenFactory::constructTrackList(kLeft, kId);
    QSignalSpy complete(second, &TrackList::complete);
    measurement.setDeviceTrackList(first);
    measurement.setDeviceTrackList(second);
    QCOMPARE(measurement.getTrackListConst(kLeft), second);
    QCOMPARE(complete.count(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 5000);
    measurement.unloadAllData();
}

void tst_MeasurementData::loadMeetsListInUse_data()
{
    // How the left device's list is used when a load installs what it read from disk, whether
    // that list exists then and holds a track of its own; what the list holds afterwards.
    QTest::addColumn<int>("use"); // -1: none
    QTest::addColumn<bool>("listBefore");
    QTest::addColumn<bool>("ownTrack");
    QTest::addColumn<bool>("sameList");
    QTest::addColumn<bool>("tracksRead");
    const int read = int(Measurement::TrackDataUse::Read);
    const int fill = int(Measurement::TrackDataUse::Fill);
    QTest::newRow("not in use: replaced by the list read") << -1 << true << true << false << true;
    QTest::newRow("read, empty: takes the tracks read") << read << true << false << true << true;
    QTest::newRow("read, with a track: keeps its own") << read << true << true << true << false;
    QTest::newRow("filled, empty: takes nothing") << fill << true << false << true << false;
    QTest::newRow("filled, with a track: keeps its own") << fill << true << true << true << false;
    QTest::newRow("filled, not made yet: nothing installed") << fill << false << false << true << false;
}

void tst_MeasurementData::loadMeetsListInUse()
{
    QFETCH(int, use);
    QFETCH(bool, listBefore);
    QFETCH(bool, ownTrack);
    QFETCH(bool, sameList);
    QFETCH(bool, tracksRead);
    writeRecording();
    Measurement measurement(nullptr, kId);
    if (use >= 0)
        measurement.beginTrackDataUse(kLeft, Measurement::TrackDataUse(use));
    TrackList* before = listBefore ? measurement.getTrackList(kLeft) : nullptr;
    if (ownTrack) // in memory only
        before->AddTrack(CorvenFactory::constructTrackFromID(Track::MS5637_PRESS), false);

    measurement.loadMeasurementDataFromDisk();

    TrackList* after = measurement.getTrackListConst(kLeft);
    QCOMPARE(after == before, sameList);
    QCOMPARE(after && after->containsTrack(Track::MPU9250_ACC_X_RAW), tracksRead);
    QCOMPARE(after && after->containsTrack(Track::MS5637_PRESS), ownTrack && sameList);
    // The other device is not in use: its list read is installed.
    QVERIFY(measurement.getTrackListConst(kRight));
    if (use >= 0) {
        measurement.endTrackDataUse(kLeft, Measurement::TrackDataUse(use));
        QVERIFY(!measurement.isTrackDataInUse(kLeft));
        // Ended, the use holds nothing back from the next load.
        measurement.unloadAllData();
        measurement.loadMeasurementDataFromDisk();
        QVERIFY(measurement.getTrackListConst(kLeft));
        QVERIFY(measurement.getTrackListConst(kLeft)->containsTrack(Track::MPU9250_ACC_X_RAW));
    }
    measurement.unloadAllData();
}

void tst_MeasurementData::keyZeroHasNoTrackList()
{
    Measurement measurement(nullptr, kId);
    QCOMPARE(measurement.getTrackList(0), nullptr);
    QCOMPARE(measurement.AddTrackFromID(0, Track::MPU9250_ACC_X_RAW, 0), nullptr);
    measurement.saveSingleTrackList(0);
    measurement.releaseSingleTrackList(0);
    measurement.insertUserAnnotation(0, Track::USER_TAG_ONE, 1, {});
    QCOMPARE(measurement.getAnnotationsQml(QStringLiteral("not hex"), Track::USER_TAG_ONE).size(), 0);
    QCOMPARE(measurement.getTrackListConst(0), nullptr);
    QVERIFY(!QDir(dataFile(QStringLiteral("5e"))).exists());
}

// The last hold ends on a pool thread (a plot fill, a live stream's periodic save) while the
// measurement's own thread frees it as soon as nothing uses it, as a rescan's end does. Until
// that thread has lowered the count, the hold still counts, so the release never touches a
// freed measurement (run under the address or thread sanitizer for the race itself).
void tst_MeasurementData::lastReleaseOnAnotherThread()
{
    {
        Measurement m(nullptr, kId);
        QSignalSpy released(&m, &Measurement::released);
        MeasurementHandle handle(&m, HoldPurpose::Plot);
        MeasurementHandle copy = handle;
        // A thread of its own: a future waited for may run its task on the waiting thread.
        std::thread([&handle]() { handle.reset(); }).join();
        QVERIFY(m.isHeld()); // another hold is left: nothing to wait for
        std::thread([&copy]() { copy.reset(); }).join();
        QVERIFY(m.isHeld());
        QCOMPARE(released.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!m.isHeld(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(released.count(), 1, 5000);
    }
    for (int round = 0; round < 500; ++round) {
        auto* m = new Measurement(nullptr, kId);
        auto handle = std::make_shared<MeasurementHandle>(m, HoldPurpose::Plot);
        std::thread done([handle]() { handle->reset(); });
        QElapsedTimer waited;
        waited.start();
        while (m->isInUse() && waited.elapsed() < 5000)
            QCoreApplication::processEvents();
        QVERIFY(!m->isInUse());
        delete m;
        done.join();
    }
}

QTEST_MAIN(tst_MeasurementData)
#include "tst_measurementdata.moc"
