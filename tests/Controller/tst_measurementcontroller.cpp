/*
 * Drives the measurement registry against real record files in a session folder per test function:
 * listing by edition, lookups by id and index, rescans that run on the thread pool and report
 * through measurementsChanged, session changes and leaving, the receivers an upload calls, export
 * dispatch and extraction of the sample-data archive. init() selects the session and builds fresh
 * controllers; cleanup() empties the host model before anything is freed, so the model never
 * points at a deleted object. Objects made by stored() are owned by the fixture, while objects a
 * scan listed are deleted by the test that read them, after it clears the model. Live Measurement
 * objects are counted from the helper's create and destroy counters once deferred deletions are
 * flushed.
 */
#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Datalayer/FilteredMeasurementsModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementHandle.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "NotificationHub.h"
#include "RecordingExporter.h"
#include "TestFiles.h"
#include "SessionControllers.h"
#include "TestSupport.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QDirIterator>
#include <QPointer>
#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtConcurrent>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
// Default start time for stored(); tests add 60 or 120 seconds to it so that records have distinct
// starts and a known order.
const QDateTime kTen(QDate(2019, 3, 4), QTime(10, 0));

// One archive entry for writeZip(); externalAttr is copied unchanged into the entry's external
// attributes, and 0 leaves them empty.
struct ZipEntry
{
    QString name;
    QByteArray content;
    quint32 externalAttr = 0;
};

// Creates the archive at `path` and writes the entries in the given order. It returns false as
// soon as an entry cannot be opened or is written short, and otherwise true only if closing the
// archive reports no error.
bool writeZip(const QString& path, const QList<ZipEntry>& entries)
{
    // mdCreate makes a new archive at the path and replaces any file already there.
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const ZipEntry& entry : entries) {
        // The name is used exactly as given, so entries can carry "..", backslashes or absolute
        // paths, which the archive test depends on.
        QuaZipNewInfo info(entry.name);
        // The external attributes stay 0 unless the entry sets them; the "link" entry in the
        // archive test sets them.
        info.externalAttr = entry.externalAttr;
        QuaZipFile file(&zip);
        // Stored, so that a test can damage the bytes of an entry in place.
        if (!file.open(QIODevice::WriteOnly, info, nullptr, 0, 0, 0) || file.write(entry.content) != entry.content.size())
            return false;
        // Each entry is closed before the next one opens, because one QuaZip writes only one entry
        // at a time.
        file.close();
    }
    zip.close();
    // Closing writes the central directory, so a failure there shows up only in getZipError(),
    // where 0 means no error.
    return zip.getZipError() == 0;
}

// Every file below the folder, by relative path, with its bytes.
QMap<QString, QByteArray> filesBelow(const QString& folder)
{
    // The map is keyed by relative path, so comparing two snapshots checks both which files exist
    // and their bytes, in path order.
    QMap<QString, QByteArray> files;
    // Files only, with recursion into every subfolder; folders with no files in them leave no
    // trace in the map.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // relativeFilePath gives keys such as "61/61_5.tst", which the "written" column of the
        // save test is matched against as a prefix.
        files.insert(QDir(folder).relativeFilePath(path), TestFiles::read(path));
    }
    return files;
}
} // namespace

// The measurement registry: listing, filtered views, lookups, creation, upload receivers,
// export dispatch, deletion and the sample-data archive.
class tst_MeasurementController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unknownLookups();
    void listOnlyTheEditionsMeasurements();
    void reloadFromSessionAndDelete();
    void scanOneMeasurement();
    void measurementsOfAnotherEditionGo_data();
    void measurementsOfAnotherEditionGo();
    void refusedAdditionsGo_data();
    void refusedAdditionsGo();
    void rescansKeepTheListedObjects();
    void rescanFreesWhatItDrops();
    void deletedDuringAScanStaysDeleted();
    void heldMeasurementsOutliveRescans_data();
    void heldMeasurementsOutliveRescans();
    void sessionChangeListsTheChosenSessionsRecord_data();
    void sessionChangeListsTheChosenSessionsRecord();
    void leftSessionsObjectSavesIntoItsOwnFolder_data();
    void leftSessionsObjectSavesIntoItsOwnFolder();
    void rescanDuringTheSessionChangesScan_data();
    void rescanDuringTheSessionChangesScan();
    void addingAStoredMeasurementKeepsItsRecord();
    void addingADamagedStoredMeasurementLeavesItAlone();
    void measurementsOnSensors();
    void uploadReceivers();
    void exportDispatch_data();
    void exportDispatch();
    void attributes();
    void sampleArchiveStaysInsideTheDataFolder();
    void sampleArchiveMissing();
    void sessionIsLeftOnceItsWorkEnded_data();
    void sessionIsLeftOnceItsWorkEnded();

private:
    // Saves a new measurement of the given id, type and start into the current session, and keeps
    // it in `measurements` until cleanup or an explicit clear.
    Measurement* stored(quint64 id, qint32 type, QDateTime start = kTen);
    // Makes the session folder the selected one.
    static bool choose(const QString& folder);
    // Two sessions, the one of the test and "<it>-chosen", each with a record of id 0x61 (the
    // chosen one only when `chosenHoldsIt`): the left session's labelled "left" and saved last,
    // the other labelled "chosen". The left session is listed; `chosen` is the other one's folder.
    void twoSessionsOfOneId(QString* chosen, bool chosenHoldsIt = true);
    // Measurement objects alive now, after the deletions queued so far.
    static qint64 alive();

    // Root of all the sessions; each test function uses a folder inside it named after that
    // function, and rows of one data-driven test share it.
    QTemporaryDir tmp;
    // Rebuilt in init() for every test function and row, so no listing carries over from one test
    // to the next.
    std::unique_ptr<SessionControllers> controllers;
    // Short-cut to controllers->measurements. It is reset before `controllers` goes so that
    // nothing uses it after the controllers are freed.
    MeasurementController* controller = nullptr;
    // Owns the objects made by stored(). Clearing it frees them while their files stay on disk, so
    // a later scan reads fresh objects instead.
    std::vector<std::unique_ptr<Measurement>> measurements;
};

// Runs once: checks that the temporary root exists, loads the program settings and installs the
// recording exporter whose log exportDispatch reads.
void tst_MeasurementController::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
    RecordingExporter::install();
}

void tst_MeasurementController::init()
{
    // The session folder is named after the current test function, e.g.
    // <tmp>/reloadFromSessionAndDelete.
    QVERIFY(SessionControllers::useSession(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction()),
                                           true));
    // The data folder inside the session must exist before stored() writes records into it.
    QVERIFY(CorvenHelper::getInstance()->assureAllDirectoriesExist());
    controllers = std::make_unique<SessionControllers>();
    controller = controllers->measurements;
    // The exporter's log is shared across tests, so it is cleared here and each test sees only its
    // own export calls.
    RecordingExporter::log().clear();
}

// The order matters: the model is emptied first, then the controllers go, and only then are the
// fixture's objects unloaded and freed, so no listing can still point at them.
void tst_MeasurementController::cleanup()
{
    // The test's own objects are freed below; what a scan listed stays.
    controller->getMeasurementsOnHostModel()->clear();
    controller = nullptr;
    controllers.reset();
    // Each owned object drops its loaded track data before it is destroyed.
    for (auto& measurement : measurements)
        measurement->unloadAllData();
    measurements.clear();
}

