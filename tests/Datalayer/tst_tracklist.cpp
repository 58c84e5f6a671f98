/*
 * Tests the per-device track list: how added and announced tracks fill its indices and record
 * slots, how the list and its track files are written and read back per file version, and how
 * lists in an older layout that embed their tracks move to separate track files. Before each test,
 * init starts a session in the temporary folder, named after the test function, and listFile and
 * trackFile point into its data path. Lists built by the factory report the track thread made in
 * initTestCase as their thread. Most tests call unloadData before their list goes away.
 */
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "MeasurementTesting.h"
#include "TrackTesting.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace TrackTesting;
using namespace MeasurementTesting;

// A track list: its slot order, its file per version, and the migration of lists that still
// embed their tracks.
class tst_TrackList : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void announcedTrackIsCreatedSavedAndSetUp();
    void replacingAndReAddingMoveTheIdToTheEnd();
    void slotsBeyondTheOrder();
    void slotsFollowTheLatestAnnouncement();
    void readBackOrderIgnoresFileTimes_data();
    void readBackOrderIgnoresFileTimes();
    void savingAllTracksWhileTheyAreReplaced();

    void currentListWrittenByteExact();
    void listThatLostStoredTracksIsNotSaved_data();
    void listThatLostStoredTracksIsNotSaved();
    void marksEditedWhileDataAreNotLoaded_data();
    void marksEditedWhileDataAreNotLoaded();
    void rewriteOnRead_data();
    void rewriteOnRead();
    void headerOnlyReadKeepsTracksInMemory();
    void damagedList_data();
    void damagedList();

    void migrationKeepsEverySample();
    void migrationWaitsForEveryTrackFile();
    void headerOnlyReadLeavesOldListAlone();

private:
    // Path of the test device's list file under the data folder. Several tests compare its bytes
    // before and after a read or save.
    static QString listFile() { return CorvenHelper::getDataPath() + QStringLiteral("5e/5e_abc.tst"); }
    static QString trackFile(quint32 id)
    {
        // Track files are named after the id in lowercase hexadecimal: id 0x110 gives
        // …/5e/abc/5e_abc_110.tsst.
        return CorvenHelper::getDataPath() + QStringLiteral("5e/abc/5e_abc_") + QString::number(id, 16)
            + QStringLiteral(".tsst");
    }
    // A list of the test device read from its file in `mode`.
    static std::unique_ptr<TrackList> readList(Storable::LoadModes mode, bool* ok = nullptr)
    {
        // Built through the factory, so the list lives on the track thread, unlike a TrackList
        // constructed directly.
        std::unique_ptr<TrackList> list(CorvenFactory::constructTrackList(kDevice, kMeasurement));
        list->setLoadMode(mode);
        // ok receives loadFileFromDisk's result. The list is returned even when loading failed, so
        // callers can check how many tracks it holds.
        const bool loaded = list->loadFileFromDisk(listFile(), true);
        if (ok)
            *ok = loaded;
        return list;
    }
    static void checkOldListSamples(TrackList* list);

    // Holds the files of every session for the whole run.
    QTemporaryDir tmp;
    // Created once; factory lists and the tracks they create report this thread as theirs.
    std::unique_ptr<TrackThread> trackThread;
};

void tst_TrackList::initTestCase()
{
    // Without a usable temporary folder no session path exists, and every test would fail.
    QVERIFY(tmp.isValid());
    trackThread = std::make_unique<TrackThread>();
}

void tst_TrackList::init()
{
    // Starts a session per test under the temporary folder, named after the current test function.
    beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
}

