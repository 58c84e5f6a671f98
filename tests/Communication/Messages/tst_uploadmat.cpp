// The allocation-table walk: which entries of a page count, where the walk goes next and where
// it stops, and the walk over the simulated sensor's table.

#include "Communication/LinkTiming.h"
#include "Communication/Messages/UploadMAT.h"
#include "FlashBytes.h"
#include "MessageCapture.h"
#include "SensorBench.h"
#include "SimulatedSensorFormat.h"

#include <QLoggingCategory>
#include <QtTest>

namespace {
// The packed address keeps the page in the low byte and the block in the two bytes above it, so
// kData + n is page n of block 3. In the same way, 0x00000101 is page 1 of block 1.
constexpr quint32 kData = 0x00000300;    // (0,3,0), the first data page
// The stop an entry gets when its stop part is missing or fails its check: the highest block and
// the last page, 63.
constexpr quint32 kOpenStop = 0x010FFF3F; // (1,4095,63)

quint64 freshSerial()
{
    static quint64 next = Q_UINT64_C(0x00E0000000000000);
    return ++next;
}

using FlashBytes::pageReply;

QByteArray erasedPage()
{
    return QByteArray(2048, char(0xFF));
}

QByteArray closed(quint64 id, quint32 start, quint32 stop)
{
    return SimulatedSensorFormat::matEntry(id, start, stop, true);
}

QByteArray open(quint64 id, quint32 start)
{
    return SimulatedSensorFormat::matEntry(id, start, 0, false);
}

// XOR with 0x5A always changes the byte. The rows flip byte 3 (inside the id), byte 12 (the start
// part's check) or byte 18 (the stop part's check).
QByteArray flipped(QByteArray bytes, int at)
{
    bytes[at] = char(bytes.at(at) ^ 0x5A);
    return bytes;
}

// A page with the entries in the given slots.
QByteArray page(const QList<QPair<int, QByteArray>>& entries)
{
    QByteArray out = erasedPage();
    for (const auto& e : entries)
        out.replace(e.first * 20, e.second.size(), e.second);
    return out;
}

// Each entry becomes id:start-stop in hex, in the map's key order. An empty map gives an empty
// string, which the rows use for "nothing found".
QString describe(const MeasurementAddressMap& map)
{
    QStringList out;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out << QStringLiteral("%1:%2-%3").arg(it.key(), 0, 16).arg(it->first, 0, 16).arg(it->second, 0, 16);
    return out.join(QLatin1Char(' '));
}
} // namespace

class tst_UploadMAT : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // failures() lowers the scale; this puts it back, so the next case runs with the scale set in
    // initTestCase.
    void cleanup() { LinkTiming::setTimeScaleForTests(kScale); }

    void composedRequest();
    void entries_data();
    void entries();
    void walkSteps();
    void resetStartsAgain();

    void againstSensor_data();
    void againstSensor();
    void fullTableStopsBeforeEventLog();
    void failures_data();
    void failures();

private:
    static constexpr double kScale = 0.02;
};

void tst_UploadMAT::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    LinkTiming::setTimeScaleForTests(kScale);
}

void tst_UploadMAT::composedRequest()
{
    const quint64 serial = freshSerial();
    UploadMAT mat(serial);
    // The first request asks for 00 00 01 00, page 0 of block 1, where the table begins.
    QCOMPARE(mat.Compose(), Message::kStartStreamToken + char(0) + "<GetFlashPage>"
                                + QByteArray::fromHex("00000100") + Message::kEndStreamToken);
}

