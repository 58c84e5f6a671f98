/*
 * Exercises the running-kit model in two forms: as the list of kits, built with false as its third
 * argument, and as the view of one run's kit copies, built with true and filled by
 * loadKitsForMeasurement. The fixture owns every object the models only point at: the devices in
 * devModel, the kits made by kit(), and one run whose kit copies cleanup() deletes. Most tests
 * start from bindRun() and drive the kit state through device changes, upload notices or a reload
 * of the run. The later tests process a two-foot run built by addFoot() through a processor
 * controller, some held at a gate, and parse the report tables back with table().
 */
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "DSP/DrimProcessor.h"
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/DrimKitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/Track.h"
#include "Helper.h"
#include "MeasurementTesting.h"
#include "ModelTesting.h"
#include "ProcessorTesting.h"
#include "TestSession.h"
#include "WorkGate.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
// Serials of the two sensors, the kit id and the run id used throughout. All are written and read
// as lower-case hex text, such as "a1".
constexpr quint64 kLeft = 0xa1;
constexpr quint64 kRight = 0xb2;
constexpr quint64 kKit = 0x51;
constexpr quint64 kRun = 0x3a;
// A device state meaning "not in the device list".
constexpr int kUnlisted = -1;
// Start time of every run here; the run window attributes are set 2 s and 20 s after it.
const QDateTime kStart(QDate(2026, 5, 4), QTime(9, 0), Qt::UTC);

// The fixture's run at 1000 Hz: the left foot touches down at 1000 + 1200 k for 250 ms, the
// right foot at 1600 + 1200 k for 240 ms, until 21 s; the run window is 2 s to 20 s.
constexpr double kLeftContact = 250;
constexpr double kRightContact = 240;
// Steps per second from a left contact to the next right one, and from a right to a left.
const double kRateLeftRight = 1000.0 / ((1600 - kRightContact) - (1000 - kLeftContact));
// (2200 - 250) - (1600 - 240) = 1950 - 1360 = 590 ms, so 1000 / 590 ≈ 1.69492 per second.
const double kRateRightLeft = 1000.0 / ((2200 - kLeftContact) - (1600 - kRightContact));
// A section with as many left-to-right as right-to-left rates averages to this, ≈ 1.66713.
const double kRate = (kRateLeftRight + kRateRightLeft) / 2;
// The first filtered stride rate (at 2800) averages three rates only.
const double kFirstFiltered = (2 * kRateLeftRight + kRateRightLeft) / 3;

using ModelTesting::columnTexts;

// The kit's state as a number; an absent state reads 0.
int stateOf(Kit* kit)
{
    return kit->getKitAttribute(DrimKit::ATTR_KIT_STATE).toInt();
}

// One table of the run report, parsed back: "label: v1/v2/..." per row, 6 significant digits.
QStringList table(const QJsonObject& report, const QString& key)
{
    // The report holds each table as JSON text, so it is parsed again here. Text that is not a
    // JSON array gives an empty list.
    const QString text = report.value(key).toString();
    const QJsonArray rows = QJsonDocument::fromJson(text.toUtf8()).array();
    // The gct table has three number columns, every other table has two.
    const QStringList fields = key == QLatin1String("gct") ? QStringList{ "Both", "Left", "Right" }
                                                           : QStringList{ "Steps", "Rate" };
    QStringList out;
    for (const QJsonValue& row : rows) {
        QStringList values;
        for (const QString& field : fields)
            values << QString::number(row.toObject().value(field).toDouble(), 'g', 6);
        out << row.toObject().value("LabelText").toString() + QStringLiteral(": ") + values.join(QLatin1Char('/'));
    }
    return out;
}

QString gctRow(const QString& label, double both, double left, double right)
{
    // Builds the line that table() produces for one gct row.
    return label + QStringLiteral(": ") + QString::number(both, 'g', 6) + QLatin1Char('/')
           + QString::number(left, 'g', 6) + QLatin1Char('/') + QString::number(right, 'g', 6);
}

QString stepsRow(const QString& label, int steps, double rate)
{
    // Steps print as an integer, which equals what 'g' gives for a whole number, e.g. "30" for
    // 30.0.
    return label + QStringLiteral(": ") + QString::number(steps) + QLatin1Char('/') + QString::number(rate, 'g', 6);
}
} // namespace

// The running kit model: roles and kit creation, the kit state machine, uploads, the state
// correction when a run is loaded, copies into runs and the run report's split tables, also
// over a run of two feet processed end to end by the running-kit processor.
class tst_DrimKitModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rowsRolesAndOrder();
    void stateMachine_data();
    void stateMachine();
    void recordingCycle();
    void uploadsOnlyAdvance_data();
    void uploadsOnlyAdvance();
    void statesCorrectedOnLoad_data();
    void statesCorrectedOnLoad();
    void processingDue_data();
    void processingDue();
    void copiesIntoRun();
    void splitTables_data();
    void splitTables();
    void splitTablesWithoutResults();
    void processedRun_data();
    void processedRun();
    void runCutByAProgramEndIsProcessedNextTime();
    void finalizeTwiceWhileTheRunGoesRunsOnce();

private:
    CorventeDevice* addDevice(quint64 serial, int state);
    DrimKit* kit(quint64 id, const QString& name);
    // A run (owned by the test) holding a configured copy of one kit, shown by a new
    // kit-in-measurement model.
    void bindRun();
    // The copy of kKit inside the run, which the run view shows; null until bindRun() has copied
    // it.
    DrimKit* shownKit() const { return qobject_cast<DrimKit*>(measurement->getKit(kKit)); }
    void markUploadedFilesPresent(quint64 serial);
    void addFoot(quint64 serial, quint32 first, double contact);

    QTemporaryDir tmp;
    // Made once in initTestCase and kept for every test function.
    std::unique_ptr<MeasurementTesting::TrackThread> trackThread;
    std::unique_ptr<DevicesModel> devModel;
    std::vector<std::unique_ptr<CorventeDevice>> devices;
    // Kits made by kit(); the run holds its own copies of them.
    std::vector<std::unique_ptr<Kit>> kits;
    std::unique_ptr<Measurement> measurement;
    // cleanup() destroys the tester before the model it watches, and the model before the run
    // whose kits it shows.
    std::unique_ptr<DrimKitModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

void tst_DrimKitModel::initTestCase()
{
    QVERIFY(tmp.isValid());
    TestSupport::useProgramSettings();
    // Kit* travels in startProcessKit. Registering the type lets QSignalSpy store that argument
    // and value<Kit*>() read it back.
    qRegisterMetaType<Kit*>();
    trackThread = std::make_unique<MeasurementTesting::TrackThread>();
}

void tst_DrimKitModel::init()
{
    QString name = QString::fromLatin1(QTest::currentTestFunction());
    // Data rows get their own folder. The tag is hashed to a number, which keeps its spaces and
    // punctuation out of the path.
    if (QTest::currentDataTag())
        name += QLatin1Char('_') + QString::number(qHash(QString::fromLatin1(QTest::currentDataTag())));
    QVERIFY(TestSession::use(tmp.path() + QLatin1Char('/') + name));
    QVERIFY(CorvenHelper::getInstance()->assureAllDirectoriesExist());
    // Turns off debug output of every category for the rest of the run.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // Every test runs with the app setting on the running-kit app.
    TestSupport::setSetting("selectedApp", int(CorvenHelper::DRIM));
    // A fresh device list for each test, filled by addDevice().
    devModel = std::make_unique<DevicesModel>();
}

