// The thirteen state and identity queries: their frames, the decoding of their replies and
// each of them against the simulated sensor over a pseudo-terminal, with its fault switches.

#include "Communication/LinkTiming.h"
#include "Communication/Messages/GetBatVoltage.h"
#include "Communication/Messages/GetBtAddress.h"
#include "Communication/Messages/GetBtleAddress.h"
#include "Communication/Messages/GetChgCurrent.h"
#include "Communication/Messages/GetConnectedInterfaces.h"
#include "Communication/Messages/GetDecaEUI.h"
#include "Communication/Messages/GetDecaNID.h"
#include "Communication/Messages/GetFeatures.h"
#include "Communication/Messages/GetFirmware.h"
#include "Communication/Messages/GetIsCharging.h"
#include "Communication/Messages/GetLastAddress.h"
#include "Communication/Messages/GetSerial.h"
#include "Communication/Messages/GetState.h"
#include "SensorBench.h"

#include <QLoggingCategory>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
// A static counter in its own range, from 0x00D0000000000001 upward, apart from the 0x00E0 range
// of the commands test.
quint64 freshSerial()
{
    static quint64 next = Q_UINT64_C(0x00D0000000000000);
    return ++next;
}

// One query class: how to make it and the signal (by its signature text, as the senders
// connect it) that carries its value; GetSerial has none.
struct Query
{
    // The token the query sends, and the reply token it takes.
    QByteArray command;
    QByteArray reply;
    // SIGNAL() text that QSignalSpy accepts directly, or null for GetSerial.
    const char* signal;
    // GetSerial's factory ignores the serial and takes an interface identifier instead.
    std::function<Message*(quint64)> make;
};

// Built once on first use. QMap orders by key, so the data rows come in alphabetical order of the
// thirteen query names.
const QMap<QString, Query>& queries()
{
    static const QMap<QString, Query> all = {
        {"GetState",
         {"<GetState>", "<SndState>", SIGNAL(gotDeviceState(quint64,CorventeDevice::DeviceState)),
          [](quint64 s) { return new GetState(s); }}},
        {"GetSerial",
         {"<GetSerial>", "<SndSerial>", nullptr,
          [](quint64) { return new GetSerial(QStringLiteral("link")); }}},
        {"GetFirmware",
         {"<GetFirmware>", "<SndFirmware>", SIGNAL(gotFirmwareRevision(quint64,QString)),
          [](quint64 s) { return new GetFirmware(s); }}},
        {"GetBatVoltage",
         {"<GetBatVoltage>", "<SndBatVoltage>", SIGNAL(gotBatVoltage(quint64,quint16)),
          [](quint64 s) { return new GetBatVoltage(s); }}},
        {"GetIsCharging",
         {"<GetIsCharging>", "<SndIsCharging>", SIGNAL(gotIsCharging(quint64,bool)),
          [](quint64 s) { return new GetIsCharging(s); }}},
        {"GetChgCurrent",
         {"<GetChgCurrent>", "<SndChgCurrent>", SIGNAL(gotChargingCurrent(quint64,quint8)),
          [](quint64 s) { return new GetChgCurrent(s); }}},
        {"GetLastAddress",
         {"<GetLastAddr>", "<SndLastAddr>", SIGNAL(gotLastAdress(quint64,quint32)),
          [](quint64 s) { return new GetLastAddress(s); }}},
        {"GetFeatures",
         {"<GetFeatures>", "<SndFeatures>", SIGNAL(gotDeviceFeatures(quint64,quint64)),
          [](quint64 s) { return new GetFeatures(s); }}},
        {"GetBtAddress",
         {"<GetBtAddr>", "<SndBtAddr>", SIGNAL(gotBtAddress(quint64,quint64)),
          [](quint64 s) { return new GetBtAddress(s); }}},
        {"GetBtleAddress",
         {"<GetBtleAddr>", "<SndBtleAddr>", SIGNAL(gotBtleAddress(quint64,quint64)),
          [](quint64 s) { return new GetBtleAddress(s); }}},
        {"GetDecaEUI",
         {"<GetDecaEUI>", "<SndDecaEUI>", SIGNAL(gotDecaEUI(quint64,quint64)),
          [](quint64 s) { return new GetDecaEUI(s); }}},
        {"GetDecaNID",
         {"<GetDecaNID>", "<SndDecaNID>", SIGNAL(gotDecaNID(quint64,quint64)),
          [](quint64 s) { return new GetDecaNID(s); }}},
        {"GetConnectedInterfaces",
         {"<GetConnected>", "<SndConnected>", SIGNAL(gotConnectedInterfaces(quint64,quint8)),
          [](quint64 s) { return new GetConnectedInterfaces(s); }}},
    };
    return all;
}

