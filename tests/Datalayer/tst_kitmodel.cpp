/*
 * Tests KitModel, which lists kits and works out from a DevicesModel whether each kit's devices
 * are online, charged and idle. addDevice makes devices and may list them in the device model. The
 * kits are running kits built by ModelTesting with a left and a right device serial. The fixture
 * owns every device and kit until cleanup. The tests cover readiness and the selection counters,
 * the all-kits and in-measurement modes, lookups by id and serial, reloads of stored kits while
 * background scans overlap, archive export and import, deletion by id, and binding to a
 * Measurement.
 */
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VeskaKit.h"
#include "ModelTesting.h"
#include "TestSession.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QFile>
#include <QUrl>
#include <quazip/JlCompress.h>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
// Default serials of a kit's left and right devices.
constexpr quint64 kLeft = 0xa1;
constexpr quint64 kRight = 0xa2;

// The state a device of the kit is put in; an unlisted device is not in the device model.
struct DeviceSetup
{
    bool listed = true;
    bool online = true;
    // 4000 mV is above 3600 mV, which the readiness rows show does not count as charged.
    quint16 milliVolts = 4000;
    int state = CorventeDevice::STATE_IDLE;
    quint8 memory = 10;
};

// Counters in the order number, online, running, running-other, charged, ready, memory.
using Counters = QList<int>;

// Packs the seven counters into one list, so a data row can check them all in one QCOMPARE.
Counters counters(const KitModel& model)
{
    return { model.getSelectedKitsNumber(),   model.getSelectedKitsOnline(),
             model.getSelectedKitsRunning(),  model.getSelectedKitsRunningOtherMeasurement(),
             model.getSelectedKitsCharged(),  model.getSelectedKitsReady(),
             int(model.getMemoryLevel()) };
}

// Records which kits the state machine was asked about.
class RecordingKitModel : public KitModel
{
public:
    using KitModel::KitModel;
    // Records each kit instead of running the state machine, so tests can see which kits the model
    // asked about.
    void updateKitState(Kit* kit) override { updated << kit; }
    QList<Kit*> updated;
};
} // namespace

// Registers DeviceSetup so it can be used as a QTest data column.
Q_DECLARE_METATYPE(DeviceSetup)

// The kit model base: kit readiness from the device states, selection counters, lookups and
// the reload of the edition's kits.
class tst_KitModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readiness_data();
    void readiness();
    void kitInMeasurementCountsEveryKit();
    void stateMachineRunsOnlyForKitsOfTheMeasurement();
    void forceUpdateRecountsOnly();
    void kitWithoutDevicesKeepsCounters();
    void selectionByMeasurement();
    void lookupsUnderTester();
    void kitNumberInState();
    void reload_data();
    void reload();
    void overlappingReloadsListEachKitOnce_data();
    void overlappingReloadsListEachKitOnce();
    void reloadUpdatesTheListedKit();
    void archiveExportAndImport();
    void importRefusesEntriesOutsideKitFolder();
    void accessorsById();
    void deleteById();
    void measurementBindingAndUploads();
    void measurementGoneWhileShown();

private:
    CorventeDevice* addDevice(quint64 serial, const DeviceSetup& setup);
    DrimKit* kit(quint64 id, quint64 left = kLeft, quint64 right = kRight);

    // Running edition, kits 0x1 and 0x2 saved in the kit folder.
    void storeTwoRunningKits();
    // A named kit of the edition saved in the kit folder; owned by the test.
    Kit* storeKit(int edition, quint64 id, const QString& name);

    QTemporaryDir tmp;
    std::unique_ptr<DevicesModel> devModel;
    std::vector<std::unique_ptr<CorventeDevice>> devices;
    // Kits from kit() and storeKit live here until cleanup, so the pointers handed to models stay
    // valid for the whole test.
    std::vector<std::unique_ptr<Kit>> kits;
};

void tst_KitModel::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_KitModel::init()
{
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
    QVERIFY(CorvenHelper::getInstance()->assureAllDirectoriesExist());
    devModel = std::make_unique<DevicesModel>();
}

void tst_KitModel::cleanup()
{
    kits.clear();
    devModel.reset();
    devices.clear();
}

CorventeDevice* tst_KitModel::addDevice(quint64 serial, const DeviceSetup& setup)
{
    devices.push_back(std::make_unique<CorventeDevice>(serial, QStringLiteral("-")));
    CorventeDevice* device = devices.back().get();
    device->setOnline(setup.online);
    device->setBatVoltage(setup.milliVolts);
    // State is set only on an online device; an offline device keeps its default state.
    if (setup.online)
        device->setState(CorventeDevice::DeviceState(setup.state));
    device->setMemoryLevel(setup.memory);
    // An unlisted device exists, but the model cannot find it by serial.
    if (setup.listed)
        devModel->prependItem(device);
    return device;
}