void tst_DrimKitModel::cleanup()
{
    tester.reset();
    model.reset();
    // The run's data is unloaded, then its kit copies are deleted and the list emptied, so the run
    // holds no dangling pointers when it is freed.
    if (measurement) {
        measurement->unloadAllData();
        // The run's kit copies are its own.
        qDeleteAll(*measurement->getKitList());
        measurement->getKitList()->clear();
    }
    measurement.reset();
    kits.clear();
    // devModel holds raw device pointers, so it goes before the devices it lists.
    devModel.reset();
    devices.clear();
}

CorventeDevice* tst_DrimKitModel::addDevice(quint64 serial, int state)
{
    // kUnlisted leaves the serial out of the device list: kit roles then read false and the state
    // machine does not advance.
    if (state == kUnlisted)
        return nullptr;
    devices.push_back(std::make_unique<CorventeDevice>(serial, QStringLiteral("-")));
    CorventeDevice* device = devices.back().get();
    // Battery 3900 and memory 42 come back in rowsRolesAndOrder as "3.90" and 42.
    device->setBatVoltage(3900);
    device->setMemoryLevel(42);
    // Any state except STATE_NOT_CONNECTED counts as online.
    device->setOnline(state != CorventeDevice::STATE_NOT_CONNECTED);
    device->setState(CorventeDevice::DeviceState(state));
    devModel->prependItem(device);
    return device;
}

DrimKit* tst_DrimKitModel::kit(quint64 id, const QString& name)
{
    // Owned by kits; both sensor serials are stored as the hex text of kLeft and kRight.
    auto* created = new DrimKit(id);
    created->setKitAttribute(DrimKit::ATTR_KIT_NAME, name);
    created->setKitAttribute(DrimKit::ATTR_LEFT_SERIAL, QString::number(kLeft, 16));
    created->setKitAttribute(DrimKit::ATTR_RIGHT_SERIAL, QString::number(kRight, 16));
    kits.emplace_back(created);
    return created;
}

void tst_DrimKitModel::bindRun()
{
    // The run id kRun and the 1000 Hz rate match the fixture constants.
    measurement = std::make_unique<Measurement>(nullptr, kRun);
    measurement->setMeasurementType(int(CorvenHelper::DRIM));
    measurement->setSamplingRate(1000);
    measurement->setStartTime(kStart);
    // The run gets a copy of the kit; the kit made here stays with kits.
    Kit* copy = measurement->copyKitToMeasurement(kit(kKit, QStringLiteral("Runner")));
    QVERIFY(copy);
    // The copy starts configured unless a test writes another state afterwards.
    copy->setKitState(DrimKit::ATTR_KIT_STATE, DrimKit::STATE_CONFIGURED);
    // true makes this a run view; no measurement controller is passed.
    model = std::make_unique<DrimKitModel>(devModel.get(), nullptr, true);
    tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(model->loadKitsForMeasurement(measurement.get()));
    // Deletions posted with deleteLater during loading run now, so nothing queued for deletion is
    // left when shownKit() is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(shownKit());
}