void tst_TrackList::announcedTrackIsCreatedSavedAndSetUp()
{
    std::unique_ptr<TrackList> list(CorvenFactory::constructTrackList(kDevice, kMeasurement));
    QCOMPARE(list->thread(), trackThread->thread());
    // trackListChanged carries the device serial as its first argument, checked below.
    QSignalSpy changed(list.get(), &TrackList::trackListChanged);

    // The four-argument AddTrack is the device's announcement. With (1, 2, 0) the new track gets
    // width 2, scale 1/16384 and down-sampling 1.
    Track* track = list->AddTrack(Track::MPU9250_ACC_X_RAW, 1, 2, 0);
    QVERIFY(track);
    QCOMPARE(track->thread(), trackThread->thread());
    QCOMPARE(list->getTrackByIndex(0), track);
    QCOMPARE(track->getMeasurementId(), kMeasurement);
    QCOMPARE(track->getDeviceSerial(), kDevice);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toULongLong(), kDevice);
    QCOMPARE(track->getTrackWidth(), quint8(2));
    QCOMPARE(track->getScaleFactor(), 1.0 / 16384.0);
    QCOMPARE(track->getDownSamplingFactor(), quint16(1));
    // The list file is saved on the list's thread.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(listFile()), 5000);

    // Width and down-sampling reach the file only with the track's next save.
    Track stored;
    // 0x110 is the file name trackFile derives for MPU9250_ACC_X_RAW, the only track in this list.
    QVERIFY(stored.loadManualFromDisk(trackFile(0x110)));
    QCOMPARE(stored.getTrackWidth(), quint8(0));
    QCOMPARE(stored.getDownSamplingFactor(), quint16(0));

    // A second announcement keeps the track and sets it up anew.
    QCOMPARE(list->AddTrack(Track::MPU9250_ACC_X_RAW, 4, 2, 2), track);
    // The same track is set up anew with scale 1/2048 instead of 1/16384, and no second slot is
    // made.
    QCOMPARE(track->getScaleFactor(), 1.0 / 2048.0);
    QCOMPARE(list->numberOfTracks(), quint16(1));
}

void tst_TrackList::replacingAndReAddingMoveTheIdToTheEnd()
{
    TrackList list(kDevice, kMeasurement);
    // QPointer turns null once its track is deleted, and the replacement below checks exactly
    // that.
    QPointer<Track> first = list.AddTrack(Track::constructFromID(Track::MPU9250_ACC_X_RAW), false);
    Track* gyro = list.AddTrack(Track::constructFromID(Track::MPU9250_GYR_X_RAW), false);
    Track* mag = list.AddTrack(Track::constructFromID(Track::MPU9250_MAG_X_RAW), false);

    // Adding an id that is already present deletes the old track and puts the new one in the last
    // slot; the others shift down by one.
    Track* second = list.AddTrack(Track::constructFromID(Track::MPU9250_ACC_X_RAW), false);
    QVERIFY(first.isNull());
    QCOMPARE(list.numberOfTracks(), quint16(3));
    // The slots were acc, gyro, mag; after acc is replaced they are gyro, mag, new acc.
    QCOMPARE(list.getTrackIdByIndex(0), quint16(Track::MPU9250_GYR_X_RAW));
    QCOMPARE(list.getTrackIdByIndex(2), quint16(Track::MPU9250_ACC_X_RAW));
    QCOMPARE(list.getTrackByIndex(2), second);

    // Adding the very same track object keeps it alive but moves it to the end: mag, new acc,
    // gyro.
    QCOMPARE(list.AddTrack(gyro, false), gyro);
    QCOMPARE(list.numberOfTracks(), quint16(3));
    QCOMPARE(list.getTrackByIndex(0), mag);
    QCOMPARE(list.getTrackByIndex(2), gyro);
    // Ascending ids, whatever the slots.
    QCOMPARE(list.getAllTracks(), (QList<Track*>{second, gyro, mag}));
    list.unloadData();
}

void tst_TrackList::slotsBeyondTheOrder()
{
    TrackList list(kDevice, kMeasurement);
    for (auto id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW})
        list.AddTrack(Track::constructFromID(id), false);
    // Out-of-range indices give null and id 0 rather than failing.
    QCOMPARE(list.getTrackByIndex(5), nullptr);
    QCOMPARE(list.getTrackIdByIndex(5), quint16(0));
    QCOMPARE(list.getTrackById(Track::MPU9250_GYR_X_RAW, false), nullptr);
    QVERIFY(!list.containsTrack(Track::MPU9250_GYR_X_RAW));
    // Created on request, and saved with the list's ids.
    Track* created = list.getTrackById(Track::MPU9250_GYR_X_RAW, true);
    QVERIFY(created);
    QCOMPARE(list.getTrackByIndex(3), created);
    QVERIFY(QFile::exists(trackFile(Track::MPU9250_GYR_X_RAW)));
    // unloadData also empties the list, so numberOfTracks drops to 0.
    list.unloadData();
    QCOMPARE(list.numberOfTracks(), quint16(0));
}

