/*
 * Loads every connected sensor with flash page upload requests through the runner. run() queues a
 * ComTest enable for each sensor and goes straight to Part2(). Part2() queues a ComTest disable
 * per sensor and then, for each pass, one UploadDataPages per sensor over a window of kWindowPages
 * pages that moves one page per request. The runner's isIdle signal triggers checkResultPart2(),
 * which passes when the runner counted no failed message; testEnd() turns the state refresh,
 * switched off in checkPreconditions(), back on.
 */
#include "Test/TestUploadFlashPages.h"

#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Controller/DeviceManager.h"
#include "Controller/SetupController.h"
#include "Controller/TestController.h"
#include "Datalayer/FlashAddress.h"

namespace {
// The measurement id the uploads name; no measurement of the host has to exist for it.
constexpr quint64 kUploadMeasurementId = 123;
} // namespace

TestUploadFlashPages::TestUploadFlashPages(QObject* parent, TestController* runner)
    : TestCase(parent, runner)
{
    testParts << QStringLiteral("Part 1: Enable ComTest, Upload Flash Pages")
              << QStringLiteral("Part 2: Disable ComTest, Upload Data Pages");
}

bool TestUploadFlashPages::checkPreconditions()
{
    // The refresh is switched off before the check, so it is off even when the check fails;
    // testEnd() restores it.
    testController->getSetupController()->setStateRefreshEnabled(false);
    return checkConnectedDevicePrecondition();
}

// Returns whether the runner took the message; a refused message is deleted here.
bool TestUploadFlashPages::send(Message* message)
{
    if (testController->scheduleMessage(message, false))
        return true;
    delete message;
    return false;
}

void TestUploadFlashPages::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    for (quint64 serial : testController->getDeviceManager()->getConnectedDeviceSerials())
        send(new SetFeature(serial, INDEX_FEATURE_COM_TEST, true));
    Part2();
}

void TestUploadFlashPages::Part2()
{
    currentTestStep = 2;
    overallResult = RESULT_RUNNING;
    DeviceManager* devices = testController->getDeviceManager();
    int queued = 0;
    for (quint64 serial : devices->getConnectedDeviceSerials())
        queued += send(new SetFeature(serial, INDEX_FEATURE_COM_TEST, false)) ? 1 : 0;
    // Start and stop begin at the same address, and stop is moved kWindowPages pages ahead, so
    // each request spans kWindowPages pages.
    FlashAddress start(0, 3, 0);
    FlashAddress stop(0, 3, 0);
    stop.incrementAddressByPage(kWindowPages);
    const qint64 passes = scaledCount(kUploadPasses);
    for (qint64 pass = 0; pass < passes; ++pass) {
        for (quint64 serial : devices->getConnectedDeviceSerials()) {
            queued += send(new UploadDataPages(serial, kUploadMeasurementId, start, stop)) ? 1 : 0;
            // The window moves one page after every request, across sensors as well, so with two
            // sensors the second one's window starts one page after the first one's.
            start.incrementAddressByOnePage();
            stop.incrementAddressByOnePage();
        }
    }
    // Without a message on its way no idle signal would ever come.
    if (queued == 0) {
        failWithReason(QStringLiteral("No message could be sent: no connected device left."));
        return;
    }
    connect(testController, &AppController::isIdle, this, &TestUploadFlashPages::checkResultPart2,
            Qt::UniqueConnection);
}

void TestUploadFlashPages::checkResultPart2()
{
    if (hasEnded())
        return;
    disconnect(testController, &AppController::isIdle, this, &TestUploadFlashPages::checkResultPart2);
    logStatisticsBlock(QStringLiteral("results part 2: "));
    resultPart2 = testController->getFail() == 0 ? RESULT_PASS : RESULT_FAIL;
    overallResult = resultPart2;
    testEnd();
}

void TestUploadFlashPages::checkResultPart1()
{
    logStatisticsBlock(QStringLiteral("results part 1: "));
    resultPart1 = testController->getFail() == 0 ? RESULT_PASS : RESULT_FAIL;
    // The statistics are reset so that part 2's figures do not include part 1's messages.
    testController->resetStatistics();
    Part2();
}

void TestUploadFlashPages::testEnd()
{
    // The refresh is re-enabled whenever a runner exists, regardless of whether the precondition
    // check ran.
    if (testController)
        testController->getSetupController()->setStateRefreshEnabled(true);
    TestCase::testEnd();
}
