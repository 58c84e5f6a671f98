/*
 * Checks that the setup controller configures activity kits on simulated sensors driven by a
 * SetupBench. Each test builds kits, copies them into a Measurement with a record window and calls
 * a setup, stop or wipe entry point. It then compares the command tokens and payloads each
 * simulated sensor received, and the device states on the host. init prepares a fresh session,
 * connects both sensors and clears their command logs before each test, and cleanup destroys the
 * bench. Replies arrive asynchronously, so tests wait on setupDone or poll with QTRY, often until
 * pendingMessages is zero before clearing commands.
 */
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/SetupController.h"
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/VeskaKit.h"
#include "SetupBench.h"

#include <QDateTime>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
using Tokens = QList<QByteArray>;

// Serials of the two sensors the bench connects in init; kOffline is never connected, so a kit
// naming it has a sensor offline.
constexpr quint64 kHip = Q_UINT64_C(0x00C0FFEE000000A1);
constexpr quint64 kBackpack = Q_UINT64_C(0x00C0FFEE000000B2);
constexpr quint64 kOffline = Q_UINT64_C(0x00C0FFEE000000C3);
// Firmware string handed to every simulated sensor of the bench.
const QString kFirmware = QStringLiteral("190101120000V1QE");
// Ten-character belt address that the setup accepts; heartBeltTest shows a twelve-character one is
// refused.
const QString kBelt = QStringLiteral("A0B1C2D3E4");
// An earlier recording on a sensor, to be wiped.
const QVector<SimulatedTrack> kOneTrack{SimulatedTrack{272, 1, 1, 0, 2}};

// Takes the list by value and sorts it, so comparisons ignore the order in which the measurement
// reports serials and track IDs.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}
} // namespace

// Activity kits: a hip and a backpack sensor set up for a timed record window, the hip sensor
// linked to the kit's heart-rate belt; stopping, wiping and the heart-belt test.
class tst_ActivityKitSetup : public QObject
{
    Q_OBJECT

    QTemporaryDir session;
    // Rebuilt in init and reset in cleanup, so each test starts with freshly connected sensors and
    // empty command logs.
    std::unique_ptr<SetupBench> bench;
    // Record window of the latest measurementWith call, compared later with the SetRecStart and
    // SetRecEnd payloads.
    QDateTime start;
    QDateTime stop;

    // Index 0 is the hip sensor because init lists kHip first; index 1 is the backpack.
    SetupBench::Sensor& hip() { return bench->at(0); }
    SetupBench::Sensor& backpack() { return bench->at(1); }

    // A measurement with a record window a minute ahead, holding a copy of each kit.
    Measurement* measurementWith(const QList<VeskaKit*>& kits)
    {
        // The tests delete the returned measurement themselves at their end.
        Measurement* measurement = bench->host->measurements->generateMeasurementOnHost();
        // Starting a minute ahead leaves set-up sensors waiting rather than recording; the window
        // lasts 3600 s.
        start = QDateTime::currentDateTime().addSecs(60);
        stop = start.addSecs(3600);
        measurement->setStartTime(start);
        measurement->setStopTime(stop);
        for (VeskaKit* kit : kits)
            measurement->copyKitToMeasurement(kit);
        return measurement;
    }

    // Serial attributes are stored as lowercase hex text, so kHip becomes "c0ffee000000a1". An
    // empty belt gives a kit without a heart-rate belt, and the type "t2" supplies the trailing 2
    // seen in the SetBtleAddr payload.
    static std::unique_ptr<VeskaKit> kit(quint64 id, quint64 hipSerial, quint64 backpackSerial, const QString& belt)
    {
        auto kit = std::make_unique<VeskaKit>(id);
        kit->setKitAttribute(VeskaKit::ATTR_KIT_NAME, QStringLiteral("kit %1").arg(id));
        kit->setKitAttribute(VeskaKit::ATTR_HIP_SERIAL, QString::number(hipSerial, 16));
        kit->setKitAttribute(VeskaKit::ATTR_BACKPACK_SERIAL, QString::number(backpackSerial, 16));
        kit->setKitAttribute(VeskaKit::ATTR_HR_ADDRESS, belt);
        kit->setKitAttribute(VeskaKit::ATTR_HR_TYPE, QStringLiteral("t2"));
        return kit;
    }

