#include "Communication/LinkTiming.h"
#include "Communication/Network/HostAnnouncer.h"
#include "TestSupport.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>
#include <QtTest>

namespace {
// A bridge's listening side on loopback, on a port of its own.
struct Listener
{
    QUdpSocket socket;
    QList<QNetworkDatagram> received;

    Listener()
    {
        socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams())
                received << socket.receiveDatagram();
        });
    }
    quint16 port() const { return socket.localPort(); }
};
} // namespace

// The host announcer over real UDP on loopback: it is given 127.0.0.1 in place of the
// networks' broadcast addresses, so nothing leaves the machine.
class tst_HostAnnouncer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestSupport::useProgramSettings();
        // 10000 ms become 50 ms.
        LinkTiming::setTimeScaleForTests(0.005);
    }

    void announcementsAndInterval()
    {
        Listener bridge;
        QVERIFY(bridge.port() != 0);
        TestSupport::setSetting("Network/WifiBridgeUdpPort", bridge.port());
        TestSupport::setSetting("Network/HostAnnouncerInterval", 10000);

        // The empty address stands for an entry without broadcast address: tried, not fatal.
        HostAnnouncer announcer({ QHostAddress(QHostAddress::LocalHost), QHostAddress() });
        QCOMPARE(announcer.interval(), LinkTiming::scaled(10000));

        // The first round goes out at construction, then one per interval.
        QTRY_VERIFY(!bridge.received.isEmpty());
        QTRY_VERIFY(bridge.received.size() >= 3);
        for (const QNetworkDatagram& datagram : qAsConst(bridge.received)) {
            QCOMPARE(datagram.data(), QByteArray("Announcing Host"));
            QCOMPARE(datagram.destinationPort(), int(bridge.port()));
        }

        // The interval is read once, the port for every datagram.
        Listener moved;
        TestSupport::setSetting("Network/HostAnnouncerInterval", 1);
        TestSupport::setSetting("Network/WifiBridgeUdpPort", moved.port());
        QTRY_VERIFY(!moved.received.isEmpty());
        QCOMPARE(moved.received.first().data(), QByteArray("Announcing Host"));
        QCOMPARE(announcer.interval(), LinkTiming::scaled(10000));
    }

    void broadcastAddressPerAddressEntry()
    {
        const QList<QHostAddress> addresses = HostAnnouncer::localBroadcastAddresses();
        int position = 0;
        const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface& networkInterface : interfaces) {
            const QList<QNetworkAddressEntry> entries = networkInterface.addressEntries();
            for (const QNetworkAddressEntry& entry : entries) {
                QVERIFY(position < addresses.size());
                // No entry is skipped; an IPv6 entry gives an empty address.
                QCOMPARE(addresses.at(position), entry.broadcast());
                if (entry.ip().protocol() == QAbstractSocket::IPv6Protocol)
                    QVERIFY(addresses.at(position).isNull());
                ++position;
            }
        }
        QCOMPARE(addresses.size(), position);
    }
};

QTEST_GUILESS_MAIN(tst_HostAnnouncer)
#include "tst_hostannouncer.moc"
