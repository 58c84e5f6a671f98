/*
 * Tests the heart-rate-belt list model. It covers how scan reports become rows, row order by time
 * and signal, refusal of bad addresses, and the exposed roles. It also checks that one address
 * keeps one row, that kit announcements and repeated reloads do not duplicate belts, deletion by
 * name together with the file, reload from the session folder, and the bound on unassigned belts.
 * Belts made through the helper belt are owned by the belts vector and freed in cleanup. Records
 * the model creates or reads itself are freed by the test at its end. Each test function uses its
 * own session folder, whose directories init creates.
 */
#include "CorvenHelper.h"
#include "Datalayer/HrBeltDevice.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/VeskaKitModel.h"
#include "ModelTesting.h"
#include "TestSession.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {
// Reference time for the order rows: 300 ms after it still falls in the same whole second, 2 s
// after it does not.
const QDateTime kSecond(QDate(2019, 3, 4), QTime(10, 0, 0, 100));

// Reads the address column top to bottom, so comparisons check both which belts are listed and in
// what order.
QStringList addresses(const HrBeltModel& model)
{
    return ModelTesting::columnTexts(model, HrBeltModel::BtAddressRole);
}
} // namespace

// The heart-rate-belt model: scan reports, order, removal and reload from the session folder.
class tst_HrBeltModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void order_data();
    void order();
    void orderIsAStrictWeakOrdering();
    void reportsUnderTester();
    void refusedAddress_data();
    void refusedAddress();
    void roles();
    void addHrBeltKeepsAddressesUnique();
    void kitBeltsDoNotPileUp();
    void deleteByName();
    void reloadFromDisk();
    void overlappingReloadsListEachBeltOnce();
    void unassignedBeltsAreBounded();

private:
    HrBeltDevice* belt(quint64 address, QDateTime seen, qint8 rssi, QString name = QStringLiteral("belt"));

    QTemporaryDir tmp;
    std::vector<std::unique_ptr<HrBeltDevice>> belts;
};

void tst_HrBeltModel::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_HrBeltModel::init()
{
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
    QVERIFY(CorvenHelper::getInstance()->assureAllDirectoriesExist());
}

void tst_HrBeltModel::cleanup()
{
    belts.clear();
}

// Makes a t2 belt owned by the belts vector and returns a raw pointer to it; the model receives
// only the pointer.
HrBeltDevice* tst_HrBeltModel::belt(quint64 address, QDateTime seen, qint8 rssi, QString name)
{
    belts.push_back(std::make_unique<HrBeltDevice>(seen, address, rssi, QStringLiteral("t2"), name));
    return belts.back().get();
}

void tst_HrBeltModel::order_data()
{
    QTest::addColumn<qint64>("laterBy");
    QTest::addColumn<int>("firstRssi");
    QTest::addColumn<int>("secondRssi");
    QTest::addColumn<bool>("secondFirst");
    // second is laterBy ms after first, and secondFirst says whether second sorts ahead. At 300 ms
    // the stronger signal leads; at 2 s the later report leads even when weaker. Equal time and
    // signal compare false both ways.
    QTest::newRow("300 ms apart: stronger first") << qint64(300) << -75 << -60 << true;
    QTest::newRow("300 ms apart: weaker second") << qint64(300) << -60 << -75 << false;
    QTest::newRow("2 s apart: later first though weaker") << qint64(2000) << -40 << -90 << true;
    QTest::newRow("same time, same signal: equal") << qint64(0) << -50 << -50 << false;
}

void tst_HrBeltModel::order()
{
    QFETCH(qint64, laterBy);
    QFETCH(int, firstRssi);
    QFETCH(int, secondRssi);
    QFETCH(bool, secondFirst);
    HrBeltDevice* first = belt(0x1, kSecond, qint8(firstRssi));
    HrBeltDevice* second = belt(0x2, kSecond.addMSecs(laterBy), qint8(secondRssi));
    // The operator answers whether its first argument sorts before its second; both directions
    // must never be true together.
    QCOMPARE(orderHrBeltsOperator(second, first), secondFirst);
    QVERIFY(!(orderHrBeltsOperator(first, second) && orderHrBeltsOperator(second, first)));
    HrBeltModel model;
    model.addHrBelt(first);
    model.addHrBelt(second);
    // Equal belts keep their rows: the one added last stays in front.
    QCOMPARE(addresses(model).first(), QString(orderHrBeltsOperator(first, second) ? "1" : "2"));
}