// The object is built without a parent and saved with saveToDisk(), so scans and id lookups find
// its record in the session's data folder.
Measurement* tst_MeasurementController::stored(quint64 id, qint32 type, QDateTime start)
{
    measurements.push_back(std::make_unique<Measurement>(nullptr, id));
    Measurement* m = measurements.back().get();
    m->setMeasurementType(type);
    m->setStartTime(start);
    m->saveToDisk();
    return m;
}

// Writes the folder as a file URL into the "sessions" setting. It is true only when the
// directories exist and the base path has become the folder with a trailing slash, which shows
// that the choice took effect.
bool tst_MeasurementController::choose(const QString& folder)
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    helper->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(folder).toString());
    return helper->assureAllDirectoriesExist() && CorvenHelper::getBasePath() == folder + QLatin1Char('/');
}

// Both records must be of the selected edition, or scans would drop them; MERKA is selected first
// for that reason.
void tst_MeasurementController::twoSessionsOfOneId(QString* chosen, bool chosenHoldsIt)
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::MERKA));
    // The base path ends with a slash, so chopping one character gives the current session's
    // folder, and "-chosen" is added to it to name the sibling session.
    const QString left = CorvenHelper::getBasePath().chopped(1);
    *chosen = left + QStringLiteral("-chosen");
    // Anything left from an earlier row is removed, so the chosen session holds only what this
    // call writes.
    QDir(*chosen).removeRecursively();
    QVERIFY(QDir().mkpath(*chosen));
    QVERIFY(choose(*chosen));
    if (chosenHoldsIt) {
        stored(0x61, CorvenHelper::MERKA)->setLabel(QStringLiteral("chosen"));
        const QDateTime chosenSaved = measurements.back()->getLastModification();
        // Waits until the clock has moved past the chosen record's stamp, so the left record saved
        // next is strictly newer than it.
        QTRY_VERIFY(QDateTime::currentDateTime() > chosenSaved);
    }
    QVERIFY(choose(left));
    stored(0x61, CorvenHelper::MERKA)->setLabel(QStringLiteral("left"));
    // Frees the fixture's objects, so the 0x61 that gets listed is one the scan read from the left
    // session's file.
    measurements.clear();
    QSignalSpy scans(controller, &MeasurementController::measurementsChanged);
    controller->reloadStorables();
    // The rescan runs asynchronously and its end is the measurementsChanged signal, so the spy
    // waits for it.
    QVERIFY(scans.wait(5000));
    QVERIFY(controller->getMeasurementOnHostById(0x61));
}

qint64 tst_MeasurementController::alive()
{
    // Objects handed to deleteLater count as alive until deferred deletions are delivered, so
    // those are flushed before counting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* helper = CorvenHelper::getInstance();
    return qint64(helper->measurementsCreated() - helper->measurementsDestroyed());
}

// An empty registry: every lookup returns null or empty. Only the id lookup logs, so exactly one
// debug message is expected, for id 0.
void tst_MeasurementController::unknownLookups()
{
    QTest::ignoreMessage(QtDebugMsg, " MeasurementController was asked for non-existing measurement: 0");
    QCOMPARE(controller->getMeasurementOnHostById(0), nullptr);
    QCOMPARE(controller->getMeasurementOnHostByIndex(0), nullptr);
    QCOMPARE(controller->getMeasurementOnHostByIndex(-1), nullptr);
    QCOMPARE(controller->getDeviceSerialsInMeasurement(0x5), QList<quint64>());
    QCOMPARE(controller->getTrackList(0x5, 0x1), nullptr);
    QVERIFY(controller->getMeasurementsOnHost().isEmpty());
}

void tst_MeasurementController::listOnlyTheEditionsMeasurements()
{
    // With MERKA selected, a measurement of type 3 is refused and not listed.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::MERKA));
    auto* other = new Measurement(nullptr, 0x3);
    other->setMeasurementType(3);
    QVERIFY(!controller->addMeasurementOnHostToList(other));
    QCOMPARE(controller->getMeasurementsOnHostModel()->rowCount(), 0);

    // Generation gives a non-zero id but does not list the measurement, as the row count of 0
    // shows.
    Measurement* generated = controller->generateMeasurementOnHost();
    QVERIFY(generated->getMeasurementID() != 0);
    QCOMPARE(controller->getMeasurementsOnHostModel()->rowCount(), 0);
    QVERIFY(controller->addMeasurementOnHostToList(generated));
    // Adding the same object twice succeeds both times and lists it once: with 0x42 added, the
    // total is 2.
    QVERIFY(controller->addMeasurementOnHostToList(generated));
    controller->addMeasurementOnHost(0x42);
    QCOMPARE(controller->getMeasurementsOnHost().size(), 2);
    Measurement* created = controller->getMeasurementOnHostById(0x42);
    QVERIFY(created);
    // addMeasurementOnHost creates the measurement and saves its record at once.
    QVERIFY(QFile::exists(created->getAbsoluteFileName()));
    // Index 0 is the measurement added last, 0x42.
    QCOMPARE(controller->getMeasurementOnHostByIndex(0), created);
    // Neither listed measurement has been worked on, so the pending view shows both while the
    // active and finished views show none.
    QCOMPARE(controller->getFilteredMeasurementsModel()->rowCount(), 2);
    QCOMPARE(controller->getFilteredMeasurementsPendingModel()->rowCount(), 2);
    QCOMPARE(controller->getFilteredMeasurementActiveModel()->rowCount(), 0);
    QCOMPARE(controller->getFilteredMeasurementsFinishedModel()->rowCount(), 0);
    // Neither object is freed by the controller here, so the test deletes them itself after the
    // model no longer refers to them.
    controller->getMeasurementsOnHostModel()->clear();
    delete created;
    delete generated;
}

void tst_MeasurementController::reloadFromSessionAndDelete()
{
    // With the edition left as init() chose it, type-0 records are listed and the type-3 record
    // 0xc is not.
    stored(0xa, 0, kTen);
    stored(0xb, 0, kTen.addSecs(60));
    stored(0xc, 3, kTen.addSecs(120));
    QSignalSpy changed(controller, &MeasurementController::measurementsChanged);
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressIO);
    // A reload while the previous scan still runs (the window's reload after the start-up
    // scan) lists each measurement once.
    controller->reloadStorables();
    controller->reloadStorables();
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 5000);
    // progressIO's first argument is the status text: the scans begin with "Initializing..." and
    // end with "Ready".
    QCOMPARE(progress.first().at(0).toString(), QStringLiteral("Initializing..."));
    QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Ready"));
    QList<quint64> ids;
    for (Measurement* m : controller->getMeasurementsOnHost())
        ids << m->getMeasurementID();
    // The later start comes first: 0xb (10:01) comes before 0xa (10:00).
    QCOMPARE(ids, QList<quint64>({ 0xb, 0xa }));

    QList<Measurement*> loaded = controller->getMeasurementsOnHost();
    // The first entry is 0xb, the measurement deleted next through its hex id without a prefix.
    const QString file = loaded.first()->getAbsoluteFileName();
    // Deleting through the model emits one more measurementsChanged and removes the record file
    // straight away.
    controller->getMeasurementsOnHostModel()->deleteMeasurement("b");
    QCOMPARE(changed.count(), 3);
    QVERIFY(!QFile::exists(file));
    QCOMPARE(controller->getMeasurementsOnHost().size(), 1);
    controller->getMeasurementsOnHostModel()->clear();
    qDeleteAll(loaded);
}

