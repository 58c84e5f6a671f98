// Flash maintenance against the simulated sensor's flash image: block-by-block erases across
// block and unit ends, a stop below the start, a refusal midway; page reads one at a time and
// in bursts of one reply per page.

#include "Communication/LinkTiming.h"
#include "Communication/Messages/DeleteFlashBlock.h"
#include "Communication/Messages/GetFlashPage.h"
#include "Communication/Messages/GetFlashPages.h"
#include "Communication/Messages/GetState.h"
#include "MessageCapture.h"
#include "SensorBench.h"

#include <QLoggingCategory>
#include <QtTest>

namespace {
using Address = SimulatedFlash::Address;

// One written page in each of these blocks (unit, block), page 5.
const QVector<QPair<quint8, quint16>> kWrittenBlocks = {
    {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 9}, {0, 4094}, {0, 4095},
    {1, 0}, {1, 1}, {1, 4094}, {1, 4095}};

// Writes page 5 of every listed block; blockErase later reads page 5 to tell whether a block was
// erased.
void writeBlocks(SimulatedFlash& flash)
{
    for (const auto& b : kWrittenBlocks)
        flash.write({b.first, b.second, 5}, 0, QByteArray("recorded samples"));
}

// The payloads of the commands the sensor received with `token`, as hex, and their numbers.
QStringList payloadsOf(const SensorBench& bench, const QByteArray& token, QList<quint8>* numbers = nullptr)
{
    // Each entry of bench.received holds the command number at index 1, the token at index 2 and
    // the payload at index 3; numbers is filled only when a list is passed.
    QStringList payloads;
    for (const QList<QVariant>& call : bench.received) {
        if (call.at(2).toByteArray() != token)
            continue;
        payloads << QString::fromLatin1(call.at(3).toByteArray().toHex());
        if (numbers)
            *numbers << quint8(call.at(1).toUInt());
    }
    return payloads;
}
} // namespace

class tst_FlashMaintenance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void blockErase_data();
    void blockErase();
    void pageRead();
    void pageBursts_data();
    void pageBursts();
    void lostPageOfABurstIsAskedForAgain();
};

void tst_FlashMaintenance::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    LinkTiming::setTimeScaleForTests(0.1); // retries every 300 ms
}

void tst_FlashMaintenance::blockErase_data()
{
    // Packed as unit, block and page, e.g. 0x01000000 is unit 1, block 0, page 0, and unit 0,
    // block 4095 is 0x000FFF00.
    QTest::addColumn<quint32>("start"); // packed addresses
    QTest::addColumn<quint32>("stop");
    QTest::addColumn<int>("refuseAt");  // the command refused, counted from 0; -1: none
    QTest::addColumn<QStringList>("payloads");
    QTest::addColumn<bool>("done");

    // Each row lists the erase payloads the sensor must receive in order, and whether the message
    // must finish rather than fail.
    QTest::newRow("event-log block alone") << 0x00000200u << 0x00000200u << -1
                                           << QStringList{"00000200"} << true;
    QTest::newRow("across block ends") << 0x00000300u << 0x00000500u << -1
                                       << QStringList{"00000300", "00000400", "00000500"} << true;
    // Block 4095 of unit 0 is followed by block 0 of unit 1.
    QTest::newRow("across the unit end") << 0x000FFF00u << 0x01000000u << -1
                                         << QStringList{"000fff00", "01000000"} << true;
    // Both blocks are erased without the "Flash address overflow." message that is counted below.
    QTest::newRow("up to the last block of the flash") << 0x010FFE00u << 0x010FFF00u << -1
                                                       << QStringList{"010ffe00", "010fff00"} << true;
    QTest::newRow("stop below start: the start block only") << 0x00000900u << 0x00000300u << -1
                                                            << QStringList{"00000900"} << true;
    // Counted from 0, refuseAt 2 refuses the third command; nothing is sent after the refusal, and
    // the message fails.
    QTest::newRow("refused at the third block: two erased, no fourth")
        << 0x00000100u << 0x00000500u << 2 << QStringList{"00000100", "00000200", "00000300"}
        << false;
}

