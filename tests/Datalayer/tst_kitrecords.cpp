/*
 * Tests how the three kit kinds read, write and reject their files, with the kind chosen by file
 * suffix. Golden records are read through a scanner kit that announces a separate, newly made kit
 * through loadedKitFromDisk, and that kit's fields are then checked for each version.
 * Current-version records must serialize to the golden bytes, both into a stream and through a
 * save to disk. Damaged files must be refused by a folder scan and by an in-place read, leaving
 * the target kit and every file under the session's base path unchanged.
 */
#include "CorvenHelper.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/MerkaKit.h"
#include "Datalayer/VeskaKit.h"
#include "MessageCapture.h"
#include "TestFiles.h"
#include "TestSession.h"

#include <QDir>
#include <QDirIterator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The golden kit records of tests/Datalayer/golden/kitrecords, written by
// tests/Datalayer/golden/generate.py with these values.
QString golden(const QString& name)
{
    // The macro and the literal join at compile time, so golden files are read from the source
    // tree and not copied into the build tree.
    return QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Datalayer/golden/kitrecords/") + name;
}

// The id every golden record carries; its lowercase hex form, 1f2e3d4c5b6a, is also the file name
// a save produces.
const quint64 kKitId = Q_UINT64_C(0x1F2E3D4C5B6A);
// The expected last-modification time, in UTC and with milliseconds; only records of versions
// after 20190106 carry it.
const QDateTime kModified(QDate(2019, 1, 7), QTime(9, 30, 0, 125), Qt::UTC);

// Any suffix other than tsk or drk, including tsmk and an empty suffix, yields a MerkaKit.
std::unique_ptr<Kit> makeKit(const QString& ending)
{
    if (ending == QLatin1String("tsk"))
        return std::make_unique<VeskaKit>(0);
    if (ending == QLatin1String("drk"))
        return std::make_unique<DrimKit>(0);
    return std::make_unique<MerkaKit>(0);
}

// A kit of the file's kind read by a scanner; null when the read failed.
std::unique_ptr<Kit> readGolden(const QString& name)
{
    // The scanner only does the reading; the kit it announces is a different object and outlives
    // the scanner.
    const auto scanner = makeKit(QFileInfo(name).suffix());
    QSignalSpy loaded(scanner.get(), &Kit::loadedKitFromDisk);
    // Both a true return and exactly one announcement are required; a true return with zero or two
    // announcements still yields null.
    if (!scanner->loadFileFromDisk(golden(name), false) || loaded.count() != 1)
        return nullptr;
    // Takes ownership of the announced kit; activityKit checks that the kit has no QObject parent,
    // so the unique_ptr is its only owner.
    return std::unique_ptr<Kit>(loaded.at(0).at(0).value<Kit*>());
}

QByteArray written(Kit& kit)
{
    QByteArray bytes;
    // Serializes into an in-memory buffer, so the bytes can be compared with a golden file without
    // touching the disk.
    QDataStream out(&bytes, QIODevice::WriteOnly);
    kit.saveToStream(out);
    return bytes;
}

// Names and contents of every file below a folder.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> files;
    // Lists files only, recursing through subfolders; the keys are the paths the iterator returns,
    // which is why the checks below look paths up in their cleanPath form.
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path, TestFiles::read(path));
    }
    return files;
}

} // namespace

// Kit files of every kind: golden records per version gate read field by field, the current
// records written back byte for byte, and damaged files refused without a trace.
class tst_KitRecords : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void activityKit_data();
    void activityKit();
    void runningKit_data();
    void runningKit();
    void rawDataKit_data();
    void rawDataKit();
    void currentRecordWrittenByteExact_data();
    void currentRecordWrittenByteExact();
    void damagedFile_data();
    void damagedFile();
    void scanReadsOnlyItsKind();

private:
    QTemporaryDir tmp;
};