// The value a signal carried, as text, so one column can hold every type.
QString valueText(const QVariant& v)
{
    // A DeviceState prints as its number, a bool as true or false, and a string as it is. Every
    // other value prints in hex without leading zeros, so 4000 gives fa0.
    if (v.userType() == qMetaTypeId<CorventeDevice::DeviceState>())
        return QString::number(int(v.value<CorventeDevice::DeviceState>()));
    if (v.userType() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.userType() == QMetaType::QString)
        return v.toString();
    return QString::number(v.toULongLong(), 16);
}

// The sensor's own value for a query, in the same text form.
QString sensorValue(const QString& name, SimulatedSensor& s)
{
    // Each branch gives its query's sensor value in the form valueText gives that query's signal.
    if (name == "GetState") return QString::number(int(s.state()));
    if (name == "GetSerial") return QString::number(s.serial(), 16);
    if (name == "GetFirmware") return s.firmware();
    if (name == "GetBatVoltage") return QString::number(s.batteryVoltage(), 16);
    if (name == "GetIsCharging") return s.charging() ? QStringLiteral("true") : QStringLiteral("false");
    if (name == "GetChgCurrent") return QString::number(s.chargeCurrent(), 16);
    if (name == "GetLastAddress") return QString::number(s.recorder().lastWrittenPacked(), 16);
    if (name == "GetFeatures") return QString::number(s.features(), 16);
    if (name == "GetBtAddress") return QString::number(s.btAddress(), 16);
    if (name == "GetBtleAddress") return QString::number(s.btleAddress(), 16);
    if (name == "GetDecaEUI") return QString::number(s.decaEui(), 16);
    if (name == "GetDecaNID") return QString::number(s.decaNid(), 16);
    // Only GetConnectedInterfaces reaches here; every other name returns above.
    return QString::number(s.connectedInterfaces(), 16);
}

// The simulated sensor with values that differ from its defaults.
struct Bench : SensorBench
{
    Bench()
    {
        // Set in the constructor, before open, so the sensor answers with these values from its
        // first query. A charging byte of 2 decodes as true.
        sensor.setState(SimulatedSensor::STATE_RUNNING);
        sensor.setBatteryVoltage(3987);
        sensor.setCharging(2);
        sensor.setChargeCurrent(0x7F);
        sensor.setBtAddress(Q_UINT64_C(0x0000A1B2C3D4E5F6));
        sensor.setDecaEui(Q_UINT64_C(0x1122334455667788));
        sensor.setDecaNid(Q_UINT64_C(0xCAFE));
        sensor.setConnectedInterfaces(3);
    }
};
} // namespace

class tst_DeviceQueries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // twentySendsThenFailure lowers the scale to 0.005, so it is restored to 0.1 after each test.
    void cleanup() { LinkTiming::setTimeScaleForTests(kScale); }

    void composedFrames_data();
    void composedFrames();
    void decoding_data();
    void decoding();
    void serialQuery();

    void againstSensor_data();
    void againstSensor();
    void sensorFaults_data();
    void sensorFaults();
    void twentySendsThenFailure();

private:
    // Retries every 300 ms instead of 3000 ms: long enough for any answer of a loaded machine.
    static constexpr double kScale = 0.1;
};

// Turns debug output off, registers DeviceState for the spies and puts every test on short
// retries.
void tst_DeviceQueries::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    qRegisterMetaType<CorventeDevice::DeviceState>();
    LinkTiming::setTimeScaleForTests(kScale);
}

void tst_DeviceQueries::composedFrames_data()
{
    QTest::addColumn<QString>("name");
    // One row per query, named by its key.
    for (auto it = queries().cbegin(); it != queries().cend(); ++it)
        QTest::newRow(qPrintable(it.key())) << it.key();
}

void tst_DeviceQueries::composedFrames()
{
    QFETCH(QString, name);
    const Query& q = queries()[name];
    QScopedPointer<Message> m(q.make(freshSerial()));
    // Queries carry no payload, so the frame is number 0 and the token alone.
    QCOMPARE(m->Compose(), sensorFrame(0, q.command));
    // A resend carries the same bytes.
    m->setIsARetry(true);
    QCOMPARE(m->Compose(), sensorFrame(0, q.command));
    QCOMPARE(m->getCommandToken(), QString::fromLatin1(q.command));
}