    // Reads the kit-state attribute as an int, for comparison with VeskaKit state values.
    static int state(Kit* kit) { return kit->getKitAttribute(VeskaKit::ATTR_KIT_STATE).toInt(); }

private slots:
    void init()
    {
        // The session directory must be prepared before the bench is built, and a failure stops
        // the test here.
        QVERIFY(SetupBench::prepare(session.path() + QStringLiteral("/session"), CorvenHelper::VESKA));
        bench = std::make_unique<SetupBench>(QList<quint64>{kHip, kBackpack}, kFirmware);
        QVERIFY(bench->connectAll());
        // Drops the commands sent while connecting, so each test sees only its own.
        bench->clearCommands();
    }

    void cleanup() { bench.reset(); }

    // Both sensors of an online kit get every command with its value; a kit with a sensor
    // offline is passed over and stays configured; a second run sets up nothing again.
    void kitIsSetUpForItsRecordWindow()
    {
        auto online = kit(1, kHip, kBackpack, kBelt);
        auto offline = kit(2, kOffline, kBackpack, QString());
        Measurement* measurement = measurementWith({online.get(), offline.get()});
        QSignalSpy done(bench->setup, &SetupController::setupDone);

        // This flag set yields the default sequence; optionsChangeTheCommands passes each of the
        // five flags inverted.
        bench->setup->setupVESKA(measurement, false, false, true, false, false);
        QVERIFY(done.wait(10000));

        // Both sensors get these commands in this order; on the hip, the belt commands fall
        // between them and the window commands.
        const Tokens common{"<SetDeviceColor>", "<SetFeatures>", "<ResetTracks>", "<SetMeasID>",
                            "<SetPowerMan>", "<AddTrack>", "<AddTrack>", "<AddTrack>", "<AddTrack>",
                            "<AddTrack>"};
        const Tokens window{"<SetInactVal>", "<SetMotionIRQ>", "<SetTime>", "<SetFeature>", "<SetRecEnd>",
                            "<SetRecStart>", "<StoreSettings>"};
        QCOMPARE(commandsOnly(backpack().tokens()), common + window);
        const Tokens belt{"<SetBtleAddr>", "<SetHrTimes>", "<AddTrack>", "<AddTrack>"};
        QCOMPARE(commandsOnly(hip().tokens()), common + belt + window);

        // The measurement ID is sent to each sensor as 8 big-endian bytes.
        const quint64 id = measurement->getMeasurementID();
        for (SetupBench::Sensor* s : {&hip(), &backpack()}) {
            const quint64 serial = s->sensor.serial();
            const bool isHip = serial == kHip;
            QCOMPARE(s->payloadsOf("<SetDeviceColor>"), Tokens{bigEndian(isHip ? 0x1F8FFF : 0xFFA600, 4)});
            QCOMPARE(s->payloadsOf("<SetFeatures>"), Tokens{bigEndian(Q_UINT64_C(0xFFFFFFFFC0807C02), 8)});
            QCOMPARE(s->payloadsOf("<SetMeasID>"), Tokens{bigEndian(id, 8)});
            QCOMPARE(s->payloadsOf("<SetPowerMan>"), Tokens{bigEndian(0, 2)});
            // Every sensor gets these five tracks; the hip's two extra tracks arrive with its belt
            // commands.
            Tokens tracks{addTrackPayload(serial, 272, 1, false, 2), addTrackPayload(serial, 273, 1, false, 2),
                          addTrackPayload(serial, 274, 1, false, 2), addTrackPayload(serial, 32970, 1, true, 0),
                          addTrackPayload(serial, 32973, 1, true, 0)};
            if (isHip)
                tracks << addTrackPayload(serial, 1552, 0, true, 0) << addTrackPayload(serial, 1553, 0, true, 0);
            QCOMPARE(s->payloadsOf("<AddTrack>"), tracks);
            QCOMPARE(s->payloadsOf("<SetInactVal>"), Tokens{bigEndian(0x400B4, 4)});
            QCOMPARE(s->payloadsOf("<SetMotionIRQ>"), Tokens{bigEndian(0x308003, 4)});
            QCOMPARE(s->payloadsOf("<SetFeature>"), Tokens{QByteArray("\x10\x01")});
            // Window times go out as 4-byte epoch seconds, taken from the values measurementWith
            // set.
            QCOMPARE(s->payloadsOf("<SetRecEnd>"), Tokens{bigEndian(quint64(stop.toSecsSinceEpoch()), 4)});
            QCOMPARE(s->payloadsOf("<SetRecStart>"), Tokens{bigEndian(quint64(start.toSecsSinceEpoch()), 4)});
            // SetTime sets the sensor clock to host time, within 2 s.
            QVERIFY(qAbs(qint64(s->sensor.clock()) - QDateTime::currentSecsSinceEpoch()) <= 2);
            // Waiting for its window.
            QCOMPARE(s->sensor.state(), SimulatedSensor::STATE_WAIT_RECORD);
            // StoreSettings was applied exactly once per sensor.
            QCOMPARE(s->sensor.settingsStored(), 1);
        }
        // Belt address: the address text, "000" and the last character of the belt type.
        QCOMPARE(hip().payloadsOf("<SetBtleAddr>"), Tokens{bigEndian(Q_UINT64_C(0xA0B1C2D3E40002), 8)});
        QCOMPARE(hip().payloadsOf("<SetHrTimes>"), Tokens{QByteArray("\x0a\x05\x03\x14")});

        // Each set-up serial appears once, though both kits name kBackpack.
        QCOMPARE(sorted(measurement->getDeviceSerialsStringInMeasurement()),
                 sorted({QString::number(kHip, 16), QString::number(kBackpack, 16)}));
        // Tracks 272 to 274 were sent but are not recorded in the measurement for either sensor.
        QCOMPARE(sorted(measurement->getTrackIDsForDevice(QString::number(kHip, 16))),
                 sorted({"1552", "1553", "32970", "32973"}));
        QCOMPARE(sorted(measurement->getTrackIDsForDevice(QString::number(kBackpack, 16))),
                 sorted({"32970", "32973"}));
        // Kit 1 reaches INITIALIZED; kit 2, with a sensor offline, stays CONFIGURED.
        QCOMPARE(state(measurement->getKit(1)), int(VeskaKit::STATE_INITIALIZED));
        QCOMPARE(state(measurement->getKit(2)), int(VeskaKit::STATE_CONFIGURED));
        // Setup also writes a .tsm file named after the measurement under the data path.
        QVERIFY(QFile::exists(CorvenHelper::getDataPath() + measurement->generateFileName() + QStringLiteral(".tsm")));

        // The initialised kit is not set up again.
        bench->clearCommands();
        bench->setup->setupVESKA(measurement, false, false, true, false, false);
        // The second setupDone may already have fired during the call, so it is only awaited when
        // the count is still below two.
        QVERIFY(done.count() == 2 || done.wait(5000));
        // An initialised kit gets no commands on a repeated run.
        QCOMPARE(commandsOnly(hip().tokens()), Tokens());
        delete measurement;
    }