void tst_FlashMaintenance::blockErase()
{
    QFETCH(quint32, start);
    QFETCH(quint32, stop);
    QFETCH(int, refuseAt);
    QFETCH(QStringList, payloads);
    QFETCH(bool, done);

    SensorBench bench;
    writeBlocks(bench.sensor.flash());
    if (refuseAt >= 0) {
        SimulatedSensor::Fault refuse;
        refuse.kind = SimulatedSensor::FaultKind::Refuse;
        refuse.command = "<DeleteBlock>";
        refuse.value = SimulatedSensor::ERROR_DELETE_FLASH_PAGE;
        // The first refuseAt erase commands pass, then exactly one is refused.
        refuse.skip = refuseAt;
        refuse.times = 1;
        bench.sensor.addFault(refuse);
    }
    QVERIFY(bench.open());
    // Debug output is enabled only while the erase runs, so that the capture can see an overflow
    // message.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ndefault.debug=true"));
    MessageCapture log;
    auto* erase = new DeleteFlashBlock(bench.sensor.serial(), FlashAddress(start), FlashAddress(stop));
    QSignalSpy doneSpy(erase, &Message::messageDone);
    QSignalSpy failed(erase, &Message::messageFailed);
    QVERIFY(bench.run(erase));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    QList<quint8> numbers;
    QCOMPARE(payloadsOf(bench, "<DeleteBlock>", &numbers), payloads);
    for (int i = 1; i < numbers.size(); ++i)
        QCOMPARE(numbers.at(i), quint8(numbers.at(i - 1) + 1)); // each block a new transmission
    // The message must end exactly one way: done when every block was acknowledged, failed
    // otherwise.
    QCOMPARE(doneSpy.count(), done ? 1 : 0);
    QCOMPARE(failed.count(), done ? 0 : 1);
    QCOMPARE(log.countContaining("Flash address overflow."), 0);

    // Exactly the acknowledged blocks are erased.
    QStringList erased = payloads;
    if (refuseAt >= 0)
        erased = erased.mid(0, refuseAt);
    // Each written block must be gone exactly when its page-0 address is among the erased ones,
    // which catches missed erases and extra ones (e.g. block 9 when stop is below start).
    for (const auto& b : kWrittenBlocks) {
        const QString block = QString::fromLatin1(Address{b.first, b.second, 0}.toPayload().toHex());
        const bool gone = !bench.sensor.flash().isWritten({b.first, b.second, 5});
        QVERIFY2(gone == erased.contains(block), qPrintable(block));
    }
}

void tst_FlashMaintenance::pageRead()
{
    SensorBench bench;
    QByteArray page(2048, '\0');
    // The pattern i*7, truncated to a byte, makes a short or shifted reply fail the containment
    // check below.
    for (int i = 0; i < page.size(); ++i)
        page[i] = char(i * 7);
    bench.sensor.flash().write({0, 1, 0}, 0, page);
    QVERIFY(bench.open());
    QSignalSpy frames(&bench.driver, &SensorMessageDriver::frameReceived);
    auto* read = new GetFlashPage(bench.sensor.serial(), FlashAddress(0, 1, 0), FlashAddress(0, 1, 0));
    QSignalSpy done(read, &Message::messageDone);
    QVERIFY(bench.run(read));
    QCOMPARE(done.count(), 1);
    QCOMPARE(payloadsOf(bench, "<GetFlashPage>"), QStringList{"00000100"});
    // The first frame received must carry the tag followed by all 2048 bytes of the page.
    QVERIFY(frames.at(0).at(0).toByteArray().contains("<SndFlashPage>" + page));
}

