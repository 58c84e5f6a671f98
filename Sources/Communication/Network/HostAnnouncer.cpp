/*
 * Broadcasts a fixed UDP datagram to a list of addresses chosen at construction: once straight
 * away, then on every tick of a repeating timer. The default constructor collects the broadcast
 * addresses of all local interfaces; the other takes any list.
 */
#include "HostAnnouncer.h"

#include "Communication/LinkSettings.h"
#include "Communication/LinkTiming.h"
#include "Log/LoggingCategories.h"

#include <QNetworkInterface>
#include <QUdpSocket>

namespace {
const QByteArray kAnnouncement = QByteArrayLiteral("Announcing Host");
} // namespace

// The addresses are read only once, so interfaces that come up later are not announced to.
HostAnnouncer::HostAnnouncer(QObject* parent) : HostAnnouncer(localBroadcastAddresses(), parent) {}

HostAnnouncer::HostAnnouncer(QList<QHostAddress> addresses, QObject* parent)
    : QObject(parent)
    , ipAddresses(std::move(addresses))
{
    setupBroadCaster();
}

QList<QHostAddress> HostAnnouncer::localBroadcastAddresses()
{
    QList<QHostAddress> addresses;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& networkInterface : interfaces) {
        const QList<QNetworkAddressEntry> entries = networkInterface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries)
            addresses.append(entry.broadcast());
    }
    return addresses;
}

void HostAnnouncer::setupBroadCaster()
{
    broadCaster = new QUdpSocket(this);
    connect(&announcementTimer, &QTimer::timeout, this, &HostAnnouncer::announceHost);
    int intervalMs = LinkSettings::number("Network/HostAnnouncerInterval", kDefaultIntervalMs);
    // A missing, zero or negative setting falls back to 10000 ms.
    if (intervalMs <= 0)
        intervalMs = kDefaultIntervalMs;
    announcementTimer.start(LinkTiming::scaled(intervalMs));
    qCInfo(cvNet) << " Start to announce host";
    // The timer's first tick comes only after one whole interval, so this call sends the first
    // round without waiting.
    announceHost();
}

void HostAnnouncer::announceHost()
{
    for (const QHostAddress& address : qAsConst(ipAddresses)) {
        qCInfo(cvNet) << "Announcing Host in network on address: " << address;
        // Read anew for every datagram; a datagram that cannot go out is tried next round.
        const quint16 port = quint16(LinkSettings::number("Network/WifiBridgeUdpPort", kDefaultPort));
        // The port setting is read for each datagram, so a changed port takes effect from the next
        // datagram on.
        broadCaster->writeDatagram(kAnnouncement, address, port);
    }
}