void tst_DrimKitModel::markUploadedFilesPresent(quint64 serial)
{
    const QString id = QString::number(kRun, 16);
    // For kLeft this creates an empty file <data path>3a/3a_a1.tst: the run id and the serial,
    // both in hex.
    const QString folder = CorvenHelper::getDataPath() + id + QLatin1Char('/');
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + id + QLatin1Char('_') + QString::number(serial, 16) + QStringLiteral(".tst"));
    // Opening for writing creates the file. Only its presence matters, not its content.
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void tst_DrimKitModel::rowsRolesAndOrder()
{
    addDevice(kLeft, CorventeDevice::STATE_IDLE);
    // A list of kits rather than a run view: new kits are written to the kit folder.
    DrimKitModel athletes(devModel.get(), nullptr, false);
    QAbstractItemModelTester check(&athletes, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy count(&athletes, &DrimKitModel::modelCountChanged);

    // createKitQML returns the new kit's id as hex text and stores the kit file at once.
    const QString bravo = athletes.createKitQML("bravo", "a1", "b2");
    const QString alpha = athletes.createKitQML("Alpha", "c3", "");
    // One count signal per created kit.
    QCOMPARE(count.count(), 2);
    // Rows are sorted by name: "Alpha" comes first although it was created second.
    QCOMPARE(columnTexts(athletes, DrimKitModel::KitNameRole), QStringList({ "Alpha", "bravo" }));
    QVERIFY(QFile::exists(CorvenHelper::getKitPath() + bravo + QStringLiteral(".drk")));

    const QHash<int, QByteArray> names = athletes.roleNames();
    QCOMPARE(names.size(), 12);
    const QList<QByteArray> expected{ "KitID",          "KitName",        "KitCurrentState", "KitLeftSerial",
                                      "KitRightSerial", "KitLeftOnline",  "KitRightOnline",  "KitLeftBattery",
                                      "KitRightBattery", "KitLeftMemory", "KitRightMemory",  "KitSelected" };
    // Roles are numbered one after another from KitIDRole, in the order listed.
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(names.value(DrimKitModel::KitIDRole + i), expected.at(i));

    const auto value = [&](int role) { return athletes.getDataByID(bravo, role); };
    QCOMPARE(value(DrimKitModel::KitIDRole).toString(), bravo);
    QCOMPARE(value(DrimKitModel::KitNameRole).toString(), QStringLiteral("bravo"));
    // A new kit stores no state: the role reads empty until one is written.
    QCOMPARE(value(DrimKitModel::KitStateRole), QVariant(QString()));
    QVERIFY(!athletes.getKitByIdString(bravo)->getKitAttribute(DrimKit::ATTR_KIT_STATE).isValid());
    QCOMPARE(value(DrimKitModel::KitLeftDeviceRole).toString(), QStringLiteral("a1"));
    QCOMPARE(value(DrimKitModel::KitRightDeviceRole).toString(), QStringLiteral("b2"));
    // The left sensor is listed and idle, so it counts as online, and its 3900 mV shows as "3.90".
    QCOMPARE(value(DrimKitModel::KitLeftOnlineRole), QVariant(true));
    QCOMPARE(value(DrimKitModel::KitLeftBatteryRole).toString(), QStringLiteral("3.90"));
    QCOMPARE(value(DrimKitModel::KitLeftMemoryRole).toInt(), 42);
    // The right sensor is not listed: it reads false.
    QCOMPARE(value(DrimKitModel::KitRightOnlineRole), QVariant(false));
    QCOMPARE(value(DrimKitModel::KitRightBatteryRole), QVariant(false));
    QCOMPARE(value(DrimKitModel::KitRightMemoryRole), QVariant(false));
    QCOMPARE(value(DrimKitModel::KitSelectedRole), QVariant(false));
    // No value for a role outside the kit roles, nor for a row past the end.
    QVERIFY(!athletes.data(athletes.index(0, 0), Qt::DisplayRole).isValid());
    QVERIFY(!athletes.data(athletes.index(5, 0), DrimKitModel::KitNameRole).isValid());

    // Renaming re-sorts; the serials change; the id and the selection do not.
    athletes.setDataByID(alpha, "zulu", DrimKitModel::KitNameRole);
    QCOMPARE(columnTexts(athletes, DrimKitModel::KitNameRole), QStringList({ "bravo", "zulu" }));
    athletes.setDataByID(alpha, "d4", DrimKitModel::KitRightDeviceRole);
    athletes.setDataByID(alpha, "e5", DrimKitModel::KitLeftDeviceRole);
    QCOMPARE(athletes.getKitAttributeQML(alpha, DrimKit::ATTR_RIGHT_SERIAL), QStringLiteral("d4"));
    QCOMPARE(athletes.getKitAttributeQML(alpha, DrimKit::ATTR_LEFT_SERIAL), QStringLiteral("e5"));
    athletes.setDataByID(alpha, true, DrimKitModel::KitSelectedRole);
    QCOMPARE(athletes.getDataByID(alpha, DrimKitModel::KitSelectedRole).toBool(), false);
    athletes.setDataByID(alpha, "x", DrimKitModel::KitIDRole);
    QCOMPARE(athletes.getDataByID(alpha, DrimKitModel::KitIDRole).toString(), alpha);
    QCOMPARE(athletes.kitStateToString(DrimKit::STATE_RUNNING), QStringLiteral("Unknown Kit State"));

    // Read back from the kit folder.
    DrimKitModel reread(devModel.get(), nullptr, false);
    QAbstractItemModelTester recheck(&reread, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // reloadStorables does not fill the model at once, so the row count is polled for up to 10 s.
    reread.reloadStorables();
    QTRY_COMPARE_WITH_TIMEOUT(reread.rowCount(), 2, 10000);
    // The edited serial reached the kit file.
    QCOMPARE(reread.getKitAttributeQML(alpha, DrimKit::ATTR_LEFT_SERIAL), QStringLiteral("e5"));

    // Deletion removes both the row and the kit file.
    athletes.deleteKitByIdQML(bravo);
    QCOMPARE(athletes.rowCount(), 1);
    QVERIFY(!QFile::exists(CorvenHelper::getKitPath() + bravo + QStringLiteral(".drk")));
}

void tst_DrimKitModel::stateMachine_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("right");
    QTest::addColumn<int>("expected");

    using K = DrimKit;
    using D = CorventeDevice;
    // Device states for the left and right sensors; kUnlisted keeps a sensor out of the device
    // list.
    const int idle = D::STATE_IDLE, waiting = D::STATE_WAIT_RECORD, recording = D::STATE_RUNNING;
    const int offline = D::STATE_NOT_CONNECTED;
    // From configured, the kit runs only when both sensors record or both wait; a mix of the two
    // is not enough.
    QTest::newRow("configured, left records, right waits: stays configured")
        << int(K::STATE_CONFIGURED) << recording << waiting << int(K::STATE_CONFIGURED);
    QTest::newRow("configured, both record: running")
        << int(K::STATE_CONFIGURED) << recording << recording << int(K::STATE_RUNNING);
    QTest::newRow("configured, both wait: running")
        << int(K::STATE_CONFIGURED) << waiting << waiting << int(K::STATE_RUNNING);
    QTest::newRow("configured, both idle: stays") << int(K::STATE_CONFIGURED) << idle << idle
                                                  << int(K::STATE_CONFIGURED);
    QTest::newRow("configured, right not listed: stays")
        << int(K::STATE_CONFIGURED) << recording << kUnlisted << int(K::STATE_CONFIGURED);
    // From running, the kit stops only when both sensors are idle; a disconnected or unlisted
    // sensor keeps it running.
    QTest::newRow("running, both idle: stopped") << int(K::STATE_RUNNING) << idle << idle << int(K::STATE_STOPPED);
    QTest::newRow("running, one idle, one disconnected: stays running")
        << int(K::STATE_RUNNING) << idle << offline << int(K::STATE_RUNNING);
    QTest::newRow("running, one idle, one not listed: stays running")
        << int(K::STATE_RUNNING) << idle << kUnlisted << int(K::STATE_RUNNING);
    QTest::newRow("running, one still records: stays") << int(K::STATE_RUNNING) << recording << idle
                                                        << int(K::STATE_RUNNING);
    // Stopped, uploaded and processed never move back, whatever the sensors report.
    QTest::newRow("stopped, both record again: stays stopped")
        << int(K::STATE_STOPPED) << recording << recording << int(K::STATE_STOPPED);
    QTest::newRow("uploaded, both wait: stays uploaded")
        << int(K::STATE_UPLOADED) << waiting << waiting << int(K::STATE_UPLOADED);
    QTest::newRow("processed, both record: stays processed")
        << int(K::STATE_PROCESSED) << recording << recording << int(K::STATE_PROCESSED);
    QTest::newRow("processed, both idle: stays processed")
        << int(K::STATE_PROCESSED) << idle << idle << int(K::STATE_PROCESSED);
}

void tst_DrimKitModel::stateMachine()
{
    QFETCH(int, state);
    QFETCH(int, left);
    QFETCH(int, right);
    QFETCH(int, expected);

    addDevice(kLeft, left);
    addDevice(kRight, right);
    bindRun();
    DrimKit* shown = shownKit();
    // The state is written on the run's copy, which is the kit the machine acts on.
    shown->setKitState(DrimKit::ATTR_KIT_STATE, state);
    // A change of the left sensor's row runs the machine, as a state reply would.
    devModel->ItemChanged(devices.front().get());
    QCOMPARE(stateOf(shown), expected);
    // The model's state role shows the same number as text.
    QCOMPARE(model->getDataByID(QString::number(kKit, 16), DrimKitModel::KitStateRole).toString(),
             QString::number(expected));
}

void tst_DrimKitModel::recordingCycle()
{
    CorventeDevice* left = addDevice(kLeft, CorventeDevice::STATE_IDLE);
    CorventeDevice* right = addDevice(kRight, CorventeDevice::STATE_IDLE);
    bindRun();
    DrimKit* shown = shownKit();
    // Counts every written state change.
    QSignalSpy changes(shown, &Kit::kitStateChanged);
    const auto set = [this](CorventeDevice* device, CorventeDevice::DeviceState state) {
        device->setState(state);
        devModel->ItemChanged(device);
    };
    set(left, CorventeDevice::STATE_RUNNING);
    QCOMPARE(stateOf(shown), int(DrimKit::STATE_CONFIGURED));
    set(right, CorventeDevice::STATE_RUNNING);
    // Only the second sensor recording moves the kit to running. After that, one sensor going idle
    // keeps it running, and both idle stop it.
    QCOMPARE(stateOf(shown), int(DrimKit::STATE_RUNNING));
    set(left, CorventeDevice::STATE_IDLE);
    QCOMPARE(stateOf(shown), int(DrimKit::STATE_RUNNING));
    set(right, CorventeDevice::STATE_IDLE);
    QCOMPARE(stateOf(shown), int(DrimKit::STATE_STOPPED));
    // Unchanged states are not written again.
    set(right, CorventeDevice::STATE_IDLE);
    // Two changes so far: configured to running, then running to stopped.
    QCOMPARE(changes.count(), 2);

    // An upload notice for one sensor leaves the kit stopped; the notice for the second moves it
    // to uploaded.
    measurement->addUploadedDevice(kLeft);
    QCOMPARE(stateOf(shown), int(DrimKit::STATE_STOPPED));
    measurement->addUploadedDevice(kRight);
    QCOMPARE(stateOf(shown), int(DrimKit::STATE_UPLOADED));
    // The next recording of the same sensors does not move the run back.
    set(left, CorventeDevice::STATE_RUNNING);
    set(right, CorventeDevice::STATE_RUNNING);
    QCOMPARE(stateOf(shown), int(DrimKit::STATE_UPLOADED));
    // The third change is stopped to uploaded.
    QCOMPARE(changes.count(), 3);
}

void tst_DrimKitModel::uploadsOnlyAdvance_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("expected");
    using K = DrimKit;
    QTest::newRow("stopped: uploaded") << int(K::STATE_STOPPED) << int(K::STATE_UPLOADED);
    QTest::newRow("running: uploaded") << int(K::STATE_RUNNING) << int(K::STATE_UPLOADED);
    QTest::newRow("uploaded stays") << int(K::STATE_UPLOADED) << int(K::STATE_UPLOADED);
    QTest::newRow("a late notice leaves a processed kit processed") << int(K::STATE_PROCESSED)
                                                                   << int(K::STATE_PROCESSED);
}

