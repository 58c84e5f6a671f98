// The live-stream listeners: packets cut out of raw chunks (single, several, split, garbage,
// bad end markers, zero length), the header search over chunks, and a stream from the
// simulated sensor into tracks, sample by sample.

#include "AnnouncedTracks.h"
#include "Communication/Messages/LiveStreamParseHeader.h"
#include "Communication/Messages/ParseLiveStream.h"
#include "CorvenFactory.h"
#include "Datalayer/Track.h"
#include "FlashBytes.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorFormat.h"
#include "TrackSamples.h"
#include "TrackTesting.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// These are the serial and measurement the stream is built for. Other tests pass values off by one
// to show that a mismatch is refused.
constexpr quint64 kSerial = 0xabc;
constexpr quint64 kLive = 0x1ee;
// Every firmware lookup in these tests returns this value, whatever serial is asked.
const quint64 kFirmware = Q_UINT64_C(190101120000);

using FlashBytes::be;

// A record with record CRC of one one-byte sample for track index 0.
QByteArray record(quint32 number, quint8 value)
{
    // The last argument selects the record CRC, which the CRC row then breaks.
    return FlashBytes::record(0x0001, number, be(value, 1), true);
}

QByteArray packet(const QByteArray& payload)
{
    return SimulatedSensorFormat::livePacket(payload);
}

QByteArray headerOf(quint64 measurement, quint64 serial)
{
    // The header has a single track, so an accepted header announces exactly one track.
    return SimulatedSensorFormat::header(measurement, 100, 0, serial, {{0x350, 1, 1, 0, 1}});
}

QByteArray addTrack(quint64 serial, quint16 id, quint16 downSampling, bool visible)
{
    // Builds 14 bytes: serial (8, big-endian), track id (2), down-sampling (2), a visible flag and
    // a zero byte.
    return be(serial, 8) + be(id, 2) + be(downSampling, 2) + char(visible ? 1 : 0) + char(0);
}
} // namespace

class tst_LiveStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void packets_data();
    void packets();
    void largeChunkKeepsEveryPacket();
    void packetsBeforeTheTracks();
    void header_data();
    void header();
    void fromSensor();

private:
    // Holds the session files every test writes; initTestCase checks it once.
    QTemporaryDir tmp;
    Track* track = nullptr;
    // Rebuilt in init for every test, so its buffer and pass counts start empty.
    std::unique_ptr<ParseLiveStream> stream;
};

void tst_LiveStream::initTestCase()
{
    QVERIFY(tmp.isValid());
}

void tst_LiveStream::init()
{
    // Opens one session per test function, named after it, so tests do not share stored samples.
    TrackTesting::beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
    // Rows feed broken packets on purpose; the second rule hides that category's warnings.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ncv.Chunk.warning=false"));
    track = CorvenFactory::constructTrackFromID(Track::GPIO_FRQ_CH0);
    // Width 1 matches the one-byte samples that record() builds.
    track->setTrackWidth(1);
    stream = std::make_unique<ParseLiveStream>(kSerial, kLive);
    stream->setFirmwareRevisionLookup([](quint64) { return kFirmware; });
    Track* t = track;
    // Serial and measurement match the stream's own, and only index 0 resolves to a track. Without
    // this call every packet counts as an error, as packetsBeforeTheTracks shows.
    stream->deviceTracksChanged(kSerial, kLive, [t](quint8 i) { return i == 0 ? t : nullptr; });
}

void tst_LiveStream::cleanup()
{
    // The stream goes first because its resolver still holds the raw track pointer deleted next.
    stream.reset();
    delete track;
    track = nullptr;
}

