/*
 * Drives one sensor through a chain of parts, each started by a signal from the one before: set-up
 * preparation, a set-up with raw accelerometer and gyroscope tracks at base frequency 100, a
 * recording start, a device state query, a second record start that must be refused, and a
 * firmware query that must be answered. Each part disconnects the previous part's controller
 * signals before connecting its own, so a late signal cannot re-enter an earlier step. Each slot
 * but Part5 also returns at once once the test has ended. Failures go to PartFailed, except in
 * part 5, where a failed message is the expected outcome and success fails the test.
 */
#include "Test/TestMultipleRecords.h"

#include "Communication/Messages/GetFirmware.h"
#include "Communication/Messages/SetFeature.h"
#include "Controller/DeviceManager.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/TestController.h"

TestMultipleRecords::TestMultipleRecords(QObject* parent, TestController* runner)
    : TestCase(parent, runner)
{
    testParts << QStringLiteral("Part 1: Prepare for setup") << QStringLiteral("Part 2: Add tracks")
              << QStringLiteral("Part 3: Start recording") << QStringLiteral("Part 4: Get Device State")
              << QStringLiteral("Part 5: Start recording, must fail") << QStringLiteral("Part 6: Get Device State");
}

bool TestMultipleRecords::checkPreconditions()
{
    startLogPreconditions();
    // Zero or two connected devices both fail the check; the later parts address only the first
    // serial.
    const bool ok = testController->getDeviceManager()->getConnectedDeviceSerials().size() == 1;
    if (ok)
        logPreconSuccess();
    else
        logPreconFailed(QStringLiteral(" needs exactly one connected device"));
    endLogPreconditions();
    return ok;
}

void TestMultipleRecords::disconnectSetup()
{
    SetupController* setup = testController->getSetupController();
    // Removes every connection from the setup controller to this test, including setupDone,
    // setupFailed and isIdle.
    disconnect(setup, nullptr, this, nullptr);
}

void TestMultipleRecords::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    logPartStarted();
    SetupController* setup = testController->getSetupController();
    // Part 1 ends when setupDone arrives, which starts Part2.
    connect(setup, &SetupController::setupDone, this, &TestMultipleRecords::Part2);
    connect(setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed));
    setup->prepareForSetup();
    // Part 1 is a set-up of its own: it ends once its commands have been answered.
    setup->awaitSetupDone();
}

void TestMultipleRecords::Part2()
{
    if (hasEnded())
        return;
    logPartSuccess();
    currentTestStep = 2;
    logPartStarted();
    disconnectSetup();
    SetupController* setup = testController->getSetupController();
    connect(setup, &SetupController::setupDone, this, &TestMultipleRecords::Part3);
    connect(setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed));
    setup->setBaseFrequency(100);
    setup->addRawAccelTracks(0);
    setup->addRawGyroTracks(0);
    setup->finishSetup();
}

void TestMultipleRecords::Part3()
{
    if (hasEnded())
        return;
    logPartSuccess();
    currentTestStep = 3;
    logPartStarted();
    disconnectSetup();
    RecordController* record = testController->getRecordController();
    connect(record, &RecordController::recordingStarted, this, &TestMultipleRecords::Part4);
    // The quint64 overload is used because recordingActionFailed carries a device serial.
    connect(record, &RecordController::recordingActionFailed, this, qOverload<quint64>(&TestCase::PartFailed));
    relayDeviceStatesToRecordController();
    record->startRecording();
}

void TestMultipleRecords::Part4(quint64 deviceSerial)
{
    if (hasEnded())
        return;
    logPartSuccess();
    currentTestStep = 4;
    logPartStarted();
    // Dropping the record controller connections keeps a further recordingStarted from running
    // Part4 again.
    disconnect(testController->getRecordController(), nullptr, this, nullptr);
    SetupController* setup = testController->getSetupController();
    // Part 4 is judged once the setup controller goes idle after the state request.
    connect(setup, &AppController::isIdle, this, &TestMultipleRecords::CheckPart4);
    connect(setup, &SetupController::setupFailed, this, qOverload<>(&TestCase::PartFailed));
    setup->requestDeviceState(deviceSerial);
}

void TestMultipleRecords::CheckPart4()
{
    if (hasEnded())
        return;
    SetupController* setup = testController->getSetupController();
    // Any aborted or failed message in the setup controller's counts fails the part.
    if (setup->getMessagesAborted() != 0 || setup->getMessagesFailed() != 0) {
        PartFailed();
        return;
    }
    // The setup connections are dropped before Part5 so that a later isIdle cannot run the check
    // again.
    disconnectSetup();
    Part5();
}

quint64 TestMultipleRecords::firstSensorOrFail()
{
    const QList<quint64> serials = testController->getDeviceManager()->getConnectedDeviceSerials();
    // 0 is the no-sensor marker; callers stop at once when they get it.
    if (serials.isEmpty()) {
        failWithReason(QStringLiteral("No connected device left to send to."));
        return 0;
    }
    return serials.first();
}

// Part5 is reached only from CheckPart4, after that slot's own hasEnded check.
void TestMultipleRecords::Part5()
{
    logPartSuccess();
    currentTestStep = 5;
    logPartStarted();
    const quint64 serial = firstSensorOrFail();
    if (serial == 0)
        return;
    // The sensor is already recording, so this second record start is the message under test.
    auto* start = new SetFeature(serial, INDEX_FEATURE_RECORD, true);
    // A sensor that is already recording must refuse a second start.
    connect(start, &Message::messageDone, this, qOverload<>(&TestCase::PartFailed));
    // The roles are inverted here: an accepted start fails the test, and a refused one moves on to
    // part 6.
    connect(start, &Message::messageFailed, this, &TestMultipleRecords::Part6);
    // A message the runner refuses is deleted here, because it was never handed over, and the test
    // fails.
    if (!testController->scheduleMessage(start, false)) {
        delete start;
        failWithReason(QStringLiteral("The device went offline before the second start."));
    }
}

void TestMultipleRecords::Part6()
{
    if (hasEnded())
        return;
    // Part 6 needs only an answer to the firmware query to pass.
    currentTestStep = 6;
    const quint64 serial = firstSensorOrFail();
    if (serial == 0)
        return;
    auto* query = new GetFirmware(serial);
    connect(query, &Message::messageDone, this, &TestMultipleRecords::FinalPart);
    connect(query, &Message::messageFailed, this, qOverload<>(&TestCase::PartFailed));
    if (!testController->scheduleMessage(query, false)) {
        delete query;
        failWithReason(QStringLiteral("The device went offline before the firmware query."));
    }
}

void TestMultipleRecords::FinalPart()
{
    if (hasEnded())
        return;
    // A pass is reached only by going through every part of the chain.
    overallResult = RESULT_PASS;
    testEnd();
}
