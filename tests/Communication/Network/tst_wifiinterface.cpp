/*
 * Drives one WifiInterface over a real loopback TCP connection. The test server accepts the
 * connection opened by the bridge socket and hands the accepted socket to a new link, while signal
 * spies record what the link emits. Each test moves the link to the shared link thread through
 * registerLink and then reaches it only by queued invocations, so every call runs on that thread
 * in the order it was queued. cleanup deletes the link and waits for its guarded pointer to clear
 * before closing the bridge, so no test sees the link of the one before.
 */
#include "Communication/Network/WifiInterface.h"
#include "TestSupport.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>

#include <memory>

// The WiFi link on a link thread over a real loopback TCP connection.
class tst_WifiInterface : public QObject
{
    Q_OBJECT

    QThread linkThread;
    // Listens on a port the system picks for the whole run; init connects the bridge to it and
    // takes the accepted end for the link.
    QTcpServer server;
    // The far end of the link's connection, kept on the main thread: what the test writes here is
    // what the link receives.
    std::unique_ptr<QTcpSocket> bridge;
    // Guarded, because the link is destroyed on its own thread by deleteLater and cleanup waits
    // for this pointer to turn null.
    QPointer<WifiInterface> link;
    // Rebuilt by init for every new link, so counts start at zero in each test.
    std::unique_ptr<QSignalSpy> connected, disconnected, received, quality, pingTime;

    // A wait of this length that ends without the signal is how a test shows that something does
    // not happen.
    static constexpr int quietMs = 300;

    // autoConnect is set before the move, and init is queued after it so that it runs on the link
    // thread; with true a test expects one didConnect, with false none until doConnect.
    void registerLink(bool autoConnect)
    {
        link->setAutoConnect(autoConnect);
        // The thread takes the link's identifier plus "_Thread" as its name, which
        // identityAndRoundTrip checks.
        link->registerWorkerThread(&linkThread, link->identifier() + QStringLiteral("_Thread"));
        QMetaObject::invokeMethod(link, "init", Qt::QueuedConnection);
    }