DrimKit* tst_KitModel::kit(quint64 id, quint64 left, quint64 right)
{
    kits.emplace_back(ModelTesting::newRunningKit(id, left, right));
    return static_cast<DrimKit*>(kits.back().get());
}

void tst_KitModel::storeTwoRunningKits()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::DRIM));
    QVERIFY(kit(0x1)->saveToDiskImmediate());
    QVERIFY(kit(0x2, 0xb1, 0xb2)->saveToDiskImmediate());
}

void tst_KitModel::readiness_data()
{
    QTest::addColumn<DeviceSetup>("left");
    QTest::addColumn<DeviceSetup>("right");
    QTest::addColumn<int>("online");
    QTest::addColumn<int>("charged");
    QTest::addColumn<int>("idle");
    QTest::addColumn<bool>("available");
    QTest::addColumn<Counters>("counted");
    using K = KitModel;
    // The default setup: listed, online, 4000 mV, idle, memory 10.
    const DeviceSetup ready;
    DeviceSetup atLimit;
    atLimit.milliVolts = 3600;
    DeviceSetup unlisted;
    unlisted.listed = false;
    DeviceSetup recording;
    recording.state = CorventeDevice::STATE_RUNNING;
    DeviceSetup waiting;
    waiting.state = CorventeDevice::STATE_WAIT_RECORD;
    DeviceSetup offline;
    offline.online = false;
    DeviceSetup fuller;
    fuller.memory = 70;
    // With both devices good, online, charged and idle are all KIT_FULLY, and the kit counts in
    // every counter except the two running ones.
    QTest::newRow("online, charged, idle: ready") << ready << fuller << int(K::KIT_FULLY) << int(K::KIT_FULLY)
                                                  << int(K::KIT_FULLY) << true << Counters({ 1, 1, 0, 0, 1, 1, 70 });
    // Exactly 3600 mV is not charged, so the limit is strict. The kit stays online but is neither
    // charged nor ready.
    QTest::newRow("one device at 3.6 V exactly: neither charged nor ready")
        << ready << atLimit << int(K::KIT_FULLY) << int(K::KIT_PARTLY) << int(K::KIT_FULLY) << false
        << Counters({ 1, 1, 0, 0, 0, 0, 0 });
    // An unlisted device leaves every state only partly met, so the selected kit counts only in
    // the number.
    QTest::newRow("one device missing from the device list: counts only in the number")
        << ready << unlisted << int(K::KIT_PARTLY) << int(K::KIT_PARTLY) << int(K::KIT_PARTLY) << false
        << Counters({ 1, 0, 0, 0, 0, 0, 0 });
    // A recording device makes the kit running for another measurement and not ready, though it
    // still counts as online and charged.
    QTest::newRow("one recording, one idle: running for another measurement")
        << recording << ready << int(K::KIT_FULLY) << int(K::KIT_FULLY) << int(K::KIT_PARTLY) << false
        << Counters({ 1, 1, 1, 1, 1, 0, 0 });
    QTest::newRow("one waiting to record counts as running")
        << ready << waiting << int(K::KIT_FULLY) << int(K::KIT_FULLY) << int(K::KIT_PARTLY) << false
        << Counters({ 1, 1, 1, 1, 1, 0, 0 });
    // Offline devices still report their charge, so charged is KIT_FULLY while online and idle are
    // KIT_NONE.
    QTest::newRow("both offline") << offline << offline << int(K::KIT_NONE) << int(K::KIT_FULLY) << int(K::KIT_NONE)
                                  << false << Counters({ 1, 0, 0, 0, 0, 0, 0 });
}

void tst_KitModel::readiness()
{
    QFETCH(DeviceSetup, left);
    QFETCH(DeviceSetup, right);
    QFETCH(int, online);
    QFETCH(int, charged);
    QFETCH(int, idle);
    QFETCH(bool, available);
    QFETCH(Counters, counted);
    addDevice(kLeft, left);
    addDevice(kRight, right);
    // false makes this the all-kits model; true, as used elsewhere, makes the in-measurement
    // model.
    KitModel model(devModel.get(), nullptr, false);
    DrimKit* k = kit(0x1);
    model.addKit(k);
    QCOMPARE(int(model.isKitOnline(k)), online);
    // Each query is made both by pointer and by id, and the two must agree.
    QCOMPARE(int(model.isKitOnline(k->getID())), online);
    QCOMPARE(int(model.areKitDevicesCharged(k)), charged);
    QCOMPARE(int(model.isKitInDeviceState(k, CorventeDevice::STATE_IDLE)), idle);
    QCOMPARE(model.isKitAvailable(k), available);
    QCOMPARE(model.isKitAvailable(k->getID()), available);

    // An unselected kit never counts in the all-kits model.
    model.forceUpdate();
    QCOMPARE(counters(model), Counters({ 0, 0, 0, 0, 0, 0, 0 }));
    QSignalSpy number(&model, &KitModel::selectedKitsNumberChanged);
    // Selecting through the model recounts at once and emits selectedKitsNumberChanged exactly
    // once.
    model.setKitSelected(k, true);
    QCOMPARE(counters(model), counted);
    QCOMPARE(number.count(), 1);
}

