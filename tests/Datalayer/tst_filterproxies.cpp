/*
 * Checks the filter proxies over the device, kit, measurement and heart-rate belt models. It
 * covers which source rows each filter mode accepts, how accepted rows follow insertions,
 * removals, data changes and resets in the source, and when each proxy emits modelCountChanged.
 * init builds the measurement controller, the device model and then the kit model, because the kit
 * model takes pointers to the other two. cleanup frees them in the reverse order, releasing the
 * owned devices and kits only after the models that point at them are gone. Several tests hand
 * objects in or out of models explicitly and free what a model kept.
 */
#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/FilteredDevicesModel.h"
#include "Datalayer/FilteredHrBeltModel.h"
#include "Datalayer/FilteredKitsModel.h"
#include "Datalayer/FilteredMeasurementsModel.h"
#include "Datalayer/HrBeltDevice.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/VeskaKit.h"
#include "Datalayer/VeskaKitModel.h"
#include "ModelTesting.h"
#include "TestSession.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
// Firmware strings given to test devices. The device table expects the first to pass the
// running-edition filters, and the second to show only once ShowAllDeviceTypes is stored as true.
const QString kRunningSensor = QStringLiteral("180927101010D1QE");
const QString kRawDataSensor = QStringLiteral("180927101010M1QE");
// Base time: measurement start times and belt times are offsets from it.
const QDateTime kTen(QDate(2019, 3, 4), QTime(10, 0));

using ModelTesting::columnTexts;

// A kit model with one role, the kit id, as the edition models have roles of their own.
class IdKitModel : public KitModel
{
public:
    using KitModel::KitModel;
    // The only role this model answers. Any other role, an invalid index or a row without a kit
    // gives an empty QVariant.
    static constexpr int IdRole = Qt::UserRole + 1;
    QVariant data(const QModelIndex& index, int role) const override
    {
        // The id is written as lowercase hex without a prefix, so kit 0xd1 reads "d1". This is the
        // same form the proxies' id lists and the expected lists use.
        Kit* kit = index.isValid() ? getKitByIndex(index.row()) : nullptr;
        return kit && role == IdRole ? QVariant(QString::number(kit->getID(), 16)) : QVariant();
    }
    QHash<int, QByteArray> roleNames() const override { return { { IdRole, "KitID" } }; }
};
} // namespace

// The filter proxies over the device, kit, measurement and belt models.
class tst_FilterProxies : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Runs before every test function and before every data row, so each row starts with fresh
    // models.
    void init();
    void cleanup();

    void deviceFilter_data();
    void deviceFilter();
    void deviceListsFromKitAndMeasurement();
    void countFollowsTheSourceCount();
    void kitFilter_data();
    void kitFilter();
    void kitListFromMeasurement();
    void measurementFilter_data();
    void measurementFilter();
    void stoppedMeasurementFinishedOnceUploaded();
    void beltFilter();
    void activityKitListsFollowTheirSource();
    void unassignedBeltsOfActivityKits();

private:
    // Running edition; devices 1 to 6 in row order (see the table).
    void buildDevices();
    // Creates a device owned by the devices vector and returns a raw pointer, which is all the
    // models receive.
    CorventeDevice* device(quint64 serial, QString firmware, bool online, quint8 role);
    // Creates a running kit with the given left and right sensor serials, 0 meaning no sensor; the
    // kits vector owns it.
    DrimKit* kit(quint64 id, quint64 left, quint64 right);

    // Root for the per-function session folders; it lives as long as the test object.
    QTemporaryDir tmp;
    std::unique_ptr<MeasurementController> controller;
    std::unique_ptr<DevicesModel> devModel;
    std::unique_ptr<IdKitModel> kitModel;
    // Owners of every device and kit handed to the models, kept until cleanup.
    std::vector<std::unique_ptr<CorventeDevice>> devices;
    std::vector<std::unique_ptr<Kit>> kits;
};

void tst_FilterProxies::initTestCase()
{
    // Stops the run up front if the directory could not be made, since every init puts its session
    // under it.
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
}

