#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QThread;
class QUdpSocket;

// Receives the signal-strength reports of Bluetooth tags that anchors on the local network send
// by UDP (port `Network/BeaconScannerUdpPort`) and reports each as newRSSI. Lives on a worker
// thread of its own; the socket is opened when that thread starts.
class BeaconReceiver : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 23458;

    // One report as the anchor sends it: in Qt's data-stream layout (big-endian) a text
    // (discarded), a signed 64-bit time stamp, the tag's text and a signed 8-bit RSSI.
    struct Beacon
    {
        QString MacTag;
        qulonglong timeStamp = 0;
        qint8 RSSI = 0;
    };
    // False for a datagram that does not hold every field; bytes after the last are ignored.
    static bool decodeBeacon(const QByteArray& datagram, Beacon& beacon);

    explicit BeaconReceiver(QObject* parent = nullptr);

    // Names the thread, opens the socket when it starts and moves the receiver there.
    void registerWorkerThread(QThread* thread, QString name);

signals:
    void newRSSI(QString MacAnchor, QString MacTag, qulonglong timeStamp, qint8 RSSI);

public slots:
    void init();
    void readBeacon();

private:
    void initBeaconReceiverSocket();

    QUdpSocket* beaconReceiverSocket = nullptr;
    QThread* workerThread = nullptr;
};
