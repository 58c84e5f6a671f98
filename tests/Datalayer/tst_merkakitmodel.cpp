/*
 * Tests the kit model built on top of a device model. Each test gets its own session folder and
 * fresh models in init(). It builds listed live devices with addDevice() and kits with kit(), then
 * changes the live devices and checks the kits' own device records, the kit state, roles and
 * lookups. Devices must be listed before a kit naming them is made, so that kit() can hand the kit
 * the live object rather than a throwaway record. cleanup() tears down the kit model before the
 * kits it points to, and the device model before the devices it lists.
 */
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/MerkaKit.h"
#include "Datalayer/MerkaKitModel.h"
#include "TestSession.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

// The raw-data kit model: live sensor status mirrored into each kit's own records, the kit
// state machine, roles, order and lookups.
class tst_MerkaKitModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void stateMachine_data();
    void stateMachine();
    void liveStatusMirroredIntoEveryKitsCopy();
    void changeOfUnlistedSensorTouchesNothing();
    void rolesOrderAndLookups();
    void countersStayZero();
    void kitDevicesModelFollowsTheKit();

private:
    CorventeDevice* addDevice(quint64 serial, int state);
    MerkaKit* kit(quint64 id, const QList<quint64>& serials);

    // Parent folder of the per-test session folders; one subfolder per test function.
    QTemporaryDir tmp;
    // The device model the kit model is built on; device changes reach the kit model through it.
    std::unique_ptr<DevicesModel> devModel;
    std::unique_ptr<MerkaKitModel> model;
    // The test owns every live device; the device model is only given raw pointers to them.
    std::vector<std::unique_ptr<CorventeDevice>> devices;
    // Owns the kits that are handed to the kit model by pointer.
    std::vector<std::unique_ptr<MerkaKit>> kits;
};

void tst_MerkaKitModel::initTestCase()
{
    // The temporary folder must exist before any session folder is placed under it.
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_MerkaKitModel::init()
{
    // Each test function gets a session folder named after itself, so files written by one test
    // never show up in another.
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
    QVERIFY(CorvenHelper::getInstance()->assureAllDirectoriesExist());
    // The application choice is stored before the models below are constructed.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::MERKA));
    devModel = std::make_unique<DevicesModel>();
    // Rebuilt for every test on the fresh device model, so no kit or device carries over between
    // tests.
    model = std::make_unique<MerkaKitModel>(devModel.get(), nullptr, true);
}

void tst_MerkaKitModel::cleanup()
{
    // The kit model goes first, while the kits and devices it may still point to are alive; the
    // device model goes before the devices it lists.
    model.reset();
    kits.clear();
    devModel.reset();
    devices.clear();
}

CorventeDevice* tst_MerkaKitModel::addDevice(quint64 serial, int state)
{
    devices.push_back(std::make_unique<CorventeDevice>(serial, QStringLiteral("-")));
    CorventeDevice* device = devices.back().get();
    // The device is online and in the requested state before it is listed, so the device model
    // starts with these values.
    device->setOnline(true);
    device->setState(CorventeDevice::DeviceState(state));
    devModel->prependItem(device);
    return device;
}

MerkaKit* tst_MerkaKitModel::kit(quint64 id, const QList<quint64>& serials)
{
    kits.push_back(std::make_unique<MerkaKit>(id));
    MerkaKit* made = kits.back().get();
    // Every kit starts configured; stateMachine() overrides this after the kit is added.
    made->setKitAttribute(MerkaKit::ATTR_KIT_STATE, int(MerkaKit::STATE_CONFIGURED));
    for (quint64 serial : serials) {
        // An unlisted serial gets a record that dies at the end of this iteration, so the kit has
        // to keep its own copy of what it is given.
        CorventeDevice* live = devModel->getDeviceBySerial(serial);
        CorventeDevice record(serial, QStringLiteral("-"));
        made->addDevice(live ? live : &record, CorventeDevice::HumanDevicePosition(0));
    }
    // The kit is added to the model only after all its devices, so the model sees the complete
    // kit.
    model->addKit(made);
    return made;
}

void tst_MerkaKitModel::stateMachine_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<QList<int>>("sensors");
    QTest::addColumn<int>("to");
    // Shorthand device states for the rows below.
    const int run = CorventeDevice::STATE_RUNNING, wait = CorventeDevice::STATE_WAIT_RECORD,
              idle = CorventeDevice::STATE_IDLE, low = CorventeDevice::STATE_LOW_BATTERY;
    QTest::newRow("two recording, one waiting: stays configured")
            << int(MerkaKit::STATE_CONFIGURED) << QList<int>{ run, run, wait } << int(MerkaKit::STATE_CONFIGURED);
    QTest::newRow("all recording: running")
            << int(MerkaKit::STATE_CONFIGURED) << QList<int>{ run, run, run } << int(MerkaKit::STATE_RUNNING);
    QTest::newRow("all waiting: running")
            << int(MerkaKit::STATE_CONFIGURED) << QList<int>{ wait, wait } << int(MerkaKit::STATE_RUNNING);
    QTest::newRow("all idle: stopped")
            << int(MerkaKit::STATE_RUNNING) << QList<int>{ idle, idle } << int(MerkaKit::STATE_STOPPED);
    // Low battery on every sensor counts as stopped, just like all idle.
    QTest::newRow("all low battery: stopped")
            << int(MerkaKit::STATE_RUNNING) << QList<int>{ low, low } << int(MerkaKit::STATE_STOPPED);
    // Stopping needs every sensor in the same one of the two resting states; a mix of idle and low
    // battery leaves the kit running.
    QTest::newRow("idle and low battery: still running")
            << int(MerkaKit::STATE_RUNNING) << QList<int>{ idle, low } << int(MerkaKit::STATE_RUNNING);
    // An uploaded kit ignores sensor states altogether.
    QTest::newRow("uploaded stays uploaded")
            << int(MerkaKit::STATE_UPLOADED) << QList<int>{ idle, idle } << int(MerkaKit::STATE_UPLOADED);
}