void tst_DeviceQueries::decoding_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QString>("value");

    // The data column holds the bytes that follow the reply token. State 2, sent in one byte,
    // reads as 2.
    QTest::newRow("state idle") << "GetState" << bigEndian(2, 1) << true << "2";
    // A state byte the enum has no name for passes through unchanged.
    QTest::newRow("state byte 9 passes as state 9") << "GetState" << bigEndian(9, 1) << true << "9";
    // The state reply must be one byte; two fail.
    QTest::newRow("state reply with two bytes fails") << "GetState" << bigEndian(2, 2) << false << "";
    QTest::newRow("firmware revision") << "GetFirmware" << QByteArray("180926000000M1QE") << true
                                       << "180926000000M1QE";
    // Firmware comes in 16 bytes and is cut at the first NUL.
    QTest::newRow("firmware NUL-padded") << "GetFirmware" << QByteArray("1709\0\0\0\0\0\0\0\0\0\0\0\0", 16)
                                         << true << "1709";
    QTest::newRow("firmware NUL first: empty text") << "GetFirmware" << QByteArray(16, '\0') << true
                                                    << "";
    // 15 bytes fail, since the reply must be exactly 16.
    QTest::newRow("firmware of 15 bytes fails") << "GetFirmware" << QByteArray("180926000000M1Q")
                                                << false << "";
    QTest::newRow("battery 4000 mV") << "GetBatVoltage" << bigEndian(4000, 2) << true << "fa0";
    QTest::newRow("charging byte 2 is true") << "GetIsCharging" << bigEndian(2, 1) << true << "true";
    QTest::newRow("charging byte 0 is false") << "GetIsCharging" << bigEndian(0, 1) << true << "false";
    QTest::newRow("charging current unchanged") << "GetChgCurrent" << bigEndian(0xC8, 1) << true << "c8";
    // The four bytes read as one big-endian number; the hex print drops the leading zero.
    QTest::newRow("last address packed") << "GetLastAddress" << QByteArray::fromHex("01012c05")
                                         << true << "1012c05";
    QTest::newRow("features word") << "GetFeatures" << bigEndian(Q_UINT64_C(0x8000000000000051), 8) << true
                                   << "8000000000000051";
    // Eight bytes, the first one most significant.
    QTest::newRow("bt address, first byte most significant") << "GetBtAddress"
        << QByteArray::fromHex("0102030405060708") << true << "102030405060708";
    QTest::newRow("bt address of 7 bytes fails") << "GetBtAddress" << QByteArray::fromHex("01020304050607")
                                                 << false << "";
    QTest::newRow("btle address") << "GetBtleAddress" << QByteArray::fromHex("00000a0b0c0d0e0f") << true
                                  << "a0b0c0d0e0f";
    QTest::newRow("UWB EUI") << "GetDecaEUI" << QByteArray::fromHex("ffeeddccbbaa9988") << true
                             << "ffeeddccbbaa9988";
    // The network id comes in eight bytes.
    QTest::newRow("UWB network id") << "GetDecaNID" << bigEndian(0xCAFE, 8) << true << "cafe";
    QTest::newRow("connected on USB and Bluetooth") << "GetConnectedInterfaces" << bigEndian(3, 1) << true
                                                    << "3";
}

void tst_DeviceQueries::decoding()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, data);
    QFETCH(bool, done);
    QFETCH(QString, value);

    const Query& q = queries()[name];
    const quint64 serial = freshSerial();
    QScopedPointer<Message> m(q.make(serial));
    // Composed first so the message has sent number 0, which the reply frame repeats.
    m->Compose();
    QSignalSpy got(m.data(), q.signal);
    QSignalSpy failed(m.data(), &Message::messageFailed);
    // tryToParse returns whether the reply completed the message. A wrong length fails the message
    // instead, which emits messageFailed and no value.
    QCOMPARE(m->tryToParse(sensorFrame(0, q.reply, data)), done);
    QCOMPARE(m->done(), done);
    QCOMPARE(failed.count(), done ? 0 : 1);
    QCOMPARE(got.count(), done ? 1 : 0);
    if (done) {
        // Argument 0 of the signal is the serial the query was made with; argument 1 is the value.
        QCOMPARE(got.at(0).at(0).toULongLong(), serial);
        QCOMPARE(valueText(got.at(0).at(1)), value);
    }
}