void tst_DrimKitModel::uploadsOnlyAdvance()
{
    QFETCH(int, state);
    QFETCH(int, expected);
    bindRun();
    DrimKit* shown = shownKit();
    shown->setKitState(DrimKit::ATTR_KIT_STATE, state);
    QSignalSpy changes(shown, &Kit::kitStateChanged);
    // The first notice never changes the state; only the second one, which completes both sensors,
    // may.
    measurement->addUploadedDevice(kLeft);
    QCOMPARE(stateOf(shown), state);
    measurement->addUploadedDevice(kRight);
    QCOMPARE(stateOf(shown), expected);
    // A state that stays the same emits nothing.
    QCOMPARE(changes.count(), state == expected ? 0 : 1);
}

void tst_DrimKitModel::statesCorrectedOnLoad_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("leftData");
    QTest::addColumn<bool>("rightData");
    QTest::addColumn<bool>("processed");
    QTest::addColumn<int>("shown");
    using K = DrimKit;
    // stored is the state on disk. leftData and rightData say whether each sensor's data file
    // exists, processed whether the kit carries the processing mark, and shown is the state after
    // loading.
    QTest::newRow("uploaded with its data: stays") << int(K::STATE_UPLOADED) << true << true << false
                                                   << int(K::STATE_UPLOADED);
    // An uploaded or processed run that lacks either sensor's file falls back to stopped.
    QTest::newRow("uploaded, right data deleted: stopped") << int(K::STATE_UPLOADED) << true << false << false
                                                           << int(K::STATE_STOPPED);
    QTest::newRow("processed, left data deleted: stopped") << int(K::STATE_PROCESSED) << false << true << true
                                                           << int(K::STATE_STOPPED);
    QTest::newRow("processed with its data: stays") << int(K::STATE_PROCESSED) << true << true << true
                                                    << int(K::STATE_PROCESSED);
    // Stopped and running are kept even without files.
    QTest::newRow("stopped without data: stays") << int(K::STATE_STOPPED) << false << false << false
                                                 << int(K::STATE_STOPPED);
    QTest::newRow("running without data: stays") << int(K::STATE_RUNNING) << false << false << false
                                                 << int(K::STATE_RUNNING);
    QTest::newRow("uploaded, processed before the program ended: processed")
        << int(K::STATE_UPLOADED) << true << true << true << int(K::STATE_PROCESSED);
}