void tst_MerkaKitModel::stateMachine()
{
    QFETCH(int, from);
    QFETCH(QList<int>, sensors);
    QFETCH(int, to);
    QList<quint64> serials;
    for (int i = 0; i < sensors.size(); ++i) {
        // Every sensor starts paused, a state no row uses, so each setState below is a real
        // change. Serials are 0x100, 0x101 and so on.
        addDevice(0x100 + quint64(i), CorventeDevice::STATE_PAUSED);
        serials << 0x100 + quint64(i);
    }
    MerkaKit* made = kit(0x1, serials);
    // The starting state is set after kit() has made the kit configured.
    made->setKitAttribute(MerkaKit::ATTR_KIT_STATE, from);
    // Each sensor change reaches the model through the device model's dataChanged.
    for (int i = 0; i < sensors.size(); ++i)
        devModel->getDeviceBySerial(serials[i])->setState(CorventeDevice::DeviceState(sensors[i]));
    // Only the state after the last sensor change is checked, not the states passed through on the
    // way.
    QCOMPARE(made->getKitAttribute(MerkaKit::ATTR_KIT_STATE).toInt(), to);
}

void tst_MerkaKitModel::liveStatusMirroredIntoEveryKitsCopy()
{
    // The device is listed first, so both kits below copy this one live object.
    CorventeDevice* live = addDevice(0xa1, CorventeDevice::STATE_IDLE);
    MerkaKit* first = kit(0x1, { 0xa1 });
    MerkaKit* second = kit(0x2, { 0xa1 });
    // The spy is made after both kits are added, so it counts only changes caused by the setters.
    QSignalSpy rows(model.get(), &QAbstractItemModel::dataChanged);
    live->setBatVoltage(3900);
    live->setMemoryLevel(42);
    live->setUsbConnected(true);
    live->setFeatures(0x15);
    live->setState(CorventeDevice::STATE_RUNNING);
    for (MerkaKit* made : { first, second }) {
        CorventeDevice* copy = made->getDevice(0xa1);
        // Each kit holds its own copy, distinct from the live device, and every field set above
        // reaches both copies.
        QVERIFY(copy && copy != live);
        QCOMPARE(copy->getBatVoltage(), quint16(3900));
        QCOMPARE(copy->getMemoryLevel(), quint8(42));
        QVERIFY(copy->getUsbConnected());
        QCOMPARE(copy->getDeviceFeatures(), quint64(0x15));
        QCOMPARE(copy->getState(), CorventeDevice::STATE_RUNNING);
        // The online flag comes from addDevice() and is carried into the copies as well.
        QVERIFY(copy->getOnline());
    }
    // The number of row updates is not fixed; at least one must have been sent.
    QVERIFY(rows.count() > 0);
    // Going offline shows in the copy as not connected, even though its last state was running.
    live->setOnline(false);
    QCOMPARE(first->getDevice(0xa1)->getState(), CorventeDevice::STATE_NOT_CONNECTED);
}

void tst_MerkaKitModel::changeOfUnlistedSensorTouchesNothing()
{
    addDevice(0xa1, CorventeDevice::STATE_IDLE);
    // Listed in the device model but named by no kit.
    CorventeDevice* stranger = addDevice(0xb7, CorventeDevice::STATE_IDLE);
    MerkaKit* made = kit(0x1, { 0xa1 });
    QSignalSpy rows(model.get(), &QAbstractItemModel::dataChanged);
    // Watches the copy that the kit holds, not the live device.
    QSignalSpy copyChanged(made->getDevice(0xa1), &Storable::volatileChanged);
    stranger->setBatVoltage(3300);
    stranger->setState(CorventeDevice::STATE_RUNNING);
    // A change to a device that no kit lists sends neither a row update nor a change on any kit's
    // copy.
    QCOMPARE(rows.count(), 0);
    QCOMPARE(copyChanged.count(), 0);
}

