/*
 * Declares a BtSocket whose every operation is forwarded to a privately held QBluetoothSocket
 * using the RFCOMM protocol.
 */
#pragma once

#include "Communication/BtSocket.h"

// The platform's RFCOMM socket behind the link's socket interface.
class RfcommSocket : public BtSocket
{
    Q_OBJECT
public:
    explicit RfcommSocket(QObject* parent = nullptr);

    QBluetoothSocket::SocketState state() const override;
    void connectToService(const QBluetoothServiceInfo& service, QIODevice::OpenMode openMode) override;
    void disconnectFromService() override;
    QByteArray readAll() override;
    qint64 write(const QByteArray& data) override;
    qint64 bytesAvailable() const override;
    QBluetoothAddress peerAddress() const override;
    QString errorString() const override;

private:
    // Created in the constructor with the wrapper as its Qt parent, so it is never null afterwards
    // and goes with the wrapper.
    QBluetoothSocket* socket;
};
