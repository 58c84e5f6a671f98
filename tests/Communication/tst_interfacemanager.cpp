#include "Communication/BTinterface.h"
#include "Communication/InterfaceManagerPC.h"
#include "Communication/USBinterface.h"
#include "Communication/Messages/GetState.h"
#include "Controller/AppController.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/InterfaceModel.h"
#include "Datalayer/CorventeDevice.h"
#include "NotificationHub.h"
#include "ProbeMessage.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorBt.h"
#include "SimulatedSensorPty.h"
#include "SimulatedWifiBridge.h"
#include "TestSupport.h"

#include <QPointer>
#include <QSemaphore>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <malloc.h>
#include <memory>

namespace {
using Chunks = QList<QByteArray>;

QByteArray frame(quint8 number, const QByteArray& body)
{
    return QByteArrayLiteral("<msg>") + char(number) + body + QByteArrayLiteral("</msg>\r\n");
}

QList<QByteArray> argumentsAt(const QSignalSpy& spy, int argument)
{
    QList<QByteArray> all;
    for (const QList<QVariant>& call : spy)
        all << call.at(argument).toByteArray();
    return all;
}

const quint64 kBtAddress = Q_UINT64_C(0xA4CF12345678);

// Bytes the allocator has handed out and not got back, over every thread's arena.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}
// A desktop link manager whose link thread has not started yet, and does no scans of its own.
class LinksOnAnIdleThread : public InterfaceManagerPC
{
public:
    LinksOnAnIdleThread()
    {
        stopScan();
        interfaceWorkerThread->quit();
        interfaceWorkerThread->wait();
        delete interfaceWorkerThread;
        interfaceWorkerThread = new QThread;
    }
};

// A USB link that starts the thread it is handed to and returns once the thread's start has
// run its init(): the order of a link registered while the link thread is still starting.
class LinkStartingItsThread : public USBinterface
{
public:
    using USBinterface::USBinterface;
    void registerWorkerThread(QThread* thread, QString name) override
    {
        USBinterface::registerWorkerThread(thread, name);
        if (thread->isRunning())
            return;
        QSemaphore started;
        // Runs on the new thread after init(), which was connected first.
        const QMetaObject::Connection once =
            connect(thread, &QThread::started, this, [&started] { started.release(); }, Qt::DirectConnection);
        thread->start();
        started.acquire();
        disconnect(once);
    }
};
} // namespace

// Frames cut out of a link's bytes, bounded receive buffers, and writes routed to a sensor's
// preferred link, with a simulated sensor behind real links.
class tst_InterfaceManager : public QObject
{
    Q_OBJECT

    QTemporaryDir session;
    std::unique_ptr<SensorHost> host;

    quint64 serial() const { return SimulatedSensor::kDefaultSerial; }

    // The sensor found on its USB port, then connected over Bluetooth as well: its record once
    // both links are identified, or null.
    CorventeDevice* connectBothWays(SimulatedSensorPty& usb, SimulatedSensorBt& bluetooth)
    {
        TestSupport::setSetting("Interfaces/AutoConnectBluetooth", true);
        SensorHost::listSensorPorts({usb.slavePath()});
        if (!QTest::qWaitFor([this] { return host->manager->getDeviceOnline(serial()); }, 10000)
            || !host->links->registerNewInterface(bluetooth.createLink(nullptr)))
            return nullptr;
        CorventeDevice* device = host->manager->getDeviceBySerial(serial());
        return QTest::qWaitFor([device] { return device->getBtConnected(); }, 10000) ? device : nullptr;
    }

private slots:
    void init()
    {
        QVERIFY(SensorHost::prepare(session.path() + QStringLiteral("/session"), 0.3));
        SensorHost::listSensorPorts({});
        host = std::make_unique<SensorHost>();
    }

    void cleanup() { host.reset(); }

    void interfaceModelGoesWithItsManager()
    {
        QPointer<InterfaceModel> model = host->links->getInterfaceModel();
        QVERIFY(model);
        host.reset();
        QVERIFY(model.isNull());
    }

