// The message base in-process: frames and their numbers, reply matching, refusals, retries
// and time-outs, answer statistics, the stream buffer and the end of a message.

#include "Communication/LinkTiming.h"
#include "Communication/Messages/Message.h"
#include "MessageCapture.h"
#include "ProbeMessage.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace {
// The number byte follows the start token. numberOf and the retry tests read it at index 5 of a
// frame.
QByteArray frame(quint8 number, const QByteArray& token, const QByteArray& data = {})
{
    return Message::kStartStreamToken + char(number) + token + data + Message::kEndStreamToken;
}

// Every test takes serials of its own: numbers are counted per serial for the whole process.
quint64 freshSerial()
{
    // The counter is static, so serials stay distinct across rows and test functions.
    static quint64 next = Q_UINT64_C(0x7E57000000000000);
    return ++next;
}

// A message to a fresh serial, composed `sends` times as new transmissions; the last number
// it took is (sends - 1) % 256.
ProbeMessage* composed(int sends, const QByteArray& reply = "<OK>", int dataLength = 0)
{
    // The caller owns the result and ends its life through QScopedPointer or, in disposal, through
    // disposalHook.
    auto* m = new ProbeMessage(freshSerial(), "<Probe>", reply, dataLength);
    for (int i = 0; i < sends; ++i)
        m->Compose();
    return m;
}

// The default category's debug lines, which the base writes, shown while it exists.
struct DefaultDebugLines
{
    DefaultDebugLines()
    {
        // Debug lines go off for every category and back on for the default one; the later rule
        // wins.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\ndefault.debug=true"));
    }
    // Restores initTestCase's filter, so any filter set in between is dropped.
    ~DefaultDebugLines() { QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false")); }
};

struct Spies
{
    // The spies record only from construction on. In disposal they are built after the parse, so
    // the done or failed signal it sent is not counted.
    explicit Spies(Message* m)
        : done(m, &Message::messageDone), failed(m, &Message::messageFailed),
          timeout(m, &Message::messageTimeout), aborted(m, &Message::messageAborted)
    {
    }
    QSignalSpy done, failed, timeout, aborted;
};
} // namespace

class tst_Message : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void composedFrames_data();
    void composedFrames();
    void numbering();
    void commandTokenText();

    void replies_data();
    void replies();
    void refusalLine_data();
    void refusalLine();

    void timeoutsThenFailure();
    void lateAnswerToFirstSend();
    void partialAnswersRestartTheRetry();
    void retryTimeIsScaled();

    void answerStatistics_data();
    void answerStatistics();
    void streamBuffer();
    void disposal_data();
    void disposal();
    void resetStartsAfresh();
    void workerThread();
};

void tst_Message::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // The scale is process-wide. retryTimeIsScaled changes it briefly and sets it back.
    LinkTiming::setTimeScaleForTests(0.001); // 3000 ms retries become 3 ms
}

void tst_Message::composedFrames_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("previousSends");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("bare query, first number 0") << QByteArray("<GetState>") << QByteArray() << 0
                                                << frame(0, "<GetState>");
    QTest::newRow("setter with a big-endian payload")
        << QByteArray("<SetBaseFreq>") << QByteArray::fromHex("03e8") << 4
        << frame(4, "<SetBaseFreq>", QByteArray::fromHex("03e8"));
    // Payload bytes are written as they stand, frame tokens inside included.
    QTest::newRow("payload holding the frame tokens") << QByteArray("<SetMeasID>")
        << QByteArray("</msg>\r\n") << 10 << frame(10, "<SetMeasID>", "</msg>\r\n");
    QTest::newRow("number 255") << QByteArray("<GetState>") << QByteArray() << 255
                                << frame(255, "<GetState>");
    // 256 earlier sends took 0 to 255, so the count wraps to 0.
    QTest::newRow("number wraps to 0 after 255") << QByteArray("<GetState>") << QByteArray() << 256
                                                 << frame(0, "<GetState>");
    QTest::newRow("binary zero bytes in the payload")
        << QByteArray("<SetFeature>") << QByteArray("\x06\x00", 2) << 1
        << frame(1, "<SetFeature>", QByteArray("\x06\x00", 2));
}

void tst_Message::composedFrames()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, payload);
    QFETCH(int, previousSends);
    QFETCH(QByteArray, expected);

    // The earlier composes fix the number. Command and payload are set afterwards and do not
    // affect which number the counted compose takes.
    QScopedPointer<ProbeMessage> m(composed(previousSends));
    m->command = command;
    m->payload = payload;
    QCOMPARE(m->Compose(), expected);
    // Composing alone asks for no retry; only a time-out does.
    QVERIFY(!m->wantsToRetry());
}

