/*
 * Accepts TCP connections from WiFi bridges on two listening servers and watches the bridges'
 * health. Every new connection first passes admit, which checks the allowed-peer setting and the
 * connection limit. An admitted data socket becomes a WifiInterface, wired to this receiver's loss
 * and link-quality signals and to the ping reporter. An admitted heartbeat socket is stored under
 * its bridge key with a miss count of 0 and made a ping target. A repeating timer drives
 * checkHeartBeat, which polls each heartbeat socket, reports link quality and, after too many
 * misses, drops the bridge and announces it lost.
 */
#include "WifiReceiver.h"

#include "Communication/LinkSettings.h"
#include "Communication/LinkTiming.h"
#include "Communication/Network/WiFiPingReporter.h"
#include "Communication/Network/WifiInterface.h"
#include "CorvenHelper.h"
#include "Log/LoggingCategories.h"

#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>

namespace {
QVariant setting(const char* key)
{
    return CorvenHelper::getInstance()->getSetting(QString::fromLatin1(key));
}

quint16 portSetting(const char* key, quint16 fallback)
{
    return quint16(LinkSettings::number(key, fallback));
}

bool inLocalNetwork(const QHostAddress& address)
{
    if (address.isLoopback())
        return true;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& networkInterface : interfaces) {
        if (!(networkInterface.flags() & QNetworkInterface::IsUp))
            continue;
        const QList<QNetworkAddressEntry> entries = networkInterface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries)
            if (entry.prefixLength() >= 0 && address.isInSubnet(entry.ip(), entry.prefixLength()))
                return true;
    }
    return false;
}
} // namespace

// The ping reporter is handed to its worker thread, and that thread is started, before the servers
// listen, so heartbeat accepts can add ping targets at once. A failed listen is only logged;
// isListening reports it afterwards.
WifiReceiver::WifiReceiver(QObject* parent)
    : QObject(parent)
    , kHeartBeatString(QByteArrayLiteral("HEARTBEAT"))
    , kMaxTimeouts(10)
{
    tcpServerSingleBridgesData = new QTcpServer(this);
    tcpServerBridgesHeartBeat = new QTcpServer(this);
    wiFiPingReporter = new WiFiPingReporter();
    wiFiPingReporter->registerWorkerThread(&pingReporterWorkerThread,
                                           QStringLiteral("PingReporterWorkerThread"));
    // The reporter lives on that thread; it goes when the thread ends.
    connect(&pingReporterWorkerThread, &QThread::finished, wiFiPingReporter, &QObject::deleteLater);
    pingReporterWorkerThread.start(QThread::InheritPriority);

    connect(tcpServerSingleBridgesData, &QTcpServer::newConnection, this,
            &WifiReceiver::acceptSingleBridgeDataConnection);
    connect(tcpServerBridgesHeartBeat, &QTcpServer::newConnection, this,
            &WifiReceiver::acceptBridgeHeartBeatConnection);

    if (!tcpServerSingleBridgesData->listen(QHostAddress::Any,
                                            portSetting("Network/WifiBridgeTcpPortData", 23456)))
        qCCritical(cvNet) << "WiFi Receiver could not start tcp listening server for data connections.";
    if (!tcpServerBridgesHeartBeat->listen(QHostAddress::Any,
                                           portSetting("Network/WifiBridgeTcpPortHeartBeat", 23457)))
        qCCritical(cvNet) << "WiFi Receiver could not start tcp listening server for heartbeat connections.";

    // The interval setting defaults to 2000 and passes through LinkTiming::scaled before it
    // reaches the timer. The same interval spaces the heartbeat requests written in
    // checkHeartBeat.
    const int interval = LinkSettings::number("Network/WifiHeartBeatInterval", 2000);
    HeartBeatTimer.setInterval(LinkTiming::scaled(interval));
    connect(&HeartBeatTimer, &QTimer::timeout, this, &WifiReceiver::checkHeartBeat);
    HeartBeatTimer.start();
}

WifiReceiver::~WifiReceiver()
{
    // The timer stops first so no heartbeat tick runs during teardown. Then the reporter stops,
    // its thread quits and is waited for, and the finished connection made in the constructor
    // schedules the reporter's deletion.
    HeartBeatTimer.stop();
    wiFiPingReporter->stop();
    pingReporterWorkerThread.quit();
    pingReporterWorkerThread.wait();
}

