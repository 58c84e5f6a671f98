#include "Communication/LinkTiming.h"
#include "Communication/SerialPortList.h"
#include "Communication/USBinterface.h"
#include "PtyPeer.h"

#include <QPointer>
#include <QSerialPort>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

namespace {
SerialPortEntry sensorEntry(const QString& name)
{
    SerialPortEntry entry;
    entry.portName = name;
    entry.hasIdentifiers = true;
    entry.vendorIdentifier = SerialPortList::kSensorVendorId;
    entry.productIdentifier = SerialPortList::kSensorProductId;
    return entry;
}

QByteArray joined(const QSignalSpy& spy, int argument)
{
    QByteArray all;
    for (const QList<QVariant>& call : spy)
        all += call.at(argument).toByteArray();
    return all;
}
} // namespace

// The USB link on a link thread against a pseudo-terminal that the port list shows with the
// sensor's USB ids.
class tst_USBinterface : public QObject
{
    Q_OBJECT

    QThread linkThread;
    QList<SerialPortEntry> listed;
    std::unique_ptr<PtyPeer> peer;
    QPointer<USBinterface> link;
    std::unique_ptr<QSignalSpy> connected, disconnected, received, blocked, failed;

    // What the interface manager does when it registers a link.
    void registerLink(bool autoConnect)
    {
        link = new USBinterface(peer->portName());
        connected = std::make_unique<QSignalSpy>(link.data(), &RemoteInterface::didConnect);
        disconnected = std::make_unique<QSignalSpy>(link.data(), &RemoteInterface::didDisconnect);
        received = std::make_unique<QSignalSpy>(
            link.data(), qOverload<QString, QByteArray>(&RemoteInterface::dataReceived));
        blocked = std::make_unique<QSignalSpy>(link.data(), &RemoteInterface::interfaceIsBlocked);
        failed = std::make_unique<QSignalSpy>(link.data(), &RemoteInterface::failedToConnect);
        link->setAutoConnect(autoConnect);
        link->registerWorkerThread(&linkThread, link->identifier() + QStringLiteral("_Thread"));
        QMetaObject::invokeMethod(link, "init", Qt::QueuedConnection);
    }

    // Presence-check intervals are 20 ms here; a report that must not come is awaited this long.
    static constexpr int quietMs = 300;

private slots:
    void initTestCase()
    {
        qRegisterMetaType<QSerialPort::SerialPortError>("QSerialPort::SerialPortError");
        LinkTiming::setTimeScaleForTests(0.02);
        SerialPortList::setSourceForTests([this] { return listed; });
        linkThread.start();
    }

    void init()
    {
        peer = std::make_unique<PtyPeer>();
        QVERIFY(peer->open());
        listed = {sensorEntry(peer->portName())};
    }

    void cleanup()
    {
        if (link)
            link->deleteLater();
        QTRY_VERIFY(link.isNull());
        peer.reset();
    }

    void cleanupTestCase()
    {
        linkThread.quit();
        linkThread.wait();
        SerialPortList::setSourceForTests({});
    }

    void roundTripOnTheLinkThread()
    {
        registerLink(true);
        QTRY_COMPARE(connected->count(), 1);
        QCOMPARE(connected->at(0).at(0).toString(), peer->portName());
        QCOMPARE(linkThread.objectName(), peer->portName() + QStringLiteral("_Thread"));
        QCOMPARE(link->thread(), &linkThread);

        const QByteArray first = QByteArrayLiteral("<msg>\x01<SndSerial>\x00\x01</msg>\r\n");
        const QByteArray second = QByteArray(300, 'x') + QByteArray(1, '\0');
        QVERIFY(peer->send(first));
        QTRY_COMPARE(joined(*received, 1), first);
        QVERIFY(peer->send(second));
        QTRY_COMPARE(joined(*received, 1), first + second);
        for (const QList<QVariant>& call : qAsConst(*received))
            QCOMPARE(call.at(0).toString(), peer->portName());

        // Chunks leave the receive queue in arrival order, then the queue is empty.
        QByteArray queued;
        for (QByteArray chunk = link->readFromQueue(); !chunk.isEmpty(); chunk = link->readFromQueue())
            queued += chunk;
        QCOMPARE(queued, first + second);
        QVERIFY(link->readFromQueue().isEmpty());

        const QByteArray command = QByteArrayLiteral("<msg>\x00GetSerial</msg>\r\n");
        QMetaObject::invokeMethod(link, "write", Qt::QueuedConnection, Q_ARG(QByteArray, command));
        QTRY_COMPARE(peer->received(), command);
    }