// The scans are synchronous, so the list is checked with no wait. A second scan of the same id
// adds nothing, and an id without a file (0xe) or id 0 lists nothing.
void tst_MeasurementController::scanOneMeasurement()
{
    stored(0xd, 0);
    controller->scanMeasurement(0xd);
    controller->scanMeasurement(0xd);
    controller->scanMeasurement(0xe);
    controller->scanMeasurement(0);
    QList<Measurement*> listed = controller->getMeasurementsOnHost();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first()->getMeasurementID(), quint64(0xd));
    controller->getMeasurementsOnHostModel()->clear();
    qDeleteAll(listed);
}

// The same rule is checked through a full asynchronous rescan and through synchronous scans of
// single ids.
void tst_MeasurementController::measurementsOfAnotherEditionGo_data()
{
    QTest::addColumn<bool>("wholeFolder");
    QTest::newRow("rescan of the session folder") << true;
    QTest::newRow("scan of one file") << false;
}

void tst_MeasurementController::measurementsOfAnotherEditionGo()
{
    QFETCH(bool, wholeFolder);
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::MERKA));
    // Neither type 3 nor type 5 is expected to be listed under MERKA, as the zero row count shows.
    stored(0x21, 3);
    stored(0x22, 5);
    auto* helper = CorvenHelper::getInstance();
    // Counts like alive() does, but with a return type that matches `before`.
    const auto alive = [helper]() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return helper->measurementsCreated() - helper->measurementsDestroyed();
    };
    // `before` includes the fixture's two objects, so any object a scan read and then refused must
    // be freed to get back to it.
    const quint64 before = alive();
    QSignalSpy changed(controller, &MeasurementController::measurementsChanged);
    // Three rounds show that refused objects are freed every time and do not pile up.
    for (int round = 1; round <= 3; ++round) {
        if (wholeFolder) {
            controller->reloadStorables();
            QTRY_COMPARE_WITH_TIMEOUT(changed.count(), round, 5000);
        } else {
            controller->scanMeasurement(0x21);
            controller->scanMeasurement(0x22);
        }
        QCOMPARE(controller->getMeasurementsOnHostModel()->rowCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(alive(), before, 5000);
    }
}

void tst_MeasurementController::refusedAdditionsGo_data()
{
    QTest::addColumn<qint32>("type");
    QTest::addColumn<bool>("idListed");
    // Each row gives a different reason for refusal: the edition, an id that is already listed, or
    // both. Without a listed id, each round uses a new id (0x41, 0x42, 0x43).
    QTest::newRow("another edition") << qint32(3) << false;
    QTest::newRow("an id listed already") << qint32(CorvenHelper::MERKA) << true;
    QTest::newRow("another edition, id listed already") << qint32(5) << true;
}

void tst_MeasurementController::refusedAdditionsGo()
{
    QFETCH(qint32, type);
    QFETCH(bool, idListed);
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::MERKA));
    auto* listed = new Measurement(nullptr, 0x40);
    listed->setMeasurementType(CorvenHelper::MERKA);
    QVERIFY(controller->addMeasurementOnHostToList(listed));
    const qint64 before = alive();
    for (int round = 0; round < 3; ++round) {
        auto* refused = new Measurement(nullptr, idListed ? 0x40 : 0x41 + round);
        refused->setMeasurementType(type);
        QPointer<Measurement> watch(refused);
        // A refused object passes to the controller, which frees it later rather than during the
        // call.
        QVERIFY(!controller->addMeasurementOnHostToList(refused));
        // Still there for the caller that handed it in until the event loop runs again.
        QVERIFY(watch);
        // alive() flushes the deferred deletions, which frees the refused object, so the QPointer
        // turns null on the next line.
        QCOMPARE(alive(), before);
        QVERIFY(!watch);
    }
    // Only the first object stays listed, whatever the row.
    QCOMPARE(controller->getMeasurementsOnHost(), QList<Measurement*>({ listed }));
    controller->getMeasurementsOnHostModel()->clear();
    delete listed;
}

void tst_MeasurementController::rescansKeepTheListedObjects()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::MERKA));
    Measurement* changed = stored(0x31, CorvenHelper::MERKA, kTen);
    stored(0x32, CorvenHelper::MERKA, kTen.addSecs(60));
    QSignalSpy scans(controller, &MeasurementController::measurementsChanged);
    controller->reloadStorables();
    // Waits for the first scan's end, because later scans are counted from it.
    QTRY_COMPARE_WITH_TIMEOUT(scans.count(), 1, 5000);
    const QList<Measurement*> first = controller->getMeasurementsOnHost();
    QCOMPARE(first.size(), 2);
    // The listing puts the later start first, so index 1 is 0x31 and index 0 is 0x32.
    QPointer<Measurement> earlier31(first.at(1));
    QPointer<Measurement> earlier32(first.at(0));
    // Taken after the first scan, so any object a rescan read and then kept out would show up as
    // growth in this count.
    const qint64 before = alive();
    for (int round = 2; round <= 4; ++round) {
        controller->reloadStorables();
        QTRY_COMPARE_WITH_TIMEOUT(scans.count(), round, 5000);
        // Unchanged records keep their listed objects: the same pointers, in the same order, every
        // round.
        QCOMPARE(controller->getMeasurementsOnHost(), first);
        QCOMPARE(alive(), before);
    }

    // Written from elsewhere (a cloud download) with a later stamp: the newer record is listed,
    // the earlier object goes and its file keeps the newer record.
    QTRY_VERIFY(QDateTime::currentDateTime() > earlier31->getLastModification());
    // `changed` is the fixture's own 0x31 object, not the listed one, so this save acts like a
    // write from elsewhere with a later stamp.
    changed->setLabel(QStringLiteral("newer"));
    QVERIFY(changed->saveToDiskImmediate());
    controller->reloadStorables();
    QTRY_COMPARE_WITH_TIMEOUT(scans.count(), 5, 5000);
    // One object is replaced by one, so the count stays the same, while the old 0x31 is freed and
    // the QPointer to it turns null.
    QCOMPARE(alive(), before);
    QVERIFY(!earlier31);
    QVERIFY(earlier32);
    const QList<Measurement*> now = controller->getMeasurementsOnHost();
    QCOMPARE(now.size(), 2);
    QCOMPARE(now.at(0), earlier32.data());
    QCOMPARE(now.at(1)->getLabel(), QStringLiteral("newer"));
    // A fresh object reads the file, which shows that dropping the old listed object did not write
    // over the newer record.
    Measurement reread(nullptr, 0x31);
    QVERIFY(reread.loadSelfFromDisk());
    QCOMPARE(reread.getLabel(), QStringLiteral("newer"));
    controller->getMeasurementsOnHostModel()->clear();
    qDeleteAll(now);
}