void tst_HrBeltModel::orderIsAStrictWeakOrdering()
{
    // Reports 600 ms apart: neighbours lie within a second, the ends do not.
    QList<Storable*> chain;
    const QDateTime start(QDate(2019, 3, 4), QTime(10, 0, 0, 0));
    // Belts 1 to 5 get times 0, 600, 1200, 1800 and 2400 ms after start, and signals -40 down to
    // -80, each later belt weaker.
    for (int i = 0; i < 5; ++i)
        chain << belt(i + 1, start.addMSecs(600 * i), qint8(-40 - 10 * i));
    // Over all 125 triples this checks irreflexivity, transitivity, and that equality is
    // transitive: the rules a strict weak ordering needs for sorting to be well defined.
    for (Storable* a : chain) {
        QVERIFY(!orderHrBeltsOperator(a, a));
        for (Storable* b : chain) {
            for (Storable* c : chain) {
                if (orderHrBeltsOperator(a, b) && orderHrBeltsOperator(b, c))
                    QVERIFY(orderHrBeltsOperator(a, c));
                const bool abEqual = !orderHrBeltsOperator(a, b) && !orderHrBeltsOperator(b, a);
                const bool bcEqual = !orderHrBeltsOperator(b, c) && !orderHrBeltsOperator(c, b);
                if (abEqual && bcEqual)
                    QVERIFY(!orderHrBeltsOperator(a, c) && !orderHrBeltsOperator(c, a));
            }
        }
    }
}

void tst_HrBeltModel::reportsUnderTester()
{
    HrBeltModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // modelCountChanged fires once per new row; a repeat report of a known address must not fire
    // it.
    QSignalSpy count(&model, &StandardModel::modelCountChanged);
    model.HeartBeltFound("00:1A:7D:DA:71:13", "t2", -80, "Polar H10");
    model.HeartBeltFound("A0:00:00:00:00:01", "t4", -50, "Other");
    QCOMPARE(count.count(), 2);
    // The file is written at once, named after the address stripped of colons and leading zeros.
    const QString file = CorvenHelper::getHrBeltPath() + QStringLiteral("1A7DDA7113.hrb");
    QVERIFY(QFile::exists(file));

    // The same belt without separators: a second report updates time and signal only.
    model.HeartBeltFound("001A7DDA7113", "other type", -30, "renamed");
    QCOMPARE(count.count(), 2);
    QCOMPARE(model.rowCount(), 2);
    // The refreshed belt leads, being both the latest report and the strongest signal.
    const QModelIndex row = model.index(0, 0);
    QCOMPARE(row.data(HrBeltModel::BtAddressRole).toString(), QStringLiteral("1A7DDA7113"));
    QCOMPARE(row.data(HrBeltModel::RssiRole).toInt(), -30);
    // Name and type keep the first report's values. The model's DisplayRole joins name, address
    // and type with underscores.
    QCOMPARE(row.data(HrBeltModel::NameRole).toString(), QStringLiteral("Polar H10"));
    QCOMPARE(row.data(HrBeltModel::TypeRole).toString(), QStringLiteral("t2"));
    QCOMPARE(row.data(HrBeltModel::DisplayRole).toString(), QStringLiteral("Polar H10_1A7DDA7113_t2"));
}

void tst_HrBeltModel::refusedAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("all zeros") << "00:00:00:00:00:00";
    QTest::newRow("not hexadecimal") << "zz:1A";
    QTest::newRow("empty") << "";
}

void tst_HrBeltModel::refusedAddress()
{
    QFETCH(QString, address);
    HrBeltModel model;
    model.addHrBelt(belt(0x2, kSecond, -90));
    model.addHrBelt(belt(0x1, kSecond.addSecs(5), -90));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy count(&model, &StandardModel::modelCountChanged);
    // A refused report changes nothing: no reset, no count signal, the same rows in the same
    // order, and no file written.
    model.HeartBeltFound(address, "t2", -40, "bad");
    QCOMPARE(reset.count(), 0);
    QCOMPARE(count.count(), 0);
    // Belt 1 leads because it was seen 5 s after belt 2.
    QCOMPARE(addresses(model), QStringList({ "1", "2" }));
    QCOMPARE(QDir(CorvenHelper::getHrBeltPath()).entryList(QDir::Files), QStringList());
}

void tst_HrBeltModel::roles()
{
    HrBeltModel model;
    const QHash<int, QByteArray> names = model.roleNames();
    // Role ids are checked as raw numbers, 257 being Qt::UserRole + 1, so any reordering of the
    // role enum shows up here.
    QCOMPARE(names.size(), 7);
    QCOMPARE(names.value(257), QByteArray("BtAddress"));
    QCOMPARE(names.value(262), QByteArray("SecondsSinceLastUpdate"));
    QCOMPARE(names.value(263), QByteArray("DisplayName"));
    model.addHrBelt(belt(0xbeef, QDateTime::currentDateTime().addSecs(-5), -70));
    // The seconds are computed at read time from a belt seen 5 s ago; the bound under 60 allows
    // for a slow run.
    const int seconds = model.index(0, 0).data(HrBeltModel::SecondsSinceLastUpdate).toInt();
    QVERIFY2(seconds >= 5 && seconds < 60, qPrintable(QString::number(seconds)));
    // Qt::DisplayRole is not served; the display text lives under the model's own DisplayRole.
    QCOMPARE(model.index(0, 0).data(Qt::DisplayRole), QVariant());
}

