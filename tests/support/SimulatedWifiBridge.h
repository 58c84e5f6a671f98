#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>

class QTcpSocket;

// A WiFi bridge on the loopback network: it opens data and heartbeat connections to the host's
// bridge receiver over real TCP from its own address (127.0.0.1, 127.0.0.2, ...) and, when told
// to, answers each "HEARTBEAT" with "HEARTBEAT" and a link-quality byte.
class SimulatedWifiBridge : public QObject
{
    Q_OBJECT
public:
    explicit SimulatedWifiBridge(QHostAddress address = QHostAddress(QHostAddress::LocalHost),
                                 QObject* parent = nullptr);
    ~SimulatedWifiBridge() override;

    // A connected socket, owned by the bridge; null when no connection came about.
    QTcpSocket* connectData(quint16 port);
    QTcpSocket* connectHeartBeat(quint16 port);
    void answerHeartBeats(qint8 quality);
    void stopAnswering() { answering = false; }
    int heartBeatRequests() const { return requests; }
    QHostAddress address() const { return bridgeAddress; }

    // A TCP port that nothing listens on right now.
    static quint16 freePort();

private:
    QTcpSocket* open(quint16 port);
    void readHeartBeat(QTcpSocket* socket);

    QHostAddress bridgeAddress;
    QList<QTcpSocket*> sockets;
    bool answering = false;
    qint8 answerQuality = 0;
    int requests = 0;
};