// A device's record slots follow its latest announcement, not the list's own order, which a
// list read from disk does not keep.
void tst_TrackList::slotsFollowTheLatestAnnouncement()
{
    TrackList list(kDevice, kMeasurement);
    Track* acc = list.AddTrack(Track::constructFromID(Track::MPU9250_ACC_X_RAW), false);
    Track* gyro = list.AddTrack(Track::constructFromID(Track::MPU9250_GYR_X_RAW), false);
    Track* mag = list.AddTrack(Track::constructFromID(Track::MPU9250_MAG_X_RAW), false);
    QCOMPARE(list.getTrackBySlot(0), acc); // nothing announced yet: the list's order

    // Announced in the order mag, acc, gyro: the slots take that order, while the indices keep the
    // adding order acc, gyro, mag.
    for (auto id : {Track::MPU9250_MAG_X_RAW, Track::MPU9250_ACC_X_RAW, Track::MPU9250_GYR_X_RAW})
        list.AddTrack(id, 1, 2, 0);
    QCOMPARE(list.getTrackByIndex(0), acc);
    QCOMPARE(list.getTrackBySlot(0), mag);
    QCOMPARE(list.getTrackBySlot(1), acc);
    QCOMPARE(list.getTrackBySlot(2), gyro);
    // There are only as many slots as announcements, so slot 3 is empty.
    QCOMPARE(list.getTrackBySlot(3), nullptr);

    // Once complete, the next header names the slots afresh.
    list.closeAnnouncement();
    // After closing, a single announcement of gyro makes it slot 0 and leaves no slot 1.
    list.AddTrack(Track::MPU9250_GYR_X_RAW, 1, 2, 0);
    QCOMPARE(list.getTrackBySlot(0), gyro);
    QCOMPARE(list.getTrackBySlot(1), nullptr);
    list.unloadData();
}

void tst_TrackList::readBackOrderIgnoresFileTimes_data()
{
    QTest::addColumn<QList<int>>("secondsOld"); // per track file, in ascending id order
    // Ages 30, 20, 10 make the acc file oldest and the mag file newest, following id order. The
    // next row reverses this, and the last gives all three one time.
    QTest::newRow("files oldest first in id order") << QList<int>{30, 20, 10};
    QTest::newRow("files oldest first against id order") << QList<int>{10, 20, 30};
    QTest::newRow("files of one time") << QList<int>{10, 10, 10};
}

// A list read back from disk lists its tracks in one order, whatever the times of their files
// say (a set-up saves several track files in one millisecond).
void tst_TrackList::readBackOrderIgnoresFileTimes()
{
    QFETCH(QList<int>, secondsOld);
    const QList<quint16> ids = {Track::MPU9250_ACC_X_RAW, Track::MPU9250_GYR_X_RAW, Track::MPU9250_MAG_X_RAW};
    {
        TrackList list(kDevice, kMeasurement);
        // Added as gyro, mag, acc, so the adding order differs from id order, and the order read
        // back can come only from the ids. true saves each track file as it is added.
        for (quint16 id : {ids.at(1), ids.at(2), ids.at(0)})
            QVERIFY(list.AddTrack(Track::constructFromID(Track::TrackIDs(id)), true));
        // The list file may appear only after a deferred save, so the test polls for it for up to
        // five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(listFile()), 5000);
        list.unloadData();
    }
    // Runs pending deleteLater deletions before the file times are changed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < ids.size(); ++i) {
        QFile file(trackFile(ids.at(i)));
        QVERIFY(file.open(QIODevice::ReadWrite));
        // setFileTime works on an open file, hence the ReadWrite open.
        QVERIFY(file.setFileTime(now.addSecs(-secondsOld.at(i)), QFileDevice::FileModificationTime));
    }
    // A header-only read: in every row, index i must hold ids[i], in ascending order.
    auto list = readList(Storable::MetaDataOnly);
    QCOMPARE(list->numberOfTracks(), quint16(ids.size()));
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(list->getTrackIdByIndex(quint8(i)), ids.at(i));
    list->unloadData();
}

