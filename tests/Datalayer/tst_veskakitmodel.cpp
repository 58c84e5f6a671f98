/*
 * Checks VeskaKitModel as an item model and as the driver of each kit's state. Helpers put
 * CorventeDevices in a chosen state into the device model, create kit templates the test owns, and
 * bind a measurement holding a copy of kit 1 to a new model watched by a QAbstractItemModelTester.
 * Device row changes, upload marks and failed uploads are fed to the model. QSignalSpys on
 * stopKit, startUploadKit and startProcessKit record what it asks for, while the kit state is read
 * back from the copy and the stored file. Further cases cover state corrections on load, old
 * measurement files, copying kits into measurements and the per-kit statistics.
 */
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/HrBeltDevice.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/VeskaKit.h"
#include "Datalayer/VeskaKitModel.h"
#include "ModelTesting.h"
#include "TestSession.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
// kit() uses these as hip and backpack serials, written in hexadecimal.
constexpr quint64 kHip = 0xa1;
constexpr quint64 kBackpack = 0xb2;
// The ID of every bound measurement; as hexadecimal "5e" it names the measurement's data folder
// and file.
constexpr quint64 kMeasurement = 0x5e;
// A device state meaning "not in the device list".
constexpr int kUnlisted = -1;

using ModelTesting::columnTexts;

int stateOf(Kit* kit)
{
    // The state attribute read as an int, to compare with the VeskaKit state values.
    return kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt();
}
} // namespace

// The activity kit model: roles, kit creation and belts, the automatic kit state machine, the
// state corrections when a measurement is loaded and the copies into a measurement.
class tst_VeskaKitModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rowsRolesAndOrder();
    void stateTexts_data();
    void stateTexts();
    void stateMachine_data();
    void stateMachine();
    void uploadsOnlyAdvance_data();
    void uploadsOnlyAdvance();
    void failedUploadStopsKit_data();
    void failedUploadStopsKit();
    void resetProcessed();
    void statesCorrectedOnLoad_data();
    void statesCorrectedOnLoad();
    void oldMeasurementFileMarksUploads_data();
    void oldMeasurementFileMarksUploads();
    void copiesIntoMeasurement();
    void availabilityAndSubjectValues();
    void kitStats();

private:
    CorventeDevice* addDevice(quint64 serial, int state);
    // Creates a template kit the test owns; a serial of 0 leaves that sensor's attribute unset.
    VeskaKit* kit(quint64 id, const QString& name, quint64 hip = kHip, quint64 backpack = kBackpack);
    // A measurement (owned by the test) holding a configured copy of one kit, shown by a new
    // kit-in-measurement model.
    void bindMeasurement(bool automatic, bool stopPassed);
    // The measurement's copy of kit 1, not the template from kit(); the model's state changes show
    // on this copy.
    VeskaKit* shownKit() const { return qobject_cast<VeskaKit*>(measurement->getKit(0x1)); }
    // Writes an empty track-list file: the device's data count as present.
    void markUploadedFilesPresent(quint64 serial);

    QTemporaryDir tmp;
    std::unique_ptr<DevicesModel> devModel;
    // The devices belong to the test; cleanup clears them after the device model that lists them.
    std::vector<std::unique_ptr<CorventeDevice>> devices;
    // Templates from kit(); measurements get copies of them and models get pointers.
    std::vector<std::unique_ptr<Kit>> kits;
    std::unique_ptr<Measurement> measurement;
    std::unique_ptr<VeskaKitModel> model;
    // Built before the model is loaded, so it checks the signals the load emits.
    std::unique_ptr<QAbstractItemModelTester> tester;
};

void tst_VeskaKitModel::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
    // QSignalSpy stores these pointer arguments, so the types must be registered before
    // value<Kit*>() and value<HrBeltDevice*>() can read them back.
    qRegisterMetaType<Kit*>();
    qRegisterMetaType<HrBeltDevice*>();
}

void tst_VeskaKitModel::init()
{
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + QLatin1String(QTest::currentTestFunction())));
    QVERIFY(CorvenHelper::getInstance()->assureAllDirectoriesExist());
    TestSupport::setSetting("selectedApp", int(CorvenHelper::VESKA));
    devModel = std::make_unique<DevicesModel>();
}

void tst_VeskaKitModel::cleanup()
{
    // The tester first, then the model it watches, then the measurement's kit copies and the
    // measurement.
    tester.reset();
    model.reset();
    if (measurement) {
        // The measurement's kit copies are its own.
        qDeleteAll(*measurement->getKitList());
        measurement->getKitList()->clear();
    }
    measurement.reset();
    kits.clear();
    devModel.reset();
    devices.clear();
}

CorventeDevice* tst_VeskaKitModel::addDevice(quint64 serial, int state)
{
    // An unlisted sensor adds nothing, so the model finds no device for that serial.
    if (state == kUnlisted)
        return nullptr;
    devices.push_back(std::make_unique<CorventeDevice>(serial, QStringLiteral("-")));
    CorventeDevice* device = devices.back().get();
    // 4000 reads as "4.00" in the battery role.
    device->setBatVoltage(4000);
    // Only STATE_NOT_CONNECTED is offline; any other state counts as online.
    device->setOnline(state != CorventeDevice::STATE_NOT_CONNECTED);
    device->setState(CorventeDevice::DeviceState(state));
    devModel->prependItem(device);
    return device;
}