void tst_MeasurementController::rescanFreesWhatItDrops()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::MERKA));
    stored(0x33, CorvenHelper::MERKA);
    const QString file = stored(0x34, CorvenHelper::MERKA)->getAbsoluteFileName();
    QSignalSpy scans(controller, &MeasurementController::measurementsChanged);
    controller->reloadStorables();
    QTRY_COMPARE_WITH_TIMEOUT(scans.count(), 1, 5000);
    QPointer<Measurement> gone(controller->getMeasurementOnHostById(0x34));
    QVERIFY(gone);
    const qint64 before = alive();
    // The tester checks that the model's row signals stay consistent while the rescan removes a
    // row.
    QAbstractItemModelTester tester(controller->getMeasurementsOnHostModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);

    // Its file went: not listed again, and freed once nothing works with its tracks any more.
    QVERIFY(QFile::remove(file));
    // Track data in use keeps the unlisted object alive through the rescan, which is why the live
    // count does not change.
    gone->beginTrackDataUse(0x5);
    controller->reloadStorables();
    QTRY_COMPARE_WITH_TIMEOUT(scans.count(), 2, 5000);
    QCOMPARE(controller->getMeasurementsOnHost().size(), 1);
    QCOMPARE(alive(), before);
    QVERIFY(gone);
    gone->endTrackDataUse(0x5);
    // Two more rescans after the use ended free the object once, and the count stays at one less
    // afterwards.
    for (int round = 3; round <= 4; ++round) {
        controller->reloadStorables();
        QTRY_COMPARE_WITH_TIMEOUT(scans.count(), round, 5000);
        QCOMPARE(alive(), before - 1);
    }
    QVERIFY(!gone);
    // Nothing of it came back to disk.
    QVERIFY(!QFile::exists(file));
    const QList<Measurement*> left = controller->getMeasurementsOnHost();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first()->getMeasurementID(), quint64(0x33));
    controller->getMeasurementsOnHostModel()->clear();
    qDeleteAll(left);
}

void tst_MeasurementController::deletedDuringAScanStaysDeleted()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::MERKA));
    const QString file = stored(0x35, CorvenHelper::MERKA)->getAbsoluteFileName();
    stored(0x36, CorvenHelper::MERKA);
    // Frees the fixture's objects, so only objects made by scans are listed.
    measurements.clear();
    QSignalSpy scans(controller, &MeasurementController::measurementsChanged);
    controller->reloadStorables();
    QTRY_COMPARE_WITH_TIMEOUT(scans.count(), 1, 5000);

    // Two overlapping scans have both read the record; the operator deletes the measurement as
    // soon as the first lists it again, before the second reports what it read.
    controller->reloadStorables();
    QThreadPool::globalInstance()->waitForDone();
    controller->reloadStorables();
    QThreadPool::globalInstance()->waitForDone();
    MeasurementsModel* list = controller->getMeasurementsOnHostModel();
    QString refusal = QStringLiteral("not asked");
    // Fires on the first insertion that lists 0x35 and deletes it right away. The `refusal` guard
    // makes it act only once, since the later scan inserts rows too.
    connect(list, &QAbstractItemModel::rowsInserted, this, [&]() {
        if (refusal == QLatin1String("not asked") && list->getByIdString(QStringLiteral("35")))
            refusal = list->deleteMeasurement(QStringLiteral("35"));
    });
    QTRY_VERIFY_WITH_TIMEOUT(refusal != QLatin1String("not asked"), 5000);
    // deleteMeasurement returns an empty string when it deletes, and otherwise the reason it
    // refused.
    QCOMPARE(refusal, QString());
    // Both scans' ends, and the delete's.
    QTRY_COMPARE_WITH_TIMEOUT(scans.count(), 4, 5000);
    QVERIFY(!QFile::exists(file));
    const QList<Measurement*> left = controller->getMeasurementsOnHost();
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first()->getMeasurementID(), quint64(0x36));
    // Nothing brings it back.
    controller->reloadStorables();
    QTRY_COMPARE_WITH_TIMEOUT(scans.count(), 5, 5000);
    QCOMPARE(controller->getMeasurementsOnHost().size(), 1);
    QVERIFY(!QFile::exists(file));
    const QList<Measurement*> listed = controller->getMeasurementsOnHost();
    controller->getMeasurementsOnHostModel()->clear();
    qDeleteAll(listed);
}

void tst_MeasurementController::heldMeasurementsOutliveRescans_data()
{
    QTest::addColumn<bool>("otherSession");
    QTest::newRow("its file went from this session") << false;
    QTest::newRow("another session is chosen") << true;
}

// Work holds a listed measurement while a rescan does not find its file. In this session it
// stays listed and alive, found by id; after a session change it is no longer listed, lives on
// while held and goes once the work lets go.
void tst_MeasurementController::heldMeasurementsOutliveRescans()
{
    QFETCH(bool, otherSession);
    CorvenHelper* helper = CorvenHelper::getInstance();
    helper->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::MERKA));
    const QString file = stored(0x35, CorvenHelper::MERKA)->getAbsoluteFileName();
    QSignalSpy scans(controller, &MeasurementController::measurementsChanged);
    controller->reloadStorables();
    QTRY_COMPARE_WITH_TIMEOUT(scans.count(), 1, 5000);
    // The handle below and its copy each hold the object; it may go only after both are reset.
    QPointer<Measurement> held(controller->getMeasurementOnHostById(0x35));
    QVERIFY(held);
    auto work = std::make_unique<MeasurementHandle>(held.data(), HoldPurpose::Setup);
    MeasurementHandle copy = *work;

    const QString other = tmp.path() + QStringLiteral("/otherSession");
    if (otherSession) {
        QVERIFY(QDir().mkpath(other));
        // Points the session setting at a new folder, so the rescan scans that folder instead of
        // the one holding 0x35.
        helper->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(other).toString());
        QVERIFY(helper->assureAllDirectoriesExist());
    } else {
        QVERIFY(QFile::remove(file));
    }
    controller->reloadStorables();
    // While the scan runs, the measurement listed before it is found by id; not one of the
    // session left.
    QCOMPARE(controller->getMeasurementOnHostById(0x35), otherSession ? nullptr : held.data());
    QTRY_COMPARE_WITH_TIMEOUT(scans.count(), 2, 5000);
    // Flushes deferred deletions so that a wrongly freed object would show as a null QPointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(held);
    const QList<Measurement*> listed = controller->getMeasurementsOnHost();
    QCOMPARE(listed, otherSession ? QList<Measurement*>() : QList<Measurement*>{held.data()});

    // The work lets go (every copy of its handle): only then does an unlisted one go.
    work.reset();
    QTest::qWait(10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(held);
    copy.reset();
    if (otherSession) {
        QTRY_VERIFY_WITH_TIMEOUT(!held, 5000);
        // Being freed writes nothing into the other session's data folder.
        QVERIFY(QDir(other + QStringLiteral("/Data")).entryList(QDir::Files).isEmpty());
        return;
    }
    QTest::qWait(10);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(held);
    QCOMPARE(controller->getMeasurementOnHostById(0x35), held.data());
    // In the same session the object stays listed, so the test deletes it after clearing the
    // model.
    controller->getMeasurementsOnHostModel()->clear();
    delete held.data();
}

void tst_MeasurementController::sessionChangeListsTheChosenSessionsRecord_data()
{
    QTest::addColumn<QString>("save");
    QTest::newRow("a label") << QStringLiteral("label");
    // A save through the controller's setAttribute, which finds the measurement by its hex id
    // "61".
    QTest::newRow("an attribute, asked for by id") << QStringLiteral("attribute");
    QTest::newRow("an upload's end") << QStringLiteral("upload");
}

