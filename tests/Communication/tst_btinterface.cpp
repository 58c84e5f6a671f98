/*
 * Exercises BTinterface's connection handling by swapping its socket for ScriptedSocket through
 * the createSocket override. Each test then sets socket states and feeds bytes by hand.
 * connectSequence runs a script of steps and counts connection attempts and the didConnect,
 * failedToConnect and didDisconnect signals. By those tables a burst allows four attempts before
 * one failedToConnect. Other tests check the address identifier, the RFCOMM serial-port service
 * record, methods reachable by name, and a real link without an adapter.
 */
#include "Communication/BTinterface.h"

#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>
#include <QtTest>

namespace {
// A socket whose states the test scripts. Like the platform's socket it enters Connecting when
// asked to connect, and closes through Closing.
class ScriptedSocket : public BtSocket
{
public:
    using BtSocket::BtSocket;

    QBluetoothSocket::SocketState state() const override { return current; }
    // Counts the call and keeps the service for later checks. Unless refuse is set, it moves to
    // Connecting and emits stateChanged, as the platform socket does.
    void connectToService(const QBluetoothServiceInfo& service, QIODevice::OpenMode) override
    {
        ++connectCalls;
        lastService = service;
        if (!refuse)
            enter(QBluetoothSocket::ConnectingState);
    }
    // Already unconnected is a no-op. Otherwise it emits Closing and then Unconnected, which is
    // the script's "drop" step.
    void disconnectFromService() override
    {
        if (current == QBluetoothSocket::UnconnectedState)
            return;
        enter(QBluetoothSocket::ClosingState);
        enter(QBluetoothSocket::UnconnectedState);
    }
    // Drains the buffer, so a second read returns nothing.
    QByteArray readAll() override
    {
        const QByteArray bytes = incoming;
        incoming.clear();
        return bytes;
    }
    // Collects everything written and reports the whole size as sent.
    qint64 write(const QByteArray& data) override
    {
        written += data;
        return data.size();
    }
    qint64 bytesAvailable() const override { return incoming.size(); }
    QBluetoothAddress peerAddress() const override { return QBluetoothAddress(); }
    QString errorString() const override { return QStringLiteral("scripted"); }

    // The state is set before the signal, so a slot that calls state() sees the new value.
    void enter(QBluetoothSocket::SocketState state)
    {
        current = state;
        emit stateChanged(state);
    }
    // Emits readyRead even for empty bytes, which receivedBytes relies on.
    void deliver(const QByteArray& bytes)
    {
        incoming += bytes;
        emit readyRead();
    }

    QBluetoothSocket::SocketState current = QBluetoothSocket::UnconnectedState;
    int connectCalls = 0;
    // Connection attempts do not start, as without an adapter.
    bool refuse = false;
    QBluetoothServiceInfo lastService;
    QByteArray incoming;
    QByteArray written;
};

class ScriptedLink : public BTinterface
{
public:
    using BTinterface::BTinterface;
    ScriptedSocket* scripted = nullptr;

protected:
    // Keeps the created socket, with the link as its parent. Tests read scripted after init(), so
    // init() must create the socket.
    BtSocket* createSocket() override { return scripted = new ScriptedSocket(this); }
};

const quint64 kAddress = Q_UINT64_C(0xA0B1C2D3E4F5);
} // namespace

// The Bluetooth link's connection sequence, driven through a scripted socket, and the real
// RFCOMM socket on a machine without a Bluetooth adapter.
class tst_BTinterface : public QObject
{
    Q_OBJECT

private slots:
    void identity_data();
    void identity();
    void serviceRecord();
    void invokableByName();
    void connectSequence_data();
    void connectSequence();
    void errorWhileConnectingCountsAsFailedAttempt();
    void receivedBytes();
    void withoutAdapterFailsAfterRetries();
};

void tst_BTinterface::identity_data()
{
    QTest::addColumn<quint64>("address");
    QTest::addColumn<QString>("identifier");
    QTest::newRow("letters in lower case") << kAddress << "a0b1c2d3e4f5";
    // Lower-case hex with no separators and no fixed width: 0x00112233AABB gives "112233aabb".
    QTest::newRow("leading zero byte dropped") << Q_UINT64_C(0x00112233AABB) << "112233aabb";
}