VeskaKit* tst_VeskaKitModel::kit(quint64 id, const QString& name, quint64 hip, quint64 backpack)
{
    auto* created = new VeskaKit(id);
    created->setKitAttribute(VeskaKit::ATTR_KIT_NAME, name);
    if (hip)
        created->setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, QString::number(hip, 16));
    if (backpack)
        created->setKitAttribute(VeskaKit::ATTR_BACKPACK_SERIAL, QString::number(backpack, 16));
    kits.emplace_back(created);
    return created;
}

void tst_VeskaKitModel::bindMeasurement(bool automatic, bool stopPassed)
{
    // The mode is set before the model is built and loaded.
    TestSupport::setSetting("VESKA/AutomaticMode", automatic);
    measurement = std::make_unique<Measurement>(nullptr, kMeasurement);
    measurement->setMeasurementType(1);
    const QDateTime now = QDateTime::currentDateTime();
    measurement->setStartTime(now.addSecs(-3600));
    // The start was an hour ago; the stop either passed a minute ago or lies an hour ahead, which
    // is what the stopPassed cases rely on.
    measurement->setStopTime(stopPassed ? now.addSecs(-60) : now.addSecs(3600));
    QVERIFY(measurement->copyKitToMeasurement(kit(0x1, QStringLiteral("Anna"))));
    model = std::make_unique<VeskaKitModel>(devModel.get(), nullptr, true);
    tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(model->loadKitsForMeasurement(measurement.get()));
    // Runs pending deferred deletes left by the load before the test looks at the kit copy.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(shownKit());
}

void tst_VeskaKitModel::markUploadedFilesPresent(quint64 serial)
{
    const QString id = QString::number(kMeasurement, 16);
    const QString folder = CorvenHelper::getDataPath() + id + QLatin1Char('/');
    QVERIFY(QDir().mkpath(folder));
    // Named <measurement>_<serial>.tst in hexadecimal, as in 5e_a1.tst for the hip sensor; opening
    // for writing creates the empty file.
    QFile file(folder + id + QLatin1Char('_') + QString::number(serial, 16) + QStringLiteral(".tst"));
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void tst_VeskaKitModel::rowsRolesAndOrder()
{
    // The hip sensor is listed idle and charging; the backpack sensor b2 is not listed.
    addDevice(kHip, CorventeDevice::STATE_IDLE)->setIsCharging(true);
    // A model with no controller and no bound measurement.
    VeskaKitModel kits(devModel.get(), nullptr, false);
    QAbstractItemModelTester check(&kits, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy belts(&kits, &VeskaKitModel::foundKitHrBelt);
    QSignalSpy count(&kits, &VeskaKitModel::modelCountChanged);

    // The arguments are name, hip serial, backpack serial, belt address, belt name and belt type;
    // the returned text is the new kit's ID.
    const QString bravo = kits.createKitQML("bravo", "a1", "b2", "A0B1C2D3E4", "Polar H7", "t2");
    QCOMPARE(belts.count(), 1);
    // The test deletes the belt announced by foundKitHrBelt; takeFirst also empties the spy, so
    // the next count checks only the next kit.
    std::unique_ptr<HrBeltDevice> belt(belts.takeFirst().at(0).value<HrBeltDevice*>());
    QCOMPARE(belt->getBtAddress(), QStringLiteral("A0B1C2D3E4"));
    QCOMPARE(belt->getName(), QStringLiteral("Polar H7"));
    QCOMPARE(belt->getType(), QStringLiteral("t2"));
    // A new belt has no reading yet: RSSI -127 and last update at epoch 0.
    QCOMPARE(int(belt->getRssi()), -127);
    QCOMPARE(belt->getLastUpdate().toSecsSinceEpoch(), qint64(0));
    // Without a belt address no belt is announced.
    const QString alpha = kits.createKitQML("Alpha", "c3", "", "", "", "");
    QCOMPARE(belts.count(), 0);
    // Each created kit changes the count once.
    QCOMPARE(count.count(), 2);

    QCOMPARE(columnTexts(kits, VeskaKitModel::KitNameRole), QStringList({ "Alpha", "bravo" }));
    // Each kit is saved as <ID>.tsk in the kit folder.
    QVERIFY(QFile::exists(CorvenHelper::getKitPath() + bravo + QStringLiteral(".tsk")));
    QCOMPARE(kits.roleNames().size(), 17);
    QCOMPARE(kits.roleNames().value(VeskaKitModel::KitStateRole), QByteArray("KitCurrentState"));

    const auto value = [&](int role) { return kits.getDataByID(bravo, role); };
    QCOMPARE(value(VeskaKitModel::KitIDRole).toString(), bravo);
    QCOMPARE(value(VeskaKitModel::KitStateRole).toInt(), int(VeskaKit::STATE_CONFIGURED));
    QCOMPARE(value(VeskaKitModel::HipDeviceRole).toString(), QStringLiteral("a1"));
    QCOMPARE(value(VeskaKitModel::BackpackDeviceRole).toString(), QStringLiteral("b2"));
    QCOMPARE(value(VeskaKitModel::HrAddressRole).toString(), QStringLiteral("A0B1C2D3E4"));
    QCOMPARE(value(VeskaKitModel::HrNameRole).toString(), QStringLiteral("Polar H7"));
    QCOMPARE(value(VeskaKitModel::HrTypeRole).toString(), QStringLiteral("t2"));
    QCOMPARE(value(VeskaKitModel::HipOnlineRole).toBool(), true);
    // Battery, online and charging come from the listed hip device.
    QCOMPARE(value(VeskaKitModel::HipBatteryRole).toString(), QStringLiteral("4.00"));
    QCOMPARE(value(VeskaKitModel::HipChargingRole).toBool(), true);
    // The backpack sensor is not listed: it reads false.
    QCOMPARE(value(VeskaKitModel::BackpackOnlineRole), QVariant(false));
    QCOMPARE(value(VeskaKitModel::BackpackBatteryRole), QVariant(false));
    QCOMPARE(value(VeskaKitModel::SelectedRole).toBool(), false);
    QCOMPARE(value(VeskaKitModel::RestingEnergyRole).toDouble(), 0.0);
    // Without a measurement the statistics are three dashes.
    QCOMPARE(value(VeskaKitModel::KitStatsRole).toStringList(), QStringList({ "-", "-", "-" }));
    // Only the named roles carry data; Qt::DisplayRole is empty.
    QVERIFY(!kits.data(kits.index(0, 0), Qt::DisplayRole).isValid());

    // Renaming re-sorts; selecting flags the kit; other roles change nothing.
    kits.setDataByID(alpha, "zulu", VeskaKitModel::KitNameRole);
    QCOMPARE(columnTexts(kits, VeskaKitModel::KitNameRole), QStringList({ "bravo", "zulu" }));
    kits.setDataByID(alpha, true, VeskaKitModel::SelectedRole);
    QCOMPARE(kits.getDataByID(alpha, VeskaKitModel::SelectedRole).toBool(), true);
    // The kit ID role is read-only: writing it leaves the ID as it was.
    kits.setDataByID(alpha, "x", VeskaKitModel::KitIDRole);
    QCOMPARE(kits.getDataByID(alpha, VeskaKitModel::KitIDRole).toString(), alpha);
    // Writing the hip role stores the serial text in the kit attribute.
    kits.setDataByID(bravo, "d4", VeskaKitModel::HipDeviceRole);
    QCOMPARE(kits.getKitAttributeQML(bravo, VeskaKit::ATTR_HIP_SERIAL), QStringLiteral("d4"));

    QVERIFY(kits.isHrAssigned("A0B1C2D3E4"));
    // Belt addresses are matched with their letter case.
    QVERIFY(!kits.isHrAssigned("a0b1c2d3e4"));

    kits.deleteKitByIdQML(bravo);
    QCOMPARE(kits.rowCount(), 1);
    // Deleting removes the row and the kit file, and frees the belt address.
    QVERIFY(!QFile::exists(CorvenHelper::getKitPath() + bravo + QStringLiteral(".tsk")));
    QVERIFY(!kits.isHrAssigned("A0B1C2D3E4"));
}

void tst_VeskaKitModel::stateTexts_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    // State numbers 0 to 7 have texts; 8 and -1 read "Unknown Kit State".
    QTest::newRow("configured") << 0 << "Idle";
    QTest::newRow("initialized") << 1 << "Initializing";
    QTest::newRow("running") << 2 << "Running";
    QTest::newRow("stopped") << 3 << "Stopped";
    QTest::newRow("uploaded") << 4 << "Uploaded";
    QTest::newRow("processed") << 5 << "Processed";
    QTest::newRow("uploading") << 6 << "Uploading";
    QTest::newRow("processing") << 7 << "Processing";
    QTest::newRow("8 is no state") << 8 << "Unknown Kit State";
    QTest::newRow("negative") << -1 << "Unknown Kit State";
}

void tst_VeskaKitModel::stateTexts()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    VeskaKitModel kits(devModel.get(), nullptr, false);
    QCOMPARE(kits.kitStateToString(state), text);
}

