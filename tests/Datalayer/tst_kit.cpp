/*
 * Tests the Kit base through the four kinds that make builds: plain Kit, VeskaKit, DrimKit and
 * MerkaKit. make picks the kind from a text key. reread builds a fresh kit of the same kind and
 * loads it from the first kit's file, so stored values can be compared with live ones. The tests
 * cover the empty state of a new kit, when setKitAttribute counts a value as changed and saves it,
 * how kit state and processed versions are stored and announced, that selection is never stored,
 * and where each kind writes its file and its cloud staging output.
 */
#include "CorvenHelper.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/Kit.h"
#include "Datalayer/MerkaKit.h"
#include "Datalayer/VeskaKit.h"
#include "TestFiles.h"
#include "TestSession.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The kit base as every kind of kit has it: attributes, state, processed versions, selection
// and where its file lies.
class tst_Kit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void newKitReadsUnsetAttributes_data();
    void newKitReadsUnsetAttributes();
    void setAttribute_data();
    void setAttribute();
    void stateIsSavedAndAnnouncedEvenWhenUnchanged();
    void processedVersions_data();
    void processedVersions();
    void processedVersionsAreStored();
    void selectionIsShownOnly();
    void fileLocation_data();
    void fileLocation();
    void cloudStagingNamesNewKitById_data();
    void cloudStagingNamesNewKitById();

private:
    static void addKindColumn();
    // Any key other than the three named kinds, including "kit", gives the plain Kit.
    static std::unique_ptr<Kit> make(const QString& kind, quint64 id);
    // The same kind read back from the kit's file.
    static std::unique_ptr<Kit> reread(const QString& kind, Kit& kit);

    QTemporaryDir tmp;
};

void tst_Kit::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_Kit::init()
{
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
}

void tst_Kit::addKindColumn()
{
    QTest::addColumn<QString>("kind");
}

std::unique_ptr<Kit> tst_Kit::make(const QString& kind, quint64 id)
{
    if (kind == QLatin1String("veska"))
        return std::make_unique<VeskaKit>(id);
    if (kind == QLatin1String("drim"))
        return std::make_unique<DrimKit>(id);
    if (kind == QLatin1String("merka"))
        return std::make_unique<MerkaKit>(id);
    return std::make_unique<Kit>(id);
}

std::unique_ptr<Kit> tst_Kit::reread(const QString& kind, Kit& kit)
{
    auto read = make(kind, 0);
    // Returns null when the file cannot be loaded; callers check the result with QVERIFY.
    if (!read->loadFileFromDisk(kit.getAbsoluteFileName(), true))
        return nullptr;
    return read;
}

void tst_Kit::newKitReadsUnsetAttributes_data()
{
    addKindColumn();
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("display");
    // Each row gives the kind, the value getName must return and the expected displayName. The
    // plain and raw-data kinds name themselves by the hex id, while the activity and running kinds
    // read attribute 1, which is unset here.
    QTest::newRow("kit") << "kit" << "1f2e" << "Kit Name";
    QTest::newRow("activity kit: name is attribute 1") << "veska" << "" << "Kit Name";
    QTest::newRow("running kit: name is attribute 1") << "drim" << "" << "";
    QTest::newRow("raw-data kit") << "merka" << "1f2e" << "MERKA Kit";
}

void tst_Kit::newKitReadsUnsetAttributes()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QString, display);
    const auto kit = make(kind, 0x1f2e);
    // A new kit holds nothing in attributes 0 to 15, neither as a QVariant nor as the text QML
    // reads.
    for (int attribute = 0; attribute < 16; ++attribute) {
        QVERIFY(!kit->getKitAttribute(attribute).isValid());
        QCOMPARE(kit->getKitAttributeQML(attribute), QString());
    }
    QCOMPARE(kit->getID(), quint64(0x1f2e));
    QCOMPARE(kit->getId(), quint64(0x1f2e));
    QCOMPARE(kit->displayName(), display);
    // getName is called through each kind's own type, so the version that kind declares is the one
    // checked.
    if (auto* veska = qobject_cast<VeskaKit*>(kit.get()))
        QCOMPARE(veska->getName(), name);
    else if (auto* drim = qobject_cast<DrimKit*>(kit.get()))
        QCOMPARE(drim->getName(), name);
    else
        QCOMPARE(kit->getName(), name);
    QVERIFY(kit->getKitDeviceSerials().isEmpty());
    QVERIFY(!kit->isSelected());
    QVERIFY(!kit->getIsInMeasurement());
    QCOMPARE(kit->entityName(), QStringLiteral("Kit"));
    QCOMPARE(kit->StorageShortName(), QStringLiteral("Kits/"));
    // Nothing is written before the first change.
    QVERIFY(!QFileInfo::exists(kit->getAbsoluteFileName()));
}