// Both sessions hold a record of one id, the left one's newer: after the change the chosen
// session lists its own record, and a save of it writes only the chosen session's file.
void tst_MeasurementController::sessionChangeListsTheChosenSessionsRecord()
{
    QFETCH(QString, save);
    QString chosen;
    // Leaves the left session listed; a failure inside the helper ends this test here.
    twoSessionsOfOneId(&chosen);
    if (QTest::currentTestFailed())
        return;
    // The left session's record is read before the change, so it can be checked byte for byte
    // afterwards.
    const QString leftFile = controller->getMeasurementOnHostById(0x61)->getAbsoluteFileName();
    const QByteArray leftRecord = TestFiles::read(leftFile);
    QVERIFY(choose(chosen));
    QSignalSpy scans(controller, &MeasurementController::measurementsChanged);
    controller->reloadStorables();
    QVERIFY(scans.wait(5000));
    // Deleted objects from the left session are flushed before the listing is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    const QList<Measurement*> listed = controller->getMeasurementsOnHost();
    QCOMPARE(listed.size(), 1);
    Measurement* m = listed.first();
    QCOMPARE(controller->getMeasurementOnHostById(0x61), m);
    QCOMPARE(m->getLabel(), QStringLiteral("chosen"));
    const QString chosenFile = chosen + QStringLiteral("/Data/61.tsm");
    // cleanPath removes doubled slashes or "." parts from the stored path before it is compared
    // with the expected file.
    QCOMPARE(QDir::cleanPath(m->getAbsoluteFileName()), chosenFile);

    if (save == QLatin1String("label"))
        m->setLabel(QStringLiteral("renamed"));
    else if (save == QLatin1String("attribute"))
        controller->setAttribute(QStringLiteral("61"), QStringLiteral("note"), QStringLiteral("renamed"));
    else
        m->addUploadedDevice(0x5);
    // loadManualFromDisk reads the chosen session's file by its path, independent of which session
    // is selected.
    Measurement reread(nullptr, 0x61);
    QVERIFY(reread.loadManualFromDisk(chosenFile));
    QCOMPARE(reread.getLabel(), save == QLatin1String("label") ? QStringLiteral("renamed") : QStringLiteral("chosen"));
    QCOMPARE(reread.getAttribute(QStringLiteral("note")).toString(),
             save == QLatin1String("attribute") ? QStringLiteral("renamed") : QString());
    QCOMPARE(reread.isDeviceUploaded(0x5), save == QLatin1String("upload"));
    QCOMPARE(TestFiles::read(leftFile), leftRecord);
    controller->getMeasurementsOnHostModel()->clear();
    delete m;
}

void tst_MeasurementController::leftSessionsObjectSavesIntoItsOwnFolder_data()
{
    QTest::addColumn<QString>("save");
    // Relative to the data folder: the file written, or the folder it is written into.
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("chosenHoldsIt");
    // The chunk's folder is named after the track id in hex; only the folder is known, so a
    // written path is matched as a prefix.
    const QString chunks = QStringLiteral("61/5/%1/").arg(int(Track::MPU9250_ACC_X_RAW), 0, 16);
    for (bool holds : {false, true}) {
        const char* where = holds ? ", the chosen session holds the id" : "";
        // addRow formats the name with %s, giving each save kind one row without and one row with
        // a chosen session that holds the same id.
        QTest::addRow("its record%s", where) << QStringLiteral("record") << QStringLiteral("61.tsm") << holds;
        QTest::addRow("a track list%s", where) << QStringLiteral("track list") << QStringLiteral("61/61_5.tst") << holds;
        QTest::addRow("a chunk%s", where) << QStringLiteral("chunk") << chunks << holds;
    }
}

// Work holds an object of the left session and saves after the change: the files go into
// its own session's folder, nothing into the chosen one.
void tst_MeasurementController::leftSessionsObjectSavesIntoItsOwnFolder()
{
    QFETCH(QString, save);
    QFETCH(QString, written);
    QFETCH(bool, chosenHoldsIt);
    QString chosen;
    twoSessionsOfOneId(&chosen, chosenHoldsIt);
    if (QTest::currentTestFailed())
        return;
    const QString leftData = CorvenHelper::getDataPath();
    // The Processing hold keeps the left session's object alive after the change takes it off the
    // list.
    MeasurementHandle work(controller->getMeasurementOnHostById(0x61), HoldPurpose::Processing);
    QVERIFY(work);
    Measurement* left = work.get();
    if (save == QLatin1String("chunk"))
        QVERIFY(left->AddTrackFromID(0x5, Track::MPU9250_ACC_X_RAW, 0));
    QVERIFY(choose(chosen));
    QSignalSpy scans(controller, &MeasurementController::measurementsChanged);
    controller->reloadStorables();
    QVERIFY(scans.wait(5000));
    QVERIFY(!controller->getMeasurementsOnHost().contains(left));
    // The snapshots are taken after the change's scan and before the save, so only the save's own
    // writes differ.
    const QMap<QString, QByteArray> chosenBefore = filesBelow(chosen);
    const QMap<QString, QByteArray> leftBefore = filesBelow(leftData);

    if (save == QLatin1String("record")) {
        left->setLabel(QStringLiteral("renamed"));
    } else if (save == QLatin1String("track list")) {
        left->saveSingleTrackList(0x5);
    } else {
        Track* track = left->getDeviceTrack(0x5, Track::MPU9250_ACC_X_RAW);
        QVERIFY(track);
        for (quint32 n = 0; n < 10; ++n)
            track->addScalarSample(n, n * 0.5);
        QVERIFY(track->saveToDisk());
    }
    // By name first, for a readable failure.
    const QMap<QString, QByteArray> chosenAfter = filesBelow(chosen);
    QCOMPARE(QStringList(chosenAfter.keys()).join(QLatin1Char(' ')), QStringList(chosenBefore.keys()).join(QLatin1Char(' ')));
    QCOMPARE(chosenAfter, chosenBefore);
    const QMap<QString, QByteArray> leftAfter = filesBelow(leftData);
    QStringList changed;
    // A new file also counts as changed, because value() of a missing key is an empty array and
    // differs from non-empty content.
    for (auto it = leftAfter.cbegin(); it != leftAfter.cend(); ++it) {
        if (leftBefore.value(it.key()) != it.value())
            changed << it.key();
    }
    // At least one changed path must begin with the expected file or folder; on failure the
    // message lists every changed path.
    QVERIFY2(!changed.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(written))).isEmpty(),
             qPrintable(changed.join(QLatin1Char(' '))));
    // Loaded data is dropped before the handle releases the object.
    left->unloadAllData();
}

void tst_MeasurementController::rescanDuringTheSessionChangesScan_data()
{
    QTest::addColumn<bool>("afterFirstListed");
    QTest::newRow("begun at once") << false;
    QTest::newRow("begun once the change's scan listed one") << true;
}