void tst_VeskaKitModel::stateMachine_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("hip");
    QTest::addColumn<int>("backpack");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<bool>("stopPassed");
    // processedNow marks the kit as processed by the current Veska processor before the machine
    // runs.
    QTest::addColumn<bool>("processedNow");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("request");

    using K = VeskaKit;
    using D = CorventeDevice;
    const int idle = D::STATE_IDLE, waiting = D::STATE_WAIT_RECORD, recording = D::STATE_RUNNING;
    const int offline = D::STATE_NOT_CONNECTED;
    // A configured kit is left alone even with both sensors recording after the stop time.
    QTest::newRow("configured: nothing, whatever the sensors do")
        << int(K::STATE_CONFIGURED) << recording << recording << true << true << false << int(K::STATE_CONFIGURED) << "";
    QTest::newRow("initialized, both waiting: running")
        << int(K::STATE_INITIALIZED) << waiting << waiting << true << false << false << int(K::STATE_RUNNING) << "";
    // Both recording counts as started, so the kit runs; the stop time has passed, so a stop is
    // requested in the same step.
    QTest::newRow("initialized, both recording after the stop time: running, then stop")
        << int(K::STATE_INITIALIZED) << recording << recording << true << true << false << int(K::STATE_RUNNING)
        << "stop";
    QTest::newRow("initialized, one recording, one waiting: stays")
        << int(K::STATE_INITIALIZED) << recording << waiting << true << true << false << int(K::STATE_INITIALIZED) << "";
    QTest::newRow("running, both idle before the stop time: stopped")
        << int(K::STATE_RUNNING) << idle << idle << true << false << false << int(K::STATE_STOPPED) << "";
    // Both quiet after the stop time: the kit goes through stopped straight to uploading with one
    // upload request.
    QTest::newRow("running, both idle after the stop time: stopped and uploading at once")
        << int(K::STATE_RUNNING) << idle << idle << true << true << false << int(K::STATE_UPLOADING) << "upload";
    QTest::newRow("running, recording after the stop time: stop requested")
        << int(K::STATE_RUNNING) << recording << idle << true << true << false << int(K::STATE_RUNNING) << "stop";
    // An offline or unlisted sensor keeps the kit from counting as quiet, so the passed stop time
    // asks for a stop instead.
    QTest::newRow("running, one sensor not connected: not quiet")
        << int(K::STATE_RUNNING) << idle << offline << true << true << false << int(K::STATE_RUNNING) << "stop";
    QTest::newRow("running, one sensor not listed: not quiet")
        << int(K::STATE_RUNNING) << idle << kUnlisted << true << true << false << int(K::STATE_RUNNING) << "stop";
    QTest::newRow("running, recording before the stop time: nothing")
        << int(K::STATE_RUNNING) << recording << recording << true << false << false << int(K::STATE_RUNNING) << "";
    // Manual mode makes no request even after the stop time.
    QTest::newRow("running, recording after the stop time, manual mode: nothing")
        << int(K::STATE_RUNNING) << recording << recording << false << true << false << int(K::STATE_RUNNING) << "";
    QTest::newRow("stopped, quiet after the stop time: upload")
        << int(K::STATE_STOPPED) << idle << idle << true << true << false << int(K::STATE_UPLOADING) << "upload";
    QTest::newRow("stopped, quiet before the stop time: stays")
        << int(K::STATE_STOPPED) << idle << idle << true << false << false << int(K::STATE_STOPPED) << "";
    QTest::newRow("stopped, manual mode: stays")
        << int(K::STATE_STOPPED) << idle << idle << false << true << false << int(K::STATE_STOPPED) << "";
    // A sensor still waiting to record keeps a stopped kit from uploading.
    QTest::newRow("stopped, a sensor still waiting: stays")
        << int(K::STATE_STOPPED) << waiting << idle << true << true << false << int(K::STATE_STOPPED) << "";
    QTest::newRow("uploaded: processing")
        << int(K::STATE_UPLOADED) << idle << idle << true << false << false << int(K::STATE_PROCESSING) << "process";
    QTest::newRow("uploaded, manual mode: stays")
        << int(K::STATE_UPLOADED) << idle << idle << false << true << false << int(K::STATE_UPLOADED) << "";
    QTest::newRow("processed with the current version: stays")
        << int(K::STATE_PROCESSED) << idle << idle << true << true << true << int(K::STATE_PROCESSED) << "";
    // Without the current processor mark a processed kit is processed again, even in manual mode.
    QTest::newRow("processed with an older version, manual mode: processing again")
        << int(K::STATE_PROCESSED) << idle << idle << false << false << false << int(K::STATE_PROCESSING) << "process";
    // Uploading and processing kits wait for their result and ask nothing.
    QTest::newRow("uploading: waits")
        << int(K::STATE_UPLOADING) << idle << idle << true << true << false << int(K::STATE_UPLOADING) << "";
    QTest::newRow("processing: waits")
        << int(K::STATE_PROCESSING) << idle << idle << true << true << false << int(K::STATE_PROCESSING) << "";
}

