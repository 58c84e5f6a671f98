#pragma once

#include "Communication/RemoteInterface.h"
#include "Communication/SerialPortList.h"

#include <QMutex>
#include <QSerialPort>
#include <QString>

class QTimer;

// The link to one sensor over its USB serial port. Everything but construction runs on the
// link thread: init() creates the port and the presence check there. The port is opened with
// the platform's line settings; the sensor's USB CDC port ignores them.
class USBinterface : public RemoteInterface
{
    Q_OBJECT
public:
    static constexpr int kCheckPortIntervalMs = 1000;

    explicit USBinterface(QString portName);
    ~USBinterface() override;

    bool doConnect(bool connectBurst) override;
    void doDisconnect() override;
    int Rank() override { return 3; }
    QString identifier() override { return PortName; }
    bool isConnected() override;
    interfaceType type() override { return USB; }
    void closePort() override;
    quint32 bytesAvailable() override;

public slots:
    void write(QByteArray Message) override;
    void error(QSerialPort::SerialPortError error);
    void checkPort();
    void readData();
    void init() override;

private:
    // The terminal holds received bytes not yet read.
    bool bytesWaiting() const;

    QSerialPort* serPort = nullptr;
    // The port as the port list showed it when init() ran; an empty name when it was not listed.
    SerialPortEntry serPortInfo;
    QMutex serPortMutex;
    QTimer* checkPortTimer = nullptr;
    const QString PortName;
    // A link that is gone stays gone: later requests do not repeat didDisconnect.
    bool gone = false;
};
