// The sample-record parser: both record formats around the firmware date that switches them,
// the ends of a block, damaged records, tracks that are unknown or cannot decode, and the
// track-list changes that reach it.

#include "Communication/Messages/ParseDataStream.h"
#include "CorvenFactory.h"
#include "FlashBytes.h"
#include "TrackSamples.h"
#include "TrackTesting.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

namespace {
// The device serial and measurement the parser is built for. deviceTracksChanged calls for any
// other pair leave its mapping alone, as trackListChanges shows.
constexpr quint64 kSerial = 0xabc;
constexpr quint64 kMeasurement = 0x5e;
// Revisions on either side of ParseDataStream::kFirstFirmwareWithRecordCrc: kNewFirmware is read
// as records with a CRC, kOldFirmware as records without one.
const quint64 kNewFirmware = Q_UINT64_C(190101120000);
const quint64 kOldFirmware = Q_UINT64_C(170101000000);

using FlashBytes::be;
using FlashBytes::record;

// Returns a copy with one byte XORed with 0x5A. A nonzero mask always changes the byte, so a CRC
// over it no longer matches.
QByteArray flipped(QByteArray bytes, int at)
{
    bytes[at] = char(bytes.at(at) ^ 0x5A);
    return bytes;
}

// Samples of the four test tracks: index 0 two bytes, 1 one byte, 2 a vector of three
// two-byte columns, 3 three bytes (a width no track decodes).
QByteArray s0(quint16 v) { return be(v, 2); }
QByteArray s1(quint8 v) { return be(v, 1); }
QByteArray s2(quint16 x, quint16 y, quint16 z) { return be(x, 2) + be(y, 2) + be(z, 2); }
QByteArray s3() { return QByteArray::fromHex("010203"); }
} // namespace

class tst_ParseDataStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void records_data();
    void records();
    void recordsOnLanes_data();
    void recordsOnLanes();
    void lanesStoreBlocksStillInFlight();
    void firmwareRevisionText_data();
    void firmwareRevisionText();
    void outOfOrderNumbers();
    void blockBounds();
    void trackListChanges();
    void recordTally_data();
    void recordTally();

private:
    // Text of every sample the four tracks hold, in the form the rows compare against. For example
    // "0: 7=258; 2: 7=1/2/3" gives the track index, then number=value per sample.
    QString stored() const;

    QTemporaryDir tmp;
    QVector<Track*> tracks;
    std::unique_ptr<ParseDataStream> parser;
    // The lookup hands this to the parser. outOfOrderNumbers changes it between two parses and
    // expects the other record format to apply.
    quint64 firmware = 0;
};

void tst_ParseDataStream::initTestCase()
{
    QVERIFY(tmp.isValid());
}

// Each test gets fresh tracks in a session named after the test function. It also gets a parser
// whose mapping sends index i to tracks[i] and any index from 4 up to no track.
void tst_ParseDataStream::init()
{
    TrackTesting::beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
    tracks = TrackSamples::makeTracks({{Track::MS5637_TEMP, 2},
                                       {Track::GPIO_FRQ_CH0, 1},
                                       {Track::MPU9250_ACC_XYZ_RAW, 6},
                                       {Track::MS5637_PRESS, 3}});
    parser = std::make_unique<ParseDataStream>(kSerial, kMeasurement);
    // The lookup ignores the serial it is given and returns the member, so a test switches format
    // by assigning firmware.
    parser->setFirmwareRevisionLookup([this](quint64) { return firmware; });
    const QVector<Track*> list = tracks;
    parser->deviceTracksChanged(kSerial, kMeasurement, [list](quint8 i) {
        return i < list.size() ? list.at(i) : nullptr;
    });
}

void tst_ParseDataStream::cleanup()
{
    // The parser is reset before the tracks are deleted, so it never holds a mapping to freed
    // tracks.
    parser.reset();
    qDeleteAll(tracks);
    tracks.clear();
}