void tst_KitModel::kitInMeasurementCountsEveryKit()
{
    addDevice(kLeft, DeviceSetup());
    addDevice(kRight, DeviceSetup());
    KitModel model(devModel.get(), nullptr, true);
    model.addKit(kit(0x1));
    // Kit 0x2 has an unknown left serial and no right one. Both kits count in the number, but only
    // kit 0x1 counts as online, charged and ready.
    model.addKit(kit(0x2, 0xb1, 0));
    model.forceUpdate();
    QCOMPARE(counters(model), Counters({ 2, 1, 0, 0, 1, 1, 10 }));
    QVERIFY(model.getIsKitsInMeasurement());
}

void tst_KitModel::stateMachineRunsOnlyForKitsOfTheMeasurement()
{
    CorventeDevice* left = addDevice(kLeft, DeviceSetup());
    // A device whose serial belongs to no kit.
    CorventeDevice* stranger = addDevice(0xff, DeviceSetup());
    RecordingKitModel inMeasurement(devModel.get(), nullptr, true);
    RecordingKitModel allKits(devModel.get(), nullptr, false);
    QAbstractItemModelTester tester(&inMeasurement, QAbstractItemModelTester::FailureReportingMode::QtTest);
    DrimKit* k = kit(0x1);
    inMeasurement.addKit(k);
    allKits.addKit(k);
    QSignalSpy rowChanged(&inMeasurement, &StandardModel::modelCountChanged);
    QSignalSpy running(&inMeasurement, &KitModel::selectedKitsRunningChanged);
    // A device state change reaches only the in-measurement model's state machine, and that model
    // emits modelCountChanged once.
    left->setState(CorventeDevice::STATE_RUNNING);
    QCOMPARE(inMeasurement.updated, QList<Kit*>({ k }));
    QVERIFY(allKits.updated.isEmpty());
    QCOMPARE(rowChanged.count(), 1);
    // The right device is missing: the kit is not fully online, so it does not run.
    QCOMPARE(running.count(), 0);

    // A device of no kit recounts without touching a kit.
    stranger->setBatVoltage(3000);
    QCOMPARE(inMeasurement.updated.size(), 1);
    QCOMPARE(rowChanged.count(), 1);
}

void tst_KitModel::forceUpdateRecountsOnly()
{
    addDevice(kLeft, DeviceSetup());
    addDevice(kRight, DeviceSetup());
    RecordingKitModel model(devModel.get(), nullptr, false);
    DrimKit* k = kit(0x1);
    model.addKit(k);
    model.setKitSelected(k, true);
    QCOMPARE(model.getSelectedKitsReady(), 1);
    // Deselecting on the kit itself bypasses the model, so the counters stay stale until
    // forceUpdate.
    k->setSelected(false);
    QSignalSpy ready(&model, &KitModel::selectedKitsReadyChanged);
    QSignalSpy charged(&model, &KitModel::selectedKitsChargedChanged);
    QSignalSpy running(&model, &KitModel::selectedKitsRunningChanged);
    QSignalSpy rowChanged(&model, &StandardModel::modelCountChanged);
    model.forceUpdate();
    QCOMPARE(counters(model), Counters({ 0, 0, 0, 0, 0, 0, 0 }));
    // forceUpdate emits only for counters whose value moved: ready and charged fell from 1 to 0,
    // while running stayed 0. It signals no row change and never calls the state machine.
    QCOMPARE(ready.count(), 1);
    QCOMPARE(charged.count(), 1);
    QCOMPARE(running.count(), 0);
    QCOMPARE(rowChanged.count(), 0);
    QVERIFY(model.updated.isEmpty());
}

void tst_KitModel::kitWithoutDevicesKeepsCounters()
{
    addDevice(kLeft, DeviceSetup());
    addDevice(kRight, DeviceSetup());
    KitModel model(devModel.get(), nullptr, false);
    DrimKit* full = kit(0x1);
    // Serials 0 and 0 give a kit with no devices.
    DrimKit* empty = kit(0x2, 0, 0);
    model.addKit(full);
    model.addKit(empty);
    model.setKitSelected(full, true);
    full->setSelected(false);
    // Selecting the kit with no devices sets its flag but leaves the counters alone, so the number
    // still shows the stale 1 from the full kit.
    model.setKitSelected(empty, true);
    QVERIFY(empty->isSelected());
    QCOMPARE(model.getSelectedKitsNumber(), 1);
}