void tst_TrackList::savingAllTracksWhileTheyAreReplaced()
{
    // A processing run saves a list's tracks while another thread replaces them, which deletes
    // the replaced track at once: no save may reach a track that is already gone.
    const QList<Track::TrackIDs> ids = {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW,
                                        Track::MPU9250_ACC_Z_RAW};
    TrackList list(kDevice, kMeasurement);
    for (Track::TrackIDs id : ids)
        list.AddTrack(Track::constructFromID(id), false);

    // The replacer sets this false when it is done.
    std::atomic<bool> replacing{true};
    // 300 rounds of three replacements each: 900 deletions racing the save passes below.
    std::unique_ptr<QThread> replacer(QThread::create([&list, &ids, &replacing]() {
        for (int round = 0; round < 300; ++round) {
            for (Track::TrackIDs id : ids)
                list.AddTrack(Track::constructFromID(id), false);
        }
        replacing = false;
    }));
    replacer->start();
    int saves = 0;
    // saves == 0 forces at least one full save pass even if the replacer ends before the first
    // check.
    while (replacing || saves == 0) {
        list.saveAllTracksToDisk();
        ++saves;
    }
    // Gives the replacer up to 60 seconds. After it, exactly three tracks remain, and each has its
    // file.
    QVERIFY(replacer->wait(60000));
    QCOMPARE(list.numberOfTracks(), quint16(ids.size()));
    for (Track::TrackIDs id : ids)
        QVERIFY(QFile::exists(trackFile(id)));
    list.unloadData();
}

void tst_TrackList::currentListWrittenByteExact()
{
    std::unique_ptr<TrackList> list(CorvenFactory::constructTrackList(kDevice, kMeasurement));
    // Added as tag, then acc. The golden file holds the expected bytes of the current list layout.
    list->AddTrack(Track::constructFromID(Track::USER_TAG_ONE), false);
    list->AddTrack(Track::constructFromID(Track::MPU9250_ACC_X_RAW), false);
    // saveToDiskImmediate writes without deferral and returns whether it wrote, so the bytes can
    // be compared at once.
    QVERIFY(list->saveToDiskImmediate());
    QCOMPARE(readFile(listFile()), readFile(golden(QStringLiteral("tracklists/tracklist_20190107.tst"))));
    list->unloadData();
}

void tst_TrackList::listThatLostStoredTracksIsNotSaved_data()
{
    QTest::addColumn<bool>("trackFileOnDisk");
    QTest::addColumn<bool>("saved");
    // Refusal depends only on the missing track's file: while it is on disk, writing the new list
    // would drop that track.
    QTest::newRow("a stored track missing from memory, its file on disk: refused") << true << false;
    QTest::newRow("a stored track whose file is gone: saved") << false << true;
}