QString tst_ParseDataStream::stored() const
{
    return TrackSamples::describeAll(tracks);
}

void tst_ParseDataStream::records_data()
{
    QTest::addColumn<quint64>("revision");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("samples");

    // a has flags 0x0005 (tracks 0 and 2) and number 7; b has flags 0x0002 (track 1) and number 8.
    // The Old copies are built with the last argument false and are paired with older revisions.
    const QByteArray a = record(0x0005, 7, s0(258) + s2(1, 2, 3), true);
    const QByteArray b = record(0x0002, 8, s1(9), true);
    const QByteArray aOld = record(0x0005, 7, s0(258) + s2(1, 2, 3), false);
    const QByteArray bOld = record(0x0002, 8, s1(9), false);
    const QByteArray erased(64, char(0xFF));

    QTest::newRow("flags 0x0005, widths 2 and 6: both samples under one number")
        << kNewFirmware << a << true << "0: 7=258; 2: 7=1/2/3";
    QTest::newRow("two records follow each other") << kNewFirmware << a + b << true
                                                   << "0: 7=258; 1: 8=9; 2: 7=1/2/3";
    QTest::newRow("older firmware: records without CRC") << kOldFirmware << aOld + bOld << true
                                                         << "0: 7=258; 1: 8=9; 2: 7=1/2/3";
    QTest::newRow("firmware exactly 170704000000 has no record CRC")
        << Q_UINT64_C(170704000000) << aOld + bOld << true << "0: 7=258; 1: 8=9; 2: 7=1/2/3";
    QTest::newRow("firmware 170704000001 has the record CRC")
        << Q_UINT64_C(170704000001) << a + b << true << "0: 7=258; 1: 8=9; 2: 7=1/2/3";
    QTest::newRow("unknown firmware reads records without CRC") << quint64(0) << bOld << true
                                                                << "1: 8=9";
    // Flipping the last byte breaks only the record CRC: that record is skipped and b behind it is
    // still stored.
    QTest::newRow("record CRC wrong: skipped, the next one stored")
        << kNewFirmware << flipped(a, a.size() - 1) + b << true << "1: 8=9";
    QTest::newRow("sample changed under its CRC: skipped") << kNewFirmware << flipped(a, 9) + b
                                                           << true << "1: 8=9";
    // A damaged flag check stops the parse, so the second b is not stored. The result is still
    // true because the first b was stored.
    QTest::newRow("flag CRC wrong: the block ends") << kNewFirmware << b + flipped(a, 2) + b << true
                                                    << "1: 8=9";
    // Zero flags at the very start store nothing and give false; the a behind them is never
    // reached.
    QTest::newRow("flags 0 at the start: nothing") << kNewFirmware << QByteArray(16, '\0') + a
                                                   << false << "";
    QTest::newRow("erased flash: nothing") << kNewFirmware << erased << false << "";
    // Erased bytes after records end the block without spoiling the result, which stays true.
    QTest::newRow("erased rest after records") << kNewFirmware << a + erased << true
                                               << "0: 7=258; 2: 7=1/2/3";
    // a is missing its last byte, so its CRC would lie past the block; nothing is stored and the
    // result is false.
    QTest::newRow("record CRC beyond the block: dropped") << kNewFirmware << a.left(a.size() - 1)
                                                          << false << "";
    // The last byte of s2 is missing, so track 2 gets nothing, while track 0 keeps 258 and the
    // result is true.
    QTest::newRow("old format, sample cut by the end: samples before it stored")
        << kOldFirmware << aOld.left(aOld.size() - 1) << true << "0: 7=258";
    QTest::newRow("sample number cut by the end") << kOldFirmware << bOld + aOld.left(6) << true
                                                  << "1: 8=9";
    QTest::newRow("flags only at the end") << kOldFirmware << bOld + aOld.left(4) << true
                                           << "1: 8=9";
    // 0x0021 sets bits 0 and 5, and index 5 has no track. The parse ends at that record, so the
    // bOld behind it is not stored.
    QTest::newRow("flagged index without a track ends the block, old format")
        << kOldFirmware << bOld + record(0x0021, 9, s0(1) + s0(2), false) + bOld << true << "1: 8=9";
    QTest::newRow("flagged index without a track ends the block, new format")
        << kNewFirmware << b + record(0x0021, 9, s0(1) + s0(2), true) + b << true << "1: 8=9";
    // 0x0009 flags tracks 0 and 3. Track 3 is three bytes wide, which no reader decodes, so those
    // bytes are stepped over; track 0 gets 5 and b is stored after it.
    QTest::newRow("undecodable width: skipped by its width, others stored")
        << kNewFirmware << record(0x0009, 11, s0(5) + s3(), true) + b << true << "0: 11=5; 1: 8=9";
    QTest::newRow("undecodable width alone stores nothing, parse goes on")
        << kOldFirmware << record(0x0008, 11, s3(), false) + bOld << true << "1: 8=9";
}