void tst_KitModel::selectionByMeasurement()
{
    addDevice(kLeft, DeviceSetup());
    addDevice(kRight, DeviceSetup());
    KitModel model(devModel.get(), nullptr, false);
    DrimKit* inMeasurement = kit(0x1);
    DrimKit* readyKit = kit(0x2);
    DrimKit* offlineKit = kit(0x3, 0xc1, 0xc2);
    for (Kit* k : { static_cast<Kit*>(inMeasurement), static_cast<Kit*>(readyKit), static_cast<Kit*>(offlineKit) })
        model.addKit(k);
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::DRIM));
    Measurement measurement(nullptr, 0x99);
    // Kit 0x1 is copied into measurement 0x99. The third kit's devices 0xc1 and 0xc2 were never
    // added, so it is offline.
    QVERIFY(measurement.copyKitToMeasurement(inMeasurement));

    // Selects only available kits outside the measurement: 0x2, since 0x1 is in the measurement
    // and 0x3 is offline.
    model.setAvailableKitsSelected(&measurement);
    QCOMPARE(QList<bool>({ inMeasurement->isSelected(), readyKit->isSelected(), offlineKit->isSelected() }),
             QList<bool>({ false, true, false }));
    // Selects every kit outside the measurement, available or not; 0x1 stays unselected.
    model.setAllKitsNotInMeasurementSelected(&measurement);
    QCOMPARE(QList<bool>({ inMeasurement->isSelected(), readyKit->isSelected(), offlineKit->isSelected() }),
             QList<bool>({ false, true, true }));
    // With no measurement every kit counts as outside one, so 0x1 is selected too.
    model.setAllKitsNotInMeasurementSelected(nullptr);
    QVERIFY(inMeasurement->isSelected());
    model.setAllKitsSelected(false);
    QCOMPARE(model.getSelectedKitsNumber(), 0);
}

void tst_KitModel::lookupsUnderTester()
{
    KitModel model(devModel.get(), nullptr, false);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    DrimKit* first = kit(0x1);
    DrimKit* second = kit(0x2, 0xb1, 0);
    model.addKit(first);
    model.addKit(second);
    // addKit puts the new kit at row 0, so the kit added last is at index 0. Index 2 is past the
    // end and gives null.
    QCOMPARE(model.getKitByIndex(0), second);
    QCOMPARE(model.getKitByIndex(2), nullptr);
    QCOMPARE(model.getKitByID(0x1), first);
    QCOMPARE(model.getKitByID(0x3), nullptr);
    QCOMPARE(model.getKitIndexByID(0x1), 1);
    QCOMPARE(model.getKitIndexByID(0x3), -1);
    // contains matches a device serial given as hex text, in either case.
    QVERIFY(model.contains("B1"));
    QVERIFY(model.contains("a2"));
    QVERIFY(!model.contains("c1"));
    // State 0 maps to the fallback text.
    QCOMPARE(model.kitStateToString(0), QStringLiteral("Unknown Kit State"));
    // A serial that is not in the device model reads as offline.
    QCOMPARE(model.getDeviceData(0x5, DevicesModel::OnlineRole), QVariant(false));
    model.reorder();
    QCOMPARE(model.getKitByIndex(0), second);
    QVERIFY(model.removeRow(1));
    model.clear();
    QCOMPARE(model.rowCount(), 0);
}

void tst_KitModel::kitNumberInState()
{
    KitModel model(devModel.get(), nullptr, false);
    // The kits get ids 1 to 4 from the row count. -1 leaves the state attribute unset, which
    // counts as state 0.
    for (int state : { 5, 3, 5, -1 }) {
        DrimKit* k = kit(quint64(model.rowCount() + 1));
        if (state >= 0)
            k->setKitAttribute(DrimKit::ATTR_KIT_STATE, state);
        model.addKit(k);
    }
    // Two kits hold state 5, the unset kit counts in state 0, and no kit holds state 4.
    QCOMPARE(model.getKitNumberInState(0, 5), quint8(2));
    QCOMPARE(model.getKitNumberInState(0, 0), quint8(1));
    QCOMPARE(model.getKitNumberInState(0, 4), quint8(0));

    DrimKit* k = kit(0x9);
    QSignalSpy stateChanged(k, &Kit::kitStateChanged);
    // Setting 0 on a kit with no state emits nothing. Setting 2 twice emits once, so a repeated
    // value is not announced.
    model.setNewKitState(k, DrimKit::ATTR_KIT_STATE, 0);
    QCOMPARE(stateChanged.count(), 0);
    model.setNewKitState(k, DrimKit::ATTR_KIT_STATE, 2);
    model.setNewKitState(k, DrimKit::ATTR_KIT_STATE, 2);
    QCOMPARE(stateChanged.count(), 1);
}

void tst_KitModel::reload_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<int>("kitsListed");
    QTest::newRow("running edition lists its kits") << int(CorvenHelper::DRIM) << 2;
    QTest::newRow("football edition lists none") << int(CorvenHelper::KOLVAR) << 0;
    QTest::newRow("heart-rate edition lists none") << int(CorvenHelper::VORDANE) << 0;
}