// The change's scan still runs when a rescan of the chosen session begins (the sample import,
// a cloud sync's end): the chosen session's measurements are found by id while it runs and
// afterwards, none of the left session.
void tst_MeasurementController::rescanDuringTheSessionChangesScan()
{
    QFETCH(bool, afterFirstListed);
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::MERKA));
    const QString left = CorvenHelper::getBasePath().chopped(1);
    const QString chosen = left + QStringLiteral("-chosen");
    QDir(chosen).removeRecursively();
    // The left session holds 0x51 and 0x52, and the chosen one holds 0x52 to 0x55. 0x52 is in
    // both, so its label tells which session's record is listed.
    stored(0x51, CorvenHelper::MERKA)->setLabel(QStringLiteral("left"));
    stored(0x52, CorvenHelper::MERKA)->setLabel(QStringLiteral("left"));
    QVERIFY(QDir().mkpath(chosen));
    QVERIFY(choose(chosen));
    const QList<quint64> chosenIds{0x52, 0x53, 0x54, 0x55};
    for (quint64 id : chosenIds)
        stored(id, CorvenHelper::MERKA)->setLabel(QStringLiteral("chosen"));
    measurements.clear();
    QVERIFY(choose(left));
    QSignalSpy scans(controller, &MeasurementController::measurementsChanged);
    controller->reloadStorables();
    QVERIFY(scans.wait(5000));
    QCOMPARE(controller->getMeasurementsOnHost().size(), 2);

    QVERIFY(choose(chosen));
    // Holds WorkGate::holdPool()'s token. While it is held the rescan does not report its end:
    // scans stop at 2 and reach 3 only after the reset.
    std::shared_ptr<void> pool;
    // The connection's context object, so that disconnect(&watch) removes only this connection.
    QObject watch;
    const auto rescan = [&]() {
        pool = WorkGate::holdPool();
        controller->reloadStorables();
    };
    if (afterFirstListed) {
        // The rescan starts at the first count change that shows a listed row, which is while the
        // change's scan is still listing.
        connect(controller->getMeasurementsOnHostModel(), &StandardModel::modelCountChanged, &watch, [&]() {
            if (controller->getMeasurementsOnHostModel()->rowCount() == 0)
                return;
            controller->getMeasurementsOnHostModel()->disconnect(&watch);
            rescan();
        });
        controller->reloadStorables();
        // A set `pool` shows that the rescan has begun.
        QTRY_VERIFY_WITH_TIMEOUT(pool, 5000);
    } else {
        controller->reloadStorables();
        rescan();
    }
    const auto check = [&](const char* when) {
        for (quint64 id : chosenIds) {
            Measurement* found = controller->getMeasurementOnHostById(id);
            QVERIFY2(found, qPrintable(QStringLiteral("%1 not found %2").arg(id, 0, 16).arg(QLatin1String(when))));
            QCOMPARE(found->getLabel(), QStringLiteral("chosen"));
        }
        // The lookup of 0x51 logs a debug message each time, and check() runs twice, so the
        // message is expected on each call.
        QTest::ignoreMessage(QtDebugMsg, " MeasurementController was asked for non-existing measurement: 51");
        QCOMPARE(controller->getMeasurementOnHostById(0x51), nullptr);
    };
    // The change's scan ends; the rescan waits for the pool.
    QTRY_COMPARE_WITH_TIMEOUT(scans.count(), 2, 5000);
    check("while the rescan runs");
    // Even after a failure, the token is released and the third scan is awaited before returning,
    // so no scan is still running when the next test starts.
    const bool failedWhileRunning = QTest::currentTestFailed();
    pool.reset();
    QTRY_COMPARE_WITH_TIMEOUT(scans.count(), 3, 5000);
    if (failedWhileRunning)
        return;
    check("after the rescan");
    // The listing holds exactly the chosen session's four ids.
    QCOMPARE(controller->getMeasurementsOnHost().size(), chosenIds.size());
    const QList<Measurement*> listed = controller->getMeasurementsOnHost();
    controller->getMeasurementsOnHostModel()->clear();
    qDeleteAll(listed);
}

// An upload asks for a measurement by id before any scan listed it: the stored record is read,
// never replaced by an empty one.
void tst_MeasurementController::addingAStoredMeasurementKeepsItsRecord()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::MERKA));
    Measurement* original = stored(0x36, CorvenHelper::MERKA);
    original->setLabel(QStringLiteral("walk"));
    // The record holds a label and a device, so that any replacement of it by an empty record
    // would show in either of them.
    original->addDeviceToMeasurement(0x5);
    QVERIFY(original->saveToDiskImmediate());
    // No scan has listed 0x36 yet, so the controller must read the stored file instead of creating
    // a new record.
    controller->addMeasurementOnHost(0x36);
    Measurement* listed = controller->getMeasurementOnHostById(0x36);
    QVERIFY(listed);
    QCOMPARE(listed->getLabel(), QStringLiteral("walk"));
    QCOMPARE(listed->getDeviceSerialsInMeasurement(), QList<quint64>{0x5});
    Measurement reread(nullptr, 0x36);
    QVERIFY(reread.loadSelfFromDisk());
    QCOMPARE(reread.getLabel(), QStringLiteral("walk"));
    QCOMPARE(reread.getMeasurementType(), qint32(CorvenHelper::MERKA));
    controller->getMeasurementsOnHostModel()->clear();
    delete listed;
}

// The stored record cannot be read: nothing is listed, and the file keeps its bytes for the
// operator to mend or restore.
void tst_MeasurementController::addingADamagedStoredMeasurementLeavesItAlone()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::MERKA));
    const QString file = stored(0x37, CorvenHelper::MERKA)->getAbsoluteFileName();
    QFile record(file);
    QVERIFY(record.open(QIODevice::ReadWrite));
    // Cutting the record to 12 bytes makes it unreadable, while the file still exists.
    QVERIFY(record.resize(12));
    record.close();
    const QByteArray before = TestFiles::read(file);
    // Two warnings are expected: one from the read and one saying the file is left alone with its
    // path.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not read Measurement file ")));
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("Measurement file could not be read, left as it is: ") + file));
    controller->addMeasurementOnHost(0x37);
    QCOMPARE(controller->getMeasurementsOnHost(), QList<Measurement*>());
    QCOMPARE(TestFiles::read(file), before);
}

void tst_MeasurementController::measurementsOnSensors()
{
    QCOMPARE(controller->getMeasurementOnDeviceByIndex(0x5, 0), nullptr);
    QCOMPARE(controller->getMeasurementOnDeviceById(0x5, 0x1), nullptr);
    QSignalSpy found(controller, &MeasurementController::newMeasurementFound);
    controller->foundCompleteMeasurement(0x5, 0x1, 0x100, 0x200);
    controller->foundCompleteMeasurement(0x5, 0x2, 0x200, 0x300);
    // A repeated report of the same id on the same sensor adds nothing, which leaves two found
    // signals.
    controller->foundCompleteMeasurement(0x5, 0x2, 0x200, 0x300);
    QCOMPARE(found.count(), 2);
    MeasurementsModel* model = controller->getMeasurementsOnDeviceModel(0x5);
    QCOMPARE(model->rowCount(), 2);
    // Index 0 holds 0x2, the measurement reported last.
    Measurement* newest = controller->getMeasurementOnDeviceByIndex(0x5, 0);
    QCOMPARE(newest->getMeasurementID(), quint64(0x2));
    // Start and stop addresses are kept per device serial.
    QCOMPARE(newest->getStartAddress(0x5), quint32(0x200));
    QCOMPARE(newest->getStopAddress(0x5), quint32(0x300));
    QCOMPARE(controller->getMeasurementOnDeviceById(0x5, 0x1), controller->getMeasurementOnDeviceByIndex(0x5, 1));
    // Only the index past the end logs this message; index -1 returns null without logging.
    QTest::ignoreMessage(QtDebugMsg,
                         "Measurement Controller was asked for measurement on device  5, at index: 2 Index does not exist. ");
    QCOMPARE(controller->getMeasurementOnDeviceByIndex(0x5, 2), nullptr);
    QCOMPARE(controller->getMeasurementOnDeviceByIndex(0x5, -1), nullptr);
    // Each serial's model is kept, so asking again returns the same object, and an unknown serial
    // gives an empty model.
    QCOMPARE(controller->getMeasurementsOnDeviceModel(0x5), model);
    QCOMPARE(controller->getMeasurementsOnDeviceModel(0x6)->rowCount(), 0);
    // The records are copied before clear() empties the list, and then freed.
    QList<Storable*> records = *model->getDataList();
    model->clear();
    qDeleteAll(records);
}