void tst_Message::numbering()
{
    const quint64 a = freshSerial();
    const quint64 b = freshSerial();
    // The number sits at index 5 of a composed frame.
    auto numberOf = [](ProbeMessage& m) { return quint8(m.Compose().at(5)); };

    // 257 messages to one serial: 0..255, then 0; another serial keeps its own count.
    for (int i = 0; i < 257; ++i) {
        ProbeMessage toA(a);
        QCOMPARE(numberOf(toA), quint8(i % 256));
        if (i % 100 == 0) {
            // Serial b is composed only at i = 0, 100 and 200, so it shows 0, 1 and 2 whatever a
            // has reached.
            ProbeMessage toB(b);
            QCOMPARE(numberOf(toB), quint8(i / 100));
        }
    }

    // A resend keeps its number and takes none from the count.
    ProbeMessage first(a);
    // The 257 sends to a took 0 to 255 and then 0, so the next number is 1.
    QCOMPARE(numberOf(first), quint8(1));
    first.setIsARetry(true);
    // A retry compose reuses 1 however often it runs.
    QCOMPARE(numberOf(first), quint8(1));
    QCOMPARE(numberOf(first), quint8(1));
    ProbeMessage next(a);
    QCOMPARE(numberOf(next), quint8(2));

    // An iterating message takes a new number for every iteration.
    ProbeMessage stepping(a);
    stepping.iterate = true;
    // next took 2, so this message takes 3.
    QCOMPARE(numberOf(stepping), quint8(3));
    QVERIFY(stepping.tryToParse(frame(3, "<OK>")));
    // After an iteration's answer, reschedule returns true and the message stays pending.
    QVERIFY(stepping.reschedule());
    QVERIFY(!stepping.done());
    // Clearing the retry flag makes the next compose a new send, which takes 4.
    stepping.setIsARetry(false);
    QCOMPARE(numberOf(stepping), quint8(4));

    // Link-addressed messages (serial 0) always carry 0 and count nothing.
    ProbeMessage linkQuery(QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(linkQuery.getInterfaceIdentifier(), QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(linkQuery.getDeviceSerial(), quint64(0));
    QCOMPARE(numberOf(linkQuery), quint8(0));
    QCOMPARE(numberOf(linkQuery), quint8(0));
    ProbeMessage zero(quint64(0));
    QCOMPARE(numberOf(zero), quint8(0));
    QCOMPARE(numberOf(zero), quint8(0));
}

void tst_Message::commandTokenText()
{
    // Ten bytes, with a NUL byte right after "<Get".
    ProbeMessage m(freshSerial(), QByteArray("<Get\0Junk>", 10));
    m.Compose();
    // The token text ends at the first NUL byte.
    QCOMPARE(m.getCommandToken(), QStringLiteral("<Get"));
}

void tst_Message::replies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QByteArray>("received"); // the message's own number is 8
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray ok("<OK>");
    const QByteArray state("<SndState>");
    const QByteArray page("<SndFlashPage>");
    // The answer every state row expects: number 8 and one data byte.
    const QByteArray good = frame(8, state, "\x02");
    const QString done("done"), failed("failed"), pending("pending");

    QTest::newRow("OK answers a setter") << ok << 0 << true << frame(8, ok) << true << done
                                         << QByteArray();
    // A frame with another number is ignored, so the call returns false and the message stays
    // pending.
    QTest::newRow("number 7 is ignored") << ok << 0 << true << frame(7, ok) << false << pending
                                         << QByteArray();
    // The data length must match exactly: OK expects none, so one byte fails, as do 3 or 1 bytes
    // where 2 are expected.
    QTest::newRow("OK and one data byte fails") << ok << 0 << true << frame(8, ok, "x") << false
                                                << failed << QByteArray();
    QTest::newRow("2 data bytes expected, 3 fail")
        << QByteArray("<SndBatVoltage>") << 2 << true << frame(8, "<SndBatVoltage>", "abc")
        << false << failed << QByteArray();
    QTest::newRow("2 data bytes expected, 1 fails")
        << QByteArray("<SndBatVoltage>") << 2 << true << frame(8, "<SndBatVoltage>", "a") << false
        << failed << QByteArray();
    // With acceptData false the data are still stored as the answer, yet the message fails.
    QTest::newRow("data the message rejects fail") << state << 1 << false << good << false << failed
                                                   << QByteArray("\x02");
    QTest::newRow("refusal") << ok << 0 << true << frame(8, "<NOK>", "\xfa") << false << failed
                             << QByteArray();
    // A refusal fails the message even without its error byte.
    QTest::newRow("refusal without its error byte") << ok << 0 << true << frame(8, "<NOK>") << false
                                                    << failed << QByteArray();
    QTest::newRow("refusal of a 16-byte query fails at once")
        << QByteArray("<SndFirmware>") << 16 << true << frame(8, "<NOK>", "\xf7") << false << failed
        << QByteArray();
    QTest::newRow("refusal of a page read fails at once")
        << page << 2048 << true << frame(8, "<NOK>", "\xf8") << false << failed << QByteArray();
    // A refusal counts only when it carries the message's own number.
    QTest::newRow("refusal numbered for another message") << page << 2048 << true
        << frame(9, "<NOK>", "\xf8") << false << pending << QByteArray();
    QTest::newRow("frame with neither token") << state << 1 << true << frame(8, "<SndOther>", "\x02")
                                              << false << pending << QByteArray();
    QTest::newRow("two frames: wrong number, then the answer") << state << 1 << true
        << frame(7, state, "\x03") + good << true << done << QByteArray("\x02");
    // The first frame that settles the message decides; later frames in the same bytes change
    // nothing.
    QTest::newRow("two frames: the answer, then a refusal") << state << 1 << true
        << good + frame(8, "<NOK>", "\xfa") << true << done << QByteArray("\x02");
    QTest::newRow("two frames: the answer, then a longer one") << state << 1 << true
        << good + frame(8, state, "\x04\x04") << true << done << QByteArray("\x02");
    QTest::newRow("token of a later frame does not fail the first") << state << 1 << true
        << frame(8, "<Junk>") + good << true << done << QByteArray("\x02");
    // The junk frame numbered 8 is ignored and the refusal carries 9, so the message stays
    // pending.
    QTest::newRow("refusal token of a later frame is not this frame's")
        << state << 1 << true << frame(8, "<Junk>") + frame(9, "<NOK>", "\xfa") << false << pending
        << QByteArray();
    QTest::newRow("start token without end token") << state << 1 << true << good.chopped(1) << false
                                                   << pending << QByteArray();
    // A start token after the only end token, with no end of its own, forms no frame.
    QTest::newRow("end token before the start token") << state << 1 << true
        << Message::kEndStreamToken + Message::kStartStreamToken + char(8) + state + "\x02"
        << false << pending << QByteArray();
    QTest::newRow("junk before the frame") << state << 1 << true << "\x01\xffjunk<ms" + good << true
                                           << done << QByteArray("\x02");
    QTest::newRow("frame without a number byte") << ok << 0 << true
        << Message::kStartStreamToken + Message::kEndStreamToken << false << pending << QByteArray();
    // An end token inside data of known length does not end the frame early.
    QTest::newRow("data holding the end token")
        << QByteArray("<SndSerial>") << 8 << true << frame(8, "<SndSerial>", "</msg>\r\n") << true
        << done << QByteArray("</msg>\r\n");
    QTest::newRow("page data holding the end token near their end") << page << 2048 << true
        << frame(8, page, QByteArray(2040, '\0') + "</msg>\r\n") << true << done
        << QByteArray(2040, '\0') + "</msg>\r\n";
    // A length of -1 accepts data of any length.
    QTest::newRow("any length accepted with -1") << QByteArray("<Push>") << -1 << true
        << frame(8, "<Push>", "free text") << true << done << QByteArray("free text");
}

void tst_Message::replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, dataLength);
    QFETCH(bool, accept);
    QFETCH(QByteArray, received);
    QFETCH(bool, result);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, answer);

    // Nine composes leave the message on number 8, which the rows address.
    QScopedPointer<ProbeMessage> m(composed(9, reply, dataLength));
    m->acceptData = accept;
    // The timer is started before parsing, so retryTimerActive shows whether settling stops it.
    m->startRetryTimer();
    Spies spies(m.data());

    QCOMPARE(m->tryToParse(received), result);
    QCOMPARE(m->done(), outcome == "done");
    QCOMPARE(m->failed(), outcome == "failed");
    QCOMPARE(spies.done.count(), outcome == "done" ? 1 : 0);
    QCOMPARE(spies.failed.count(), outcome == "failed" ? 1 : 0);
    if (!answer.isEmpty())
        QCOMPARE(m->answers.value(0), answer);
    // Only a pending message keeps waiting; a settled one is never resent.
    QCOMPARE(m->retryTimerActive(), outcome == "pending");
    if (outcome == "pending") {
        // With the 3 ms retry time a pending message times out inside the wait and asks for a
        // retry.
        QVERIFY(spies.timeout.wait(20000));
        QVERIFY(m->wantsToRetry());
    } else {
        // A settled message sends no time-out within 20 ms.
        QVERIFY(!spies.timeout.wait(20));
        QVERIFY(!m->wantsToRetry());
    }
    // The failure signal carries the device serial as its first argument.
    if (!spies.failed.isEmpty())
        QCOMPARE(spies.failed.at(0).at(0).toULongLong(), m->getDeviceSerial());
}

