#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

class QUdpSocket;

// Tells the WiFi bridges on the local networks where the host runs: every
// `Network/HostAnnouncerInterval` ms it sends the datagram "Announcing Host" to the broadcast
// address of every local network address, on port `Network/WifiBridgeUdpPort`. The first
// round goes out at construction. Lives on the main thread.
class HostAnnouncer : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultIntervalMs = 10000;
    static constexpr quint16 kDefaultPort = 45678;

    // Announces to localBroadcastAddresses(), collected once.
    explicit HostAnnouncer(QObject* parent = nullptr);
    // Announces to the given addresses; tests use loopback.
    explicit HostAnnouncer(QList<QHostAddress> addresses, QObject* parent = nullptr);

    // The broadcast address of every address entry of every interface, in the platform's
    // order; an entry without one (IPv6, loopback, point-to-point) gives an empty address.
    static QList<QHostAddress> localBroadcastAddresses();
    int interval() const { return announcementTimer.interval(); }

public slots:
    void announceHost();

private:
    void setupBroadCaster();

    QTimer announcementTimer;
    QUdpSocket* broadCaster = nullptr;
    QList<QHostAddress> ipAddresses;
};