void tst_MeasurementController::uploadReceivers()
{
    Measurement* m = stored(0x70, 0);
    controller->addMeasurementOnHostToList(m);
    QSignalSpy trackListChanged(controller, &MeasurementController::DeviceTrackListChanged);
    QSignalSpy complete(m, &Measurement::measurementTrackListComplete);

    // A call with 0 in this position creates no track and emits nothing, while the same call with
    // 2 does both.
    controller->DeviceTrackFound(0x5, 0x70, Track::MPU9250_ACC_X_RAW, 0, 1, 0);
    QCOMPARE(trackListChanged.count(), 0);
    QCOMPARE(m->getDeviceTrack(0x5, Track::MPU9250_ACC_X_RAW), nullptr);
    controller->DeviceTrackFound(0x5, 0x70, Track::MPU9250_ACC_X_RAW, 2, 1, 0);
    // Calls for a measurement id that is not listed (0x99) are ignored by every receiver below.
    controller->DeviceTrackFound(0x5, 0x99, Track::MPU9250_ACC_Y_RAW, 2, 1, 0);
    QCOMPARE(trackListChanged.count(), 1);
    // The signal's third argument is the track list; note that getTrackList takes the measurement
    // id first and the device second.
    QCOMPARE(trackListChanged.first().at(2).value<TrackList*>(), controller->getTrackList(0x70, 0x5));
    QVERIFY(m->getDeviceTrack(0x5, Track::MPU9250_ACC_X_RAW));

    controller->BaseFrequencyFound(0x5, 0x70, 1000);
    QCOMPARE(m->getSamplingRate(), quint16(1000));
    controller->trackListComplete(0x5, 0x70);
    controller->trackListComplete(0x5, 0x99);
    QCOMPARE(complete.count(), 1);
    controller->uploadPageDone(0x5, 0x70, 0x1234, 0.5f);
    QSignalSpy uploaded(m, &Measurement::deviceUploaded);
    // Saving the state marks the device as uploaded and writes its track list as 70/70_5.tst in
    // the data folder.
    controller->saveMeasurementStateToDisk(0x5, 0x70);
    controller->saveMeasurementStateToDisk(0x5, 0x99);
    QCOMPARE(uploaded.count(), 1);
    QVERIFY(m->isDeviceUploaded(0x5));
    QVERIFY(QFile::exists(CorvenHelper::getDataPath() + "70/70_5.tst"));
    controller->releaseMeasurementData(0x5, 0x70);
    controller->releaseMeasurementData(0x5, 0x99);
}

void tst_MeasurementController::exportDispatch_data()
{
    QTest::addColumn<QVariantList>("devices");
    QTest::addColumn<QVariantList>("tracks");
    QTest::addColumn<QStringList>("calls");
    // Device serials are hex text in any case and track ids are decimal text; only the listed
    // tracks are unblacklisted.
    QTest::newRow("hex device, decimal tracks")
        << QVariantList({ "1A2B" }) << QVariantList({ "272", "273" })
        << QStringList({ "0:blacklistAll 1a2b", "0:parallel 1a2b", "0:unblacklist 272", "0:unblacklist 273" });
    // Track ids can also be numbers, and duplicates of a device or a track, after conversion, are
    // sent once.
    QTest::newRow("numbers converted to text, duplicates collapse")
        << QVariantList({ "1a2b", "1A2B" }) << QVariantList({ 272, "272" })
        << QStringList({ "0:blacklistAll 1a2b", "0:parallel 1a2b", "0:unblacklist 272" });
    // Text that is not hex becomes device 0, which has no tracks, so nothing is exported.
    QTest::newRow("device that is no hex number: device 0, nothing to export")
        << QVariantList({ "xyz" }) << QVariantList() << QStringList();
}

void tst_MeasurementController::exportDispatch()
{
    QFETCH(QVariantList, devices);
    QFETCH(QVariantList, tracks);
    QFETCH(QStringList, calls);
    Measurement* m = stored(0x71, 0);
    // A sample each: a device without one is not exported.
    for (quint64 serial : { 0x1a2b, 0x3c4d }) {
        for (quint16 id : { 272, 273, 274 })
            m->AddTrackFromID(serial, id, 0)->addScalarSample(0, 1.0);
    }
    controller->exportMeasurement(m, devices, tracks);
    // Only the blacklist and parallel calls are compared, sorted, because their order is not
    // fixed.
    QStringList log = RecordingExporter::log().filter(QRegularExpression("blacklist|parallel"));
    log.sort();
    QCOMPARE(log, calls);

    RecordingExporter::log().clear();
    // A null measurement produces no calls, with or without device and track lists.
    controller->exportMeasurement(nullptr, devices, tracks);
    controller->exportMeasurement(nullptr);
    QVERIFY(RecordingExporter::log().isEmpty());
    // Released after each request: the next one runs.
    QSignalSpy done(m, &Measurement::allExportsDone);
    // Without lists, every device that has samples is exported in parallel.
    controller->exportMeasurement(m);
    QStringList all = RecordingExporter::log().filter("parallel");
    all.sort();
    QCOMPARE(all, QStringList({ "0:parallel 1a2b", "0:parallel 3c4d" }));
    QTRY_VERIFY_WITH_TIMEOUT(!done.isEmpty(), 5000);
}

void tst_MeasurementController::attributes()
{
    Measurement* m = stored(0x72, 0);
    controller->addMeasurementOnHostToList(m);
    // setAttribute finds the measurement by its hex id; "xyz" matches none and changes nothing.
    controller->setAttribute("72", "note", "kept");
    controller->setAttribute("xyz", "note", "lost");
    QCOMPARE(controller->getMeasurementAttribute(0x72, "note", "none").toString(), QStringLiteral("kept"));
    QCOMPARE(controller->getMeasurementAttribute(0x72, "other", "none").toString(), QStringLiteral("none"));
    // The default is returned for a missing key and also for an unknown id.
    QCOMPARE(controller->getMeasurementAttribute(0x73, "note", "none").toString(), QStringLiteral("none"));
    Measurement reread(nullptr, 0x72);
    // A fresh read shows that the attribute was saved to the record file.
    QVERIFY(reread.loadSelfFromDisk());
    QCOMPARE(reread.getAttribute("note").toString(), QStringLiteral("kept"));
}

