/*
 * Runs a WifiReceiver against SimulatedWifiBridge peers that open data and heartbeat TCP
 * connections over loopback. The tests check that a data connection becomes a link, that a
 * heartbeat reply becomes a quality value, that missed heartbeats drop a bridge and close its
 * link, and that peer rules and connection caps refuse connections. Settings go through
 * CorvenHelper: initTestCase sets values for the whole run, and init picks fresh free ports and
 * loose limits before each receiver is built, so a test can tighten a setting again later. Every
 * link the receiver announces is kept as a guarded pointer; tests that need it running move it to
 * the shared link thread, and cleanup deletes every link and waits for all of them to be gone
 * before destroying the receiver.
 */
#include "Communication/LinkTiming.h"
#include "Communication/Network/WifiInterface.h"
#include "Communication/Network/WifiReceiver.h"
#include "CorvenHelper.h"
#include "SimulatedWifiBridge.h"
#include "StandInTools.h"
#include "TestSupport.h"

#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {
// The numeric form in which hostDisconnected names an IPv4 bridge.
const quint32 localhost = 0x7F000001;
const QHostAddress localhostAddress(QStringLiteral("127.0.0.1"));

void set(const char* key, const QVariant& value)
{
    // Writes through the shared settings object that the receiver reads from.
    CorvenHelper::getInstance()->setSetting(QString::fromLatin1(key), value);
}
} // namespace

// The bridge receiver against simulated bridges over loopback TCP. Heartbeat ticks are made by
// hand (the timer is far off); the ping reporter runs a stand-in "ping" that answers 3.5 ms.
class tst_WifiReceiver : public QObject
{
    Q_OBJECT

    QTemporaryDir tools;
    QThread linkThread;
    std::unique_ptr<WifiReceiver> receiver;
    std::unique_ptr<QSignalSpy> newLinks, qualities, lost;
    // Guarded, because links are deleted with deleteLater on the link thread or deleted directly
    // by a test.
    QList<QPointer<RemoteInterface>> links;

    // The spies and the collecting lambda are attached before any bridge connects, so the first
    // link announced is never missed.
    void startReceiver()
    {
        receiver = std::make_unique<WifiReceiver>();
        newLinks = std::make_unique<QSignalSpy>(receiver.get(), &WifiReceiver::newWifiInterFace);
        qualities = std::make_unique<QSignalSpy>(receiver.get(), &WifiReceiver::newLinkQuality);
        lost = std::make_unique<QSignalSpy>(receiver.get(), &WifiReceiver::hostDisconnected);
        connect(receiver.get(), &WifiReceiver::newWifiInterFace, this,
                [this](RemoteInterface* link) { links.append(link); });
    }

    quint16 dataPort() const
    {
        // Read back from the settings, so they always match the ports init chose.
        return quint16(CorvenHelper::getInstance()->getSetting(QStringLiteral("Network/WifiBridgeTcpPortData")).toUInt());
    }
    quint16 heartBeatPort() const
    {
        return quint16(CorvenHelper::getInstance()->getSetting(QStringLiteral("Network/WifiBridgeTcpPortHeartBeat")).toUInt());
    }

    // What the interface manager does with a new link.
    void registerLink(RemoteInterface* link)
    {
        link->setAutoConnect(true);
        link->registerWorkerThread(&linkThread, link->identifier() + QStringLiteral("_Thread"));
        QMetaObject::invokeMethod(link, "init", Qt::QueuedConnection);
    }

    // Bytes the host has received on its heartbeat connections and not read yet.
    qint64 heartBeatBytesAtHost() const
    {
        // Sums the unread bytes on every QTcpSocket child of the receiver; a test waits for this
        // to reach a reply's size before a tick, so that the tick finds the whole reply.
        // "HEARTBEAT" plus one quality byte is 10.
        qint64 bytes = 0;
        const QList<QTcpSocket*> sockets = receiver->findChildren<QTcpSocket*>();
        for (QTcpSocket* socket : sockets)
            bytes += socket->bytesAvailable();
        return bytes;
    }

    void ticks(int count)
    {
        // Each call is one heartbeat check, made without the timer.
        for (int i = 0; i < count; ++i)
            receiver->checkHeartBeat();
    }

