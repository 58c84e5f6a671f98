/*
 * Checks the persistence base through TestItem. It compares written and read records with golden
 * files from the source tree, and feeds in every file of the damaged corpus. Each case gets a
 * fresh session folder from init(), and records go to TestItems/ under that folder as a hex id
 * plus ".tsx". Loading has two entry points: a scanner object reads a file into a new object and
 * announces it through loadedTestItemFromDisk, and loadManualFromDisk fills the object itself. The
 * receiver of an announced object owns it and must delete it. sessionHash proves that failed loads
 * and saves leave every file, name and modification time on disk as it was.
 */
#include "CorvenHelper.h"
#include "TestItem.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

// The persistence base through a test kind (tests/support/TestItem.h) and the golden records
// and damaged-file corpus of tests/Datalayer/golden (generate.py).
class tst_Storable : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void goldenRecord_data();
    void goldenRecord();
    void currentRecordWrittenByteExact_data();
    void currentRecordWrittenByteExact();
    void metaDataOnlyThenAllData();
    void loadedObjectIsNotReadAgain();

    void damagedFile_data();
    void damagedFile();
    void scanSkipsDamagedFiles();

    void scanMatchesEndingExactly();
    void scanAnnouncesOldestFirst();
    void announcedObjectIsTheReceivers();
    void scanOfMissingFolder();
    void parallelScanHandsObjectsToCaller();
    void parallelManualLoad();

    void saveRecordsStartTime();
    void saveCreatesFolder();
    void failedSaveKeepsPreviousFile_data();
    void failedSaveKeepsPreviousFile();
    void changeSignals();
    void lazySave();
    void erase();
    void lockNests();

private:
    static QString goldenPath(const QString& name);
    // The trailing slash is part of the folder string, so paths built from it append only a file
    // name.
    QString itemFolder() const { return base + QStringLiteral("/TestItems/"); }
    // Copies a golden or damaged file into the item folder under the name the scanner expects.
    // With the default id the name is "1a2b3c4d5e6f.tsx", because QString::number writes lowercase
    // hex.
    QString installGolden(const QString& name, quint64 id = 0x1A2B3C4D5E6F);
    // Names, contents and times of every file below the session folder.
    QByteArray sessionHash() const;
    static void checkGoldenValues(TestItem* item, bool withNote, bool withColumns);
    static void fillGoldenValues(TestItem& item);

    QTemporaryDir tmp;
    QString base;
};

void tst_Storable::initTestCase()
{
    QVERIFY(tmp.isValid());
    // The program's settings store is used by init(), which writes the session setting into it.
    TestSupport::useProgramSettings();
}

void tst_Storable::init()
{
    // Earlier cases may have changed settings, so they are cleared before the session is set
    // again.
    TestSupport::clearSettings();
    base = tmp.path() + QStringLiteral("/session_") + QString::fromLatin1(QTest::currentTestFunction());
    // The folder is removed and then created again, so files from a previous run of the same
    // function cannot be scanned.
    QDir(base).removeRecursively();
    QVERIFY(QDir().mkpath(base));
    CorvenHelper* helper = CorvenHelper::getInstance();
    // The sessions setting holds a file URL, and selectedSession 0 picks it. The check below
    // proves the base path now resolves to this folder with a trailing slash.
    helper->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(base).toString());
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    QCOMPARE(CorvenHelper::getBasePath(), base + QLatin1Char('/'));
}

void tst_Storable::cleanupTestCase()
{
    // Parallel loads and scans run on the global pool. Waiting here keeps any worker from still
    // running when the test objects go away.
    QThreadPool::globalInstance()->waitForDone();
}

QString tst_Storable::goldenPath(const QString& name)
{
    return QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Datalayer/golden/") + name;
}

