#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/SetupControllerDrim.h"
#include "CorvenHelper.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/Measurement.h"
#include "SetupBench.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
using Tokens = QList<QByteArray>;

constexpr quint64 kLeft = Q_UINT64_C(0x00C0FFEE000000D1);
constexpr quint64 kRight = Q_UINT64_C(0x00C0FFEE000000D2);
} // namespace

// The running edition's set-up: a left and a right foot sensor at 1000 Hz with the
// ground-contact tracks, both switched to recording once the set-up is answered.
class tst_SetupControllerDrim : public QObject
{
    Q_OBJECT

    QTemporaryDir session;
    std::unique_ptr<SetupBench> bench;

private slots:
    void init()
    {
        QVERIFY(SetupBench::prepare(session.path() + QStringLiteral("/session"), CorvenHelper::DRIM));
        bench = std::make_unique<SetupBench>(QList<quint64>{kLeft, kRight}, QStringLiteral("190101120000D1QE"));
        QVERIFY(bench->connectAll());
        bench->clearCommands();
    }

    void cleanup() { bench.reset(); }

    void bothFeetRecordAfterTheSetUp()
    {
        DrimKit kit(0x51);
        kit.setKitAttribute(DrimKit::ATTR_LEFT_SERIAL, QString::number(kLeft, 16));
        kit.setKitAttribute(DrimKit::ATTR_RIGHT_SERIAL, QString::number(kRight, 16));
        std::unique_ptr<Measurement> measurement(bench->host->measurements->generateMeasurementOnHost());
        measurement->copyKitToMeasurement(&kit);
        auto* drim = qobject_cast<SetupControllerDrim*>(bench->setup);
        QVERIFY(drim);
        QSignalSpy done(drim, &SetupController::setupDone);

        drim->setupDrim(measurement.get(), QStringLiteral("7"), QStringLiteral("tempo run"), false);
        QVERIFY(done.wait(10000));
        QCOMPARE(done.count(), 1);

        const quint64 id = measurement->getMeasurementID();
        for (int i = 0; i < 2; ++i) {
            SetupBench::Sensor& s = bench->at(i);
            const quint64 serial = s.sensor.serial();
            QVERIFY(s.sensor.isRecording());
            Tokens expected{"<SetDeviceColor>", "<SetFeatures>", "<ResetTracks>", "<SetMeasID>", "<SetBaseFreq>",
                            "<SetIdleOffTime>"};
            for (int t = 0; t < 12; ++t)
                expected << "<AddTrack>";
            expected << "<StoreSettings>"
                     << "<SetFeature>";
            // Started once, though both sensors armed the start.
            QCOMPARE(commandsOnly(s.tokens()), expected);
            QCOMPARE(s.payloadsOf("<SetDeviceColor>"), Tokens{bigEndian(serial == kLeft ? 0x00FF22 : 0xFF00FF, 4)});
            QCOMPARE(s.payloadsOf("<SetFeatures>"), Tokens{bigEndian(Q_UINT64_C(0x40083C02), 8)});
            QCOMPARE(s.payloadsOf("<SetMeasID>"), Tokens{bigEndian(id, 8)});
            QCOMPARE(s.payloadsOf("<SetBaseFreq>"), Tokens{bigEndian(1000, 2)});
            QCOMPARE(s.payloadsOf("<SetIdleOffTime>"), Tokens{QByteArray(1, char(60))});
            Tokens tracks;
            for (quint16 track : {272, 273, 274, 288, 289, 290})
                tracks << addTrackPayload(serial, track, 1, false, 4);
            for (quint16 track : {304, 305, 306})
                tracks << addTrackPayload(serial, track, 5, false, 4);
            for (quint16 track : {32788, 32790, 32789})
                tracks << addTrackPayload(serial, track, 1, true, 0);
            QCOMPARE(s.payloadsOf("<AddTrack>"), tracks);
            QCOMPARE(s.payloadsOf("<SetFeature>"), Tokens{QByteArray("\x06\x01")});
            QStringList shown = measurement->getTrackIDsForDevice(QString::number(serial, 16));
            shown.sort();
            QCOMPARE(shown, QStringList({"32788", "32789", "32790"}));
        }
        QCOMPARE(measurement->getMeasurementType(), 3);
        QCOMPARE(measurement->getSamplingRate(), quint16(1000));

        Measurement stored(nullptr, id);
        QVERIFY(stored.loadSelfFromDisk());
        QCOMPARE(stored.getAttribute(QStringLiteral("0"), QVariant()).toString(), QStringLiteral("7"));
        QCOMPARE(stored.getAttribute(QStringLiteral("1"), QVariant()).toString(), QStringLiteral("tempo run"));
        QCOMPARE(stored.getDeviceSerialsInMeasurement().size(), 2);

        // The delayed state pass lets the records see both recording; the common stop ends it.
        QTRY_COMPARE_WITH_TIMEOUT(bench->host->manager->getDeviceBySerial(kRight)->getState(),
                                  CorventeDevice::STATE_RUNNING, 5000);
        bench->setup->stopRecording(measurement.get());
        QTRY_VERIFY_WITH_TIMEOUT(!bench->at(0).sensor.isRecording() && !bench->at(1).sensor.isRecording(), 5000);
    }