void tst_LiveStream::packets_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("parsed"); // in the last pass
    QTest::addColumn<int>("errors");
    QTest::addColumn<QByteArray>("left");

    const QByteArray p1 = packet(record(1, 11));
    const QByteArray p2 = packet(record(2, 22) + record(3, 33));
    const QByteArray garbage = QByteArray::fromHex("00ff55aa55bb66aa");
    QByteArray badEnd = p1;
    // Replaces the last byte, so p1's end marker no longer matches.
    badEnd[badEnd.size() - 1] = 0x67;
    QByteArray wide;
    for (quint32 n = 0; n < 18; ++n) // 18 records of 11 bytes and 2 more bytes: 200 bytes
        wide += record(10 + n, quint8(n));
    wide += QByteArray(2, '\0');

    QTest::newRow("one packet") << QList<QByteArray>{p1} << "1=11" << 1 << 0 << QByteArray();
    QTest::newRow("two packets in one chunk")
        << QList<QByteArray>{p1 + p2} << "1=11 2=22 3=33" << 2 << 0 << QByteArray();
    // The split is at byte 7: the first pass parses nothing and the second completes p2, so the
    // last pass counts 1.
    QTest::newRow("packet split over two chunks")
        << QList<QByteArray>{p2.left(7), p2.mid(7)} << "2=22 3=33" << 1 << 0 << QByteArray();
    // Nothing completes in the last pass, and its seven bytes stay buffered for the next chunk.
    QTest::newRow("split: the partial packet waits") << QList<QByteArray>{p1, p2.left(7)} << "1=11"
                                                     << 0 << 0 << p2.left(7);
    QTest::newRow("garbage before a packet goes with it")
        << QList<QByteArray>{garbage + p1} << "1=11" << 1 << 0 << QByteArray();
    // The broken p1 is passed over without counting an error, and p2 behind it is parsed.
    QTest::newRow("bad end markers skipped, the packet behind found")
        << QList<QByteArray>{badEnd + p2} << "2=22 3=33" << 1 << 0 << QByteArray();
    // With no later packet, the bytes of a broken end are kept rather than dropped.
    QTest::newRow("bad end markers alone stay") << QList<QByteArray>{badEnd} << "" << 0 << 0 << badEnd;
    QTest::newRow("zero length: an error, removed")
        << QList<QByteArray>{QByteArray::fromHex("aa5500bb66") + p1} << "1=11" << 1 << 1 << QByteArray();
    QTest::newRow("three bytes of payload: an error, removed")
        << QList<QByteArray>{QByteArray::fromHex("aa5503010203bb66")} << "" << 0 << 1 << QByteArray();
    // The record keeps its 11 bytes but its last byte is replaced, so its CRC check fails.
    QTest::newRow("record CRC wrong: an error") << QList<QByteArray>{packet(record(4, 44).left(10) + "x")}
                                                << "" << 0 << 1 << QByteArray();
    QTest::newRow("length 200") << QList<QByteArray>{packet(wide)}
                                << "10=0 11=1 12=2 13=3 14=4 15=5 16=6 17=7 18=8 19=9 20=10 21=11 22=12 23=13 24=14 25=15 26=16 27=17"
                                << 1 << 0 << QByteArray();
    // Trailing bytes that could begin a packet stay buffered.
    QTest::newRow("bytes behind the last packet stay") << QList<QByteArray>{p1 + "\xAA\x55"} << "1=11"
                                                       << 1 << 0 << QByteArray("\xAA\x55");
    // Only the pass that takes p2's last byte completes a packet. The last pass therefore counts
    // 1, while all three samples are stored.
    QTest::newRow("one byte at a time") << [&] {
        QList<QByteArray> bytes;
        for (char c : p1 + p2)
            bytes << QByteArray(1, c);
        return bytes;
    }() << "1=11 2=22 3=33" << 1 << 0 << QByteArray();
}

void tst_LiveStream::packets()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QString, stored);
    QFETCH(int, parsed);
    QFETCH(int, errors);
    QFETCH(QByteArray, left);

    // PacketComplete comes once per chunk, even for a chunk that completes nothing.
    QSignalSpy passes(stream.get(), &ParseLiveStream::PacketComplete);
    for (const QByteArray& chunk : chunks)
        QVERIFY(!stream->tryToParseStream(chunk));
    QCOMPARE(passes.count(), chunks.size());
    QCOMPARE(TrackSamples::describe(track), stored);
    QCOMPARE(stream->packetsParsedInLastPass(), parsed);
    QCOMPARE(stream->packetErrorsInLastPass(), errors);
    QCOMPARE(stream->bufferedBytes(), left);
}