void tst_UploadMAT::entries_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("found");
    QTest::addColumn<bool>("nextPage");

    const QByteArray a = closed(0x11, kData, kData + 5);
    QTest::newRow("complete entry") << page({{0, a}}) << "11:300-305" << true;
    QTest::newRow("open entry: stop is the last page of the flash")
        << page({{3, open(0x12, kData + 9)}}) << "12:309-10fff3f" << true;
    // Only the stop part is rejected. The entry is kept as an open one, with kOpenStop as its
    // stop.
    QTest::newRow("stop CRC wrong: an open entry") << page({{0, flipped(a, 18)}})
                                                   << "11:300-10fff3f" << true;
    QTest::newRow("start CRC wrong: skipped") << page({{0, flipped(a, 12)}}) << "" << false;
    QTest::newRow("id changed under its CRC: skipped") << page({{0, flipped(a, 3)}}) << "" << false;
    QTest::newRow("id 0: skipped") << page({{0, closed(0, kData, kData + 1)}}) << "" << false;
    QTest::newRow("start address 0: skipped") << page({{0, closed(0x13, 0, kData)}}) << "" << false;
    QTest::newRow("sound stop part with stop 0: skipped") << page({{0, closed(0x14, kData, 0)}})
                                                          << "" << false;
    // The map is keyed by id, so slot 7, read after slot 0, replaces it.
    QTest::newRow("duplicate id: the later entry wins")
        << page({{0, closed(0x15, kData, kData + 1)}, {7, closed(0x15, kData + 2, kData + 4)}})
        << "15:302-304" << true;
    QTest::newRow("only the last slot, offset 2020") << page({{101, a}}) << "11:300-305" << true;
    QTest::newRow("entries among damaged ones")
        << page({{0, flipped(a, 12)}, {1, closed(0x16, kData + 6, kData + 7)}, {2, closed(0, 1, 2)}})
        << "16:306-307" << true;
    // Start 0x100 is page 0 of block 1, below data block 3, so the entry is rejected.
    QTest::newRow("start before the data blocks: skipped")
        << page({{0, closed(0x17, 0x00000100, 0x00000101)}}) << "" << false;
    QTest::newRow("stop before start: skipped") << page({{0, closed(0x18, kData + 5, kData)}})
                                                << "" << false;
    // The top byte 0x02 lies past 0x01, the highest one that kOpenStop uses.
    QTest::newRow("stop outside the flash: skipped")
        << page({{0, closed(0x19, kData, 0x02000000)}}) << "" << false;
    // Page 0x40 is 64, one past the last page, 63, of a block.
    QTest::newRow("start outside the flash: skipped") << page({{0, open(0x1A, 0x0000FF40)}}) << ""
                                                      << false;
    // No valid entry at all: the walk ends on the first page and reports an empty table once.
    QTest::newRow("erased page") << erasedPage() << "" << false;
    QTest::newRow("zero page: id 0 everywhere") << QByteArray(2048, '\0') << "" << false;
}

void tst_UploadMAT::entries()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, found);
    QFETCH(bool, nextPage);

    UploadMAT mat(freshSerial());
    QSignalSpy complete(&mat, &UploadMAT::deviceMATcomplete);
    MessageCapture log;
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ndefault.debug=true"));
    mat.Compose();
    QVERIFY(mat.tryToParse(pageReply(0, data)));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    QCOMPARE(describe(mat.getMeasurementsOnDevice()), found);
    QCOMPARE(mat.reschedule(), nextPage);
    QCOMPARE(mat.done(), !nextPage);
    // deviceMATcomplete fires once, and only when the walk ends. Its second argument carries the
    // map that was collected.
    QCOMPARE(complete.count(), nextPage ? 0 : 1);
    // "empty mat?" is logged exactly when the page yields no entry.
    QCOMPARE(log.countContaining(QStringLiteral("empty mat?")), found.isEmpty() ? 1 : 0);
    if (!nextPage)
        QCOMPARE(describe(complete.at(0).at(1).value<MeasurementAddressMap>()), found);
}

