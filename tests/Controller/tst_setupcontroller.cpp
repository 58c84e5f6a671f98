#include "Communication/LinkTiming.h"
#include "Controller/DeviceManager.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Datalayer/CorventeDevice.h"
#include "NotificationHub.h"
#include "SetupBench.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
using Tokens = QList<QByteArray>;

constexpr quint64 kSerial = SimulatedSensor::kDefaultSerial;
const QString kActivityFirmware = QStringLiteral("190101120000V1QE");
const Tokens kStateQueries = stateQueryTokens();
} // namespace

// The setup controller of the editions without their own set-up: queries on connection and
// refresh, the generic set-up steps and the failure policy, against a simulated sensor on a
// pseudo-terminal.
class tst_SetupController : public QObject
{
    Q_OBJECT

    QTemporaryDir session;
    std::unique_ptr<SetupBench> bench;

    SimulatedSensor& sensor() { return bench->at(0).sensor; }
    Tokens tokens() { return bench->at(0).tokens(); }

    void build(const QString& firmware = kActivityFirmware)
    {
        bench = std::make_unique<SetupBench>(QList<quint64>{kSerial}, firmware);
    }

    QTimer* refreshTimer() { return bench->setup->findChild<QTimer*>(); }

private slots:
    void init() { QVERIFY(SetupBench::prepare(session.path() + QStringLiteral("/session"), 1)); }
    void cleanup() { bench.reset(); }

    void queriesOnConnection_data()
    {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<Tokens>("expected");
        const Tokens base = kStateQueries + Tokens{"<GetFirmware>"};
        QTest::newRow("activity sensor: no address query") << kActivityFirmware << base;
        QTest::newRow("raw-data sensor also asks its Bluetooth address")
            << QStringLiteral("190101120000M1QE") << base + Tokens{"<GetBtAddr>"};
        QTest::newRow("firmware of the address query's date itself: none")
            << QStringLiteral("170608104229M1QE") << base;
    }

    void queriesOnConnection()
    {
        QFETCH(QString, firmware);
        QFETCH(Tokens, expected);
        build(firmware);
        QVERIFY(bench->connectAll());
        QCOMPARE(tokens(), Tokens{"<GetSerial>"} + expected);
        CorventeDevice* device = bench->host->manager->getDeviceBySerial(kSerial);
        QCOMPARE(device->getState(), CorventeDevice::STATE_IDLE);
        QCOMPARE(device->getBatVoltage(), quint16(4000));
    }

    // Every refresh pass queries the state again; a charging sensor with new enough firmware
    // is also asked for its charge current once its record knows it charges.
    void periodicRefresh()
    {
        TestSupport::setSetting("Interfaces/DeviceStateRefreshInterval", 150);
        build();
        sensor().setCharging(1);
        // Off while connecting: refresh passes every 150 ms on a loaded machine would never let
        // the engine run idle, which connecting waits for.
        bench->setup->setStateRefreshEnabled(false);
        QVERIFY(bench->connectAll());
        bench->clearCommands();
        bench->setup->setStateRefreshEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(tokens().count("<GetFeatures>") >= 1, 10000);
        QCOMPARE(tokens().mid(0, 6), Tokens({"<GetLastAddr>", "<GetIsCharging>", "<GetState>",
                                              "<GetBatVoltage>", "<GetChgCurrent>", "<GetFeatures>"}));

        // Switched off, the timer keeps running and queries nothing.
        bench->setup->setStateRefreshEnabled(false);
        QTRY_COMPARE_WITH_TIMEOUT(bench->pendingMessages, 0, 3000);
        bench->clearCommands();
        QSignalSpy ticks(refreshTimer(), &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 3000);
        QCOMPARE(tokens(), Tokens());

        // A delayed pass comes once, after which the configured interval is back.
        bench->setup->setStateRefreshEnabled(true);
        bench->setup->requestAllDeviceState(40);
        QCOMPARE(refreshTimer()->interval(), 40);
        QCOMPARE(tokens(), Tokens());
        QTRY_VERIFY_WITH_TIMEOUT(tokens().contains("<GetState>"), 3000);
        QCOMPARE(refreshTimer()->interval(), 150);
    }

    // An interval the settings file holds as a word is not "no refresh": the default runs.
    void unreadableRefreshIntervalKeepsTheDefault()
    {
        TestSupport::setSetting("Interfaces/DeviceStateRefreshInterval", QStringLiteral("abc"));
        build();
        QVERIFY(refreshTimer()->isActive());
        QCOMPARE(refreshTimer()->interval(), 10000);
    }

