// The simulated sensor checked from the host's side of a real pseudo-terminal, with raw
// frames and a plain QSerialPort, and over loopback TCP.

#include "Helper.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"
#include "SimulatedSensorTcp.h"

#include <QSerialPort>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Exercises SimulatedSensor from the host's side, in three ways: through SimulatedSensorPty with
// raw frames and a plain QSerialPort, by calling receive() and collecting the outgoing signal
// directly, and through SimulatedSensorTcp over loopback. Requests and replies share one frame
// layout: kStart, one number byte, an angle-bracketed token, an optional payload, then kEnd.
// frame() builds that layout, and takeReply() cuts it back out of a byte stream. Host adds a
// receive buffer to the port so that several replies arriving together can be taken one at a time.
// parseRecords() and expectedBytes() decode sample records from flash pages and stream packets and
// compare them with the generator's values. Each test builds its own sensor and transport, so no
// state carries from one test to the next.
const QByteArray kStart("<msg>");
const QByteArray kEnd("</msg>\r\n");

// Writes the lowest `width` bytes of value, most significant first, and drops any higher bytes;
// be(0x1F8FFF, 4) gives 00 1F 8F FF.
QByteArray be(quint64 value, int width)
{
    QByteArray out;
    for (int i = width - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// Inverse of be(). The quint8 cast keeps a byte such as 0xFA from sign-extending through char, and
// the caller keeps at + width inside b.
quint64 readBe(const QByteArray& b, int at, int width)
{
    quint64 v = 0;
    for (int i = 0; i < width; ++i)
        v = v << 8 | quint8(b.at(at + i));
    return v;
}

// Compares the CRC16 of `length` bytes starting at `at` with the two big-endian bytes right after
// them, so crcOk(b, 0, 12) checks bytes 0..11 against bytes 12..13. It returns false when those
// two bytes would lie past the end.
bool crcOk(const QByteArray& b, int at, int length)
{
    if (at + length + 2 > b.size())
        return false;
    return Helper::CRC16(b.constData() + at, 0, quint16(length)) == readBe(b, at + length, 2);
}

// The number is one raw byte directly after "<msg>", so it always sits at index 5 of a frame;
// replies() and takeReply() rely on that position.
QByteArray frame(quint8 number, const QByteArray& token, const QByteArray& payload = {})
{
    return kStart + char(number) + token + payload + kEnd;
}

QByteArray address(quint32 linear)
{
    return SimulatedFlash::Address::fromLinear(linear).toPayload();
}

// One reply cut from the stream: the token keeps its angle brackets, and data is everything
// between the token and kEnd.
struct Reply
{
    quint8 number = 0;
    QByteArray token;
    QByteArray data;
};

// Cuts reply frames out of a byte stream; with a data length the end token is searched only
// behind the data, so binary page bytes cannot end a frame early.
bool takeReply(QByteArray& buffer, Reply* out, int dataLength = -1)
{
    const int start = buffer.indexOf(kStart);
    // Seven bytes cover "<msg>", the number byte and at least the token's '<'. On false the buffer
    // is left untouched, so the caller can append more bytes and retry.
    if (start < 0 || buffer.size() < start + 7)
        return false;
    // The search starts at start + 6, past the number byte, so a number equal to '>' (62) is not
    // mistaken for the end of the token.
    const int tokenEnd = buffer.indexOf('>', start + 6);
    if (tokenEnd < 0)
        return false;
    const int dataStart = tokenEnd + 1;
    // With a data length the end token is looked for only after that many data bytes: a page reply
    // with 2048 starts searching at dataStart + 2048. The default -1 is clamped to 0 by qMax.
    const int end = buffer.indexOf(kEnd, dataStart + qMax(0, dataLength));
    if (end < 0)
        return false;
    out->number = quint8(buffer.at(start + 5));
    out->token = buffer.mid(start + 6, dataStart - start - 6);
    out->data = buffer.mid(dataStart, end - dataStart);
    // Everything up to and including the end token is removed, including any junk before kStart,
    // and later replies stay in the buffer.
    buffer.remove(0, end + kEnd.size());
    return true;
}

// A host side on the pseudo-terminal: a plain serial port and a receive buffer.
class Host
{
public:
    bool open(const QString& path)
    {
        port.setPortName(path);
        return port.open(QIODevice::ReadWrite);
    }
    void send(const QByteArray& bytes)
    {
        port.write(bytes);
        port.flush();
    }
    // Polls readAll() into the buffer until one whole reply can be cut or the timeout passes.
    // Bytes left over stay buffered, so the replies of a burst can be taken by repeated calls.
    bool next(Reply* out, int dataLength = -1, int timeoutMs = 3000)
    {
        return QTest::qWaitFor([&]() {
            buffer += port.readAll();
            return takeReply(buffer, out, dataLength);
        }, timeoutMs);
    }
    Reply ask(quint8 number, const QByteArray& token, const QByteArray& payload = {},
              int dataLength = -1)
    {
        send(frame(number, token, payload));
        Reply r;
        if (!next(&r, dataLength))
            r.token = "<none>";
        return r;
    }

    // Public so that tests can read errorString() and error() and can poll the port directly.
    QSerialPort port;
    QByteArray buffer;
};

// index is the bit position in the record's flags, number is the record's sample number, and bytes
// holds that track's raw value bytes.
struct Sample
{
    int index;
    quint32 number;
    QByteArray bytes;
};

// Sample records of one block, read as the host reads them.
QVector<Sample> parseRecords(const QByteArray& block, const QVector<int>& widths, bool withCrc,
                             int* badRecords = nullptr)
{
    QVector<Sample> out;
    int at = 0;
    // A record header is 8 bytes: 2 flag bytes, a 2-byte CRC over the flags, and a 4-byte sample
    // number.
    while (at + 8 <= block.size()) {
        const quint16 flags = quint16(readBe(block, at, 2));
        // Zero flags, or flags whose CRC does not check, are taken as the end of the records in
        // the block.
        if (flags == 0 || !crcOk(block, at, 2))
            break;
        const quint32 number = quint32(readBe(block, at + 4, 4));
        int length = 0;
        // The payload length is the sum of the widths of the set flag bits, and widths.value()
        // gives 0 for bits beyond the list. Flags 0b11 with widths {2, 6} give 8 payload bytes.
        for (int i = 0; i < 16; ++i)
            length += (flags >> i & 1) ? widths.value(i) : 0;
        // When present, the record CRC covers the sample number and the payload (4 + length bytes)
        // and follows the payload.
        const bool good = !withCrc || crcOk(block, at + 4, 4 + length);
        int pos = at + 8;
        // A record whose CRC fails yields no samples, but it is counted as bad when a counter is
        // given.
        for (int i = 0; i < 16 && good; ++i) {
            if (flags >> i & 1) {
                out.append({i, number, block.mid(pos, widths.value(i))});
                pos += widths.value(i);
            }
        }
        if (!good && badRecords)
            ++*badRecords;
        // A bad record is still skipped by its declared length, so parsing continues with the next
        // record.
        at += 8 + length + (withCrc ? 2 : 0);
    }
    return out;
}

// Each generated value is written big-endian at the column width the generator gives for this
// track width, and the values are concatenated in order.
QByteArray expectedBytes(const SimulatedSample& s, int width)
{
    const int cw = SimulatedSampleGenerator::columnWidth(width);
    QByteArray out;
    for (qint64 v : s.values)
        out += be(quint64(v), cw);
    return out;
}

// The <AddTrack> payload is 14 bytes: an 8-byte serial, a 2-byte track id, a 2-byte dsf, a visible
// flag byte and one zero byte.
QByteArray addTrack(quint64 serial, quint16 id, quint16 dsf, quint8 visible)
{
    return be(serial, 8) + be(id, 2) + be(dsf, 2) + char(visible) + char(0);
}

} // namespace

class tst_SimulatedSensor : public QObject
{
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void requestsSplitUp();
    void repliesOfOneReadLeaveTogether_data();
    void repliesOfOneReadLeaveTogether();
    void faults_data();
    void faults();
    void flashRoundTrip_data();
    void flashRoundTrip();
    void liveStream();
    void actionsDropTheLink();
    void tcpLink();
};

void tst_SimulatedSensor::replies_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("replyToken");
    QTest::addColumn<QByteArray>("replyData");

    const QString fw = SimulatedSensor::kDefaultFirmware;
    const QString old = QStringLiteral("170101000000D1QE");
    // Each row pairs a firmware string and a request with the exact token and data expected back.
    // Every <NOK> row carries a one-byte error code as its data.
    QTest::newRow("serial") << fw << frame(0, "<GetSerial>") << QByteArray("<SndSerial>")
                            << be(SimulatedSensor::kDefaultSerial, 8);
    QTest::newRow("firmware is NUL-padded to 16 bytes")
        << QStringLiteral("180926000000K3") << frame(7, "<GetFirmware>")
        << QByteArray("<SndFirmware>") << QByteArray("180926000000K3\0\0", 16);
    QTest::newRow("state idle, number 255 echoed") << fw << frame(255, "<GetState>")
                                                   << QByteArray("<SndState>") << be(2, 1);
    QTest::newRow("battery") << fw << frame(1, "<GetBatVoltage>") << QByteArray("<SndBatVoltage>")
                             << be(4000, 2);
    QTest::newRow("connected over the pty") << fw << frame(2, "<GetConnected>")
                                            << QByteArray("<SndConnected>") << be(1, 1);
    QTest::newRow("empty flash: last address before the data") << fw << frame(3, "<GetLastAddr>")
        << QByteArray("<SndLastAddr>") << be(0x0000023F, 4);
    QTest::newRow("colour acknowledged") << fw << frame(4, "<SetDeviceColor>", be(0x1F8FFF, 4))
                                         << QByteArray("<OK>") << QByteArray();
    QTest::newRow("old firmware lacks the charge query") << old << frame(5, "<GetChgCurrent>")
        << QByteArray("<NOK>") << be(quint8(SimulatedSensor::ERROR_COMMAND_NOT_IMPLEMENTED), 1);
    QTest::newRow("old firmware lacks the bt address query") << old << frame(5, "<GetBtAddr>")
        << QByteArray("<NOK>") << be(quint8(SimulatedSensor::ERROR_COMMAND_NOT_IMPLEMENTED), 1);
    QTest::newRow("unknown command") << fw << frame(6, "<FooBarz>") << QByteArray("<NOK>")
        << be(quint8(SimulatedSensor::ERROR_MESSAGE_NOT_UNDERSTOOD), 1);
    // <SetFeature> takes two payload bytes, so a single byte is refused for its length before its
    // meaning is looked at.
    QTest::newRow("payload one byte short") << fw << frame(8, "<SetFeature>", "\x06")
        << QByteArray("<NOK>") << be(quint8(SimulatedSensor::ERROR_INCORRECT_ARGUMENT_LENGTH), 1);
    QTest::newRow("recording without tracks") << fw << frame(9, "<SetFeature>", QByteArray("\x06\x01", 2))
        << QByteArray("<NOK>") << be(quint8(SimulatedSensor::ERROR_TRACK_NOT_ADDED), 1);
    QTest::newRow("page beyond the flash") << fw << frame(10, "<GetFlashPage>", QByteArray("\x02\0\0\0", 4))
        << QByteArray("<NOK>") << be(quint8(SimulatedSensor::ERROR_FLASH_ADDRESS), 1);
}

