// The measurement header: the search over a block of bytes with its CRC and bound checks, the
// announcements it makes, and the header-page upload, which takes only the header of its own
// measurement and device.

#include "Communication/LinkTiming.h"
#include "Communication/Messages/UploadHeader.h"
#include "FlashBytes.h"
#include "SensorBench.h"
#include "SimulatedSensorFormat.h"

#include <QLoggingCategory>
#include <QtTest>

namespace {
// Announcements print serials in hex without leading zeros, so this value appears as
// "c0ffee00000001" in the expected texts.
constexpr quint64 kSerial = Q_UINT64_C(0x00C0FFEE00000001);
constexpr quint64 kMeasurement = 0x5e5e;

// One device's dynamic part: its serial and the tracks listed under it.
struct Part
{
    quint64 serial = kSerial;
    QVector<SimulatedTrack> tracks;
};

// A header with any number of dynamic parts; `devices` < 0 announces as many as given.
QByteArray header(const QList<Part>& parts, quint64 measurement = kMeasurement, int devices = -1,
                  quint16 frequency = 100)
{
    // Byte layout, big-endian: start pattern 0-1, device count 2-3, frequency 4-5, measurement
    // 6-13, a 32-bit field 14-17, static CRC 18-19. After that come the dynamic parts, then the
    // dynamic CRC.
    QByteArray out;
    SimulatedSensorFormat::appendUInt16(out, 0xDD88);
    // Lets a test announce more devices than the parts it writes, as countsBeyondTheData does.
    SimulatedSensorFormat::appendUInt16(out, quint16(devices < 0 ? parts.size() : devices));
    SimulatedSensorFormat::appendUInt16(out, frequency);
    SimulatedSensorFormat::appendUInt64(out, measurement);
    SimulatedSensorFormat::appendUInt32(out, 0x5C000000);
    // The CRC covers bytes 0 to 17 and occupies bytes 18 and 19, so h.left(20) is exactly the
    // static part.
    SimulatedSensorFormat::appendCrc(out, 0);
    // The dynamic part starts at byte 20: the serial takes 20-27 and the track count 28-29.
    const int dynamicStart = out.size();
    for (const Part& p : parts) {
        SimulatedSensorFormat::appendUInt64(out, p.serial);
        SimulatedSensorFormat::appendUInt16(out, quint16(p.tracks.size()));
        // Each track takes six bytes, with the first at 30-35. Three tracks end at byte 47, so the
        // dynamic CRC takes 48-49 and a one-device header with kTracks is 50 bytes long.
        for (const SimulatedTrack& t : p.tracks) {
            SimulatedSensorFormat::appendUInt16(out, t.id);
            out.append(char(t.width));
            SimulatedSensorFormat::appendUInt16(out, t.downSampling);
            out.append(char(t.configIndex));
        }
    }
    SimulatedSensorFormat::appendCrc(out, dynamicStart);
    return out;
}

// Announced as id, width, down-sampling, config: {0x110, 1, 1, 0, 2} yields "track 110 2 1 0". The
// last track has width 0 and is announced all the same.
const QVector<SimulatedTrack> kTracks = {{0x110, 1, 1, 0, 2}, {0x211, 4, 1, 3, 4}, {0x350, 2, 0, 0, 0}};

QByteArray flipped(QByteArray bytes, int at)
{
    // A nonzero XOR mask always changes the byte, so the copy differs from the original at exactly
    // one position.
    bytes[at] = char(bytes.at(at) ^ 0x5A);
    return bytes;
}

// Every announcement of a parser in order, as text.
struct Announcements
{
    // Each lambda captures this, so the object must stay where it was built. Its connections use
    // the parser as context and therefore end with the parser.
    explicit Announcements(ParseHeader* p)
    {
        QObject::connect(p, &ParseHeader::BaseFrequencyFound, p,
                         [this](quint64 s, quint64 m, quint16 f) {
                             lines << QStringLiteral("freq %1 %2 %3").arg(s, 0, 16).arg(m, 0, 16).arg(f);
                         });
        QObject::connect(p, &ParseHeader::DeviceTrackFound, p,
                         [this](quint64, quint64, quint16 id, quint8 w, quint16 ds, quint8 c) {
                             lines << QStringLiteral("track %1 %2 %3 %4").arg(id, 0, 16).arg(w).arg(ds).arg(c);
                         });
        QObject::connect(p, &ParseHeader::deviceTracksComplete, p, [this](quint64 s, quint64 m) {
            lines << QStringLiteral("complete %1 %2").arg(s, 0, 16).arg(m, 0, 16);
        });
    }
    QString text() const { return lines.join(QStringLiteral("; ")); }
    QStringList lines;
};

// The frequency comes first, then one line per track in header order, then the completion, all for
// kSerial and kMeasurement.
const QString kAnnounced = QStringLiteral(
    "freq c0ffee00000001 5e5e 100; track 110 2 1 0; track 211 4 4 3; track 350 0 2 0; "
    "complete c0ffee00000001 5e5e");

using FlashBytes::pageReply;

QByteArray asPage(const QByteArray& bytes)
{
    // An unwritten page is all 0xFF. The bytes are placed at its start, and anything past 2048 is
    // dropped.
    QByteArray page(2048, char(0xFF));
    page.replace(0, qMin(bytes.size(), 2048), bytes.left(2048));
    return page;
}
} // namespace

