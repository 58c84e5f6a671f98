/*
 * Tests the heart-rate belt record. It covers reading golden files, writing a record byte for byte
 * equal to the current golden file, and finding saved records by scan. It also covers file naming
 * by address, refusal of damaged files, the belt type taken from text, and that an update changes
 * values in memory only. initTestCase points settings at program settings, and init gives each
 * test function its own session folder. loadFileFromDisk with false hands a new parentless record
 * out through loadedHrBeltDeviceFromDisk, which the test then owns. With true it loads into the
 * calling instance.
 */
#include "CorvenHelper.h"
#include "Datalayer/HrBeltDevice.h"
#include "DeviceRecordFiles.h"
#include "MessageCapture.h"
#include "TestFiles.h"
#include "TestSession.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The heart-rate belt record and its golden files (tests/Datalayer/golden/generate.py).
class tst_HrBeltDevice : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void goldenRecord_data();
    void goldenRecord();
    void currentRecordWrittenByteExact();
    void roundTripThroughScan();
    void fileName_data();
    void fileName();
    void damagedFile_data();
    void damagedFile();

    void beltType_data();
    void beltType();
    void secondsSinceLastUpdate();
    void updateIsNotSaved();

private:
    // The time stored in the golden files, in UTC and with half a second, so reading them also
    // checks that milliseconds and the time zone come back.
    static QDateTime goldenSeen() { return QDateTime(QDate(2018, 11, 23), QTime(8, 15, 0, 500), Qt::UTC); }

    QTemporaryDir tmp;
};

void tst_HrBeltDevice::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_HrBeltDevice::init()
{
    // A session folder per test function keeps records saved by one test out of another test's
    // scan.
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
}

void tst_HrBeltDevice::goldenRecord_data()
{
    QTest::addColumn<QString>("file");
    // The belt record has no version gates: every known version holds all six fields.
    QTest::newRow("20161020 reads whole") << "belt_20161020.hrb";
    QTest::newRow("20190107 current") << "belt_20190107.hrb";
}

void tst_HrBeltDevice::goldenRecord()
{
    QFETCH(QString, file);
    HrBeltDevice scanner;
    QSignalSpy loaded(&scanner, &HrBeltDevice::loadedHrBeltDeviceFromDisk);
    // false asks for a new record rather than loading into scanner; exactly one signal must carry
    // it.
    QVERIFY(scanner.loadFileFromDisk(DeviceRecordFiles::golden(file), false));
    QCOMPARE(loaded.count(), 1);
    // The signal hands over a new record distinct from scanner; the unique_ptr frees it at the end
    // of the test.
    std::unique_ptr<HrBeltDevice> belt(loaded.at(0).at(0).value<HrBeltDevice*>());
    QVERIFY(belt && belt.get() != &scanner);
    QVERIFY(!belt->parent());
    // The address reads back as upper-case hexadecimal without separators.
    QCOMPARE(belt->getBtAddress(), QStringLiteral("A4C138F2B1D0"));
    QCOMPARE(belt->getRssi(), qint8(-67));
    QCOMPARE(belt->getType(), QStringLiteral("Belt T2"));
    QCOMPARE(belt->getName(), QStringLiteral("Polar H10 1A2B3C4D"));
    QCOMPARE(belt->getLastUpdate(), goldenSeen());
    QCOMPARE(belt->getId(), quint64(0));
}

void tst_HrBeltDevice::currentRecordWrittenByteExact()
{
    HrBeltDevice belt(goldenSeen(), Q_UINT64_C(0xA4C138F2B1D0), -67, QStringLiteral("Belt T2"),
                      QStringLiteral("Polar H10 1A2B3C4D"));
    // The constructor does not save.
    QVERIFY(!QFileInfo::exists(belt.getAbsoluteFileName()));
    // Saving writes into the current session folder. The whole file is then compared with the
    // newest golden file, so any change in field order or encoding fails here.
    QVERIFY(belt.saveToDisk());
    QCOMPARE(TestFiles::read(belt.getAbsoluteFileName()),
             TestFiles::read(DeviceRecordFiles::golden(QStringLiteral("belt_20190107.hrb"))));
}