    // The quality from the receiver's last newLinkQuality; its first argument is the bridge
    // address.
    qint8 lastQuality() const { return qualities->last().at(1).value<qint8>(); }

private slots:
    void initTestCase()
    {
        TestSupport::useProgramSettings();
        QVERIFY(tools.isValid());
        // The script prints one reply line with time=3.5 whatever host it is given.
        QVERIFY(StandInTools::write(tools.path(), QStringLiteral("ping"),
                                    "echo \"64 bytes from $1: icmp_seq=1 ttl=64 time=3.5 ms\""));
        StandInTools::putFirstOnPath(tools.path());
        LinkTiming::setTimeScaleForTests(0.05);
        set("Network/WifiHeartBeatInterval", 1000000000);
        linkThread.start();
    }

    void init()
    {
        set("Network/WifiBridgeTcpPortData", SimulatedWifiBridge::freePort());
        set("Network/WifiBridgeTcpPortHeartBeat", SimulatedWifiBridge::freePort());
        set("Network/WifiBridgeAllowedPeers", QStringLiteral("local"));
        set("Network/WifiBridgeMaxConnections", 64);
        startReceiver();
        // Both the data and the heartbeat server must be listening.
        QVERIFY(receiver->isListening());
    }

    void cleanup()
    {
        for (const QPointer<RemoteInterface>& link : qAsConst(links))
            if (link)
                link->deleteLater();
        // QTRY runs the event loop so the deferred deletes on the link thread take place before
        // the receiver is destroyed.
        QTRY_VERIFY(std::none_of(links.cbegin(), links.cend(),
                                 [](const QPointer<RemoteInterface>& l) { return !l.isNull(); }));
        links.clear();
        receiver.reset();
    }

    void cleanupTestCase()
    {
        linkThread.quit();
        linkThread.wait();
    }

    void bridgeConnectionsReachTheLink()
    {
        SimulatedWifiBridge bridge;
        QTcpSocket* data = bridge.connectData(dataPort());
        QVERIFY(data);
        QTRY_COMPARE(newLinks->count(), 1);
        RemoteInterface* link = links.first();
        // Built from the peer's address and the port the bridge connected from.
        QCOMPARE(link->identifier(), QStringLiteral("127.0.0.1_") + QString::number(data->localPort()));
        QCOMPARE(link->type(), RemoteInterface::WLAN);
        QSignalSpy received(link, qOverload<QString, QByteArray>(&RemoteInterface::dataReceived));
        QSignalSpy quality(link, &RemoteInterface::newLinkQuality);
        // newPingTime is declared on WifiInterface, so the spy needs the derived type.
        QSignalSpy pingTime(static_cast<WifiInterface*>(link), &WifiInterface::newPingTime);
        QSignalSpy connected(link, &RemoteInterface::didConnect);
        // Registered only after the spies are attached, so the didConnect from init is caught.
        registerLink(link);
        QTRY_COMPARE(connected.count(), 1);
        data->write("<msg>\x01<OK></msg>\r\n");
        QTRY_COMPARE(received.count(), 1);

        // The heartbeat's quality and the ping time reach the link of that bridge.
        bridge.answerHeartBeats(80);
        QVERIFY(bridge.connectHeartBeat(heartBeatPort()));
        QTRY_COMPARE(receiver->watchedBridges(), QList<QHostAddress>({localhostAddress}));
        // The first tick sends a request; its 10-byte reply must reach the host before the second
        // tick reads it.
        ticks(1);
        QTRY_COMPARE(heartBeatBytesAtHost(), qint64(10));
        ticks(1);
        // The value travels on to the link on its thread, so it is polled; the check on isEmpty
        // keeps last from running on an empty spy.
        QTRY_COMPARE(quality.isEmpty() ? 0 : int(quality.last().at(0).value<qint8>()), 80);
        QTRY_VERIFY(!pingTime.isEmpty());
        QCOMPARE(pingTime.last().at(0).toDouble(), 3.5);
    }