void tst_Kit::setAttribute_data()
{
    QTest::addColumn<QVariant>("before");
    QTest::addColumn<QVariant>("value");
    // changes says whether persistentChanged must fire; shown is the text getKitAttributeQML
    // returns after the write.
    QTest::addColumn<bool>("changes");
    QTest::addColumn<QString>("shown");
    const QVariant unset;
    QTest::newRow("text on an unset attribute") << unset << QVariant("Anna") << true << "Anna";
    QTest::newRow("the same text again") << QVariant("Anna") << QVariant("Anna") << false << "Anna";
    // Empty text counts as equal to an unset value, so this write is no change.
    QTest::newRow("empty text on an unset attribute") << unset << QVariant("") << false << "";
    QTest::newRow("integer 0 on an unset attribute") << unset << QVariant(0) << true << "0";
    // Values are compared across types, so integer 3 and the text "3" are equal and no signal
    // fires.
    QTest::newRow("integer 3 equals the stored text 3") << QVariant("3") << QVariant(3) << false << "3";
    QTest::newRow("text 3 equals the stored integer 3") << QVariant(3) << QVariant("3") << false << "3";
    QTest::newRow("text abc replaces the integer 0") << QVariant(0) << QVariant("abc") << true << "abc";
    // Empty text on a set attribute is a change, and the attribute then shows as empty.
    QTest::newRow("empty text clears a value") << QVariant("60") << QVariant("") << true << "";
}

void tst_Kit::setAttribute()
{
    QFETCH(QVariant, before);
    QFETCH(QVariant, value);
    QFETCH(bool, changes);
    QFETCH(QString, shown);
    VeskaKit kit(0xabc);
    if (before.isValid())
        kit.setKitAttribute(VeskaKit::ATTR_RESTING_HR_USER, before);
    // Setting a second attribute also saves the kit, so reread finds a file even in rows where the
    // tested write is no change. The last check shows that the tested write leaves this attribute
    // alone.
    kit.setKitAttribute(VeskaKit::ATTR_KIT_NAME, QStringLiteral("kept"));
    // The spy starts after setup, so it counts only the tested write.
    QSignalSpy persistent(&kit, &Storable::persistentChanged);

    kit.setKitAttribute(VeskaKit::ATTR_RESTING_HR_USER, value);
    QCOMPARE(persistent.count(), changes ? 1 : 0);
    QCOMPARE(kit.getKitAttributeQML(VeskaKit::ATTR_RESTING_HR_USER), shown);
    QCOMPARE(kit.getKitAttribute(VeskaKit::ATTR_KIT_NAME), QVariant("kept"));

    // Every change is saved at once, with the value's own type.
    const auto stored = reread(QStringLiteral("veska"), kit);
    QVERIFY(stored);
    QCOMPARE(stored->getKitAttribute(VeskaKit::ATTR_RESTING_HR_USER), kit.getKitAttribute(VeskaKit::ATTR_RESTING_HR_USER));
    // userType is compared too, so an integer stays an integer after the round trip through the
    // file.
    QCOMPARE(stored->getKitAttribute(VeskaKit::ATTR_RESTING_HR_USER).userType(),
             kit.getKitAttribute(VeskaKit::ATTR_RESTING_HR_USER).userType());
}