    // The first link can be registered while the link thread is still starting; the thread's
    // start runs the link's init() then. It connects and names its sensor all the same, instead
    // of staying known to the manager but never connected.
    void linkRegisteredWhileItsThreadStarts()
    {
        host->links->stopScan();
        LinksOnAnIdleThread links;
        links.setDeviceManager(host->manager);
        host->manager->setInterfaceManager(&links);
        SimulatedSensor sensor;
        SimulatedSensorPty pty(&sensor);
        SensorHost::listSensorPorts({pty.slavePath()});

        QVERIFY(links.registerNewInterface(new LinkStartingItsThread(pty.slavePath())));
        QVERIFY(links.interfaceKnown(pty.slavePath()));
        QTRY_VERIFY_WITH_TIMEOUT(host->manager->getDeviceOnline(serial()), 10000);
        QVERIFY(links.isConnected(pty.slavePath()));
    }

    void cutsFrames_data()
    {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<Chunks>("frames");
        QTest::addColumn<QByteArray>("left");

        const QByteArray one = frame(1, "<OK>");
        const QByteArray two = frame(2, "<SndState>\x02");
        QTest::newRow("split frame goes on once, after its second chunk")
            << Chunks{one.left(9), one.mid(9)} << Chunks{one} << QByteArray();
        QTest::newRow("two frames in one chunk go on in order")
            << Chunks{one + two} << Chunks{one, two} << QByteArray();
        QTest::newRow("the start of a second frame waits")
            << Chunks{one + two.left(7)} << Chunks{one} << two.left(7);
        QTest::newRow("stray bytes travel with the frame")
            << Chunks{"xy" + one} << Chunks{"xy" + one} << QByteArray();
        QTest::newRow("an end token without start waits, then goes on first")
            << Chunks{"ab</msg>\r\n", one} << Chunks{"ab</msg>\r\n", one} << QByteArray();
        QTest::newRow("empty chunk is refused") << Chunks{QByteArray()} << Chunks{} << QByteArray();
    }

    void cutsFrames()
    {
        QFETCH(Chunks, chunks);
        QFETCH(Chunks, frames);
        QFETCH(QByteArray, left);
        QSignalSpy cut(host->manager, &DeviceManager::receivedMessageFromDevice);
        QSignalSpy raw(host->manager, &DeviceManager::receivedDataFromDevice);
        const QString link = QString::fromLatin1(QTest::currentDataTag());
        for (const QByteArray& chunk : qAsConst(chunks))
            QCOMPARE(host->links->transferDataFromInterface(link, chunk), !chunk.isEmpty());
        QCOMPARE(argumentsAt(cut, 1), frames);
        // An unknown link's bytes travel with serial 0.
        for (const QList<QVariant>& call : qAsConst(cut))
            QCOMPARE(call.at(0).toULongLong(), 0ULL);
        QCOMPARE(raw.count(), int(std::count_if(chunks.cbegin(), chunks.cend(),
                                                [](const QByteArray& c) { return !c.isEmpty(); })));
        QCOMPARE(host->links->bufferedBytes(link), left.size());
    }

    void receiveBufferStaysBoundedDuringLiveStream()
    {
        QSignalSpy cut(host->manager, &DeviceManager::receivedMessageFromDevice);
        const QString link = QStringLiteral("live");
        // Live packets carry no frame tokens; they reach the stream parsers raw.
        QByteArray packet = QByteArrayLiteral("\xAA\x55\x04\x01\x02\x03\x04\xBB\x66");
        const QByteArray chunk = packet.repeated(4096 / packet.size());
        for (int i = 0; i < 60; ++i) {
            host->links->transferDataFromInterface(link, chunk);
            QVERIFY(host->links->bufferedBytes(link) <= InterfaceManager::kReceiveBufferLimit);
        }
        QCOMPARE(cut.count(), 0);
        const QByteArray reply = frame(3, "<OK>");
        host->links->transferDataFromInterface(link, reply);
        QCOMPARE(cut.count(), 1);
        QVERIFY(cut.at(0).at(1).toByteArray().endsWith(reply));
        QCOMPARE(host->links->bufferedBytes(link), 0);
    }