void tst_ParseDataStream::records()
{
    QFETCH(quint64, revision);
    QFETCH(QByteArray, block);
    QFETCH(bool, result);
    QFETCH(QString, samples);

    firmware = revision;
    QCOMPARE(parser->ParsePacket(block, 0, quint64(block.size())), result);
    QCOMPARE(stored(), samples);

    // The same block inside a larger one, with foreign bytes before and after it.
    cleanup();
    // Fresh tracks and parser, so samples from the first run are not counted twice.
    init();
    firmware = revision;
    // 13 foreign bytes before the block and 9 zero bytes after it: the parser must honour start
    // and length and must not read into the zero tail.
    const QByteArray framed = QByteArray(13, 'x') + block + QByteArray(9, '\0');
    QCOMPARE(parser->ParsePacket(framed, 13, quint64(block.size())), result);
    QCOMPARE(stored(), samples);
}

void tst_ParseDataStream::recordsOnLanes_data()
{
    records_data();
}

// The same blocks with the storing handed to lanes that run later, the last lane first.
void tst_ParseDataStream::recordsOnLanes()
{
    QFETCH(quint64, revision);
    QFETCH(QByteArray, block);
    QFETCH(bool, result);
    QFETCH(QString, samples);

    constexpr int kLanes = 3;
    std::vector<std::function<void()>> lanes[kLanes];
    // With lanes set, ParsePacket hands the storing to work per lane instead of writing tracks.
    // The callback here only queues that work, so right after the parse no track holds anything.
    parser->setStoreOnLanes(kLanes, [&lanes](int lane, std::function<void()> work) {
        QVERIFY(lane >= 0 && lane < kLanes);
        lanes[lane].push_back(std::move(work));
    });
    firmware = revision;
    const QByteArray framed = QByteArray(13, 'x') + block + QByteArray(9, '\0');
    QCOMPARE(parser->ParsePacket(framed, 13, quint64(block.size())), result);
    QCOMPARE(stored(), QString());
    int pieces = 0;
    // Running the last lane first shows that each lane's work stores on its own, without lower
    // lanes having run before it.
    for (int lane = kLanes - 1; lane >= 0; --lane) {
        QVERIFY(lanes[lane].size() <= 1); // one piece of work per lane and block
        for (auto& work : lanes[lane])
            work();
        pieces += int(lanes[lane].size());
        lanes[lane].clear();
    }
    QCOMPARE(stored(), samples);
    // Work is queued exactly when the row expects samples; a block that stores nothing queues
    // none.
    QCOMPARE(pieces > 0, !samples.isEmpty());
}