class tst_ParseHeader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void search_data();
    void search();
    void countsBeyondTheData();

    void uploadOwnHeaderOnly_data();
    void uploadOwnHeaderOnly();
    void uploadAgainstSensor();
    void uploadRefused();
};

void tst_ParseHeader::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ncv.Upload.warning=false"));
    // Shrinks the link's waits and timeouts so that the sensor-bench tests finish quickly.
    LinkTiming::setTimeScaleForTests(0.02);
}

void tst_ParseHeader::search_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("announced");

    const QByteArray h = header({{kSerial, kTracks}});
    // Starts with the start pattern but cannot pass the CRC checks, so the search has to move past
    // this false start.
    const QByteArray junk = QByteArray::fromHex("dd88dd0011") + QByteArray(32, 'x');
    const QString zeroTracks = QStringLiteral("freq c0ffee00000001 5e5e 100; complete c0ffee00000001 5e5e");

    QTest::newRow("header at the first byte, width 0 announced too") << h << true << kAnnounced;
    QTest::newRow("header behind other bytes") << junk + h + junk << true << kAnnounced;
    // Both headers are found, and each one announces its full set.
    QTest::newRow("two headers: two sets") << h + junk + h << true << kAnnounced + "; " + kAnnounced;
    QTest::newRow("start pattern wrong") << flipped(h, 0) << false << "";
    // Byte 18 is the first byte of the static CRC.
    QTest::newRow("static CRC wrong") << flipped(h, 18) << false << "";
    // Byte 5 is the low byte of the frequency, which is still covered by the unchanged static CRC.
    QTest::newRow("static field changed under its CRC") << flipped(h, 5) << false << "";
    QTest::newRow("dynamic CRC wrong") << flipped(h, h.size() - 1) << false << "";
    // Byte 33 is the high byte of the first track's down-sampling.
    QTest::newRow("track changed under the dynamic CRC") << flipped(h, 33) << false << "";
    QTest::newRow("zero tracks") << header({{kSerial, {}}}) << true << zeroTracks;
    // Only the part whose serial matches the parser's own is announced. The tracks under 0x1111
    // are skipped.
    QTest::newRow("two devices: the second one's serial and tracks")
        << header({{0x1111, kTracks}, {kSerial, {kTracks.at(1)}}}) << true
        << "freq c0ffee00000001 5e5e 100; track 211 4 4 3; complete c0ffee00000001 5e5e";
    // Device count 0 and an empty dynamic part: the frequency and completion are still announced,
    // with serial 0.
    QTest::newRow("no device at all") << header({}) << true << "freq 0 5e5e 100; complete 0 5e5e";
    QTest::newRow("cut off before the dynamic CRC") << h.left(h.size() - 1) << false << "";
    QTest::newRow("16 bytes: no offset tried") << h.left(16) << false << "";
    // The static part with its CRC, but not even the dynamic CRC.
    QTest::newRow("static part only") << h.left(20) << false << "";
    QTest::newRow("empty") << QByteArray() << false << "";
}

void tst_ParseHeader::search()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, found);
    QFETCH(QString, announced);

    ParseHeader parser(kSerial);
    Announcements a(&parser);
    // True exactly when at least one header passed both CRCs.
    QCOMPARE(parser.FindAndParseStaticHeaders(data), found);
    QCOMPARE(a.text(), announced);
}

void tst_ParseHeader::countsBeyondTheData()
{
    // Counts whose parts cannot be in the data are refused at once, however large, and
    // nothing is kept of them.
    QByteArray many = header({{kSerial, kTracks}}, kMeasurement, 0xFFFF);
    QByteArray longList = header({{kSerial, kTracks}});
    longList[28] = char(0xEA); // track count 0xEA03 instead of 3
    QByteArray oneTooMany = header({{kSerial, kTracks}});
    // A track count of 4 would read the two dynamic CRC bytes as part of a fourth track.
    oneTooMany[29] = char(4);

    // Even with 4096 padding bytes, 0xFFFF devices need at least 10 bytes each, 655350 in all, so
    // the count still exceeds the data.
    for (const QByteArray& data : {many, longList, oneTooMany, many + QByteArray(4096, '\0')}) {
        ParseHeader parser(kSerial);
        Announcements a(&parser);
        QVERIFY(!parser.FindAndParseStaticHeaders(data));
        QVERIFY(a.lines.isEmpty());
        QVERIFY(parser.getParsedTracks().isEmpty());
    }
}