void tst_KitRecords::initTestCase()
{
    // Every session folder lives under this directory, so the tests cannot run without it.
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_KitRecords::init()
{
    // The session folder is named after the test function, so files copied by one function never
    // show up in another function's scan.
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
}

void tst_KitRecords::activityKit_data()
{
    QTest::addColumn<quint64>("version");
    // The versions sit on both sides of two gates: 20180225 is the last version without processed
    // versions, and 20190106 is the last without a modification time.
    for (quint64 v : {20180225, 20180226, 20190106, 20190107})
        QTest::newRow(qPrintable(QString::number(v))) << v;
}

void tst_KitRecords::activityKit()
{
    QFETCH(quint64, version);
    // For example, the version 20190107 reads veska_20190107.tsk.
    const auto read = readGolden(QStringLiteral("veska_%1.tsk").arg(version));
    auto* kit = qobject_cast<VeskaKit*>(read.get());
    QVERIFY(kit);
    QVERIFY(!kit->parent());
    QCOMPARE(kit->getID(), kKitId);
    QCOMPARE(kit->getId(), kKitId);
    QCOMPARE(kit->getAttribute(QStringLiteral("Owner")), QVariant("Team Nord"));
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE), QVariant(int(VeskaKit::STATE_PROCESSED)));
    QCOMPARE(kit->getName(), QStringLiteral("Anna Berg"));
    QCOMPARE(kit->getHipSerial(), quint64(0x1a2b3c));
    QCOMPARE(kit->getBpSerial(), quint64(0x2b3c4d));
    QCOMPARE(kit->getKitAttributeQML(VeskaKit::ATTR_HR_ADDRESS), QStringLiteral("A4C138F2B1D0"));
    QCOMPARE(kit->getKitAttributeQML(VeskaKit::ATTR_HR_NAME), QStringLiteral("Polar H10 1A2B3C4D"));
    QCOMPARE(kit->getKitAttributeQML(VeskaKit::ATTR_HR_TYPE), QStringLiteral("Belt T2"));
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_RESTING_HR_SYSTEM), QVariant(55.6));
    QCOMPARE(kit->getKitAttribute(VeskaKit::ATTR_RESTING_HR_USER), QVariant(QString()));
    QCOMPARE(kit->getKitAttributeQML(VeskaKit::ATTR_GENDER), QStringLiteral("female"));
    QCOMPARE(kit->getREE(), 1432.5);
    // Reduces a value object to its source and its value, so the expected pair can be compared in
    // one step.
    auto subject = [](const QJsonObject& value) {
        return qMakePair(value.value(QStringLiteral("source")).toInt(), value.value(QStringLiteral("value")).toInt());
    };
    QCOMPARE(subject(kit->getRestingHR()), qMakePair(int(VeskaKit::VALUE_SYSTEM), 56));
    QCOMPARE(subject(kit->getAge()), qMakePair(int(VeskaKit::VALUE_USER), 34));
    QCOMPARE(subject(kit->getWeight()), qMakePair(int(VeskaKit::VALUE_USER), 61));
    QCOMPARE(subject(kit->getHeight()), qMakePair(int(VeskaKit::VALUE_USER), 168));
    QCOMPARE(subject(kit->getMaxHR()), qMakePair(int(VeskaKit::VALUE_SYSTEM), 187));

    // Gated fields.
    QCOMPARE(kit->getProcessedVersion(257), version > 20180225 ? 1.024 : 0.0);
    // For version 20180225 both processed versions are 0.0 and processing for 1536 is still
    // needed; from 20180226 on they read 1.024 and 1.012.
    QCOMPARE(kit->getProcessedVersion(1536), version > 20180225 ? 1.012 : 0.0);
    QCOMPARE(kit->isProcessingNeeded(1536), version <= 20180225);
    // Version 20190107 yields kModified, while 20190106 and earlier yield an invalid QDateTime.
    QCOMPARE(kit->getLastModification(), version > 20190106 ? kModified : QDateTime());
    // Nothing of the kit's place comes from a file.
    QVERIFY(!kit->isSelected());
    // Selection and in-measurement state are runtime-only, so a freshly read kit must show
    // neither.
    QVERIFY(!kit->getIsInMeasurement());
}

void tst_KitRecords::runningKit_data()
{
    QTest::addColumn<quint64>("version");
    QTest::newRow("20180225") << quint64(20180225);
    QTest::newRow("20190107") << quint64(20190107);
}

void tst_KitRecords::runningKit()
{
    QFETCH(quint64, version);
    const auto read = readGolden(QStringLiteral("drim_%1.drk").arg(version));
    auto* kit = qobject_cast<DrimKit*>(read.get());
    QVERIFY(kit);
    QCOMPARE(kit->getID(), kKitId);
    QCOMPARE(kit->getId(), kKitId);
    QCOMPARE(kit->displayName(), QString::fromUtf8("Läufer 7"));
    QCOMPARE(kit->getKitDeviceSerials(), (QList<quint64>{0xa1b2, 0xc3d4}));
    // Running-kit records hold no kit state, so the attribute lookup returns an invalid QVariant
    // instead of a default state.
    QVERIFY(!kit->getKitAttribute(DrimKit::ATTR_KIT_STATE).isValid());
    QCOMPARE(kit->isProcessingNeeded(257), version <= 20180225);
    QCOMPARE(kit->getLastModification(), version > 20190106 ? kModified : QDateTime());
}