void tst_LiveStream::largeChunkKeepsEveryPacket()
{
    // Far more than the 2048 bytes the buffer keeps, in one chunk: every packet is parsed.
    QByteArray chunk;
    QStringList expected;
    for (quint32 n = 0; n < 300; ++n) {
        // n % 100 keeps each value in one byte. Because values repeat, the expected text checks
        // the order by record number as well.
        chunk += packet(record(n, quint8(n % 100)));
        expected << QStringLiteral("%1=%2").arg(n).arg(n % 100);
    }
    // 3000 filler bytes and an unfinished packet start close the chunk.
    chunk += QByteArray(3000, 'z') + QByteArray::fromHex("aa5510");
    QVERIFY(chunk.size() > 3 * 2048);
    stream->tryToParseStream(chunk);
    QCOMPARE(stream->packetsParsedInLastPass(), 300);
    QCOMPARE(TrackSamples::describe(track), expected.join(' '));
    // Only the last 2048 bytes are kept, ending here with the unfinished start. The 300 packets
    // before them were still parsed from the whole chunk.
    QCOMPARE(stream->bufferedBytes().size(), 2048);
    QVERIFY(stream->bufferedBytes().endsWith(QByteArray::fromHex("aa5510")));
}

void tst_LiveStream::packetsBeforeTheTracks()
{
    ParseLiveStream early(kSerial, kLive);
    early.setFirmwareRevisionLookup([](quint64) { return kFirmware; });
    // There is no track list yet, so both packets are errors and none is stored.
    early.tryToParseStream(packet(record(1, 1)) + packet(record(2, 2)));
    QCOMPARE(early.packetErrorsInLastPass(), 2);
    QCOMPARE(early.packetsParsedInLastPass(), 0);
    // A list of another measurement does not help.
    Track* t = track;
    // The measurement differs from the stream's, so this list is not applied and the next packet
    // is still an error.
    early.deviceTracksChanged(kSerial, kLive + 1, [t](quint8 i) { return i == 0 ? t : nullptr; });
    early.tryToParseStream(packet(record(3, 3)));
    QCOMPARE(early.packetErrorsInLastPass(), 1);
    // Empty: neither stream stored a sample in this test.
    QCOMPARE(TrackSamples::describe(track), QString());
}

void tst_LiveStream::header_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<bool>>("results");
    QTest::addColumn<int>("announced"); // tracks announced

    const QByteArray own = headerOf(kLive, kSerial);
    QTest::newRow("in one chunk") << QList<QByteArray>{own} << QList<bool>{true} << 1;
    // The first 25 bytes alone do not complete the header. The parser keeps them and finds the
    // header once the rest arrives.
    QTest::newRow("split over two chunks") << QList<QByteArray>{own.left(25), own.mid(25)}
                                           << QList<bool>{false, true} << 1;
    // Packets around the header do not stop the search.
    QTest::newRow("among packets") << QList<QByteArray>{packet(record(1, 1)) + own + packet(record(2, 2))}
                                   << QList<bool>{true} << 1;
    QTest::newRow("another measurement's header is refused")
        << QList<QByteArray>{headerOf(kLive + 1, kSerial)} << QList<bool>{false} << 0;
    QTest::newRow("another device's header is refused") << QList<QByteArray>{headerOf(kLive, kSerial + 1)}
                                                        << QList<bool>{false} << 0;
    QByteArray damaged = own;
    // Flips the lowest bit of the last byte. The damaged header is refused, and the sound one in
    // the next chunk is accepted.
    damaged[own.size() - 1] = char(damaged.at(own.size() - 1) ^ 1);
    QTest::newRow("damaged, then sound") << QList<QByteArray>{damaged, own} << QList<bool>{false, true} << 1;
    // Unlike the packet buffer's 2048-byte limit, the search finds a header behind 5000 bytes in a
    // single chunk.
    QTest::newRow("behind more than 2048 bytes in one chunk")
        << QList<QByteArray>{QByteArray(5000, 'q') + own} << QList<bool>{true} << 1;
}

void tst_LiveStream::header()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<bool>, results);
    QFETCH(int, announced);

    LiveStreamParseHeader parser(kSerial, kLive);
    QSignalSpy tracks(&parser, &ParseHeader::DeviceTrackFound);
    QSignalSpy complete(&parser, &ParseHeader::deviceTracksComplete);
    for (int i = 0; i < chunks.size(); ++i) {
        // After each chunk the return value equals done(), so true appears only once the header is
        // complete.
        QCOMPARE(parser.tryToParseStream(chunks.at(i)), results.at(i));
        QCOMPARE(parser.done(), results.at(i));
    }
    // The single-track header gives one track signal and one completion signal, or neither when it
    // is refused.
    QCOMPARE(tracks.count(), announced);
    QCOMPARE(complete.count(), announced);
}