void tst_SimulatedSensor::replies()
{
    QFETCH(QString, firmware);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, replyToken);
    QFETCH(QByteArray, replyData);

    SimulatedSensor sensor;
    sensor.setFirmware(firmware);
    SimulatedSensorPty pty(&sensor);
    Host host;
    // The host opens the slave side of the pseudo-terminal as an ordinary serial port.
    QVERIFY2(host.open(pty.slavePath()), qPrintable(host.port.errorString()));

    host.send(request);
    Reply r;
    // The expected data size is passed as the data length, so binary data that happens to contain
    // the end token cannot cut the reply short. For empty data the length is 0.
    QVERIFY(host.next(&r, replyData.size()));
    // The reply must echo the request's number byte (index 5); the row with 255 checks the top of
    // the byte range.
    QCOMPARE(r.number, quint8(request.at(5)));
    QCOMPARE(r.token, replyToken);
    QCOMPARE(r.data, replyData);
}

void tst_SimulatedSensor::requestsSplitUp()
{
    SimulatedSensor sensor;
    // No transport here: receive() feeds the link id that attachLink() returns, and every outgoing
    // write is collected into `out`.
    const int link = sensor.attachLink(SimulatedSensor::LinkUsb);
    QByteArray out;
    connect(&sensor, &SimulatedSensor::outgoing, this, [&](int, const QByteArray& b) { out += b; });

    // Byte by byte: one reply, after the last byte.
    const QByteArray request = frame(1, "<GetState>");
    // All bytes but the last are fed one at a time, and no reply may leave before the frame is
    // complete.
    for (int i = 0; i < request.size() - 1; ++i)
        sensor.receive(link, request.mid(i, 1));
    QVERIFY(out.isEmpty());
    sensor.receive(link, request.right(1));
    QCOMPARE(out, frame(1, "<SndState>", be(2, 1)));

    // Junk, then two frames in one write; an id whose bytes hold the end token.
    out.clear();
    // The 8-byte measurement id equals the end token's 8 bytes. The sensor therefore has to take
    // the payload by its known length and cannot search for the end token, and readBe() turns
    // those same bytes into the id it must store.
    const QByteArray trickyId = kEnd;
    // The junk ends in a real end token, yet no reply for it appears in the expected output.
    sensor.receive(link, "\x01junk</msg>\r\n" + frame(2, "<SetMeasID>", trickyId) + frame(3, "<GetState>"));
    QCOMPARE(out, frame(2, "<OK>") + frame(3, "<SndState>", be(2, 1)));
    QCOMPARE(sensor.measurementId(), readBe(trickyId, 0, 8));
}