void tst_KitRecords::rawDataKit_data()
{
    QTest::addColumn<quint64>("version");
    // Device records of their own versions: the second one of the old kit has no position.
    QTest::addColumn<QList<quint8>>("positions");
    // Each list holds one entry per device, in read order, matching the three serials checked
    // below.
    QTest::addColumn<QList<bool>>("modified");
    // In the old record only the third device carries a modification time, and the second device
    // has no position, so it reads as 0.
    QTest::newRow("20180101 read in the current layout")
        << quint64(20180101) << QList<quint8>{1, 0, 0} << QList<bool>{false, false, true};
    QTest::newRow("20190107") << quint64(20190107) << QList<quint8>{1, 6, 0} << QList<bool>{true, true, true};
}

void tst_KitRecords::rawDataKit()
{
    QFETCH(quint64, version);
    QFETCH(QList<quint8>, positions);
    QFETCH(QList<bool>, modified);
    const auto read = readGolden(QStringLiteral("merka_%1.tsmk").arg(version));
    auto* kit = qobject_cast<MerkaKit*>(read.get());
    QVERIFY(kit);
    QCOMPARE(kit->getID(), kKitId);
    QCOMPARE(kit->getKitAttribute(MerkaKit::ATTR_KIT_STATE), QVariant(int(MerkaKit::STATE_STOPPED)));
    QCOMPARE(kit->getKitAttributeQML(MerkaKit::ATTR_KIT_SENSOR_CONFIG), QStringLiteral("true"));
    QCOMPARE(kit->getAttribute(QStringLiteral("Owner")), QVariant("Team Nord"));
    QCOMPARE(kit->getKitDeviceSerials(), (QList<quint64>{0x3c4d5e, 0x1a2b3c, 0x5e6f70}));
    const QList<CorventeDevice*> devices = kit->getDevices();
    for (int i = 0; i < devices.size(); ++i) {
        QCOMPARE(devices.at(i)->getDevicePosition(), positions.at(i));
        QCOMPARE(devices.at(i)->getBtAddressString(), QStringLiteral("A1:B2:C3:D4:E5:F6"));
        QCOMPARE(devices.at(i)->getDeviceLabel(), QString::fromUtf8("Hüfte links"));
        // Only validity is compared, because the times themselves are not part of this table.
        QCOMPARE(devices.at(i)->getLastModification().isValid(), modified.at(i));
        QVERIFY(!devices.at(i)->parent());
    }
    // Raw-data kits carry neither a processed version nor a kit modification time at either
    // version.
    QCOMPARE(kit->getProcessedVersion(257), 0.0);
    QVERIFY(!kit->getLastModification().isValid());
}

void tst_KitRecords::currentRecordWrittenByteExact_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("activity kit") << "veska_20190107.tsk";
    QTest::newRow("running kit") << "drim_20190107.drk";
    QTest::newRow("raw-data kit") << "merka_20190107.tsmk";
}

void tst_KitRecords::currentRecordWrittenByteExact()
{
    QFETCH(QString, file);
    const auto kit = readGolden(file);
    QVERIFY(kit);
    // Comparing hex strings makes any failure show the differing bytes in readable form.
    QCOMPARE(written(*kit).toHex(), TestFiles::read(golden(file)).toHex());

    // A save writes the same record under the kit's id, with the time of the save.
    QVERIFY(kit->saveToDisk());
    // A save names the file after the kit id in lowercase hex and keeps the golden file's suffix.
    const QString saved = CorvenHelper::getKitPath() + QStringLiteral("1f2e3d4c5b6a.") + QFileInfo(file).suffix();
    const QByteArray bytes = TestFiles::read(saved);
    // The expected bytes are serialized after the save, so they include the save time the save
    // stamped into the kit.
    const QByteArray expected = written(*kit);
    QCOMPARE(bytes.toHex(), expected.toHex());
}

void tst_KitRecords::damagedFile_data()
{
    QTest::addColumn<QString>("file");
    // Adds one row per file in the damaged folder, sorted by name, with the file name as the row
    // name.
    const QStringList files = QDir(golden(QStringLiteral("damaged"))).entryList(QDir::Files, QDir::Name);
    for (const QString& name : files)
        QTest::newRow(qPrintable(name)) << golden(QStringLiteral("damaged/") + name);
    // Guards against a missing or emptied folder quietly producing few or no rows.
    QVERIFY(files.size() > 40);
}

