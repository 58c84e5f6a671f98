/*
 * Tests InterfaceItem, which stores one Bluetooth interface by address and name in its own file,
 * and InterfaceModel, which lists such items. Each test function runs in its own session folder
 * under a temporary directory, so files written by one test never meet another's. The checks cover
 * how the file name is built from name and address, the exact bytes QDataStream writes, the
 * rejection of truncated records, and model lookups and roles under QAbstractItemModelTester.
 */
#include "Communication/Blueman.h"
#include "CorvenHelper.h"
#include "Datalayer/InterfaceItem.h"
#include "Datalayer/InterfaceModel.h"
#include "TestFiles.h"
#include "TestSession.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Bluetooth interface items (their file) and the interface model.
class tst_InterfaceModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void fileName_data();
    void fileName();
    void namesNeverShareAFile();
    void savedAndReadBack();
    void truncatedFileYieldsNoItem_data();
    void truncatedFileYieldsNoItem();
    void modelUnderTester();

private:
    // Parent of every per-test session folder; it is removed together with the test object.
    QTemporaryDir tmp;
};

void tst_InterfaceModel::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_InterfaceModel::init()
{
    // The session folder is named after the running test function, so file counts such as the one
    // in namesNeverShareAFile see only that test's files.
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
}

void tst_InterfaceModel::fileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");
    // Spaces and other unusable characters become a single underscore, and the address in hex is
    // appended: "My Phone #2" becomes My_Phone_2 followed by _1a2b3c.
    QTest::newRow("sanitised name and address") << "My Phone #2" << "My_Phone_2_1a2b3c";
    QTest::newRow("empty name: the address") << "" << "1a2b3c";
    // A name made only of unusable characters falls back to the address alone, just like the empty
    // name.
    QTest::newRow("name without a usable character: the address") << "#?!" << "1a2b3c";
}

void tst_InterfaceModel::fileName()
{
    QFETCH(QString, name);
    QFETCH(QString, fileName);
    InterfaceItem item(0x1a2b3c, name, nullptr);
    QCOMPARE(item.generateFileName(), fileName);
    QCOMPARE(item.fileEnding(), QStringLiteral("tsi"));
    QCOMPARE(item.storagePath(), CorvenHelper::getBasePath() + QStringLiteral("Interfaces/"));
    QCOMPARE(item.displayName(), name);
}

void tst_InterfaceModel::namesNeverShareAFile()
{
    InterfaceItem first(0x1, QStringLiteral("Phone"), nullptr);
    InterfaceItem second(0x2, QStringLiteral("Phone"), nullptr);
    InterfaceItem third(0x3, QString(), nullptr);
    InterfaceItem fourth(0x4, QString(), nullptr);
    // Two equal names and two empty names must still give four files, so the address in the file
    // name is what keeps them apart.
    for (InterfaceItem* item : { &first, &second, &third, &fourth })
        QVERIFY(item->saveToDiskImmediate());
    QCOMPARE(QDir(CorvenHelper::getInterfacesPath()).entryList(QDir::Files).size(), 4);
}

void tst_InterfaceModel::savedAndReadBack()
{
    InterfaceItem item(0xc0ffee, QString::fromUtf8("Läufer's phone"), nullptr);
    QVERIFY(item.saveToDiskImmediate());
    QByteArray expected;
    QDataStream out(&expected, QIODevice::WriteOnly);
    // The file is exactly the qint64 version, the QDataStream-encoded name and the quint64
    // address, with nothing before, between or after.
    out << qint64(20190107) << QString::fromUtf8("Läufer's phone") << quint64(0xc0ffee);
    QCOMPARE(TestFiles::read(item.getAbsoluteFileName()), expected);

    InterfaceItem read;
    QVERIFY(read.loadFileFromDisk(item.getAbsoluteFileName(), true));
    QCOMPARE(read.getBtAddress(), quint64(0xc0ffee));
    QCOMPARE(read.getName(), QString::fromUtf8("Läufer's phone"));
    // The file holds no pairing state and the item has no adapter, so it reads as unpaired.
    QVERIFY(!read.isPaired());
}

void tst_InterfaceModel::truncatedFileYieldsNoItem_data()
{
    // The whole record: version (8 bytes), "Phone" (4 + 10), address (8).
    QTest::addColumn<int>("kept");
    // 22 = 8 + 14: the version and the name are whole, and the address is missing.
    QTest::newRow("ends after the name") << 22;
    // Four of the address's eight bytes remain.
    QTest::newRow("ends inside the address") << 26;
    // 15 = 8 + 4 + 3: the length prefix is whole, but only 3 of the 10 name bytes remain.
    QTest::newRow("ends inside the name") << 15;
    // Only 5 of the version's 8 bytes remain.
    QTest::newRow("ends inside the version") << 5;
}

void tst_InterfaceModel::truncatedFileYieldsNoItem()
{
    QFETCH(int, kept);
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint64(20190107) << QStringLiteral("Phone") << quint64(0xab);
    // 8 + 14 + 8 = 30 confirms the layout that the rows are cut against.
    QCOMPARE(bytes.size(), 30);
    bytes.truncate(kept);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QDataStream in(&buffer);
    InterfaceItem reader;
    Storable* created = nullptr;
    // A short stream must make the reader fail and leave the out pointer null, so no half-read
    // item is handed back.
    QVERIFY(!reader.tryLoadFromStream(in, false, &created));
    QCOMPARE(created, nullptr);
}

void tst_InterfaceModel::modelUnderTester()
{
    InterfaceModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    Blueman blueman;
    // Two items share address 0xab. prependItem puts each new item at row 0, so the rows end as
    // newer, other, older.
    InterfaceItem older(0xab, QStringLiteral("old"), &blueman);
    InterfaceItem newer(0xab, QStringLiteral("new"), &blueman);
    InterfaceItem other(0xcd, QStringLiteral("other"), nullptr);
    model.prependItem(&older);
    model.prependItem(&other);
    model.prependItem(&newer);
    // The lookup by address yields the item added first, not newer at row 0.
    QCOMPARE(model.getInterfaceItem(0xab), &older);
    QCOMPARE(model.getInterfaceItem(0xef), nullptr);
    const QHash<int, QByteArray> names = model.roleNames();
    // The three roles are Qt::UserRole + 1 to + 3.
    QCOMPARE(names, (QHash<int, QByteArray> { { 257, "Address" }, { 258, "Name" }, { 259, "IsPaired" } }));
    const QModelIndex row = model.index(1, 0);
    // Row 1 is other, and the address role gives hex text with no prefix.
    QCOMPARE(row.data(InterfaceModel::AddressRole).toString(), QStringLiteral("cd"));
    QCOMPARE(row.data(InterfaceModel::NameRole).toString(), QStringLiteral("other"));
    // No adapter here: not paired.
    QCOMPARE(model.index(0, 0).data(InterfaceModel::PairedRole), QVariant(false));
    QVERIFY(model.removeRow(0));
    model.clear();
    QCOMPARE(model.rowCount(), 0);
}

QTEST_GUILESS_MAIN(tst_InterfaceModel)
#include "tst_interfacemodel.moc"
