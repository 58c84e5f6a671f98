#pragma once

#include "Communication/RemoteInterface.h"
#include "Communication/SerialPortList.h"

#include <QMutex>
#include <QSerialPort>
#include <QString>

class QTimer;

// The link to one sensor over its USB serial port. Everything but construction and send()
// runs on the link thread: init() creates the port and the presence check there. The port is
// opened with the platform's line settings; the sensor's USB CDC port ignores them.
//
// send() writes to the open port on the owner's thread: a request that waited for the link
// thread to wake would keep the sensor idle that much longer. Bytes the terminal does not take
// at once, and everything sent after them, go through the port on the link thread, in order.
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
    // write() for bytes that send() handed to the link thread.
    void writeQueued(QByteArray Message);
    void error(QSerialPort::SerialPortError error);
    void checkPort();
    void readData();
    void init() override;

protected:
    bool writeNow(const QByteArray& message) override;

private:
    // The terminal holds received bytes not yet read.
    bool bytesWaiting() const;
    // Stops writes on the owner's thread before the port's descriptor goes.
    void endDirectWrites();
    // Under writeMutex, on the link thread: the port's own buffer holds bytes not yet written.
    void notePortBuffer();

    QSerialPort* serPort = nullptr;
    // The port as the port list showed it when init() ran; an empty name when it was not listed.
    SerialPortEntry serPortInfo;
    QMutex serPortMutex;
    // Guards the writes of both threads and the three fields below; recursive, as the port
    // reports bytesWritten from within its own write.
    QRecursiveMutex writeMutex;
    // The open port's descriptor for send(); -1 while the port is not open.
    int directFd = -1;
    // send()'s bytes handed to the link thread and not yet given to the port.
    int writesOnLinkThread = 0;
    bool portWriting = false;
    QTimer* checkPortTimer = nullptr;
    const QString PortName;
    // A link that is gone stays gone: later requests do not repeat didDisconnect.
    bool gone = false;
};