// A list in memory that lacks a track the stored list names (one made empty before the data
// were read, one whose tracks went under it) does not write over the stored list while that
// track's file is on disk.
void tst_TrackList::listThatLostStoredTracksIsNotSaved()
{
    QFETCH(bool, trackFileOnDisk);
    QFETCH(bool, saved);
    {
        // Made on this thread, so that deleting them here races no deferred save on the track thread.
        auto stored = std::make_unique<TrackList>(kDevice, kMeasurement);
        // true saves each track file as it is added, so both files exist before the list itself is
        // written.
        stored->AddTrack(Track::constructFromID(Track::MPU9250_ACC_X_RAW), true);
        stored->AddTrack(Track::constructFromID(Track::DSP_VEC_MAG_ACC), true);
        QVERIFY(stored->saveToDiskImmediate());
        stored->unloadData();
    }
    QVERIFY(QFile::exists(trackFile(Track::MPU9250_ACC_X_RAW)));
    // With the acc file removed, leaving acc out of the new list loses nothing on disk.
    if (!trackFileOnDisk)
        QVERIFY(QFile::remove(trackFile(Track::MPU9250_ACC_X_RAW)));
    // Kept to show that a refused save leaves the stored list unchanged, byte for byte.
    const QByteArray before = readFile(listFile());

    // Only the result in memory, as a run on a list made before the data were read leaves it.
    auto list = std::make_unique<TrackList>(kDevice, kMeasurement);
    // Holds only DSP_VEC_MAG_ACC, so it lacks the stored acc track, whose file is 5e_abc_110.tsst.
    list->AddTrack(Track::constructFromID(Track::DSP_VEC_MAG_ACC), false);
    // failedSaves is counted per measurement and is compared with its value here, not with zero.
    const quint64 failedBefore = Storable::failedSaves(kMeasurement);
    QSignalSpy refused(list.get(), &Storable::saveRefused);
    if (!saved)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Not saved: .*5e_abc\\.tst - the list in memory lacks 1 of the stored tracks \\(5e_abc_110\\.tsst\\)$"));
    QCOMPARE(list->saveToDiskImmediate(), saved);
    if (saved) {
        QVERIFY(readFile(listFile()) != before);
        QCOMPARE(Storable::failedSaves(kMeasurement), failedBefore);
        QCOMPARE(refused.count(), 0);
    } else {
        QCOMPARE(readFile(listFile()), before);
        // Told, for the screens that show the measurement.
        QVERIFY(!refused.isEmpty());
        // saveRefused carries the file name and the reason as its two arguments.
        QCOMPARE(refused.at(0).at(0).toString(), QStringLiteral("5e_abc.tst"));
        QCOMPARE(refused.at(0).at(1).toString(),
                 QStringLiteral("the list in memory lacks 1 of the stored tracks (5e_abc_110.tsst)"));
        // Counted as a failed save, so the work that saved it does not end as done (a deferred
        // save of the same list may be refused and counted too).
        QVERIFY(Storable::failedSaves(kMeasurement) > failedBefore);
    }
    list->unloadData();
}

void tst_TrackList::marksEditedWhileDataAreNotLoaded_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<bool>("emptyListFirst");
    QTest::addColumn<QList<quint32>>("marks");
    // The stored marks sit at 100 and 200; inserting 150 gives 100, 150, 200.
    QTest::newRow("insert: joins the stored marks") << "insert" << false << QList<quint32>{100, 150, 200};
    // In this row a look-up after unloading leaves an empty list for the device before the edit.
    QTest::newRow("insert after a look-up made an empty list: joins the stored marks")
        << "insert" << true << QList<quint32>{100, 150, 200};
    // Deleting the mark at 100 leaves only 200.
    QTest::newRow("delete: only that mark goes") << "delete" << false << QList<quint32>{200};
    QTest::newRow("delete all: every mark goes, the other tracks stay") << "deleteAll" << false << QList<quint32>{};
}

