#pragma once

#include <QBluetoothAddress>
#include <QBluetoothServiceInfo>
#include <QBluetoothSocket>
#include <QByteArray>
#include <QObject>

// What a Bluetooth link needs of its socket. The program uses RfcommSocket; tests put a
// scripted socket in its place to drive the link's connection sequence without an adapter.
class BtSocket : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QBluetoothSocket::SocketState state() const = 0;
    virtual void connectToService(const QBluetoothServiceInfo& service, QIODevice::OpenMode openMode) = 0;
    virtual void disconnectFromService() = 0;
    virtual QByteArray readAll() = 0;
    virtual qint64 write(const QByteArray& data) = 0;
    virtual qint64 bytesAvailable() const = 0;
    virtual QBluetoothAddress peerAddress() const = 0;
    virtual QString errorString() const = 0;

signals:
    void stateChanged(QBluetoothSocket::SocketState state);
    void readyRead();
    void errorOccurred(QBluetoothSocket::SocketError error);
};