    // Without a periodic refresh interval a delayed request gives its one pass, and the timer
    // stops instead of firing continuously.
    void delayedPassWithoutPeriodicRefresh()
    {
        TestSupport::setSetting("Interfaces/DeviceStateRefreshInterval", 0);
        build();
        QVERIFY(bench->connectAll());
        QVERIFY(!refreshTimer()->isActive());
        bench->clearCommands();
        // As the activity set-up does it.
        bench->setup->setStateRefreshEnabled(true);
        bench->setup->requestAllDeviceState(50);
        QCOMPARE(tokens(), Tokens());
        QTRY_VERIFY_WITH_TIMEOUT(tokens().contains("<GetFeatures>"), 3000);
        QVERIFY(!refreshTimer()->isActive());
    }

    // The test runner's order of steps: every command reaches the sensor, progress climbs to
    // the end and setupDone follows the last answer.
    void genericStepsEndWithSetupDone()
    {
        build();
        QVERIFY(bench->connectAll());
        bench->clearCommands();
        QSignalSpy done(bench->setup, &SetupController::setupDone);
        QSignalSpy failed(bench->setup, &SetupController::setupFailed);
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressConfig);

        bench->setup->prepareForSetup();
        bench->setup->setBaseFrequency(100);
        bench->setup->addRawAccelTracks(2);
        bench->setup->addRawGyroTrack(2, 3); // no such axis: nothing
        bench->setup->addPressureTracks(4);
        bench->setup->finishSetup();
        QVERIFY(done.wait(10000));
        QCOMPARE(done.count(), 1);
        QCOMPARE(failed.count(), 0);

        QCOMPARE(commandsOnly(tokens()), repeated("<SetFeature>", 7) + Tokens{"<ResetTracks>"}
                                              + repeated("<SetFeature>", 3) + Tokens{"<SetBaseFreq>"}
                                              + repeated("<AddTrack>", 6) + Tokens{"<StoreSettings>"});
        QCOMPARE(bench->at(0).payloadsOf("<SetFeature>"),
                 Tokens({"\x0b\x01", "\x0c\x01", "\x0d\x01", QByteArray("\x06\x00", 2), QByteArray("\x18\x00", 2),
                         QByteArray("\x05\x00", 2), QByteArray("\x04\x00", 2), QByteArray("\x02\x00", 2),
                         QByteArray("\x17\x00", 2), QByteArray("\x1f\x00", 2)}));
        QCOMPARE(bench->at(0).payloadsOf("<AddTrack>"),
                 Tokens({addTrackPayload(kSerial, 272, 2, true, 4), addTrackPayload(kSerial, 273, 2, true, 4),
                         addTrackPayload(kSerial, 274, 2, true, 4), addTrackPayload(kSerial, 528, 4, true, 0),
                         addTrackPayload(kSerial, 529, 4, true, 0), addTrackPayload(kSerial, 530, 4, true, 0)}));
        QCOMPARE(sensor().baseFrequency(), quint16(100));
        QCOMPARE(sensor().tracks().size(), 6);
        QCOMPARE(sensor().settingsStored(), 1);
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(1).toDouble(), 1.0);
    }

    // A set-up command that fails drops the rest of the set-up but not the record
    // controller's queries queued behind it, which still reach the sensor and are answered.
    void failedSetupFlushesOnlyItsOwnWork_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("refused") << int(SimulatedSensor::FaultKind::Refuse);
        QTest::newRow("never answered") << int(SimulatedSensor::FaultKind::Silence);
    }

    void failedSetupFlushesOnlyItsOwnWork()
    {
        QFETCH(int, fault);
        // Twenty tries in three seconds.
        LinkTiming::setTimeScaleForTests(0.05);
        build();
        QVERIFY(bench->connectAll());
        bench->clearCommands();
        SimulatedSensor::Fault f;
        f.kind = SimulatedSensor::FaultKind(fault);
        f.command = "<SetBaseFreq>";
        f.value = SimulatedSensor::ERROR_BASE_FREQ_INVALID;
        sensor().addFault(f);
        QSignalSpy done(bench->setup, &SetupController::setupDone);
        QSignalSpy failed(bench->setup, &SetupController::setupFailed);
        QSignalSpy recordFailed(bench->record, &RecordController::recordingActionFailed);

        bench->setup->setBaseFrequency(100);
        bench->setup->addRawAccelTracks(1);
        bench->setup->finishSetup();
        bench->record->updateDevicesState();

        QVERIFY(failed.wait(10000));
        QTRY_COMPARE_WITH_TIMEOUT(bench->pendingMessages, 0, 5000);
        // A request goes out at most 20 times.
        const int sends = fault == int(SimulatedSensor::FaultKind::Refuse) ? 1 : 20;
        QCOMPARE(tokens(), repeated("<SetBaseFreq>", sends) + kStateQueries);
        QCOMPARE(recordFailed.count(), 0);
        QCOMPARE(done.count(), 0);
        QCOMPARE(sensor().tracks().size(), 0);
    }
};

QTEST_MAIN(tst_SetupController)
#include "tst_setupcontroller.moc"
