#pragma once

#include "Communication/Network/HostAddressMetaType.h"
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

class QTcpServer;
class QTcpSocket;
class RemoteInterface;
class WiFiPingReporter;

// The host's side of the WiFi bridges. It listens on the data port, where every accepted
// connection becomes a WifiInterface, and on the heartbeat port, where each bridge keeps one
// connection: every interval the host writes "HEARTBEAT" and reads the bridge's answer
// ("HEARTBEAT" and one signed link-quality byte) on the next tick. A bridge that misses twelve
// heartbeats in a row is lost. Bridges are told apart by their address (IPv4 or IPv6).
// Peers are accepted only from the networks that `Network/WifiBridgeAllowedPeers` names
// (default "local": the host's own networks and loopback), and at most
// `Network/WifiBridgeMaxConnections` data and as many heartbeat connections are held.
// Lives on the main thread; its ping reporter on a thread of its own.
class WifiReceiver : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultMaxConnections = 64;
    // Bytes a heartbeat connection buffers between two ticks.
    static constexpr qint64 kHeartBeatReadBufferSize = 1024;

    explicit WifiReceiver(QObject* parent = nullptr);
    ~WifiReceiver() override;

    // Whether a peer at this address may connect, by `Network/WifiBridgeAllowedPeers`: a comma
    // separated list of "local", "any" and subnets such as "10.1.0.0/16".
    static bool isAllowedPeer(const QHostAddress& address);

    // Bridges with a heartbeat connection, and the consecutive misses counted for one.
    QList<QHostAddress> watchedBridges() const;
    quint16 missedHeartBeats(const QHostAddress& address) const;
    bool isListening() const;

signals:
    void newWifiInterFace(RemoteInterface* theInterface);
    void newLinkQuality(QHostAddress address, qint8 linkQuality);
    // A lost bridge: by its IPv4 address (IPv4 bridges only), and by its address.
    void hostDisconnected(quint32 remote);
    void bridgeLost(QHostAddress address);

public slots:
    void acceptSingleBridgeDataConnection();
    void acceptBridgeHeartBeatConnection();
    void checkHeartBeat();

private:
    struct HeartBeatConnection
    {
        QTcpSocket* socket = nullptr;
        // As it was when the connection was accepted; a closed socket no longer knows its peer.
        QHostAddress peer;
    };

    // Refuses (closes, logs) a peer from outside the allowed networks or beyond the limit.
    bool admit(QTcpSocket* socket, const QHostAddress& peer, const char* kind, int held);
    void dropHeartBeatConnection(const QString& key);
    // The key of a bridge: its address as text, IPv4 addresses in their plain form.
    static QString bridgeKey(const QHostAddress& address);
    static int maxConnections();

    const QByteArray kHeartBeatString;
    QTimer HeartBeatTimer;
    const quint16 kMaxTimeouts;
    QTcpServer* tcpServerSingleBridgesData = nullptr;
    QTcpServer* tcpServerBridgesHeartBeat = nullptr;
    QMap<QString, HeartBeatConnection> heartBeatConnections;
    QMap<QString, quint16> heartBeatTimeOuts;
    WiFiPingReporter* wiFiPingReporter = nullptr;
    QThread pingReporterWorkerThread;
    // Data connections handed to links, to count the ones still open.
    QList<QPointer<QTcpSocket>> dataSockets;
};
