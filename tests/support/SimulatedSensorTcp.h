#pragma once

#include "SimulatedSensorTransport.h"

#include <QHostAddress>

class QTcpServer;
class QTcpSocket;

// The sensor behind a WiFi bridge: one TCP data connection on the loopback. Either it
// connects to the host, as a bridge opens its data connection, or it listens and takes the
// first connection. The link kind says which of the sensor's links the bridge stands for.
// The connection closing from either side unplugs the link.
class SimulatedSensorTcp : public SimulatedSensorTransport
{
    Q_OBJECT
public:
    explicit SimulatedSensorTcp(SimulatedSensor* sensor,
                                SimulatedSensor::LinkKind kind = SimulatedSensor::LinkUsb,
                                QObject* parent = nullptr);
    ~SimulatedSensorTcp() override;

    void connectToHost(quint16 port, const QHostAddress& host = QHostAddress(QHostAddress::LocalHost));
    quint16 listen(); // 127.0.0.1, any free port; 0 when that fails
    QTcpSocket* socket() const { return m_socket; }

protected:
    void writeToHost(const QByteArray& bytes) override;
    void closeMedium() override;

private:
    void adopt(QTcpSocket* socket);

    QTcpServer* m_server = nullptr;
    QTcpSocket* m_socket = nullptr;
};