void tst_Kit::stateIsSavedAndAnnouncedEvenWhenUnchanged()
{
    DrimKit kit(0x77);
    // The state is first stored as the text "3" through the QML setter. The file is then deleted
    // so the test can see whether setKitState writes it again.
    kit.setKitAttributeQML(DrimKit::ATTR_KIT_STATE, QStringLiteral("3"));
    QVERIFY(QFile::remove(kit.getAbsoluteFileName()));
    QSignalSpy persistent(&kit, &Storable::persistentChanged);
    QSignalSpy state(&kit, &Kit::kitStateChanged);

    // STATE_UPLOADED equals the stored "3", so persistentChanged stays silent. kitStateChanged
    // still fires with 3, and the file is rewritten.
    kit.setKitState(DrimKit::ATTR_KIT_STATE, DrimKit::STATE_UPLOADED);
    QCOMPARE(persistent.count(), 0);
    QCOMPARE(state.count(), 1);
    QCOMPARE(state.at(0).at(0).toInt(), 3);
    // Stored nothing new (still the text), but saved the kit all the same.
    QCOMPARE(kit.getKitAttribute(DrimKit::ATTR_KIT_STATE), QVariant("3"));
    QVERIFY(QFileInfo::exists(kit.getAbsoluteFileName()));

    // STATE_PROCESSED (4) is a real change: persistentChanged fires and the stored value becomes
    // the integer 4.
    kit.setKitState(DrimKit::ATTR_KIT_STATE, DrimKit::STATE_PROCESSED);
    QCOMPARE(persistent.count(), 1);
    QCOMPARE(state.count(), 2);
    QCOMPARE(kit.getKitAttribute(DrimKit::ATTR_KIT_STATE), QVariant(4));
    QCOMPARE(kit.getKitAttributeQML(DrimKit::ATTR_KIT_STATE), QStringLiteral("4"));
    const auto stored = reread(QStringLiteral("drim"), kit);
    QVERIFY(stored);
    QCOMPARE(stored->getKitAttribute(DrimKit::ATTR_KIT_STATE), QVariant(4));
}

void tst_Kit::processedVersions_data()
{
    QTest::addColumn<int>("processor");
    QTest::addColumn<double>("version");
    QTest::addColumn<bool>("processed");
    // Each row gives a processor id, the version setIsProcessed records for it, and whether that
    // processor needs processing before and counts as processed after. Processor 2304 records 0.0
    // and is never reported as needed or processed.
    QTest::newRow("running-kit processor 257") << 257 << 1.024 << true;
    QTest::newRow("activity-kit processor 1536") << 1536 << 1.012 << true;
    QTest::newRow("unknown processor 2304 is never needed") << 2304 << 0.0 << false;
}

void tst_Kit::processedVersions()
{
    QFETCH(int, processor);
    QFETCH(double, version);
    QFETCH(bool, processed);
    const quint16 id = quint16(processor);
    VeskaKit kit(0x5);
    // A new kit has version 0.0 for every processor.
    QCOMPARE(kit.getProcessedVersion(id), 0.0);
    QVERIFY(!kit.isProcessed(id));
    QCOMPARE(kit.isProcessingNeeded(id), processed);

    QSignalSpy persistent(&kit, &Storable::persistentChanged);
    // Each setIsProcessed call emits persistentChanged, even when it records the same version
    // again.
    kit.setIsProcessed(id);
    kit.setIsProcessed(id);
    QCOMPARE(persistent.count(), 2);
    QCOMPARE(kit.getProcessedVersion(id), version);
    QCOMPARE(kit.isProcessed(id), processed);
    // After marking, no processor reports processing as needed, the unknown one included.
    QVERIFY(!kit.isProcessingNeeded(id));
    // Other processors are untouched.
    QCOMPARE(kit.getProcessedVersion(quint16(processor + 1)), 0.0);
}

void tst_Kit::processedVersionsAreStored()
{
    DrimKit kit(0x42);
    // Only processor 257 is marked, so after the reread 1536 is still needed.
    kit.setIsProcessed(257);
    const auto stored = reread(QStringLiteral("drim"), kit);
    QVERIFY(stored);
    QCOMPARE(stored->getProcessedVersion(257), 1.024);
    QVERIFY(!stored->isProcessingNeeded(257));
    QVERIFY(stored->isProcessingNeeded(1536));
}

