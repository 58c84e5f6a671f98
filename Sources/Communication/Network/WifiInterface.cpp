/*
 * Wraps one TCP connection accepted from a WiFi bridge as a remote link. Incoming bytes are
 * drained and handed on chunk by chunk, writes go straight to the socket, and the end of the
 * connection is reported once. Link-quality and ping reports arrive for every bridge, and each
 * interface keeps only those whose address, in plain form, matches its peer. A peer with an IPv4
 * address is dropped through hostDisconnected(), any other through bridgeLost().
 */
#include "WifiInterface.h"

#include "CorvenHelper.h"
#include "Log/LoggingCategories.h"

#include <QTcpSocket>
#include <QThread>
#include <QtDebug>

WifiInterface::WifiInterface(QTcpSocket* acceptedSocket) : socket(acceptedSocket)
{
    // The bridge receiver's reports reach the link thread queued.
    qRegisterMetaType<QHostAddress>();
    CorvenHelper::getInstance()->setLoggingFilter();
    // The link owns the socket from now on, not the server that accepted it.
    socket->setParent(nullptr);
    socket->setReadBufferSize(kReadBufferSize);
    peerAddress = plainAddress(socket->peerAddress());
    peerName = peerAddress.toString() + QLatin1Char('_') + QString::number(socket->peerPort());
    qCInfo(cvNet) << " new wifi interface: " << peerName;
}

WifiInterface::~WifiInterface()
{
    // deleteLater leaves the deletion to the event loop of the socket's own thread.
    socket->deleteLater();
    qDebug() << " destroyed Wifi interface " << peerName;
}

QHostAddress WifiInterface::plainAddress(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

void WifiInterface::registerWorkerThread(QThread* thread, QString threadName)
{
    // The socket is moved first, while the calling thread still owns it; the base then moves the
    // interface itself.
    socket->moveToThread(thread);
    RemoteInterface::registerWorkerThread(thread, threadName);
}

void WifiInterface::init()
{
    if (!beginInit())
        return;
    connect(socket, &QTcpSocket::readyRead, this, &WifiInterface::readData);
    // A close can raise both aboutToClose and disconnected; the gone flag lets only the first of
    // them emit didDisconnect.
    connect(socket, &QTcpSocket::aboutToClose, this, &WifiInterface::doDisconnect);
    connect(socket, &QTcpSocket::disconnected, this, &WifiInterface::doDisconnect);
    if (autoConnect)
        doConnect(false);
}

bool WifiInterface::doConnect(bool connectBurst)
{
    Q_UNUSED(connectBurst)
    emit didConnect(peerName);
    return true;
}

void WifiInterface::doDisconnect()
{
    qDebug() << "disconnect Wifi-Interface :" << peerName;
    closePort();
    if (gone)
        return;
    gone = true;
    emit didDisconnect(peerName);
}

void WifiInterface::closePort()
{
    qDebug() << "disconnect Wifi-Interface :" << peerName;
    // Blocking the socket's signals stops further readyRead and disconnect notifications; the
    // socket itself is not closed here.
    socket->blockSignals(true);
}

bool WifiInterface::isConnected()
{
    return socket->state() == QAbstractSocket::ConnectedState;
}

quint32 WifiInterface::bytesAvailable()
{
    return quint32(socket->bytesAvailable());
}

void WifiInterface::checkPort() {}

void WifiInterface::write(QByteArray Message)
{
    qDebug() << "write wifi: " << Message;
    if (!socket->isOpen()) {
        qDebug() << "Wifi-Interface closed, message dropped:" << peerName;
        return;
    }
    socket->write(Message);
}

void WifiInterface::readData()
{
    // A burst is drained completely; each read is one chunk.
    while (socket->bytesAvailable() > 0) {
        const QByteArray chunk = socket->readAll();
        // An empty read ends the loop so it cannot spin.
        if (chunk.isEmpty())
            break;
        handOnChunk(chunk);
    }
}

void WifiInterface::portReadyRead()
{
    emit readyRead(peerName);
}

void WifiInterface::receivedNewLinkQuality(QHostAddress address, qint8 quality)
{
    if (plainAddress(address) != peerAddress)
        return;
    // The value is stored unsigned but emitted as received.
    linkQuality = quint8(quality);
    qCDebug(cvNet) << "Interface " << peerName << " linkQuality: " << int(quality);
    emit newLinkQuality(quality);
}

void WifiInterface::receivedNewPingTime(QHostAddress address, double time)
{
    if (plainAddress(address) != peerAddress)
        return;
    pingTime = time;
    emit newPingTime(time);
}

void WifiInterface::bridgeLost(QHostAddress address)
{
    bool isV4 = false;
    peerAddress.toIPv4Address(&isV4);
    // An IPv4 peer is ignored here; its loss arrives through hostDisconnected().
    if (!isV4 && plainAddress(address) == peerAddress)
        doDisconnect();
}

void WifiInterface::hostDisconnected(quint32 remote)
{
    bool isV4 = false;
    const quint32 peer = peerAddress.toIPv4Address(&isV4);
    if (isV4 && peer == remote)
        doDisconnect();
}