    // Without status LEDs and without a belt, with raw data, pressure and a wipe.
    void optionsChangeTheCommands()
    {
        auto plain = kit(3, kHip, kBackpack, QString());
        Measurement* measurement = measurementWith({plain.get()});
        // A recording is placed on the hip first, so the wipe has something to delete.
        hip().sensor.recordMeasurement(7, kOneTrack, 100, 50);
        QSignalSpy done(bench->setup, &SetupController::setupDone);

        bench->setup->setupVESKA(measurement, true, true, false, true, true);
        QVERIFY(done.wait(10000));

        // The feature mask differs from the default run's because of the inverted flags.
        QCOMPARE(hip().payloadsOf("<SetFeatures>"), Tokens{bigEndian(Q_UINT64_C(0xFFFFFFFFC0802402), 8)});
        QCOMPARE(hip().payloadsOf("<DelMeas>").size(), 1);
        QVERIFY(hip().sensor.recorder().measurements().isEmpty());
        QCOMPARE(hip().payloadsOf("<SetBtleAddr>"), Tokens());
        // Compared with the default run, tracks 272 to 274 have their fourth argument set, and
        // tracks 528 and 529 are added in place of the belt tracks.
        QCOMPARE(hip().payloadsOf("<AddTrack>"),
                 Tokens({addTrackPayload(kHip, 272, 1, true, 2), addTrackPayload(kHip, 273, 1, true, 2),
                         addTrackPayload(kHip, 274, 1, true, 2), addTrackPayload(kHip, 32970, 1, true, 0),
                         addTrackPayload(kHip, 32973, 1, true, 0), addTrackPayload(kHip, 528, 128, true, 0),
                         addTrackPayload(kHip, 529, 128, true, 0)}));
        // Pressure is the hip sensor's alone.
        QCOMPARE(backpack().payloadsOf("<AddTrack>").size(), 5);
        delete measurement;
    }

