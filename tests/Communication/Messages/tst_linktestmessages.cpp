// The link and protocol test messages against the simulated sensor: free-form messages, an
// unknown command, the hundred-block bulk transfer and the pattern page read.

#include "Communication/LinkTiming.h"
#include "Communication/Messages/GetComTest.h"
#include "Communication/Messages/GetFlashPageTest.h"
#include "Communication/Messages/GetState.h"
#include "Communication/Messages/InvalidMessage.h"
#include "Communication/Messages/TestMessage.h"
#include "SensorBench.h"

#include <QLoggingCategory>
#include <QtTest>

namespace {
// Each call returns a serial that no earlier call returned. That makes the per-serial frame count
// that comTestCounting relies on start at 0 for it.
quint64 freshSerial()
{
    // The counter is static, so it survives across data rows and test functions; the first call
    // returns the base plus one.
    static quint64 next = Q_UINT64_C(0x00C0000000000000);
    return ++next;
}

// This is the data block fed as every com-test reply. A reply whose block differs, as the bad row
// makes it at byte 1000, makes tryToParse return false.
QByteArray comBlock()
{
    return QByteArray(4096, '{');
}
} // namespace

class tst_LinkTestMessages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Resets the process-wide time scale after every test function, so each one starts with the
    // same scaled retry timing.
    void cleanup() { LinkTiming::setTimeScaleForTests(kScale); }

    void freeFormMessages_data();
    void freeFormMessages();
    void unknownCommand_data();
    void unknownCommand();
    void comTestCounting_data();
    void comTestCounting();
    void comTestAgainstSensor_data();
    void comTestAgainstSensor();
    void patternPage_data();
    void patternPage();

private:
    static constexpr double kScale = 0.1; // retries every 300 ms instead of 3000 ms
};

void tst_LinkTestMessages::initTestCase()
{
    // The filter is process-wide and hides only debug lines; warnings stay visible.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    LinkTiming::setTimeScaleForTests(kScale);
}

void tst_LinkTestMessages::freeFormMessages_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("accepted");

    const QByteArray first = QByteArray::fromHex("00000100");
    QTest::newRow("one page") << "<GetFlashPage>" << "<SndFlashPage>" << first << 2048 << true;
    QTest::newRow("page beyond the flash") << "<GetFlashPage>" << "<SndFlashPage>"
                                           << QByteArray::fromHex("02000000") << 2048 << false;
    QTest::newRow("range read, stop below start") << "<GetFlashPages>" << "<SndFlashPage>"
                                                  << QByteArray::fromHex("0000050000000300") << 2048
                                                  << false;
    QTest::newRow("range read of 65 pages") << "<GetFlashPages>" << "<SndFlashPage>"
                                            << QByteArray::fromHex("0000030000000400") << 2048 << false;
    // A page-range command with no payload, answered by the older reply token, is accepted. The
    // other range rows carry payloads and are refused.
    QTest::newRow("older range read without payload") << "<GetFlashPages>" << "<SndFlashPages>"
                                                      << QByteArray() << 2048 << true;
    QTest::newRow("page read with a short address") << "<GetFlashPage>" << "<SndFlashPage>"
                                                    << QByteArray::fromHex("000001") << 2048 << false;
}

void tst_LinkTestMessages::freeFormMessages()
{
    QFETCH(QString, command);
    QFETCH(QString, reply);
    QFETCH(QByteArray, payload);
    QFETCH(int, length);
    QFETCH(bool, accepted);

    SensorBench bench;
    QVERIFY(bench.open());
    // length is narrowed to quint16, which holds 2048 unchanged.
    auto* m = new TestMessage(bench.sensor.serial(), command, reply, payload, quint16(length));
    QSignalSpy done(m, &Message::messageDone);
    QSignalSpy failed(m, &Message::messageFailed);
    // run must report success for refused rows as well; the outcome is read only from the two
    // spies.
    QVERIFY(bench.run(m));
    QCOMPARE(done.count(), accepted ? 1 : 0);
    QCOMPARE(failed.count(), accepted ? 0 : 1);
    // Every row, accepted or refused, gives exactly one received command, so a refusal ends the
    // message without a resend.
    QCOMPARE(bench.received.count(), 1);
    // Element 2 of each received entry is the command token and element 3 its payload. The payload
    // therefore reaches the sensor as given, an empty one included.
    QCOMPARE(bench.received.at(0).at(2).toByteArray(), command.toUtf8());
    QCOMPARE(bench.received.at(0).at(3).toByteArray(), payload);
}