// Blocks parsed while the lanes have stored none of the blocks before: each block's samples
// reach their tracks, whatever the order the lanes run in.
void tst_ParseDataStream::lanesStoreBlocksStillInFlight()
{
    firmware = kNewFirmware;
    constexpr int kLanes = 2;
    constexpr int kBlocks = 40;
    std::vector<std::function<void()>> lanes[kLanes];
    parser->setStoreOnLanes(kLanes, [&lanes](int lane, std::function<void()> work) {
        lanes[lane % kLanes].push_back(std::move(work));
    });
    // Expected text per track, built alongside the records in the order the parser must store
    // them.
    QStringList expected[3];
    quint32 number = 1;
    for (int b = 0; b < kBlocks; ++b) {
        QByteArray block;
        // Every subset of tracks 0 to 2, with the undecodable track 3 in every other record.
        for (quint16 flags = 1; flags < 8; ++flags, ++number) {
            // For example, number 1 with flags 1 gives all = 0x9: track 0 gets 1=1 and the three
            // bytes of track 3 are stepped over.
            const quint16 all = flags | ((number % 2) ? 0x8 : 0);
            QByteArray content;
            if (all & 1) {
                content += s0(quint16(number));
                expected[0] << QStringLiteral("%1=%2").arg(number).arg(number);
            }
            if (all & 2) {
                content += s1(quint8(number % 100));
                expected[1] << QStringLiteral("%1=%2").arg(number).arg(number % 100);
            }
            if (all & 4) {
                content += s2(quint16(number), quint16(number + 1), quint16(number + 2));
                expected[2] << QStringLiteral("%1=%2/%3/%4").arg(number).arg(number).arg(number + 1).arg(number + 2);
            }
            if (all & 8)
                content += s3();
            block += record(all, number, content, true);
        }
        // Erased bytes close each block after its seven records.
        block += QByteArray(16, char(0xFF));
        QVERIFY(parser->ParsePacket(block, 0, quint64(block.size())));
        if (b == kBlocks / 2) {
            // Half way: lane 1 catches up, lane 0 still holds every block.
            for (auto& work : lanes[1])
                work();
            lanes[1].clear();
        }
    }
    // The rest of lane 1 and all of lane 0 run only after all 40 blocks are parsed, so each piece
    // of work must carry its own block's samples.
    for (int lane = kLanes - 1; lane >= 0; --lane) {
        for (auto& work : lanes[lane])
            work();
        lanes[lane].clear();
    }
    const QString want = QStringLiteral("0: %1; 1: %2; 2: %3")
                             .arg(expected[0].join(' '), expected[1].join(' '), expected[2].join(' '));
    QCOMPARE(stored(), want);
    const ParseDataStream::RecordTally tally = parser->recordTally();
    // Seven records per block, 280 in all, counted as read with none dropped, including those
    // carrying track 3.
    QCOMPARE(tally.read, quint64(kBlocks * 7));
    QCOMPARE(tally.dropped, quint64(0));
}

// The text must begin with twelve digits, and a suffix such as M1QE is ignored. Eleven digits, a
// non-digit among the twelve, an empty string or other text give 0.
void tst_ParseDataStream::firmwareRevisionText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("revision");
    QTest::newRow("revision and model code") << "190101120000M1QE" << Q_UINT64_C(190101120000);
    QTest::newRow("twelve digits only") << "170704000000" << Q_UINT64_C(170704000000);
    QTest::newRow("offline device") << "DEVICE_OFFLINE" << quint64(0);
    QTest::newRow("eleven digits") << "17070400000" << quint64(0);
    QTest::newRow("a letter among the digits") << "1707040000X0M1QE" << quint64(0);
    QTest::newRow("empty") << "" << quint64(0);
}

void tst_ParseDataStream::firmwareRevisionText()
{
    QFETCH(QString, text);
    QFETCH(quint64, revision);
    QCOMPARE(ParseDataStream::firmwareRevisionFromText(text), revision);
}