    void receiveQueueKeepsOnlyTheNewestBytes()
    {
        registerLink(true);
        QTRY_COMPARE(connected->count(), 1);
        const QByteArray block(4096, 'b');
        const int blocks = RemoteInterface::kMaxQueuedBytes / block.size() + 8;
        const int total = blocks * block.size();
        for (int i = 0; i < blocks; ++i)
            QVERIFY(peer->send(block));
        QTRY_COMPARE(joined(*received, 1).size(), total);
        // The newest chunks as read (a read may take more than one block on a busy machine):
        // the oldest go while more than the limit is kept (each chunk with its upkeep), never
        // the last one.
        QList<int> kept;
        int keptBytes = 0;
        for (const QList<QVariant>& call : qAsConst(*received)) {
            kept << call.at(1).toByteArray().size();
            keptBytes += kept.last();
            while (keptBytes + kept.size() * RemoteInterface::kQueuedChunkCost > RemoteInterface::kMaxQueuedBytes
                   && kept.size() > 1)
                keptBytes -= kept.takeFirst();
        }
        QCOMPARE(link->queuedBytes(), keptBytes);
        QVERIFY(keptBytes <= RemoteInterface::kMaxQueuedBytes);
        QVERIFY(keptBytes > RemoteInterface::kMaxQueuedBytes / 2);
    }

    // A peer faster than the busy main thread: its bytes collect in one pending delivery
    // instead of one queued event per chunk, and arrive whole and in order once taken.
    void fastPeerIsCoalescedWhileTheConsumerIsBusy()
    {
        registerLink(true);
        QTRY_COMPARE(connected->count(), 1);
        QByteArray taken;
        int deliveries = 0;
        QObject consumer;
        connect(link, &RemoteInterface::receivedDataPending, &consumer, [&](const QString& id) {
            QCOMPARE(id, peer->portName());
            ++deliveries;
            taken += link->takeReceivedData();
        });

        QByteArray sent;
        for (int i = 0; sent.size() < 512 * 1024; ++i)
            sent += QByteArray::number(i) + ',';
        const int announcedBefore = link->deliveriesAnnounced();
        std::atomic<bool> written{false};
        std::thread writer([&] {
            for (int at = 0; at < sent.size(); at += 1000)
                if (!peer->send(sent.mid(at, 1000)))
                    return;
            written = true;
        });
        // The main thread stays busy (no event processing) until the link has every byte.
        QDeadlineTimer busy(60000);
        while (link->pendingDeliveryBytes() < sent.size() && !busy.hasExpired())
            QThread::msleep(2);
        writer.join();
        QVERIFY(written);
        QCOMPARE(link->pendingDeliveryBytes(), sent.size());
        QCOMPARE(link->deliveriesAnnounced() - announcedBefore, 1);

        QTRY_COMPARE_WITH_TIMEOUT(taken.size(), sent.size(), 10000);
        QCOMPARE(taken, sent);
        QCOMPARE(deliveries, 1);
        QCOMPARE(link->pendingDeliveryBytes(), 0);
        QVERIFY2(received->count() > 10, "the peer's bytes came in one chunk: nothing to coalesce");

        // Once taken, the next bytes announce a delivery of their own.
        QVERIFY(peer->send("tail"));
        QTRY_COMPARE(taken, sent + "tail");
        QCOMPARE(deliveries, 2);
    }

    // A run of bytes is announced once the terminal has no more of it waiting (or a large part
    // of a long run is in): every byte reaches an eager consumer without a later byte to push
    // it out, whatever the run's length against the terminal's read size.
    void everyRunReachesAnEagerConsumer_data()
    {
        QTest::addColumn<QList<int>>("runs");
        QTest::newRow("one byte") << QList<int>{1};
        QTest::newRow("one terminal read") << QList<int>{4095};
        QTest::newRow("one byte beyond a read") << QList<int>{4096};
        QTest::newRow("two whole reads") << QList<int>{8190};
        QTest::newRow("announce size and one beyond") << QList<int>{RemoteInterface::kAnnounceBytes, RemoteInterface::kAnnounceBytes + 1};
        QTest::newRow("a burst of pages, then a short reply") << QList<int>{40 * 2076, 13};
    }

