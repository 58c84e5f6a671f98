/*
 * Adapts a QBluetoothSocket that speaks RFCOMM to the BtSocket interface. The constructor creates
 * the socket as a child of the wrapper and relays its state, read and error signals through
 * BtSocket's own signals. Each other method passes the call straight to that socket and returns
 * its result.
 */
#include "RfcommSocket.h"

RfcommSocket::RfcommSocket(QObject* parent)
    : BtSocket(parent)
    , socket(new QBluetoothSocket(QBluetoothServiceInfo::RfcommProtocol, this))
{
    connect(socket, &QBluetoothSocket::stateChanged, this, &BtSocket::stateChanged);
    connect(socket, &QBluetoothSocket::readyRead, this, &BtSocket::readyRead);
    // In Qt 5, QBluetoothSocket has both an error() getter and an error signal, so QOverload
    // selects the signal that carries a SocketError.
    connect(socket, QOverload<QBluetoothSocket::SocketError>::of(&QBluetoothSocket::error), this,
            &BtSocket::errorOccurred);
}

QBluetoothSocket::SocketState RfcommSocket::state() const
{
    return socket->state();
}

void RfcommSocket::connectToService(const QBluetoothServiceInfo& service, QIODevice::OpenMode openMode)
{
    socket->connectToService(service, openMode);
}

void RfcommSocket::disconnectFromService()
{
    socket->disconnectFromService();
}

QByteArray RfcommSocket::readAll()
{
    return socket->readAll();
}

qint64 RfcommSocket::write(const QByteArray& data)
{
    return socket->write(data);
}

qint64 RfcommSocket::bytesAvailable() const
{
    return socket->bytesAvailable();
}

QBluetoothAddress RfcommSocket::peerAddress() const
{
    return socket->peerAddress();
}

QString RfcommSocket::errorString() const
{
    return socket->errorString();
}
