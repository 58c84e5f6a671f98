/*
 * Runs the device actions of one AppController against a simulated sensor on a pseudo-terminal and
 * checks which query tokens the sensor receives, in what order, and what reaches the device
 * record. The sensor, pty, host and controller are built once in initTestCase and shared by every
 * test, so sensor and record state set by one test carries into the next unless that test sets it
 * again. Each test sets up the sensor, passes its action to run(), then reads the requests spy,
 * which run() cleared first. Teardown releases the objects in the reverse order of their creation.
 */
#include "Controller/AppController.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/CorventeDevice.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
using Tokens = QList<QByteArray>;
}

// The device actions every controller offers, run against a simulated sensor on a
// pseudo-terminal: which queries go out, in which order, and what reaches the device record.
class tst_CommonActions : public QObject
{
    Q_OBJECT

    QTemporaryDir session;
    std::unique_ptr<SimulatedSensor> sensor;
    std::unique_ptr<SimulatedSensorPty> pty;
    std::unique_ptr<SensorHost> host;
    std::unique_ptr<AppController> controller;
    // One entry per command the sensor receives: argument 2 is the token, and argument 3 is
    // checked as the command's payload bytes.
    std::unique_ptr<QSignalSpy> requests;

    static quint64 serial() { return SimulatedSensor::kDefaultSerial; }
    // Looked up on each call rather than kept, since the device manager owns the record.
    CorventeDevice* device() { return host->manager->getDeviceBySerial(serial()); }

    // Runs the action and waits until the engine has answered everything it queued.
    bool run(const std::function<void()>& action)
    {
        // Cleared first so tokens() sees only the requests of this action.
        requests->clear();
        // The spy is connected before the action runs; wait() is true only if isIdle comes within
        // 10 s.
        QSignalSpy idle(controller.get(), &AppController::isIdle);
        action();
        return idle.wait(10000);
    }

    Tokens tokens() const
    {
        Tokens out;
        // Keeps only the token of each recorded command, in arrival order.
        for (const QList<QVariant>& request : qAsConst(*requests))
            out << request.at(2).toByteArray();
        return out;
    }

private slots:
    void initTestCase()
    {
        // Retries far apart: every request goes out once.
        QVERIFY(SensorHost::prepare(session.path() + QStringLiteral("/session"), 0.5));
        sensor = std::make_unique<SimulatedSensor>();
        pty = std::make_unique<SimulatedSensorPty>(sensor.get());
        requests = std::make_unique<QSignalSpy>(sensor.get(), &SimulatedSensor::commandReceived);
        SensorHost::listSensorPorts({pty->slavePath()});
        host = std::make_unique<SensorHost>();
        controller = std::make_unique<AppController>(host->manager, host->measurements);
        // Tests start only once the device is online, since an offline device refuses scheduled
        // messages.
        QTRY_VERIFY_WITH_TIMEOUT(host->manager->getDeviceOnline(serial()), 10000);
    }

    void cleanupTestCase()
    {
        controller.reset();
        host.reset();
        pty.reset();
        sensor.reset();
    }

    void stateQueryReachesTheRecord()
    {
        sensor->setFirmware(QStringLiteral("190101120000M1QE"));
        sensor->setBatteryVoltage(3712);
        sensor->setState(SimulatedSensor::STATE_WAIT_RECORD);
        QVERIFY(run([this] {
            controller->requestDeviceFirmware(serial());
            controller->requestDeviceState(serial());
        }));
        QCOMPARE(device()->getFirmware(), sensor->firmware());
        QCOMPARE(device()->getBatVoltage(), quint16(3712));
        QCOMPARE(device()->getState(), CorventeDevice::STATE_WAIT_RECORD);
        QCOMPARE(device()->getDeviceFeatures(), sensor->features());
        // The firmware's date asks for the Bluetooth address too, once the text is known.
        QCOMPARE(device()->getBtAddressString(), QString::number(sensor->btAddress(), 16));
    }

