/*
 * Checks how a stored item is staged for cloud sync and how ZipArchive packs and unpacks folders.
 * Each test gets a fresh session folder that CorvenHelper uses as its base path. makeItem saves a
 * TestItem in its category folder; stageForCloudSync then writes a JSON metadata file and a zip
 * archive under the names getOutSyncFileNames gives. Small helpers write files, list archive
 * entries and read JSON, so each test compares whole results. Further tests cover the zip
 * functions' refusals and the extraction limits on file count and bytes.
 */
#include "CorvenHelper.h"
#include "Datalayer/ZipArchive.h"
#include "TestItem.h"
#include "TestSupport.h"

#include <JlCompress.h>
#include <quazip.h>
#include <quazipfileinfo.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

// Staging of stored items for cloud synchronisation: metadata, names and the zip archive.
class tst_CloudStaging : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void syncFileNames();
    void metadata();
    void measurementArchive();
    void itemWithoutDataFolder();
    void stagingAgainReplacesBoth();
    void failedStagingLeavesNoMetadata_data();
    void failedStagingLeavesNoMetadata();
    void archiveIsNotAddedToItself();
    void zipOperationsRefuse();
    void extractionStopsAtItsLimits_data();
    void extractionStopsAtItsLimits();

private:
    // An item of category `shortName` stored in its category folder.
    void makeItem(TestItem& item, const QString& shortName, const QString& ending);
    static bool writeFile(const QString& path, const QByteArray& content);
    static QStringList entries(const QString& archive);
    static QJsonObject readJson(const QString& path);

    QTemporaryDir tmp;
    QString base;
};

void tst_CloudStaging::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_CloudStaging::init()
{
    TestSupport::clearSettings();
    // The folder name joins the test function and the data tag, with blanks replaced, so no two
    // rows share a folder.
    base = tmp.path() + QStringLiteral("/session_") + QString::fromLatin1(QTest::currentTestFunction())
           + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    // Removing the folder before creating it gives each run an empty folder, even if an earlier
    // run left files behind.
    QDir(base).removeRecursively();
    QVERIFY(QDir().mkpath(base));
    CorvenHelper* helper = CorvenHelper::getInstance();
    // The session list points at this folder and selects it, so paths built from getBasePath lie
    // beneath it.
    helper->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(base).toString());
    helper->setSetting(QStringLiteral("selectedSession"), 0);
}

void tst_CloudStaging::makeItem(TestItem& item, const QString& shortName, const QString& ending)
{
    // The id appears in every file name as lower-case hex, 1a2b.
    item.setId(0x1a2b);
    item.shortName = shortName;
    item.ending = ending;
    // shortName ends in a slash, so appending it to the base path yields the category folder.
    item.folder = CorvenHelper::getBasePath() + shortName;
    item.label = QStringLiteral("Kit 7");
    QVERIFY(item.saveToDisk());
}

bool tst_CloudStaging::writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Returns true only when the whole content was written.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QStringList tst_CloudStaging::entries(const QString& archive)
{
    QuaZip zip(archive);
    // A sentinel entry makes a failed open show up in the comparison rather than pass as an empty
    // list.
    if (!zip.open(QuaZip::mdUnzip))
        return {QStringLiteral("<cannot open>")};
    return zip.getFileNameList();
}

QJsonObject tst_CloudStaging::readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void tst_CloudStaging::syncFileNames()
{
    TestItem kit;
    kit.setId(0x1a2b);
    kit.shortName = QStringLiteral("Kits/");
    const QString root = base + QLatin1Char('/');
    // The names come from the category and id under CloudSync/Outgoing or CloudSync/Incoming: one
    // JSON file and one zip.
    QCOMPARE(kit.getOutSyncFileNames(),
             qMakePair(root + QStringLiteral("CloudSync/Outgoing/Kits/1a2b.json"),
                       root + QStringLiteral("CloudSync/Outgoing/Kits/1a2b.zip")));
    QCOMPARE(kit.getInSyncFileNames(),
             qMakePair(root + QStringLiteral("CloudSync/Incoming/Kits/1a2b.json"),
                       root + QStringLiteral("CloudSync/Incoming/Kits/1a2b.zip")));
    // Asking for the names creates no folder.
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("CloudSync")));
}