void tst_MerkaKitModel::rolesOrderAndLookups()
{
    // The tester checks the model's consistency through every change made in this test.
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // With no kits, the first kit ID reads as "0".
    QCOMPARE(model->getFirstKitID(), QStringLiteral("0"));
    MerkaKit* big = kit(0xb, { 0x1, 0x2 });
    kit(0x1a, { 0x3 });
    kit(0x2, {});
    // IDs are lowercase hexadecimal text. Numerically 0x2 < 0xb < 0x1a, but as text "1a" < "2" <
    // "b".
    model->reorder();
    // Hexadecimal text order, not numeric.
    QCOMPARE(model->getKitIDs(), QStringList({ "1a", "2", "b" }));
    QCOMPARE(model->getFirstKitID(), QStringLiteral("1a"));
    // The device count adds up the kits' devices: 2 + 1 + 0 = 3.
    QCOMPARE(model->getDevicesCount(), 3);
    // The same count read through the property system, as QML reads it.
    QCOMPARE(model->property("DevicesCount").toInt(), 3);

    // The row is looked up after reorder(), so it matches the order used by data() below.
    const int row = model->getKitIndexByIdQML("b");
    // The sensor configuration attribute is set to the text "true", yet the range role still reads
    // 0 just below.
    big->setKitAttribute(MerkaKit::ATTR_KIT_SENSOR_CONFIG, QStringLiteral("true"));
    QCOMPARE(model->getDataByID("b", MerkaKitModel::KitIDRole), QVariant(QStringLiteral("b")));
    QCOMPARE(model->getDataByID("b", MerkaKitModel::RangeConfig), QVariant(0));
    // An unknown role number gives an invalid variant.
    QCOMPARE(model->getDataByID("b", 300), QVariant());
    // Setting the selected role by ID reaches the kit object itself and not only the model's row.
    model->setDataByID("b", true, MerkaKitModel::SelectedRole);
    QVERIFY(big->isSelected());
    QCOMPARE(model->data(model->index(row, 0), MerkaKitModel::SelectedRole), QVariant(true));
    // A range written by ID reads back unchanged.
    model->setDataByID("b", 1, MerkaKitModel::RangeConfig);
    QCOMPARE(model->getDataByID("b", MerkaKitModel::RangeConfig), QVariant(1));
    QCOMPARE(model->roleNames().value(MerkaKitModel::RangeConfig), QByteArray("SensorRange"));

    // No measurement controller: nothing to copy into.
    QCOMPARE(model->addKitToMeasurement("b", "5e"), QString());
    // An unknown kit ID also gives an empty string.
    QCOMPARE(model->addKitToMeasurement("77", "5e"), QString());
}

void tst_MerkaKitModel::countersStayZero()
{
    addDevice(0xa1, CorventeDevice::STATE_IDLE);
    MerkaKit* made = kit(0x1, { 0xa1 });
    // Selecting a kit, forcing an update and changing a listed device's battery still leave all
    // four counters at 0 in this model.
    model->setKitSelected(made, true);
    model->forceUpdate();
    devModel->getDeviceBySerial(0xa1)->setBatVoltage(4100);
    QCOMPARE(model->getSelectedKitsNumber(), 0);
    QCOMPARE(model->getSelectedKitsOnline(), 0);
    QCOMPARE(model->getSelectedKitsReady(), 0);
    QCOMPARE(model->getSelectedKitsCharged(), 0);
}

void tst_MerkaKitModel::kitDevicesModelFollowsTheKit()
{
    addDevice(0xa1, CorventeDevice::STATE_IDLE);
    // This kit is not added to the kit model or to the kits list; it is deleted by hand at the
    // end.
    auto* made = new MerkaKit(0x3);
    made->addDevice(devModel->getDeviceBySerial(0xa1), CorventeDevice::HumanDevicePosition(0));
    DevicesModel* devicesOfKit = made->getDevicesModel();
    QVERIFY(devicesOfKit);
    // A second call returns the same model object, not a new one.
    QCOMPARE(made->getDevicesModel(), devicesOfKit);
    QCOMPARE(devicesOfKit->rowCount(), 1);
    // The kit's model lists its own copy, not the live device.
    QVERIFY(devicesOfKit->getDeviceBySerial(0xa1) != devModel->getDeviceBySerial(0xa1));
    CorventeDevice other(0xa2, QStringLiteral("-"));
    // A device that is not in the device model can still be added to the kit.
    made->addDevice(&other, CorventeDevice::HumanDevicePosition(0));
    QCOMPARE(devicesOfKit->rowCount(), 2);
    made->removeDevice(0xa1);
    QCOMPARE(devicesOfKit->rowCount(), 1);

    // A model still held by the screens outlives the kit without reading freed records.
    QPointer<DevicesModel> held(devicesOfKit);
    delete made;
    // Posted events and deferred deletes are run, so a model scheduled for later deletion is
    // really gone before the pointer is checked.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(held.isNull());
}

QTEST_MAIN(tst_MerkaKitModel)
#include "tst_merkakitmodel.moc"