void tst_DeviceQueries::serialQuery()
{
    GetSerial query(QStringLiteral("/dev/ttyACM3"));
    QCOMPARE(query.getInterfaceIdentifier(), QStringLiteral("/dev/ttyACM3"));
    // GetSerial shares Message's meta-object and so adds no signal; its result is read through
    // getDeviceSerial.
    QCOMPARE(query.metaObject(), &Message::staticMetaObject); // no signals of its own
    // Composing again does not move the number on, so each frame is number 0.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(query.Compose(), sensorFrame(0, "<GetSerial>"));

    const QByteArray serial = QByteArray::fromHex("00c0ffee00000042");
    // A reply numbered 1 does not match the send numbered 0 and is not taken, so the serial stays
    // 0.
    QVERIFY(!query.tryToParse(sensorFrame(1, "<SndSerial>", serial)));
    QVERIFY(!query.done());
    QCOMPARE(query.getDeviceSerial(), quint64(0));
    QVERIFY(query.tryToParse(sensorFrame(0, "<SndSerial>", serial)));
    QVERIFY(query.done());
    QCOMPARE(query.getDeviceSerial(), Q_UINT64_C(0x00C0FFEE00000042));
}

void tst_DeviceQueries::againstSensor_data()
{
    // The same thirteen rows, one per query.
    composedFrames_data();
}

void tst_DeviceQueries::againstSensor()
{
    QFETCH(QString, name);
    const Query& q = queries()[name];
    Bench bench;
    QVERIFY2(bench.open(), qPrintable(bench.driver.errorString()));

    // GetSerial is built on the pseudo-terminal's slave path, and the serial it finds is read from
    // the driver's settled message.
    const bool identity = name == "GetSerial";
    Message* m = identity ? new GetSerial(bench.pty.slavePath()) : q.make(bench.sensor.serial());
    std::unique_ptr<QSignalSpy> got;
    if (q.signal)
        got = std::make_unique<QSignalSpy>(m, q.signal);
    QSignalSpy done(m, &Message::messageDone);
    quint64 identified = 0;
    // The driver hands over each finished message; for the serial query, its getDeviceSerial is
    // the serial it identified.
    connect(&bench.driver, &SensorMessageDriver::settled, this,
            [&](Message* settled) { identified = settled->getDeviceSerial(); });

    QVERIFY(bench.run(m));
    QCOMPARE(done.count(), 1);
    // One command at the sensor means the query was answered on its first send.
    QCOMPARE(bench.received.count(), 1);
    if (identity) {
        QCOMPARE(identified, bench.sensor.serial());
    } else {
        QCOMPARE(got->count(), 1);
        QCOMPARE(got->at(0).at(0).toULongLong(), bench.sensor.serial());
        // The decoded value must equal what the simulated sensor holds, in the same text form.
        QCOMPARE(valueText(got->at(0).at(1)), sensorValue(name, bench.sensor));
    }
}

// Rows with kind -1 add no fault and rely on the firmware string alone. For the other rows, value
// sets the size of the fault for that kind, such as the error code of a refusal or the change in
// reply length.
void tst_DeviceQueries::sensorFaults_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("done");
    QTest::addColumn<int>("sends");    // -1: at least two
    QTest::addColumn<bool>("timeouts"); // at least one messageTimeout

    using K = SimulatedSensor::FaultKind;
    const QString fw = SimulatedSensor::kDefaultFirmware;
    const QString old = QStringLiteral("170101000000D1QE");
    // One silence makes the first send time out, and the resend is answered.
    QTest::newRow("silent once: resent, answered") << "GetBatVoltage" << fw << int(K::Silence) << 0
                                                  << true << 2 << true;
    // A refusal fails the query at once, with no resend and no timeout.
    QTest::newRow("refusal of the firmware query fails at once")
        << "GetFirmware" << fw << int(K::Refuse) << int(SimulatedSensor::ERROR_LOW_BATTERY) << false
        << 1 << false;
    QTest::newRow("refusal of the state query fails at once")
        << "GetState" << fw << int(K::Refuse) << int(SimulatedSensor::ERROR_DEVICE_NOT_IDLE) << false
        << 1 << false;
    // No fault is added; the sensor refuses the query only because of the old firmware string.
    QTest::newRow("old firmware refuses the charge-current query")
        << "GetChgCurrent" << old << -1 << 0 << false << 1 << false;
    QTest::newRow("old firmware refuses the bt address query")
        << "GetBtAddress" << old << -1 << 0 << false << 1 << false;
    // A value of +1 or -1 makes the reply one byte longer or shorter. The length check fails it at
    // once.
    QTest::newRow("one data byte too many fails, not resent")
        << "GetFeatures" << fw << int(K::WrongLength) << 1 << false << 1 << false;
    QTest::newRow("one data byte missing fails, not resent")
        << "GetFirmware" << fw << int(K::WrongLength) << -1 << false << 1 << false;
    // A reply with the wrong number is ignored, so the message times out and the resend gets the
    // answer.
    QTest::newRow("wrong number ignored, the resend answered")
        << "GetDecaEUI" << fw << int(K::WrongNumber) << 1 << true << 2 << true;
    // Every reply is held back, so resends go out before the first answer arrives, and that late
    // answer still completes the message.
    QTest::newRow("late answer to the first send completes it")
        << "GetLastAddress" << fw << int(K::Delay) << 400 << true << -1 << true;
    // A reply written one byte at a time is put back together and completes the query on its first
    // send.
    QTest::newRow("delivered one byte at a time") << "GetFirmware" << fw << int(K::Split) << 1
                                                 << true << 1 << false;
    // Stray bytes ahead of the frame are skipped, and the serial query completes on its first
    // send.
    QTest::newRow("stray bytes before the reply") << "GetSerial" << fw << int(K::StrayBytes) << 5
                                                 << true << 1 << false;
    // The reply is held until the next frame, which only comes once a timeout has caused the
    // resend.
    QTest::newRow("held and written with the next frame")
        << "GetIsCharging" << fw << int(K::JoinWithNext) << 0 << true << 2 << true;
}