    void heartBeatReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("quality");
        // The byte after HEARTBEAT is read as signed: 0x50 is 80, and 0xF6 is 256 - 10, so -10.
        // Leading bytes that are not HEARTBEAT are skipped.
        QTest::newRow("other bytes, then HEARTBEAT and 0x50 give 80")
            << QByteArray("xxHEARTBEAT\x50") << 80;
        QTest::newRow("HEARTBEAT and 0xF6 give -10") << QByteArray("HEARTBEAT\xF6") << -10;
        // A reply with no quality byte gives 0.
        QTest::newRow("HEARTBEAT alone gives 0") << QByteArray("HEARTBEAT") << 0;
        QTest::newRow("only the first of two waiting replies counts")
            << QByteArray("HEARTBEAT\x05HEARTBEAT\x07") << 5;
    }

    void heartBeatReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, quality);
        SimulatedWifiBridge bridge;
        QTcpSocket* heartBeat = bridge.connectHeartBeat(heartBeatPort());
        QVERIFY(heartBeat);
        QTRY_COMPARE(receiver->watchedBridges().size(), 1);
        // Three ticks with no reply waiting leave three misses.
        ticks(3);
        QCOMPARE(receiver->missedHeartBeats(localhostAddress), quint16(3));
        heartBeat->write(reply);
        QTRY_COMPARE(heartBeatBytesAtHost(), qint64(reply.size()));
        // One tick with the reply waiting emits its quality and sets the misses back to 0.
        ticks(1);
        QCOMPARE(qualities->last().at(0).value<QHostAddress>(), QHostAddress(QStringLiteral("127.0.0.1")));
        QCOMPARE(int(lastQuality()), quality);
        QCOMPARE(receiver->missedHeartBeats(localhostAddress), quint16(0));
        // The four ticks must have reached the bridge as at least four requests.
        QTRY_VERIFY(bridge.heartBeatRequests() >= 4);
    }

    void twelfthMissInARowDropsTheBridge()
    {
        SimulatedWifiBridge bridge;
        QTcpSocket* data = bridge.connectData(dataPort());
        QTcpSocket* heartBeat = bridge.connectHeartBeat(heartBeatPort());
        QVERIFY(data && heartBeat);
        QTRY_COMPARE(newLinks->count(), 1);
        QTRY_COMPARE(receiver->watchedBridges().size(), 1);
        QSignalSpy linkGone(links.first(), &RemoteInterface::didDisconnect);
        registerLink(links.first());

        // Ten misses, two short of a drop.
        ticks(10);
        QCOMPARE(receiver->missedHeartBeats(localhostAddress), quint16(10));
        // A reply after ten misses starts the count again.
        heartBeat->write("HEARTBEAT\x30");
        QTRY_COMPARE(heartBeatBytesAtHost(), qint64(10));
        ticks(1);
        QCOMPARE(receiver->missedHeartBeats(localhostAddress), quint16(0));

        // Eleven misses in a row: still watched and not yet reported, while the last quality sent
        // is 0.
        ticks(11);
        QCOMPARE(receiver->missedHeartBeats(localhostAddress), quint16(11));
        QCOMPARE(lost->count(), 0);
        QCOMPARE(lastQuality(), qint8(0));
        QCOMPARE(receiver->watchedBridges().size(), 1);

        // The twelfth miss in a row reports the bridge by number, stops watching it, closes its
        // link and closes its heartbeat socket.
        ticks(1);
        QCOMPARE(lost->count(), 1);
        QCOMPARE(lost->at(0).at(0).toUInt(), localhost);
        QVERIFY(receiver->watchedBridges().isEmpty());
        QTRY_COMPARE(linkGone.count(), 1);
        QTRY_COMPARE(heartBeat->state(), QAbstractSocket::UnconnectedState);
        // A dropped bridge is no longer watched, so further ticks do not report it again.
        ticks(12);
        QCOMPARE(lost->count(), 1);
    }

    void ipv6BridgesAreWatchedUnderTheirOwnAddress()
    {
        // An IPv6 bridge beside an IPv4 one: each is watched, and lost, under its own address;
        // the link of a lost IPv6 bridge is closed as an IPv4 one's is.
        const QHostAddress v6(QStringLiteral("::1"));
        SimulatedWifiBridge bridge { v6 };
        SimulatedWifiBridge v4Bridge;
        QTcpSocket* data = bridge.connectData(dataPort());
        // Without an IPv6 loopback the bridge cannot connect, so the test is skipped.
        if (!data)
            QSKIP("no IPv6 loopback here");
        QVERIFY(bridge.connectHeartBeat(heartBeatPort()));
        QTRY_COMPARE(receiver->watchedBridges(), QList<QHostAddress>({v6}));
        QTcpSocket* v4HeartBeat = v4Bridge.connectHeartBeat(heartBeatPort());
        QVERIFY(v4HeartBeat);
        QTRY_COMPARE(receiver->watchedBridges().size(), 2);
        // Only the IPv6 bridge opened a data connection, so there is one link.
        QTRY_COMPARE(newLinks->count(), 1);
        QSignalSpy linkGone(links.first(), &RemoteInterface::didDisconnect);
        QSignalSpy bridgesLost(receiver.get(), &WifiReceiver::bridgeLost);
        registerLink(links.first());

        ticks(3);
        QCOMPARE(receiver->missedHeartBeats(v6), quint16(3));
        v4HeartBeat->write("HEARTBEAT\x30");
        QTRY_COMPARE(heartBeatBytesAtHost(), qint64(10));
        ticks(1);
        // The IPv4 reply resets only its own bridge; the IPv6 count goes on from 3 to 4.
        QCOMPARE(receiver->missedHeartBeats(v6), quint16(4));
        QCOMPARE(receiver->missedHeartBeats(localhostAddress), quint16(0));

        // 4 + 8 makes twelve misses for the IPv6 bridge, while the IPv4 bridge has only eight
        // since its reply.
        ticks(8);
        QCOMPARE(bridgesLost.count(), 1);
        QCOMPARE(bridgesLost.at(0).at(0).value<QHostAddress>(), v6);
        // Only IPv4 bridges are named by number.
        QCOMPARE(lost->count(), 0);
        // The IPv4 bridge stays watched.
        QCOMPARE(receiver->watchedBridges(), QList<QHostAddress>({localhostAddress}));
        QTRY_COMPARE(linkGone.count(), 1);
    }

    void closedHeartBeatConnectionIsDroppedUnderItsBridge()
    {
        SimulatedWifiBridge bridge;
        QTcpSocket* heartBeat = bridge.connectHeartBeat(heartBeatPort());
        QVERIFY(heartBeat);
        QTRY_COMPARE(receiver->watchedBridges().size(), 1);
        heartBeat->disconnectFromHost();
        // After twelve ticks the bridge with the closed connection is reported by number and no
        // longer watched.
        ticks(12);
        QCOMPARE(lost->count(), 1);
        QCOMPARE(lost->at(0).at(0).toUInt(), localhost);
        QVERIFY(receiver->watchedBridges().isEmpty());
    }

    void newHeartBeatConnectionReplacesTheOld()
    {
        SimulatedWifiBridge bridge;
        QTcpSocket* first = bridge.connectHeartBeat(heartBeatPort());
        QVERIFY(first);
        QTRY_COMPARE(receiver->watchedBridges().size(), 1);
        ticks(3);
        // A second heartbeat connection from the same bridge replaces the first: its misses go
        // back from 3 to 0, it is still watched once, and the receiver closes the old socket.
        QTcpSocket* second = bridge.connectHeartBeat(heartBeatPort());
        QVERIFY(second);
        QTRY_COMPARE(receiver->missedHeartBeats(localhostAddress), quint16(0));
        QCOMPARE(receiver->watchedBridges(), QList<QHostAddress>({localhostAddress}));
        QTRY_COMPARE(first->state(), QAbstractSocket::UnconnectedState);
        second->write("HEARTBEAT\x11");
        QTRY_COMPARE(heartBeatBytesAtHost(), qint64(10));
        ticks(1);
        // The quality now comes from the new connection: 0x11 is 17.
        QCOMPARE(lastQuality(), qint8(0x11));
    }

    void peersOutsideTheAllowedNetworksAreRefused_data()
    {
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("accepted");
        // "local" takes in the whole loopback network, not just 127.0.0.1.
        QTest::newRow("loopback is local") << "local" << "127.0.0.2" << true;
        QTest::newRow("outside the only listed subnet") << "192.0.2.0/24" << "127.0.0.1" << false;
        // Entries are separated by commas; a /32 subnet admits that one host and no other.
        QTest::newRow("inside a listed host subnet") << "192.0.2.0/24, 127.0.0.2/32" << "127.0.0.2" << true;
        QTest::newRow("next to a listed host subnet") << "192.0.2.0/24, 127.0.0.2/32" << "127.0.0.1" << false;
        QTest::newRow("any peer") << "any" << "127.0.0.1" << true;
        // An empty list refuses every peer.
        QTest::newRow("nothing allowed") << "" << "127.0.0.1" << false;
    }

    void peersOutsideTheAllowedNetworksAreRefused()
    {
        QFETCH(QString, allowed);
        QFETCH(QString, from);
        QFETCH(bool, accepted);
        set("Network/WifiBridgeAllowedPeers", allowed);
        if (!accepted) {
            const QRegularExpression refusal(
                QStringLiteral("WiFi receiver refused (data|heartbeat) connection from %1 - peer is outside")
                    .arg(QRegularExpression::escape(from)));
            // Expected twice, once for the data and once for the heartbeat connection; the pattern
            // matches either, and escape keeps the dots in the address literal.
            QTest::ignoreMessage(QtWarningMsg, refusal);
            QTest::ignoreMessage(QtWarningMsg, refusal);
        }
        SimulatedWifiBridge bridge { QHostAddress(from) };
        QTcpSocket* data = bridge.connectData(dataPort());
        QTcpSocket* heartBeat = bridge.connectHeartBeat(heartBeatPort());
        QVERIFY(data && heartBeat);
        if (accepted) {
            QTRY_COMPARE(newLinks->count(), 1);
            QTRY_COMPARE(receiver->watchedBridges().size(), 1);
        } else {
            // A refused connection is closed by the receiver, and it leaves no link and no watched
            // bridge.
            QTRY_COMPARE(data->state(), QAbstractSocket::UnconnectedState);
            QTRY_COMPARE(heartBeat->state(), QAbstractSocket::UnconnectedState);
            QCOMPARE(newLinks->count(), 0);
            QVERIFY(receiver->watchedBridges().isEmpty());
        }
    }

    void connectionsAreCapped()
    {
        set("Network/WifiBridgeMaxConnections", 2);
        SimulatedWifiBridge bridge;
        QTcpSocket* first = bridge.connectData(dataPort());
        QVERIFY(first);
        QVERIFY(bridge.connectData(dataPort()));
        QTRY_COMPARE(newLinks->count(), 2);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "refused data connection from 127.0.0.1 - limit of 2 connections reached")));
        QTcpSocket* third = bridge.connectData(dataPort());
        QVERIFY(third);
        QTRY_COMPARE(third->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(newLinks->count(), 2);

        // A link that is gone frees its place.
        delete links.takeFirst().data();
        QTRY_COMPARE(first->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(bridge.connectData(dataPort()));
        QTRY_COMPARE(newLinks->count(), 3);

        // Heartbeats: one bridge per place; a bridge that reconnects keeps its own place.
        set("Network/WifiBridgeMaxConnections", 1);
        QVERIFY(bridge.connectHeartBeat(heartBeatPort()));
        QTRY_COMPARE(receiver->watchedBridges().size(), 1);
        SimulatedWifiBridge other { QHostAddress(QStringLiteral("127.0.0.2")) };
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "refused heartbeat connection from 127.0.0.2 - limit of 1 connections reached")));
        QTcpSocket* refused = other.connectHeartBeat(heartBeatPort());
        QVERIFY(refused);
        QTRY_COMPARE(refused->state(), QAbstractSocket::UnconnectedState);
        ticks(2);
        // After two misses the same bridge connects again; it keeps its place instead of being
        // refused, and its count starts over.
        QTcpSocket* again = bridge.connectHeartBeat(heartBeatPort());
        QVERIFY(again);
        QTRY_COMPARE(receiver->missedHeartBeats(localhostAddress), quint16(0));
        QCOMPARE(again->state(), QAbstractSocket::ConnectedState);
    }

    void portsInUseAreLogged()
    {
        QTest::ignoreMessage(QtCriticalMsg,
                             "WiFi Receiver could not start tcp listening server for data connections.");
        QTest::ignoreMessage(QtCriticalMsg,
                             "WiFi Receiver could not start tcp listening server for heartbeat connections.");
        // This second receiver tries the ports the first one already holds, so both servers fail
        // to listen and log these messages.
        WifiReceiver second;
        QVERIFY(!second.isListening());
    }
};

// Runs the tests under a QCoreApplication with its event loop, with no GUI.
QTEST_GUILESS_MAIN(tst_WifiReceiver)
#include "tst_wifireceiver.moc"