void tst_HrBeltDevice::roundTripThroughScan()
{
    const QDateTime seen = QDateTime::currentDateTime().addSecs(-5);
    // The two records cover the edges: the largest and smallest qint8 signal, a non-ASCII name, an
    // all-ones six-byte address, and a null time, which must read back null.
    HrBeltDevice first(seen, Q_UINT64_C(0x0022D0112233), 127, QStringLiteral("t4 belt"), QString::fromUtf8("Gurt Ä"));
    HrBeltDevice second(QDateTime(), Q_UINT64_C(0xFFFFFFFFFFFF), -128, QString(), QString());
    QVERIFY(first.saveToDisk());
    QVERIFY(second.saveToDisk());

    HrBeltDevice scanner;
    QSignalSpy loaded(&scanner, &HrBeltDevice::loadedHrBeltDeviceFromDisk);
    // The scan finds both saved files in the session folder and emits once for each. The order is
    // not fixed, so records are keyed by address.
    scanner.scanForFilesAndLoad();
    QCOMPARE(loaded.count(), 2);
    QMap<QString, HrBeltDevice*> byAddress;
    for (const QList<QVariant>& args : loaded)
        byAddress.insert(args.at(0).value<HrBeltDevice*>()->getBtAddress(), args.at(0).value<HrBeltDevice*>());
    // 0x0022D0112233 has a leading zero byte, so its address text drops the leading zeros.
    std::unique_ptr<HrBeltDevice> a(byAddress.value(QStringLiteral("22D0112233")));
    std::unique_ptr<HrBeltDevice> b(byAddress.value(QStringLiteral("FFFFFFFFFFFF")));
    QVERIFY(a && b);
    QCOMPARE(a->getLastUpdate(), seen);
    QCOMPARE(a->getRssi(), qint8(127));
    QCOMPARE(a->getType(), QStringLiteral("t4 belt"));
    QCOMPARE(a->getName(), QString::fromUtf8("Gurt Ä"));
    QVERIFY(b->getLastUpdate().isNull());
    QCOMPARE(b->getRssi(), qint8(-128));

    const QByteArray file = TestFiles::read(first.getAbsoluteFileName());
    QCOMPARE(file.left(8), QByteArray::fromHex("000000000134139B")); // version 20190107
}

void tst_HrBeltDevice::fileName_data()
{
    QTest::addColumn<quint64>("address");
    QTest::addColumn<QString>("file");
    QTest::newRow("six address bytes") << Q_UINT64_C(0xA4C138F2B1D0) << "A4C138F2B1D0.hrb";
    // The name is the address in hex with leading zero bytes dropped, the same text displayName
    // gives.
    QTest::newRow("leading zero bytes give a shorter name") << Q_UINT64_C(0x001A7DDA7113) << "1A7DDA7113.hrb";
}

void tst_HrBeltDevice::fileName()
{
    QFETCH(quint64, address);
    QFETCH(QString, file);
    HrBeltDevice belt(QDateTime::currentDateTime(), address, -60, QStringLiteral("T2"), QStringLiteral("belt"));
    QVERIFY(belt.saveToDisk());
    // Records are stored in HeartRateBelts under the base path.
    QVERIFY(QFileInfo::exists(CorvenHelper::getBasePath() + QStringLiteral("HeartRateBelts/") + file));
    QCOMPARE(belt.displayName() + QStringLiteral(".hrb"), file);
}

void tst_HrBeltDevice::damagedFile_data()
{
    // The shared helper adds the file column and its damaged rows; the data function fails if it
    // cannot.
    QVERIFY(DeviceRecordFiles::addDamagedRows(QStringLiteral("belt")));
}