void tst_Message::refusalLine_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("ending");
    // Known codes are named; any other, down to -128, gives "ERROR CODE n NOT UNDERSTOOD".
    QTest::newRow("-6 low battery") << -6 << " NOK with error code -6: ERROR_LOW_BATTERY";
    QTest::newRow("0 success") << 0 << " NOK with error code 0: COMMAND_RESULT_SUCCESS";
    QTest::newRow("-21 last known") << -21 << " NOK with error code -21: ERROR_MESSAGE_NOT_UNDERSTOOD";
    QTest::newRow("5 unknown") << 5 << " NOK with error code 5: ERROR CODE 5 NOT UNDERSTOOD";
    QTest::newRow("-22 unknown") << -22 << " NOK with error code -22: ERROR CODE -22 NOT UNDERSTOOD";
    QTest::newRow("-128") << -128 << " NOK with error code -128: ERROR CODE -128 NOT UNDERSTOOD";
}

void tst_Message::refusalLine()
{
    QFETCH(int, code);
    QFETCH(QString, ending);
    const QDateTime when(QDate(2024, 3, 5), QTime(14, 7, 9));
    // The code is passed as qint8, and the serial appears in lower-case hex without a prefix.
    const QString line = Message::refusalLine(QStringLiteral("<GetBatVoltage>"),
                                              Q_UINT64_C(0xC0FFEE0001), QStringLiteral("DEVICE_OFFLINE"),
                                              qint8(code), when);
    QCOMPARE(line, QStringLiteral("Tue Mar 5 14:07:09 2024\tMessage <GetBatVoltage> on device "
                                  "c0ffee0001 with FW DEVICE_OFFLINE")
                       + ending);
}