void tst_Kit::selectionIsShownOnly()
{
    VeskaKit kit(0x9);
    kit.setKitAttribute(VeskaKit::ATTR_KIT_NAME, QStringLiteral("Anna"));
    QSignalSpy shown(&kit, &Storable::volatileChanged);
    QSignalSpy persistent(&kit, &Storable::persistentChanged);
    // Selection is volatile: each setSelected emits volatileChanged, the repeat included, and
    // never persistentChanged.
    kit.setSelected(true);
    kit.setSelected(true);
    QVERIFY(kit.isSelected());
    QCOMPARE(shown.count(), 2);
    QCOMPARE(persistent.count(), 0);
    // Even an explicit save after selecting stores no selection, so the reread kit is unselected.
    QVERIFY(kit.saveToDisk());
    const auto stored = reread(QStringLiteral("veska"), kit);
    QVERIFY(stored);
    QVERIFY(!stored->isSelected());
}

void tst_Kit::fileLocation_data()
{
    addKindColumn();
    QTest::addColumn<bool>("inMeasurement");
    QTest::addColumn<QString>("file");
    // File ending of each kind; the plain Kit writes "none".
    const struct { const char* kind; const char* ending; } kinds[] = {
        {"kit", "none"}, {"veska", "tsk"}, {"drim", "drk"}, {"merka", "tsmk"}};
    for (const auto& k : kinds) {
        // Template kits lie in Kits/ under the base path; a copy in measurement 1f lies in
        // Data/1f/.
        QTest::newRow(qPrintable(QStringLiteral("%1 template").arg(k.kind)))
            << k.kind << false << QStringLiteral("Kits/c0ffee.%1").arg(k.ending);
        QTest::newRow(qPrintable(QStringLiteral("%1 copy in measurement 1f").arg(k.kind)))
            << k.kind << true << QStringLiteral("Data/1f/c0ffee.%1").arg(k.ending);
    }
}

void tst_Kit::fileLocation()
{
    QFETCH(QString, kind);
    QFETCH(bool, inMeasurement);
    QFETCH(QString, file);
    const auto kit = make(kind, 0xc0ffee);
    if (inMeasurement) {
        // A kit in a measurement takes its folder from setStoragePath, here folder 1f under the
        // data path.
        kit->setIsInMeasurement(true);
        kit->setStoragePath(CorvenHelper::getDataPath() + QStringLiteral("1f"));
    }
    // The file name is the id in hex for every kind.
    QCOMPARE(kit->generateFileName(), QStringLiteral("c0ffee"));
    QVERIFY(kit->saveToDisk());
    QVERIFY2(QFileInfo::exists(CorvenHelper::getBasePath() + file), qPrintable(kit->getAbsoluteFileName()));
    // canonicalFilePath resolves both paths on disk, so spellings of the same file such as doubled
    // slashes still compare equal.
    QCOMPARE(QFileInfo(kit->getAbsoluteFileName()).canonicalFilePath(),
             QFileInfo(CorvenHelper::getBasePath() + file).canonicalFilePath());
}

void tst_Kit::cloudStagingNamesNewKitById_data()
{
    addKindColumn();
    QTest::newRow("activity kit") << "veska";
    QTest::newRow("running kit") << "drim";
    QTest::newRow("raw-data kit") << "merka";
}

void tst_Kit::cloudStagingNamesNewKitById()
{
    QFETCH(QString, kind);
    // Two new kits must not share the staging names of record id 0.
    const auto first = make(kind, 0xabc);
    const auto second = make(kind, 0xdef);
    QVERIFY(first->saveToDisk());
    QVERIFY(second->saveToDisk());
    // Both kits are saved first. Staging then writes a JSON metadata file and a zip for each kit,
    // both named by its hex id.
    QVERIFY(first->stageForCloudSync());
    QVERIFY(second->stageForCloudSync());
    const QPair<QString, QString> names = first->getOutSyncFileNames();
    QCOMPARE(QFileInfo(names.first).fileName(), QStringLiteral("abc.json"));
    QCOMPARE(QFileInfo(second->getOutSyncFileNames().second).fileName(), QStringLiteral("def.zip"));
    // The metadata's Id field holds the hex id as text.
    const QJsonObject meta = QJsonDocument::fromJson(TestFiles::read(names.first)).object();
    QCOMPARE(meta.value(QStringLiteral("Id")).toString(), QStringLiteral("abc"));
    QVERIFY(QFileInfo::exists(names.second));
}

QTEST_GUILESS_MAIN(tst_Kit)
#include "tst_kit.moc"