void tst_DeviceQueries::sensorFaults()
{
    QFETCH(QString, name);
    QFETCH(QString, firmware);
    QFETCH(int, kind);
    QFETCH(int, value);
    QFETCH(bool, done);
    QFETCH(int, sends);
    QFETCH(bool, timeouts);

    const Query& q = queries()[name];
    Bench bench;
    // Set before open, so the sensor answers with that firmware from the first query.
    bench.sensor.setFirmware(firmware);
    QVERIFY(bench.open());
    // Rows with kind -1 add no fault.
    if (kind >= 0) {
        SimulatedSensor::Fault fault;
        fault.kind = SimulatedSensor::FaultKind(kind);
        fault.command = q.command;
        fault.value = value;
        // A delay holds every reply, so the first one arrives after the resends went out.
        fault.times = fault.kind == SimulatedSensor::FaultKind::Delay ? -1 : 1;
        bench.sensor.addFault(fault);
    }
    Message* m = name == "GetSerial" ? new GetSerial(bench.pty.slavePath())
                                     : q.make(bench.sensor.serial());
    QSignalSpy doneSpy(m, &Message::messageDone);
    QSignalSpy failed(m, &Message::messageFailed);
    QSignalSpy timeout(m, &Message::messageTimeout);

    QVERIFY(bench.run(m));
    QCOMPARE(doneSpy.count(), done ? 1 : 0);
    QCOMPARE(failed.count(), done ? 0 : 1);
    QCOMPARE(!timeout.isEmpty(), timeouts);
    // Most rows fix how many sends the sensor sees; the delay row cannot, because its count
    // depends on timing.
    if (sends > 0)
        QCOMPARE(bench.received.count(), sends);
    else
        QVERIFY(bench.received.count() >= 2);
    // Every send of one message carries the same number.
    for (const QList<QVariant>& call : bench.received)
        QCOMPARE(call.at(1).toUInt(), bench.received.at(0).at(1).toUInt());
}

void tst_DeviceQueries::twentySendsThenFailure()
{
    LinkTiming::setTimeScaleForTests(0.005); // 15 ms
    Bench bench;
    QVERIFY(bench.open());
    SimulatedSensor::Fault silence;
    silence.kind = SimulatedSensor::FaultKind::Silence;
    // A silence added with no command or count set; the test expects no GetState send to be
    // answered.
    bench.sensor.addFault(silence);

    auto* m = new GetState(bench.sensor.serial());
    QSignalSpy timeout(m, &Message::messageTimeout);
    QSignalSpy failed(m, &Message::messageFailed);
    QSignalSpy aborted(m, &Message::messageAborted);
    QVERIFY(bench.run(m));
    // Twenty sends: a timeout after each of the first nineteen leads to a resend, and the
    // twentieth ends in failure instead.
    QCOMPARE(timeout.count(), 19);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(aborted.count(), 1); // disposed of without an answer
    // The driver wrote 20 frames; the sensor may read the last ones later, hence the wait below.
    QCOMPARE(bench.driver.framesWritten(), 20);
    QTRY_COMPARE_WITH_TIMEOUT(bench.received.count(), 20, 20000);
    // Waits 100 ms for any further send; none may arrive.
    QVERIFY(!bench.received.wait(100)); // no 21st send
}

// A QCoreApplication with no GUI provides the event loop the bench runs on.
QTEST_GUILESS_MAIN(tst_DeviceQueries)
#include "tst_devicequeries.moc"