void tst_Message::timeoutsThenFailure()
{
    QScopedPointer<ProbeMessage> m(new ProbeMessage(freshSerial()));
    Spies spies(m.data());
    int sends = 0;
    // Each send composes with the retry flag as given, restarts the timer and is counted.
    auto send = [&](bool retry) {
        m->setIsARetry(retry);
        m->Compose();
        m->startRetryTimer();
        ++sends;
    };
    // Resend as the engine does: when a time-out asks for it.
    connect(m.data(), &Message::messageTimeout, this, [&] {
        QVERIFY(m->wantsToRetry());
        // Each time-out triggers exactly one resend, which is marked as a retry so it keeps its
        // number.
        send(true);
    });
    send(false);

    // Retries come every 3 ms, so twenty sends fit easily inside the 5 s wait.
    QVERIFY(spies.failed.wait(5000));
    // Twenty sends give nineteen time-outs: the expiry after the last send emits the failure
    // instead.
    QCOMPARE(spies.timeout.count(), 19);
    QCOMPARE(sends, 20);
    QVERIFY(m->failed());
    QVERIFY(!m->wantsToRetry());
    QVERIFY(!m->retryTimerActive());
    // Nothing follows: no 21st send, no second failure.
    QVERIFY(!spies.timeout.wait(30));
    QCOMPARE(sends, 20);
    QCOMPARE(spies.failed.count(), 1);
    QCOMPARE(spies.aborted.count(), 0);
}

