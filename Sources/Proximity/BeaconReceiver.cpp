/*
 * Listens on a UDP port for datagrams from anchors and turns each into a newRSSI signal with the
 * sender's address, the tag text, the time stamp and the RSSI. registerWorkerThread must run
 * before the thread starts, because init is reached only through the thread's started signal. init
 * binds the socket once and connects readyRead to readBeacon. decodeBeacon reads the fields in
 * order through a bounds-checked reader and rejects a datagram that ends early, which readBeacon
 * drops with a warning.
 */
#include "BeaconReceiver.h"

#include "Communication/LinkSettings.h"
#include "Communication/Network/WifiInterface.h"

#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>
#include <QtDebug>
#include <QtEndian>

namespace {
// Reads the datagram front to back and never past its end.
class DatagramReader
{
public:
    explicit DatagramReader(const QByteArray& bytes) : data(bytes) {}

    template <typename T>
    bool number(T& value)
    {
        // Checks the bytes left first: with 5 left, reading an 8-byte qint64 fails and the offset
        // does not move.
        if (data.size() - offset < int(sizeof(T)))
            return false;
        value = qFromBigEndian<T>(data.constData() + offset);
        offset += int(sizeof(T));
        return true;
    }

    // A text: its length in bytes (0xFFFFFFFF for a null text), then UTF-16 big-endian.
    bool text(QString& value)
    {
        quint32 length = 0;
        if (!number(length))
            return false;
        if (length == 0xFFFFFFFFu) {
            value = QString();
            return true;
        }
        // An odd length cannot hold whole UTF-16 units. The length is checked against the bytes
        // left before it becomes an int. Example: length 6 yields three characters and moves the
        // offset by 6.
        if (length % 2 != 0 || length > quint32(data.size() - offset))
            return false;
        const int units = int(length / 2);
        value.resize(units);
        for (int i = 0; i < units; ++i)
            value[i] = QChar(qFromBigEndian<quint16>(data.constData() + offset + 2 * i));
        offset += int(length);
        return true;
    }

private:
    // Refers to the caller's array, so the reader lives only within one decodeBeacon call.
    const QByteArray& data;
    int offset = 0;
};
} // namespace

BeaconReceiver::BeaconReceiver(QObject* parent) : QObject(parent) {}

bool BeaconReceiver::decodeBeacon(const QByteArray& datagram, Beacon& beacon)
{
    DatagramReader reader(datagram);
    QString firstText;
    qint64 timeStamp = 0;
    QString tag;
    qint8 rssi = 0;
    // Fields are read in order and the first failure ends the chain, leaving beacon untouched.
    if (!reader.text(firstText) || !reader.number(timeStamp) || !reader.text(tag) || !reader.number(rssi))
        return false;
    beacon.MacTag = tag;
    // The signed stamp becomes unsigned for the signal; -1 would arrive as 18446744073709551615.
    beacon.timeStamp = qulonglong(timeStamp);
    beacon.RSSI = rssi;
    return true;
}

void BeaconReceiver::registerWorkerThread(QThread* thread, QString name)
{
    workerThread = thread;
    thread->setObjectName(name);
    connect(thread, &QThread::started, this, &BeaconReceiver::init);
    moveToThread(thread);
}

void BeaconReceiver::init()
{
    initBeaconReceiverSocket();
}

void BeaconReceiver::initBeaconReceiverSocket()
{
    // A second init must not bind another socket.
    if (beaconReceiverSocket)
        return;
    // Read once; cut to 16 bits.
    const quint16 port = quint16(LinkSettings::number("Network/BeaconScannerUdpPort", kDefaultPort));
    // Parented to the receiver, so it belongs to the worker thread and is deleted with the
    // receiver.
    beaconReceiverSocket = new QUdpSocket(this);
    // A failed bind is only logged; setup goes on and readyRead is still connected.
    if (!beaconReceiverSocket->bind(QHostAddress::Any, port,
                                    QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        qWarning() << " Beacon receiver could not listen on port " << port << ": "
                   << beaconReceiverSocket->errorString();
    connect(beaconReceiverSocket, &QUdpSocket::readyRead, this, &BeaconReceiver::readBeacon);
    qDebug() << " Listening for Beacons on Port: " << port;
}

void BeaconReceiver::readBeacon()
{
    // Drains every queued datagram on each readyRead; an invalid datagram ends the loop.
    while (beaconReceiverSocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = beaconReceiverSocket->receiveDatagram();
        if (!datagram.isValid())
            break;
        const QString anchor = WifiInterface::plainAddress(datagram.senderAddress()).toString();
        Beacon beacon;
        if (!decodeBeacon(datagram.data(), beacon)) {
            // A reading made up of missing fields would be a false 0 dBm report.
            qWarning() << " Dropped beacon datagram of " << datagram.data().size()
                       << " bytes from " << anchor << ": incomplete or malformed";
            continue;
        }
        emit newRSSI(anchor, beacon.MacTag, beacon.timeStamp, beacon.RSSI);
    }
}
