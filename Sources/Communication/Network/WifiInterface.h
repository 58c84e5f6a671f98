#pragma once

#include "Communication/Network/HostAddressMetaType.h"
#include "Communication/RemoteInterface.h"

#include <QString>

class QTcpSocket;

// The link to one sensor behind a WiFi bridge: one TCP data connection that the bridge opened
// and the bridge receiver accepted. The connection exists already, so connecting only
// announces the link; the link ends with the connection or with the bridge's heartbeat.
// Constructed on the main thread; after registration it and its socket live on the link thread.
class WifiInterface : public RemoteInterface
{
    Q_OBJECT
public:
    // Bytes the socket buffers between two reads; the link drains it on every readyRead.
    static constexpr qint64 kReadBufferSize = 65536;

    // Takes ownership of the accepted socket.
    explicit WifiInterface(QTcpSocket* socket);
    ~WifiInterface() override;

    void registerWorkerThread(QThread* workerThread, QString threadName) override;
    bool doConnect(bool connectBurst) override;
    int Rank() override { return 3; }
    QString identifier() override { return peerName; }
    bool isConnected() override;
    interfaceType type() override { return WLAN; }
    void closePort() override;
    quint32 bytesAvailable() override;
    double getPingTime() const { return pingTime; }

    // The address as bridges are told apart: an IPv4-mapped IPv6 address as plain IPv4.
    static QHostAddress plainAddress(const QHostAddress& address);

signals:
    void newPingTime(double pingTime);

public slots:
    void hostDisconnected(quint32 remote);
    // The same for a bridge without an IPv4 address, which hostDisconnected cannot name.
    void bridgeLost(QHostAddress address);
    void receivedNewLinkQuality(QHostAddress address, qint8 linkQuality);
    void receivedNewPingTime(QHostAddress address, double time);
    void write(QByteArray Message) override;
    void portReadyRead();
    void doDisconnect() override;
    void checkPort();
    void readData();
    void init() override;

private:
    QTcpSocket* socket;
    QString peerName;
    QHostAddress peerAddress;
    double pingTime = 0;
    // The connection ends once: later requests and reports do not repeat didDisconnect.
    bool gone = false;
};