void tst_KitRecords::damagedFile()
{
    QFETCH(QString, file);
    MessageCapture log;
    const QString ending = QFileInfo(file).suffix();

    // A measurement's copy with values of its own, to be read into.
    const auto inPlace = makeKit(ending);
    // Gives the target kit distinctive values; the checks after the failed read confirm that none
    // of them were overwritten.
    inPlace->setIsInMeasurement(true);
    inPlace->setStoragePath(CorvenHelper::getDataPath() + QStringLiteral("1f"));
    inPlace->setID(0x77);
    inPlace->setKitAttribute(1, QStringLiteral("kept"));
    // The checks below expect this to make getProcessedVersion(257) return 1.024.
    inPlace->setIsProcessed(257);
    CorventeDevice sensor(0x55, QStringLiteral("-"));
    auto* merka = qobject_cast<MerkaKit*>(inPlace.get());
    // Only a raw-data kit holds devices; for the other kinds merka is null and the device step is
    // skipped.
    if (merka)
        merka->addDevice(&sensor, CorventeDevice::HUMAN_POS_LEFT_HAND);
    QVERIFY(QDir().mkpath(CorvenHelper::getKitPath()));
    // Puts the damaged copy in the kit folder so that the folder scan below meets it.
    const QString copied = CorvenHelper::getKitPath() + QStringLiteral("damaged.") + ending;
    QVERIFY(QFile::copy(file, copied));
    // Taken before any read, and it must already hold the in-place kit's own file, so any rewrite
    // or removal by a failed read changes the snapshot.
    const QMap<QString, QByteArray> before = snapshot(CorvenHelper::getBasePath());
    QVERIFY(before.contains(QDir::cleanPath(copied)));
    QVERIFY(before.contains(QDir::cleanPath(inPlace->getAbsoluteFileName())));

    // A folder scan announces nothing.
    const auto scanner = makeKit(ending);
    QSignalSpy loaded(scanner.get(), &Kit::loadedKitFromDisk);
    scanner->scanForFilesAndLoad();
    // The scan reaches the damaged copy yet must announce no kit for it.
    QCOMPARE(loaded.count(), 0);

    // Read into a kit, it leaves the kit as it was.
    QSignalSpy loadedInPlace(inPlace.get(), &Kit::loadedKitFromDisk);
    // Reads into the prepared kit itself and must report failure.
    QVERIFY(!inPlace->loadFileFromDisk(file, true));
    QCOMPARE(loadedInPlace.count(), 0);
    QCOMPARE(inPlace->getID(), quint64(0x77));
    QCOMPARE(inPlace->getKitAttributeQML(1), QStringLiteral("kept"));
    QCOMPARE(inPlace->getProcessedVersion(257), 1.024);
    if (merka)
        QCOMPARE(merka->getKitDeviceSerials(), (QList<quint64>{0x55}));

    // Nothing was written or removed by the failed reads.
    QCOMPARE(snapshot(CorvenHelper::getBasePath()), before);
}

void tst_KitRecords::scanReadsOnlyItsKind()
{
    QVERIFY(QDir().mkpath(CorvenHelper::getKitPath()));
    // Puts one current record of each kind side by side in the same folder.
    for (const char* name : {"veska_20190107.tsk", "drim_20190107.drk", "merka_20190107.tsmk"})
        QVERIFY(QFile::copy(golden(QLatin1String(name)), CorvenHelper::getKitPath() + QLatin1String(name)));

    const struct { const char* ending; const char* className; } kinds[] = {
        {"tsk", "VeskaKit"}, {"drk", "DrimKit"}, {"tsmk", "MerkaKit"}};
    for (const auto& kind : kinds) {
        const auto scanner = makeKit(QLatin1String(kind.ending));
        QSignalSpy loaded(scanner.get(), &Kit::loadedKitFromDisk);
        scanner->scanForFilesAndLoad();
        // Exactly one announcement from three files means each scan reads only files of its own
        // suffix.
        QCOMPARE(loaded.count(), 1);
        // The scanner does not own the announced kit, so the test takes ownership and deletes it
        // at the end of each iteration.
        std::unique_ptr<Kit> kit(loaded.at(0).at(0).value<Kit*>());
        // QCOMPARE compares C strings by content, so the class name must match exactly.
        QCOMPARE(kit->metaObject()->className(), kind.className);
        QCOMPARE(kit->getID(), kKitId);
    }
}

// Uses a QCoreApplication, since the tests need an event loop but no GUI.
QTEST_GUILESS_MAIN(tst_KitRecords)
#include "tst_kitrecords.moc"