void tst_LinkTestMessages::unknownCommand_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("sends");
    QTest::addColumn<int>("timeouts");

    QTest::newRow("refused: fails at once") << false << 1 << 0;
    // Twenty sends with nineteen time-outs: the expiry after the last send reports failure instead
    // of another time-out.
    QTest::newRow("no answer: 20 sends, then fails") << true << 20 << 19;
}

void tst_LinkTestMessages::unknownCommand()
{
    QFETCH(bool, silent);
    QFETCH(int, sends);
    QFETCH(int, timeouts);

    SensorBench bench;
    if (silent) {
        // The fault is added before open, so the sensor answers nothing during this run.
        SimulatedSensor::Fault silence;
        silence.kind = SimulatedSensor::FaultKind::Silence;
        bench.sensor.addFault(silence);
    }
    QVERIFY(bench.open());
    auto* m = new InvalidMessage(bench.sensor.serial());
    QSignalSpy failed(m, &Message::messageFailed);
    QSignalSpy timeout(m, &Message::messageTimeout);
    // 100 ms between sends, scaled: the twenty sends take a fraction of a second.
    QVERIFY(bench.run(m));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(timeout.count(), timeouts);
    // framesWritten counts the driver's sends at once. The sensor's own record, checked next, may
    // trail behind, hence the polling wait of up to 20 s.
    QCOMPARE(bench.driver.framesWritten(), sends);
    QTRY_COMPARE_WITH_TIMEOUT(bench.received.count(), sends, 20000);
    QCOMPARE(bench.receivedTokens().constFirst(), QByteArray("<FooBarz>"));
}

void tst_LinkTestMessages::comTestCounting_data()
{
    QTest::addColumn<int>("badBlock"); // 1-based; 0: none
    QTest::addColumn<int>("blocks");   // replies fed
    QTest::addColumn<bool>("done");
    QTest::addColumn<bool>("failed");

    QTest::newRow("99 good replies: still waiting") << 0 << 99 << false << false;
    QTest::newRow("100 good replies: done") << 0 << 100 << true << false;
    // The bad row still expects getBlocksReceived to reach 37, so the rejected block is counted
    // even though the message fails.
    QTest::newRow("37th reply with one byte 0x7A fails") << 37 << 37 << false << true;
}

void tst_LinkTestMessages::comTestCounting()
{
    QFETCH(int, badBlock);
    QFETCH(int, blocks);
    QFETCH(bool, done);
    QFETCH(bool, failed);

    // The fresh serial starts its count at 0, so the 200 GetState composes take numbers 0 to 199
    // and leave 200 for the command.
    const quint64 serial = freshSerial();
    // 200 requests before it: the command goes out as number 200.
    for (int i = 0; i < 200; ++i)
        GetState(serial).Compose();
    GetComTest test(serial);
    QSignalSpy doneSpy(&test, &Message::messageDone);
    QCOMPARE(test.Compose(), sensorFrame(200, "<GetComTest>"));
    // Reply i carries 200 + i - 1 cut to 8 bits: i = 56 gives 255, i = 57 gives 0 and i = 100
    // gives 43.
    for (int i = 1; i <= blocks; ++i) {
        QByteArray data = comBlock();
        // The changed byte makes only this reply fail to parse; every other reply must parse.
        if (i == badBlock)
            data[1000] = char(0x7A);
        // Numbered on from the command's number, past 255.
        QCOMPARE(test.tryToParse(sensorFrame(quint8(200 + i - 1), "<SndComTest>", data)), i != badBlock);
    }
    QCOMPARE(test.getBlocksReceived(), quint32(blocks));
    // done comes only with the hundredth good reply; after 99 the message is neither done nor
    // failed.
    QCOMPARE(test.done(), done);
    QCOMPARE(test.failed(), failed);
    QCOMPARE(doneSpy.count(), done ? 1 : 0);
}