void tst_Message::lateAnswerToFirstSend()
{
    QScopedPointer<ProbeMessage> m(composed(0, "<SndState>", 1));
    // composed(0) sent nothing, so this compose is the first send and takes 0.
    const quint8 number = quint8(m->Compose().at(5));
    m->startRetryTimer();
    Spies spies(m.data());
    QVERIFY(spies.timeout.wait(20000));
    m->setIsARetry(true);
    // The retry keeps the first send's number, so an answer to either send matches.
    QCOMPARE(quint8(m->Compose().at(5)), number);
    m->startRetryTimer();
    // A reply numbered for the first send, arriving after the resend, still completes the message
    // and stops the timer.
    QVERIFY(m->tryToParse(frame(number, "<SndState>", "\x02")));
    QVERIFY(m->done());
    QCOMPARE(spies.done.count(), 1);
    QVERIFY(!m->retryTimerActive());
}

void tst_Message::partialAnswersRestartTheRetry()
{
    // One compose leaves number 0, which both partial frames and the last frame carry; -1 accepts
    // data of any length.
    QScopedPointer<ProbeMessage> m(composed(1, "<Part>", -1));
    m->moreResponses = true;
    m->startRetryTimer();
    Spies spies(m.data());
    QVERIFY(spies.timeout.wait(20000));

    // Both frames in one chunk are parsed, and answers keeps them in arrival order.
    QVERIFY(m->tryToParse(frame(0, "<Part>", "one") + frame(0, "<Part>", "two")));
    QCOMPARE(m->answers, (QList<QByteArray>{"one", "two"}));
    QVERIFY(!m->done());
    QVERIFY(spies.done.isEmpty());
    // A partial answer restarts the retry timer instead of stopping it.
    QVERIFY(m->retryTimerActive());
    // reschedule returns false here because the message is not iterating.
    QVERIFY(!m->reschedule());

    m->moreResponses = false;
    // With moreResponses off, the next frame completes the message and stops the timer.
    QVERIFY(m->tryToParse(frame(0, "<Part>", "last")));
    QVERIFY(m->done());
    QCOMPARE(spies.done.count(), 1);
    QVERIFY(!m->retryTimerActive());
}

void tst_Message::retryTimeIsScaled()
{
    DefaultDebugLines debug;
    MessageCapture log;
    ProbeMessage m(freshSerial());
    QCOMPARE(m.retryInterval(), 3); // 3000 ms scaled by 0.001
    LinkTiming::setTimeScaleForTests(0.01);
    m.setRetryTime(500);
    LinkTiming::setTimeScaleForTests(0.001);
    // The interval is fixed when it is set: 500 ms at scale 0.01 gives 5 ms, and setting the scale
    // back to 0.001 afterwards leaves it at 5, not 0.5.
    QCOMPARE(m.retryInterval(), 5);
    QVERIFY(log.countContaining(" set retry time of message ") >= 2);
}

void tst_Message::answerStatistics_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<double>("kBytes");
    QTest::newRow("OK: under one kB") << QByteArray("<OK>") << 0 << 0.0;
    // The rows show answerSizeInkBytes in whole kB: OK alone gives 0, this row 1 and a page read
    // 2.
    QTest::newRow("1028 bytes: one kB") << QByteArray("<OK>") << 1011 << 1.0;
    QTest::newRow("page read: two kB") << QByteArray("<SndFlashPage>") << 2048 << 2.0;
}

void tst_Message::answerStatistics()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, dataLength);
    QFETCH(double, kBytes);

    QScopedPointer<ProbeMessage> m(composed(1, reply, dataLength));
    QCOMPARE(m->GetAnswerTime(), quint16(65535)); // nothing answered yet
    QVERIFY(m->tryToParse(frame(0, reply, QByteArray(dataLength, 'd'))));
    const quint16 answerTime = m->GetAnswerTime();
    QVERIFY(answerTime >= 1); // an answer within the same millisecond counts as 1 ms
    QVERIFY(answerTime < 5000);
    QCOMPARE(m->answerSizeInkBytes(), kBytes);
    // The rate is kB per second of answer time: 2 kB answered in 4 ms gives 500.
    QCOMPARE(m->getDataRate(), kBytes / (answerTime / 1000.0));
}

void tst_Message::streamBuffer()
{
    ProbeMessage m(freshSerial());
    // The bytes take i % 251, so they vary and a window taken from the wrong offset would not
    // compare equal.
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i)
        bytes.append(char(i % 251));
    m.appendToMessageBuffer(bytes);
    // Of 3000 appended bytes only the last 2048 are kept.
    QCOMPARE(m.streamBuffer(), bytes.right(2048));
    m.appendToMessageBuffer("tail");
    // Four more bytes push the oldest four out.
    QCOMPARE(m.streamBuffer(), (bytes + "tail").right(2048));

    ProbeMessage small(freshSerial());
    small.appendToMessageBuffer("abc");
    small.appendToMessageBuffer("def");
    QCOMPARE(small.streamBuffer(), QByteArray("abcdef"));

    MessageCapture log;
    // The base tryToParseStream only logs one line and returns true.
    QVERIFY(small.tryToParseStream("abc"));
    QCOMPARE(log.countContaining("empty implementation of message::tryToParseStream"), 1);
}

