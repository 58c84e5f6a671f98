/*
 * run() configures the connected sensors through the setup controller and waits for setupDone,
 * which calls Part2(). Part2() queues the sampling switch-on, the scaled number of current-value
 * queries per sensor and the switch-off, each wired to fail the test. checkResult() runs when the
 * runner next reports idle and decides the result from the runner's failure count.
 */
#include "Test/TestGetCurrentValues.h"

#include "Communication/Messages/GetCurrentValues.h"
#include "Communication/Messages/SetFeature.h"
#include "Controller/DeviceManager.h"
#include "Controller/SetupController.h"
#include "Controller/TestController.h"

TestGetCurrentValues::TestGetCurrentValues(QObject* parent, TestController* runner)
    : TestCase(parent, runner)
{
    testParts << QStringLiteral("Part 1: Enable Recording, Upload 1000 Current Values");
}

bool TestGetCurrentValues::checkPreconditions()
{
    return checkConnectedDevicePrecondition();
}

void TestGetCurrentValues::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    SetupController* setup = testController->getSetupController();
    // A failure anywhere in the setup fails the test through PartFailed().
    connect(setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed));
    setup->prepareForSetup();
    setup->setBaseFrequency(1000);
    setup->setPowerManager(1);
    for (quint64 serial : testController->getDeviceManager()->getConnectedDeviceSerials()) {
        auto* powerManager = new SetFeature(serial, INDEX_FEATURE_POWER_MANAGER, true);
        // A message the setup controller refuses is deleted here.
        if (!setup->scheduleMessage(powerManager, false))
            delete powerManager;
    }
    setup->addFrequencyTracks(1);
    setup->addRawGyroTrack(1, 2);
    connect(setup, &SetupController::setupDone, this, &TestGetCurrentValues::Part2);
    setup->finishSetup();
}

bool TestGetCurrentValues::send(Message* message)
{
    // Any failed or aborted message fails the test. A message the runner refuses is deleted and
    // reported as not sent.
    connect(message, &Message::messageFailed, this, qOverload<>(&TestCase::PartFailed));
    connect(message, &Message::messageAborted, this, qOverload<>(&TestCase::PartFailed));
    if (testController->scheduleMessage(message, false))
        return true;
    delete message;
    return false;
}

void TestGetCurrentValues::Part2()
{
    if (hasEnded())
        return;
    // Drops every setup signal, so a late setupFailed no longer fails the test and setupDone
    // cannot start Part2() twice.
    disconnect(testController->getSetupController(), nullptr, this, nullptr);
    DeviceManager* devices = testController->getDeviceManager();
    int queued = 0;
    for (quint64 serial : devices->getConnectedDeviceSerials())
        queued += send(new SetFeature(serial, INDEX_FEATURE_SAMPLE, true)) ? 1 : 0;
    // With two devices and work factor 1, this queues 2 switch-ons, 2000 queries and 2
    // switch-offs, 2004 messages in all.
    const qint64 passes = scaledCount(kQueriesPerSensor);
    for (qint64 pass = 0; pass < passes; ++pass)
        for (quint64 serial : devices->getConnectedDeviceSerials())
            queued += send(new GetCurrentValues(serial, 2)) ? 1 : 0;
    for (quint64 serial : devices->getConnectedDeviceSerials())
        queued += send(new SetFeature(serial, INDEX_FEATURE_SAMPLE, false)) ? 1 : 0;
    if (queued == 0) {
        failWithReason(QStringLiteral("No message could be sent: no connected device left."));
        return;
    }
    // UniqueConnection keeps a single link if Part2() runs again; checkResult() removes the link
    // itself.
    connect(testController, &AppController::isIdle, this, &TestGetCurrentValues::checkResult,
            Qt::UniqueConnection);
}

void TestGetCurrentValues::checkResult()
{
    if (hasEnded())
        return;
    disconnect(testController, &AppController::isIdle, this, &TestGetCurrentValues::checkResult);
    log() << endLine();
    log() << QString(30, QLatin1Char('=')) << "success  = " << quint64(qMax(0, testController->getSuccess()))
          << "fail     = " << quint64(qMax(0, testController->getFail()))
          << "tAverage = " << quint64(qMax(0, testController->getTAverage()))
          << "kB/s Average = " << quint64(qMax(0, testController->getKbpsAverage())) << endLine();
    // getFail() counts from the reset in TestCase::run().
    overallResult = testController->getFail() == 0 ? RESULT_PASS : RESULT_FAIL;
    testEnd();
}