void tst_FilterProxies::init()
{
    // The session folder is named after the current test function, so all data rows of one
    // function share a folder.
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
    QVERIFY(CorvenHelper::getInstance()->assureAllDirectoriesExist());
    // Default edition for every test; some tests switch to VESKA after init.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::DRIM));
    controller = std::make_unique<MeasurementController>();
    devModel = std::make_unique<DevicesModel>();
    kitModel = std::make_unique<IdKitModel>(devModel.get(), controller.get(), false);
}

void tst_FilterProxies::cleanup()
{
    // The kit model goes first because it refers to the device model and the controller. Kits and
    // devices are freed only after the models holding pointers to them.
    kitModel.reset();
    kits.clear();
    devModel.reset();
    devices.clear();
    controller.reset();
}

CorventeDevice* tst_FilterProxies::device(quint64 serial, QString firmware, bool online, quint8 role)
{
    devices.push_back(std::make_unique<CorventeDevice>(serial, QStringLiteral("-")));
    CorventeDevice* d = devices.back().get();
    d->setFirmware(firmware);
    d->setOnline(online);
    d->setDeviceRole(role);
    return d;
}

DrimKit* tst_FilterProxies::kit(quint64 id, quint64 left, quint64 right)
{
    kits.emplace_back(ModelTesting::newRunningKit(id, left, right));
    // The static_cast is valid only if ModelTesting::newRunningKit builds a DrimKit.
    return static_cast<DrimKit*>(kits.back().get());
}

void tst_FilterProxies::buildDevices()
{
    // Rows 1..6: tag; offline; raw-data sensor; firmware not read yet; anchor in a kit; time master.
    const QList<CorventeDevice*> rows {
        device(0x1, kRunningSensor, true, CorventeDevice::ROLE_TAG),
        device(0x2, kRunningSensor, false, CorventeDevice::ROLE_TAG),
        device(0x3, kRawDataSensor, true, CorventeDevice::ROLE_TAG),
        device(0x4, QStringLiteral("0"), true, CorventeDevice::ROLE_TAG),
        device(0x5, kRunningSensor, true, CorventeDevice::ROLE_ANCHOR),
        device(0x6, kRunningSensor, true, CorventeDevice::ROLE_TIMEMASTER),
    };
    // Prepending from the last row back leaves the source in the listed order, with serial 1 at
    // row 0.
    for (int i = rows.size() - 1; i >= 0; --i)
        devModel->prependItem(rows.at(i));
    // Kit d1 holds device 5 as its only sensor, which is what keeps 5 out of SHOW_UNASSIGNED.
    kitModel->addKit(kit(0xd1, 0x5, 0));
}

void tst_FilterProxies::deviceFilter_data()
{
    // Columns: the filter mode as an int; the ShowAllDeviceTypes value to store, empty meaning not
    // written; and the expected serials in source row order.
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("showAllTypes");
    QTest::addColumn<QStringList>("accepted");
    using F = FilteredDevicesModel;
    // Device 2 is offline, and devices 3 and 4 are dropped by type, which leaves 1, 5 and 6.
    QTest::newRow("online") << int(F::SHOW_ONLINE) << "" << QStringList({ "1", "5", "6" });
    QTest::newRow("offline") << int(F::SHOW_OFFLINE) << "" << QStringList({ "2" });
    // Device 5 is held by kit d1 and device 2 is offline, so only 1 and 6 remain.
    QTest::newRow("unassigned: online and in no kit") << int(F::SHOW_UNASSIGNED) << "" << QStringList({ "1", "6" });
    QTest::newRow("anchors with an empty list: roles 1 and 2")
        << int(F::SHOW_DECA_UNASSIGNED_ANCHORS) << "" << QStringList({ "5", "6" });
    QTest::newRow("tags") << int(F::SHOW_DECA_TAGS) << "" << QStringList({ "1" });
    QTest::newRow("unassigned in kit, empty list: online or not")
        << int(F::SHOW_UNASSIGNED_IN_KIT) << "" << QStringList({ "1", "2", "5", "6" });
    // 9 is outside the filter modes used here. The expected rows are every device of the edition's
    // type, online or not, so 3 and 4 stay out.
    QTest::newRow("unknown filter accepts the edition's type") << 9 << "" << QStringList({ "1", "2", "5", "6" });
    QTest::newRow("setting stored as false") << int(F::SHOW_ONLINE) << "false" << QStringList({ "1", "5", "6" });
    // With the setting true, devices 3 and 4 join the online list: neither the raw-data firmware
    // nor firmware "0" excludes them any more.
    QTest::newRow("all device types, also without firmware")
        << int(F::SHOW_ONLINE) << "true" << QStringList({ "1", "3", "4", "5", "6" });
}