void tst_DrimKitModel::statesCorrectedOnLoad()
{
    QFETCH(int, stored);
    QFETCH(bool, leftData);
    QFETCH(bool, rightData);
    QFETCH(bool, processed);
    QFETCH(int, shown);
    bindRun();
    // Both sensors are marked uploaded, whatever the row says.
    for (quint64 serial : { kLeft, kRight })
        measurement->addUploadedDevice(serial);
    // The marks stay only for devices whose data files exist.
    if (leftData)
        markUploadedFilesPresent(kLeft);
    if (rightData)
        markUploadedFilesPresent(kRight);
    shownKit()->setKitState(DrimKit::ATTR_KIT_STATE, stored);
    if (processed)
        shownKit()->setIsProcessed(ProcessorController::KDrimProcessor);
    // The run's own record also starts at the stored state, so the checks below show whether the
    // load rewrites it.
    measurement->setAttribute(Measurement::ATTR_RUN_KIT_STATE, stored);

    // A second load, after the one in bindRun(), applies the correction to the run's copy.
    QVERIFY(model->loadKitsForMeasurement(measurement.get()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(model->getDataByID(QString::number(kKit, 16), DrimKitModel::KitStateRole).toString(),
             QString::number(shown));
    // The list of runs reads the run's record: it says the same.
    QCOMPARE(measurement->getAttribute(Measurement::ATTR_RUN_KIT_STATE).toInt(), shown);
    // isDeviceUploaded follows the files; for example, a row without rightData ends with kRight
    // not uploaded.
    QCOMPARE(measurement->isDeviceUploaded(kLeft), leftData);
    QCOMPARE(measurement->isDeviceUploaded(kRight), rightData);
}

void tst_DrimKitModel::processingDue_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("processed");
    QTest::addColumn<bool>("due");
    using K = DrimKit;
    QTest::newRow("uploaded, its processing cut: due") << int(K::STATE_UPLOADED) << false << true;
    QTest::newRow("uploaded and processed: not due") << int(K::STATE_UPLOADED) << true << false;
    QTest::newRow("processed: not due") << int(K::STATE_PROCESSED) << true << false;
    QTest::newRow("stopped, never finalized: not due") << int(K::STATE_STOPPED) << false << false;
    QTest::newRow("running: not due") << int(K::STATE_RUNNING) << false << false;
}

// A finished run whose processing did not happen is due, and asking for it puts its kit into
// the processing queue; nothing else is asked for.
void tst_DrimKitModel::processingDue()
{
    QFETCH(int, stored);
    QFETCH(bool, processed);
    QFETCH(bool, due);
    bindRun();
    // Both sensors are uploaded with their files present, so the load corrects nothing and the
    // stored state stands.
    for (quint64 serial : { kLeft, kRight }) {
        measurement->addUploadedDevice(serial);
        markUploadedFilesPresent(serial);
    }
    shownKit()->setKitState(DrimKit::ATTR_KIT_STATE, stored);
    if (processed)
        shownKit()->setIsProcessed(ProcessorController::KDrimProcessor);
    QVERIFY(model->loadKitsForMeasurement(measurement.get()));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Due only when the run is uploaded and the kit has no processing mark.
    QCOMPARE(model->isRunProcessingDue(measurement.get()), due);
    QSignalSpy asked(model.get(), &KitModel::startProcessKit);
    // processRun returns whether it asked, and it asks with exactly one startProcessKit signal.
    QCOMPARE(model->processRun(measurement.get()), due);
    QCOMPARE(asked.count(), due ? 1 : 0);
    if (due) {
        // The signal carries the run id, the run's kit copy and the processor id, in that order.
        QCOMPARE(asked.first().at(0).toULongLong(), kRun);
        QCOMPARE(asked.first().at(1).value<Kit*>(), shownKit());
        QCOMPARE(asked.first().at(2).toInt(), int(ProcessorController::KDrimProcessor));
    }
    // A null run is never due.
    QVERIFY(!model->isRunProcessingDue(nullptr));
}

void tst_DrimKitModel::copiesIntoRun()
{
    DrimKitModel athletes(devModel.get(), nullptr, false);
    QAbstractItemModelTester check(&athletes, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QString id = athletes.createKitQML("Runner", "a1", "b2");
    Kit* athlete = athletes.getKitByIdString(id);
    // The source kit is left stopped, so the reset to configured ("0") is visible.
    athlete->setKitState(DrimKit::ATTR_KIT_STATE, DrimKit::STATE_STOPPED);

    // Without a run: the kit is reset all the same, nothing is copied.
    QCOMPARE(athletes.addKitToMeasurement(nullptr, id), QString());
    QCOMPARE(athlete->getKitAttributeQML(DrimKit::ATTR_KIT_STATE), QStringLiteral("0"));

    measurement = std::make_unique<Measurement>(nullptr, kRun);
    measurement->setMeasurementType(int(CorvenHelper::DRIM));
    // Stopped again, so the second reset is proven as well.
    athlete->setKitState(DrimKit::ATTR_KIT_STATE, DrimKit::STATE_STOPPED);
    QCOMPARE(athletes.addKitToMeasurement(measurement.get(), id), id);
    QCOMPARE(athlete->getKitAttributeQML(DrimKit::ATTR_KIT_STATE), QStringLiteral("0"));
    // The run lists exactly one kit id, parsed back from its hex text.
    QCOMPARE(measurement->getKitIDsInMeasurement(), QList<quint64>({ Helper::quint64FromHexString(id) }));
    auto* copy = qobject_cast<DrimKit*>(measurement->getKit(Helper::quint64FromHexString(id)));
    // The copy is a separate object from the listed kit.
    QVERIFY(copy && copy != athlete);
    QCOMPARE(copy->getName(), QStringLiteral("Runner"));
    QCOMPARE(copy->getLeftSerial(), kLeft);
    QCOMPARE(copy->getRightSerial(), kRight);
    QCOMPARE(copy->getKitAttributeQML(DrimKit::ATTR_KIT_STATE), QStringLiteral("0"));

    // Already in the run, or no such kit: no copy.
    QCOMPARE(athletes.addKitToMeasurement(measurement.get(), id), QString());
    QCOMPARE(athletes.addKitToMeasurement(measurement.get(), "123456"), QString());
    QCOMPARE(measurement->getKitIDsInMeasurement().size(), 1);

    // The run screen then shows the run's kits.
    model = std::make_unique<DrimKitModel>(devModel.get(), nullptr, true);
    tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(model->loadKitsForMeasurement(measurement.get()));
    QCOMPARE(columnTexts(*model, DrimKitModel::KitNameRole), QStringList({ "Runner" }));
    QCOMPARE(model->getDataByID(id, DrimKitModel::KitStateRole).toString(), QStringLiteral("0"));
    // The view is emptied before cleanup() deletes the copies it shows.
    model->clearKitsInMeasurementList();
    QCOMPARE(model->rowCount(), 0);
}

void tst_DrimKitModel::splitTables_data()
{
    using Vectors = QList<QList<double>>;
    QTest::addColumn<QList<quint32>>("numbers");
    QTest::addColumn<Vectors>("vectors");
    QTest::addColumn<QStringList>("gct");
    QTest::addColumn<QStringList>("steps");

    // Each vector holds gct both, left and right, then steps and rate. For example, {245, 250,
    // 240, 30, 2.5} gives the gct row 245/250/240 and the steps row 30/2.5.
    const QList<double> whole{ 245, 250, 240, 30, 2.5 };
    const QList<double> first{ 244, 249, 239, 10, 2.4 };
    const QList<double> second{ 246, 251, 241, 12, 2.6 };
    const QList<double> third{ 247, 252, 242, 8, 2.7 };
    // The first vector is the whole run; each further one is a section between split marks.
    QTest::newRow("one sample: the whole run")
        << QList<quint32>{ 0 } << Vectors{ whole } << QStringList{ gctRow("Start - Finish", 245, 250, 240) }
        << QStringList{ stepsRow("Start - Finish", 30, 2.5) };
    // Two samples still give only the whole-run row; the second vector is not shown.
    QTest::newRow("two samples: only the whole run")
        << QList<quint32>{ 0, 100 } << Vectors{ whole, first }
        << QStringList{ gctRow("Start - Finish", 245, 250, 240) } << QStringList{ stepsRow("Start - Finish", 30, 2.5) };
    // From three samples on, n samples give the whole run plus n - 1 sections, labelled Start,
    // Split 1, Split 2 and so on up to Finish.
    QTest::newRow("three samples: the run and two sections")
        << QList<quint32>{ 0, 100, 700 } << Vectors{ whole, first, second }
        << QStringList{ gctRow("Start - Finish", 245, 250, 240), gctRow("Start - Split 1", 244, 249, 239),
                        gctRow("Split 1 - Finish", 246, 251, 241) }
        << QStringList{ stepsRow("Start - Finish", 30, 2.5), stepsRow("Start - Split 1", 10, 2.4),
                        stepsRow("Split 1 - Finish", 12, 2.6) };
    QTest::newRow("four samples: the run and three sections")
        << QList<quint32>{ 0, 100, 700, 1300 } << Vectors{ whole, first, second, third }
        << QStringList{ gctRow("Start - Finish", 245, 250, 240), gctRow("Start - Split 1", 244, 249, 239),
                        gctRow("Split 1 - Split 2", 246, 251, 241), gctRow("Split 2 - Finish", 247, 252, 242) }
        << QStringList{ stepsRow("Start - Finish", 30, 2.5), stepsRow("Start - Split 1", 10, 2.4),
                        stepsRow("Split 1 - Split 2", 12, 2.6), stepsRow("Split 2 - Finish", 8, 2.7) };
    // A two-value vector lacks right, steps and rate, and each missing value reads 0.
    QTest::newRow("a short vector reads 0 where it ends")
        << QList<quint32>{ 0 } << Vectors{ { 245, 250 } } << QStringList{ gctRow("Start - Finish", 245, 250, 0) }
        << QStringList{ stepsRow("Start - Finish", 0, 0) };
}

void tst_DrimKitModel::splitTables()
{
    QFETCH(QList<quint32>, numbers);
    QFETCH(QList<QList<double>>, vectors);
    QFETCH(QStringList, gct);
    QFETCH(QStringList, steps);
    bindRun();
    // A single vector track on the kit holds all the averages, one sample per vector.
    ProcessorTesting::addVectorTrack(measurement.get(), kKit, Track::DSP_SPLIT_BASED_AVERAGES, numbers, vectors);

    const QJsonObject report = model->getSplitBasedModels(measurement.get(), QString::number(kKit, 16));
    // Exactly two tables; QJsonObject::keys() lists them sorted.
    QCOMPARE(report.keys(), QStringList({ "gct", "steps" }));
    // Texts holding indented JSON, not arrays.
    QVERIFY(report.value("gct").isString());
    QVERIFY(report.value("steps").isString());
    // QJsonDocument's indented format puts an object's keys eight spaces in when the object sits
    // in an array.
    QVERIFY(report.value("gct").toString().contains(QStringLiteral("\n        \"LabelText\"")));
    QCOMPARE(table(report, "gct"), gct);
    QCOMPARE(table(report, "steps"), steps);
}

void tst_DrimKitModel::splitTablesWithoutResults()
{
    bindRun();
    const QString id = QString::number(kKit, 16);
    // Before the averages track exists, the report is empty.
    QCOMPARE(model->getSplitBasedModels(measurement.get(), id), QJsonObject());
    ProcessorTesting::addVectorTrack(measurement.get(), kKit, Track::DSP_SPLIT_BASED_AVERAGES, { 0 },
                                     { { 245, 250, 240, 3, 2 } });
    // Once it exists, a null run, the id "0", an empty id or the id of a kit that is not in the
    // run still give an empty object; only the real id gives tables.
    QCOMPARE(model->getSplitBasedModels(nullptr, id), QJsonObject());
    QCOMPARE(model->getSplitBasedModels(measurement.get(), "0"), QJsonObject());
    QCOMPARE(model->getSplitBasedModels(measurement.get(), ""), QJsonObject());
    QCOMPARE(model->getSplitBasedModels(measurement.get(), "5f"), QJsonObject());
    QVERIFY(!model->getSplitBasedModels(measurement.get(), id).isEmpty());
}

void tst_DrimKitModel::addFoot(quint64 serial, quint32 first, double contact)
{
    // The sensor is added to the run before its tracks.
    measurement->addDeviceToMeasurement(serial);
    // The sensor numbers its contacts; the time track holds when each happened.
    QList<quint32> numbers;
    QList<double> values;
    QList<double> times;
    // A contact every 1200 ms from first until 21000. For first = 1000 that is 1000, 2200, ...,
    // 20200: 17 contacts numbered 1 to 17.
    for (quint32 t = first; t < 21000; t += 1200) {
        numbers << quint32(numbers.size() + 1);
        values << contact;
        times << t;
    }
    ProcessorTesting::addScalarTrack(measurement.get(), serial, Track::DSP_GROUND_CONTACT_TIME, numbers, values);
    ProcessorTesting::addScalarTrack(measurement.get(), serial, Track::DSP_GROUND_CONTACT_TIME_TIME, numbers, times);
}

void tst_DrimKitModel::processedRun_data()
{
    QTest::addColumn<QList<quint32>>("marks");
    QTest::addColumn<QStringList>("gct");
    QTest::addColumn<QStringList>("steps");
    // With marks 5100, 11100 and 17100, the first and last marks bound the whole run. The first
    // section holds right contacts 5200 to 10000 and left contacts 5800 to 10600, five of each.
    const QString run = QStringLiteral("Start - Finish");
    // Marks between contacts: each section holds 10 contacts, the whole run 20.
    QTest::newRow("three marks")
        << QList<quint32>{ 5100, 11100, 17100 }
        << QStringList{ gctRow(run, 245, 250, 240), gctRow("Start - Split 1", 245, 250, 240),
                        gctRow("Split 1 - Finish", 245, 250, 240) }
        << QStringList{ stepsRow(run, 20, kRate), stepsRow("Start - Split 1", 10, kRate),
                        stepsRow("Split 1 - Finish", 10, kRate) };
    // For a mark at 0, the stride rates start at 2800, so the first split holds the rates at 2800,
    // 3400, 4000 and 4600, the first of them kFirstFiltered. For a mark past the end, the contacts
    // at 17200, 17800 and 18400 give the 3 steps.
    QTest::newRow("no marks: no tables") << QList<quint32>{} << QStringList{} << QStringList{};
    // The whole run [0, 11100] keeps its row; the first split [0, 5100] follows it.
    QTest::newRow("a mark at 0")
        << QList<quint32>{ 0, 5100, 11100 }
        << QStringList{ gctRow(run, 245, 250, 240), gctRow("Start - Split 1", 245, 250, 240),
                        gctRow("Split 1 - Finish", 245, 250, 240) }
        << QStringList{ stepsRow(run, 14, (13 * kRate + kFirstFiltered) / 14),
                        stepsRow("Start - Split 1", 4, (3 * kRate + kFirstFiltered) / 4),
                        stepsRow("Split 1 - Finish", 10, kRate) };
    // The filtered stride rate ends two contacts before the last one (18400).
    QTest::newRow("a mark past the end") << QList<quint32>{ 17100, 30000 }
                                         << QStringList{ gctRow(run, 245, 250, 240) }
                                         << QStringList{ stepsRow(run, 3, kRate) };
}

void tst_DrimKitModel::processedRun()
{
    QFETCH(QList<quint32>, marks);
    QFETCH(QStringList, gct);
    QFETCH(QStringList, steps);

    MeasurementController runs;
    ProcessorController processors(&runs);
    // The kit list gets runs, the same controller the processors are built on.
    DrimKitModel athletes(devModel.get(), &runs, false);
    const QString id = athletes.createKitQML("Runner", QString::number(kLeft, 16), QString::number(kRight, 16));

    measurement = std::make_unique<Measurement>(nullptr, kRun);
    measurement->setMeasurementType(int(CorvenHelper::DRIM));
    measurement->setSamplingRate(1000);
    measurement->setStartTime(kStart);
    // The run window is 2 s to 20 s after the start, that is samples 2000 to 20000 at 1000 Hz.
    measurement->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_START_TIME), kStart.addSecs(2));
    measurement->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_STOP_TIME), kStart.addSecs(20));
    QCOMPARE(athletes.addKitToMeasurement(measurement.get(), id), id);
    const quint64 kitId = Helper::quint64FromHexString(id);
    addFoot(kLeft, 1000, kLeftContact);
    addFoot(kRight, 1600, kRightContact);
    if (!marks.isEmpty()) {
        // Split marks are samples on a user tag track of the kit, each at its own sample number.
        Track* tags = measurement->AddTrackFromID(kitId, Track::USER_TAG_ONE, 0);
        for (quint32 mark : marks)
            tags->AddVariantMapSample(mark, { { QStringLiteral("split"), mark } });
        tags->saveAndReleaseData();
    }
    // The run is saved and then listed in runs, where the processors look it up by kRun.
    QVERIFY(measurement->saveToDisk());
    runs.addMeasurementOnHostToList(measurement.get());
    // The run is the test's: the controller lets go of it whatever the outcome.
    const auto release = qScopeGuard([this, &runs] {
        tester.reset();
        model.reset();
        runs.getMeasurementsOnHostModel()->clear();
    });

    // Finalized: uploaded, processing due.
    Kit* runKit = nullptr;
    // The run holds the one kit copy; the loop keeps the last Kit it meets.
    for (Storable* item : qAsConst(*measurement->getKitList()))
        runKit = qobject_cast<Kit*>(item);
    QVERIFY(runKit);
    // The kit and the run's record both say uploaded, the state a finalized run is processed from.
    runKit->setKitState(DrimKit::ATTR_KIT_STATE, DrimKit::STATE_UPLOADED);
    measurement->setAttribute(Measurement::ATTR_RUN_KIT_STATE, int(DrimKit::STATE_UPLOADED));

    QSignalSpy finished(&processors, &ProcessorController::allProcessingsFinished);
    // Processing finishes asynchronously, so the finished signal is polled for up to 60 s.
    processors.processMeasurement(kRun, ProcessorController::KDrimProcessor);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    // The kit and the run's record say processed once the results are in place.
    QVERIFY(runKit->isProcessed(ProcessorController::KDrimProcessor));
    QCOMPARE(runKit->getKitAttribute(DrimKit::ATTR_KIT_STATE).toInt(), int(DrimKit::STATE_PROCESSED));
    QCOMPARE(measurement->getAttribute(Measurement::ATTR_RUN_KIT_STATE).toInt(), int(DrimKit::STATE_PROCESSED));

    // Contact times of both feet cut to the run window, flight times and stride rates.
    using ProcessorTesting::track;
    Track* left = track(measurement.get(), kitId, Track::DSP_GROUND_CONTACT_TIME_LEFT);
    Track* right = track(measurement.get(), kitId, Track::DSP_GROUND_CONTACT_TIME_RIGHT);
    QVERIFY(left && right);
    // Left contacts inside [2000, 20000] run from 2200 to 19000, 15 of them; right contacts run
    // from 2800 to 19600, also 15.
    QCOMPARE(left->getScalarSamplePairs().first.size(), 15);
    QCOMPARE(right->getScalarSamplePairs().first.size(), 15);
    QCOMPARE(left->getScalarSamplePairs().second.first(), kLeftContact);
    QCOMPARE(right->getScalarSamplePairs().second.last(), kRightContact);
    const auto flight = track(measurement.get(), kitId, Track::DSP_FLIGHT_TIME)->getScalarSamplePairs();
    const auto rate = track(measurement.get(), kitId, Track::DSP_STRIDE_RATE)->getScalarSamplePairs();
    // 30 alternating contacts leave 29 gaps. The first gap is timed at the right contact at 2800,
    // which follows the left one at 2200.
    QCOMPARE(flight.first.size(), 29);
    QCOMPARE(flight.first.first(), 2800u);
    // From 2200 to 2800 is 600 ms; minus the right contact of 240 ms, that leaves 360 ms of
    // flight. The next gap gives 600 - 250 = 350.
    QCOMPARE(flight.second.at(0), 600 - kRightContact);
    QCOMPARE(flight.second.at(1), 600 - kLeftContact);
    // Stride rates are sampled at the same times as the flight times.
    QCOMPARE(rate.first, flight.first);
    QCOMPARE(rate.second.at(0), kRateLeftRight);
    QCOMPARE(rate.second.at(1), kRateRightLeft);

    // The report, as the run screen asks for it after loading the run.
    model = std::make_unique<DrimKitModel>(devModel.get(), &runs, true);
    tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
    QVERIFY(model->loadKitsForMeasurement(measurement.get()));
    const QJsonObject report = model->getSplitBasedModels(measurement.get(), id);
    // An empty expectation means no marks, for which the report must be an empty object.
    if (gct.isEmpty()) {
        QCOMPARE(report, QJsonObject());
    } else {
        QCOMPARE(table(report, "gct"), gct);
        QCOMPARE(table(report, "steps"), steps);
    }
}