    void oneRecordOffPerSensorAndStop_data()
    {
        QTest::addColumn<int>("stopsAsked");
        QTest::newRow("Stop asked once") << 1;
        QTest::newRow("Stop asked again while the first one finishes") << 3;
    }

    // Runs one after the other on the same two sensors, each set up, let go (as the run page
    // lets go of the sensors while the athlete runs), connected again and stopped: every Stop
    // sends each sensor its record-off once, also when it is asked for again before the sensors
    // answered, and nothing of an earlier run sends it again.
    void oneRecordOffPerSensorAndStop()
    {
        QFETCH(int, stopsAsked);
        DrimKit kit(0x53);
        kit.setKitAttribute(DrimKit::ATTR_LEFT_SERIAL, QString::number(kLeft, 16));
        kit.setKitAttribute(DrimKit::ATTR_RIGHT_SERIAL, QString::number(kRight, 16));
        auto* drim = qobject_cast<SetupControllerDrim*>(bench->setup);
        QVERIFY(drim);
        DeviceManager* devices = bench->host->manager;
        const auto recordOffs = [this](int sensor) {
            return bench->at(sensor).payloadsOf("<SetFeature>").count(QByteArray("\x06\x00", 2));
        };
        const auto online = [devices](bool on) {
            return devices->getDeviceBySerial(kLeft)->getOnline() == on
                && devices->getDeviceBySerial(kRight)->getOnline() == on;
        };
        // Record-offs each sensor received by each Stop; those of one Stop are counted up to the
        // next Stop, so a late resend is counted too.
        QList<int> atStop[2];
        std::vector<std::unique_ptr<Measurement>> runs;
        for (int run = 0; run < 6; ++run) {
            runs.emplace_back(bench->host->measurements->generateMeasurementOnHost());
            Measurement* measurement = runs.back().get();
            measurement->copyKitToMeasurement(&kit);
            Kit* runKit = measurement->getKit(measurement->getKitIDsInMeasurement().value(0));
            QSignalSpy done(drim, &SetupController::setupDone);
            drim->setupDrim(measurement, QString::number(run + 1), QString(), false);
            QVERIFY(done.wait(20000));
            QTRY_VERIFY_WITH_TIMEOUT(bench->at(0).sensor.isRecording() && bench->at(1).sensor.isRecording(), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(devices->getDeviceBySerial(kRight)->getState(), CorventeDevice::STATE_RUNNING,
                                      10000);
            drim->disconnectKit(runKit);
            QTRY_VERIFY_WITH_TIMEOUT(online(false), 20000);
            for (int i = 0; i < 2; ++i)
                bench->at(i).sensor.runSamples(500);

            drim->connectKit(runKit);
            QTRY_VERIFY_WITH_TIMEOUT(online(true), 20000);
            for (int i = 0; i < 2; ++i)
                atStop[i] << recordOffs(i);
            for (int ask = 0; ask < stopsAsked; ++ask) {
                drim->stopRecording(measurement);
                drim->requestAllDeviceState();
            }
            QTRY_VERIFY_WITH_TIMEOUT(!bench->at(0).sensor.isRecording() && !bench->at(1).sensor.isRecording(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(devices->getDeviceBySerial(kLeft)->getState() == CorventeDevice::STATE_IDLE
                                         && devices->getDeviceBySerial(kRight)->getState() == CorventeDevice::STATE_IDLE
                                         && bench->pendingMessages == 0,
                                     20000);
        }
        QList<int> counts[2];
        for (int i = 0; i < 2; ++i) {
            for (int stop = 0; stop + 1 < atStop[i].size(); ++stop)
                counts[i] << atStop[i].at(stop + 1) - atStop[i].at(stop);
        }
        const QList<int> once{1, 1, 1, 1, 1};
        QCOMPARE(counts[0], once);
        QCOMPARE(counts[1], once);
    }

    // State refresh passes that come faster than the sensors answer them (a slow link, a
    // loaded machine) do not keep the armed start from running: both feet record.
    void stateRefreshDoesNotHoldOffTheStart()
    {
        bench.reset();
        TestSupport::setSetting("Interfaces/DeviceStateRefreshInterval", 100);
        bench = std::make_unique<SetupBench>(QList<quint64>{kLeft, kRight}, QStringLiteral("190101120000D1QE"));
        // Off while connecting, which waits for the engine to run idle.
        bench->setup->setStateRefreshEnabled(false);
        QVERIFY(bench->connectAll());
        bench->clearCommands();
        SimulatedSensor::Fault slow;
        slow.kind = SimulatedSensor::FaultKind::Delay;
        slow.command = "<GetState>";
        slow.value = 300;
        for (int i = 0; i < 2; ++i)
            bench->at(i).sensor.addFault(slow);
        bench->setup->setStateRefreshEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(bench->at(0).tokens().contains("<GetState>"), 10000);

        DrimKit kit(0x53);
        kit.setKitAttribute(DrimKit::ATTR_LEFT_SERIAL, QString::number(kLeft, 16));
        kit.setKitAttribute(DrimKit::ATTR_RIGHT_SERIAL, QString::number(kRight, 16));
        std::unique_ptr<Measurement> measurement(bench->host->measurements->generateMeasurementOnHost());
        measurement->copyKitToMeasurement(&kit);
        qobject_cast<SetupControllerDrim*>(bench->setup)->setupDrim(measurement.get(), QStringLiteral("1"),
                                                                    QString(), false);
        QTRY_VERIFY_WITH_TIMEOUT(bench->at(0).sensor.isRecording() && bench->at(1).sensor.isRecording(), 30000);
        // Refreshed again once started.
        const int queries = bench->at(0).tokens().count("<GetState>");
        QTRY_VERIFY_WITH_TIMEOUT(bench->at(0).tokens().count("<GetState>") > queries, 10000);
        bench->setup->setStateRefreshEnabled(false);
        for (int i = 0; i < 2; ++i)
            bench->at(i).sensor.clearFaults();
        bench->setup->stopRecording(measurement.get());
        QTRY_VERIFY_WITH_TIMEOUT(!bench->at(0).sensor.isRecording() && !bench->at(1).sensor.isRecording(), 30000);
    }

    // A set-up the run page gives up on ends at once: it fails, lets go of its run so that the
    // page can delete it, and never tells the sensors to record, not even once the answer it
    // waited for comes.
    void cancelledSetupStartsNothing()
    {
        SimulatedSensor::Fault hold;
        hold.kind = SimulatedSensor::FaultKind::Hold;
        hold.command = "<StoreSettings>";
        bench->at(0).sensor.addFault(hold);
        DrimKit kit(0x54);
        kit.setKitAttribute(DrimKit::ATTR_LEFT_SERIAL, QString::number(kLeft, 16));
        kit.setKitAttribute(DrimKit::ATTR_RIGHT_SERIAL, QString::number(kRight, 16));
        std::unique_ptr<Measurement> measurement(bench->host->measurements->generateMeasurementOnHost());
        measurement->copyKitToMeasurement(&kit);
        QSignalSpy failed(bench->setup, &SetupController::setupFailed);
        QSignalSpy done(bench->setup, &SetupController::setupDone);
        qobject_cast<SetupControllerDrim*>(bench->setup)->setupDrim(measurement.get(), QStringLiteral("1"),
                                                                    QString(), false);
        QTRY_VERIFY_WITH_TIMEOUT(bench->at(0).sensor.holdingReplies(), 30000);
        QVERIFY(measurement->isInUse());

        bench->setup->cancelSetup();
        QCOMPARE(failed.count(), 1);
        QVERIFY(!measurement->isInUse());
        // The held answer comes ahead of the state query's on the link; the engine then idles.
        QSignalSpy idle(bench->setup, &AppController::isIdle);
        bench->at(0).sensor.releaseHeld();
        bench->setup->requestDeviceState(kLeft);
        QVERIFY(idle.wait(30000));
        QVERIFY(bench->at(0).tokens().contains("<GetState>"));
        for (int i = 0; i < 2; ++i) {
            QVERIFY(!bench->at(i).tokens().contains("<SetFeature>"));
            QVERIFY(!bench->at(i).sensor.isRecording());
        }
        QCOMPARE(done.count(), 0);
        // Nothing left to end.
        bench->setup->cancelSetup();
        QCOMPARE(failed.count(), 1);
    }

    // A kit that names no sensor arms nothing; the set-up is done at once.
    void emptyKitIsDoneAtOnce()
    {
        DrimKit kit(0x52);
        std::unique_ptr<Measurement> measurement(bench->host->measurements->generateMeasurementOnHost());
        measurement->copyKitToMeasurement(&kit);
        QSignalSpy done(bench->setup, &SetupController::setupDone);
        qobject_cast<SetupControllerDrim*>(bench->setup)->setupDrim(measurement.get(), QString(), QString(), true);
        QCOMPARE(done.count(), 1);
        QCOMPARE(bench->at(0).tokens(), Tokens());
    }
};

QTEST_MAIN(tst_SetupControllerDrim)
#include "tst_setupcontrollerdrim.moc"