void tst_FilterProxies::deviceFilter()
{
    QFETCH(int, filter);
    QFETCH(QString, showAllTypes);
    QFETCH(QStringList, accepted);
    // The "true" row is last in the data table, so no row that leaves the setting unwritten runs
    // after it.
    if (!showAllTypes.isEmpty())
        CorvenHelper::getInstance()->setSetting(QStringLiteral("ShowAllDeviceTypes"), showAllTypes);
    buildDevices();
    FilteredDevicesModel proxy(devModel.get(), FilteredDevicesModel::DeviceFilter(filter), controller.get(),
                               kitModel.get());
    // Checks the proxy's model consistency for the rest of the function and reports any breach as
    // a test failure.
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(columnTexts(proxy, DevicesModel::DeviceSerialRole), accepted);
    QCOMPARE(proxy.getModelCount(), accepted.size());
    // Rows come and go with the source.
    devModel->removeRow(0);
    devModel->prependItem(devices.front().get());
    QCOMPARE(columnTexts(proxy, DevicesModel::DeviceSerialRole), accepted);
    // After a source reset the proxy must be empty whatever its filter.
    devModel->clear();
    QCOMPARE(proxy.rowCount(), 0);
}

void tst_FilterProxies::deviceListsFromKitAndMeasurement()
{
    buildDevices();
    FilteredDevicesModel notInKit(devModel.get(), FilteredDevicesModel::SHOW_UNASSIGNED_IN_KIT, controller.get(),
                                  kitModel.get());
    FilteredDevicesModel anchors(devModel.get(), FilteredDevicesModel::SHOW_DECA_UNASSIGNED_ANCHORS, controller.get(),
                                 kitModel.get());
    // Kit d2 holds devices 1 and 6.
    kitModel->addKit(kit(0xd2, 0x1, 0x6));
    notInKit.setDrimKitID(QStringLiteral("d2"));
    // Devices 1 and 6 drop out as sensors of d2. Device 5 stays although d1 holds it, because only
    // the chosen kit's sensors are excluded; 3 and 4 stay out by type.
    QCOMPARE(columnTexts(notInKit, DevicesModel::DeviceSerialRole), QStringList({ "2", "5" }));
    // Not a running kit: the list empties, the rows stay until the filter runs again.
    QSignalSpy count(&notInKit, &FilteredDevicesModel::modelCountChanged);
    notInKit.setDrimKitID(QStringLiteral("ff"));
    // Setting the id does not re-filter, so no count change is emitted yet.
    QCOMPARE(count.count(), 0);
    QCOMPARE(columnTexts(notInKit, DevicesModel::DeviceSerialRole), QStringList({ "2", "5" }));
    notInKit.updateFilter();
    QCOMPARE(count.count(), 1);
    // The re-run with an empty kit list gives the same four rows as the empty-list device table
    // row.
    QCOMPARE(columnTexts(notInKit, DevicesModel::DeviceSerialRole), QStringList({ "1", "2", "5", "6" }));

    // Measurement ids are passed as hex text, so 0x77 is selected below as "77". The test owns
    // this object.
    auto* measurement = new Measurement(nullptr, 0x77);
    measurement->setMeasurementType(CorvenHelper::DRIM);
    measurement->addDeviceToMeasurement(0x5);
    controller->addMeasurementOnHostToList(measurement);
    anchors.setMeasurementID(QStringLiteral("77"));
    // Device 5 is taken by measurement 77, which leaves 6 as the only anchor-role candidate.
    QCOMPARE(columnTexts(anchors, DevicesModel::DeviceSerialRole), QStringList({ "6" }));
    // With no argument the measurement id is cleared and the empty-list result returns.
    anchors.setMeasurementID();
    QCOMPARE(columnTexts(anchors, DevicesModel::DeviceSerialRole), QStringList({ "5", "6" }));
    // The host list is cleared before the delete so no model keeps a pointer to the freed
    // measurement.
    controller->getMeasurementsOnHostModel()->clear();
    delete measurement;
}