void tst_LinkTestMessages::comTestAgainstSensor_data()
{
    QTest::addColumn<int>("lostReply"); // 0-based reply the sensor does not send; -1: none
    QTest::addColumn<int>("commands");

    QTest::newRow("hundred blocks") << -1 << 1;
    QTest::newRow("reply 50 lost: asked again with the number reached") << 50 << 2;
}

void tst_LinkTestMessages::comTestAgainstSensor()
{
    QFETCH(int, lostReply);
    QFETCH(int, commands);

    SensorBench bench;
    if (lostReply >= 0) {
        // The silence applies only to GetComTest, lets lostReply replies pass first and hits once.
        // So exactly the reply with that 0-based index is lost.
        SimulatedSensor::Fault lost;
        lost.kind = SimulatedSensor::FaultKind::Silence;
        lost.command = "<GetComTest>";
        lost.skip = lostReply;
        lost.times = 1;
        bench.sensor.addFault(lost);
    }
    QVERIFY(bench.open());
    auto* test = new GetComTest(bench.sensor.serial());
    QSignalSpy done(test, &Message::messageDone);
    QSignalSpy frames(&bench.driver, &SensorMessageDriver::frameReceived);
    quint32 blocks = 0;
    // The count is taken when the driver reports the message settled. It must equal kBlocks even
    // when a reply was lost and asked for again.
    connect(&bench.driver, &SensorMessageDriver::settled, this,
            [&blocks](Message* m) { blocks = static_cast<GetComTest*>(m)->getBlocksReceived(); });
    QVERIFY(bench.run(test, 20000));
    QCOMPARE(done.count(), 1);
    QCOMPARE(blocks, GetComTest::kBlocks);
    QCOMPARE(bench.received.count(), commands);
    // Element 1 of a received command is its number byte.
    const quint8 first = quint8(bench.received.at(0).at(1).toUInt());
    // The resend asks from the number of the lost reply: with first = 10 and lostReply = 50, the
    // second command carries 60.
    if (commands > 1)
        QCOMPARE(quint8(bench.received.at(1).at(1).toUInt()), quint8(first + lostReply));
    // The hundredth good reply carries the number 99 past the command's.
    int good = 0;
    quint8 last = 0;
    // Byte 5 of each frame is its number. The loop follows the numbers from first upward and skips
    // any frame out of turn, so a lost reply holds the count until its resent copy arrives.
    // Matches past the hundredth leave last unchanged.
    for (const QList<QVariant>& f : frames) {
        const QByteArray frame = f.at(0).toByteArray();
        const quint8 number = quint8(frame.at(5));
        if (number == quint8(first + good) && ++good <= 100)
            last = number;
    }
    // first + 99 wraps in 8 bits, so first = 200 expects 43.
    QCOMPARE(last, quint8(first + 99));
}

void tst_LinkTestMessages::patternPage_data()
{
    QTest::addColumn<int>("badByte"); // -1: none
    QTest::addColumn<bool>("accepted");

    QTest::newRow("pattern intact") << -1 << true;
    QTest::newRow("byte 300 differs") << 300 << false;
    // Changing the last byte checks that the comparison reaches the end of the page.
    QTest::newRow("last byte differs") << 2047 << false;
}

void tst_LinkTestMessages::patternPage()
{
    QFETCH(int, badByte);
    QFETCH(bool, accepted);

    SensorBench bench;
    QByteArray page = testPatternPage();
    if (badByte >= 0)
        page[badByte] = char(page.at(badByte) + 1);
    // The page is written before open, at the same address the message reads.
    bench.sensor.flash().write({0, 7, 3}, 0, page);
    QVERIFY(bench.open());
    // Start and stop address are equal, so exactly one page is read.
    auto* m = new GetFlashPageTest(bench.sensor.serial(), FlashAddress(0, 7, 3), FlashAddress(0, 7, 3));
    QSignalSpy done(m, &Message::messageDone);
    QSignalSpy failed(m, &Message::messageFailed);
    QVERIFY(bench.run(m));
    QCOMPARE(done.count(), accepted ? 1 : 0);
    QCOMPARE(failed.count(), accepted ? 0 : 1);
    // The request payload the sensor received is the page address.
    QCOMPARE(bench.received.at(0).at(3).toByteArray(), QByteArray::fromHex("00000703"));
}

QTEST_GUILESS_MAIN(tst_LinkTestMessages)
#include "tst_linktestmessages.moc"