    // Page data that hold the frame tokens, delivered in pieces: the reply still arrives whole.
    void dataReplyHoldingTheEndTokenArrivesWhole()
    {
        SimulatedSensor sensor;
        SimulatedSensorPty pty(&sensor);
        SensorHost::listSensorPorts({pty.slavePath()});
        QTRY_VERIFY_WITH_TIMEOUT(host->manager->getDeviceOnline(serial()), 10000);

        QByteArray page(SimulatedFlash::kPageSize, 'p');
        page.replace(100, 8, "</msg>\r\n");
        page.replace(300, 5, "<msg>");
        page.replace(page.size() - 8, 8, "</msg>\r\n");
        const SimulatedFlash::Address address{0, 5, 0};
        sensor.flash().write(address, 0, page);
        SimulatedSensor::Fault split;
        split.kind = SimulatedSensor::FaultKind::Split;
        split.command = "<GetFlashPage>";
        split.value = 150;
        split.pauseMs = 2;
        sensor.addFault(split);

        AppController engine(host->manager, nullptr);
        auto* probe = new ProbeMessage(serial(), "<GetFlashPage>", "<SndFlashPage>", page.size());
        probe->payload = address.toPayload();
        QSignalSpy done(probe, &Message::messageDone);
        QSignalSpy failed(probe, &Message::messageFailed);
        QVERIFY(engine.scheduleMessage(probe, false));
        QVERIFY(done.wait(10000));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(probe->answers, QList<QByteArray>{page});
    }

    // A link that brings one byte per read (a slow serial or Bluetooth link): the pages still
    // arrive exact, and what the receive path holds stays near the bytes it keeps, not a
    // read buffer for every byte.
    void oneByteReadsKeepTheHeapBounded()
    {
        SimulatedSensor sensor;
        SimulatedSensorPty pty(&sensor);
        SensorHost::listSensorPorts({pty.slavePath()});
        QTRY_VERIFY_WITH_TIMEOUT(host->manager->getDeviceOnline(serial()), 10000);

        constexpr int pages = 3;
        QList<QByteArray> written;
        for (int p = 0; p < pages; ++p) {
            QByteArray page(SimulatedFlash::kPageSize, Qt::Uninitialized);
            for (int i = 0; i < page.size(); ++i)
                page[i] = char((i * 7 + p * 13) & 0xFF);
            sensor.flash().write(SimulatedFlash::Address{0, quint16(6 + p), 0}, 0, page);
            written << page;
        }
        SimulatedSensor::Fault split;
        split.kind = SimulatedSensor::FaultKind::Split;
        split.command = "<GetFlashPage>";
        split.value = 1;
        sensor.addFault(split);

        AppController engine(host->manager, nullptr);
        const qint64 heapBefore = heapInUse();
        for (int p = 0; p < pages; ++p) {
            auto* probe = new ProbeMessage(serial(), "<GetFlashPage>", "<SndFlashPage>", SimulatedFlash::kPageSize);
            probe->payload = SimulatedFlash::Address{0, quint16(6 + p), 0}.toPayload();
            QSignalSpy done(probe, &Message::messageDone);
            QVERIFY(engine.scheduleMessage(probe, false));
            QVERIFY(done.wait(30000));
            QCOMPARE(probe->answers, QList<QByteArray>{written.at(p)});
        }
        // The link keeps at most kMaxQueuedBytes of them; with the read buffer kept for each
        // tiny read these 6 KiB of pages held some 20 MB.
        const qint64 grown = heapInUse() - heapBefore;
        QVERIFY2(grown < 2 * 1024 * 1024, qPrintable(QStringLiteral("heap grew by %1 bytes").arg(grown)));
    }