void tst_FilterProxies::countFollowsTheSourceCount()
{
    buildDevices();
    FilteredDevicesModel online(devModel.get(), FilteredDevicesModel::SHOW_ONLINE, controller.get(), kitModel.get());
    FilteredDevicesModel offline(devModel.get(), FilteredDevicesModel::SHOW_OFFLINE, controller.get(), kitModel.get());
    QAbstractItemModelTester tester(&offline, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy onlineCount(&online, &FilteredDevicesModel::modelCountChanged);
    QSignalSpy offlineCount(&offline, &FilteredDevicesModel::modelCountChanged);
    // A row that enters or leaves through a change of its data announces the new count, once
    // a view has read it.
    QCOMPARE(online.getModelCount(), 3);
    QCOMPARE(offline.getModelCount(), 1);
    // Device 2 moves from the offline proxy to the online one, and each proxy announces one
    // change.
    devices.at(1)->setOnline(true);
    QCOMPARE(offline.rowCount(), 0);
    QCOMPARE(online.rowCount(), 4);
    QCOMPARE(offlineCount.count(), 1);
    QCOMPARE(onlineCount.count(), 1);
    // An insertion announces once, whether or not the row passes the filter.
    devModel->prependItem(device(0x7, kRunningSensor, false, 0));
    QCOMPARE(offlineCount.count(), 2);
    QCOMPARE(onlineCount.count(), 2);
    // The single offline row is device 7, since device 2 is now online.
    QCOMPARE(offline.getModelCount(), 1);
    // A change that moves no row announces nothing.
    devices.at(0)->setBatVoltage(3900);
    QCOMPARE(offlineCount.count(), 2);
    QCOMPARE(onlineCount.count(), 2);
    // A removal and a reset.
    devModel->removeRow(0);
    QCOMPARE(offlineCount.count(), 3);
    QCOMPARE(offline.getModelCount(), 0);
    devModel->clear();
    // Four means the removal of device 7 counted once on the online proxy, though the device never
    // passed it, and the reset added one more.
    QCOMPARE(onlineCount.count(), 4);
    QCOMPARE(online.getModelCount(), 0);
}

void tst_FilterProxies::kitFilter_data()
{
    QTest::addColumn<int>("filter");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("accepted");
    using F = FilteredKitsModel;
    // Kits in row order: k1 (fully online), k2 (one sensor offline), k3 (no sensors).
    QTest::newRow("online") << int(F::SHOW_ONLINE) << QStringList() << QStringList({ "k1" });
    // A kit named in the id list is left out even when it passes the online filter.
    QTest::newRow("online, listed kit left out") << int(F::SHOW_ONLINE) << QStringList({ "k1" }) << QStringList();
    QTest::newRow("available") << int(F::SHOW_AVAILABLE) << QStringList() << QStringList({ "k1", "k2", "k3" });
    // "zz" matches no kit and is ignored; only k2 is removed from the available set.
    QTest::newRow("available, listed kits left out")
        << int(F::SHOW_AVAILABLE) << QStringList({ "k2", "zz" }) << QStringList({ "k1", "k3" });
    // k3 has no sensors and still counts as not fully online.
    QTest::newRow("not fully online") << int(F::SHOW_OFFLINE) << QStringList() << QStringList({ "k2", "k3" });
    QTest::newRow("with ids: empty list shows nothing") << int(F::SHOW_WITH_IDS) << QStringList() << QStringList();
    // The order of the id list does not matter: accepted rows keep the source order.
    QTest::newRow("with ids") << int(F::SHOW_WITH_IDS) << QStringList({ "k3", "k1" }) << QStringList({ "k1", "k3" });
    // 7 is outside the kit filter modes used here.
    QTest::newRow("unknown filter shows nothing") << 7 << QStringList() << QStringList();
}

void tst_FilterProxies::kitFilter()
{
    QFETCH(int, filter);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, accepted);
    buildDevices();
    // Maps the row labels to the hex ids that IdRole reads. "zz" maps to itself, so an id that no
    // kit has can be passed.
    const QMap<QString, QString> hexOf { { "k1", "c1" }, { "k2", "c2" }, { "k3", "c3" }, { "zz", "zz" } };
    // Removes kit d1 from buildDevices from the model, so only the three kits below are rows.
    kitModel->clear();
    // Kits are added in reverse of the row order that the expected lists use (c1, c2, c3).
    kitModel->addKit(kit(0xc3, 0, 0));
    kitModel->addKit(kit(0xc2, 0x1, 0x2));
    kitModel->addKit(kit(0xc1, 0x1, 0x6));
    FilteredKitsModel proxy(kitModel.get(), FilteredKitsModel::KitsFilter(filter), controller.get(), devModel.get());
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QStringList hexIds;
    for (const QString& id : qAsConst(ids))
        hexIds << hexOf.value(id);
    QSignalSpy count(&proxy, &FilteredKitsModel::modelCountChanged);
    proxy.showWithIDs(hexIds);
    // showWithIDs announces exactly once, even for an empty list or one that changes nothing.
    QCOMPARE(count.count(), 1);
    QStringList expected;
    for (const QString& id : qAsConst(accepted))
        expected << hexOf.value(id);
    QCOMPARE(columnTexts(proxy, IdKitModel::IdRole), expected);
}