bool WifiReceiver::isListening() const
{
    return tcpServerSingleBridgesData->isListening() && tcpServerBridgesHeartBeat->isListening();
}

// Read from settings on every call, so a change applies to the next accepted connection. A value
// that is not an integer, or is 0 or negative, yields kDefaultMaxConnections: "abc" and "0" give
// 64, "8" gives 8.
int WifiReceiver::maxConnections()
{
    bool ok = false;
    const int limit = setting("Network/WifiBridgeMaxConnections").toString().toInt(&ok);
    return ok && limit > 0 ? limit : kDefaultMaxConnections;
}

bool WifiReceiver::isAllowedPeer(const QHostAddress& address)
{
    const QHostAddress peer = WifiInterface::plainAddress(address);
    const QVariant value = setting("Network/WifiBridgeAllowedPeers");
    const QString list = value.isValid() ? value.toStringList().join(QLatin1Char(','))
                                         : QStringLiteral("local");
    const QStringList entries = list.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString entry : entries) {
        entry = entry.trimmed();
        if (entry == QLatin1String("any"))
            return true;
        if (entry == QLatin1String("local")) {
            if (inLocalNetwork(peer))
                return true;
            continue;
        }
        // parseSubnet gives a null address for text it cannot read, such as a host name.
        const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
        if (subnet.first.isNull())
            qCWarning(cvNet) << "Network/WifiBridgeAllowedPeers: not a subnet:" << entry;
        else if (peer.isInSubnet(subnet))
            return true;
    }
    return false;
}

// The allowed-network check comes first, so an outsider is reported as such even when the limit is
// also reached. held is the number of connections of this kind already kept; with a limit of 64,
// held 64 refuses. On refusal the socket is aborted and deleted later, and the caller must not
// keep it.
bool WifiReceiver::admit(QTcpSocket* socket, const QHostAddress& peer, const char* kind, int held)
{
    QString reason;
    if (!isAllowedPeer(peer))
        reason = QStringLiteral("peer is outside the allowed networks");
    else if (held >= maxConnections())
        reason = QStringLiteral("limit of %1 connections reached").arg(maxConnections());
    if (reason.isEmpty())
        return true;
    qCWarning(cvNet).noquote() << "WiFi receiver refused" << kind << "connection from"
                               << peer.toString() << "-" << reason;
    socket->abort();
    socket->deleteLater();
    return false;
}

void WifiReceiver::acceptSingleBridgeDataConnection()
{
    qCDebug(cvNet) << " accepting bridge data connection.";
    QTcpSocket* socket = tcpServerSingleBridgesData->nextPendingConnection();
    if (!socket)
        return;
    // QPointer entries turn null once a socket handed to a link is destroyed. Removing them first
    // makes the count cover only live sockets.
    dataSockets.removeAll(QPointer<QTcpSocket>());
    if (!admit(socket, WifiInterface::plainAddress(socket->peerAddress()), "data", dataSockets.size()))
        return;
    dataSockets.append(socket);

    // The link takes the socket. Its slots are connected before newWifiInterFace is emitted, so it
    // is wired to loss, quality and ping reports before anyone receives it.
    auto* link = new WifiInterface(socket);
    connect(this, &WifiReceiver::hostDisconnected, link, &WifiInterface::hostDisconnected);
    connect(this, &WifiReceiver::bridgeLost, link, &WifiInterface::bridgeLost);
    connect(this, &WifiReceiver::newLinkQuality, link, &WifiInterface::receivedNewLinkQuality);
    connect(wiFiPingReporter, &WiFiPingReporter::newPingTime, link, &WifiInterface::receivedNewPingTime);
    emit newWifiInterFace(link);
}