    void writesGoOverTheBestLink()
    {
        SimulatedSensor sensor;
        SimulatedSensorPty usb(&sensor);
        SimulatedSensorBt bluetooth(&sensor, kBtAddress);
        QSignalSpy commands(&sensor, &SimulatedSensor::commandReceived);
        CorventeDevice* device = connectBothWays(usb, bluetooth);
        QVERIFY(device);
        QVERIFY(device->getUsbConnected());

        AppController engine(host->manager, nullptr);
        auto linkOfNextState = [&]() -> int {
            commands.clear();
            auto* query = new GetState(serial());
            QSignalSpy done(query, &Message::messageDone);
            if (!engine.scheduleMessage(query, false) || !done.wait(10000))
                return -2;
            for (const QList<QVariant>& call : qAsConst(commands))
                if (call.at(2).toByteArray() == "<GetState>")
                    return call.at(0).toInt();
            return -1;
        };
        // Bluetooth ranks before USB while it is connected.
        QCOMPARE(linkOfNextState(), bluetooth.linkId());
        bluetooth.unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!device->getBtConnected(), 10000);
        QVERIFY(host->manager->getDeviceOnline(serial()));
        QCOMPARE(linkOfNextState(), usb.linkId());
    }

    // A disconnect request reaches every link of the sensor and keeps it off until a connect
    // request, which brings every link back.
    void connectAndDisconnectReachEveryLinkKind()
    {
        SimulatedSensor sensor;
        SimulatedSensorPty usb(&sensor);
        SimulatedSensorBt bluetooth(&sensor, kBtAddress);
        CorventeDevice* device = connectBothWays(usb, bluetooth);
        QVERIFY(device);

        host->manager->disconnectDevice(serial());
        QTRY_VERIFY_WITH_TIMEOUT(!host->manager->getDeviceOnline(serial()), 10000);
        QVERIFY(!device->getUsbConnected());
        QVERIFY(!device->getBtConnected());
        // The port is still listed, but the scan leaves it alone.
        host->links->scanUSB();
        QVERIFY(!host->links->interfaceKnown(usb.slavePath()));

        host->manager->tryConnectToDevice(QString::number(serial(), 16));
        QTRY_VERIFY_WITH_TIMEOUT(device->getUsbConnected() && device->getBtConnected(), 10000);
        QVERIFY(host->manager->getDeviceOnline(serial()));
    }

    // A sensor whose port cannot be opened when the scan first finds it (another program holds
    // it; here a port of the test itself) comes online once the port is free, without being
    // unplugged.
    void portBusyAtFirstScanConnectsOnceFree()
    {
        SimulatedSensor sensor;
        SimulatedSensorPty usb(&sensor);
        auto holder = std::make_unique<QSerialPort>(usb.slavePath());
        QVERIFY(holder->open(QIODevice::ReadWrite));
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressConnection);
        const QString failed = QStringLiteral("Interface failed to connect: ") + usb.slavePath();
        SensorHost::listSensorPorts({usb.slavePath()});
        QTRY_VERIFY_WITH_TIMEOUT(argumentsAt(progress, 0).contains(failed.toUtf8()), 10000);
        QVERIFY(!host->manager->getDeviceOnline(serial()));

        holder.reset();
        // The periodic scan tries the port again. Port locks are shared by every process on the
        // machine: one that another test program's host takes meanwhile is seen as stale only
        // after 30 s, so the bound leaves room for that.
        QTRY_VERIFY_WITH_TIMEOUT(host->manager->getDeviceOnline(serial()), 60000);
        QVERIFY(host->links->isConnected(usb.slavePath()));
    }

    // A sensor unplugged while the system still lists its port for a while: the scan's new link
    // cannot open the port, and the operator is told that the link went away, not that a
    // connection failed. Plugged in again, it connects and says so.
    void unpluggedPortStillListedIsReportedDisconnected()
    {
        QTemporaryDir nodes;
        // The device node as the system names it; here a link to the pseudo-terminal.
        const QString port = nodes.path() + QStringLiteral("/ttyCorvenSensor");
        SerialPortEntry entry;
        entry.portName = port;
        entry.hasIdentifiers = true;
        entry.vendorIdentifier = SerialPortList::kSensorVendorId;
        entry.productIdentifier = SerialPortList::kSensorProductId;
        SerialPortList::setSourceForTests([entry] { return QList<SerialPortEntry>{entry}; });
        SimulatedSensor sensor;
        auto usb = std::make_unique<SimulatedSensorPty>(&sensor);
        QVERIFY(QFile::link(usb->slavePath(), port));
        QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressConnection);
        QTRY_VERIFY_WITH_TIMEOUT(host->manager->getDeviceOnline(serial()), 10000);

        // The node goes, then the link; the list still names the port.
        QVERIFY(QFile::remove(port));
        usb->unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!host->manager->getDeviceOnline(serial()), 10000);
        for (int scan = 0; scan < 3; ++scan) {
            host->links->scanUSB();
            QVERIFY(host->links->interfaceKnown(port));
            QTRY_VERIFY_WITH_TIMEOUT(!host->links->interfaceKnown(port), 10000);
        }
        const QByteArray disconnected = QStringLiteral("Interface disconnected: %1").arg(port).toUtf8();
        QList<QByteArray> texts = argumentsAt(progress, 0);
        QCOMPARE(texts.count(disconnected), 1);
        QVERIFY2(!texts.contains(QStringLiteral("Interface failed to connect: %1").arg(port).toUtf8()),
                 texts.join('\n').constData());
        QCOMPARE(texts.last(), disconnected);

        // Plugged in again under the same name.
        usb = std::make_unique<SimulatedSensorPty>(&sensor);
        QVERIFY(QFile::link(usb->slavePath(), port));
        QTRY_VERIFY_WITH_TIMEOUT(host->manager->getDeviceOnline(serial()), 10000);
        QCOMPARE(argumentsAt(progress, 0).last(), QStringLiteral("Interface connected: %1").arg(port).toUtf8());
        SensorHost::listSensorPorts({});
    }

    // Every bridge connection is a link of its own: a closed one leaves no buffer behind.
    void closedWifiLinksKeepNoReceiveBuffer()
    {
        host.reset();
        const quint16 dataPort = SimulatedWifiBridge::freePort();
        TestSupport::setSetting("Network/WifiReceiverActive", true);
        TestSupport::setSetting("Network/WifiBridgeTcpPortData", dataPort);
        TestSupport::setSetting("Network/WifiBridgeTcpPortHeartBeat", SimulatedWifiBridge::freePort());
        TestSupport::setSetting("Network/WifiBridgeAllowedPeers", QStringLiteral("local"));
        TestSupport::setSetting("Interfaces/AutoConnectWifi", true);
        host = std::make_unique<SensorHost>();
        // The start of a frame whose end never comes.
        const QByteArray cutShort = QByteArrayLiteral("<msg>\x01<SndState>");
        for (int i = 0; i < 20; ++i) {
            SimulatedWifiBridge bridge;
            QTcpSocket* data = bridge.connectData(dataPort);
            QVERIFY(data);
            const QString link = QStringLiteral("127.0.0.1_") + QString::number(data->localPort());
            QTRY_VERIFY_WITH_TIMEOUT(host->links->isConnected(link), 10000);
            data->write(cutShort);
            QTRY_COMPARE_WITH_TIMEOUT(host->links->bufferedBytes(link), cutShort.size(), 10000);
            data->disconnectFromHost();
            QTRY_VERIFY_WITH_TIMEOUT(!host->links->interfaceKnown(link), 10000);
            QCOMPARE(host->links->receiveBufferCount(), 0);
        }
        host.reset();
        TestSupport::setSetting("Network/WifiReceiverActive", false);
    }
};

QTEST_MAIN(tst_InterfaceManager)
#include "tst_interfacemanager.moc"