void tst_FilterProxies::kitListFromMeasurement()
{
    buildDevices();
    FilteredKitsModel withIds(kitModel.get(), FilteredKitsModel::SHOW_WITH_IDS, controller.get(), devModel.get());
    DrimKit* listed = kit(0xe1, 0x1, 0);
    kitModel->addKit(listed);
    auto* measurement = new Measurement(nullptr, 0x88);
    measurement->setMeasurementType(CorvenHelper::DRIM);
    // Kit e1 is copied into measurement 88, which makes it the kit that the measurement id
    // selects.
    QVERIFY(measurement->copyKitToMeasurement(listed));
    controller->addMeasurementOnHostToList(measurement);
    withIds.setMeasurementID(QStringLiteral("88"));
    QCOMPARE(columnTexts(withIds, IdKitModel::IdRole), QStringList({ "e1" }));
    // No measurement 99 exists on the host, so nothing is listed.
    withIds.setMeasurementID(QStringLiteral("99"));
    QCOMPARE(withIds.rowCount(), 0);
    // The host list is cleared before the delete so no model keeps a pointer to the freed
    // measurement.
    controller->getMeasurementsOnHostModel()->clear();
    delete measurement;
}

void tst_FilterProxies::measurementFilter_data()
{
    QTest::addColumn<int>("filter");
    QTest::addColumn<qint64>("boundMs");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("accepted");
    using F = FilteredMeasurementsModel;
    // Rows: pending "a" at 10:00:02, active "b" at 10:00:01, finished "a" at 10:00:00.
    const qint64 none = -1;
    // boundMs -1 means no date bound; otherwise the bound is that many milliseconds after kTen.
    // Stopped maps to finished, running to active and configured to pending.
    QTest::newRow("any state") << int(F::FILTER_ANYSTATE) << none << "" << QStringList({ "10", "11", "12" });
    QTest::newRow("pending") << int(F::FILTER_PENDING) << none << "" << QStringList({ "10" });
    QTest::newRow("active") << int(F::FILTER_ACTIVE) << none << "" << QStringList({ "11" });
    QTest::newRow("finished") << int(F::FILTER_FINISHED) << none << "" << QStringList({ "12" });
    // 1000 ms puts the bound at 10:00:01, exactly the start of 11. Only a start strictly later
    // passes, which leaves 10.
    QTest::newRow("started exactly at the bound: left out")
        << int(F::FILTER_ANYSTATE) << qint64(1000) << "" << QStringList({ "10" });
    // 999 ms puts the bound 1 ms before 11 starts, so 11 passes while 12, at 10:00:00, does not.
    QTest::newRow("started a millisecond after the bound")
        << int(F::FILTER_ANYSTATE) << qint64(999) << "" << QStringList({ "10", "11" });
    QTest::newRow("label") << int(F::FILTER_ANYSTATE) << none << "a" << QStringList({ "10", "12" });
    QTest::newRow("label is case-sensitive") << int(F::FILTER_ANYSTATE) << none << "A" << QStringList();
    QTest::newRow("label and state") << int(F::FILTER_FINISHED) << none << "a" << QStringList({ "12" });
}