void tst_SimulatedSensor::repliesOfOneReadLeaveTogether_data()
{
    QTest::addColumn<QByteArray>("requests");
    QTest::addColumn<QList<QByteArray>>("replyTokens");

    // A query repeated by its retry timer, read together with the next request.
    QTest::newRow("repeated serial query and the firmware query")
        << frame(0, "<GetSerial>") + frame(0, "<GetSerial>") + frame(1, "<GetFirmware>")
        << QList<QByteArray> { "<SndSerial>", "<SndSerial>", "<SndFirmware>" };
    QTest::newRow("two state queries")
        << frame(2, "<GetState>") + frame(3, "<GetBatVoltage>")
        << QList<QByteArray> { "<SndState>", "<SndBatVoltage>" };
    QTest::newRow("a command and a refused one")
        << frame(4, "<SetDeviceColor>", be(0x1F8FFF, 4)) + frame(5, "<FooBarz>")
        << QList<QByteArray> { "<OK>", "<NOK>" };
}

void tst_SimulatedSensor::repliesOfOneReadLeaveTogether()
{
    QFETCH(QByteArray, requests);
    QFETCH(QList<QByteArray>, replyTokens);

    SimulatedSensor sensor;
    SimulatedSensorPty pty(&sensor);
    int answered = 0;
    connect(&sensor, &SimulatedSensor::outgoing, this, [&answered](int, const QByteArray&) { ++answered; });
    // A raw descriptor is used so that all requests go out in a single write(). O_NOCTTY keeps the
    // pseudo-terminal from becoming the controlling terminal, and O_NONBLOCK keeps read() from
    // blocking.
    const int host = ::open(pty.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(host >= 0);
    // Closes the descriptor on every exit, including the early returns of failed checks.
    const auto closeHost = qScopeGuard([host] { ::close(host); });
    // The requests are written in one call, so the sensor sees them all in one read.
    QCOMPARE(::write(host, requests.constData(), size_t(requests.size())), ssize_t(requests.size()));

    // The sensor's thread turns until it has answered every request, and no further: a busy
    // thread may take long to come back. The timer only wakes the wait.
    QTimer wake;
    wake.start(100);
    QDeadlineTimer deadline(10000);
    while (answered < replyTokens.size() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCOMPARE(answered, replyTokens.size());

    // Every reply is on its way to the host without a further turn.
    QByteArray buffer;
    QList<QByteArray> tokens;
    Reply reply;
    // The event loop no longer runs here: each poll() waits up to 5 s. If some reply had not been
    // handed on, poll() times out, the loop ends early and the token comparison fails.
    while (tokens.size() < replyTokens.size()) {
        pollfd readable { host, POLLIN, 0 };
        if (::poll(&readable, 1, 5000) <= 0)
            break;
        char chunk[4096];
        const ssize_t n = ::read(host, chunk, sizeof(chunk));
        if (n > 0)
            buffer.append(chunk, int(n));
        while (takeReply(buffer, &reply))
            tokens << reply.token;
    }
    QCOMPARE(tokens, replyTokens);
}

void tst_SimulatedSensor::faults_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("expected"); // bytes the host reads for "<GetState>" number 5

    // A correct reply to <GetState> number 5, idle state 2. Most rows expect it unchanged, because
    // those faults alter only timing or write boundaries.
    const QByteArray good = frame(5, "<SndState>", be(2, 1));
    using K = SimulatedSensor::FaultKind;
    // The refusal carries its error code as the single byte quint8(-6).
    QTest::newRow("refuse with low battery") << int(K::Refuse) << int(SimulatedSensor::ERROR_LOW_BATTERY)
                                             << frame(5, "<NOK>", be(quint8(-6), 1));
    QTest::newRow("one data byte too many") << int(K::WrongLength) << 0
                                            << frame(5, "<SndState>", QByteArray("\x02\x00", 2));
    QTest::newRow("number off by one") << int(K::WrongNumber) << 0 << frame(6, "<SndState>", be(2, 1));
    QTest::newRow("stray bytes first") << int(K::StrayBytes) << 3 << "ZZZ" + good;
    QTest::newRow("delayed") << int(K::Delay) << 150 << good;
    QTest::newRow("split in 3-byte chunks") << int(K::Split) << 3 << good;
    // Silence drops this reply entirely, so the host sees only the reply that follows.
    QTest::newRow("silent once, then answered") << int(K::Silence) << 0 << QByteArray();
    QTest::newRow("written together with the next reply") << int(K::JoinWithNext) << 0 << good;
    QTest::newRow("held until released") << int(K::Hold) << 0 << good;
}

void tst_SimulatedSensor::faults()
{
    QFETCH(int, kind);
    QFETCH(int, value);
    QFETCH(QByteArray, expected);

    SimulatedSensor sensor;
    SimulatedSensorPty pty(&sensor);
    Host host;
    QVERIFY(host.open(pty.slavePath()));
    // The fault is bound to <GetState> alone and set to fire once.
    SimulatedSensor::Fault fault;
    fault.kind = SimulatedSensor::FaultKind(kind);
    fault.command = "<GetState>";
    fault.value = value;
    fault.pauseMs = 2;
    fault.times = 1;
    sensor.addFault(fault);
    // Counts the sensor's individual writes; the Split and JoinWithNext rows check write
    // boundaries through this count.
    QSignalSpy writes(&sensor, &SimulatedSensor::outgoing);

    QElapsedTimer clock;
    clock.start();
    host.send(frame(5, "<GetState>"));
    // The wait below keys on this unaffected reply, so every row ends the wait, including the
    // silent one.
    host.send(frame(9, "<GetBatVoltage>")); // not affected; its reply follows
    const QByteArray after = frame(9, "<SndBatVoltage>", be(4000, 2));
    // While replies are held, nothing has been written yet; releaseHeld() lets them out.
    if (fault.kind == SimulatedSensor::FaultKind::Hold) {
        QTRY_VERIFY(sensor.holdingReplies());
        QCOMPARE(writes.count(), 0);
        sensor.releaseHeld();
    }
    QVERIFY(QTest::qWaitFor([&]() {
        host.buffer += host.port.readAll();
        return host.buffer.endsWith(after);
    }, 3000));
    // The whole buffer must match, so extra, missing or reordered bytes all fail.
    QCOMPARE(host.buffer, expected + after);
    if (fault.kind == SimulatedSensor::FaultKind::Delay)
        QVERIFY(clock.elapsed() >= value);
    if (fault.kind == SimulatedSensor::FaultKind::Split)
        QCOMPARE(writes.count(), (expected.size() + 2) / 3 + 1);
    if (fault.kind == SimulatedSensor::FaultKind::JoinWithNext)
        QCOMPARE(writes.count(), 1);

    // The fault was for one reply only.
    host.buffer.clear();
    // A fresh request shows the fault has been used up and the normal reply returns.
    const Reply r = host.ask(11, "<GetState>", {}, 1);
    QCOMPARE(r.token, QByteArray("<SndState>"));
    QCOMPARE(r.number, quint8(11));
}

void tst_SimulatedSensor::flashRoundTrip_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<bool>("recordCrc");
    // The two rows differ only in the firmware string, which decides whether each record ends in a
    // CRC.
    QTest::newRow("records end in a CRC") << QStringLiteral("170704000001M1QE") << true;
    QTest::newRow("firmware date at the boundary: no record CRC")
        << QStringLiteral("170704000000M1QE") << false;
}