void tst_ParseHeader::uploadOwnHeaderOnly_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("its own header") << asPage(header({{kSerial, kTracks}})) << true;
    QTest::newRow("another measurement's header")
        << asPage(header({{kSerial, kTracks}}, kMeasurement + 1)) << false;
    QTest::newRow("another device's header") << asPage(header({{kSerial + 1, kTracks}})) << false;
    // The foreign header comes first, and the search carries on to the next header in the same
    // page.
    QTest::newRow("its own after another's") << asPage(header({{kSerial + 1, kTracks}}) + header({{kSerial, kTracks}}))
                                             << true;
    QTest::newRow("erased page") << asPage({}) << false;
    // Byte 49 is the last byte of the 50-byte header's dynamic CRC.
    QTest::newRow("dynamic CRC wrong") << asPage(flipped(header({{kSerial, kTracks}}), 49)) << false;
}

void tst_ParseHeader::uploadOwnHeaderOnly()
{
    QFETCH(QByteArray, page);
    QFETCH(bool, accepted);

    // Block 3, page 7 is sent as the payload 00000307.
    UploadHeader upload(kSerial, FlashAddress(0, 3, 7), kMeasurement);
    const QByteArray request = upload.Compose();
    // Byte 5 of the composed request is its message number, and the reply must carry the same
    // number to be taken.
    QCOMPARE(request.mid(6), "<GetFlashPage>" + QByteArray::fromHex("00000307") + Message::kEndStreamToken);
    Announcements a(&upload);
    QSignalSpy aborted(&upload, &UploadHeader::uploadAborted);
    QSignalSpy done(&upload, &Message::messageDone);
    QSignalSpy failed(&upload, &Message::messageFailed);
    QCOMPARE(upload.tryToParse(pageReply(quint8(request.at(5)), page)), accepted);
    QCOMPARE(a.text(), accepted ? kAnnounced : QString());
    // Acceptance settles the message as done. Refusal fails it and reports uploadAborted with the
    // serial and the measurement.
    QCOMPARE(done.count(), accepted ? 1 : 0);
    QCOMPARE(failed.count(), accepted ? 0 : 1);
    QCOMPARE(aborted.count(), accepted ? 0 : 1);
    if (!accepted) {
        QCOMPARE(aborted.at(0).at(0).toULongLong(), kSerial);
        QCOMPARE(aborted.at(0).at(1).toULongLong(), kMeasurement);
    }
}

void tst_ParseHeader::uploadAgainstSensor()
{
    SensorBench bench;
    QVERIFY(bench.open());
    // Recorded at 250 Hz, which the announced frequency must reflect.
    QVERIFY(bench.sensor.recordMeasurement(0x77, kTracks, 250, 20));
    QVERIFY(bench.sensor.recordMeasurement(0x78, {kTracks.at(0)}, 100, 20));
    const SimulatedRecorder::Measurement* m = bench.sensor.recorder().measurement(0x77);

    auto* upload = new UploadHeader(bench.sensor.serial(), FlashAddress(m->startPacked()), 0x77);
    Announcements a(upload);
    QSignalSpy done(upload, &Message::messageDone);
    QVERIFY(bench.run(upload));
    QCOMPARE(done.count(), 1);
    QCOMPARE(a.text(), QStringLiteral("freq c0ffee00000001 77 250; track 110 2 1 0; track 211 4 4 3; "
                                      "track 350 0 2 0; complete c0ffee00000001 77"));

    // The other measurement's header page, asked for as this one's: refused.
    const SimulatedRecorder::Measurement* other = bench.sensor.recorder().measurement(0x78);
    // The address of 0x78's header page, but the request expects measurement 0x77, so the header
    // found there belongs to another measurement.
    auto* wrong = new UploadHeader(bench.sensor.serial(), FlashAddress(other->startPacked()), 0x77);
    QSignalSpy aborted(wrong, &UploadHeader::uploadAborted);
    QSignalSpy failed(wrong, &Message::messageFailed);
    QVERIFY(bench.run(wrong));
    QCOMPARE(aborted.count(), 1);
    QCOMPARE(failed.count(), 1);
}

void tst_ParseHeader::uploadRefused()
{
    SensorBench bench;
    QVERIFY(bench.open());
    SimulatedSensor::Fault refuse;
    refuse.kind = SimulatedSensor::FaultKind::Refuse;
    refuse.value = SimulatedSensor::ERROR_GET_FLASH_PAGE;
    bench.sensor.addFault(refuse);
    // The sensor's refusal fails the message without uploadAborted, unlike a header that does not
    // match.
    auto* upload = new UploadHeader(bench.sensor.serial(), FlashAddress(0, 3, 0), 0x77);
    QSignalSpy aborted(upload, &UploadHeader::uploadAborted);
    QSignalSpy failed(upload, &Message::messageFailed);
    QVERIFY(bench.run(upload));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(aborted.count(), 0);
}

QTEST_GUILESS_MAIN(tst_ParseHeader)
#include "tst_parseheader.moc"