void tst_FilterProxies::measurementFilter()
{
    QFETCH(int, filter);
    QFETCH(qint64, boundMs);
    QFETCH(QString, label);
    QFETCH(QStringList, accepted);
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::VESKA));
    MeasurementsModel model;
    std::vector<std::unique_ptr<Measurement>> owned;
    const QList<int> kitStates { VeskaKit::STATE_STOPPED, VeskaKit::STATE_RUNNING, VeskaKit::STATE_CONFIGURED };
    const QStringList labels { "a", "b", "a" };
    for (int i = 0; i < 3; ++i) {
        // Ids count down (0x12, 0x11, 0x10) as start times go up, so the newest measurement has
        // the smallest id and comes first.
        owned.push_back(std::make_unique<Measurement>(nullptr, 0x12 - i));
        Measurement* m = owned.back().get();
        m->setStartTime(kTen.addSecs(i));
        m->setLabel(labels.at(i));
        VeskaKit veska(0x20 + i);
        veska.setKitAttribute(VeskaKit::ATTR_KIT_STATE, kitStates.at(i));
        QVERIFY(m->copyKitToMeasurement(&veska));
        model.addMeasurement(m);
    }
    // Status is refreshed once all three measurements are in the model and before the proxy reads
    // them.
    model.updateMeasurementsStatus();
    FilteredMeasurementsModel proxy(&model, FilteredMeasurementsModel::Filter(filter));
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy count(&proxy, &FilteredMeasurementsModel::modelCountChanged);
    // A negative bound becomes a null QDateTime, which this test uses for no date bound.
    proxy.showFromDate(boundMs < 0 ? QDateTime() : kTen.addMSecs(boundMs));
    proxy.showFromMeasurementName(label);
    // Each of the two setter calls announces once, even when the accepted rows stay the same.
    QCOMPARE(count.count(), 2);
    QCOMPARE(columnTexts(proxy, MeasurementsModel::MeasurementIDRole), accepted);
    proxy.showFromDate(QDateTime());
    proxy.showFromMeasurementName(QString());
    // With both bounds cleared only the state filter remains. That keeps all three rows, or one
    // row because each state has a single measurement.
    QCOMPARE(proxy.rowCount(), filter == FilteredMeasurementsModel::FILTER_ANYSTATE ? 3 : 1);
}

// A stopped measurement whose sensors' data are not all uploaded is listed as active, and moves
// to the finished list as the last sensor is marked uploaded (and back when its data go).
void tst_FilterProxies::stoppedMeasurementFinishedOnceUploaded()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::VESKA));
    MeasurementsModel model;
    Measurement stopped(nullptr, 0x31);
    VeskaKit veska(0x41);
    veska.setKitAttribute(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_STOPPED);
    QVERIFY(stopped.copyKitToMeasurement(&veska));
    stopped.addDeviceToMeasurement(0xa1);
    stopped.addDeviceToMeasurement(0xb2);
    // Sensor b2 counts as uploaded and a1 does not.
    stopped.addUploadedDevice(0xb2);
    model.addMeasurement(&stopped);
    model.updateMeasurementsStatus();
    // The stored state is finished, yet the active proxy still lists the measurement because a1 is
    // not uploaded.
    QCOMPARE(int(stopped.getStorableState()), int(Measurement::MEASUREMENT_FINISHED));
    FilteredMeasurementsModel active(&model, FilteredMeasurementsModel::FILTER_ACTIVE);
    FilteredMeasurementsModel finished(&model, FilteredMeasurementsModel::FILTER_FINISHED);
    QAbstractItemModelTester tester(&finished, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(columnTexts(active, MeasurementsModel::MeasurementIDRole), QStringList({ "31" }));
    QCOMPARE(finished.rowCount(), 0);

    // No status refresh is called here, so the proxies must re-filter when the upload mark
    // changes.
    stopped.addUploadedDevice(0xa1);
    QCOMPARE(active.rowCount(), 0);
    QCOMPARE(columnTexts(finished, MeasurementsModel::MeasurementIDRole), QStringList({ "31" }));

    stopped.setDeviceNotUploaded(0xa1);
    QCOMPARE(columnTexts(active, MeasurementsModel::MeasurementIDRole), QStringList({ "31" }));
    QCOMPARE(finished.rowCount(), 0);
    // stopped is destroyed before model, so the model is emptied first and never holds a freed
    // pointer.
    model.clear();
}