void tst_UploadMAT::walkSteps()
{
    UploadMAT mat(freshSerial());
    QSignalSpy complete(&mat, &UploadMAT::deviceMATcomplete);
    QByteArray request = mat.Compose();
    // A page with one valid entry keeps the walk going.
    QVERIFY(mat.tryToParse(pageReply(0, page({{0, closed(0x21, kData, kData + 1)}}))));
    QVERIFY(mat.reschedule());
    // The next request asks for the next page, under the next number.
    request = mat.Compose();
    QCOMPARE(request.mid(6, 14), QByteArray("<GetFlashPage>"));
    // The six header bytes and the 14-byte command put the address at bytes 20 to 23, now page 1
    // of block 1.
    QCOMPARE(request.mid(20, 4), QByteArray::fromHex("00000101"));
    QVERIFY(mat.tryToParse(pageReply(1, page({{0, closed(0x22, kData + 2, kData + 3)}}))));
    mat.Compose();
    // The erased page ends the walk. The reported map then holds the entries from both earlier
    // pages.
    QVERIFY(mat.tryToParse(pageReply(2, erasedPage())));
    QVERIFY(mat.done());
    QCOMPARE(complete.count(), 1);
    QCOMPARE(describe(complete.at(0).at(1).value<MeasurementAddressMap>()),
             QStringLiteral("21:300-301 22:302-303"));
}

void tst_UploadMAT::resetStartsAgain()
{
    UploadMAT mat(freshSerial());
    mat.Compose();
    QVERIFY(mat.tryToParse(pageReply(0, page({{0, closed(0x31, kData, kData)}}))));
    // After a page with an entry, the current address has moved on to the next page.
    QCOMPARE(mat.getCurrentAddress().getPage(), quint8(1));
    mat.reset();
    // reset() returns the walk to page 0 of block 1, empties the map and clears done.
    QCOMPARE(mat.getCurrentAddress().toQuint32(), quint32(0x00000100));
    QVERIFY(mat.getMeasurementsOnDevice().isEmpty());
    QVERIFY(!mat.done());
    QCOMPARE(mat.getDeviceSerial(), quint64(0)); // the owner sets the serial after a reset
}

void tst_UploadMAT::againstSensor_data()
{
    QTest::addColumn<int>("complete");
    QTest::addColumn<bool>("leaveOpen");
    QTest::addColumn<int>("requests");
    // Requests are the pages with entries plus the erased page that ends the walk.
    QTest::newRow("empty table: one request") << 0 << false << 1;
    QTest::newRow("one measurement") << 1 << false << 2;
    QTest::newRow("one complete, one open") << 1 << true << 2;
    // At 102 slots a page, 103 entries fill page 0 and start page 1, so page 2 ends the walk:
    // three requests.
    QTest::newRow("103 measurements over two pages") << 103 << false << 3;
}

void tst_UploadMAT::againstSensor()
{
    QFETCH(int, complete);
    QFETCH(bool, leaveOpen);
    QFETCH(int, requests);

    SensorBench bench;
    QVERIFY(bench.open());
    const QVector<SimulatedTrack> tracks = {SimulatedTrack{0x111, 1, 1, 0, 2}};
    for (int i = 0; i < complete; ++i)
        QVERIFY(bench.sensor.recordMeasurement(quint64(0x100 + i), tracks, 100, quint32(i % 3) * 500));
    if (leaveOpen) {
        // A measurement that is begun and given ticks but never closed appears as an open entry,
        // with kOpenStop as its stop.
        QVERIFY(bench.sensor.recorder().begin(0x999, 100, 0, bench.sensor.serial(), tracks, true));
        for (quint32 t = 0; t < 200; ++t)
            bench.sensor.recorder().appendTick(t);
    }

    auto* mat = new UploadMAT(bench.sensor.serial());
    QSignalSpy done(mat, &UploadMAT::deviceMATcomplete);
    QVERIFY(bench.run(mat));
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toULongLong(), bench.sensor.serial());
    QCOMPARE(bench.payloadsOf("<GetFlashPage>").size(), requests);

    QStringList expected;
    for (const SimulatedRecorder::Measurement& m : bench.sensor.recorder().measurements())
        expected << QStringLiteral("%1:%2-%3").arg(m.id, 0, 16).arg(m.startPacked(), 0, 16)
                        .arg(m.closed ? m.stopPacked() : kOpenStop, 0, 16);
    // Both lists are sorted because the map orders by id while the recorder keeps its own order.
    expected.sort();
    QStringList got = describe(done.at(0).at(1).value<MeasurementAddressMap>()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    got.sort();
    QCOMPARE(got, expected);
}