void tst_KitModel::reload()
{
    QFETCH(int, edition);
    QFETCH(int, kitsListed);
    // Kits 0x1 and 0x2 are saved before the edition is chosen, and only the running edition lists
    // them.
    kit(0x1)->saveToDiskImmediate();
    kit(0x2)->saveToDiskImmediate();
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), edition);
    KitModel model(devModel.get(), nullptr, false);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Never saved: not in the kit folder.
    model.addKit(kit(0x7, 0, 0));
    // reloadStorables empties the list at once and refills it from a background scan, so the count
    // is 0 right away and the rows arrive later.
    model.reloadStorables();
    QCOMPARE(model.rowCount(), 0);
    if (!kitsListed)
        return;
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), kitsListed, 5000);
    QVERIFY(model.getKitByID(0x1));
    QVERIFY(model.getKitByID(0x2));
    // The kits the scan created belong to no fixture member, so they are freed here.
    qDeleteAll(*model.getDataList());
}

Kit* tst_KitModel::storeKit(int edition, quint64 id, const QString& name)
{
    // Activity kits are built directly; any other edition gets a running kit through kit().
    if (edition == CorvenHelper::VESKA) {
        kits.emplace_back(new VeskaKit(id));
        kits.back()->setKitAttribute(VeskaKit::ATTR_KIT_NAME, name);
    } else {
        kit(id)->setKitAttribute(DrimKit::ATTR_KIT_NAME, name);
    }
    Kit* stored = kits.back().get();
    // Returns null when the save fails; callers check the result with QVERIFY.
    return stored->saveToDiskImmediate() ? stored : nullptr;
}

namespace {
// The three ways the reloads overlap in the data rows.
enum class Overlap { BeforeAnyResult, AfterTheFirstListed, ThreeAtOnce };

// Every scan started so far has reported: its results and its end are delivered.
bool scansReported()
{
    // Scans run on the global QThreadPool and report through posted events, so the test waits up
    // to 30 seconds for the pool and then delivers those events.
    if (!QThreadPool::globalInstance()->waitForDone(30000))
        return false;
    QCoreApplication::sendPostedEvents();
    return true;
}

QStringList sortedIds(const KitModel& model)
{
    // Sorted, so the check does not depend on the order in which scans report.
    QStringList ids = model.getKitIDs();
    ids.sort();
    return ids;
}
} // namespace

void tst_KitModel::overlappingReloadsListEachKitOnce_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<int>("overlap");
    const struct
    {
        const char* name;
        int edition;
    } editions[] = {{"activity", CorvenHelper::VESKA}, {"running", CorvenHelper::DRIM}};
    for (const auto& e : editions) {
        QTest::addRow("%s: two reloads before either scan reports", e.name)
            << e.edition << int(Overlap::BeforeAnyResult);
        QTest::addRow("%s: a reload after the first listed the kits", e.name)
            << e.edition << int(Overlap::AfterTheFirstListed);
        QTest::addRow("%s: three reloads at once", e.name) << e.edition << int(Overlap::ThreeAtOnce);
    }
}

// The window's start, the session dialog and a cloud sync's end each reload the kit list, and
// their scans overlap: the edition's model lists each stored kit once, a delete of its row
// removes the kit, and the next start finds what the list showed.
void tst_KitModel::overlappingReloadsListEachKitOnce()
{
    QFETCH(int, edition);
    QFETCH(int, overlap);
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), edition);
    QVERIFY(storeKit(edition, 0x1, QStringLiteral("Ann")));
    QVERIFY(storeKit(edition, 0x2, QStringLiteral("Bo")));
    const QString kitPath = CorvenHelper::getKitPath();
    const QStringList stored = QDir(kitPath).entryList(QDir::Files);
    QCOMPARE(stored.size(), 2);

    // The factory picks the kit model for the chosen edition.
    std::unique_ptr<KitModel> model(CorvenFactory::getKitModel(false, devModel.get(), nullptr));
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    model->reloadStorables();
    Kit* listedFirst = nullptr;
    // In this row the first scan finishes before the second reload, and the listed kit 0x1 must
    // stay the same object afterwards.
    if (Overlap(overlap) == Overlap::AfterTheFirstListed) {
        QVERIFY(scansReported());
        QCOMPARE(sortedIds(*model), QStringList({"1", "2"}));
        listedFirst = model->getKitByID(0x1);
    }
    model->reloadStorables();
    if (Overlap(overlap) == Overlap::ThreeAtOnce)
        model->reloadStorables();
    QVERIFY(scansReported());
    // However the scans overlap, each stored kit is listed once.
    QCOMPARE(sortedIds(*model), QStringList({"1", "2"}));
    if (listedFirst)
        QCOMPARE(model->getKitByID(0x1), listedFirst);

    // Deleting the row deletes the kit: no second row of it stays, and its file is gone.
    Kit* deleted = model->getKitByID(0x1);
    // An empty text is the success answer; the kit's file is removed as well.
    QCOMPARE(model->deleteKitByIdQML(QStringLiteral("1")), QString());
    QCOMPARE(model->getKitIDs(), QStringList({"2"}));
    QCOMPARE(QDir(kitPath).entryList(QDir::Files).size(), 1);
    delete deleted;

    // The next start lists what the list showed.
    std::unique_ptr<KitModel> next(CorvenFactory::getKitModel(false, devModel.get(), nullptr));
    next->reloadStorables();
    QVERIFY(scansReported());
    QCOMPARE(next->getKitIDs(), QStringList({"2"}));
    // Attribute 1 is the name storeKit stored, for both editions.
    QCOMPARE(next->getKitByID(0x2)->getKitAttributeQML(1), QStringLiteral("Bo"));
    qDeleteAll(*next->getDataList());
    next->clear();
    qDeleteAll(*model->getDataList());
    model->clear();
}