void tst_CloudStaging::metadata()
{
    TestItem item;
    item.setId(Q_UINT64_C(0x7fffffff12345678));
    item.label = QString::fromUtf8("Läufer 7");
    const QJsonObject unsaved = item.generateJSON();
    // Before the first save, the change time is "0".
    QCOMPARE(unsaved.value(QStringLiteral("LocalChangeTime")).toString(), QStringLiteral("0"));

    QVERIFY(item.saveToDisk());
    item.state = 0;
    const QJsonObject json = item.generateJSON();
    // There are exactly four keys, and every value is a string, numbers included.
    QCOMPARE(json.keys(), (QStringList{QStringLiteral("Id"), QStringLiteral("Label"),
                                       QStringLiteral("LocalChangeTime"), QStringLiteral("State")}));
    for (const QString& key : json.keys())
        QVERIFY2(json.value(key).isString(), qPrintable(key));
    // The 64-bit id is written as 16 hex digits without a prefix.
    QCOMPARE(json.value(QStringLiteral("Id")).toString(), QStringLiteral("7fffffff12345678"));
    QCOMPARE(json.value(QStringLiteral("Label")).toString(), QString::fromUtf8("Läufer 7"));
    QCOMPARE(json.value(QStringLiteral("State")).toString(), QStringLiteral("0"));
    QCOMPARE(json.value(QStringLiteral("LocalChangeTime")).toString(),
             QString::number(item.getLastModification().toSecsSinceEpoch()));

    // A changed state shows in the next JSON without another save.
    item.state = 200;
    QCOMPARE(item.generateJSON().value(QStringLiteral("State")).toString(), QStringLiteral("200"));
}

void tst_CloudStaging::measurementArchive()
{
    TestItem measurement;
    makeItem(measurement, QStringLiteral("Data/"), QStringLiteral("tsm"));
    const QString data = base + QStringLiteral("/Data/1a2b/");
    QVERIFY(writeFile(data + QStringLiteral("1a2b_e5f6.tst"), "list e5f6"));
    QVERIFY(writeFile(data + QStringLiteral("1a2b_c3d4.tst"), "list c3d4"));
    QVERIFY(writeFile(data + QStringLiteral("e5f6/1a2b_e5f6_110.tsst"), "track"));
    QVERIFY(writeFile(data + QStringLiteral("e5f6/110/chunk_0.tstc"), "chunk"));
    QVERIFY(writeFile(data + QStringLiteral("C3D4/1a2b_c3d4_110.tsst"), "track"));
    QVERIFY(writeFile(data + QStringLiteral(".hidden"), "hidden"));
    QVERIFY(writeFile(data + QStringLiteral(".cache/x"), "hidden"));

    // Neither .hidden nor the .cache folder is in the entry list below, so hidden entries are left
    // out.
    QVERIFY(measurement.stageForCloudSync());
    const QPair<QString, QString> staged = measurement.getOutSyncFileNames();
    // Sub-folders first, each followed by its contents, then the files; case ignored.
    QCOMPARE(entries(staged.second),
             (QStringList{QStringLiteral("1a2b/C3D4/"), QStringLiteral("1a2b/C3D4/1a2b_c3d4_110.tsst"),
                          QStringLiteral("1a2b/e5f6/"), QStringLiteral("1a2b/e5f6/110/"),
                          QStringLiteral("1a2b/e5f6/110/chunk_0.tstc"),
                          QStringLiteral("1a2b/e5f6/1a2b_e5f6_110.tsst"),
                          QStringLiteral("1a2b/1a2b_c3d4.tst"), QStringLiteral("1a2b/1a2b_e5f6.tst"),
                          QStringLiteral("1a2b.tsm")}));

    // Files deflated (zip method 8), folders stored (method 0).
    QuaZip zip(staged.second);
    QVERIFY(zip.open(QuaZip::mdUnzip));
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo info;
        QVERIFY(zip.getCurrentFileInfo(&info));
        // Entries ending in a slash are folders.
        QCOMPARE(int(info.method), info.name.endsWith(QLatin1Char('/')) ? 0 : 8);
    }
    zip.close();

    // Extraction into the category folder recreates the item.
    const QString target = base + QStringLiteral("/extracted/");
    // A non-empty list of extracted files means the extraction succeeded.
    QVERIFY(!JlCompress::extractDir(staged.second, target).isEmpty());
    QFile track(target + QStringLiteral("1a2b/e5f6/110/chunk_0.tstc"));
    QVERIFY(track.open(QIODevice::ReadOnly));
    QCOMPARE(track.readAll(), QByteArray("chunk"));
    TestItem copy;
    copy.ending = QStringLiteral("tsm");
    // The item file taken from the archive loads back with its label.
    QVERIFY(copy.loadManualFromDisk(target + QStringLiteral("1a2b.tsm")));
    QCOMPARE(copy.label, QStringLiteral("Kit 7"));

    // The metadata file written beside the archive carries the id as hex.
    QCOMPARE(readJson(staged.first).value(QStringLiteral("Id")).toString(), QStringLiteral("1a2b"));
}