namespace {
// A running-kit run that waits at the gate before it works; the program's end (its stop)
// opens the gate, and the run goes on stopped.
class HeldDrimRun : public DrimProcessor
{
public:
    // Shares the gate with the controller that made this run.
    explicit HeldDrimRun(std::shared_ptr<Gate> gate) : gate(std::move(gate)) {}
    void startProcessing() override
    {
        // pass() is where the run waits; the tests' waitReached returns once a run has got this
        // far.
        gate->pass();
        DrimProcessor::startProcessing();
    }
    void stopProcessing() override
    {
        // The stop is requested first and the gate opened after it, so the released run finds
        // itself already stopped.
        DrimProcessor::stopProcessing();
        gate->open();
    }

private:
    std::shared_ptr<Gate> gate;
};

class HeldDrimController : public ProcessorController
{
public:
    using ProcessorController::ProcessorController;
    // One gate for every running-kit run this controller makes; the test reaches it through the
    // controller.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();

protected:
    // Only the running-kit processor is held; every other id gets the usual processor.
    Processor* makeProcessor(AvailabeProcessors id) override
    {
        return id == KDrimProcessor ? new HeldDrimRun(gate) : ProcessorController::makeProcessor(id);
    }
};

QString runStatus(MeasurementController& runs, Measurement* run)
{
    MeasurementsModel* list = runs.getMeasurementsOnHostModel();
    const int row = list->getDataList()->indexOf(run);
    // The role number is looked up by its name "RunStatus" in roleNames().
    return list->index(row, 0).data(list->roleNames().key("RunStatus")).toString();
}
} // namespace