void tst_SimulatedSensor::flashRoundTrip()
{
    QFETCH(QString, firmware);
    QFETCH(bool, recordCrc);

    SimulatedSensor sensor;
    sensor.setFirmware(firmware);
    SimulatedSensorPty pty(&sensor);
    Host host;
    QVERIFY(host.open(pty.slavePath()));
    const quint64 serial = sensor.serial();
    const quint64 id = Q_UINT64_C(0x1122334455667788);

    // Set-up and recording through commands: 272 at the base rate, the 6-byte vector 275
    // every second tick, 274 invisible.
    const QList<QPair<QByteArray, QByteArray>> setup = {
        {"<ResetTracks>", {}},
        {"<AddTrack>", addTrack(serial, 272, 1, 1)},
        {"<AddTrack>", addTrack(serial, 274, 1, 0)},
        {"<AddTrack>", addTrack(serial, 275, 2, 1)},
        {"<SetBaseFreq>", be(100, 2)},
        {"<SetMeasID>", be(id, 8)},
        {"<SetFeature>", QByteArray("\x06\x01", 2)},
    };
    // The number counts up per request, so each reply's echo can be told from the others.
    quint8 number = 0;
    for (const auto& step : setup)
        QCOMPARE(host.ask(number++, step.first, step.second).token, QByteArray("<OK>"));
    QCOMPARE(host.ask(number++, "<GetState>", {}, 1).data, be(SimulatedSensor::STATE_RUNNING, 1));
    const quint32 ticks = 700;
    // Advances the sensor by 700 sample ticks while it records.
    sensor.runSamples(int(ticks));
    QCOMPARE(host.ask(number++, "<SetFeature>", QByteArray("\x06\x00", 2)).token, QByteArray("<OK>"));
    QCOMPARE(host.ask(number++, "<GetState>", {}, 1).data, be(SimulatedSensor::STATE_IDLE, 1));
    // Stopping the recording must leave the measurement closed.
    const SimulatedRecorder::Measurement* m = sensor.recorder().measurement(id);
    QVERIFY(m && m->closed);
    QVERIFY(m->lastPage > m->headerPage + 2); // several data pages

    // Allocation table: one complete entry, both CRCs sound.
    Reply r = host.ask(number++, "<GetFlashPage>", address(SimulatedFlash::Address{0, 1, 0}.linear()), 2048);
    QCOMPARE(r.data.size(), 2048);
    QCOMPARE(readBe(r.data, 0, 8), id);
    QVERIFY(crcOk(r.data, 0, 12));
    QVERIFY(crcOk(r.data, 14, 4));
    QCOMPARE(quint32(readBe(r.data, 8, 4)), m->startPacked());
    QCOMPARE(quint32(readBe(r.data, 14, 4)), m->stopPacked());
    QCOMPARE(r.data.mid(20, 20), QByteArray(20, char(0xFF)));

    // Header page: static part, one device with its three tracks, the invisible one width 0.
    r = host.ask(number++, "<GetFlashPage>", address(m->headerPage), 2048);
    // Header page: a 0xDD88 marker, then a static part whose CRC at bytes 18..19 covers bytes
    // 0..17, with the base rate at 4 and the id at 6. The device part starts at 20 with the serial
    // and the track count at 28.
    QCOMPARE(readBe(r.data, 0, 2), quint64(0xDD88));
    QVERIFY(crcOk(r.data, 0, 18));
    QCOMPARE(readBe(r.data, 4, 2), quint64(100));
    QCOMPARE(readBe(r.data, 6, 8), id);
    QCOMPARE(readBe(r.data, 20, 8), serial);
    QCOMPARE(readBe(r.data, 28, 2), quint64(3));
    // Each track descriptor takes 6 bytes: id, width byte, dsf, zero. The invisible 274 has width
    // 0, and 275's 6-byte vector has width 6.
    QCOMPARE(r.data.mid(30, 18), be(272, 2) + be(2, 1) + be(1, 2) + be(0, 1)
                                 + be(274, 2) + be(0, 1) + be(1, 2) + be(0, 1)
                                 + be(275, 2) + be(6, 1) + be(2, 2) + be(0, 1));
    // The device part's CRC covers bytes 20..47 and sits at 48..49.
    QVERIFY(crcOk(r.data, 20, 28));

    // Data pages in one burst: one reply per page, numbered on, every sample as recorded.
    const quint8 burstNumber = number;
    // One request names the first and the last data page; the sensor answers with one reply per
    // page.
    host.send(frame(burstNumber, "<GetFlashPages>", address(m->headerPage + 1) + address(m->lastPage)));
    QMap<int, QVector<Sample>> byIndex;
    int bad = 0;
    for (quint32 page = m->headerPage + 1; page <= m->lastPage; ++page) {
        QVERIFY(host.next(&r, 2048));
        QCOMPARE(r.token, QByteArray("<SndFlashPage>"));
        // Reply numbers count up from the request's number: the first data page echoes
        // burstNumber, the next burstNumber + 1, wrapping as quint8.
        QCOMPARE(r.number, quint8(burstNumber + page - m->headerPage - 1));
        // Only visible tracks take flag bits: index 0 is 272 with width 2, and index 1 is 275 with
        // width 6.
        for (const Sample& s : parseRecords(r.data, {2, 6}, recordCrc, &bad))
            byIndex[s.index].append(s);
    }
    QCOMPARE(bad, 0);
    const QList<QPair<quint16, int>> visible = {{272, 2}, {275, 6}};
    for (int index = 0; index < visible.size(); ++index) {
        const QVector<SimulatedSample> expected = sensor.expectedSamples(id, visible[index].first);
        // 272 records every tick (700 samples), and 275 with dsf 2 records every second tick
        // (350).
        QCOMPARE(expected.size(), index == 0 ? int(ticks) : int(ticks / 2));
        QCOMPARE(byIndex[index].size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(byIndex[index][i].number, expected[i].number);
            QCOMPARE(byIndex[index][i].bytes, expectedBytes(expected[i], visible[index].second));
        }
    }

    // Event log: boot, recording on, recording off, each with a sound CRC.
    r = host.ask(quint8(number + 100), "<GetFlashPage>", address(SimulatedFlash::Address{0, 2, 0}.linear()), 2048);
    for (int e = 0; e < 3; ++e)
        QVERIFY(crcOk(r.data, e * 10, 8));
    QCOMPARE(readBe(r.data, 4, 4), quint64(SimulatedSensor::EventDeviceBooted) << 16);
    QCOMPARE(readBe(r.data, 14, 4), quint64(SimulatedSensor::EventRecording) << 16 | 1);
    QCOMPARE(readBe(r.data, 24, 4), quint64(SimulatedSensor::EventRecording) << 16);
    QCOMPARE(r.data.mid(30, 10), QByteArray(10, char(0xFF)));

    // A chosen CRC damaged: the stop part of the entry no longer checks, the start part does.
    QVERIFY(sensor.corruptCrc(SimulatedRecorder::CrcTarget::MatStop, id));
    r = host.ask(quint8(number + 101), "<GetFlashPage>", address(SimulatedFlash::Address{0, 1, 0}.linear()), 2048);
    QVERIFY(crcOk(r.data, 0, 12));
    QVERIFY(!crcOk(r.data, 14, 4));
}