void tst_HrBeltModel::addHrBeltKeepsAddressesUnique()
{
    HrBeltModel model;
    HrBeltDevice* listed = belt(0xab, kSecond, -50);
    model.addHrBelt(listed);
    // The model takes the record it is given: one it does not list goes.
    QPointer<HrBeltDevice> copy = new HrBeltDevice(kSecond.addSecs(10), 0xab, -20, QStringLiteral("t2"), "copy");
    model.addHrBelt(copy);
    model.addHrBelt(listed);
    // Runs pending deferred deletes so the QPointer shows whether the duplicate record was freed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(copy.isNull());
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.getDeviceByBtAddress(0xab), listed);
    // Lookup takes the address as a number, and an unlisted address gives nullptr.
    QCOMPARE(model.getDeviceByBtAddress(0xac), nullptr);
}

void tst_HrBeltModel::kitBeltsDoNotPileUp()
{
    TestSupport::setSetting("selectedApp", int(CorvenHelper::VESKA));
    DevicesModel devices;
    VeskaKitModel kits(&devices, nullptr, false);
    HrBeltModel model;
    connect(&kits, &VeskaKitModel::foundKitHrBelt, &model, &HrBeltModel::addHrBelt);
    QList<QPointer<HrBeltDevice>> announced;
    // announced keeps a guarded pointer to every record a kit hands out, so alive can count those
    // not yet deleted.
    connect(&kits, &VeskaKitModel::foundKitHrBelt, this, [&](HrBeltDevice* b) { announced << b; });
    const auto alive = [&]() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return int(std::count_if(announced.cbegin(), announced.cend(), [](const QPointer<HrBeltDevice>& b) { return !b.isNull(); }));
    };
    // Three kits share one belt; each announces a record of it.
    for (const char* name : {"one", "two", "three"})
        kits.createKitQML(name, "a1", "", "A0B1C2D3E4", "Polar", "t2");
    QCOMPARE(announced.size(), 3);
    // Of three announced records, one survives: the first, which the model lists. The duplicates
    // for the same address are freed.
    QCOMPARE(alive(), 1);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.getDeviceByBtAddress(0xA0B1C2D3E4), announced.first().data());

    // A copy of the kit list, extended during the reloads, so that every kit object made can be
    // freed at the end.
    QList<Storable*> made = *kits.getDataList();
    // QTRY waits because the kit files may appear only after event processing.
    QTRY_COMPARE(QDir(CorvenHelper::getKitPath()).entryList(QDir::Files).size(), 3);

    // A session change: the belts are read anew, then the kits, which announce their belt again.
    for (int reload = 1; reload <= 3; ++reload) {
        // Each reload round announces three more belt records. The model must still hold one row,
        // and only one record may stay alive.
        model.reloadStorables();
        kits.reloadStorables();
        QTRY_COMPARE(announced.size(), 3 + 3 * reload);
        QTRY_COMPARE(kits.rowCount(), 3);
        // A reload lists the kits it listed before as the same objects.
        for (Storable* kit : *kits.getDataList()) {
            if (!made.contains(kit))
                made << kit;
        }
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(alive(), 1);
    }
    // The kit list is cleared, then every kit object gathered in made is freed.
    kits.clear();
    qDeleteAll(made);
}

void tst_HrBeltModel::deleteByName()
{
    HrBeltModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (quint64 address : { 0x1, 0x2, 0x3 }) {
        // Belts 1 and 3 share the name twin, and belt 2 is named keep. Each is saved so the
        // deletion can be checked on disk too.
        HrBeltDevice* b = belt(address, kSecond.addSecs(int(address)), -50, address == 2 ? "keep" : "twin");
        b->saveToDisk();
        model.addHrBelt(b);
    }
    // An unknown name removes nothing. A shared name removes every belt carrying it, together with
    // its file.
    model.deleteHrBelt("nobody");
    QCOMPARE(model.rowCount(), 3);
    model.deleteHrBelt("twin");
    QCOMPARE(addresses(model), QStringList({ "2" }));
    QCOMPARE(QDir(CorvenHelper::getHrBeltPath()).entryList(QDir::Files), QStringList({ "2.hrb" }));
}