// A reload after the kit's file was written from elsewhere (a cloud download) keeps the listed
// object, which screens hold, and gives it the newer record.
void tst_KitModel::reloadUpdatesTheListedKit()
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    helper->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::DRIM));
    const QString first = CorvenHelper::getBasePath();
    const QString other = tmp.path() + QStringLiteral("/reloadUpdatesTheListedKit_other/");
    QVERIFY(QDir().mkpath(other));
    // The session dialog's choice: the session folder changes, its files stay.
    const auto choose = [helper](const QString& folder) {
        helper->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(folder).toString());
        helper->setSetting(QStringLiteral("selectedSession"), 0);
        // The caller checks that the base path now points to the chosen folder.
        return CorvenHelper::getBasePath() == folder;
    };
    // Another session holds a kit of the same id, stored before this session's.
    QVERIFY(choose(other));
    QVERIFY(storeKit(CorvenHelper::DRIM, 0x1, QStringLiteral("Cy")));
    // Waits until the clock has moved past the saved kit's stamp, so the next save is stamped
    // later.
    QTRY_VERIFY(QDateTime::currentDateTime() > kits.back()->getLastModification());
    QVERIFY(choose(first));
    QVERIFY(storeKit(CorvenHelper::DRIM, 0x1, QStringLiteral("Ann")));
    std::unique_ptr<KitModel> model(CorvenFactory::getKitModel(false, devModel.get(), nullptr));
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    model->reloadStorables();
    QVERIFY(scansReported());
    Kit* listed = model->getKitByID(0x1);
    QVERIFY(listed);
    // The other writer's save is stamped later than the listed object's record.
    QTRY_VERIFY(QDateTime::currentDateTime() > listed->getLastModification());
    // A second object with the same id overwrites the file, as a download would, with a newer
    // stamp.
    std::unique_ptr<DrimKit> elsewhere(ModelTesting::newRunningKit(0x1, kLeft, kRight));
    elsewhere->setKitAttribute(DrimKit::ATTR_KIT_NAME, QStringLiteral("Bea"));
    QVERIFY(elsewhere->saveToDiskImmediate());

    model->reloadStorables();
    QVERIFY(scansReported());
    QCOMPARE(model->rowCount(), 1);
    // The reload keeps the listed object and copies the newer name into it.
    QCOMPARE(model->getKitByID(0x1), listed);
    QCOMPARE(listed->getKitAttributeQML(DrimKit::ATTR_KIT_NAME), QStringLiteral("Bea"));

    // The other session is chosen: its record is shown, though stored earlier.
    QVERIFY(choose(other));
    model->reloadStorables();
    QVERIFY(scansReported());
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->getKitByID(0x1)->getKitAttributeQML(DrimKit::ATTR_KIT_NAME), QStringLiteral("Cy"));
    qDeleteAll(*model->getDataList());
    model->clear();
}

QTEST_GUILESS_MAIN(tst_KitModel)
#include "tst_kitmodel.moc"

