/*
 * Acts as a WiFi bridge that dials the host's bridge receiver from its own address, blocking until
 * each connection is made. It keeps every socket it opened until it is destroyed. Heartbeat
 * sockets count each HEARTBEAT in what they read and, while answering is on, reply once per
 * request with the current quality byte.
 */
#include "SimulatedWifiBridge.h"

#include "TestPorts.h"

#include <QTcpSocket>

namespace {
const QByteArray heartBeat = QByteArrayLiteral("HEARTBEAT");
}

SimulatedWifiBridge::SimulatedWifiBridge(QHostAddress address, QObject* parent)
    : QObject(parent)
    , bridgeAddress(std::move(address))
{
}

SimulatedWifiBridge::~SimulatedWifiBridge()
{
    qDeleteAll(sockets);
}

quint16 SimulatedWifiBridge::freePort()
{
    return TestPorts::claimFreePort();
}

QTcpSocket* SimulatedWifiBridge::open(quint16 port)
{
    auto* socket = new QTcpSocket;
    // Binding gives the connection the bridge's own source address.
    socket->bind(bridgeAddress);
    // The kernel completes the connection from the host's listen queue, so this does not need
    // the receiver's event loop.
    // An IPv6 bridge reaches the host over the IPv6 loopback.
    const bool v6 = bridgeAddress.protocol() == QAbstractSocket::IPv6Protocol;
    socket->connectToHost(QHostAddress(v6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost), port);
    // A connection not made within 5 seconds yields null, and the socket is deleted rather than
    // kept.
    if (!socket->waitForConnected(5000)) {
        delete socket;
        return nullptr;
    }
    sockets.append(socket);
    return socket;
}

QTcpSocket* SimulatedWifiBridge::connectData(quint16 port)
{
    return open(port);
}

QTcpSocket* SimulatedWifiBridge::connectHeartBeat(quint16 port)
{
    QTcpSocket* socket = open(port);
    if (socket)
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readHeartBeat(socket); });
    return socket;
}

void SimulatedWifiBridge::answerHeartBeats(qint8 quality)
{
    answering = true;
    answerQuality = quality;
}

void SimulatedWifiBridge::readHeartBeat(QTcpSocket* socket)
{
    // Counts whole occurrences within this read, so three requests arriving together are counted
    // and answered three times.
    const int count = socket->readAll().count(heartBeat);
    requests += count;
    for (int i = 0; answering && i < count; ++i)
        socket->write(heartBeat + char(answerQuality));
}