void tst_Message::disposal_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<int>("aborted");
    QTest::newRow("done: no abort signal") << frame(0, "<OK>") << 0;
    QTest::newRow("failed: aborted as well") << frame(0, "<NOK>", "\x01") << 1;
    QTest::newRow("never answered: aborted") << QByteArray() << 1;
}

void tst_Message::disposal()
{
    QFETCH(QByteArray, received);
    QFETCH(int, aborted);

    // The QPointer turns null once the object is deleted, which the last check relies on.
    QPointer<ProbeMessage> m(composed(1));
    m->startRetryTimer();
    m->tryToParse(received);
    // Spies built after the parse see only what disposal emits.
    Spies spies(m.data());
    DefaultDebugLines debug;
    MessageCapture log;
    m->disposalHook();
    // A done message is disposed without an abort signal. A failed or unanswered one emits
    // messageAborted and logs one line.
    QCOMPARE(spies.aborted.count(), aborted);
    QCOMPARE(log.countContaining(" Message was aborted: "), aborted);
    QVERIFY(m); // deleted later, so a caller in the middle of a parse may still read it
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Processing the posted deferred deletes destroys the message.
    QVERIFY(!m);
}

void tst_Message::resetStartsAfresh()
{
    ProbeMessage m(freshSerial(), "<Probe>", "<Snd>", 1);
    m.Compose();
    m.setSlotsConnected(true);
    m.abort();
    QVERIFY(m.wantsToAbort());
    // A pending abort request does not stop a matching answer from being parsed.
    QVERIFY(m.tryToParse(frame(0, "<Snd>", "x")));
    // reset clears the serial, the outcome, the abort request, the slot flag and the answer time.
    m.reset();
    QCOMPARE(m.getDeviceSerial(), quint64(0));
    QVERIFY(!m.done());
    QVERIFY(!m.wantsToAbort());
    QVERIFY(!m.slotsConnected());
    QCOMPARE(m.GetAnswerTime(), quint16(65535));
    m.setSerial(42);
    QCOMPARE(m.getDeviceSerial(), quint64(42));

    // Init() again adds no second time-out connection.
    QSignalSpy timeout(&m, &Message::messageTimeout);
    m.startRetryTimer();
    QVERIFY(timeout.wait(20000));
    // One expiry gives exactly one time-out signal, so the earlier Compose and reset did not
    // connect the timer twice.
    QCOMPARE(timeout.count(), 1);
}

void tst_Message::workerThread()
{
    QThread thread;
    auto* m = new ProbeMessage(freshSerial());
    // Names the thread and moves the message there; its retry timer moves too.
    m->registerWorkerThread(&thread, QStringLiteral("liveParsingThread"));
    QCOMPARE(thread.objectName(), QStringLiteral("liveParsingThread"));
    QCOMPARE(m->thread(), &thread);
    QCOMPARE(m->timerThread(), &thread);

    // Its time-outs now fire on that thread.
    std::atomic<QThread*> firedOn { nullptr };
    // DirectConnection runs the lambda on the emitting thread, which it records atomically for the
    // main thread to read.
    connect(m, &Message::messageTimeout, m, [&] { firedOn = QThread::currentThread(); },
            Qt::DirectConnection);
    thread.start();
    // Queued to the message's thread, where its timer must be started; the thread is already
    // running.
    QMetaObject::invokeMethod(m, [m] { m->startRetryTimer(); });
    QTRY_VERIFY_WITH_TIMEOUT(firedOn.load() != nullptr, 20000);
    QCOMPARE(firedOn.load(), &thread);
    // Deleted later on its thread, which deletes it at the latest when it ends.
    QMetaObject::invokeMethod(m, [m] { m->disposalHook(); }, Qt::BlockingQueuedConnection);
    // quit comes only after disposalHook has run on the worker thread, because the blocking invoke
    // before it waits for that.
    thread.quit();
    QVERIFY(thread.wait(5000));
}

QTEST_GUILESS_MAIN(tst_Message)
#include "tst_message.moc"
