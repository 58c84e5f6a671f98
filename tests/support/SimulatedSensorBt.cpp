/*
 * Connects a simulated sensor to the host's Bluetooth link code without an adapter: the link's
 * createSocket() hands out a SensorBtSocket that registers itself with the transport. Every call
 * between the socket on the link thread and the transport on the test thread is queued behind a
 * QPointer check, so a call whose receiver is gone is dropped. Connecting makes the transport
 * attach the sensor and then queue connected() back. Writes reach the sensor through
 * socketWrote(), and the sensor's bytes return through deliver(), which raises readyRead. Closing
 * either side unplugs the transport.
 */
#include "SimulatedSensorBt.h"

#include "Communication/BTinterface.h"
#include "Communication/BtSocket.h"

#include <QMutexLocker>

// The socket of one simulated Bluetooth link; lives on the link thread.
class SensorBtSocket : public BtSocket
{
public:
    SensorBtSocket(QObject* parent, SimulatedSensorBt* transport)
        : BtSocket(parent)
        , transport(transport)
    {
    }

    QBluetoothSocket::SocketState state() const override { return current; }
    // Only an unconnected socket starts connecting, and it stays in Connecting until the
    // transport, having attached the sensor, queues connected() back.
    void connectToService(const QBluetoothServiceInfo&, QIODevice::OpenMode) override
    {
        if (current != QBluetoothSocket::UnconnectedState)
            return;
        enter(QBluetoothSocket::ConnectingState);
        toTransport([](SimulatedSensorBt* side) { side->socketConnecting(); });
    }
    void disconnectFromService() override
    {
        if (current == QBluetoothSocket::UnconnectedState)
            return;
        // Both states are emitted before the transport is told, so by the time unplug() queues
        // dropped() the socket is already unconnected and dropped() does nothing.
        enter(QBluetoothSocket::ClosingState);
        enter(QBluetoothSocket::UnconnectedState);
        toTransport([](SimulatedSensorBt* side) { side->socketClosed(); });
    }
    QByteArray readAll() override
    {
        // Hands over and empties the buffer, so a second call returns an empty array until
        // deliver() adds more.
        const QByteArray bytes = incoming;
        incoming.clear();
        return bytes;
    }
    qint64 write(const QByteArray& data) override
    {
        if (current != QBluetoothSocket::ConnectedState)
            return -1;
        // The returned size only means the bytes were queued, not that the sensor has received
        // them.
        toTransport([data](SimulatedSensorBt* side) { side->socketWrote(data); });
        return data.size();
    }
    qint64 bytesAvailable() const override { return incoming.size(); }
    QBluetoothAddress peerAddress() const override { return QBluetoothAddress(); }
    QString errorString() const override { return QStringLiteral("simulated"); }

    // Called on the link thread.
    void connected() { enter(QBluetoothSocket::ConnectedState); }
    void dropped()
    {
        if (current != QBluetoothSocket::UnconnectedState)
            enter(QBluetoothSocket::UnconnectedState);
    }
    void deliver(const QByteArray& bytes)
    {
        // Bytes arriving while not connected are discarded, for example ones queued just before a
        // disconnect.
        if (current != QBluetoothSocket::ConnectedState)
            return;
        incoming += bytes;
        emit readyRead();
    }

private:
    // Runs `call` on the transport's thread while the transport exists.
    template <class Call>
    void toTransport(Call call)
    {
        if (!transport)
            return;
        // The guard is copied into the lambda and checked again when the call runs, because the
        // transport may be destroyed in between.
        const QPointer<SimulatedSensorBt> side(transport);
        QMetaObject::invokeMethod(side.data(), [side, call] { if (side) call(side.data()); },
                                  Qt::QueuedConnection);
    }

    void enter(QBluetoothSocket::SocketState state)
    {
        current = state;
        emit stateChanged(state);
    }

    QPointer<SimulatedSensorBt> transport;
    QBluetoothSocket::SocketState current = QBluetoothSocket::UnconnectedState;
    QByteArray incoming;
};

namespace {
class SensorBtLink : public BTinterface
{
public:
    SensorBtLink(quint64 address, Blueman* blueman, SimulatedSensorBt* transport)
        : BTinterface(address, blueman)
        , transport(transport)
    {
    }

protected:
    BtSocket* createSocket() override
    {
        auto* socket = new SensorBtSocket(this, transport);
        // Each new socket replaces whatever socket the transport held before.
        if (transport)
            transport->socketCreated(socket);
        return socket;
    }

private:
    QPointer<SimulatedSensorBt> transport;
};
} // namespace

SimulatedSensorBt::SimulatedSensorBt(SimulatedSensor* sensor, quint64 address, QObject* parent)
    : SimulatedSensorTransport(sensor, SimulatedSensor::LinkBluetooth, parent)
    , m_address(address)
{
}

SimulatedSensorBt::~SimulatedSensorBt()
{
    unplug();
}

BTinterface* SimulatedSensorBt::createLink(Blueman* blueman)
{
    return new SensorBtLink(m_address, blueman, this);
}

void SimulatedSensorBt::socketCreated(SensorBtSocket* created)
{
    QMutexLocker locker(&m_socketMutex);
    m_socket = created;
}

void SimulatedSensorBt::toSocket(const std::function<void(SensorBtSocket*)>& call)
{
    QPointer<SensorBtSocket> target;
    {
        // The pointer is copied under the mutex because socketCreated() writes it from the link
        // thread.
        QMutexLocker locker(&m_socketMutex);
        target = m_socket;
    }
    if (target)
        QMetaObject::invokeMethod(target.data(), [target, call] { if (target) call(target.data()); },
                                  Qt::QueuedConnection);
}

void SimulatedSensorBt::socketConnecting()
{
    // Attaching first means the sensor link exists before the socket reports connected and the
    // host starts writing.
    attach();
    toSocket([](SensorBtSocket* s) { s->connected(); });
}

void SimulatedSensorBt::socketWrote(const QByteArray& bytes)
{
    deliver(bytes);
}

void SimulatedSensorBt::socketClosed()
{
    unplug();
}

void SimulatedSensorBt::writeToHost(const QByteArray& bytes)
{
    toSocket([bytes](SensorBtSocket* s) { s->deliver(bytes); });
}

void SimulatedSensorBt::closeMedium()
{
    // Reached through unplug(); dropped() does not call back, because the transport has already
    // left its link.
    toSocket([](SensorBtSocket* s) { s->dropped(); });
}