void tst_CloudStaging::itemWithoutDataFolder()
{
    TestItem kit;
    makeItem(kit, QStringLiteral("Kits/"), QStringLiteral("tsk"));
    // With no data folder, the archive holds only the item file.
    QVERIFY(kit.stageForCloudSync());
    const QPair<QString, QString> staged = kit.getOutSyncFileNames();
    QCOMPARE(staged.first, base + QStringLiteral("/CloudSync/Outgoing/Kits/1a2b.json"));
    QCOMPARE(entries(staged.second), QStringList{QStringLiteral("1a2b.tsk")});
    QCOMPARE(readJson(staged.first).value(QStringLiteral("Label")).toString(), QStringLiteral("Kit 7"));
}

void tst_CloudStaging::stagingAgainReplacesBoth()
{
    TestItem measurement;
    makeItem(measurement, QStringLiteral("Data/"), QStringLiteral("tsm"));
    QVERIFY(writeFile(base + QStringLiteral("/Data/1a2b/1a2b_c3d4.tst"), "list"));
    QVERIFY(measurement.stageForCloudSync());
    const QPair<QString, QString> staged = measurement.getOutSyncFileNames();
    QCOMPARE(entries(staged.second).size(), 2);

    // Removing the data folder and relabelling shows that staging again writes a new archive and
    // new JSON rather than adding to the old ones.
    QVERIFY(QDir(base + QStringLiteral("/Data/1a2b")).removeRecursively());
    measurement.label = QStringLiteral("renamed");
    QVERIFY(measurement.saveToDisk());
    QVERIFY(measurement.stageForCloudSync());
    QCOMPARE(entries(staged.second), QStringList{QStringLiteral("1a2b.tsm")});
    QCOMPARE(readJson(staged.first).value(QStringLiteral("Label")).toString(), QStringLiteral("renamed"));
}

void tst_CloudStaging::failedStagingLeavesNoMetadata_data()
{
    QTest::addColumn<bool>("withDataFolder");
    QTest::newRow("item file missing beside its data folder") << true;
    QTest::newRow("item file missing, no data folder") << false;
}