void tst_FlashMaintenance::pageBursts_data()
{
    QTest::addColumn<quint32>("start");
    QTest::addColumn<quint32>("stop");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<int>("pages");

    // Blocks end at page 0x3F: 0x33C–0x33F is 4 pages and 0x400–0x405 is 6 more, so the first
    // burst holds 10 pages, followed by 0x406–0x40F and 0x410–0x414.
    QTest::newRow("25 pages across a block end: bursts of 10, 10 and 5")
        << 0x0000033Cu << 0x00000414u
        << QStringList{"0000033c00000405", "000004060000040f", "0000041000000414"} << 25;
    QTest::newRow("start equal to stop: one page") << 0x01000707u << 0x01000707u
                                                   << QStringList{"0100070701000707"} << 1;
    QTest::newRow("exactly one burst") << 0x00000300u << 0x00000309u
                                       << QStringList{"0000030000000309"} << 10;
    QTest::newRow("stop below start: the start page") << 0x00000500u << 0x00000300u
                                                      << QStringList{"0000050000000500"} << 1;
    QTest::newRow("up to the last page of the flash") << 0x010FFF3Eu << 0x010FFF3Fu
                                                      << QStringList{"010fff3e010fff3f"} << 2;
}

void tst_FlashMaintenance::pageBursts()
{
    QFETCH(quint32, start);
    QFETCH(quint32, stop);
    QFETCH(QStringList, requests);
    QFETCH(int, pages);

    SensorBench bench;
    QVERIFY(bench.open());
    QSignalSpy frames(&bench.driver, &SensorMessageDriver::frameReceived);
    const quint64 serial = bench.sensor.serial();
    auto* read = new GetFlashPages(serial, FlashAddress(start), FlashAddress(stop));
    QSignalSpy done(read, &Message::messageDone);
    QVERIFY(bench.run(read));
    QCOMPARE(done.count(), 1);
    QCOMPARE(payloadsOf(bench, "<GetFlashPages>"), requests);
    QCOMPARE(frames.count(), pages);

    // One "<SndFlashPage>" per page, numbered on; the next message continues behind them.
    quint8 expected = quint8(bench.received.at(0).at(1).toUInt());
    for (int i = 0; i < pages; ++i) {
        const QByteArray frame = frames.at(i).at(0).toByteArray();
        QVERIFY(frame.mid(6).startsWith("<SndFlashPage>"));
        QCOMPARE(quint8(frame.at(5)), expected++);
    }
    // The command after the burst must carry the number that follows the last page.
    QVERIFY(bench.run(new GetState(serial)));
    QCOMPARE(quint8(bench.received.constLast().at(1).toUInt()), expected);
}

void tst_FlashMaintenance::lostPageOfABurstIsAskedForAgain()
{
    SensorBench bench;
    SimulatedSensor::Fault lost;
    lost.kind = SimulatedSensor::FaultKind::Silence;
    lost.command = "<GetFlashPages>";
    lost.skip = 3; // the fourth page of the first burst
    lost.times = 1;
    bench.sensor.addFault(lost);
    QVERIFY(bench.open());

    auto* read = new GetFlashPages(bench.sensor.serial(), FlashAddress(0, 3, 0), FlashAddress(0, 3, 14));
    QSignalSpy done(read, &Message::messageDone);
    // The lost page must cause exactly one timeout, and the read must still finish.
    QSignalSpy timeout(read, &Message::messageTimeout);
    QVERIFY(bench.run(read));
    QCOMPARE(done.count(), 1);
    QCOMPARE(timeout.count(), 1);
    QList<quint8> numbers;
    // Asked again from the lost page, with the number that page was expected with.
    QCOMPARE(payloadsOf(bench, "<GetFlashPages>", &numbers),
             (QStringList{"0000030000000309", "000003030000030c", "0000030d0000030e"}));
    // The second request carries the number the lost fourth page was expected with, three after
    // the first; the third follows its ten pages.
    QCOMPARE(numbers.at(1), quint8(numbers.at(0) + 3));
    QCOMPARE(numbers.at(2), quint8(numbers.at(1) + 10));
}

QTEST_GUILESS_MAIN(tst_FlashMaintenance)
#include "tst_flashmaintenance.moc"