void tst_HrBeltDevice::damagedFile()
{
    QFETCH(QString, file);
    MessageCapture log;
    HrBeltDevice scanner;
    QSignalSpy loaded(&scanner, &HrBeltDevice::loadedHrBeltDeviceFromDisk);
    // A damaged file is refused both ways. No record is emitted, and loading into an existing
    // record leaves its address, name and time as they were.
    QVERIFY(!scanner.loadFileFromDisk(file, false));
    HrBeltDevice inPlace(goldenSeen(), 0x42, -1, QStringLiteral("kept"), QStringLiteral("kept"));
    QVERIFY(!inPlace.loadFileFromDisk(file, true));
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(inPlace.getBtAddress(), QStringLiteral("42"));
    QCOMPARE(inPlace.getName(), QStringLiteral("kept"));
    QCOMPARE(inPlace.getLastUpdate(), goldenSeen());
}

void tst_HrBeltDevice::beltType_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type");
    // From the rows: a t2 in the text wins, a t4 without a t2 gives T3, and anything else, empty
    // included, falls back to T2, in either case.
    QTest::newRow("Belt T2") << "Belt T2" << int(HrBeltDevice::T2);
    QTest::newRow("t4 belt is a T3") << "t4 belt" << int(HrBeltDevice::T3);
    QTest::newRow("H7 defaults to T2") << "H7" << int(HrBeltDevice::T2);
    QTest::newRow("t2 wins over t4") << "T4/T2" << int(HrBeltDevice::T2);
    QTest::newRow("empty defaults to T2") << "" << int(HrBeltDevice::T2);
}

void tst_HrBeltDevice::beltType()
{
    QFETCH(QString, text);
    QFETCH(int, type);
    QCOMPARE(int(HrBeltDevice::BeltTypeFromString(text)), type);
}

void tst_HrBeltDevice::secondsSinceLastUpdate()
{
    HrBeltDevice seen(QDateTime::currentDateTime().addSecs(-90), 1, 0, QString(), QString());
    const int seconds = seen.getSecondsSinceLastUpdate();
    // A second may pass between construction and the call, so 90 and 91 are both accepted.
    QVERIFY2(seconds == 90 || seconds == 91, qPrintable(QString::number(seconds)));
    HrBeltDevice never;
    // The default-constructed belt reports zero.
    QCOMPARE(never.getSecondsSinceLastUpdate(), 0);
}

void tst_HrBeltDevice::updateIsNotSaved()
{
    HrBeltDevice belt(goldenSeen(), Q_UINT64_C(0xA4C138F2B1D0), -67, QStringLiteral("T2"), QStringLiteral("belt"));
    QVERIFY(belt.saveToDisk());
    const QByteArray stored = TestFiles::read(belt.getAbsoluteFileName());
    // Both spies must stay silent. update changes time and signal in memory without announcing a
    // change or rewriting the file; only the later saveToDisk stores them.
    QSignalSpy persistent(&belt, &Storable::persistentChanged);
    QSignalSpy shown(&belt, &Storable::volatileChanged);

    const QDateTime now = QDateTime::currentDateTime();
    belt.update(now, -40);
    QCOMPARE(belt.getLastUpdate(), now);
    QCOMPARE(belt.getRssi(), qint8(-40));
    QCOMPARE(persistent.count() + shown.count(), 0);
    QCOMPARE(TestFiles::read(belt.getAbsoluteFileName()), stored);

    QVERIFY(belt.saveToDisk());
    HrBeltDevice reread;
    QVERIFY(reread.loadFileFromDisk(belt.getAbsoluteFileName(), true));
    QCOMPARE(reread.getRssi(), qint8(-40));
    QCOMPARE(reread.getLastUpdate(), now);
}

QTEST_GUILESS_MAIN(tst_HrBeltDevice)
#include "tst_hrbeltdevice.moc"
