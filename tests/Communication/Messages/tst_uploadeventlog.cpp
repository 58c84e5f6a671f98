// The event-log walk: the entries it writes out with their names and arguments, where it stops,
// and the walk over the simulated sensor's log.

#include "Communication/LinkTiming.h"
#include "Communication/Messages/UploadEventLog.h"
#include "FlashBytes.h"
#include "MessageCapture.h"
#include "SensorBench.h"
#include "SimulatedSensorFormat.h"

#include <QLoggingCategory>
#include <QtTest>

namespace {
// Each call returns a serial one above the previous call's, so no two messages built in this run
// share one; the first call returns the base plus one.
quint64 freshSerial()
{
    static quint64 next = Q_UINT64_C(0x00E1000000000000);
    return ++next;
}

using FlashBytes::pageReply;

// The entry bytes go at offset 0 and the rest of the 2048 bytes stays 0xFF, the erased value the
// walk has to skip over. Entries longer than 2048 bytes would make the page longer.
QByteArray page(const QByteArray& entries)
{
    QByteArray out(2048, char(0xFF));
    out.replace(0, entries.size(), entries);
    return out;
}

// Turns every debug category off, then turns the default category back on when on is true. Debug
// lines therefore reach a capture only while this is switched on.
void showDebug(bool on)
{
    QLoggingCategory::setFilterRules(on ? QStringLiteral("*.debug=false\ndefault.debug=true")
                                        : QStringLiteral("*.debug=false"));
}
} // namespace

class tst_UploadEventLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void entries_data();
    void entries();
    void walkEnds_data();
    void walkEnds();
    void againstSensor();
};

void tst_UploadEventLog::initTestCase()
{
    showDebug(false);
    // No case waits for a retry: full intervals keep a slow reply from being asked for twice.
    LinkTiming::setTimeScaleForTests(1.0);
}

void tst_UploadEventLog::entries_data()
{
    QTest::addColumn<QByteArray>("entries");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("nextPage");

    const auto entry = SimulatedSensorFormat::eventEntry;
    const QString head = QStringLiteral(" EventLog Entry found. Time:  ");
    QTest::newRow("power state with its state name") << entry(1234, 8, 3)
        << QStringList{head + "1234  EventId:  8 Event Name:  \"PowerState changed\"  EventArgument:  \"DeepSleep\""}
        << true;
    QTest::newRow("unknown power state") << entry(1, 8, 9)
        << QStringList{head + "1  EventId:  8 Event Name:  \"PowerState changed\"  EventArgument:  \"Unknown Activity State\""}
        << true;
    QTest::newRow("motion-sensor mode 5 is unknown") << entry(2, 64, 5)
        << QStringList{head + "2  EventId:  64 Event Name:  \"MPU mode changed\"  EventArgument:  \"Unknown MPU mode: 5\""}
        << true;
    QTest::newRow("id 3 is no event; argument as a number") << entry(3, 3, 7)
        << QStringList{head + "3  EventId:  3 Event Name:  \"Unknown Event\"  EventArgument:  7"} << true;
    // Ten bytes make one entry. With every byte zero, the stored CRC of 0 matches, so the entry
    // counts as valid and is shown with id 0.
    QTest::newRow("eight zero bytes and CRC 0 pass") << QByteArray(10, '\0')
        << QStringList{head + "0  EventId:  0 Event Name:  \"Unknown Event\"  EventArgument:  0"} << true;
    QByteArray damaged = entry(5, 1, 0);
    // Flips one bit in the last of the entry's ten bytes, so its stored check no longer matches.
    damaged[9] = char(damaged.at(9) ^ 1);
    QTest::newRow("CRC wrong: skipped, the next one shown") << damaged + entry(6, 4, 1)
        << QStringList{head + "6  EventId:  4 Event Name:  \"Recording changed\"  EventArgument:  1"} << true;
    QTest::newRow("no valid entry: the walk ends") << damaged << QStringList() << false;
    // At ten bytes an entry, slot 203 (offset 2030 to 2039) is the last whole one in a 2048-byte
    // page. The 0xFF filler before it has to be passed over without ending the walk.
    QByteArray last(2030, char(0xFF));
    QTest::newRow("only the last entry, offset 2030") << last + entry(9, 1, 0)
        << QStringList{head + "9  EventId:  1 Event Name:  \"Device Booted\"  EventArgument:  0"} << true;
}