void tst_FilterProxies::beltFilter()
{
    HrBeltModel belts;
    HrBeltDevice first(kTen, 0xa1, -50, "t2", "one");
    HrBeltDevice second(kTen.addSecs(1), 0xa2, -50, "t2", "two");
    belts.addHrBelt(&first);
    belts.addHrBelt(&second);
    FilteredHrBeltModel all(&belts, FilteredHrBeltModel::SHOW_ALL, kitModel.get());
    FilteredHrBeltModel unassigned(&belts, FilteredHrBeltModel::SHOW_UNASSIGNED, kitModel.get());
    FilteredHrBeltModel withoutKits(&belts, FilteredHrBeltModel::SHOW_UNASSIGNED, nullptr);
    QAbstractItemModelTester tester(&all, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The newer belt, added last, is in row 0; the address role reads as uppercase hex.
    QCOMPARE(columnTexts(all, HrBeltModel::BtAddressRole), QStringList({ "A2", "A1" }));
    // Only the activity kit model knows which belts its kits hold.
    QCOMPARE(unassigned.rowCount(), 0);
    // A null kit model also leaves the unassigned list empty.
    QCOMPARE(withoutKits.rowCount(), 0);
    QSignalSpy count(&all, &FilteredHrBeltModel::modelCountChanged);
    belts.clear();
    // A reset announces once on the proxy.
    QCOMPARE(count.count(), 1);
    QCOMPARE(all.getModelCount(), 0);
}

void tst_FilterProxies::activityKitListsFollowTheirSource()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::VESKA));
    const QString activitySensor = QStringLiteral("180927101010V1QE");
    // Row order becomes 0x22, 0x21, 0x12, 0x11, and only 0x22 is offline; devices.back() is 0x22.
    for (quint64 serial : { 0x11, 0x12, 0x21, 0x22 })
        devModel->prependItem(device(serial, activitySensor, serial != 0x22, 0));
    VeskaKitModel kits(devModel.get(), controller.get(), false);
    FilteredKitsModel online(&kits, FilteredKitsModel::SHOW_ONLINE, controller.get(), devModel.get());
    FilteredKitsModel available(&kits, FilteredKitsModel::SHOW_AVAILABLE, controller.get(), devModel.get());
    FilteredKitsModel withIds(&kits, FilteredKitsModel::SHOW_WITH_IDS, controller.get(), devModel.get());
    FilteredDevicesModel unassigned(devModel.get(), FilteredDevicesModel::SHOW_UNASSIGNED, controller.get(), &kits);
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    // The item model tester checks the source kit model too, not only the proxies.
    for (QAbstractItemModel* proxy : std::initializer_list<QAbstractItemModel*>{ &kits, &online, &available, &withIds, &unassigned })
        testers.push_back(std::make_unique<QAbstractItemModelTester>(
            proxy, QAbstractItemModelTester::FailureReportingMode::QtTest));
    QSignalSpy onlineCount(&online, &FilteredKitsModel::modelCountChanged);

    // Each call returns the new kit's id. first holds 0x11 and 0x12, both online; second holds
    // 0x21 and the offline 0x22.
    const QString first = kits.createKitQML("first", "11", "12", "", "", "");
    const QString second = kits.createKitQML("second", "21", "22", "", "", "");
    QCOMPARE(columnTexts(online, VeskaKitModel::KitNameRole), QStringList({ "first" }));
    QCOMPARE(available.getModelCount(), 2);
    // One announcement per created kit.
    QCOMPARE(onlineCount.count(), 2);
    unassigned.updateFilter();
    // All four devices now belong to a kit, so none is unassigned.
    QCOMPARE(unassigned.getModelCount(), 0);

    // The second kit's backpack sensor comes online: the kit enters, its count is announced.
    devices.back()->setOnline(true);
    QCOMPARE(online.getModelCount(), 2);
    QCOMPARE(onlineCount.count(), 3);

    withIds.showWithIDs({ second });
    QCOMPARE(columnTexts(withIds, VeskaKitModel::KitNameRole), QStringList({ "second" }));
    available.showWithIDs({ second });
    // second is listed, so the available proxy shows only first.
    QCOMPARE(columnTexts(available, VeskaKitModel::KitNameRole), QStringList({ "first" }));

    // Removal, reset and a reload from the kit folder.
    kits.deleteKitByIdQML(second);
    QCOMPARE(withIds.getModelCount(), 0);
    QCOMPARE(online.getModelCount(), 1);
    unassigned.updateFilter();
    // Deleting second frees 0x21 and 0x22, listed in source row order.
    QCOMPARE(columnTexts(unassigned, DevicesModel::DeviceSerialRole), QStringList({ "22", "21" }));
    kits.clear();
    QCOMPARE(online.getModelCount(), 0);
    // The spy is made after the reset so it counts only the reload's signals.
    QSignalSpy reloaded(&online, &FilteredKitsModel::modelCountChanged);
    kits.reloadStorables();
    // QTRY polls and runs the event loop for up to 5 s, so the reloaded kit may arrive after
    // reloadStorables returns.
    QTRY_COMPARE_WITH_TIMEOUT(online.getModelCount(), 1, 5000);
    QVERIFY(reloaded.count() >= 1);
    // The reload finds first only: deleting second removed it for good, while clear left first to
    // be read back.
    QCOMPARE(kits.getKitIDs(), QStringList({ first }));
    // The reloaded kit objects are the model's to keep; the test frees them.
    QList<Storable*> loaded = *kits.getDataList();
    kits.clear();
    qDeleteAll(loaded);
}