void tst_ParseDataStream::outOfOrderNumbers()
{
    // Numbers 10, 20, 15: only 15 comes after a larger number, so the count is 1, and
    // getMaxSampleNumber reports 15 rather than 20.
    firmware = kOldFirmware;
    const QByteArray block = record(0x0002, 10, s1(1), false) + record(0x0002, 20, s1(2), false)
                             + record(0x0002, 15, s1(3), false);
    QVERIFY(parser->ParsePacket(block, 0, quint64(block.size())));
    QCOMPARE(parser->getSamplesOutOfOrderCount(), quint32(1));
    QCOMPARE(parser->getMaxSampleNumber(), quint32(15));
    // Stored all the same.
    QCOMPARE(stored(), QStringLiteral("1: 10=1 15=3 20=2"));

    // The count runs over blocks.
    const QByteArray next = record(0x0002, 12, s1(4), false);
    // 12 is below 15, the last number of the previous block, so the count rises to 2.
    QVERIFY(parser->ParsePacket(next, 0, quint64(next.size())));
    QCOMPARE(parser->getSamplesOutOfOrderCount(), quint32(2));

    // Records with CRC are not counted.
    firmware = kNewFirmware;
    // Number 1 is below 12, yet the count stays at 2.
    const QByteArray checked = record(0x0002, 1, s1(5), true);
    QVERIFY(parser->ParsePacket(checked, 0, quint64(checked.size())));
    QCOMPARE(parser->getSamplesOutOfOrderCount(), quint32(2));
}

void tst_ParseDataStream::blockBounds()
{
    firmware = kNewFirmware;
    const QByteArray a = record(0x0002, 3, s1(7), true);
    // A length past the data, an offset past the data, an empty block.
    QVERIFY(parser->ParsePacket(a, 0, 100000));
    // A start at the end of the data, or beyond it, gives false.
    QVERIFY(!parser->ParsePacket(a, quint64(a.size()), 10));
    QVERIFY(!parser->ParsePacket(a, 1000, 10));
    // A zero length and an empty array both give false.
    QVERIFY(!parser->ParsePacket(a, 0, 0));
    QVERIFY(!parser->ParsePacket(QByteArray(), 0, 2048));
    // A length that stops inside the record: the record is not read past it.
    QVERIFY(!parser->ParsePacket(a + a, quint64(a.size()), quint64(a.size() - 1)));
    // 3=7 appears once, so only the first call stored anything.
    QCOMPARE(stored(), QStringLiteral("1: 3=7"));
}

void tst_ParseDataStream::trackListChanges()
{
    firmware = kNewFirmware;
    const QByteArray a = record(0x0001, 4, s0(77), true);
    // A separate track owned by the test; the parser's own list later maps index 0 to it.
    Track* other = CorvenFactory::constructTrackFromID(Track::MS5637_TEMP);
    other->setTrackWidth(2);
    const auto onlyOther = [other](quint8 i) { return i == 0 ? other : nullptr; };

    // Lists of another device or measurement leave the map as it is.
    parser->deviceTracksChanged(kSerial + 1, kMeasurement, onlyOther);
    parser->deviceTracksChanged(kSerial, kMeasurement + 1, onlyOther);
    QVERIFY(parser->ParsePacket(a, 0, quint64(a.size())));
    QCOMPARE(stored(), QStringLiteral("0: 4=77"));
    QCOMPARE(TrackSamples::describe(other), QString());

    // Its own list replaces index 0; indexes the list lacks keep their tracks.
    parser->deviceTracksChanged(kSerial, kMeasurement, onlyOther);
    // Flags 0x0003: index 0 now goes to other, while index 1 still goes to tracks[1] although the
    // new list returns null for it.
    const QByteArray b = record(0x0003, 5, s0(78) + s1(6), true);
    QVERIFY(parser->ParsePacket(b, 0, quint64(b.size())));
    QCOMPARE(TrackSamples::describe(other), QStringLiteral("5=78"));
    QCOMPARE(stored(), QStringLiteral("0: 4=77; 1: 5=6"));
    delete other;

    // A parser without any track stores nothing.
    ParseDataStream empty(kSerial, kMeasurement);
    empty.setFirmwareRevisionLookup([](quint64) { return kNewFirmware; });
    // Without any deviceTracksChanged call, index 0 has no track, so the block ends with nothing
    // stored and false.
    QVERIFY(!empty.ParsePacket(a, 0, quint64(a.size())));
}