// The program ends while a finalized run is processed (the controller stops the run): the next
// start lists the run as not processed and finds its kit due; asked for, the kit goes through
// the queue and is processed, and the start after that reads it processed with its results.
void tst_DrimKitModel::runCutByAProgramEndIsProcessedNextTime()
{
    MeasurementController runs;
    // Held through a pointer so that it can be destroyed mid-test, which plays the program's end.
    auto held = std::make_unique<HeldDrimController>(&runs);
    DrimKitModel athletes(devModel.get(), &runs, false);
    const QString id = athletes.createKitQML("Runner", QString::number(kLeft, 16), QString::number(kRight, 16));
    measurement = std::make_unique<Measurement>(nullptr, kRun);
    measurement->setMeasurementType(int(CorvenHelper::DRIM));
    measurement->setSamplingRate(1000);
    measurement->setStartTime(kStart);
    measurement->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_START_TIME), kStart.addSecs(2));
    measurement->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_STOP_TIME), kStart.addSecs(20));
    QCOMPARE(athletes.addKitToMeasurement(measurement.get(), id), id);
    addFoot(kLeft, 1000, kLeftContact);
    addFoot(kRight, 1600, kRightContact);
    for (quint64 serial : { kLeft, kRight })
        measurement->addUploadedDevice(serial);
    Kit* runKit = measurement->getKit(Helper::quint64FromHexString(id));
    QVERIFY(runKit);
    runKit->setKitState(DrimKit::ATTR_KIT_STATE, DrimKit::STATE_UPLOADED);
    measurement->setAttribute(Measurement::ATTR_RUN_KIT_STATE, int(DrimKit::STATE_UPLOADED));
    QVERIFY(measurement->saveToDisk());
    runs.addMeasurementOnHostToList(measurement.get());
    // At the end the controller's list lets go of the run, whatever the outcome, and measurement
    // stays the fixture's.
    const auto release = qScopeGuard([&runs] { runs.getMeasurementsOnHostModel()->clear(); });

    // The held run reaches the gate and waits there; waitReached allows 60 s.
    held->processMeasurement(kRun, ProcessorController::KDrimProcessor);
    QVERIFY(held->gate->waitReached(60000));
    // The program's end: the run is stopped and waited for; it keeps nothing.
    held.reset();
    // Events posted by the stop are delivered before the kit is checked.
    QCoreApplication::sendPostedEvents();
    QVERIFY(!runKit->isProcessed(ProcessorController::KDrimProcessor));
    // The cut run left the kit uploaded and without the mark, as before processing.
    QCOMPARE(runKit->getKitAttribute(DrimKit::ATTR_KIT_STATE).toInt(), int(DrimKit::STATE_UPLOADED));

    {
        // The next start.
        MeasurementController next;
        // A fresh controller reads the runs from disk, as at a program start. The run does not
        // appear at once, so it is polled for.
        next.reloadStorables();
        QTRY_VERIFY_WITH_TIMEOUT(next.getMeasurementOnHostById(kRun), 30000);
        Measurement* listed = next.getMeasurementOnHostById(kRun);
        QCOMPARE(runStatus(next, listed), QStringLiteral("Not processed"));
        DrimKitModel shown(devModel.get(), &next, true);
        QAbstractItemModelTester shownTester(&shown, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(shown.loadKitsForMeasurement(listed));
        QVERIFY(shown.isRunProcessingDue(listed));
        // Nothing from the cut run was kept.
        QVERIFY(!listed->hasDeviceTrack(id, Track::DSP_GROUND_CONTACT_TIME_LEFT));

        ProcessorController processors(&next);
        // processRun asks by emitting startProcessKit; this connection hands the kit to the
        // controller that does the work.
        connect(&shown, &KitModel::startProcessKit, &processors, &ProcessorController::processKit);
        QSignalSpy finished(&processors, &ProcessorController::allProcessingsFinished);
        QVERIFY(shown.processRun(listed));
        // Asked again while it goes (the page opened again, Finalize): no second run.
        QVERIFY(shown.processRun(listed));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        // Due clears once the kit is marked, which can come after the finished signal, so it is
        // polled.
        QTRY_VERIFY(!shown.isRunProcessingDue(listed));
        QCOMPARE(runStatus(next, listed), QString());
        // Whatever started after the run has ended too.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
            QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
            QCoreApplication::sendPostedEvents();
        }
        QCOMPARE(finished.count(), 1);
        // The view lets go of the run's kits before next, which owns the run, is destroyed.
        shown.clearKitsInMeasurementList();
    }

    // The start after that reads the run processed, with its results.
    MeasurementController third;
    // A third controller reads the run from disk once more.
    third.reloadStorables();
    QTRY_VERIFY_WITH_TIMEOUT(third.getMeasurementOnHostById(kRun), 30000);
    Measurement* reread = third.getMeasurementOnHostById(kRun);
    QCOMPARE(runStatus(third, reread), QString());
    DrimKitModel shown(devModel.get(), &third, true);
    QVERIFY(shown.loadKitsForMeasurement(reread));
    QVERIFY(!shown.isRunProcessingDue(reread));
    Kit* kit = reread->getKit(Helper::quint64FromHexString(id));
    QVERIFY(kit);
    QVERIFY(kit->isProcessed(ProcessorController::KDrimProcessor));
    QCOMPARE(kit->getKitAttribute(DrimKit::ATTR_KIT_STATE).toInt(), int(DrimKit::STATE_PROCESSED));
    // The track data is loaded before hasDeviceTrack is asked.
    reread->loadMeasurementDataFromDisk();
    QVERIFY(reread->hasDeviceTrack(id, Track::DSP_GROUND_CONTACT_TIME_LEFT));
}