// The marks of a measurement whose data are not loaded (a screen left the measurement, a window
// still shows it) are edited in the stored marks: the data are read first, and no empty list or
// track is saved over the stored ones.
void tst_TrackList::marksEditedWhileDataAreNotLoaded()
{
    QFETCH(QString, edit);
    QFETCH(bool, emptyListFirst);
    QFETCH(QList<quint32>, marks);
    const QString dev = QStringLiteral("abc");
    // dev names the device for the annotation calls, which take a string, while track calls take
    // kDevice.
    const quint16 tags = Track::USER_TAG_ONE;
    Measurement measurement(nullptr, kMeasurement);
    Track* acc = measurement.AddTrackFromID(kDevice, Track::MPU9250_ACC_X_RAW, 0);
    // 300 acc samples, checked after the reread, show that the edit saved no empty acc track over
    // them.
    for (quint32 n = 0; n < 300; ++n)
        acc->addScalarSample(n, 1.0);
    // Inserted out of order, 200 before 100; the marks come back in sample order.
    measurement.insertUserAnnotationQml(dev, tags, 200, {{QStringLiteral("title"), QStringLiteral("B")}});
    measurement.insertUserAnnotationQml(dev, tags, 100, {{QStringLiteral("title"), QStringLiteral("A")}});
    measurement.saveAllTrackLists();
    // After unloading, no marks are in memory, so the edit below must read the stored ones first.
    measurement.unloadAllData();
    QCOMPARE(measurement.getAnnotationsQml(dev, tags).size(), 0);
    if (emptyListFirst)
        QVERIFY(!measurement.hasDeviceTrack(dev, Track::MPU9250_ACC_X_RAW));
    const quint64 failedBefore = Storable::failedSaves(kMeasurement);

    QSignalSpy changed(&measurement, &Measurement::annotationsChanged);
    QSignalSpy notSaved(&measurement, &Measurement::trackDataNotSaved);
    if (edit == QLatin1String("insert"))
        measurement.insertUserAnnotationQml(dev, tags, 150, {{QStringLiteral("title"), QStringLiteral("new")}});
    else if (edit == QLatin1String("delete"))
        measurement.deleteUserAnnotationQml(dev, tags, 100);
    else
        measurement.deleteAllUserAnnotations(dev, tags);
    // The edit ends later; annotationsChanged marks its end and is waited for up to ten seconds.
    QVERIFY(changed.wait(10000));
    // Neither trackDataNotSaved nor a new failed save: nothing was refused during the edit.
    QCOMPARE(notSaved.count(), 0);
    QCOMPARE(Storable::failedSaves(kMeasurement), failedBefore);
    QList<quint32> shown;
    for (const QVariant& mark : measurement.getAnnotationsQml(dev, tags))
        shown << mark.toMap().value(QStringLiteral("sampleNumber")).toUInt();
    QCOMPARE(shown, marks);
    measurement.unloadAllData();

    // As the next start reads them.
    Measurement reread(nullptr, kMeasurement);
    // A fresh Measurement reads from disk, so the marks and the 300 samples come from the files.
    reread.loadMeasurementDataFromDisk();
    QList<quint32> stored;
    for (const QVariant& mark : reread.getAnnotationsQml(dev, tags))
        stored << mark.toMap().value(QStringLiteral("sampleNumber")).toUInt();
    QCOMPARE(stored, marks);
    QCOMPARE(reread.getNumberOfSamples(kDevice, Track::MPU9250_ACC_X_RAW), 300u);
    reread.unloadAllData();
}

void tst_TrackList::rewriteOnRead_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("rewritten");
    QTest::addColumn<int>("tracks");
    // The older layout is rewritten in the current one in either read mode, while the current
    // layout is left as it is.
    QTest::newRow("20180530, header only: rewritten") << "tracklist_20180530.tst" << int(Storable::MetaDataOnly) << true << 1;
    QTest::newRow("20180530, all data: rewritten") << "tracklist_20180530.tst" << int(Storable::AllData) << true << 1;
    QTest::newRow("20190107: left as it is") << "tracklist_20190107.tst" << int(Storable::AllData) << false << 1;
    // A list file with a zero serial yields no tracks and is not rewritten.
    QTest::newRow("no device: no tracks, left as it is")
        << "tracklist_zero_serial_20180530.tst" << int(Storable::AllData) << false << 0;
}

void tst_TrackList::rewriteOnRead()
{
    QFETCH(QString, file);
    QFETCH(int, mode);
    QFETCH(bool, rewritten);
    QFETCH(int, tracks);
    // One track file in the device's folder.
    {
        // Saved on its own, so the device folder holds one track file for the read to find.
        std::unique_ptr<Track> track(Track::constructFromID(Track::MPU9250_ACC_X_RAW));
        track->setMeasurementId(kMeasurement);
        track->setDeviceSerial(kDevice);
        QVERIFY(track->saveToDisk());
    }
    install(QStringLiteral("tracklists/") + file, listFile());
    const QByteArray before = readFile(listFile());

    bool ok = false;
    // The mode comes back from the int stored in the data column.
    auto list = readList(Storable::LoadModes(mode), &ok);
    QVERIFY(ok);
    QCOMPARE(int(list->numberOfTracks()), tracks);
    const QByteArray after = readFile(listFile());
    if (rewritten) {
        // The current layout names the track found on disk.
        TrackList expected(kDevice, kMeasurement);
        expected.AddTrack(Track::constructFromID(Track::MPU9250_ACC_X_RAW), false);
        QByteArray bytes;
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        // saveToStream gives the bytes that a list holding just that track would write.
        expected.saveToStream(stream);
        expected.unloadData();
        QCOMPARE(after, bytes);
    } else {
        QCOMPARE(after, before);
    }
    list->unloadData();
}

