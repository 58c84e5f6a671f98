#include "USBinterface.h"

#include "Communication/LinkTiming.h"

#include <QMetaEnum>
#include <QMutexLocker>
#include <QTimer>
#include <QtDebug>

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#endif

namespace {
QByteArray errorName(QSerialPort::SerialPortError error)
{
    return QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(error);
}
} // namespace

USBinterface::USBinterface(QString portName) : PortName(std::move(portName)) {}

USBinterface::~USBinterface()
{
    qDebug() << " destroyed usb interface " << PortName;
    delete serPort; // closes the port
    delete checkPortTimer;
}

void USBinterface::init()
{
    if (!beginInit())
        return;
    serPort = new QSerialPort(PortName, this);
    checkPortTimer = new QTimer(this);
    connect(serPort, &QSerialPort::readyRead, this, &USBinterface::readData);
    serPortInfo = SerialPortList::find(PortName);
    qDebug() << "Constructed USB-Interface :" << PortName;
    connect(serPort, &QSerialPort::errorOccurred, this, &USBinterface::error);
    checkPortTimer->setInterval(LinkTiming::scaled(kCheckPortIntervalMs));
    connect(checkPortTimer, &QTimer::timeout, this, &USBinterface::checkPort);
    checkPortTimer->start();
    if (autoConnect)
        doConnect(false);
}

bool USBinterface::doConnect(bool connectBurst)
{
    Q_UNUSED(connectBurst)
    qDebug() << "connect( USB-Interface :" << PortName;
    if (!serPort)
        return false;
    // A second request for an open port is not a failure.
    if (serPort->isOpen() || serPort->open(QIODevice::ReadWrite)) {
        emit didConnect(PortName);
        return true;
    }
    qDebug() << " error happened connecting USB interface " << PortName << ": "
             << errorName(serPort->error()).constData() << ", " << serPort->errorString();
    emit failedToConnect(PortName);
    return false;
}

void USBinterface::doDisconnect()
{
    qDebug() << "disconnect USB-Interface :" << PortName;
    closePort();
    if (gone)
        return;
    gone = true;
    emit didDisconnect(PortName);
}

void USBinterface::closePort()
{
    qDebug() << "disconnect USB-Interface :" << PortName;
    // The port stays open until the link is destroyed; it only stops reporting, and so does
    // the presence check, so a gone link is reported once.
    if (serPort)
        serPort->blockSignals(true);
    if (checkPortTimer)
        checkPortTimer->stop();
}

bool USBinterface::isConnected()
{
    return serPort && serPort->isOpen();
}

quint32 USBinterface::bytesAvailable()
{
    return serPort ? quint32(serPort->bytesAvailable()) : 0;
}

void USBinterface::write(QByteArray Message)
{
    if (!isConnected()) {
        qDebug() << "USB-Interface not open, message dropped:" << PortName;
        return;
    }
    serPort->write(Message);
    // Out now rather than on the port's next write notification: a request that waits a turn of
    // this thread's loop keeps the sensor idle that much longer.
    serPort->flush();
}

void USBinterface::error(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::PermissionError:
        emit interfaceIsBlocked(PortName);
        break;
    case QSerialPort::ResourceError:
        qDebug() << " Port " << PortName << " unplugged. ";
        doDisconnect();
        break;
    case QSerialPort::ReadError:
        // A hung-up terminal reads as end of file; the port would report this error again on
        // every turn of the link thread's loop, so it is closed at once.
        qDebug() << " Port " << PortName << " unplugged. ";
        serPort->close();
        doDisconnect();
        break;
    case QSerialPort::NotOpenError:
        serPort->clearError();
        qDebug() << "error " << errorName(error).constData() << " happend on serport: " << PortName
                 << "," << serPort->errorString();
        doDisconnect();
        break;
    default:
        break;
    }
}

void USBinterface::checkPort()
{
    // The listing is taken once, at init(); a port that goes away later reports a resource error.
    if (serPortInfo.portName.isEmpty())
        doDisconnect();
}

bool USBinterface::bytesWaiting() const
{
#ifdef Q_OS_UNIX
    // A terminal hands out at most a few KiB per read; a fast sender has the next ones ready.
    int waiting = 0;
    const int fd = serPort->handle();
    return fd >= 0 && ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
#else
    return false;
#endif
}

void USBinterface::readData()
{
    QMutexLocker locker(&serPortMutex);
    const QByteArray chunk = serPort->readAll();
    handOnChunk(chunk, bytesWaiting());
}