void tst_UploadMAT::fullTableStopsBeforeEventLog()
{
    SensorBench bench;
    QVERIFY(bench.open());
    // 64 full table pages; the first event-log page holds bytes that would read as entries.
    for (quint8 p = 0; p < 64; ++p) {
        QByteArray bytes;
        for (int slot = 0; slot < 102; ++slot) {
            // The slot is below 102, so p * 1000 + slot + 1 is unique and never 0. Page 3, slot 5,
            // for example, gives id 3006.
            const quint64 id = quint64(p) * 1000 + quint64(slot) + 1;
            bytes += closed(id, kData + quint32(slot % 64), kData + quint32(slot % 64));
        }
        SimulatedFlash::Address at;
        at.block = 1;
        at.page = p;
        bench.sensor.flash().write(at, 0, bytes);
    }
    SimulatedFlash::Address log;
    log.block = 2;
    // The entry at page 0 of block 2 would be valid, so its absence from the result shows that the
    // walk never read past block 1.
    bench.sensor.flash().write(log, 0, closed(0xEEEE, kData, kData));

    auto* mat = new UploadMAT(bench.sensor.serial());
    QSignalSpy done(mat, &UploadMAT::deviceMATcomplete);
    QVERIFY(bench.run(mat, 60000));
    QCOMPARE(done.count(), 1);
    const QList<QByteArray> asked = bench.payloadsOf("<GetFlashPage>");
    QCOMPARE(asked.size(), 64);
    // 0x0000013f is page 63 of block 1, the last page of the table.
    QCOMPARE(asked.last(), QByteArray::fromHex("0000013f"));
    const MeasurementAddressMap found = done.at(0).at(1).value<MeasurementAddressMap>();
    // Every slot counts: 64 pages times 102 slots gives 6528 entries.
    QCOMPARE(found.size(), 64 * 102);
    QVERIFY(!found.contains(0xEEEE));
}

void tst_UploadMAT::failures_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("skip");
    using K = SimulatedSensor::FaultKind;
    // Per the row names, skip 0 makes the fault hit the first page request and skip 1 the second.
    QTest::newRow("refusal of the first page") << int(K::Refuse) << int(SimulatedSensor::ERROR_GET_FLASH_PAGE) << 0;
    QTest::newRow("refusal of the second page") << int(K::Refuse) << int(SimulatedSensor::ERROR_GET_FLASH_PAGE) << 1;
    QTest::newRow("page one byte short") << int(K::WrongLength) << -1 << 0;
    QTest::newRow("no answer at all") << int(K::Silence) << 0 << 0;
}

void tst_UploadMAT::failures()
{
    QFETCH(int, kind);
    QFETCH(int, value);
    QFETCH(int, skip);

    LinkTiming::setTimeScaleForTests(0.0005); // 5 ms between tries
    SensorBench bench;
    QVERIFY(bench.open());
    // One entry on page 0 makes the walk ask for page 1, so a fault on the second request is
    // reached.
    QVERIFY(bench.sensor.recordMeasurement(0x41, {SimulatedTrack{}}, 100, 10));
    SimulatedSensor::Fault fault;
    fault.kind = SimulatedSensor::FaultKind(kind);
    fault.command = "<GetFlashPage>";
    fault.value = value;
    fault.skip = skip;
    bench.sensor.addFault(fault);

    auto* mat = new UploadMAT(bench.sensor.serial());
    QSignalSpy complete(mat, &UploadMAT::deviceMATcomplete);
    QSignalSpy failed(mat, &Message::messageFailed);
    QVERIFY(bench.run(mat));
    // Each fault ends the walk with exactly one failure and no table report.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(complete.count(), 0);
}

QTEST_GUILESS_MAIN(tst_UploadMAT)
#include "tst_uploadmat.moc"