void tst_BTinterface::identity()
{
    QFETCH(quint64, address);
    QFETCH(QString, identifier);
    BTinterface link(address, nullptr);
    QCOMPARE(link.identifier(), identifier);
}

void tst_BTinterface::serviceRecord()
{
    const QBluetoothServiceInfo service = BTinterface::serialPortService(kAddress);
    QCOMPARE(service.socketProtocol(), QBluetoothServiceInfo::RfcommProtocol);
    // The service always uses RFCOMM channel 1 on the given address, with the serial-port UUID as
    // both class and ServiceId.
    QCOMPARE(service.serverChannel(), 1);
    QCOMPARE(service.device().address(), QBluetoothAddress(kAddress));
    QCOMPARE(service.serviceClassUuids(), QList<QBluetoothUuid> { QBluetoothUuid(QBluetoothUuid::SerialPort) });
    QCOMPARE(service.attribute(QBluetoothServiceInfo::ServiceId).value<QBluetoothUuid>(),
             QBluetoothUuid(QBluetoothUuid::SerialPort));
    // A single UUID, not a sequence.
    QCOMPARE(service.attribute(QBluetoothServiceInfo::BrowseGroupList).value<QBluetoothUuid>(),
             QBluetoothUuid(QBluetoothUuid::PublicBrowseGroup));
}

void tst_BTinterface::invokableByName()
{
    // The interface manager reaches links by queued invocations by name.
    const QMetaObject* meta = &BTinterface::staticMetaObject;
    // doConnect() and doConnect(bool) must both resolve, since invocation by name matches the
    // exact signature.
    for (const char* signature : { "init()", "write(QByteArray)", "doConnect(bool)", "doConnect()", "doDisconnect()",
                                   "readData()", "isConnected()", "isPaired()", "portReadyRead()",
                                   "btSocketStateChanged(QBluetoothSocket::SocketState)" })
        QVERIFY2(meta->indexOfMethod(signature) >= 0, signature);
}

void tst_BTinterface::connectSequence_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("connected");
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("disconnected");

    // burst/again: doConnect(true/false); up: Connected; fail: Unconnected; drop: Closing then
    // Unconnected; disconnect: doDisconnect(); refuse: attempts no longer start.
    QTest::newRow("first attempt connects") << "burst up" << 1 << 1 << 0 << 0;
    QTest::newRow("three failures, the fourth attempt connects") << "burst fail fail fail up" << 4 << 1 << 0 << 0;
    QTest::newRow("four failures give one failedToConnect") << "burst fail fail fail fail" << 4 << 0 << 1 << 0;
    QTest::newRow("unconnected after the last failure emits nothing")
        << "burst fail fail fail fail fail" << 4 << 0 << 1 << 0;
    QTest::newRow("connect without burst keeps the used-up counter")
        << "burst fail fail fail fail again fail" << 5 << 0 << 2 << 0;
    QTest::newRow("burst starts a fresh sequence")
        << "burst fail fail fail fail burst fail fail fail fail" << 8 << 0 << 2 << 0;
    QTest::newRow("connect while connecting starts nothing") << "burst burst" << 1 << 0 << 0 << 0;
    QTest::newRow("connect while connected starts nothing") << "burst up burst" << 1 << 1 << 0 << 0;
    QTest::newRow("repeated connected state, one didConnect") << "burst up up" << 1 << 1 << 0 << 0;
    QTest::newRow("closing then unconnected disconnects once, no retry") << "burst up drop" << 1 << 1 << 0 << 1;
    QTest::newRow("asked disconnect") << "burst up disconnect" << 1 << 1 << 0 << 1;
    QTest::newRow("connected straight to unconnected is a disconnect, no retry")
        << "burst up burst fail" << 1 << 1 << 0 << 1;
    QTest::newRow("reconnect after a disconnect") << "burst up drop burst up" << 2 << 2 << 0 << 1;
    QTest::newRow("attempts that cannot start fail at once") << "refuse burst" << 4 << 0 << 1 << 0;
}