    void everyRunReachesAnEagerConsumer()
    {
        QFETCH(QList<int>, runs);
        registerLink(true);
        QTRY_COMPARE(connected->count(), 1);
        QByteArray taken;
        int deliveries = 0;
        QObject consumer;
        connect(link, &RemoteInterface::receivedDataPending, &consumer, [&](const QString&) {
            ++deliveries;
            taken += link->takeReceivedData();
        });
        QByteArray sent;
        for (int size : runs) {
            QByteArray run(size, Qt::Uninitialized);
            for (int i = 0; i < size; ++i)
                run[i] = char('a' + (sent.size() + i) % 26);
            QVERIFY(peer->send(run));
            sent += run;
            QTRY_COMPARE_WITH_TIMEOUT(taken.size(), sent.size(), 20000);
        }
        QCOMPARE(taken, sent);
        QVERIFY(deliveries <= received->count());
    }

    // send() writes on the owner's thread: a request does not wait for a busy link thread.
    void sendDoesNotWaitForTheLinkThread()
    {
        registerLink(true);
        QTRY_COMPARE(connected->count(), 1);
        // Shared: the link thread may still be leaving acquire() when this test has ended.
        auto busy = std::make_shared<QSemaphore>();
        auto entered = std::make_shared<QSemaphore>();
        QMetaObject::invokeMethod(link, [busy, entered]() {
            entered->release();
            busy->acquire();
        }, Qt::QueuedConnection);
        entered->acquire();
        const QByteArray command = QByteArrayLiteral("<msg>\x00GetSerial</msg>\r\n");
        link->send(command);
        const bool arrived = QTest::qWaitFor([this, &command]() { return peer->received() == command; }, 5000);
        busy->release();
        QVERIFY(arrived);
    }

    // More than the terminal takes at once, sent while the peer does not read: what the
    // terminal refuses goes on the link thread, and neither it nor anything sent after it
    // overtakes or loses a byte.
    void sendKeepsOrderWhenTheTerminalIsFull()
    {
        registerLink(true);
        QTRY_COMPARE(connected->count(), 1);
        QByteArray sent;
        for (int i = 0; i < 300; ++i) {
            const QByteArray message = QByteArray::number(i).rightJustified(6, '0') + QByteArray(1018, char('a' + i % 26));
            sent += message;
            link->send(message);
        }
        QTRY_COMPARE_WITH_TIMEOUT(peer->received().size(), sent.size(), 20000);
        QVERIFY(peer->received() == sent);
        // Once the link thread has written the rest, sending goes on as before.
        link->send(QByteArrayLiteral("end"));
        QTRY_VERIFY(peer->received().endsWith("end"));
        QCOMPARE(peer->received().size(), sent.size() + 3);
    }

    void sendAfterAnUnplugIsDropped()
    {
        registerLink(true);
        QTRY_COMPARE(connected->count(), 1);
        peer->unplug();
        QTRY_COMPARE(disconnected->count(), 1);
        link->send(QByteArrayLiteral("<msg>late</msg>"));
        QVERIFY(!disconnected->wait(quietMs));
        QCOMPARE(disconnected->count(), 1);
    }

    void unplugReportsOneDisconnect()
    {
        registerLink(true);
        QTRY_COMPARE(connected->count(), 1);
        peer->unplug();
        QTRY_COMPARE(disconnected->count(), 1);
        QCOMPARE(disconnected->at(0).at(0).toString(), listed.first().portName);

        // Neither the presence check nor a later disconnect request reports it again.
        QMetaObject::invokeMethod(link, "doDisconnect", Qt::QueuedConnection);
        QVERIFY(!disconnected->wait(quietMs));
        QCOMPARE(disconnected->count(), 1);
    }

    void presenceCheck_data()
    {
        QTest::addColumn<bool>("listedAtInit");
        QTest::addColumn<int>("disconnects");
        QTest::newRow("port listed at init is never dropped by the check") << true << 0;
        QTest::newRow("port missing from the list at init is dropped once") << false << 1;
    }