void tst_UploadEventLog::entries()
{
    QFETCH(QByteArray, entries);
    QFETCH(QStringList, lines);
    QFETCH(bool, nextPage);

    UploadEventLog log(freshSerial());
    const QByteArray request = log.Compose();
    // The address bytes 00 00 02 00 are page 0 of block 2, the block that walkEnds fills with
    // entries.
    QCOMPARE(request.mid(6), "<GetFlashPage>" + QByteArray::fromHex("00000200") + Message::kEndStreamToken);
    QStringList shown;
    {
        MessageCapture capture;
        // Debug output is on only around the parse, so the capture holds just the lines that
        // parsing this page writes.
        showDebug(true);
        QVERIFY(log.tryToParse(pageReply(0, page(entries))));
        showDebug(false);
        for (const QString& m : capture.messages) {
            if (m.startsWith(QStringLiteral(" EventLog Entry found.")))
                shown << m;
        }
        // The walk reports its decision exactly once per page; true means another page will be
        // asked for.
        QCOMPARE(capture.countContaining(QStringLiteral(" Upload a next Event Log Page?  ")
                                         + (nextPage ? "true" : "false")), 1);
    }
    QCOMPARE(shown, lines);
    // reschedule() and done() are opposites. A page with at least one valid entry keeps the walk
    // going, and a page without one ends it.
    QCOMPARE(log.reschedule(), nextPage);
    QCOMPARE(log.done(), !nextPage);
}

void tst_UploadEventLog::walkEnds_data()
{
    QTest::addColumn<int>("validPages");
    QTest::addColumn<int>("requests");
    QTest::newRow("empty log: one request") << 0 << 1;
    QTest::newRow("three pages") << 3 << 4;
    // Each requested page that holds an entry leads to one more request, so requests = validPages
    // + 1. With all 64 pages of block 2 valid, the walk stops after page 63 and makes no 65th
    // request.
    QTest::newRow("full log stops before the data blocks") << 64 << 64;
}

void tst_UploadEventLog::walkEnds()
{
    QFETCH(int, validPages);
    QFETCH(int, requests);

    SensorBench bench;
    QVERIFY(bench.open());
    bench.sensor.flash().eraseBlock(0, 2); // without the entry of its start
    // One entry per page of block 2, starting at page 0, with the page number as its time.
    for (int p = 0; p < validPages; ++p) {
        SimulatedFlash::Address at;
        at.block = 2;
        at.page = quint8(p);
        bench.sensor.flash().write(at, 0, SimulatedSensorFormat::eventEntry(quint32(p), 1, 0));
    }
    // The first data page holds bytes that would read as an entry.
    SimulatedFlash::Address data;
    data.block = 3;
    bench.sensor.flash().write(data, 0, SimulatedSensorFormat::eventEntry(99, 1, 0));

    auto* log = new UploadEventLog(bench.sensor.serial());
    QSignalSpy done(log, &Message::messageDone);
    QVERIFY(bench.run(log, 60000));
    const QList<QByteArray> asked = bench.payloadsOf("<GetFlashPage>");
    QCOMPARE(asked.size(), requests);
    QCOMPARE(asked.first(), QByteArray::fromHex("00000200"));
    // 00 00 03 00 is page 0 of block 3, where the planted entry lies, and it must never be asked
    // for.
    QVERIFY(!asked.contains(QByteArray::fromHex("00000300")));
    QCOMPARE(done.count(), 0); // the walk reports nothing
}

void tst_UploadEventLog::againstSensor()
{
    SensorBench bench;
    QVERIFY(bench.open());
    // Its start is logged already.
    for (int i = 0; i < 250; ++i) // over two pages
        bench.sensor.logEvent(SimulatedSensor::EventRecording, quint16(i % 2));
    QCOMPARE(bench.sensor.recorder().eventCount(), 251);

    auto* log = new UploadEventLog(bench.sensor.serial());
    MessageCapture capture;
    showDebug(true);
    QVERIFY(bench.run(log));
    showDebug(false);
    QCOMPARE(bench.payloadsOf("<GetFlashPage>").size(), 3);
    QCOMPARE(capture.countContaining(QStringLiteral("Event Name:  \"Device Booted\"")), 1);
    // All 250 logged events are recording changes, whichever argument, 0 or 1, they alternate
    // between.
    QCOMPARE(capture.countContaining(QStringLiteral("Event Name:  \"Recording changed\"")), 250);
}

QTEST_GUILESS_MAIN(tst_UploadEventLog)
#include "tst_uploadeventlog.moc"