// read counts records taken, dropped counts records rejected. In these rows a block counts as lost
// when nothing in it is read and at least one record is dropped; erased flash alone loses nothing.
void tst_ParseDataStream::recordTally_data()
{
    QTest::addColumn<quint64>("revision");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<quint64>("read");
    QTest::addColumn<quint64>("dropped");
    QTest::addColumn<bool>("lost");

    const QByteArray a = record(0x0005, 7, s0(258) + s2(1, 2, 3), true);
    const QByteArray b = record(0x0002, 8, s1(9), true);
    const QByteArray erased(64, char(0xFF));
    QTest::newRow("good records") << kNewFirmware << a + b + erased << quint64(2) << quint64(0) << false;
    QTest::newRow("one record CRC wrong among good ones")
        << kNewFirmware << b + flipped(a, a.size() - 1) + b << quint64(2) << quint64(1) << false;
    QTest::newRow("every record CRC wrong: the block is lost")
        << kNewFirmware << flipped(a, a.size() - 1) + flipped(b, b.size() - 1) + erased << quint64(0)
        << quint64(2) << true;
    // Tracks of the wrong widths: the first record fails, and the next one is looked for
    // inside it, where the flags do not hold.
    QTest::newRow("records longer than the tracks say: the block is lost")
        << kNewFirmware << record(0x0005, 7, s0(258) + s2(1, 2, 3) + s0(0), true).repeated(3) << quint64(0)
        << quint64(1) << true;
    // 0x0021 as the first record is dropped with nothing read, so the block is lost and b is not
    // read.
    QTest::newRow("a track never announced, first record: the block is lost")
        << kNewFirmware << record(0x0021, 9, s0(1) + s0(2), true) + b << quint64(0) << quint64(1) << true;
    QTest::newRow("a track never announced after a good record")
        << kNewFirmware << b + record(0x0021, 9, s0(1) + s0(2), true) << quint64(1) << quint64(1) << false;
    // Track 3's width cannot be decoded, yet the record still counts as read.
    QTest::newRow("records of an undecodable width are read, not dropped")
        << kOldFirmware << record(0x0008, 11, s3(), false) << quint64(1) << quint64(0) << false;
    QTest::newRow("erased flash: nothing read, nothing lost") << kNewFirmware << erased << quint64(0) << quint64(0)
                                                               << false;
}

void tst_ParseDataStream::recordTally()
{
    QFETCH(quint64, revision);
    QFETCH(QByteArray, block);
    QFETCH(quint64, read);
    QFETCH(quint64, dropped);
    QFETCH(bool, lost);

    firmware = revision;
    // The result is not checked, since several rows return false.
    parser->ParsePacket(block, 0, quint64(block.size()));
    ParseDataStream::RecordTally tally = parser->recordTally();
    QCOMPARE(tally.read, read);
    QCOMPARE(tally.dropped, dropped);
    QCOMPARE(tally.blocks, quint32(1));
    QCOMPARE(tally.blocksLost, quint32(lost ? 1 : 0));

    // The tally runs over every block the parser sees.
    const QByteArray good = record(0x0002, 30, s1(1), revision > ParseDataStream::kFirstFirmwareWithRecordCrc);
    QVERIFY(parser->ParsePacket(good, 0, quint64(good.size())));
    parser->ParsePacket(block, 0, quint64(block.size()));
    tally = parser->recordTally();
    // Totals add up over calls: 2*read+1 read, 2*dropped dropped, three blocks, and one lost block
    // for each lost run.
    QCOMPARE(tally.read, 2 * read + 1);
    QCOMPARE(tally.dropped, 2 * dropped);
    QCOMPARE(tally.blocks, quint32(3));
    QCOMPARE(tally.blocksLost, quint32(lost ? 2 : 0));
}

QTEST_GUILESS_MAIN(tst_ParseDataStream)
#include "tst_parsedatastream.moc"