void tst_MeasurementController::sampleArchiveStaysInsideTheDataFolder()
{
    const QString dataPath = CorvenHelper::getDataPath();
    const QString outside = tmp.path() + QStringLiteral("/outside.txt");
    QVERIFY(TestFiles::write(dataPath + "damaged.txt", "old"));
    QVERIFY(TestFiles::write(dataPath + "replaced.txt", "old"));
    const QString archive = tmp.path() + QStringLiteral("/hostile.zip");
    // Besides plain, nested, replacing and folder entries, the archive holds names that climb out
    // with "..", a backslash name, an absolute path, an entry whose external attributes carry a
    // Unix mode in their upper 16 bits, and the entry that is damaged below.
    QVERIFY(writeZip(archive, {
                                  { "good.txt", "good" },
                                  { "nested/deeper/good.txt", "nested" },
                                  { "replaced.txt", "new" },
                                  { "folder/", "" },
                                  { "../escape.txt", "evil" },
                                  { "nested/../../escape2.txt", "evil" },
                                  { "..\\escape3.txt", "evil" },
                                  { outside, "evil" },
                                  { "link", "/etc/passwd", quint32(0120777) << 16 },
                                  { "damaged.txt", "CONTENT-TO-DAMAGE" },
                              }));
    QByteArray bytes = TestFiles::read(archive);
    // The entries are stored without compression, so the content appears verbatim, and exactly
    // once.
    QVERIFY(bytes.count("CONTENT-TO-DAMAGE") == 1);
    // The replacement has the same length, 17 bytes, so the archive still opens and only that
    // entry's data no longer matches what was recorded for it.
    bytes.replace("CONTENT-TO-DAMAGE", "CONTENT-DAMAGED!!");
    QVERIFY(TestFiles::write(archive, bytes));

    QSignalSpy extracted(controller, &MeasurementController::extractedSampleData);
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressIO);
    controller->extractSampleData(archive);

    // Extraction is synchronous here: it signals once and its last progress value is 1.0.
    QCOMPARE(extracted.count(), 1);
    QCOMPARE(progress.last().at(1).toDouble(), 1.0);
    QCOMPARE(TestFiles::read(dataPath + "good.txt"), QByteArray("good"));
    QCOMPARE(TestFiles::read(dataPath + "nested/deeper/good.txt"), QByteArray("nested"));
    QCOMPARE(TestFiles::read(dataPath + "replaced.txt"), QByteArray("new"));
    QVERIFY(QDir(dataPath + "folder").exists());
    // A damaged entry leaves the file it would have replaced.
    QCOMPARE(TestFiles::read(dataPath + "damaged.txt"), QByteArray("old"));
    // Neither a file nor a link named "link" is created.
    QVERIFY(!QFileInfo(dataPath + "link").exists());
    QVERIFY(!QFileInfo(dataPath + "link").isSymLink());
    QVERIFY(!QFile::exists(outside));
    const QString basePath = CorvenHelper::getBasePath();
    // Escaping names would land in the session's base folder, which is the data folder's parent,
    // so that is where their absence is checked.
    for (const char* escaped : { "escape.txt", "escape2.txt", "escape3.txt" })
        QVERIFY2(!QFile::exists(basePath + escaped), escaped);
    // The backslash name is not written literally inside the data folder either.
    QVERIFY(!QFile::exists(dataPath + "escape3.txt"));
}

void tst_MeasurementController::sampleArchiveMissing()
{
    QSignalSpy extracted(controller, &MeasurementController::extractedSampleData);
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressIO);
    // The test relies on there being no sampledata.zip beside the test binary, which makes
    // loadSampleData do nothing.
    QVERIFY(!QFile::exists(QCoreApplication::applicationDirPath() + "/sampledata.zip"));
    controller->loadSampleData();
    QCOMPARE(progress.count(), 0);
    QCOMPARE(extracted.count(), 0);
    // A broken archive extracts nothing and still reports the end.
    const QString broken = tmp.path() + QStringLiteral("/broken.zip");
    // The file starts like a zip entry header but is no archive: nothing is extracted, yet the end
    // signal still comes once.
    QVERIFY(TestFiles::write(broken, "PK\x03\x04 not really a zip"));
    controller->extractSampleData(broken);
    QCOMPARE(extracted.count(), 1);
    QCOMPARE(QDir(CorvenHelper::getDataPath()).entryList(QDir::Files), QStringList());
}

void tst_MeasurementController::sessionIsLeftOnceItsWorkEnded_data()
{
    // "none" checks that even without work sessionLeft comes after leaveSession() returns; the
    // other rows each hold the session in a different way.
    QTest::addColumn<QString>("work");
    QTest::newRow("nothing runs: left on a later pass") << "none";
    QTest::newRow("a listed measurement held") << "listed";
    QTest::newRow("a measurement's track data in use") << "track data";
    QTest::newRow("session work without a measurement") << "session work";
}

// sessionLeft() comes once the work of the session has ended, never within leaveSession();
// leavingSession tells the time between.
void tst_MeasurementController::sessionIsLeftOnceItsWorkEnded()
{
    QFETCH(QString, work);
    const int type = CorvenHelper::getInstance()->getSelectedApp();
    Measurement* measurement = stored(0x11, type);
    QVERIFY(controller->addMeasurementOnHostToList(measurement));
    MeasurementHandle hold;
    // The session-work check reads this flag by reference, so setting it to false ends that work.
    bool working = false;
    QObject owner;
    if (work == QLatin1String("listed")) {
        hold = MeasurementHandle(measurement, HoldPurpose::Processing);
    } else if (work == QLatin1String("track data")) {
        measurement->beginTrackDataUse(0x5);
    } else if (work == QLatin1String("session work")) {
        working = true;
        // The session work is owned by `owner` and counts as running while its check returns true.
        controller->addSessionWork(&owner, [&working]() { return working; });
    }
    QSignalSpy leaving(controller, &MeasurementController::sessionLeaving);
    QSignalSpy left(controller, &MeasurementController::sessionLeft);
    QSignalSpy changed(controller, &MeasurementController::leavingSessionChanged);
    controller->leaveSession();
    QCOMPARE(leaving.count(), 1);
    QCOMPARE(leaving.first().at(0).toString(), QStringLiteral("another session was chosen"));
    QVERIFY(controller->isLeavingSession());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(left.count(), 0);
    // A second call while leaving changes nothing.
    controller->leaveSession(true);
    QCOMPARE(leaving.count(), 1);
    if (work != QLatin1String("none")) {
        QVERIFY(!left.wait(300));
        QVERIFY(controller->isLeavingSession());
        // Releases every kind of work; for the rows that did not set it, each step changes
        // nothing.
        hold.reset();
        if (work == QLatin1String("track data"))
            measurement->endTrackDataUse(0x5);
        working = false;
    }
    QVERIFY(left.wait(5000));
    QCOMPARE(left.count(), 1);
    QVERIFY(!controller->isLeavingSession());
    // leavingSessionChanged fired once on entering the leave and once on ending it.
    QCOMPARE(changed.count(), 2);
    // The next leave starts anew, with its own reason.
    controller->leaveSession(true);
    QCOMPARE(leaving.last().at(0).toString(), QStringLiteral("the session was deleted"));
    QVERIFY(left.wait(5000));
}

QTEST_GUILESS_MAIN(tst_MeasurementController)
#include "tst_measurementcontroller.moc"