void tst_BTinterface::connectSequence()
{
    QFETCH(QString, script);
    ScriptedLink link(kAddress, nullptr);
    link.init();
    ScriptedSocket* socket = link.scripted;
    QVERIFY(socket);
    QSignalSpy connected(&link, &RemoteInterface::didConnect);
    QSignalSpy failed(&link, &RemoteInterface::failedToConnect);
    QSignalSpy disconnected(&link, &RemoteInterface::didDisconnect);

    const QStringList steps = script.split(QLatin1Char(' '));
    for (const QString& step : steps) {
        if (step == QLatin1String("burst"))
            QVERIFY(link.doConnect(true));
        else if (step == QLatin1String("again"))
            QVERIFY(link.doConnect(false));
        else if (step == QLatin1String("up"))
            socket->enter(QBluetoothSocket::ConnectedState);
        else if (step == QLatin1String("fail"))
            socket->enter(QBluetoothSocket::UnconnectedState);
        else if (step == QLatin1String("drop"))
            socket->disconnectFromService();
        else if (step == QLatin1String("disconnect"))
            link.doDisconnect();
        else if (step == QLatin1String("refuse"))
            socket->refuse = true;
        else
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }

    QTEST(socket->connectCalls, "attempts");
    QTEST(int(connected.count()), "connected");
    QTEST(int(failed.count()), "failed");
    QTEST(int(disconnected.count()), "disconnected");
    // Every signal carries the link's identifier as its first argument.
    for (const QSignalSpy* spy : { &connected, &failed, &disconnected })
        for (const QList<QVariant>& args : *spy)
            QCOMPARE(args.at(0).toString(), QStringLiteral("a0b1c2d3e4f5"));
    // lastService is only meaningful once a connection attempt was made.
    if (socket->connectCalls > 0)
        QCOMPARE(socket->lastService.serverChannel(), 1);
}

void tst_BTinterface::errorWhileConnectingCountsAsFailedAttempt()
{
    ScriptedLink link(kAddress, nullptr);
    link.init();
    ScriptedSocket* socket = link.scripted;
    QSignalSpy failed(&link, &RemoteInterface::failedToConnect);
    link.doConnect(true);
    // The socket reports errors but stays in Connecting; every attempt must still end.
    for (int attempt = 1; attempt <= 4; ++attempt) {
        // QTRY waits because the next attempt may start from the event loop rather than inside the
        // error handler.
        QTRY_COMPARE(socket->connectCalls, attempt);
        QCOMPARE(socket->state(), QBluetoothSocket::ConnectingState);
        emit socket->errorOccurred(QBluetoothSocket::HostNotFoundError);
    }
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(socket->connectCalls, 4);
    // The test never enters Unconnected itself, so the socket reaches it only through the link
    // calling disconnectFromService after the fourth error.
    QCOMPARE(socket->state(), QBluetoothSocket::UnconnectedState);
}

void tst_BTinterface::receivedBytes()
{
    ScriptedLink link(kAddress, nullptr);
    link.init();
    ScriptedSocket* socket = link.scripted;
    QSignalSpy readyRead(&link, QOverload<QString>::of(&RemoteInterface::readyRead));
    QSignalSpy received(&link, QOverload<QString, QByteArray>::of(&RemoteInterface::dataReceived));

    // Empty input raises the link's readyRead but no dataReceived.
    socket->deliver(QByteArray());
    QCOMPARE(readyRead.count(), 1);
    QCOMPARE(received.count(), 0);

    socket->deliver("<OK>");
    QCOMPARE(readyRead.count(), 2);
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("a0b1c2d3e4f5"));
    QCOMPARE(received.at(0).at(1).toByteArray(), QByteArray("<OK>"));
    // The received bytes are both emitted and queued, and readFromQueue returns them unchanged.
    QCOMPARE(link.readFromQueue(), QByteArray("<OK>"));

    link.write("GetSerial");
    // write passes bytes to the socket unchanged, with nothing added.
    QCOMPARE(socket->written, QByteArray("GetSerial"));
}

void tst_BTinterface::withoutAdapterFailsAfterRetries()
{
    if (!QBluetoothLocalDevice::allDevices().isEmpty())
        QSKIP("This machine has a Bluetooth adapter.");
    BTinterface link(kAddress, nullptr);
    QSignalSpy failed(&link, &RemoteInterface::failedToConnect);
    QSignalSpy connected(&link, &RemoteInterface::didConnect);
    // With auto-connect on, init() alone starts the attempts on the real socket. The 20-second
    // limit covers all four attempts failing without an adapter.
    link.setAutoConnect(true);
    link.init();
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
    QCOMPARE(connected.count(), 0);
    QVERIFY(!link.isConnected());
}

QTEST_GUILESS_MAIN(tst_BTinterface)
#include "tst_btinterface.moc"