void tst_SimulatedSensor::liveStream()
{
    SimulatedSensor sensor;
    SimulatedSensorPty pty(&sensor);
    Host host;
    QVERIFY(host.open(pty.slavePath()));
    const quint64 id = 77;
    for (const auto& step : QList<QPair<QByteArray, QByteArray>>{
             {"<AddTrack>", addTrack(sensor.serial(), 272, 1, 1)},
             {"<AddTrack>", addTrack(sensor.serial(), 320, 1, 1)},
             {"<SetMeasID>", be(id, 8)}})
        QCOMPARE(host.ask(1, step.first, step.second).token, QByteArray("<OK>"));

    // Acknowledgement first, then the header, then packets of sample records.
    host.send(frame(2, "<SetFeature>", QByteArray("\x04\x01", 2)));
    Reply r;
    QVERIFY(host.next(&r));
    QCOMPARE(r.token, QByteArray("<OK>"));
    sensor.runSamples(40);
    // 44 bytes: a 20-byte static part, a 10-byte device part, 6 bytes for each of the two tracks,
    // and a 2-byte CRC.
    const int headerSize = 20 + 10 + 2 * 6 + 2;
    QByteArray stream;
    // The wait ends once the buffer ends in 0xBB66, the packet end marker, so the last packet read
    // is complete.
    QVERIFY(QTest::qWaitFor([&]() {
        host.buffer += host.port.readAll();
        return host.buffer.endsWith(QByteArray("\xBB\x66", 2));
    }, 3000));
    stream = host.buffer;
    QCOMPARE(readBe(stream, 0, 2), quint64(0xDD88));
    QCOMPARE(readBe(stream, 6, 8), id);
    QVERIFY(crcOk(stream, 0, 18));
    // The device part's CRC covers headerSize - 22 = 22 bytes from offset 20 and sits at 42..43.
    QVERIFY(crcOk(stream, 20, headerSize - 22));

    QVector<Sample> samples;
    int at = headerSize;
    // Packet layout: a 0xAA55 marker, one length byte, `length` bytes of records, then 0xBB66, so
    // each packet spans length + 5 bytes.
    while (at < stream.size()) {
        QCOMPARE(readBe(stream, at, 2), quint64(0xAA55));
        const int length = quint8(stream.at(at + 2));
        QCOMPARE(readBe(stream, at + 3 + length, 2), quint64(0xBB66));
        samples += parseRecords(stream.mid(at + 3, length), {2, 16}, true);
        at += length + 5;
    }
    // 40 ticks for each of two tracks at dsf 1 give 80 samples.
    QCOMPARE(samples.size(), 80);
    for (const Sample& s : qAsConst(samples)) {
        const quint16 track = s.index == 0 ? 272 : 320;
        QCOMPARE(s.bytes, SimulatedSampleGenerator::bytes(track, s.number, s.index == 0 ? 2 : 16));
    }
}