void tst_VeskaKitModel::stateMachine()
{
    QFETCH(int, state);
    QFETCH(int, hip);
    QFETCH(int, backpack);
    QFETCH(bool, automatic);
    QFETCH(bool, stopPassed);
    QFETCH(bool, processedNow);
    QFETCH(int, expected);
    QFETCH(QString, request);

    addDevice(kHip, hip);
    addDevice(kBackpack, backpack);
    bindMeasurement(automatic, stopPassed);
    VeskaKit* kit = shownKit();
    // The state and processor mark are set before the spies exist, so the spies see only the
    // requests of the run below.
    kit->setKitState(VeskaKit::ATTR_KIT_STATE, state);
    if (processedNow)
        kit->setIsProcessed(VeskaKitModel::kVeskaProcessorId);
    QSignalSpy stop(model.get(), &KitModel::stopKit);
    QSignalSpy upload(model.get(), &KitModel::startUploadKit);
    QSignalSpy process(model.get(), &KitModel::startProcessKit);

    // A change of the hip sensor's row runs the machine, as a state reply would.
    if (!devices.empty())
        devModel->ItemChanged(devices.front().get());
    else
        model->updateKitState(kit);

    // The machine has already run inside ItemChanged or updateKitState, so its result can be read
    // at once.
    QCOMPARE(stateOf(kit), expected);
    // Each request is emitted once or not at all, and carries the kit, plus the measurement ID for
    // upload and processing and the Veska processor for processing.
    QCOMPARE(stop.count(), request == "stop" ? 1 : 0);
    QCOMPARE(upload.count(), request == "upload" ? 1 : 0);
    QCOMPARE(process.count(), request == "process" ? 1 : 0);
    if (request == "stop")
        QCOMPARE(stop.at(0).at(0).value<Kit*>(), kit);
    if (request == "upload") {
        QCOMPARE(upload.at(0).at(0).toULongLong(), kMeasurement);
        QCOMPARE(upload.at(0).at(1).value<Kit*>(), kit);
    }
    if (request == "process") {
        QCOMPARE(process.at(0).at(0).toULongLong(), kMeasurement);
        QCOMPARE(process.at(0).at(1).value<Kit*>(), kit);
        QCOMPARE(process.at(0).at(2).toInt(), int(ProcessorController::KVeskaProcessor));
    }
    // The stored file holds the state the model shows.
    QCOMPARE(model->getDataByID("1", VeskaKitModel::KitStateRole).toInt(), expected);
}