void tst_KitModel::archiveExportAndImport()
{
    storeTwoRunningKits();
    const QString kitPath = CorvenHelper::getKitPath();
    const QString target = tmp.path() + "/exports";
    QVERIFY(QDir().mkpath(target));
    KitModel model(devModel.get(), nullptr, false);

    // Export writes one zip into the target folder; the later .part check shows that no partial
    // file stays behind.
    model.exportKitsTo(QUrl::fromLocalFile(target).toString());
    QStringList archives = QDir(target).entryList({ "KitsExport_*.zip" }, QDir::Files);
    QCOMPARE(archives.size(), 1);
    // The name is KitsExport_, a four-digit group and five two-digit groups joined by underscores,
    // then .zip.
    QVERIFY(QRegularExpression("^KitsExport_\\d{4}_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d\\.zip$").match(archives[0]).hasMatch());
    const QString archive = target + "/" + archives[0];
    QStringList entries = JlCompress::getFileList(archive);
    entries.sort();
    // The archive holds the kit files flat, named by id and ending.
    QCOMPARE(entries, QStringList({ "1.drk", "2.drk" }));
    QVERIFY(QDir(target).entryList({ "*.part" }, QDir::Files).isEmpty());

    // The stored kit 0x1 changes after the export and one kit is gone; the import puts the
    // archived 0x1 back and lists every kit file once.
    kits.clear();
    DrimKit* changed = kit(0x1, 0xc1, 0xc2);
    QVERIFY(changed->saveToDiskImmediate());
    QVERIFY(QFile::remove(kitPath + "2.drk"));
    QVERIFY(kit(0x3)->saveToDiskImmediate());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The import puts the archived 1.drk and 2.drk into the kit folder and lists the folder, so
    // 0x3 is listed too.
    model.importKitsFrom(QUrl::fromLocalFile(archive).toString());
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 3, 5000);
    QStringList ids = model.getKitIDs();
    ids.sort();
    QCOMPARE(ids, QStringList({ "1", "2", "3" }));
    // Kit 0x1 has the archived serials again, not 0xc1 and 0xc2.
    QCOMPARE(model.getKitByID(0x1)->getKitDeviceSerials(), QList<quint64>({ kLeft, kRight }));
    qDeleteAll(*model.getDataList());
    model.clear();

    // A missing archive extracts nothing; the stored kits are listed again.
    model.importKitsFrom(QUrl::fromLocalFile(target + "/none.zip").toString());
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 3, 5000);
    qDeleteAll(*model.getDataList());
    model.clear();
}

void tst_KitModel::importRefusesEntriesOutsideKitFolder()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::DRIM));
    const QString archive = tmp.path() + "/hostile.zip";
    {
        QuaZip zip(archive);
        QVERIFY(zip.open(QuaZip::mdCreate));
        // One entry climbs out of the folder, one is absolute, and one is plain.
        for (const char* name : { "../escaped.drk", "/abs.drk", "fine.txt" }) {
            QuaZipFile file(&zip);
            QVERIFY(file.open(QIODevice::WriteOnly, QuaZipNewInfo(QString::fromLatin1(name))));
            file.write("x");
            file.close();
        }
        zip.close();
    }
    KitModel model(devModel.get(), nullptr, false);
    // The plain entry lands in the kit folder, and neither escaping entry is written at the path
    // it names.
    model.importKitsFrom(QUrl::fromLocalFile(archive).toString());
    const QString kitPath = CorvenHelper::getKitPath();
    QVERIFY(QFile::exists(kitPath + "fine.txt"));
    QVERIFY(!QFile::exists(QDir(kitPath).absoluteFilePath("../escaped.drk")));
    QVERIFY(!QFile::exists("/abs.drk"));
}

void tst_KitModel::accessorsById()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::DRIM));
    KitModel model(devModel.get(), nullptr, false);
    DrimKit* first = kit(0xab);
    model.addKit(first);
    model.addKit(kit(0x1f));
    // Ids are listed as lower-case hex with the newest row first.
    QCOMPARE(model.getKitIDs(), QStringList({ "1f", "ab" }));
    QCOMPARE(model.getKitIndexByIdQML("ab"), 1);
    QCOMPARE(model.getKitByIdString("AB"), first);
    // A kit handed out this way stays owned by C++, so the QML engine never deletes it.
    QCOMPARE(QQmlEngine::objectOwnership(first), QQmlEngine::CppOwnership);

    // Unknown or unparsable ids give the empty answers and change nothing.
    for (const QString& id : { QString(), QStringLiteral("77"), QStringLiteral("zz") }) {
        // An empty id, an id that is not listed and a non-hex id all give the empty answer of each
        // accessor.
        QCOMPARE(model.getDataByID(id, 257), QVariant(QString()));
        QCOMPARE(model.getKitIndexByIdQML(id), -1);
        QCOMPARE(model.getKitByIdString(id), nullptr);
        QCOMPARE(model.getKitAttributeQML(id, DrimKit::ATTR_LEFT_SERIAL), QString());
        QCOMPARE(model.isKitOnlineQML(id), KitModel::KIT_NONE);
        QCOMPARE(model.hasDataForTrack(id, 1), false);
        // Writes for such ids are dropped; the check after the loop shows that kit 0xab's left
        // serial is unchanged.
        model.setKitAttributeQML(id, DrimKit::ATTR_LEFT_SERIAL, "ff");
    }
    QCOMPARE(model.getKitAttributeQML("ab", DrimKit::ATTR_LEFT_SERIAL), QString::number(kLeft, 16));
    // The QML setter parses the text as hex, so "c3" gives 0xc3.
    model.setKitAttributeQML("ab", DrimKit::ATTR_LEFT_SERIAL, "c3");
    QCOMPARE(first->getKitDeviceSerials().first(), quint64(0xc3));
    model.clear();
}

