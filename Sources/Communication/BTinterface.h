#pragma once

#include "Communication/BtSocket.h"
#include "Communication/RemoteInterface.h"

#include <QBluetoothServiceInfo>
#include <QBluetoothSocket>

class Blueman;

// The link to one sensor over classic Bluetooth: an RFCOMM socket to the sensor's serial-port
// service on channel 1. A failed connection attempt is retried at once, up to
// maxReconnectAttempts times; the last failure is told by failedToConnect.
// Constructed on the main thread; init() creates the socket on the link thread.
class BTinterface : public RemoteInterface
{
    Q_OBJECT
public:
    static constexpr quint8 maxReconnectAttempts = 3;

    // `address` is the sensor's 48-bit Bluetooth address; the manager is not owned.
    BTinterface(quint64 address, Blueman* manager);
    ~BTinterface() override;

    int Rank() override { return 2; }
    QString identifier() override { return Identifier; }
    interfaceType type() override { return Bluetooth; }
    void closePort() override;
    quint32 bytesAvailable() override;

    // The serial-port service record the link connects to: RFCOMM channel 1 of `address`.
    static QBluetoothServiceInfo serialPortService(quint64 address);

public slots:
    void readData();
    void write(QByteArray Message) override;
    bool doConnect(bool connectBurst) override;
    bool doConnect() { return doConnect(false); }
    void doDisconnect() override;
    bool isConnected() override;
    bool isPaired();
    void portReadyRead();
    void btSocketStateChanged(QBluetoothSocket::SocketState state);
    void btSocketError(QBluetoothSocket::SocketError error);
    void init() override;

protected:
    // The socket init() works with; tests return a scripted one.
    virtual BtSocket* createSocket();

private:
    void constructSocket(quint64 address);
    // One attempt of the sequence failed: retry, or tell the failure after the last retry.
    void attemptFailed();

    QBluetoothSocket::SocketState socketState_n2 = QBluetoothSocket::UnconnectedState;
    QBluetoothSocket::SocketState socketState_n1 = QBluetoothSocket::UnconnectedState;
    BtSocket* socket = nullptr;
    QBluetoothServiceInfo remoteService;
    const quint64 BtAddress;
    Blueman* blueman;
    quint8 tryReconnectCounter = 0;
    bool connectionAttemptRunning = false;
    const QString Identifier;
    // Counts the socket's state changes, to tell an attempt that never started.
    quint32 stateChanges = 0;
};
