#include "Communication/InterfaceManagerPC.h"
#include "Communication/LinkTiming.h"
#include "Communication/Messages/GetState.h"
#include "Communication/Network/WifiInterface.h"
#include "Controller/AppController.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Store.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"
#include "SimulatedSensorTcp.h"
#include "SimulatedWifiBridge.h"
#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
const QByteArray kSeparator = QByteArrayLiteral("||||");
const QByteArray kSerialQuery = QByteArrayLiteral("<msg>") + char(0) + "<GetSerial></msg>\r\n";

QByteArray readLog(const char* prefix, const QString& link)
{
    QFile file(Store::commLogFolder() + QLatin1String(prefix) + Store::instance()->fileStem(link)
               + QStringLiteral(".dat"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// From a simulated sensor to its online device record: found on a USB port or through a WiFi
// bridge, identified by its serial, stored, queried and lost again.
class tst_SensorConnection : public QObject
{
    Q_OBJECT

    QTemporaryDir session;
    std::unique_ptr<SimulatedSensor> sensor;
    std::unique_ptr<SensorHost> host;

    static quint64 serial() { return SimulatedSensor::kDefaultSerial; }
    QString sessionFolder() const { return session.path() + QStringLiteral("/session/"); }

    bool online() { return host->manager->getDeviceOnline(serial()); }

private slots:
    void init()
    {
        // The serial query is resent 900 ms after a miss.
        QVERIFY(SensorHost::prepare(session.path() + QStringLiteral("/session"), 0.3));
        SensorHost::listSensorPorts({});
        sensor = std::make_unique<SimulatedSensor>();
    }

    void cleanup()
    {
        host.reset();
        sensor.reset();
    }

    // The serial query is resent on its own timer when the sensor misses it; the answer makes
    // a stored record that goes online, and the exchange is in the link's logs.
    void usbSensorIsIdentifiedAndStored()
    {
        // 3 s between the tries: the second is answered before a third goes out, also on a
        // loaded machine.
        LinkTiming::setTimeScaleForTests(1);
        SimulatedSensorPty pty(sensor.get());
        QSignalSpy requests(sensor.get(), &SimulatedSensor::commandReceived);
        SimulatedSensor::Fault deaf;
        deaf.kind = SimulatedSensor::FaultKind::Silence;
        deaf.command = "<GetSerial>";
        deaf.times = 1;
        sensor->addFault(deaf);
        SensorHost::listSensorPorts({pty.slavePath()});
        host = std::make_unique<SensorHost>();
        QSignalSpy connected(host->manager, &DeviceManager::deviceConnected);

        QTRY_VERIFY_WITH_TIMEOUT(online(), 10000);
        QCOMPARE(connected.count(), 1);
        QCOMPARE(requests.count(), 2);
        for (const QList<QVariant>& request : qAsConst(requests)) {
            QCOMPARE(request.at(2).toByteArray(), QByteArray("<GetSerial>"));
            QCOMPARE(request.at(1).toUInt(), 0u);
        }
        CorventeDevice* device = host->manager->getDeviceBySerial(serial());
        QVERIFY(device->getUsbConnected());
        QVERIFY(!device->getBtConnected());
        QCOMPARE(host->devices->rowCount(), 1);
        const QStringList stored = QDir(sessionFolder() + QStringLiteral("Devices"))
                                       .entryList({QStringLiteral("*.tsd")}, QDir::Files);
        QCOMPARE(stored.size(), 1);
        QVERIFY(stored.first().startsWith(QString::number(serial(), 16)));

        // Each entry ends with the separator: two queries out, the answer in (in chunks).
        const QString link = pty.slavePath();
        QCOMPARE(readLog("CommLogOut ", link), kSerialQuery + kSeparator + kSerialQuery + kSeparator);
        const QByteArray in = readLog("CommLogIn ", link);
        QVERIFY(in.endsWith(kSeparator));
        QByteArray answer = in;
        answer.replace(kSeparator, QByteArray());
        QVERIFY(answer.contains("<SndSerial>"));
        const QByteArray both = readLog("CommLog ", link);
        QVERIFY(both.startsWith(kSerialQuery + kSeparator));
        QCOMPARE(both.size(), in.size() + 2 * (kSerialQuery.size() + kSeparator.size()));
    }

    // A sensor that misses every try of the serial query is not left open for good to no
    // device: the link is closed, and the next scan opens it again and asks anew.
    void serialQueryGivenUpAsksAgain()
    {
        LinkTiming::setTimeScaleForTests(0.01); // 30 ms between the tries
        SimulatedSensorPty pty(sensor.get());
        QSignalSpy requests(sensor.get(), &SimulatedSensor::commandReceived);
        SimulatedSensor::Fault deaf;
        deaf.kind = SimulatedSensor::FaultKind::Silence;
        deaf.command = "<GetSerial>";
        deaf.times = 20; // every try of the first query
        sensor->addFault(deaf);
        SensorHost::listSensorPorts({pty.slavePath()});
        host = std::make_unique<SensorHost>();

        QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 20, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!host->links->isConnected(pty.slavePath()), 10000);
        QVERIFY(!online());
        // The new link's query is answered: its one try must not time out on a loaded machine
        // (30 s, beyond the wait below).
        LinkTiming::setTimeScaleForTests(10);
        host->links->scanUSB();
        QTRY_VERIFY_WITH_TIMEOUT(online(), 10000);
        QCOMPARE(requests.count(), 21);
        QVERIFY(host->manager->getDeviceBySerial(serial())->getUsbConnected());
    }

    // A record stored in an earlier run is loaded again and is the one that goes online.
    void storedRecordComesOnline()
    {
        {
            CorventeDevice stored(serial(), QString());
            stored.setDeviceLabel(QStringLiteral("Left foot"));
            QVERIFY(stored.saveToDisk());
        }
        SimulatedSensorPty pty(sensor.get());
        host = std::make_unique<SensorHost>();
        host->manager->reloadStorables();
        QTRY_COMPARE_WITH_TIMEOUT(host->devices->rowCount(), 1, 10000);
        CorventeDevice* record = host->manager->getDeviceBySerial(serial());
        QCOMPARE(record->getDeviceLabel(), QStringLiteral("Left foot"));
        QVERIFY(!online());

        // The scan for links starts once the records are loaded.
        SensorHost::listSensorPorts({pty.slavePath()});
        host->links->startScan();
        QTRY_VERIFY_WITH_TIMEOUT(online(), 10000);
        QCOMPARE(host->manager->getDeviceBySerial(serial()), record);
        QCOMPARE(host->devices->rowCount(), 1);
    }

    // Unplugged, the sensor goes offline; plugged in again, it is found by the next scan.
    void unpluggedSensorGoesOfflineAndComesBack()
    {
        SimulatedSensorPty pty(sensor.get());
        SensorHost::listSensorPorts({pty.slavePath()});
        host = std::make_unique<SensorHost>();
        QTRY_VERIFY_WITH_TIMEOUT(online(), 10000);
        QSignalSpy disconnected(host->manager, &DeviceManager::deviceDisconnected);
        CorventeDevice* device = host->manager->getDeviceBySerial(serial());

        pty.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!online(), 10000);
        QCOMPARE(disconnected.count(), 1);
        QVERIFY(!device->getUsbConnected());
        QCOMPARE(device->getState(), CorventeDevice::STATE_NOT_CONNECTED);
        QTRY_VERIFY(!host->links->isConnected(pty.slavePath()));

        QVERIFY(pty.plug());
        SensorHost::listSensorPorts({pty.slavePath()});
        host->links->scanUSB();
        QTRY_VERIFY_WITH_TIMEOUT(online(), 10000);
        QVERIFY(device->getUsbConnected());
    }

    // A sensor behind a WiFi bridge is identified like a USB one; when it is connected both
    // ways, the link identified last carries its messages, and losing it leaves the other.
    void sensorBehindWifiBridge()
    {
        const quint16 dataPort = SimulatedWifiBridge::freePort();
        TestSupport::setSetting("Network/WifiReceiverActive", true);
        TestSupport::setSetting("Interfaces/AutoConnectWifi", true);
        TestSupport::setSetting("Network/WifiBridgeTcpPortData", dataPort);
        TestSupport::setSetting("Network/WifiBridgeTcpPortHeartBeat", SimulatedWifiBridge::freePort());
        SimulatedSensorPty usb(sensor.get());
        SensorHost::listSensorPorts({usb.slavePath()});
        host = std::make_unique<SensorHost>();
        QTRY_VERIFY_WITH_TIMEOUT(online(), 10000);
        CorventeDevice* device = host->manager->getDeviceBySerial(serial());

        SimulatedSensorTcp bridge(sensor.get());
        QSignalSpy plugged(&bridge, &SimulatedSensorTransport::plugged);
        bridge.connectToHost(dataPort);
        QVERIFY(plugged.wait(10000));
        QTRY_VERIFY_WITH_TIMEOUT(device->getWifiConnected(), 10000);
        QVERIFY(device->getUsbConnected());
        const QString link = WifiInterface::plainAddress(bridge.socket()->localAddress()).toString()
                             + QLatin1Char('_') + QString::number(bridge.socket()->localPort());
        QVERIFY(host->links->isConnected(link));
        // Dots leave the log's file name, the underscore stays.
        QVERIFY(QFile::exists(Store::commLogFolder() + QStringLiteral("CommLog 127001_")
                              + QString::number(bridge.socket()->localPort())
                              + QStringLiteral(".dat")));

        QSignalSpy requests(sensor.get(), &SimulatedSensor::commandReceived);
        AppController engine(host->manager, nullptr);
        auto* query = new GetState(serial());
        QSignalSpy done(query, &Message::messageDone);
        QVERIFY(engine.scheduleMessage(query, false));
        QVERIFY(done.wait(10000));
        QCOMPARE(requests.last().at(0).toInt(), bridge.linkId());

        bridge.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!device->getWifiConnected(), 10000);
        QVERIFY(online());
        QVERIFY(device->getUsbConnected());
    }
};

QTEST_MAIN(tst_SensorConnection)
#include "tst_sensorconnection.moc"