void tst_CloudStaging::failedStagingLeavesNoMetadata()
{
    QFETCH(bool, withDataFolder);
    TestItem measurement;
    makeItem(measurement, QStringLiteral("Data/"), QStringLiteral("tsm"));
    if (withDataFolder)
        QVERIFY(writeFile(base + QStringLiteral("/Data/1a2b/1a2b_c3d4.tst"), "list"));
    QVERIFY(measurement.stageForCloudSync());
    const QPair<QString, QString> staged = measurement.getOutSyncFileNames();
    QVERIFY(QFileInfo::exists(staged.first));

    // With the item file erased, staging fails and removes the JSON and zip of the earlier
    // staging. No file, hidden or not, is left in the outgoing folder.
    QVERIFY(measurement.eraseFromDisk());
    QVERIFY(!measurement.stageForCloudSync());
    QVERIFY(!QFileInfo::exists(staged.first));
    QVERIFY(!QFileInfo::exists(staged.second));
    QCOMPARE(QDir(QFileInfo(staged.first).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList());
}

void tst_CloudStaging::archiveIsNotAddedToItself()
{
    const QString dir = base + QStringLiteral("/folder");
    QVERIFY(writeFile(dir + QStringLiteral("/a.txt"), "a"));
    const QString archive = dir + QStringLiteral("/self.zip");
    // The archive is written into the folder it packs, yet its own file never appears among the
    // entries. The doubled slash in the source path leaves the entry names unchanged.
    QVERIFY(ZipArchive::compressDirRelative(archive, dir + QStringLiteral("//"), true,
                                            QStringLiteral("p")));
    QCOMPARE(entries(archive), QStringList{QStringLiteral("p/a.txt")});

    QVERIFY(writeFile(dir + QStringLiteral("/sub/b.txt"), "b"));
    // With false, the new sub/b.txt stays out, and self.zip, now present, is still not added.
    QVERIFY(ZipArchive::compressDirRelative(archive, dir, false, QStringLiteral("p")));
    QCOMPARE(entries(archive), QStringList{QStringLiteral("p/a.txt")});
}

void tst_CloudStaging::zipOperationsRefuse()
{
    const QString dir = base + QStringLiteral("/folder");
    QVERIFY(writeFile(dir + QStringLiteral("/a.txt"), "a"));
    const QString archive = base + QStringLiteral("/out/a.zip");

    // Both a null zip and one that was never opened are refused.
    QVERIFY(!ZipArchive::compressSubDirRelative(nullptr, dir, dir, true, QDir::Filters(), QStringLiteral("p")));
    QuaZip reading(archive);
    QVERIFY(!ZipArchive::compressSubDirRelative(&reading, dir, dir, true, QDir::Filters(), QStringLiteral("p")));

    // A missing source folder produces no archive.
    QVERIFY(!ZipArchive::compressDirRelative(archive, base + QStringLiteral("/missing"), true, QStringLiteral("p")));
    QVERIFY(!QFileInfo::exists(archive));

    // Adding to an archive that does not exist fails and creates none.
    QVERIFY(!ZipArchive::addFile(archive, dir + QStringLiteral("/a.txt")));
    QVERIFY(!QFileInfo::exists(archive));

    QVERIFY(ZipArchive::compressDirRelative(archive, dir, true, QStringLiteral("p")));
    // Adding a missing file fails and leaves no archive behind, even though one existed before the
    // call.
    QVERIFY(!ZipArchive::addFile(archive, dir + QStringLiteral("/missing.txt")));
    QVERIFY(!QFileInfo::exists(archive));
}

void tst_CloudStaging::extractionStopsAtItsLimits_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("maxFiles");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("written");
    // Files of 100000 bytes each, which compress to almost nothing.
    QTest::newRow("within both limits") << 3 << 3 << qint64(300000) << 3;
    QTest::newRow("one file more than allowed") << 4 << 3 << qint64(1000000) << 3;
    // With 250000 bytes allowed, two files take 200000. The third would need 100000 while only
    // 50000 remain, so just two are written.
    QTest::newRow("bytes run out inside the third file") << 3 << 10 << qint64(250000) << 2;
    // With 0 bytes allowed, nothing is written.
    QTest::newRow("no bytes allowed") << 2 << 10 << qint64(0) << 0;
}

void tst_CloudStaging::extractionStopsAtItsLimits()
{
    QFETCH(int, files);
    QFETCH(int, maxFiles);
    QFETCH(qint64, maxBytes);
    QFETCH(int, written);
    const QString dir = base + QStringLiteral("/folder");
    // Each file holds 100000 copies of one letter: a for the first, b for the second, and so on.
    for (int i = 0; i < files; ++i)
        QVERIFY(writeFile(dir + QStringLiteral("/f%1.bin").arg(i), QByteArray(100000, char('a' + i))));
    const QString archive = base + QStringLiteral("/out/a.zip");
    QVERIFY(ZipArchive::compressDirRelative(archive, dir, true, QStringLiteral("p")));

    ZipArchive::Limits limits;
    limits.maxFiles = maxFiles;
    limits.maxBytes = maxBytes;
    const QString target = base + QStringLiteral("/unpacked");
    // The result lists the files that were written.
    const QStringList out = ZipArchive::extractDirInside(archive, target, limits);
    QCOMPARE(out.size(), written);
    // Counts the files on disk, sub-folders included, independently of the returned list.
    QDirIterator it(target, QDir::Files, QDirIterator::Subdirectories);
    qint64 onDisk = 0;
    int count = 0;
    while (it.hasNext()) {
        onDisk += QFileInfo(it.next()).size();
        ++count;
    }
    // Nothing beyond the limits, and no half-written file.
    QCOMPARE(count, written);
    QCOMPARE(onDisk, qint64(written) * 100000);
}

QTEST_GUILESS_MAIN(tst_CloudStaging)
#include "tst_cloudstaging.moc"
