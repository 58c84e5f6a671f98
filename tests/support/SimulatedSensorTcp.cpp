/*
 * Carries the sensor link over one loopback TCP connection, either dialled out by connectToHost()
 * or accepted by listen(). adopt() routes the current socket's bytes into the sensor and turns its
 * disconnection into unplug(). Signals from a socket that is no longer current are ignored.
 * closeMedium() runs before each new connection and abandons the previous socket and server.
 */
#include "SimulatedSensorTcp.h"

#include <QTcpServer>
#include <QTcpSocket>

SimulatedSensorTcp::SimulatedSensorTcp(SimulatedSensor* sensor, SimulatedSensor::LinkKind kind,
                                       QObject* parent)
    : SimulatedSensorTransport(sensor, kind, parent)
{
}

SimulatedSensorTcp::~SimulatedSensorTcp()
{
    unplug();
    closeMedium();
}

void SimulatedSensorTcp::connectToHost(quint16 port, const QHostAddress& host)
{
    closeMedium();
    auto* socket = new QTcpSocket(this);
    adopt(socket);
    // The sensor side attaches only once the TCP handshake completes, not when connecting starts.
    connect(socket, &QTcpSocket::connected, this, &SimulatedSensorTcp::attach);
    socket->connectToHost(host, port);
}

quint16 SimulatedSensorTcp::listen()
{
    closeMedium();
    m_server = new QTcpServer(this);
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        return 0;
    connect(m_server, &QTcpServer::newConnection, this, [this]() {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (!socket || m_socket) {
            delete socket; // one connection per link
            return;
        }
        socket->setParent(this);
        adopt(socket);
        attach();
    });
    return m_server->serverPort();
}

void SimulatedSensorTcp::adopt(QTcpSocket* socket)
{
    m_socket = socket;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket]() {
        // The socket check stops the loop if delivering caused the sensor to drop this link.
        while (socket == m_socket && socket->bytesAvailable() > 0)
            deliver(socket->readAll());
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
        if (socket == m_socket)
            unplug();
    });
}

void SimulatedSensorTcp::writeToHost(const QByteArray& bytes)
{
    if (m_socket)
        m_socket->write(bytes);
}

void SimulatedSensorTcp::closeMedium()
{
    if (m_socket) {
        QTcpSocket* socket = m_socket;
        m_socket = nullptr;
        // Cutting its signals first keeps abort() from raising disconnected and entering unplug()
        // again.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
}
