#include "Corven.h"
#include "Proximity/BeaconReceiver.h"
#include "TestPorts.h"
#include "TestSupport.h"

#include <QDataStream>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

namespace {
// An anchor's report written with Qt's own data stream, apart from the receiver's reader.
QByteArray beacon(const QString& anchorText, qint64 timeStamp, const QString& tag, qint8 rssi)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << anchorText << timeStamp << tag << rssi;
    return bytes;
}

// Claimed for this program and below the ephemeral range: no other socket on the machine is
// handed it between this choice and the receiver's bind.
quint16 freeUdpPort()
{
    return TestPorts::claimFreePort();
}

void sendTo(quint16 port, const QByteArray& datagram)
{
    QUdpSocket anchor;
    anchor.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), port);
}

struct Reading
{
    QString anchor, tag;
    qulonglong timeStamp;
    qint8 rssi;
};
} // namespace

// The beacon receiver: datagram decoding from a table of good, short and garbage datagrams,
// and reception over real UDP on loopback.
class tst_BeaconReceiver : public QObject
{
    Q_OBJECT

    QList<Reading> readings;

    // Collects readings on this thread, whichever thread the receiver runs on.
    void collect(BeaconReceiver* receiver)
    {
        connect(receiver, &BeaconReceiver::newRSSI, this,
                [this](QString anchor, QString tag, qulonglong timeStamp, qint8 rssi) {
                    readings.append({ anchor, tag, timeStamp, rssi });
                });
    }

private slots:
    void initTestCase() { TestSupport::useProgramSettings(); }
    void init() { readings.clear(); }

    void decode_data();
    void decode();
    void readingsOverLoopback();
    void workerThread();
    void startedOnlyWhenEnabled_data();
    void startedOnlyWhenEnabled();
};

void tst_BeaconReceiver::decode_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<qulonglong>("timeStamp");
    QTest::addColumn<int>("rssi");

    const QByteArray good = beacon("A1", 1000, "T7", qint8(0xC4));
    QTest::newRow("good report") << good << true << "T7" << 1000ULL << -60;
    QTest::newRow("bytes after the last field ignored") << good + "trailing" << true << "T7" << 1000ULL << -60;
    QTest::newRow("null first text") << beacon(QString(), 5, "tag", 3) << true << "tag" << 5ULL << 3;
    QTest::newRow("empty tag") << beacon("A", 5, "", -1) << true << "" << 5ULL << -1;
    QTest::newRow("non-ASCII tag") << beacon("A", 5, QString::fromUtf8("Tür ☃"), -90) << true
                                   << QString::fromUtf8("Tür ☃") << 5ULL << -90;
    QTest::newRow("negative time stamp passes unsigned")
        << beacon("A", -1, "T", 0) << true << "T" << Q_UINT64_C(0xFFFFFFFFFFFFFFFF) << 0;

    QTest::newRow("empty datagram") << QByteArray() << false << "" << 0ULL << 0;
    QTest::newRow("cut inside the first length") << good.left(3) << false << "" << 0ULL << 0;
    QTest::newRow("cut inside the first text") << good.left(6) << false << "" << 0ULL << 0;
    QTest::newRow("cut inside the time stamp") << good.left(10) << false << "" << 0ULL << 0;
    QTest::newRow("cut inside the tag") << good.left(good.size() - 2) << false << "" << 0ULL << 0;
    QTest::newRow("signal byte missing") << good.left(good.size() - 1) << false << "" << 0ULL << 0;
    QByteArray odd = good;
    odd[3] = 3; // first text 3 bytes long: not UTF-16
    QTest::newRow("odd text length") << odd << false << "" << 0ULL << 0;
    QTest::newRow("first text longer than the datagram")
        << QByteArray::fromHex("7ffffffe0000") << false << "" << 0ULL << 0;
    QByteArray hugeTag = beacon("A1", 1000, QString(), 0);
    hugeTag.replace(4 + 4 + 8, 4, QByteArray::fromHex("fffffff0"));
    QTest::newRow("tag longer than the datagram") << hugeTag << false << "" << 0ULL << 0;
    QTest::newRow("garbage text") << QByteArray("hello, this is no beacon at all") << false << "" << 0ULL << 0;
}