void tst_KitModel::deleteById()
{
    storeTwoRunningKits();
    const QString kitPath = CorvenHelper::getKitPath();
    KitModel model(devModel.get(), nullptr, false);
    model.addKit(kits[0].get());
    model.addKit(kits[1].get());
    // An unknown id deletes nothing, neither a row nor a file.
    model.deleteKitByIdQML("77");
    QCOMPARE(model.rowCount(), 2);
    QVERIFY(QFile::exists(kitPath + "1.drk"));
    model.deleteKitByIdQML("1");
    QCOMPARE(model.getKitIDs(), QStringList({ "2" }));
    QVERIFY(!QFile::exists(kitPath + "1.drk"));
    QVERIFY(QFile::exists(kitPath + "2.drk"));
    model.clear();
}

namespace {
// Counts the kits the model set uploaded.
class UploadCountingKitModel : public KitModel
{
public:
    using KitModel::KitModel;
    // Records the kit's id instead of marking the kit as uploaded.
    void setKitUploaded(Kit* kit) override { uploaded << kit->getID(); }
    QList<quint64> uploaded;
};
} // namespace

void tst_KitModel::measurementBindingAndUploads()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::DRIM));
    Measurement measurement(nullptr, 0x5e);
    QVERIFY(measurement.copyKitToMeasurement(kit(0x1)));
    QVERIFY(measurement.copyKitToMeasurement(kit(0x2, 0xb1, 0xb2)));
    UploadCountingKitModel model(devModel.get(), nullptr, true);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The string form picks the model's kitStateChanged without arguments.
    QSignalSpy stateChanged(&model, SIGNAL(kitStateChanged()));

    // Loading twice keeps one forwarding and one upload connection.
    QVERIFY(model.loadKitsForMeasurement(&measurement));
    QVERIFY(model.loadKitsForMeasurement(&measurement));
    // Objects deleted later by the reload are destroyed now, before anything is counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The model shows the measurement's own list pointer, not a copy.
    QCOMPARE(model.getDataList(), measurement.getKitList());
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.getCurrentMeasurement(), &measurement);
    stateChanged.clear();
    measurement.getKit(0x1)->setKitState(DrimKit::ATTR_KIT_STATE, 1);
    // A measurement kit's state change reaches the model's signal exactly once, although the kits
    // were loaded twice.
    QCOMPARE(stateChanged.count(), 1);

    measurement.addUploadedDevice(kLeft);
    QVERIFY(model.uploaded.isEmpty());
    // A kit counts as uploaded only once both of its devices are, and only then does
    // setKitUploaded receive it.
    measurement.addUploadedDevice(kRight);
    QCOMPARE(model.uploaded, QList<quint64>({ 0x1 }));

    // A null measurement keeps the binding and its upload notifications.
    QVERIFY(model.loadKitsForMeasurement(nullptr));
    QCOMPARE(model.rowCount(), 2);
    measurement.addUploadedDevice(0xb1);
    measurement.addUploadedDevice(0xb2);
    QCOMPARE(model.uploaded, QList<quint64>({ 0x1, 0x2 }));

    // Track data of a kit device in the bound measurement.
    Track* empty = measurement.AddTrackFromID(kLeft, 1, 0);
    QVERIFY(empty);
    QCOMPARE(model.hasDataForTrack("1", 1), false);
    empty->addScalarSample(0, 1.0);
    QCOMPARE(model.hasDataForTrack("1", 1), true);
    QCOMPARE(model.hasDataForTrack("2", 1), false);

    // Clearing empties the measurement's list too and stops the forwarding.
    QList<Storable*> shown = *model.getDataList();
    model.clearKitsInMeasurementList();
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(measurement.getKitList()->isEmpty());
    stateChanged.clear();
    // A kit dropped from the list no longer forwards its state changes to the model.
    qobject_cast<Kit*>(shown[0])->setKitState(DrimKit::ATTR_KIT_STATE, 2);
    QCOMPARE(stateChanged.count(), 0);
    qDeleteAll(shown);
}

void tst_KitModel::measurementGoneWhileShown()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::DRIM));
    KitModel model(devModel.get(), nullptr, true);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    {
        Measurement measurement(nullptr, 0x5f);
        QVERIFY(measurement.copyKitToMeasurement(kit(0x1)));
        QVERIFY(model.loadKitsForMeasurement(&measurement));
        QCOMPARE(model.rowCount(), 1);
    }
    // When the measurement is destroyed, the model drops its rows and its pointer to the
    // measurement.
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.getCurrentMeasurement(), nullptr);
    QCOMPARE(model.getKitIDs(), QStringList());
}