void tst_VeskaKitModel::uploadsOnlyAdvance_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("requests");
    QTest::newRow("uploading: uploaded, then processing") << int(VeskaKit::STATE_UPLOADING)
                                                          << int(VeskaKit::STATE_PROCESSING) << 1;
    QTest::newRow("stopped: uploaded, then processing") << int(VeskaKit::STATE_STOPPED)
                                                        << int(VeskaKit::STATE_PROCESSING) << 1;
    QTest::newRow("processed stays processed") << int(VeskaKit::STATE_PROCESSED) << int(VeskaKit::STATE_PROCESSED)
                                               << 0;
    QTest::newRow("processing stays processing") << int(VeskaKit::STATE_PROCESSING)
                                                 << int(VeskaKit::STATE_PROCESSING) << 0;
}

void tst_VeskaKitModel::uploadsOnlyAdvance()
{
    QFETCH(int, state);
    QFETCH(int, expected);
    QFETCH(int, requests);
    addDevice(kHip, CorventeDevice::STATE_IDLE);
    addDevice(kBackpack, CorventeDevice::STATE_IDLE);
    bindMeasurement(true, true);
    VeskaKit* kit = shownKit();
    // The kit carries the current processor mark, so a processed kit has nothing to redo.
    kit->setKitState(VeskaKit::ATTR_KIT_STATE, state);
    kit->setIsProcessed(VeskaKitModel::kVeskaProcessorId);
    QSignalSpy process(model.get(), &KitModel::startProcessKit);

    // Marking one sensor uploaded changes nothing; the state moves only once both sensors of the
    // kit are marked.
    measurement->addUploadedDevice(kHip);
    QCOMPARE(stateOf(kit), state);
    measurement->addUploadedDevice(kBackpack);
    // Uploading and stopped kits become uploaded and, in automatic mode, go straight on to
    // processing with one request; processed and processing kits keep their state.
    QCOMPARE(stateOf(kit), expected);
    QCOMPARE(process.count(), requests);
}

void tst_VeskaKitModel::failedUploadStopsKit_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<quint64>("failedMeasurement");
    QTest::addColumn<quint64>("failedSerial");
    QTest::addColumn<bool>("hipOnline");
    QTest::addColumn<int>("expected");
    using K = VeskaKit;
    QTest::newRow("uploading, its sensors online: stopped")
        << int(K::STATE_UPLOADING) << kMeasurement << kHip << true << int(K::STATE_STOPPED);
    QTest::newRow("uploading, the failed sensor offline: stopped")
        << int(K::STATE_UPLOADING) << kMeasurement << kHip << false << int(K::STATE_STOPPED);
    QTest::newRow("an upload of another measurement: unchanged")
        << int(K::STATE_UPLOADING) << kMeasurement + 1 << kHip << true << int(K::STATE_UPLOADING);
    // 0x99 belongs to no kit, and kMeasurement + 1 is not the bound measurement, so neither
    // failure touches the kit.
    QTest::newRow("a sensor of no kit: unchanged")
        << int(K::STATE_UPLOADING) << kMeasurement << Q_UINT64_C(0x99) << true << int(K::STATE_UPLOADING);
    QTest::newRow("processing: unchanged")
        << int(K::STATE_PROCESSING) << kMeasurement << kHip << true << int(K::STATE_PROCESSING);
}

// A sensor's upload that ends without its data takes its uploading kit back to stopped, stored.
// In automatic mode the kit is uploaded again only once a sensor of it was offline and came
// back, never at every device change (a sensor that keeps failing would be read over and over).
void tst_VeskaKitModel::failedUploadStopsKit()
{
    QFETCH(int, state);
    QFETCH(quint64, failedMeasurement);
    QFETCH(quint64, failedSerial);
    QFETCH(bool, hipOnline);
    QFETCH(int, expected);
    // The hip sensor is listed idle or not connected; the test later toggles it through this
    // pointer.
    CorventeDevice* hip = addDevice(kHip, hipOnline ? CorventeDevice::STATE_IDLE : CorventeDevice::STATE_NOT_CONNECTED);
    addDevice(kBackpack, CorventeDevice::STATE_IDLE);
    bindMeasurement(true, true);
    VeskaKit* kit = shownKit();
    kit->setKitState(VeskaKit::ATTR_KIT_STATE, state);
    QSignalSpy upload(model.get(), &KitModel::startUploadKit);

    model->deviceUploadFailed(failedSerial, failedMeasurement);
    QCOMPARE(stateOf(kit), expected);
    // A fresh kit loaded from the copy's file shows the new state was written to disk.
    VeskaKit stored(0);
    QVERIFY(stored.loadManualFromDisk(kit->getAbsoluteFileName()));
    QCOMPARE(stored.getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(), expected);
    // Only a stopped kit goes on to the reconnect check.
    if (expected != VeskaKit::STATE_STOPPED)
        return;
    // Device changes while the sensors stay as they are ask nothing.
    devModel->ItemChanged(devices.back().get());
    devModel->ItemChanged(hip);
    QCOMPARE(upload.count(), 0);
    QCOMPARE(stateOf(kit), int(VeskaKit::STATE_STOPPED));
    // The hip sensor goes offline (if it was not) and comes back idle: the kit is uploaded again.
    hip->setOnline(false);
    devModel->ItemChanged(hip);
    QCOMPARE(upload.count(), 0);
    // Back online and idle: one upload request, and the kit is uploading again.
    hip->setOnline(true);
    hip->setState(CorventeDevice::STATE_IDLE);
    devModel->ItemChanged(hip);
    QCOMPARE(upload.count(), 1);
    QCOMPARE(stateOf(kit), int(VeskaKit::STATE_UPLOADING));
}

