#include "USBinterface.h"

#include "Communication/LinkTiming.h"

#include <QMetaEnum>
#include <QMutexLocker>
#include <QTimer>
#include <QtDebug>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/ioctl.h>
#include <unistd.h>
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
    endDirectWrites();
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
    connect(serPort, &QSerialPort::bytesWritten, this, [this]() {
        QMutexLocker locker(&writeMutex);
        notePortBuffer();
    });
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
        {
            QMutexLocker locker(&writeMutex);
            directFd = int(serPort->handle());
        }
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
    QMutexLocker locker(&writeMutex);
    serPort->write(Message);
    // Out now rather than on the port's next write notification: a request that waits a turn of
    // this thread's loop keeps the sensor idle that much longer.
    serPort->flush();
    notePortBuffer();
}

void USBinterface::writeQueued(QByteArray Message)
{
    write(Message);
    QMutexLocker locker(&writeMutex);
    --writesOnLinkThread;
}

bool USBinterface::writeNow(const QByteArray& message)
{
#ifdef Q_OS_UNIX
    QMutexLocker locker(&writeMutex);
    qint64 done = 0;
    if (directFd >= 0 && writesOnLinkThread == 0 && !portWriting) {
        while (done < message.size()) {
            const ssize_t n = ::write(directFd, message.constData() + done, size_t(message.size() - done));
            if (n > 0)
                done += n;
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break; // the terminal is full, or an error the port reports on the link thread
        }
        if (done == message.size())
            return true;
    }
    ++writesOnLinkThread;
    QMetaObject::invokeMethod(this, "writeQueued", Qt::QueuedConnection,
                              Q_ARG(QByteArray, done > 0 ? message.mid(int(done)) : message));
    return true;
#else
    return RemoteInterface::writeNow(message);
#endif
}

void USBinterface::endDirectWrites()
{
    QMutexLocker locker(&writeMutex);
    directFd = -1;
}

void USBinterface::notePortBuffer()
{
    portWriting = serPort && serPort->bytesToWrite() > 0;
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
        endDirectWrites();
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
