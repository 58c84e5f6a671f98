/*
 * Sends five rounds of flash-read requests with addresses or ranges that are invalid and counts
 * how the sensors answer. run sends part 1 through sendPart, which queues the messages and arms
 * the next part for the runner's next isIdle signal. Part2 to Part5 each pass through advance and
 * send their own round, and the last one arms checkResult. Each message reports to CountAccepted
 * or CountRejected, which split outcomes into accepted, refused and unanswered; the result depends
 * only on these counters.
 */
#include "Test/TestinvalidAddressRange.h"

#include "Communication/Messages/TestMessage.h"
#include "Controller/DeviceManager.h"
#include "Controller/TestController.h"

namespace {
// A flash address on the wire: unit (1 byte), block (2 bytes big-endian), page (1 byte).
const QByteArray kPageBeyondBlock = QByteArray::fromHex("000087A0");
constexpr quint16 kPageDataLength = 2048;
} // namespace

TestinvalidAddressRange::TestinvalidAddressRange(QObject* parent, TestController* runner)
    : TestCase(parent, runner)
{
    testParts << QStringLiteral("Part 1: Too big adress") << QStringLiteral("Part 2: Too big address ranges")
              << QStringLiteral("Part 3: Negative address ranges") << QStringLiteral("Part 4: Too short adress")
              << QStringLiteral("Part 5: Too short adress range");
}

bool TestinvalidAddressRange::checkPreconditions()
{
    return checkConnectedDevicePrecondition();
}

// Queues scaledCount(kPassesPerPart) messages per connected sensor, reading the serial list anew
// on every pass. A message the runner refuses is deleted and not counted. The test fails only when
// nothing at all was queued, so a single remaining sensor is enough to go on.
void TestinvalidAddressRange::sendPart(const char* command, const char* reply, const QByteArray& payload,
                                       void (TestinvalidAddressRange::*next)())
{
    int queued = 0;
    const qint64 passes = scaledCount(kPassesPerPart);
    for (qint64 pass = 0; pass < passes; ++pass) {
        for (quint64 serial : testController->getDeviceManager()->getConnectedDeviceSerials()) {
            auto* message = new TestMessage(serial, QString::fromLatin1(command), QString::fromLatin1(reply),
                                            payload, kPageDataLength);
            connect(message, &Message::messageDone, this, &TestinvalidAddressRange::CountAccepted);
            connect(message, &Message::messageFailed, this, &TestinvalidAddressRange::CountRejected);
            if (!testController->scheduleMessage(message, false)) {
                delete message;
                continue;
            }
            ++queued;
        }
    }
    if (queued == 0) {
        failWithReason(QStringLiteral("No message could be sent: no connected device left."));
        return;
    }
    // Any earlier isIdle handler is dropped first, so only this part's successor waits for the
    // idle signal.
    disconnect(testController, &AppController::isIdle, this, nullptr);
    connect(testController, &AppController::isIdle, this, next);
}

void TestinvalidAddressRange::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    logPartStarted();
    sendPart("<GetFlashPage>", "<SndFlashPage>", kPageBeyondBlock, &TestinvalidAddressRange::Part2);
}

// Returns false once the test has ended, so a late idle signal starts no further part. Unhooking
// the idle handler keeps later idle signals from running the same part again.
bool TestinvalidAddressRange::advance(quint16 part)
{
    if (hasEnded())
        return false;
    disconnect(testController, &AppController::isIdle, this, nullptr);
    logPartSuccess();
    currentTestStep = part;
    logPartStarted();
    return true;
}

void TestinvalidAddressRange::Part2()
{
    if (advance(2))
        sendPart("<GetFlashPages>", "<SndFlashPages>", kPageBeyondBlock + kPageBeyondBlock,
                 &TestinvalidAddressRange::Part3);
}

void TestinvalidAddressRange::Part3()
{
    // Start (block 2, page 2) after stop (block 1, page 1).
    if (advance(3))
        sendPart("<GetFlashPages>", "<SndFlashPages>", QByteArray::fromHex("0000020200000101"),
                 &TestinvalidAddressRange::Part4);
}

void TestinvalidAddressRange::Part4()
{
    if (advance(4))
        sendPart("<GetFlashPage>", "<SndFlashPage>", QByteArray::fromHex("000001"), &TestinvalidAddressRange::Part5);
}

void TestinvalidAddressRange::Part5()
{
    if (advance(5))
        sendPart("<GetFlashPages>", "<SndFlashPages>", QByteArray::fromHex("00000101000002"),
                 &TestinvalidAddressRange::checkResult);
}

void TestinvalidAddressRange::CountAccepted()
{
    ++nrOfAcceptedAdresses;
}

void TestinvalidAddressRange::CountRejected()
{
    // A failed message that reports a refusal counts as rejected, and any other failure counts as
    // unanswered. A sender that is not a Message is also counted as rejected.
    const auto* message = qobject_cast<const Message*>(sender());
    if (message && !message->wasRefused())
        ++nrOfUnansweredAdresses;
    else
        ++nrOfRejectedAdresses;
}

void TestinvalidAddressRange::checkResult()
{
    if (hasEnded())
        return;
    // Unhooks the idle handler so later idle signals do not run the check again.
    disconnect(testController, &AppController::isIdle, this, nullptr);
    log() << endLine();
    log() << QString(30, QLatin1Char('=')) << "Accepted invalid adresses: " << quint64(nrOfAcceptedAdresses)
          << "Rejeced invalid adresses: " << quint64(nrOfRejectedAdresses) << endLine();
    log() << "Unanswered invalid adresses: " << quint64(nrOfUnansweredAdresses) << endLine();
    log() << "=Messages:====================" << "success  = " << quint64(qMax(0, testController->getSuccess()))
          << "fail     = " << quint64(qMax(0, testController->getFail()))
          << "tAverage = " << quint64(qMax(0, testController->getTAverage()))
          << "kB/s Average = " << quint64(qMax(0, testController->getKbpsAverage())) << endLine();
    // Only a refusal proves that the sensor checked the address; silence proves nothing.
    overallResult = nrOfAcceptedAdresses == 0 && nrOfUnansweredAdresses == 0 ? RESULT_PASS : RESULT_FAIL;
    testEnd();
}
