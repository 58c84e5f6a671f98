/*
 * Floods every connected sensor with firmware queries through the test runner and passes when the
 * runner counts no failure once its queue drains. Part1() switches the periodic state refresh off,
 * queues the messages and waits for the runner's isIdle signal, which calls checkResultPart1().
 * testEnd() switches the refresh back on however the test ends.
 */
#include "Test/TestManySmallMessages.h"

#include "Communication/Messages/GetFirmware.h"
#include "Controller/DeviceManager.h"
#include "Controller/SetupController.h"
#include "Controller/TestController.h"

TestManySmallMessages::TestManySmallMessages(QObject* parent, TestController* runner)
    : TestCase(parent, runner)
{
    testParts << QStringLiteral("Part 1: Send many simple messages");
}

bool TestManySmallMessages::checkPreconditions()
{
    // A failed precondition also sets the result to failed.
    const bool ok = checkConnectedDevicePrecondition();
    if (!ok)
        overallResult = RESULT_FAIL;
    return ok;
}

void TestManySmallMessages::run()
{
    TestCase::run();
    Part1();
}

void TestManySmallMessages::Part1()
{
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    testController->getSetupController()->setStateRefreshEnabled(false);
    // The flag makes testEnd() restore only a refresh that this test switched off.
    refreshSwitchedOff = true;
    const qint64 count = scaledCount(kQueriesPerSensor);
    int queued = 0;
    // Each sensor gets count queries. A query the runner refuses is deleted here and stops only
    // that sensor's loop; the other sensors still get theirs.
    for (quint64 serial : testController->getDeviceManager()->getConnectedDeviceSerials()) {
        for (qint64 i = 0; i < count; ++i) {
            auto* query = new GetFirmware(serial);
            connect(query, &Message::messageFailed, this, qOverload<>(&TestCase::PartFailed));
            if (!testController->scheduleMessage(query, false)) {
                delete query;
                break;
            }
            ++queued;
        }
    }
    // With nothing queued, isIdle would never fire and the test would wait for ever.
    if (queued == 0) {
        failWithReason(QStringLiteral("No message could be sent: no connected device left."));
        return;
    }
    // UniqueConnection keeps a repeated Part1 from connecting the check twice.
    connect(testController, &AppController::isIdle, this, &TestManySmallMessages::checkResultPart1,
            Qt::UniqueConnection);
}

void TestManySmallMessages::checkResultPart1()
{
    if (hasEnded())
        return;
    // The check disconnects itself so that later idle signals cannot evaluate the test again.
    disconnect(testController, &AppController::isIdle, this, &TestManySmallMessages::checkResultPart1);
    logStatisticsBlock(QStringLiteral("results part 1: "));
    resultPart1 = testController->getFail() == 0 ? RESULT_PASS : RESULT_FAIL;
    overallResult = resultPart1;
    testEnd();
}

void TestManySmallMessages::testEnd()
{
    // However the test ends, the state refresh comes back.
    if (refreshSwitchedOff && testController) {
        testController->getSetupController()->setStateRefreshEnabled(true);
        refreshSwitchedOff = false;
    }
    TestCase::testEnd();
}