void tst_FilterProxies::unassignedBeltsOfActivityKits()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(CorvenHelper::VESKA));
    HrBeltModel belts;
    VeskaKitModel kits(devModel.get(), controller.get(), false);
    // Belts that a kit names reach the belt model through this connection.
    connect(&kits, &VeskaKitModel::foundKitHrBelt, &belts, &HrBeltModel::addHrBelt);
    FilteredHrBeltModel unassigned(&belts, FilteredHrBeltModel::SHOW_UNASSIGNED, &kits);
    QAbstractItemModelTester tester(&unassigned, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy count(&unassigned, &FilteredHrBeltModel::modelCountChanged);
    belts.HeartBeltFound(QStringLiteral("00:1A:7D:DA:71:13"), QStringLiteral("t2"), -60, QStringLiteral("one"));
    belts.HeartBeltFound(QStringLiteral("00:1A:7D:DA:71:14"), QStringLiteral("t2"), -70, QStringLiteral("two"));
    QCOMPARE(unassigned.getModelCount(), 2);
    // One announcement for each belt found.
    QCOMPARE(count.count(), 2);

    // A kit takes the first belt; a kit with a belt not seen yet lists it, as held.
    kits.createKitQML("kit", "a1", "", "1A7DDA7113", "one", "t2");
    kits.createKitQML("other", "a2", "", "C0FFEE", "three", "t2");
    // The third row is the unseen belt of "other", added through the connection.
    QCOMPARE(belts.rowCount(), 3);
    unassigned.updateFilter();
    // "one" is held by "kit" and "three" by "other", which leaves "two".
    QCOMPARE(columnTexts(unassigned, HrBeltModel::NameRole), QStringList({ "two" }));
    QCOMPARE(unassigned.getModelCount(), 1);
    // The belt records that the kits announced are the belt model's to keep.
    QList<Storable*> listed = *belts.getDataList();
    belts.setEraseFileOnRemove(false);
    belts.clear();
    // Clearing the source announces and empties the proxy.
    QCOMPARE(unassigned.getModelCount(), 0);
    qDeleteAll(listed);
    // The kits made by createKitQML are freed by the test after the model lets go of them.
    QList<Storable*> created = *kits.getDataList();
    kits.clear();
    qDeleteAll(created);
}

QTEST_GUILESS_MAIN(tst_FilterProxies)
#include "tst_filterproxies.moc"