void tst_VeskaKitModel::resetProcessed()
{
    addDevice(kHip, CorventeDevice::STATE_IDLE);
    addDevice(kBackpack, CorventeDevice::STATE_IDLE);
    bindMeasurement(true, true);
    VeskaKit* kit = shownKit();
    // Uploaded, not processed: the reset has nothing to do.
    kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_UPLOADED);
    QSignalSpy process(model.get(), &KitModel::startProcessKit);
    // Only a processed kit is reset.
    model->resetKitProcessed("1");
    QCOMPARE(stateOf(kit), int(VeskaKit::STATE_UPLOADED));
    QCOMPARE(process.count(), 0);

    kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_PROCESSED);
    // A processed kit with the current mark is reset: it goes to processing with one request,
    // signals more than one state change, and the processed count drops to 0.
    kit->setIsProcessed(VeskaKitModel::kVeskaProcessorId);
    QSignalSpy processedCount(model.get(), &VeskaKitModel::kitStateChanged);
    model->resetKitProcessed("1");
    QCOMPARE(stateOf(kit), int(VeskaKit::STATE_PROCESSING));
    QCOMPARE(process.count(), 1);
    QVERIFY(processedCount.count() >= 2);
    QCOMPARE(model->getKitsProcessed(), quint8(0));
    // An unknown ID changes nothing and asks nothing.
    model->resetKitProcessed("unknown");
    QCOMPARE(process.count(), 1);
}

void tst_VeskaKitModel::statesCorrectedOnLoad_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("hipData");
    QTest::addColumn<bool>("backpackData");
    QTest::addColumn<int>("shown");
    // An upload of the measurement goes while the page is opened again.
    QTest::addColumn<bool>("uploadGoing");
    using K = VeskaKit;
    // Each row gives the stored state, whether each sensor's data file exists, the state shown
    // after a new load, and whether an upload hold is open.
    QTest::newRow("left uploading: stopped") << int(K::STATE_UPLOADING) << false << false << int(K::STATE_STOPPED) << false;
    // Processing with both data files is shown as uploaded; without the backpack file it falls to
    // stopped.
    QTest::newRow("left processing with its data: uploaded")
        << int(K::STATE_PROCESSING) << true << true << int(K::STATE_UPLOADED) << false;
    QTest::newRow("left processing without backpack data: stopped")
        << int(K::STATE_PROCESSING) << true << false << int(K::STATE_STOPPED) << false;
    // An initializing kit is shown as running after a load.
    QTest::newRow("left initializing: running") << int(K::STATE_INITIALIZED) << false << false << int(K::STATE_RUNNING) << false;
    QTest::newRow("processed with its data: stays") << int(K::STATE_PROCESSED) << true << true
                                                    << int(K::STATE_PROCESSED) << false;
    QTest::newRow("processed, hip data gone: stopped") << int(K::STATE_PROCESSED) << false << true
                                                       << int(K::STATE_STOPPED) << false;
    QTest::newRow("uploaded, data gone: stopped") << int(K::STATE_UPLOADED) << false << false
                                                  << int(K::STATE_STOPPED) << false;
    QTest::newRow("stopped stays") << int(K::STATE_STOPPED) << false << false << int(K::STATE_STOPPED) << false;
    // While an upload of the measurement is held, an uploading kit keeps its state.
    QTest::newRow("uploading while an upload goes: stays") << int(K::STATE_UPLOADING) << false << false
                                                           << int(K::STATE_UPLOADING) << true;
    QTest::newRow("configured stays") << int(K::STATE_CONFIGURED) << false << false << int(K::STATE_CONFIGURED) << false;
}

