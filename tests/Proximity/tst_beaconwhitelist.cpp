/*
 * Tests a list of beacon address strings that is kept in a JSON file, at the path the program's
 * helper gives. Each test starts with that file removed, so a new list begins empty. roundTrip
 * adds and removes entries, then reads them back both from the file and through a second list
 * object. load writes hand-made file contents and checks what a fresh list takes from them.
 */
#include "CorvenHelper.h"
#include "Proximity/BeaconWhiteList.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {
QString listFile()
{
    return CorvenHelper::getBeaconWhiteListFile();
}

void writeListFile(const QByteArray& content)
{
    // In a fresh session the folder may not exist yet, so it is created first and the open below
    // can succeed.
    QDir().mkpath(QFileInfo(listFile()).absolutePath());
    QFile file(listFile());
    // QVERIFY in a void helper returns from the helper only; the failure is still recorded for the
    // running test.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QJsonArray fileContent()
{
    QFile file(listFile());
    // A missing file reads as an empty array.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Text that is not a JSON array, such as invalid text or an object, also gives an empty array
    // here.
    return QJsonDocument::fromJson(file.readAll()).array();
}
} // namespace

// The beacon white list and its JSON file in the session's JSON storage folder.
class tst_BeaconWhiteList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { TestSupport::useProgramSettings(); }
    void init() { QFile::remove(listFile()); }

    void roundTrip();
    void load_data();
    void load();
};

void tst_BeaconWhiteList::roundTrip()
{
    BeaconWhiteList list;
    QCOMPARE(list.fileName(), listFile());
    QVERIFY(list.fileName().endsWith(QLatin1String("/BeaconWhiteList.json")));
    QVERIFY(list.getMacWhiteList().isEmpty());

    list.addEntry(QStringLiteral("AA:BB:CC:00:11:22"));
    // This one differs from the first only in case and is kept as a second entry; the next call
    // repeats the first exactly and adds nothing.
    list.addEntry(QStringLiteral("aa:bb:cc:00:11:22"));
    list.addEntry(QStringLiteral("AA:BB:CC:00:11:22"));
    const QStringList expected { "AA:BB:CC:00:11:22", "aa:bb:cc:00:11:22" };
    QCOMPARE(list.getMacWhiteList(), expected);
    const QJsonArray stored = fileContent();
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored.at(0).toObject(), (QJsonObject { { "MacAddress", "AA:BB:CC:00:11:22" } }));
    QCOMPARE(stored.at(1).toObject(), (QJsonObject { { "MacAddress", "aa:bb:cc:00:11:22" } }));

    // A second, new object reads the file, so this shows the adds reached the disk and were not
    // only held in memory.
    QCOMPARE(BeaconWhiteList().getMacWhiteList(), expected);

    list.removeEntry(QStringLiteral("AA:BB:CC:00:11:22"));
    list.removeEntry(QStringLiteral("not listed"));
    QCOMPARE(BeaconWhiteList().getMacWhiteList(), QStringList { "aa:bb:cc:00:11:22" });
}

void tst_BeaconWhiteList::load_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("two entries") << QByteArray(R"([{"MacAddress":"A"},{"MacAddress":"B"}])") << QStringList { "A", "B" };
    QTest::newRow("empty array") << QByteArray("[]") << QStringList();
    QTest::newRow("not JSON") << QByteArray("MacAddress=A") << QStringList();
    QTest::newRow("object instead of array") << QByteArray(R"({"MacAddress":"A"})") << QStringList();
    // Only objects with a text MacAddress count: the wrong key, the number value and the bare
    // string are skipped, and the rest keep their file order.
    QTest::newRow("entries without a text address skipped")
        << QByteArray(R"([{"MacAddress":"A"},{"Mac":"B"},{"MacAddress":7},"C",{"MacAddress":"D"}])")
        << QStringList { "A", "D" };
    // A cut-off file is not valid JSON as a whole, so even the complete first entry is not loaded.
    QTest::newRow("cut off file") << QByteArray(R"([{"MacAddress":"A"},{"MacAdd)") << QStringList();
}

void tst_BeaconWhiteList::load()
{
    QFETCH(QByteArray, content);
    writeListFile(content);
    QTEST(BeaconWhiteList().getMacWhiteList(), "expected");
}

QTEST_GUILESS_MAIN(tst_BeaconWhiteList)
#include "tst_beaconwhitelist.moc"