// The right foot's sensor was uploaded without data. Finalize processes the run through the
// queue, held before it works; Finalize is clicked again (or the page opened again) while it
// goes. One run: the run's incompleteness is said once, and no second run follows the first.
void tst_DrimKitModel::finalizeTwiceWhileTheRunGoesRunsOnce()
{
    {
        // This scope plays the first program start. Its controller and list model are gone before
        // the run is read again; only measurement outlives it.
        MeasurementController runs;
        DrimKitModel athletes(devModel.get(), &runs, false);
        const QString id = athletes.createKitQML("Runner", QString::number(kLeft, 16), QString::number(kRight, 16));
        measurement = std::make_unique<Measurement>(nullptr, kRun);
        measurement->setMeasurementType(int(CorvenHelper::DRIM));
        measurement->setSamplingRate(1000);
        measurement->setStartTime(kStart);
        measurement->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_START_TIME), kStart.addSecs(2));
        measurement->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_STOP_TIME), kStart.addSecs(20));
        QCOMPARE(athletes.addKitToMeasurement(measurement.get(), id), id);
        addFoot(kLeft, 1000, kLeftContact);
        // The right sensor is part of the run but gets no tracks.
        measurement->addDeviceToMeasurement(kRight);
        for (quint64 serial : { kLeft, kRight })
            measurement->addUploadedDevice(serial);
        // Uploaded, without contacts.
        markUploadedFilesPresent(kRight);
        Kit* runKit = measurement->getKit(Helper::quint64FromHexString(id));
        QVERIFY(runKit);
        runKit->setKitState(DrimKit::ATTR_KIT_STATE, DrimKit::STATE_UPLOADED);
        measurement->setAttribute(Measurement::ATTR_RUN_KIT_STATE, int(DrimKit::STATE_UPLOADED));
        // Saved as uploaded, so the next start finds processing due.
        QVERIFY(measurement->saveToDisk());
    }

    // The run opened at the next start.
    MeasurementController next;
    next.reloadStorables();
    QTRY_VERIFY_WITH_TIMEOUT(next.getMeasurementOnHostById(kRun), 30000);
    Measurement* listed = next.getMeasurementOnHostById(kRun);
    // listed is the next controller's own object, read from disk and separate from measurement.
    const auto release = qScopeGuard([&next] { next.getMeasurementsOnHostModel()->clear(); });
    DrimKitModel shown(devModel.get(), &next, true);
    QVERIFY(shown.loadKitsForMeasurement(listed));
    QVERIFY(shown.isRunProcessingDue(listed));
    // A held controller on next: its running-kit runs wait at the gate until the test opens it.
    HeldDrimController held(&next);
    connect(&shown, &KitModel::startProcessKit, &held, &ProcessorController::processKit);
    QSignalSpy finished(&held, &ProcessorController::allProcessingsFinished);
    // Counts the notices that a run lacked data; the right foot's missing contacts cause one.
    QSignalSpy incomplete(&held, &ProcessorController::processingIncomplete);
    QVERIFY(shown.processRun(listed));
    // The first run now waits at the gate, so the repeated request below arrives while it goes.
    QVERIFY(held.gate->waitReached(60000));
    // Finalize again while the run is held.
    shown.processRun(listed);
    // The first run is released only after the second Finalize.
    held.gate->open();
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() > 0, 60000);
    // Whatever started after the run has ended too.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
        QCoreApplication::sendPostedEvents();
    }
    shown.clearKitsInMeasurementList();
    // One finish and one incompleteness notice: the repeated request started nothing.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(incomplete.count(), 1);
}

QTEST_GUILESS_MAIN(tst_DrimKitModel)
#include "tst_drimkitmodel.moc"