void tst_SimulatedSensor::actionsDropTheLink()
{
    SimulatedSensor sensor;
    // The report is set before any scan is requested, so <StartBtleScan> has a line to push.
    sensor.setBtleScanReport(SimulatedSensor::btleScanLine("A0B1C2D3E4F5", "t2", -67, "Belt 1"));
    SimulatedSensorPty pty(&sensor);
    Host host;
    QVERIFY(host.open(pty.slavePath()));

    // A scan is acknowledged, then reported unasked.
    QCOMPARE(host.ask(3, "<StartBtleScan>").token, QByteArray("<OK>"));
    Reply r;
    QVERIFY(host.next(&r));
    QCOMPARE(r.token, QByteArray("<PushBtleScan>"));
    QCOMPARE(r.data.mid(2), QByteArray("A0B1C2D3E4F5,t2 RSSI:-67 TYPE:CONN NAME:Belt 1\n"));
    // The first two data bytes give, big-endian, the length of the text that follows.
    QCOMPARE(readBe(r.data, 0, 2), quint64(r.data.size() - 2));

    // A reboot is acknowledged, then the port goes away; plugging in again gives a new port.
    QSignalSpy unplugged(&pty, &SimulatedSensorTransport::unplugged);
    QSignalSpy rebooted(&sensor, &SimulatedSensor::rebooted);
    QCOMPARE(host.ask(4, "<Reboot>", be(1, 2)).token, QByteArray("<OK>"));
    QTRY_COMPARE_WITH_TIMEOUT(unplugged.count(), 1, 3000);
    // The reboot signal's first argument carries the value sent in the <Reboot> payload, here 1.
    QCOMPARE(rebooted.value(0).value(0).toInt(), 1);
    QVERIFY(sensor.links().isEmpty());
    // Once the slave side is gone, the old port reports a resource error.
    QTRY_COMPARE_WITH_TIMEOUT(host.port.error(), QSerialPort::ResourceError, 3000);

    // plug() makes a new pseudo-terminal, so its path is read again before the second host opens
    // it.
    QVERIFY(pty.plug());
    Host again;
    QVERIFY(again.open(pty.slavePath()));
    QCOMPARE(again.ask(5, "<GetSerial>", {}, 8).data, be(sensor.serial(), 8));

    // A request can pull the plug itself.
    SimulatedSensor::Fault pull;
    pull.kind = SimulatedSensor::FaultKind::Unplug;
    pull.command = "<GetState>";
    sensor.addFault(pull);
    again.send(frame(6, "<GetState>"));
    // The spy counts from the first unplug, so a second unplug brings it to 2.
    QTRY_COMPARE_WITH_TIMEOUT(unplugged.count(), 2, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(again.port.error(), QSerialPort::ResourceError, 3000);
}

void tst_SimulatedSensor::tcpLink()
{
    // Here the test's side listens, and the bridge connects to it as a client on loopback.
    QTcpServer host;
    QVERIFY(host.listen(QHostAddress::LocalHost));
    SimulatedSensor sensor;
    SimulatedSensorTcp bridge(&sensor, SimulatedSensor::LinkBluetooth);
    bridge.connectToHost(host.serverPort());
    QVERIFY(host.waitForNewConnection(3000));
    QTcpSocket* socket = host.nextPendingConnection();
    // The bridge counts as plugged only after its socket has connected, so requests sent earlier
    // could be lost.
    QTRY_VERIFY_WITH_TIMEOUT(bridge.isPlugged(), 3000);

    socket->write(frame(12, "<GetConnected>"));
    QByteArray buffer;
    Reply r;
    QVERIFY(QTest::qWaitFor([&]() {
        buffer += socket->readAll();
        return takeReply(buffer, &r, 1);
    }, 3000));
    QCOMPARE(r.number, quint8(12));
    // <GetConnected> reports the link kind: Bluetooth here, where the pty test got 1.
    QCOMPARE(r.data, be(SimulatedSensor::LinkBluetooth, 1));

    // Unplugging the sensor closes the bridge's socket, and the test's socket then sees the
    // disconnect.
    sensor.unplug();
    QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QAbstractSocket::UnconnectedState, 3000);
    QVERIFY(!bridge.isPlugged());
}

QTEST_GUILESS_MAIN(tst_SimulatedSensor)
#include "tst_simulatedsensor.moc"