void tst_VeskaKitModel::statesCorrectedOnLoad()
{
    QFETCH(int, stored);
    QFETCH(bool, hipData);
    QFETCH(bool, backpackData);
    QFETCH(int, shown);
    QFETCH(bool, uploadGoing);
    // Manual mode, so that the load shows the corrected state and no request follows.
    bindMeasurement(false, false);
    shownKit()->setKitState(VeskaKit::ATTR_KIT_STATE, stored);
    shownKit()->setIsProcessed(VeskaKitModel::kVeskaProcessorId);
    // Both sensors are marked uploaded; the load keeps a mark only where the data file exists.
    for (quint64 serial : { kHip, kBackpack })
        measurement->addUploadedDevice(serial);
    // The marks stay only for devices whose data files exist.
    if (hipData)
        markUploadedFilesPresent(kHip);
    if (backpackData)
        markUploadedFilesPresent(kBackpack);
    // Whatever the uploads above did, the stored state is what a new load starts from.
    shownKit()->setKitState(VeskaKit::ATTR_KIT_STATE, stored);
    MeasurementHandle upload;
    if (uploadGoing)
        upload = MeasurementHandle(measurement.get(), HoldPurpose::Upload);

    QVERIFY(model->loadKitsForMeasurement(measurement.get()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Read through the model's role, so the check covers what the page shows.
    QCOMPARE(model->getDataByID("1", VeskaKitModel::KitStateRole).toInt(), shown);
    // Marks for sensors without a data file are removed by the load.
    QCOMPARE(measurement->isDeviceUploaded(kHip), hipData);
    QCOMPARE(measurement->isDeviceUploaded(kBackpack), backpackData);
}

void tst_VeskaKitModel::oldMeasurementFileMarksUploads_data()
{
    QTest::addColumn<quint64>("version");
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("marked");
    QTest::addColumn<int>("shown");
    using K = VeskaKit;
    // The marks reach the kit as uploads; a processed kit keeps its results.
    QTest::newRow("20170601, processed: both sensors marked, still processed")
        << Q_UINT64_C(20170601) << int(K::STATE_PROCESSED) << true << int(K::STATE_PROCESSED);
    QTest::newRow("20170705, uploaded: both sensors marked") << Q_UINT64_C(20170705) << int(K::STATE_UPLOADED) << true
                                                             << int(K::STATE_UPLOADED);
    QTest::newRow("20170601, stopped: nothing marked") << Q_UINT64_C(20170601) << int(K::STATE_STOPPED) << false
                                                       << int(K::STATE_STOPPED);
    QTest::newRow("20170706 keeps its own empty set: processed kit stopped")
        << Q_UINT64_C(20170706) << int(K::STATE_PROCESSED) << false << int(K::STATE_STOPPED);
}

void tst_VeskaKitModel::oldMeasurementFileMarksUploads()
{
    QFETCH(quint64, version);
    QFETCH(int, stored);
    QFETCH(bool, marked);
    QFETCH(int, shown);
    // The measurement's kit copy in its data folder, in the current format.
    {
        // A temporary measurement with the same ID writes the kit copy's file with the chosen
        // state and processor mark; its copies are deleted before it goes out of scope.
        Measurement current(nullptr, kMeasurement);
        Kit* copy = current.copyKitToMeasurement(kit(0x1, QStringLiteral("Anna")));
        QVERIFY(copy);
        copy->setKitState(VeskaKit::ATTR_KIT_STATE, stored);
        copy->setIsProcessed(VeskaKitModel::kVeskaProcessorId);
        QVERIFY(copy->saveToDiskImmediate());
        qDeleteAll(*current.getKitList());
        current.getKitList()->clear();
    }
    // Both sensors' data files exist in every row; only the marks differ.
    markUploadedFilesPresent(kHip);
    markUploadedFilesPresent(kBackpack);

    // The measurement file by hand, as that version wrote it: no uploaded-device set before
    // 20170706, and nothing after the type.
    const QString path = CorvenHelper::getDataPath() + QStringLiteral("5e.tsm");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QDataStream out(&file);
        const QMap<quint64, quint32> noAddresses;
        const QDateTime start(QDate(2017, 6, 1), QTime(9, 0), Qt::UTC);
        // In file order: version, measurement ID, two empty maps, "VESKA", "setup", the label "old
        // walk", "user", start and stop in UTC, a qint16 64, a third empty map, an empty variant
        // map and the set of both sensors.
        out << qint64(version) << kMeasurement << noAddresses << noAddresses << QStringLiteral("VESKA")
            << QStringLiteral("setup") << QStringLiteral("old walk") << QStringLiteral("user") << start
            << start.addSecs(3600) << qint16(64) << noAddresses << QVariantMap()
            << QSet<quint64>{kHip, kBackpack};
        // Only versions after 20170705 write one more set, left empty here.
        if (version > 20170705)
            out << QSet<quint64>();
        // Then the kit IDs {1}, an empty string list and a qint32 1.
        out << QSet<quint64>{0x1} << QStringList() << qint32(1);
        // The stream must have written everything before the file is closed.
        QCOMPARE(out.status(), QDataStream::Ok);
    }
    // ID 0 is replaced by the one read from the file.
    measurement = std::make_unique<Measurement>(nullptr, 0);
    QVERIFY(measurement->loadManualFromDisk(path));
    QCOMPARE(measurement->getSerializationVersion(), version);
    QCOMPARE(measurement->getLabel(), QStringLiteral("old walk"));
    QCOMPARE(measurement->getKitIDsInMeasurement(), QList<quint64>{0x1});
    // Just after loading the file, no device is marked uploaded yet, whatever the file holds.
    QVERIFY(!measurement->isDeviceUploaded(kHip));

    model = std::make_unique<VeskaKitModel>(devModel.get(), nullptr, true);
    // The model load turns the old file's sensor set into upload marks for an uploaded or
    // processed kit; a stopped kit gets none, and with the empty set of the later version the
    // processed kit has no marked data and is shown stopped.
    QVERIFY(model->loadKitsForMeasurement(measurement.get()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(measurement->isDeviceUploaded(kHip), marked);
    QCOMPARE(measurement->isDeviceUploaded(kBackpack), marked);
    QCOMPARE(model->getDataByID("1", VeskaKitModel::KitStateRole).toInt(), shown);
}

void tst_VeskaKitModel::copiesIntoMeasurement()
{
    TestSupport::setSetting("VESKA/AutomaticMode", true);
    addDevice(kHip, CorventeDevice::STATE_IDLE);
    addDevice(kBackpack, CorventeDevice::STATE_IDLE);
    MeasurementController controller;
    // Creates a host measurement of type 1 and adds it to the controller's list, where
    // addSelectedKitsToMeasurement finds it by its hexadecimal ID.
    const auto hostMeasurement = [&controller] {
        Measurement* made = controller.generateMeasurementOnHost();
        made->setMeasurementType(1);
        controller.addMeasurementOnHostToList(made);
        return made;
    };
    Measurement* target = hostMeasurement();
    const QString targetId = QString::number(target->getMeasurementID(), 16);
    // The model gets the controller, through which it finds the target measurements.
    VeskaKitModel kits(devModel.get(), &controller, false);
    QAbstractItemModelTester check(&kits, QAbstractItemModelTester::FailureReportingMode::QtTest);
    VeskaKit* online = kit(0x1, "online");
    // Kit 2 has hip sensor 0xc3, which is not listed, and no backpack sensor.
    VeskaKit* offline = kit(0x2, "offline", 0xc3, 0);
    kits.addKit(online);
    kits.addKit(offline);
    // The template is set running to show the copy starts again as configured.
    online->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_RUNNING);

    // An unknown measurement: selections stay, nothing is copied.
    kits.setKitSelected(online, true);
    // An ID that no measurement has.
    kits.addSelectedKitsToMeasurement("123456789");
    QVERIFY(online->isSelected());

    kits.addSelectedKitsToMeasurement(targetId);
    // A successful copy clears the selection.
    QVERIFY(!online->isSelected());
    QCOMPARE(target->getKitIDsInMeasurement(), QList<quint64>({ 0x1 }));
    QCOMPARE(stateOf(target->getKit(0x1)), int(VeskaKit::STATE_CONFIGURED));
    // The template keeps its own state.
    QCOMPARE(stateOf(online), int(VeskaKit::STATE_RUNNING));

    // Already held: unselected and not copied again.
    kits.setKitSelected(online, true);
    // A second copy of the same kit logs this message and is refused.
    QTest::ignoreMessage(QtDebugMsg, "ERROR: kit already in measurment!!!");
    kits.addSelectedKitsToMeasurement(targetId);
    QVERIFY(!online->isSelected());
    QCOMPARE(target->getKitIDsInMeasurement(), QList<quint64>({ 0x1 }));

    // All online kits: the offline one is only unselected.
    kits.setKitSelected(offline, true);
    Measurement* second = hostMeasurement();
    // Only kit 1 has its sensors listed, so only it is copied; kit 2's selection is still cleared.
    kits.addAllOnlineKitsToMeasurement(second->getMeasurementID());
    QVERIFY(!offline->isSelected());
    QCOMPARE(second->getKitIDsInMeasurement(), QList<quint64>({ 0x1 }));
}

void tst_VeskaKitModel::availabilityAndSubjectValues()
{
    addDevice(kHip, CorventeDevice::STATE_IDLE);
    addDevice(kBackpack, CorventeDevice::STATE_IDLE);
    bindMeasurement(true, false);
    VeskaKit* kit = shownKit();
    // Not started in this measurement: the state reads "0".
    QVERIFY(!model->isKitAvailable(kit));
    kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_CONFIGURED);
    // Configured is available but not active; stopped is active but not available.
    QVERIFY(model->isKitAvailable(kit));
    QVERIFY(!model->isKitActive(kit));
    kit->setKitState(VeskaKit::ATTR_KIT_STATE, VeskaKit::STATE_STOPPED);
    // Ready, but already started in this measurement.
    QVERIFY(!model->isKitAvailable(kit));
    QVERIFY(model->isKitActive(kit));
    // A null kit is not available.
    QVERIFY(!model->isKitAvailable(nullptr));

    kit->setKitAttribute(VeskaKit::ATTR_AGE, 40);
    kit->setKitAttribute(VeskaKit::ATTR_REE, 1650.5);
    // The kit's age 40 is reported with source 0.
    QCOMPARE(model->getAge("1"), QJsonObject({ { "source", 0 }, { "value", 40 } }));
    QCOMPARE(model->getREE("1"), 1650.5);
    // Empty and unknown IDs report the defaults of a new kit with source 2, and an REE of 0.
    QCOMPARE(model->getAge(""), QJsonObject({ { "source", 2 }, { "value", 20 } }));
    QCOMPARE(model->getWeight("ff"), QJsonObject({ { "source", 2 }, { "value", 75 } }));
    QCOMPARE(model->getHeight("ff"), QJsonObject({ { "source", 2 }, { "value", 170 } }));
    QCOMPARE(model->getMaxHR("ff"), QJsonObject({ { "source", 2 }, { "value", 200 } }));
    QCOMPARE(model->getRestingHR("ff"), QJsonObject({ { "source", 2 }, { "value", 57 } }));
    QCOMPARE(model->getREE("ff"), 0.0);
}

void tst_VeskaKitModel::kitStats()
{
    bindMeasurement(false, false);
    // A second model, never loaded with a measurement.
    VeskaKitModel unbound(devModel.get(), nullptr, true);
    QCOMPARE(unbound.getKitStats(shownKit()), QStringList({ "-", "-", "-" }));
    QCOMPARE(model->getKitStats(shownKit()), QStringList({ "-", "-", "-" }));
    // Three ratios shown with two decimals: 0.5 reads 0.50, 1 reads 1.00 and 0.255 is expected as
    // 0.26.
    Track* stats = measurement->AddTrackFromID(kHip, Track::DSP_VESKA_MEASUREMENT_STATS, 0);
    stats->AddVectorSample(1, QList<double>{ 0.5, 0.255, 1 });
    QCOMPARE(model->getDataByID("1", VeskaKitModel::KitStatsRole).toStringList(),
             QStringList({ "0.50", "0.26", "1.00" }));
    // Not three ratios: nothing to show.
    measurement->AddTrackFromID(kHip, Track::DSP_VESKA_MEASUREMENT_STATS, 0)
        ->AddVectorSample(1, QList<double>{ 0.5, 0.25 });
    // After a vector of only two values is added under the same track ID, the statistics read
    // dashes again.
    QCOMPARE(model->getKitStats(shownKit()), QStringList({ "-", "-", "-" }));
}

QTEST_GUILESS_MAIN(tst_VeskaKitModel)
#include "tst_veskakitmodel.moc"