void tst_TrackList::headerOnlyReadKeepsTracksInMemory()
{
    // The stored list names acc, and the writer below stores an acc track file beside it.
    install(QStringLiteral("tracklists/tracklist_20190107.tst"), listFile());
    {
        TrackList writer(kDevice, kMeasurement);
        writer.AddTrack(Track::constructFromID(Track::MPU9250_ACC_X_RAW), true);
        writer.unloadData();
    }
    TrackList list(kDevice, kMeasurement);
    // QPointer shows whether the header read replaces the in-memory acc track.
    QPointer<Track> inMemoryAcc = list.AddTrack(Track::constructFromID(Track::MPU9250_ACC_X_RAW), false);
    Track* notOnDisk = list.AddTrack(Track::constructFromID(Track::MPU9250_GYR_X_RAW), false);
    list.setLoadMode(Storable::MetaDataOnly);
    // The header-only read replaces acc with the stored track, deleting the old object. It keeps
    // gyro, which the stored list lacks, so two tracks remain.
    QVERIFY(list.loadFileFromDisk(listFile(), true));
    QCOMPARE(list.numberOfTracks(), quint16(2));
    QVERIFY(inMemoryAcc.isNull());
    QVERIFY(list.getTrackById(Track::MPU9250_ACC_X_RAW, false));
    QCOMPARE(list.getTrackById(Track::MPU9250_GYR_X_RAW, false), notOnDisk);
    list.unloadData();
}

void tst_TrackList::damagedList_data()
{
    QTest::addColumn<QString>("file");
    // One row per file in the damaged folder; the check makes the data function fail if the folder
    // is empty.
    const QStringList files = QDir(golden(QStringLiteral("tracklists/damaged"))).entryList(QDir::Files);
    QVERIFY(!files.isEmpty());
    for (const QString& file : files)
        QTest::newRow(qPrintable(file)) << file;
}

void tst_TrackList::damagedList()
{
    QFETCH(QString, file);
    // The old-layout data tree goes in first, and the damaged file then overwrites its list.
    QVERIFY(installTree(QStringLiteral("tracklists/old/Data"), CorvenHelper::getDataPath()));
    install(QStringLiteral("tracklists/damaged/") + file, listFile());
    const QByteArray before = readFile(listFile());
    bool ok = true;
    auto list = readList(Storable::AllData, &ok);
    // A damaged list fails to load, holds no tracks, keeps its file unchanged and writes no track
    // files.
    QVERIFY(!ok);
    QCOMPARE(list->numberOfTracks(), quint16(0));
    QCOMPARE(readFile(listFile()), before);
    QVERIFY(!QFile::exists(trackFile(0x110)));
    QVERIFY(!QFile::exists(trackFile(0x801)));
}