void tst_LiveStream::fromSensor()
{
    SimulatedSensor sensor;
    // Outgoing bytes of every link are appended to received in order.
    const int link = sensor.attachLink(SimulatedSensor::LinkUsb);
    QByteArray received;
    connect(&sensor, &SimulatedSensor::outgoing, this, [&](int, const QByteArray& bytes) { received += bytes; });
    // number rises by one per command from 0 and wraps in 8 bits.
    quint8 number = 0;
    const auto command = [&](const QByteArray& token, const QByteArray& payload) {
        sensor.receive(link, Message::kStartStreamToken + char(number++) + token + payload
                                 + Message::kEndStreamToken);
    };
    // The loops below use id, downSampling, visible and width; track 848 is not visible.
    const QVector<SimulatedTrack> tracks = {{272, 1, 1, 0, 2}, {275, 2, 1, 0, 6}, {848, 1, 0, 0, 2},
                                            {529, 5, 1, 0, 2}};
    for (const SimulatedTrack& t : tracks)
        command("<AddTrack>", addTrack(sensor.serial(), t.id, t.downSampling, t.visible));
    command("<SetMeasID>", be(kLive, 8));
    // Waits until the sensor has sent everything. The replies to these commands are then already
    // in received, so the listeners get them in their first delivery.
    QTRY_VERIFY(sensor.outputIdle());

    // The listeners as the live controller sets them up; every raw chunk reaches both.
    LiveStreamParseHeader header(sensor.serial(), kLive);
    ParseLiveStream packets(sensor.serial(), kLive);
    const QString firmware = sensor.firmware();
    packets.setFirmwareRevisionLookup(
        [firmware](quint64) { return ParseDataStream::firmwareRevisionFromText(firmware); });
    AnnouncedTracks announced;
    announced.listenTo(&header);
    announced.feed(&packets);
    int delivered = 0;
    const auto deliver = [&]() {
        // Only bytes not yet delivered form the chunk, so each byte reaches the listeners once.
        const QByteArray chunk = received.mid(delivered);
        delivered = received.size();
        // The header parser is fed only until it is done; the packet parser gets every chunk.
        if (!header.done())
            header.tryToParseStream(chunk);
        packets.tryToParseStream(chunk);
    };

    // Once this command's output is delivered the header must be complete, before any samples are
    // run.
    command("<SetFeature>", QByteArray("\x04\x01", 2));
    QTRY_VERIFY(sensor.outputIdle());
    deliver();
    QVERIFY(header.done());
    const int ticks = 600;
    // Runs in steps of 37 ticks: sixteen full steps reach 592 and the last runs 8, so chunk
    // boundaries fall at changing points within packets.
    for (int i = 0; i < ticks; i += 37) {
        sensor.runSamples(qMin(37, ticks - i));
        QTRY_VERIFY(sensor.outputIdle());
        deliver();
    }

    // Three of the four tracks are announced; the invisible 848 is not.
    QCOMPARE(announced.tracks(sensor.serial(), kLive).size(), 3);
    QVERIFY(!announced.track(sensor.serial(), kLive, 848));
    for (const SimulatedTrack& t : tracks) {
        if (!t.visible)
            continue;
        QVector<SimulatedSample> expected;
        // Expects ticks 0, ds, 2ds and so on below 600: down-sampling 5 gives 120 samples and 1
        // gives 600.
        for (quint32 tick = 0; tick < quint32(ticks); tick += t.downSampling)
            expected.append({tick, SimulatedSampleGenerator::values(t.id, tick, t.width)});
        Track* got = announced.track(sensor.serial(), kLive, t.id);
        QVERIFY(got);
        // An empty description means every expected sample matched.
        QCOMPARE(TrackSamples::mismatch(got, expected), QString());
    }
}

QTEST_GUILESS_MAIN(tst_LiveStream)
#include "tst_livestream.moc"