    // The bridge's address in the numeric form hostDisconnected takes.
    quint32 bridgeIPv4() const { return QHostAddress(QHostAddress::LocalHost).toIPv4Address(); }

private slots:
    void initTestCase()
    {
        TestSupport::useProgramSettings();
        linkThread.start();
        // Port 0 lets the system choose a free port; serverPort gives it to init.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    }

    void init()
    {
        bridge = std::make_unique<QTcpSocket>();
        bridge->connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(bridge->waitForConnected(5000));
        // A connected client does not mean the server has queued it yet, so this polls until it
        // has.
        QTRY_VERIFY(server.hasPendingConnections());
        // The link is built on the main thread around the accepted socket and only moves to the
        // link thread in registerLink.
        link = new WifiInterface(server.nextPendingConnection());
        connected = std::make_unique<QSignalSpy>(link.data(), &RemoteInterface::didConnect);
        disconnected = std::make_unique<QSignalSpy>(link.data(), &RemoteInterface::didDisconnect);
        received = std::make_unique<QSignalSpy>(
            link.data(), qOverload<QString, QByteArray>(&RemoteInterface::dataReceived));
        quality = std::make_unique<QSignalSpy>(link.data(), &RemoteInterface::newLinkQuality);
        pingTime = std::make_unique<QSignalSpy>(link.data(), &WifiInterface::newPingTime);
    }

    void cleanup()
    {
        if (link)
            link->deleteLater();
        // QTRY runs the event loop, so the deferred delete can happen before the bridge is closed.
        QTRY_VERIFY(link.isNull());
        bridge.reset();
    }

    void cleanupTestCase()
    {
        linkThread.quit();
        linkThread.wait();
    }

    void identityAndRoundTrip()
    {
        const QString id = QStringLiteral("127.0.0.1_") + QString::number(bridge->localPort());
        QCOMPARE(link->identifier(), id);
        registerLink(true);
        QTRY_COMPARE(connected->count(), 1);
        QCOMPARE(linkThread.objectName(), id + QStringLiteral("_Thread"));
        QVERIFY(link->isConnected());

        const QByteArray reply = QByteArrayLiteral("<msg>\x01<OK></msg>\r\n");
        bridge->write(reply);
        QTRY_COMPARE(received->count(), 1);
        QCOMPARE(received->at(0).at(0).toString(), id);
        // The bytes arrive unchanged, framing included, and tagged with the identifier.
        QCOMPARE(received->at(0).at(1).toByteArray(), reply);

        const QByteArray command = QByteArrayLiteral("<msg>\x02GetState</msg>\r\n");
        // Queued, so the write runs on the link thread that now owns the socket.
        QMetaObject::invokeMethod(link, "write", Qt::QueuedConnection, Q_ARG(QByteArray, command));
        // Waits until exactly the command's byte count has reached the bridge before reading it.
        QTRY_COMPARE(bridge->bytesAvailable(), qint64(command.size()));
        QCOMPARE(bridge->readAll(), command);
    }

    void connectAnnouncesEveryTime()
    {
        registerLink(false);
        QVERIFY(!connected->wait(quietMs));
        // doConnect is called twice, with either argument; each call must announce didConnect,
        // even while already connected.
        QMetaObject::invokeMethod(link, "doConnect", Qt::QueuedConnection, Q_ARG(bool, true));
        QMetaObject::invokeMethod(link, "doConnect", Qt::QueuedConnection, Q_ARG(bool, false));
        QTRY_COMPARE(connected->count(), 2);
    }

    void closedConnectionIsReportedOnce_data()
    {
        QTest::addColumn<bool>("heartBeatLossFirst");
        QTest::newRow("bridge closes, then its heartbeat is lost") << false;
        QTest::newRow("heartbeat lost, then the bridge closes") << true;
    }

    void closedConnectionIsReportedOnce()
    {
        QFETCH(bool, heartBeatLossFirst);
        registerLink(true);
        QTRY_COMPARE(connected->count(), 1);
        // In the first row this names some other address, which must not count as a loss; in the
        // second it names the bridge itself before the close.
        QMetaObject::invokeMethod(link, "hostDisconnected", Qt::QueuedConnection,
                                  Q_ARG(quint32, heartBeatLossFirst ? bridgeIPv4() : 0x0A000001u));
        bridge->disconnectFromHost();
        QTRY_COMPARE(disconnected->count(), 1);
        // A later loss report for the same bridge must not produce a second didDisconnect.
        QMetaObject::invokeMethod(link, "hostDisconnected", Qt::QueuedConnection,
                                  Q_ARG(quint32, bridgeIPv4()));
        QVERIFY(!disconnected->wait(quietMs));
        QCOMPARE(disconnected->count(), 1);
    }

    void reportsForItsOwnBridgeOnly_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("own");
        QTest::newRow("own bridge") << "127.0.0.1" << true;
        QTest::newRow("own bridge as IPv4-mapped address") << "::ffff:127.0.0.1" << true;
        QTest::newRow("other bridge") << "127.0.0.2" << false;
    }

    void reportsForItsOwnBridgeOnly()
    {
        QFETCH(QString, address);
        QFETCH(bool, own);
        registerLink(true);
        QTRY_COMPARE(connected->count(), 1);
        const QHostAddress from(address);
        // All three calls are queued in order, so once the last one has run, the first two have
        // run too.
        QMetaObject::invokeMethod(link, "receivedNewLinkQuality", Qt::QueuedConnection,
                                  Q_ARG(QHostAddress, from), Q_ARG(qint8, qint8(-10)));
        QMetaObject::invokeMethod(link, "receivedNewPingTime", Qt::QueuedConnection,
                                  Q_ARG(QHostAddress, from), Q_ARG(double, 2.5));
        QMetaObject::invokeMethod(link, "hostDisconnected", Qt::QueuedConnection,
                                  Q_ARG(quint32, from.toIPv4Address()));
        if (own) {
            QTRY_COMPARE(disconnected->count(), 1);
            QCOMPARE(quality->count(), 1);
            QCOMPARE(quality->at(0).at(0).value<qint8>(), qint8(-10));
            QCOMPARE(qint8(link->getLinkQuality()), qint8(-10));
            QCOMPARE(pingTime->count(), 1);
            QCOMPARE(pingTime->at(0).at(0).toDouble(), 2.5);
            QCOMPARE(link->getPingTime(), 2.5);
        } else {
            QVERIFY(!disconnected->wait(quietMs));
            QCOMPARE(quality->count(), 0);
            QCOMPARE(pingTime->count(), 0);
            // Nothing from another address is stored: the ping time keeps its start value of 0.
            QCOMPARE(link->getPingTime(), 0.0);
        }
    }
};

// Runs the tests under a QCoreApplication with its event loop, with no GUI.
QTEST_GUILESS_MAIN(tst_WifiInterface)
#include "tst_wifiinterface.moc"