// Checks the content of the old-layout list: eight scalar samples on acc and two marks on the tag
// track. Each migration test runs it after every kind of read.
void tst_TrackList::checkOldListSamples(TrackList* list)
{
    QCOMPARE(list->numberOfTracks(), quint16(2));
    Track* acc = list->getTrackById(Track::MPU9250_ACC_X_RAW, false);
    Track* tags = list->getTrackById(Track::USER_TAG_ONE, false);
    QVERIFY(acc && tags);
    QCOMPARE(acc->getMeasurementId(), kMeasurement);
    QCOMPARE(acc->getDeviceSerial(), kDevice);
    const auto scalars = acc->getScalarSamplePairs();
    // Sample numbers run 0 to 7; the values step by 0.5, except the last, which is -4.0.
    QCOMPARE(scalars.first, (QList<quint32>{0, 1, 2, 3, 4, 5, 6, 7}));
    QCOMPARE(scalars.second, (QList<double>{0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, -4.0}));
    // Marks are variant maps at samples 10 and 20; the first has title and color entries.
    const auto annotations = tags->getVariantMapSamplePairs();
    QCOMPARE(annotations.first, (QList<quint32>{10, 20}));
    QCOMPARE(annotations.second.at(0).value(QStringLiteral("title")).toString(), QStringLiteral("Start"));
    QCOMPARE(annotations.second.at(0).value(QStringLiteral("color")).toString(), QStringLiteral("red"));
    QCOMPARE(annotations.second.at(1).value(QStringLiteral("title")).toString(), QStringLiteral("Ziel"));
}

void tst_TrackList::migrationKeepsEverySample()
{
    QVERIFY(installTree(QStringLiteral("tracklists/old/Data"), CorvenHelper::getDataPath()));
    {
        // An all-data read of the old list brings out every sample and migrates the list.
        auto list = readList(Storable::AllData);
        checkOldListSamples(list.get());
        list->unloadData();
    }
    // Track files first, then the list in its new layout.
    QVERIFY(QFile::exists(trackFile(0x110)));
    QVERIFY(QFile::exists(trackFile(0x801)));
    // After the migration, the list file equals the current golden layout.
    QCOMPARE(readFile(listFile()), readFile(golden(QStringLiteral("tracklists/tracklist_20190107.tst"))));

    // What a later session sees: the measurement's header-only load finds everything.
    Measurement measurement(nullptr, kMeasurement);
    // Now reads from the migrated track files, no longer from the old embedded list.
    measurement.loadMeasurementDataFromDisk();
    TrackList* list = measurement.getTrackListConst(kDevice);
    QVERIFY(list);
    checkOldListSamples(list);
    QCOMPARE(measurement.getAnnotationsQml(QStringLiteral("abc"), Track::USER_TAG_ONE).size(), 2);
    measurement.unloadAllData();
}

void tst_TrackList::migrationWaitsForEveryTrackFile()
{
    QVERIFY(installTree(QStringLiteral("tracklists/old/Data"), CorvenHelper::getDataPath()));
    const QByteArray old = readFile(listFile());
    // Something in the way of one track file.
    QVERIFY(QDir().mkpath(trackFile(0x110)));
    {
        auto list = readList(Storable::AllData);
        checkOldListSamples(list.get());
        list->unloadData();
    }
    // With one track file missing, the old list stays as it was, though the read still gave every
    // sample.
    QCOMPARE(readFile(listFile()), old);

    // Once the way is clear, the next read completes the migration.
    QVERIFY(QDir(trackFile(0x110)).removeRecursively());
    {
        // This read writes the missing track file and then the list in its new layout.
        auto list = readList(Storable::AllData);
        checkOldListSamples(list.get());
        list->unloadData();
    }
    QCOMPARE(readFile(listFile()), readFile(golden(QStringLiteral("tracklists/tracklist_20190107.tst"))));
    // A header-only read of the new layout now finds both tracks and all their samples.
    auto list = readList(Storable::MetaDataOnly);
    checkOldListSamples(list.get());
    list->unloadData();
}

void tst_TrackList::headerOnlyReadLeavesOldListAlone()
{
    QVERIFY(installTree(QStringLiteral("tracklists/old/Data"), CorvenHelper::getDataPath()));
    const QByteArray old = readFile(listFile());
    // A header-only read of an old-layout list loads no tracks, and it neither migrates nor
    // rewrites the list.
    auto list = readList(Storable::MetaDataOnly);
    QCOMPARE(list->numberOfTracks(), quint16(0));
    QCOMPARE(readFile(listFile()), old);
    QVERIFY(!QFile::exists(trackFile(0x110)));
}

QTEST_MAIN(tst_TrackList)
#include "tst_tracklist.moc"