    void stateQueryFollowsTheChargingGate_data()
    {
        QTest::addColumn<bool>("charging");
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<Tokens>("expected");
        const Tokens five{"<GetLastAddr>", "<GetIsCharging>", "<GetState>", "<GetBatVoltage>", "<GetFeatures>"};
        Tokens six = five;
        // Inserting at index 4 puts "<GetChgCurrent>" after "<GetBatVoltage>" and before
        // "<GetFeatures>", giving six tokens.
        six.insert(4, "<GetChgCurrent>");
        QTest::newRow("not charging: five queries") << false << "190101120000M1QE" << five;
        // The two charging rows differ only in the last digit of the firmware date, so the charge
        // current query needs a firmware strictly after the gate.
        QTest::newRow("charging, firmware one after the gate: charge current too")
            << true << "180227103501M1QE" << six;
        QTest::newRow("charging, firmware of the gate itself: no charge current")
            << true << "180227103500M1QE" << five;
    }

    void stateQueryFollowsTheChargingGate()
    {
        QFETCH(bool, charging);
        QFETCH(QString, firmware);
        QFETCH(Tokens, expected);
        sensor->setFirmware(firmware);
        sensor->setCharging(charging ? 1 : 0);
        // The record gets the same firmware and charging flag as the sensor, so the expected
        // tokens hold whichever of the two the controller consults.
        device()->setFirmware(firmware);
        device()->setIsCharging(charging);
        // This entry point takes the serial as hex text.
        QVERIFY(run([this] { controller->requestDeviceStateQml(QString::number(serial(), 16)); }));
        QCOMPARE(tokens(), expected);
    }

    void firmwareDecidesTheAddressQuery_data()
    {
        QTest::addColumn<QString>("firmware");
        QTest::addColumn<Tokens>("expected");
        const Tokens alone{"<GetFirmware>"};
        QTest::newRow("one after the gate") << "170608104230M1QE" << Tokens{"<GetFirmware>", "<GetBtAddr>"};
        QTest::newRow("the gate itself") << "170608104229M1QE" << alone;
        QTest::newRow("activity sensor") << "190101120000V1QE" << alone;
        // A letter inside the date part leaves no date to compare, so only the firmware query goes
        // out.
        QTest::newRow("no date") << "19o101120000M1QE" << alone;
    }

    void firmwareDecidesTheAddressQuery()
    {
        QFETCH(QString, firmware);
        QFETCH(Tokens, expected);
        sensor->setFirmware(firmware);
        QVERIFY(run([this] { controller->requestDeviceFirmware(serial()); }));
        QCOMPARE(tokens(), expected);
        // The firmware reaches the record whether or not the address query follows.
        QCOMPARE(device()->getFirmware(), firmware);
    }

    void eventLogBlockIsErased()
    {
        sensor->setFirmware(QStringLiteral("190101120000M1QE"));
        QVERIFY(run([this] { controller->deleteEventLog(); }));
        QCOMPARE(tokens(), Tokens{"<DeleteBlock>"});
        // Unit 0, block 2, page 0: the erase steps one block at a time.
        QCOMPARE(requests->first().at(3).toByteArray(), QByteArray::fromHex("00000200"));
    }

    void newMeasurementIdReachesHostAndSensor()
    {
        quint64 id = 0;
        // The id is captured by reference and set inside the action, before run() starts waiting.
        QVERIFY(run([this, &id] { id = controller->generateNewMeasurement(); }));
        QCOMPARE(tokens(), Tokens{"<SetMeasID>"});
        QCOMPARE(sensor->measurementId(), id);
        QVERIFY(host->measurements->getMeasurementOnHostById(id));
    }

    // The scan parser listens to the raw bytes while the scan command goes out.
    void beltScanReportsBelts()
    {
        sensor->setBtleScanReport(SimulatedSensor::btleScanLine("A0B1C2D3E4F5", "t2", -67, "Polar H7"));
        QSignalSpy belts(controller.get(), &AppController::HeartBeltFound);
        QVERIFY(run([this] { controller->startBtleScanning(); }));
        QCOMPARE(tokens(), Tokens{"<StartBtleScan>"});
        // The belt report may already have arrived before the idle signal; otherwise wait up to 5
        // s more for it.
        QVERIFY(belts.count() == 1 || belts.wait(5000));
        // Argument 0 carries the belt's address and argument 3 its name.
        QCOMPARE(belts.first().at(0).toString(), QStringLiteral("A0B1C2D3E4F5"));
        QCOMPARE(belts.first().at(3).toString(), QStringLiteral("Polar H7"));
    }
};

QTEST_MAIN(tst_CommonActions)
#include "tst_commonactions.moc"