void tst_BeaconReceiver::decode()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, complete);
    BeaconReceiver::Beacon decoded;
    // A copy without spare capacity, so a read past the end would touch foreign memory.
    const QByteArray exact(datagram.constData(), datagram.size());
    QCOMPARE(BeaconReceiver::decodeBeacon(exact, decoded), complete);
    if (complete) {
        QTEST(decoded.MacTag, "tag");
        QTEST(decoded.timeStamp, "timeStamp");
        QTEST(int(decoded.RSSI), "rssi");
    }
}

void tst_BeaconReceiver::readingsOverLoopback()
{
    const quint16 port = freeUdpPort();
    TestSupport::setSetting("Network/BeaconScannerUdpPort", port);
    BeaconReceiver receiver;
    collect(&receiver);
    receiver.init();

    sendTo(port, beacon("A1", 1000, "T1", -60));
    sendTo(port, beacon("A1", 1001, "T2", -61).left(9));
    sendTo(port, QByteArray());
    sendTo(port, beacon("A1", 1002, "T3", -62));
    QTRY_COMPARE(readings.size(), 2);
    // In arrival order; the short and the empty datagram between them are dropped.
    QCOMPARE(readings.at(0).anchor, QStringLiteral("127.0.0.1"));
    QCOMPARE(readings.at(0).tag, QStringLiteral("T1"));
    QCOMPARE(readings.at(0).timeStamp, 1000ULL);
    QCOMPARE(int(readings.at(0).rssi), -60);
    QCOMPARE(readings.at(1).tag, QStringLiteral("T3"));
    QCOMPARE(int(readings.at(1).rssi), -62);
}

void tst_BeaconReceiver::workerThread()
{
    const quint16 port = freeUdpPort();
    TestSupport::setSetting("Network/BeaconScannerUdpPort", port);
    auto* receiver = new BeaconReceiver;
    QThread thread;
    receiver->registerWorkerThread(&thread, QStringLiteral("beaconReceiverWorkerThread"));
    connect(&thread, &QThread::finished, receiver, &QObject::deleteLater);
    collect(receiver);
    QCOMPARE(thread.objectName(), QStringLiteral("beaconReceiverWorkerThread"));
    QCOMPARE(receiver->thread(), &thread);
    thread.start();
    // The socket opens when the thread has started; send until a reading comes back.
    QTRY_VERIFY((sendTo(port, beacon("A1", 7, "T", -70)), !readings.isEmpty()));
    QCOMPARE(readings.first().tag, QStringLiteral("T"));
    thread.quit();
    QVERIFY(thread.wait(5000));
}

void tst_BeaconReceiver::startedOnlyWhenEnabled_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::newRow("enabled: the port is taken") << true;
    QTest::newRow("disabled: the port stays free") << false;
}

void tst_BeaconReceiver::startedOnlyWhenEnabled()
{
    QFETCH(bool, enabled);
    const quint16 port = freeUdpPort();
    TestSupport::setSetting("Network/BeaconScannerUdpPort", port);
    TestSupport::setSetting("Proximity/BeaconReceiverEnabled", enabled);
    Corven root(Corven::Gui::Skip);
    const QThread* thread = root.findChild<QThread*>(QStringLiteral("beaconReceiverWorkerThread"));
    QVERIFY(thread);
    // The socket is opened only on the started thread.
    QCOMPARE(thread->isRunning(), enabled);
    // Binding without sharing fails once the receiver holds the port.
    const auto portFree = [port] {
        QUdpSocket probe;
        return probe.bind(QHostAddress::AnyIPv4, port, QUdpSocket::DontShareAddress);
    };
    if (enabled)
        QTRY_VERIFY(!portFree());
    else
        QVERIFY(portFree());
}

QTEST_GUILESS_MAIN(tst_BeaconReceiver)
#include "tst_beaconreceiver.moc"