void WifiReceiver::acceptBridgeHeartBeatConnection()
{
    QTcpSocket* socket = tcpServerBridgesHeartBeat->nextPendingConnection();
    if (!socket)
        return;
    const QHostAddress peer = WifiInterface::plainAddress(socket->peerAddress());
    // Not the IPv4 number: every IPv6 bridge would share the key 0 and replace the others.
    const QString key = bridgeKey(peer);
    const bool known = heartBeatConnections.contains(key);
    // A bridge that reconnects replaces its own connection, so it never counts against the limit.
    if (!admit(socket, peer, "heartbeat", known ? 0 : heartBeatConnections.size()))
        return;
    // The old socket is first disconnected from this receiver so its late signals do not arrive
    // here, then aborted. The new socket takes the same key.
    if (known) {
        QTcpSocket* replaced = heartBeatConnections.value(key).socket;
        replaced->disconnect(this);
        replaced->abort();
        replaced->deleteLater();
    }
    socket->setReadBufferSize(kHeartBeatReadBufferSize);
    heartBeatConnections.insert(key, HeartBeatConnection { socket, peer });
    heartBeatTimeOuts.insert(key, 0);
    // The bridge is a ping target already while its earlier connection was watched.
    if (!known)
        wiFiPingReporter->addTargetAddress(peer);
    qCDebug(cvNet) << " accepting bridge heartbeat connection from: " << peer;
}

void WifiReceiver::checkHeartBeat()
{
    // Iterates a copy because dropHeartBeatConnection takes entries out of heartBeatConnections
    // during the loop. Each tick writes the next request before reading what arrived since the
    // last tick.
    const QMap<QString, HeartBeatConnection> connections = heartBeatConnections;
    for (auto it = connections.cbegin(); it != connections.cend(); ++it) {
        // The key the connection was accepted under: a closed connection counts its misses
        // there too and is dropped like any silent bridge.
        const QString key = it.key();
        QTcpSocket* socket = it->socket;
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->write(kHeartBeatString);
        // The answer to the previous request, if the bridge gave one.
        const QByteArray bytes = socket->isOpen() ? socket->readAll() : QByteArray();
        // Only the first occurrence counts. The byte right after it is the quality, read as
        // signed, so 0x2A gives 42 and 0xF6 gives -10. An answer that ends right after the text
        // reports quality 0.
        const int position = bytes.indexOf(kHeartBeatString);
        if (position >= 0) {
            const int qualityAt = position + kHeartBeatString.size();
            const qint8 quality = qualityAt < bytes.size() ? qint8(bytes.at(qualityAt)) : qint8(0);
            heartBeatTimeOuts.insert(key, 0);
            emit newLinkQuality(it->peer, quality);
            qCDebug(cvNet) << " Wifi  bridge " << it->peer << " heartbeat received. Link Quality: "
                           << int(quality);
            continue;
        }
        // A tick without an answer reports quality 0 and raises the miss count.
        emit newLinkQuality(it->peer, 0);
        const quint16 missed = heartBeatTimeOuts.value(key, 0);
        heartBeatTimeOuts.insert(key, quint16(missed + 1));
        // missed is the count before this tick. With kMaxTimeouts 10 the bridge survives eleven
        // misses and is dropped on the twelfth, when missed reads 11. Its count stays in
        // heartBeatTimeOuts, so missedHeartBeats still reports it until a reconnect resets it to
        // 0.
        if (missed > kMaxTimeouts) {
            qCDebug(cvNet) << " Bridge: " << it->peer << " timed out ";
            dropHeartBeatConnection(key);
            // hostDisconnected carries only IPv4 numbers, so an IPv6 bridge is announced through
            // bridgeLost alone.
            bool isV4 = false;
            const quint32 v4 = it->peer.toIPv4Address(&isV4);
            if (isV4)
                emit hostDisconnected(v4);
            emit bridgeLost(it->peer);
            wiFiPingReporter->removeTargetAddress(it->peer);
        }
    }
}

// Every key built in this file comes from here, so accepting, checking and lookups agree on one
// entry per bridge.
QString WifiReceiver::bridgeKey(const QHostAddress& address)
{
    return WifiInterface::plainAddress(address).toString();
}

// The peers stored at accept time, in the order of their text keys.
QList<QHostAddress> WifiReceiver::watchedBridges() const
{
    QList<QHostAddress> out;
    for (const HeartBeatConnection& connection : heartBeatConnections)
        out << connection.peer;
    return out;
}

quint16 WifiReceiver::missedHeartBeats(const QHostAddress& address) const
{
    // 0 for a bridge never seen.
    return heartBeatTimeOuts.value(bridgeKey(address), 0);
}

// The key must be present. Unlike the replacement path, disconnect() with no arguments removes
// every connection of the socket. The socket is then aborted and freed later.
void WifiReceiver::dropHeartBeatConnection(const QString& key)
{
    QTcpSocket* socket = heartBeatConnections.take(key).socket;
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}