    void presenceCheck()
    {
        QFETCH(bool, listedAtInit);
        QFETCH(int, disconnects);
        if (!listedAtInit)
            listed.clear();
        registerLink(true);
        QTRY_COMPARE(connected->count(), 1);
        if (disconnects)
            QTRY_COMPARE(disconnected->count(), disconnects);
        QVERIFY(!disconnected->wait(quietMs));
        QCOMPARE(disconnected->count(), disconnects);
    }

    void connectsOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("connectBurst");
        QTest::newRow("connect burst") << true;
        QTest::newRow("plain connect") << false;
    }

    void connectsOnlyWhenAsked()
    {
        QFETCH(bool, connectBurst);
        registerLink(false);
        QVERIFY(!connected->wait(quietMs));
        QVERIFY(!link->isConnected());

        QMetaObject::invokeMethod(link, "doConnect", Qt::QueuedConnection, Q_ARG(bool, connectBurst));
        QTRY_COMPARE(connected->count(), 1);
        QVERIFY(link->isConnected());
        QVERIFY(peer->send("ping"));
        QTRY_COMPARE(joined(*received, 1), QByteArray("ping"));
    }

    void portHeldElsewhereIsBlocked()
    {
        QSerialPort holder(peer->portName());
        QVERIFY(holder.open(QIODevice::ReadWrite));
        registerLink(true);
        QTRY_COMPARE(blocked->count(), 1);
        QCOMPARE(blocked->at(0).at(0).toString(), peer->portName());
        // The owner hears of the failed attempt, so it can try the port again later.
        QTRY_COMPARE(failed->count(), 1);
        QCOMPARE(failed->at(0).at(0).toString(), peer->portName());
        QCOMPARE(connected->count(), 0);
        QVERIFY(!link->isConnected());
    }

    void initRunsOnceWhenRegisteredBeforeTheThreadStarts()
    {
        // Both the thread's start and the owner's invocation ask for init().
        QThread lateThread;
        auto* late = new USBinterface(peer->portName());
        QSignalSpy lateConnected(late, &RemoteInterface::didConnect);
        QSignalSpy lateBlocked(late, &RemoteInterface::interfaceIsBlocked);
        late->setAutoConnect(true);
        late->registerWorkerThread(&lateThread, late->identifier() + QStringLiteral("_Thread"));
        QMetaObject::invokeMethod(late, "init", Qt::QueuedConnection);
        lateThread.start();
        QTRY_COMPARE(lateConnected.count(), 1);
        QVERIFY(!lateConnected.wait(quietMs));
        QCOMPARE(lateBlocked.count(), 0);
        late->deleteLater();
        lateThread.quit();
        QVERIFY(lateThread.wait(5000));
    }

    void threadIsNamedAfterTheLastRegisteredLink()
    {
        QThread thread;
        USBinterface first(QStringLiteral("ttyUSB0"));
        USBinterface second(QStringLiteral("ttyUSB1"));
        first.registerWorkerThread(&thread, first.identifier() + QStringLiteral("_Thread"));
        second.registerWorkerThread(&thread, second.identifier() + QStringLiteral("_Thread"));
        QCOMPARE(thread.objectName(), QStringLiteral("ttyUSB1_Thread"));
    }

    void sensorPortsOfTheList()
    {
        SerialPortEntry other = sensorEntry(QStringLiteral("ttyACM0"));
        other.productIdentifier = 0xEA60;
        SerialPortEntry noIds;
        noIds.portName = QStringLiteral("ttyS0");
        listed = {other, sensorEntry(QStringLiteral("ttyUSB3")), noIds, sensorEntry(QStringLiteral("ttyUSB1"))};
        QCOMPARE(SerialPortList::sensorPortNames(), QStringList({"ttyUSB3", "ttyUSB1"}));
        QCOMPARE(SerialPortList::find(QStringLiteral("ttyS0")).portName, QStringLiteral("ttyS0"));
        QVERIFY(SerialPortList::find(QStringLiteral("ttyUSB9")).portName.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_USBinterface)
#include "tst_usbinterface.moc"