    // A kit waiting for its window is stopped sensor by sensor; a wipe reaches the selected
    // kits' online sensors only.
    void stopAndWipe()
    {
        auto waiting = kit(4, kHip, kBackpack, QString());
        Measurement* measurement = measurementWith({waiting.get()});
        QSignalSpy done(bench->setup, &SetupController::setupDone);
        // The kit is first brought into its waiting state, the starting point for the stops below.
        bench->setup->setupVESKA(measurement, false, false, true, false, false);
        QVERIFY(done.wait(10000));
        // The records learn the sensors' new state.
        bench->setup->requestAllDeviceState();
        QTRY_COMPARE_WITH_TIMEOUT(bench->host->manager->getDeviceBySerial(kHip)->getState(),
                                  CorventeDevice::STATE_WAIT_RECORD, 5000);
        // Waits until no reply to the state request is in flight before the command log is
        // cleared.
        QTRY_COMPARE_WITH_TIMEOUT(bench->pendingMessages, 0, 5000);
        bench->clearCommands();

        // Not running yet as a kit: only logged.
        bench->setup->stopVESKARecording(measurement);
        // A kit not yet running gets no command from stopVESKARecording.
        QCOMPARE(hip().tokens(), Tokens());

        bench->setup->stopVESKAKit(measurement->getKit(4));
        // stopVESKAKit works per sensor; each sensor must reach idle, both on the simulator and in
        // the host records.
        QTRY_COMPARE_WITH_TIMEOUT(backpack().sensor.state(), SimulatedSensor::STATE_IDLE, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(bench->host->manager->getDeviceBySerial(kHip)->getState(),
                                  CorventeDevice::STATE_IDLE, 5000);
        // The host must know both are idle before the next stop, or a slow machine sees it sent again.
        QTRY_COMPARE_WITH_TIMEOUT(bench->host->manager->getDeviceBySerial(kBackpack)->getState(),
                                  CorventeDevice::STATE_IDLE, 5000);
        // Stopping one sensor sends two SetFeature commands, in this order.
        QCOMPARE(commandsOnly(hip().tokens()), Tokens({"<SetFeature>", "<SetFeature>"}));
        QCOMPARE(hip().payloadsOf("<SetFeature>"), Tokens({QByteArray("\x10\x00", 2), QByteArray("\x06\x00", 2)}));

        // Idle sensors are not stopped again.
        QTRY_COMPARE_WITH_TIMEOUT(bench->pendingMessages, 0, 5000);
        bench->clearCommands();
        // Both host records now show idle, so a second stop sends nothing.
        bench->setup->stopVESKAKit(measurement->getKit(4));
        QCOMPARE(hip().tokens(), Tokens());

        // Both sensors get a recording so the check can show which one the wipe reached.
        hip().sensor.recordMeasurement(8, kOneTrack, 100, 50);
        backpack().sensor.recordMeasurement(9, kOneTrack, 100, 50);
        // The selected kit pairs the hip with an offline sensor; the unselected kit holds the
        // backpack.
        auto selected = kit(5, kHip, kOffline, QString());
        selected->setSelected(true);
        auto unselected = kit(6, kBackpack, kOffline, QString());
        // The list must not outlive these kits, also when a check below fails.
        const auto clearKits = qScopeGuard([this] { bench->host->kits->clear(); });
        bench->host->kits->addKit(selected.get());
        bench->host->kits->addKit(unselected.get());
        // Only the hip's recording is wiped; the backpack, in an unselected kit only, receives no
        // command.
        bench->setup->deleteSelectedVeskaKitsMemory(bench->host->kits);
        QTRY_VERIFY_WITH_TIMEOUT(hip().sensor.recorder().measurements().isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(bench->pendingMessages, 0, 5000);
        QCOMPARE(backpack().sensor.recorder().measurements().size(), 1);
        QCOMPARE(backpack().tokens(), Tokens());
        delete measurement;
    }

    // The heart-belt test sets the single connected sensor up as a hip sensor with long-run
    // belt timings and a day-long window from now; stopping it stops and wipes the sensor.
    void heartBeltTest()
    {
        // Unplugging the backpack leaves the hip as the single connected sensor the test uses.
        backpack().pty.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!bench->host->manager->getDeviceOnline(kBackpack), 10000);

        // A twelve-character address is refused without any command.
        bench->setup->startHrTest(QStringLiteral("A0B1C2D3E4F5")); // 12 characters
        QCOMPARE(hip().tokens(), Tokens());

        bench->setup->startHrTest(kBelt);
        QTRY_VERIFY_WITH_TIMEOUT(hip().sensor.isRecording(), 5000);
        // The belt timings differ from those of the kit setup.
        QCOMPARE(hip().payloadsOf("<SetHrTimes>"), Tokens{QByteArray("\x3c\x02\x78\x14")});
        QCOMPARE(hip().payloadsOf("<SetBtleAddr>"), Tokens{bigEndian(Q_UINT64_C(0xA0B1C2D3E40002), 8)});
        // The window starts now rather than a minute ahead, and its stop lies 86400 s later,
        // within 1 s.
        const quint32 begin = hip().sensor.recordStart();
        QVERIFY(qAbs(qint64(begin) - QDateTime::currentSecsSinceEpoch()) <= 2);
        QVERIFY(qAbs(qint64(hip().sensor.recordStop()) - qint64(begin) - 86400) <= 1);

        // stopHrTest is called only after the host record shows the hip running.
        bench->setup->requestAllDeviceState();
        QTRY_COMPARE_WITH_TIMEOUT(bench->host->manager->getDeviceBySerial(kHip)->getState(),
                                  CorventeDevice::STATE_RUNNING, 5000);
        bench->setup->stopHrTest();
        QTRY_VERIFY_WITH_TIMEOUT(!hip().sensor.isRecording(), 5000);
        // Stopping wipes the sensor with exactly one DelMeas.
        QTRY_VERIFY_WITH_TIMEOUT(hip().payloadsOf("<DelMeas>").size() == 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(hip().sensor.recorder().measurements().isEmpty(), 5000);
    }
};

// QTEST_MAIN runs every private slot with init and cleanup around each; the moc include is needed
// because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(tst_ActivityKitSetup)
#include "tst_activitykitsetup.moc"