void tst_HrBeltModel::reloadFromDisk()
{
    for (quint64 address : { 0x1, 0x2 })
        belt(address, kSecond.addSecs(int(address)), -50)->saveToDisk();
    HrBeltModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QPointer<HrBeltDevice> dropped = new HrBeltDevice(kSecond, 0x9, -50, QStringLiteral("t2"), QStringLiteral("belt"));
    model.addHrBelt(dropped);
    // A reload empties the model at once and fills it from the session folder later, so the row
    // count is 0 first and 2 after waiting. Belt 2, seen later, comes first.
    model.reloadStorables();
    QCOMPARE(model.rowCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 2, 5000);
    QCOMPARE(addresses(model), QStringList({ "2", "1" }));
    // The record the model listed before is gone with the reload.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(dropped.isNull());
    // The records read by the reload belong to no one else, so the test frees them.
    qDeleteAll(*model.getDataList());
}

// Reloads whose scans overlap (the window's start, the session dialog) list each stored belt
// once, and a delete by name leaves the list and the disk agreeing.
void tst_HrBeltModel::overlappingReloadsListEachBeltOnce()
{
    // Belts 1 and 2 are saved under the names one and two.
    for (quint64 address : { 0x1, 0x2 })
        belt(address, kSecond.addSecs(int(address)), -50, address == 1 ? "one" : "two")->saveToDisk();
    HrBeltModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.reloadStorables();
    model.reloadStorables();
    model.reloadStorables();
    // Waits for the background scans of all three reloads, then delivers their queued results, so
    // every reload has been applied before the check.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(addresses(model), QStringList({ "2", "1" }));
    // Taken before the delete so the test frees the record once the model no longer lists it.
    std::unique_ptr<HrBeltDevice> deleted(model.getDeviceByBtAddress(0x1));
    // An empty string means the belt and its file both went.
    QCOMPARE(model.deleteHrBelt("one"), QString());
    QCOMPARE(addresses(model), QStringList({ "2" }));
    QCOMPARE(QDir(CorvenHelper::getHrBeltPath()).entryList(QDir::Files), QStringList({ "2.hrb" }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qDeleteAll(*model.getDataList());
    model.clear();
}

void tst_HrBeltModel::unassignedBeltsAreBounded()
{
    HrBeltModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The oldest belt of all is held by a kit.
    model.setAssignedCheck([](const QString& address) { return address == QLatin1String("AA"); });
    // The held belt AA was seen 60 s before all others, so it would be the first to go if it were
    // unassigned.
    HrBeltDevice* held = belt(0xaa, kSecond.addSecs(-60), -50);
    model.addHrBelt(held);
    // Belts 1 to kMaxUnassignedBelts - 1 are saved and listed; with AA that makes
    // kMaxUnassignedBelts rows.
    const int earlier = HrBeltModel::kMaxUnassignedBelts - 1;
    for (int i = 1; i <= earlier; ++i) {
        HrBeltDevice* seen = belt(quint64(i), kSecond.addSecs(i), -50);
        seen->saveToDisk();
        model.addHrBelt(seen);
    }
    const QString oldestFile = CorvenHelper::getHrBeltPath() + QStringLiteral("1.hrb");
    QVERIFY(QFile::exists(oldestFile));

    // Up to the bound nothing goes.
    model.HeartBeltFound(QStringLiteral("00:00:00:00:01:00"), QStringLiteral("t2"), -40, QStringLiteral("new"));
    QCOMPARE(model.rowCount(), earlier + 2);
    // One more: the unassigned belt seen longest ago goes, with its file; the held one stays.
    model.HeartBeltFound(QStringLiteral("00:00:00:00:01:01"), QStringLiteral("t2"), -30, QStringLiteral("newer"));
    QCOMPARE(model.rowCount(), HrBeltModel::kMaxUnassignedBelts + 1);
    QVERIFY(!addresses(model).contains(QStringLiteral("1")));
    QVERIFY(!QFile::exists(oldestFile));
    QVERIFY(addresses(model).contains(QStringLiteral("AA")));
    QVERIFY(addresses(model).contains(QStringLiteral("2")));
    // The two reported belts lead as the latest: 101 at -30 ahead of 100 at -40.
    QCOMPARE(addresses(model).mid(0, 2), QStringList({ "101", "100" }));

    // The reported belts are the model's own.
    for (Storable* item : *model.getDataList()) {
        auto* listed = qobject_cast<HrBeltDevice*>(item);
        if (listed->getBtAddress().startsWith(QLatin1String("10")) && listed->getBtAddress().size() == 3)
            delete listed;
    }
}

QTEST_GUILESS_MAIN(tst_HrBeltModel)
#include "tst_hrbeltmodel.moc"