QString tst_Storable::installGolden(const QString& name, quint64 id)
{
    QDir().mkpath(itemFolder());
    const QString target = itemFolder() + QString::number(id, 16) + QStringLiteral(".tsx");
    // QFile::copy does not overwrite an existing file, so an earlier copy with the same id is
    // removed first.
    QFile::remove(target);
    if (!QFile::copy(goldenPath(name), target))
        qFatal("cannot copy %s", qPrintable(name));
    // The owner gets read and write permission on the copy regardless of the source file's
    // permissions, so the code under test can replace or erase it.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

QByteArray tst_Storable::sessionHash() const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QDirIterator it(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QStringList entries;
    while (it.hasNext())
        entries << it.next();
    // Sorting makes the hash independent of the order in which the iterator lists entries.
    entries.sort();
    for (const QString& path : entries) {
        const QFileInfo info(path);
        hash.addData(path.toUtf8());
        // Folders add only their path. Files also add their modification time in milliseconds and
        // their contents, so a touched but unchanged file still changes the hash.
        if (!info.isFile())
            continue;
        hash.addData(QByteArray::number(info.lastModified().toMSecsSinceEpoch()));
        QFile file(path);
        // An unreadable file still contributes its path and time.
        if (file.open(QIODevice::ReadOnly))
            hash.addData(file.readAll());
    }
    return hash.result();
}

void tst_Storable::fillGoldenValues(TestItem& item)
{
    // These values and columns are exactly the content of the golden record testitem_20190107.tsx,
    // so saving them must reproduce that file byte for byte.
    item.setId(0x1A2B3C4D5E6F);
    item.label = QString::fromUtf8("Läufer 7");
    item.setAttribute(QStringLiteral("Active"), true);
    item.setAttribute(QStringLiteral("Count"), 42);
    item.setAttribute(QStringLiteral("Name"), QStringLiteral("Kit A"));
    item.setAttribute(QStringLiteral("Nested"), QVariantList{1, QStringLiteral("x")});
    item.setAttribute(QStringLiteral("Ratio"), 0.15);
    item.setAttribute(QStringLiteral("Serial"), QVariant::fromValue(Q_UINT64_C(0x0123456789ABCDEF)));
    item.setAttribute(QStringLiteral("Tags"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
    item.note = QStringLiteral("Notiz");
    // The VectorIndex arguments are label, byte width, signed, scale factor, unit and precision,
    // matching the fields that checkGoldenValues reads back.
    item.columns = {new VectorIndex(QStringLiteral("X"), 2, true, 1.0, QStringLiteral("g"), -1),
                    new VectorIndex(QString::fromUtf8("Temp °C"), 2, true, 0.01,
                                    QStringLiteral("celsius"), -1)};
}

void tst_Storable::checkGoldenValues(TestItem* item, bool withNote, bool withColumns)
{
    // A null item fails here instead of crashing in the comparisons below.
    QVERIFY(item);
    QCOMPARE(item->getId(), Q_UINT64_C(0x1A2B3C4D5E6F));
    QCOMPARE(item->label, QString::fromUtf8("Läufer 7"));
    const QVariantMap attributes = item->getAttributeMap();
    QCOMPARE(attributes.size(), 7);
    QCOMPARE(attributes.value(QStringLiteral("Active")), QVariant(true));
    QCOMPARE(attributes.value(QStringLiteral("Count")), QVariant(42));
    QCOMPARE(attributes.value(QStringLiteral("Name")), QVariant(QStringLiteral("Kit A")));
    QCOMPARE(attributes.value(QStringLiteral("Nested")), QVariant(QVariantList{1, QStringLiteral("x")}));
    // The type is checked as well as the value, so that Ratio comes back as a double and Serial as
    // an unsigned 64-bit value rather than some convertible type.
    QCOMPARE(attributes.value(QStringLiteral("Ratio")).userType(), int(QMetaType::Double));
    QCOMPARE(attributes.value(QStringLiteral("Ratio")).toDouble(), 0.15);
    QCOMPARE(attributes.value(QStringLiteral("Serial")).userType(), int(QMetaType::ULongLong));
    QCOMPARE(attributes.value(QStringLiteral("Serial")).toULongLong(), Q_UINT64_C(0x0123456789ABCDEF));
    QCOMPARE(attributes.value(QStringLiteral("Tags")).toStringList(),
             QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(item->note, withNote ? QStringLiteral("Notiz") : QString());
    // A header-only load must leave the columns empty. withColumns distinguishes it from a full
    // load.
    if (!withColumns) {
        QVERIFY(item->columns.isEmpty());
        return;
    }
    QCOMPARE(item->columns.size(), 2);
    const VectorIndex* x = item->columns.at(0);
    QCOMPARE(x->Label, QStringLiteral("X"));
    QCOMPARE(x->Unit, QStringLiteral("g"));
    QCOMPARE(int(x->ByteWidth), 2);
    QVERIFY(x->Signed);
    QCOMPARE(x->ScaleFactor, 1.0);
    const VectorIndex* temp = item->columns.at(1);
    QCOMPARE(temp->Label, QString::fromUtf8("Temp °C"));
    QCOMPARE(temp->Unit, QStringLiteral("celsius"));
    QCOMPARE(temp->ScaleFactor, 0.01);
    QCOMPARE(temp->precision, qint16(-1));
}

void tst_Storable::goldenRecord_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("withNote");
    // The older record format carries no note, so the note is expected to read back empty.
    QTest::newRow("20170409 has no note") << "testitem_20170409.tsx" << false;
    QTest::newRow("20190107 current") << "testitem_20190107.tsx" << true;
}

void tst_Storable::goldenRecord()
{
    QFETCH(QString, file);
    QFETCH(bool, withNote);
    const QString path = installGolden(file);

    // Into a new object, announced by the scanner.
    TestItem scanner;
    QSignalSpy loaded(&scanner, &TestItem::loadedTestItemFromDisk);
    QVERIFY(scanner.loadFileFromDisk(path, false));
    QCOMPARE(loaded.count(), 1);
    // The announced object belongs to the receiver, so the scoped pointer deletes it.
    QScopedPointer<TestItem> created(loaded.at(0).at(0).value<TestItem*>());
    QVERIFY(created.data() != &scanner);
    QVERIFY(!created->parent());
    checkGoldenValues(created.data(), withNote, true);
    QVERIFY(created->loadedMetaFlag());
    QVERIFY(created->loadedAllDataFlag());
    // The scanner only announces the new object; it loads nothing into itself.
    QVERIFY(!scanner.loadedMetaFlag());

    // Into the object itself, announced as well.
    TestItem self;
    QSignalSpy selfLoaded(&self, &TestItem::loadedTestItemFromDisk);
    QVERIFY(self.loadManualFromDisk(path));
    QCOMPARE(selfLoaded.count(), 1);
    // A manual load announces the object it filled rather than a new one.
    QCOMPARE(selfLoaded.at(0).at(0).value<TestItem*>(), &self);
    checkGoldenValues(&self, withNote, true);
    QVERIFY(self.isLoaded());
}

void tst_Storable::currentRecordWrittenByteExact_data()
{
    QTest::addColumn<bool>("unsynced");
    QTest::newRow("synced save") << false;
    QTest::newRow("unsynced save") << true;
}

void tst_Storable::currentRecordWrittenByteExact()
{
    QFETCH(bool, unsynced);
    TestItem item;
    fillGoldenValues(item);
    {
        // The scope switches on unsynced saves for its lifetime when the row asks for it. Both
        // modes must write identical bytes.
        Storable::UnsyncedSaves scope(unsynced);
        // The second save replaces the first one's file.
        QVERIFY(item.saveToDisk());
        QVERIFY(item.saveToDisk());
    }
    QFile written(item.getAbsoluteFileName());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QFile golden(goldenPath(QStringLiteral("testitem_20190107.tsx")));
    QVERIFY(golden.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), golden.readAll());
    // The expected path is pinned exactly, including the doubled separator between the folder and
    // the file name.
    QCOMPARE(item.getAbsoluteFileName(), base + QStringLiteral("/TestItems//1a2b3c4d5e6f.tsx"));
    // Nothing but the record is left in its folder.
    QCOMPARE(QDir(itemFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("1a2b3c4d5e6f.tsx")});
}

void tst_Storable::metaDataOnlyThenAllData()
{
    const QString path = installGolden(QStringLiteral("testitem_20190107.tsx"));
    TestItem item;
    item.setLoadMode(Storable::MetaDataOnly);
    QVERIFY(item.loadManualFromDisk(path));
    // A header-only load brings the id, label, attributes and note but no columns.
    checkGoldenValues(&item, true, false);
    QVERIFY(item.loadedMetaFlag());
    QVERIFY(!item.loadedAllDataFlag());
    QVERIFY(item.isLoaded());

    // A header-only copy is read again in full.
    item.setLoadMode(Storable::AllData);
    // Raising the load mode makes a header-only object count as not loaded, so the next load reads
    // the file again in full.
    QVERIFY(!item.isLoaded());
    QVERIFY(item.loadManualFromDisk(path));
    checkGoldenValues(&item, true, true);
    QVERIFY(item.loadedAllDataFlag());

    // A scanner in mode MetaDataOnly reads headers only, also of a file cut in its columns.
    TestItem scanner;
    scanner.setLoadMode(Storable::MetaDataOnly);
    QSignalSpy loaded(&scanner, &TestItem::loadedTestItemFromDisk);
    // This file is cut inside its column data, yet a header-only scan still succeeds because it
    // stops before the columns.
    QVERIFY(scanner.loadFileFromDisk(goldenPath(QStringLiteral("damaged/cut_after_column_count.tsx")), false));
    // value() rather than at() gives a null pointer if nothing was announced, which
    // checkGoldenValues then reports as a failure.
    QScopedPointer<TestItem> created(loaded.value(0).value(0).value<TestItem*>());
    checkGoldenValues(created.data(), true, false);
    // The created object takes over the scanner's load mode.
    QCOMPARE(created->getLoadMode(), Storable::MetaDataOnly);
    QVERIFY(created->loadedMetaFlag());
    QVERIFY(!created->loadedAllDataFlag());
}

void tst_Storable::loadedObjectIsNotReadAgain()
{
    const QString path = installGolden(QStringLiteral("testitem_20190107.tsx"));
    TestItem item;
    QVERIFY(item.loadManualFromDisk(path));
    // With the file gone, only an object that skips reading can still succeed. The missing
    // announcement shows that no read happened.
    QVERIFY(QFile::remove(path));
    QSignalSpy loaded(&item, &TestItem::loadedTestItemFromDisk);
    QVERIFY(item.loadSelfFromDisk());
    QCOMPARE(loaded.count(), 0);
}

void tst_Storable::damagedFile_data()
{
    QTest::addColumn<QString>("file");
    const QDir damaged(goldenPath(QStringLiteral("damaged")));
    const QStringList files = damaged.entryList(QDir::Files, QDir::Name);
    // A missing or misplaced corpus would otherwise give zero rows and pass silently.
    QVERIFY(files.size() > 40);
    for (const QString& name : files)
        QTest::newRow(qPrintable(name)) << QStringLiteral("damaged/") + name;
}

void tst_Storable::damagedFile()
{
    QFETCH(QString, file);
    // A good record sits beside the damaged one, and the hash covers both, so neither may be
    // touched.
    installGolden(QStringLiteral("testitem_20190107.tsx"), 0x1);
    const QString bad = installGolden(file, 0x2);
    const QByteArray before = sessionHash();

    TestItem scanner;
    QSignalSpy scanned(&scanner, &TestItem::loadedTestItemFromDisk);
    QVERIFY(!scanner.loadFileFromDisk(bad, false));
    QCOMPARE(scanned.count(), 0);
    QVERIFY(!scanner.loadedMetaFlag());

    // An object read into keeps all it had.
    TestItem item;
    fillGoldenValues(item);
    QSignalSpy selfLoaded(&item, &TestItem::loadedTestItemFromDisk);
    // A failed load into a filled object keeps every earlier value and does not mark it loaded.
    QVERIFY(!item.loadManualFromDisk(bad));
    QCOMPARE(selfLoaded.count(), 0);
    checkGoldenValues(&item, true, true);
    QVERIFY(!item.loadedMetaFlag());

    TestItem fresh;
    fresh.label = QStringLiteral("untouched");
    QVERIFY(!fresh.loadManualFromDisk(bad));
    QCOMPARE(fresh.label, QStringLiteral("untouched"));
    // A failed load into an empty object leaves it empty, with id 0, no attributes and no columns.
    QCOMPARE(fresh.getId(), quint64(0));
    QVERIFY(fresh.getAttributeMap().isEmpty());
    QVERIFY(fresh.columns.isEmpty());
    QVERIFY(!fresh.loadedMetaFlag());
    QVERIFY(!fresh.loadedAllDataFlag());

    // A failed load never repairs, renames or deletes a file.
    QCOMPARE(sessionHash(), before);
}

void tst_Storable::scanSkipsDamagedFiles()
{
    const QStringList damaged =
        QDir(goldenPath(QStringLiteral("damaged"))).entryList(QDir::Files, QDir::Name);
    // Damaged copies get ids from 0x100 upward, so none collides with the good record's default
    // id.
    quint64 id = 0x100;
    for (const QString& name : damaged)
        installGolden(QStringLiteral("damaged/") + name, id++);
    installGolden(QStringLiteral("testitem_20190107.tsx"));
    const QByteArray before = sessionHash();

    TestItem scanner;
    QSignalSpy loaded(&scanner, &TestItem::loadedTestItemFromDisk);
    QSignalSpy finished(&scanner, &Storable::scanFinished);
    scanner.scanForFilesAndLoad();
    // Every damaged file is skipped without aborting the scan, which still finishes once and
    // announces only the good record.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(loaded.count(), 1);
    QScopedPointer<TestItem> item(loaded.at(0).at(0).value<TestItem*>());
    checkGoldenValues(item.data(), true, true);
    QCOMPARE(sessionHash(), before);
}

void tst_Storable::scanMatchesEndingExactly()
{
    installGolden(QStringLiteral("testitem_20190107.tsx"), 0x1);
    const QString golden = goldenPath(QStringLiteral("testitem_20190107.tsx"));
    QVERIFY(QFile::copy(golden, itemFolder() + QStringLiteral("2.TSX")));
    QVERIFY(QFile::copy(golden, itemFolder() + QStringLiteral("3.tsx.bak")));
    QVERIFY(QFile::copy(golden, itemFolder() + QStringLiteral("4.tsk")));
    // Only "1.tsx" counts. The upper-case ending, the added suffix, the other ending, the hidden
    // file and the folder named like a record are all skipped.
    QVERIFY(QFile::copy(golden, itemFolder() + QStringLiteral(".5.tsx"))); // hidden
    QVERIFY(QDir().mkpath(itemFolder() + QStringLiteral("6.tsx")));       // a folder

    TestItem scanner;
    QSignalSpy loaded(&scanner, &TestItem::loadedTestItemFromDisk);
    scanner.scanForFilesAndLoad();
    QCOMPARE(loaded.count(), 1);
    // The receiver owns the announced object and deletes it.
    delete loaded.at(0).at(0).value<TestItem*>();
}

void tst_Storable::scanAnnouncesOldestFirst()
{
    const QDateTime now = QDateTime::currentDateTime();
    const quint64 ids[] = {0xA, 0xB, 0xC};
    const int ageInHours[] = {1, 3, 2};
    for (int i = 0; i < 3; ++i) {
        TestItem item;
        item.setId(ids[i]);
        QVERIFY(item.saveToDisk());
        QFile file(item.getAbsoluteFileName());
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The file is opened because setFileTime works on an open file. The ages are 1, 3 and 2
        // hours for A, B and C.
        QVERIFY(file.setFileTime(now.addSecs(-3600 * ageInHours[i]), QFileDevice::FileModificationTime));
    }

    TestItem scanner;
    QSignalSpy loaded(&scanner, &TestItem::loadedTestItemFromDisk);
    scanner.scanForFilesAndLoad();
    QCOMPARE(loaded.count(), 3);
    QList<quint64> order;
    for (const QList<QVariant>& args : loaded) {
        QScopedPointer<TestItem> item(args.at(0).value<TestItem*>());
        order << item->getId();
    }
    // Oldest first means B (3 h), then C (2 h), then A (1 h), regardless of id or save order.
    QCOMPARE(order, (QList<quint64>{0xB, 0xC, 0xA}));
}

// A scan hands each object it read to the receiver whole, marked loaded, and does not touch it
// again: a receiver may free it at once (a rescan's duplicate of a listed object).
void tst_Storable::announcedObjectIsTheReceivers()
{
    for (quint64 id : {0xD, 0xE}) {
        TestItem item;
        item.setId(id);
        QVERIFY(item.saveToDisk());
    }
    TestItem scanner;
    QList<bool> loadedWhenAnnounced;
    connect(&scanner, &TestItem::loadedTestItemFromDisk, this, [&loadedWhenAnnounced](TestItem* item) {
        loadedWhenAnnounced << item->isLoaded();
        // Deleting at once is allowed: the object arrives fully loaded, and the scan does not use
        // it afterwards.
        delete item;
    });
    scanner.scanForFilesAndLoad();
    QCOMPARE(loadedWhenAnnounced, (QList<bool>{true, true}));
}

void tst_Storable::scanOfMissingFolder()
{
    TestItem scanner;
    scanner.folder = base + QStringLiteral("/nowhere/");
    QSignalSpy loaded(&scanner, &TestItem::loadedTestItemFromDisk);
    QSignalSpy finished(&scanner, &Storable::scanFinished);
    scanner.scanForFilesAndLoad();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(loaded.count(), 0);
    // Scanning a missing folder still reports completion once and does not create the folder.
    QVERIFY(!QFileInfo::exists(scanner.folder));
}

void tst_Storable::parallelScanHandsObjectsToCaller()
{
    installGolden(QStringLiteral("testitem_20190107.tsx"), 0x1);
    installGolden(QStringLiteral("testitem_20170409.tsx"), 0x2);

    // QPointer shows below whether the scanner has been deleted after the parallel scan.
    QPointer<TestItem> scanner = new TestItem;
    QList<TestItem*> received;
    QList<QThread*> threadsAtArrival;
    connect(scanner, &TestItem::loadedTestItemFromDisk, this, [&](TestItem* item) {
        received << item;
        threadsAtArrival << item->thread();
    });
    int finished = 0;
    connect(scanner, &Storable::scanFinished, this, [&]() {
        // scanFinished arrives only after both objects, because it is queued behind their
        // announcements.
        QCOMPARE(received.size(), 2); // queued behind the objects
        ++finished;
    });
    scanner->scanForFilesAndLoadParallel(true);
    // The thread that started the scan is recorded before the call returns.
    QCOMPARE(scanner->recordedMainThread(), QThread::currentThread());
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 10000);
    // The scanner is expected to delete itself once the scan is done.
    QTRY_VERIFY_WITH_TIMEOUT(scanner.isNull(), 10000);

    QCOMPARE(received.size(), 2);
    for (int i = 0; i < received.size(); ++i) {
        // Objects read on pool threads reach the receiver on the main thread, without a parent,
        // and the receiver frees them.
        QCOMPARE(threadsAtArrival.at(i), QThread::currentThread());
        QVERIFY(!received.at(i)->parent());
    }
    qDeleteAll(received);
}

void tst_Storable::parallelManualLoad()
{
    const QString path = installGolden(QStringLiteral("testitem_20190107.tsx"));
    TestItem item;
    QSignalSpy loaded(&item, &TestItem::loadedTestItemFromDisk);
    QVERIFY(item.loadManualFromDiskParallel(path));
    // Waiting for the pool lets the background read finish before the count is checked.
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(loaded.count(), 1);
    // The loaded object stays on the thread it was created on.
    QCOMPARE(item.thread(), QThread::currentThread());
    checkGoldenValues(&item, true, true);
}

void tst_Storable::saveRecordsStartTime()
{
    TestItem item;
    item.setId(0x77);
    const QDateTime before = QDateTime::currentDateTime();
    QVERIFY(item.saveToDisk());
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(item.modificationSeenBySave.isValid());
    // The time TestItem recorded during the save equals the object's last modification, and it
    // lies between the clock readings taken around the call.
    QCOMPARE(item.modificationSeenBySave, item.getLastModification());
    QVERIFY(before <= item.getLastModification());
    QVERIFY(item.getLastModification() <= after);
}

void tst_Storable::saveCreatesFolder()
{
    TestItem item;
    item.setId(0x5);
    item.folder = base + QStringLiteral("/deep/er/folder/");
    QVERIFY(!QFileInfo::exists(item.folder));
    // The missing nested folders are created by the save.
    QVERIFY(item.saveToDisk());
    QVERIFY(QFileInfo::exists(item.folder + QStringLiteral("/5.tsx")));
}

void tst_Storable::failedSaveKeepsPreviousFile_data()
{
    QTest::addColumn<bool>("blockFolder");
    QTest::addColumn<bool>("unsynced");
    for (bool unsynced : {false, true}) {
        const char* kind = unsynced ? ", unsynced" : "";
        QTest::addRow("stream fails while writing%s", kind) << false << unsynced;
        QTest::addRow("file cannot be opened%s", kind) << true << unsynced;
    }
}

void tst_Storable::failedSaveKeepsPreviousFile()
{
    QFETCH(bool, blockFolder);
    QFETCH(bool, unsynced);
    TestItem item;
    fillGoldenValues(item);
    QVERIFY(item.saveToDisk());
    const QString path = item.getAbsoluteFileName();
    QFile previous(path);
    QVERIFY(previous.open(QIODevice::ReadOnly));
    const QByteArray previousBytes = previous.readAll();
    previous.close();

    item.label = QStringLiteral("changed");
    if (blockFolder) {
        // A folder in place of the new file: the save file cannot be opened.
        item.setId(0x99);
        // A folder with the new file's name makes opening the save file fail, while the old record
        // under id 0x1A2B3C4D5E6F stays where it was.
        QVERIFY(QDir().mkpath(item.getAbsoluteFileName()));
    } else {
        item.failWrite = true;
    }
    // The hash is taken after the blocking folder exists, so only changes made by the failed saves
    // would alter it.
    const QByteArray before = sessionHash();
    {
        Storable::UnsyncedSaves scope(unsynced);
        QVERIFY(!item.saveToDisk());
        // Both the normal and the immediate save must fail, leave no temporary file behind, and
        // keep the earlier record's bytes.
        QVERIFY(!item.saveToDiskImmediate());
    }
    QCOMPARE(sessionHash(), before);

    QVERIFY(previous.open(QIODevice::ReadOnly));
    QCOMPARE(previous.readAll(), previousBytes);
}

void tst_Storable::changeSignals()
{
    TestItem item;
    item.setId(0x42);
    const QString path = item.getAbsoluteFileName();
    item.setAttribute(QStringLiteral("Name"), QStringLiteral("not yet stored"));
    emit item.volatileChanged(&item);
    QVERIFY(!QFileInfo::exists(path));
    // A volatile change never writes the record.
    QCOMPARE(item.saves, 0);

    emit item.persistentChanged(&item);
    // A persistent change on the object's own thread saves at once.
    QCOMPARE(item.saves, 1);
    TestItem copy;
    QVERIFY(copy.loadManualFromDisk(path));
    QCOMPARE(copy.getAttribute(QStringLiteral("Name")).toString(), QStringLiteral("not yet stored"));
    // A missing attribute returns the given default, 7.
    QCOMPARE(copy.getAttribute(QStringLiteral("Missing"), 7).toInt(), 7);

    // Emitted on another thread, the save runs on the object's own thread.
    QtConcurrent::run(QThreadPool::globalInstance(), [&item]() { emit item.persistentChanged(&item); })
        .waitForFinished();
    // When emitted from a pool thread, the save has not run when the worker finishes. It runs once
    // the main event loop processes it, which QTRY_COMPARE_WITH_TIMEOUT lets happen.
    QCOMPARE(item.saves, 1);
    QTRY_COMPARE_WITH_TIMEOUT(item.saves, 2, 5000);
}

void tst_Storable::lazySave()
{
    TestItem item;
    item.setId(0x43);
    item.setLazySave(true);
    QVERIFY(item.saveToDisk());
    // With lazy save on, saveToDisk reports success but defers the write to the event loop.
    QCOMPARE(item.saves, 0);
    QTRY_COMPARE_WITH_TIMEOUT(item.saves, 1, 5000);
    QVERIFY(QFileInfo::exists(item.getAbsoluteFileName()));
}

void tst_Storable::erase()
{
    TestItem item;
    item.setId(0x44);
    QVERIFY(item.saveToDisk());
    TestItem neighbour;
    neighbour.setId(0x45);
    QVERIFY(neighbour.saveToDisk());

    QVERIFY(item.eraseFromDisk());
    QVERIFY(!QFileInfo::exists(item.getAbsoluteFileName()));
    QVERIFY(QFileInfo::exists(neighbour.getAbsoluteFileName()));
    // Erasing an already erased record reports failure.
    QVERIFY(!item.eraseFromDisk());
}

void tst_Storable::lockNests()
{
    TestItem item;
    item.setId(0x46);
    item.lock();
    item.lock();
    // Saving while the lock is held twice succeeds, so the lock can be taken again by the same
    // thread.
    QVERIFY(item.saveToDisk()); // takes the lock once more
    item.unlock();
    item.unlock();

    // Free again: another thread can take it.
    bool taken = false;
    // Two unlocks free the lock. If it were still held, this worker would block, and
    // waitForFinished would never return.
    QtConcurrent::run(QThreadPool::globalInstance(), [&]() {
        item.lock();
        taken = true;
        item.unlock();
    }).waitForFinished();
    QVERIFY(taken);
}

QTEST_GUILESS_MAIN(tst_Storable)
#include "tst_storable.moc"
