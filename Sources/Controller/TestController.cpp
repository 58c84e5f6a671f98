/*
 * Runs a queue of test cases one at a time and collects the messages they send. Each test is made
 * from a creator registered by id, either on this runner or in a static test-only registry shared
 * by all runners. The runner owns the test and bounds it with a single-shot timer. When a test
 * ends or its time runs out, its result goes into the failed or succeeded list and its pending
 * messages are dropped or marked, then the next test starts. After the last test the totals are
 * reported, and the application may exit. Message success, failure, answer time and data rate are
 * tallied for averages, and a few stress routines flood the connected sensors or time repeated
 * exports and loads.
 */
#include "Controller/TestController.h"

#include "Communication/Messages/GetFirmware.h"
#include "Communication/Messages/GetFlashPageTest.h"
#include "Communication/Messages/InvalidMessage.h"
#include "Communication/Messages/SetFeature.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Measurement.h"
#include "Log/LoggingCategories.h"
#include "Log/LoggingHelper.h"
#include "Test/TestCatalogue.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QtDebug>

#include <limits>

namespace {
// A function-local static shared by every TestController; it is consulted only for ids the
// runner's own map lacks.
QMap<quint64, TestController::TestCaseCreator>& testOnlyCreators()
{
    static QMap<quint64, TestController::TestCaseCreator> creators;
    return creators;
}

std::function<void(int)>& applicationExit()
{
    // The default leaves the event loop with the given code; setApplicationExitForTests replaces
    // it for every runner.
    static std::function<void(int)> exit = [](int code) { QCoreApplication::exit(code); };
    return exit;
}

// Generous: the longest device tests record and upload for many minutes.
constexpr qint64 kDefaultTestTimeLimitMs = 6 * 60 * 60 * 1000;
} // namespace

TestController::TestController(DeviceManager* devManager, MeasurementController* measurementController,
                               SetupController* setupController, RecordController* recordController,
                               UploadController* uploadController, ProcessorController* processorController,
                               KitModel* kitsModel)
    : AppController(devManager, measurementController)
    , setupController(setupController)
    , recordController(recordController)
    , uploadController(uploadController)
    , processorController(processorController)
    , kitsModel(kitsModel)
{
    // Single-shot: executeTestCase re-arms it for each test, and testCaseDone stops it.
    timeLimit.setSingleShot(true);
    connect(&timeLimit, &QTimer::timeout, this, &TestController::testTimedOut);
    registerTestCases(this);
}

TestController::~TestController()
{
    timeLimit.stop();
    // The tests go while the runner is still whole: none may reach a half-destroyed runner.
    const QList<TestCase*> tests = findChildren<TestCase*>(QString(), Qt::FindDirectChildrenOnly);
    for (TestCase* test : tests) {
        // Cut first, so a test's teardown cannot reach this runner's slots.
        QObject::disconnect(test, nullptr, this, nullptr);
        delete test;
    }
    // The list's pointers were deleted above and must not be reached again.
    scheduledTestList.clear();
}

void TestController::registerTestCase(quint64 id, TestCaseCreator creator)
{
    // QMap::insert replaces an earlier creator registered under the same id.
    testCaseCreators.insert(id, std::move(creator));
}

void TestController::registerTestCaseForTests(quint64 id, TestCaseCreator creator)
{
    testOnlyCreators().insert(id, std::move(creator));
}

void TestController::setApplicationExitForTests(std::function<void(int)> exit)
{
    applicationExit() = std::move(exit);
}

qint64 TestController::testTimeLimitMs()
{
    bool ok = false;
    // Read again for each test. A missing or non-numeric setting falls back to six hours, and a
    // value of 0 or below disables the limit in executeTestCase.
    const qint64 value = CorvenHelper::getInstance()
                             ->getSetting(QStringLiteral("Testing/TestTimeoutMs"))
                             .toString()
                             .toLongLong(&ok);
    return ok ? value : kDefaultTestTimeLimitMs;
}

TestCase* TestController::createTestCase(quint64 id)
{
    // The runner's own creators win over the test-only ones for the same id.
    TestCaseCreator creator = testCaseCreators.value(id);
    if (!creator)
        creator = testOnlyCreators().value(id);
    if (!creator)
        return nullptr;
    TestCase* test = creator(this);
    // Reparented so the destructor's child search finds and deletes it.
    if (test && test->parent() != this)
        test->setParent(this);
    return test;
}

void TestController::scheduleNewTestCase(qulonglong TestCaseID)
{
    TestCase* test = createTestCase(TestCaseID);
    if (!test) {
        QString line;
        QDebug(&line) << "No such TestCaseID: " << TestCaseID << ".";
        report(line);
        // Asked for a test that cannot run: the run must not end as a success.
        overallTestResult = TestCase::RESULT_FAIL;
        testsFailed << QStringLiteral("NoSuchTestCase_") + QString::number(TestCaseID) + QStringLiteral("; ");
        return;
    }
    // The test stays in the list while it runs; testCaseDone removes it.
    scheduledTestList.append(test);
}

void TestController::startTesting()
{
    // A second call while a test runs does not start another one.
    if (currentTest)
        return;
    if (!scheduledTestList.isEmpty()) {
        executeTestCase(scheduledTestList.first());
        return;
    }
    // Nothing could be scheduled: with exit-after-test the run ends instead of idling for ever.
    if (exitAfterTest)
        finishRun();
}

void TestController::setExitAfterTest(bool exitAfterTest)
{
    this->exitAfterTest = exitAfterTest;
}

void TestController::executeTestCase(TestCase* test)
{
    currentTest = test;
    currentTestTimedOut = false;
    // Direct connections run the slots in the emitting thread at once, so an end signal can finish
    // the test inside start().
    connect(test, &TestCase::testStarted, this, &TestController::testCaseStarted, Qt::DirectConnection);
    connect(test, &TestCase::testEnded, this, &TestController::testCaseDone, Qt::DirectConnection);
    const qint64 limit = testTimeLimitMs();
    if (limit > 0) {
        // QTimer takes an int interval, so a longer limit is clamped to about 24.8 days.
        timeLimit.setInterval(int(qMin<qint64>(limit, std::numeric_limits<int>::max())));
        timeLimit.start();
    }
    // May end the test, and start the next one, before it returns.
    test->start();
}

void TestController::testCaseStarted()
{
    if (currentTest)
        emit testCaseSignal(int(currentTest->Id()), int(currentTest->getResult()));
}

void TestController::testCaseDone()
{
    // When testTimedOut calls this directly, sender() is the timer, the cast gives null, and the
    // running test is used instead.
    auto* test = qobject_cast<TestCase*>(sender());
    if (!test)
        test = currentTest;
    // Only the running test can end the run of the queue, and only once.
    if (!test || test != currentTest)
        return;
    timeLimit.stop();

    const bool timedOut = currentTestTimedOut;
    currentTestTimedOut = false;
    // A test that ran out of time counts as failed whatever result it reports.
    const TestCase::ResultCode result = timedOut ? TestCase::RESULT_FAIL : test->getResult();
    emit testCaseSignal(int(test->Id()), int(result));

    const QString entry = test->Name() + QLatin1Char('_') + QString::number(int(test->Id())) + QStringLiteral("; ");
    // Any result below RESULT_PASS counts as failed and sets the overall result to failed.
    if (result < TestCase::RESULT_PASS) {
        overallTestResult = TestCase::RESULT_FAIL;
        testsFailed << entry;
    } else {
        testsSucceeded << entry;
    }

    scheduledTestList.removeOne(test);
    QObject::disconnect(test, nullptr, nullptr, nullptr);
    // Deleted later, since this may run inside the test's own signal.
    test->deleteLater();
    currentTest = nullptr;
    // Runs after currentTest is cleared and before the next test starts, so the next test's
    // messages are not caught.
    dropOwnMessages();

    if (!scheduledTestList.isEmpty()) {
        executeTestCase(scheduledTestList.first());
        return;
    }
    finishRun();
}

void TestController::testTimedOut()
{
    TestCase* test = currentTest;
    if (!test)
        return;
    const qint64 limit = testTimeLimitMs();
    // The test receives the limit and may end itself in response; if it does not, the runner ends
    // it below.
    qWarning().noquote() << "Test" << test->Name() << "did not end within its time limit of" << limit
                         << "ms (Testing/TestTimeoutMs); counted as failed.";
    currentTestTimedOut = true;
    test->timeLimitReached(limit);
    // A test whose end does not reach the runner must not block the queue either.
    if (currentTest == test)
        testCaseDone();
}

namespace {
// Set on a message of an ended test that was still pending: its outcome is not counted.
const char* const kEndedTestMessage = "endedTestMessage";
} // namespace

// Messages already in flight are only marked, while queued ones are taken out of their lists and
// disposed of outside the lock.
void TestController::dropOwnMessages()
{
    {
        // Left to finish, so the device's queue stays in step with its replies.
        QMutexLocker locker(&activeMessageMutex);
        for (QList<Message*>* list : qAsConst(*activeMessageList))
            for (Message* message : qAsConst(*list))
                if (message->getController() == this)
                    message->setProperty(kEndedTestMessage, true);
    }
    QList<Message*> dropped;
    {
        QMutexLocker locker(&scheduledMessageMutex);
        for (QList<Message*>* list : qAsConst(*scheduledMessageList)) {
            // Iterates a copy, because removeOne changes the list during the loop.
            const QList<Message*> messages = *list;
            for (Message* message : messages) {
                if (message->getController() != this)
                    continue;
                list->removeOne(message);
                dropped.append(message);
            }
        }
    }
    if (dropped.isEmpty())
        return;
    qDebug() << " TestController dropped " << dropped.size() << " queued messages of an ended test.";
    for (Message* message : qAsConst(dropped)) {
        // Disconnected before disposal, so disposing of a message raises no statistics on this
        // runner.
        message->disconnect(this);
        message->disposalHook();
    }
    updateNumberOfTasks();
}

void TestController::report(const QString& line)
{
    // QDebug into a text leaves the separator after the last piece.
    const QString text = line.endsWith(QLatin1Char(' ')) ? line.chopped(1) : line;
    qDebug().noquote() << text;
    // On console runs the line also goes to standard error.
    if (consoleRun)
        LoggingHelper::writeStandardError(text);
}

void TestController::finishRun()
{
    QString failed;
    QString succeeded;
    QString overall;
    // Streaming a QStringList through QDebug writes the list with its entries quoted.
    QDebug(&failed) << "Tests Failed: " << testsFailed;
    QDebug(&succeeded) << "Tests Suceeded: " << testsSucceeded;
    QDebug(&overall) << "Overall Test Result " << int(overallTestResult);
    report(QStringLiteral("All scheduled tests completed."));
    report(failed);
    report(succeeded);
    report(overall);
    // Without exit-after-test the report is the end and the application keeps running.
    if (!exitAfterTest)
        return;
    // Through the event loop, so the composition root shuts down in order.
    applicationExit()(exitCode());
}

// ---------------------------------------------------------------------------------------------
// Message statistics

void TestController::messageDone(quint64 DeviceSerial)
{
    // The base runs first; messages of an ended test are then left out of every tally.
    AppController::messageDone(DeviceSerial);
    auto* message = qobject_cast<Message*>(sender());
    if (message && message->property(kEndedTestMessage).toBool())
        return;
    ++success;
    if (message) {
        // Answer time and data rate are added only when the sender is a Message, yet every
        // uncounted success still divides the averages.
        answerTimeTotal += message->GetAnswerTime();
        kBpsTotal += message->getDataRate();
    }
}

void TestController::messageFailed(quint64 DeviceSerial)
{
    const auto* message = qobject_cast<Message*>(sender());
    // Read before the base call, since the base may dispose of the message.
    const bool ofEndedTest = message && message->property(kEndedTestMessage).toBool();
    // The base may dispose of the message.
    AppController::messageFailed(DeviceSerial);
    if (!ofEndedTest)
        ++fail;
}

bool TestController::scheduleMessage(Message* message, bool flushOldCommands)
{
    if (!AppController::scheduleMessage(message, flushOldCommands))
        return false;
    // A failed message is aborted too when it is disposed of: it counts once, as failed.
    connect(message, &Message::messageAborted, this, [this, message] {
        // A message that already failed was counted by messageFailed, so its abort is not counted
        // again.
        if (!message->failed() && !message->property(kEndedTestMessage).toBool())
            ++fail;
    });
    return true;
}

int TestController::getTAverage() const
{
    // 0 when nothing has succeeded; otherwise the integer average, so totals of 250 over 3 give
    // 83.
    if (success < 1)
        return 0;
    return int(answerTimeTotal / success);
}

int TestController::getKbpsAverage() const
{
    if (success <= 0)
        return 0;
    return int(kBpsTotal / success);
}

void TestController::resetStatistics()
{
    success = 0;
    fail = 0;
    answerTimeTotal = 0;
    kBpsTotal = 0;
}

// ---------------------------------------------------------------------------------------------
// Stress runs

void TestController::runTests()
{
    scheduleNewTestCase(TestCase::TcSetupRecordUpload);
    startTesting();
}

void TestController::testManyBigMessages()
{
    resetStatistics();
    // Each serial gets a com-test switch and then 1000 reads of the same flash page.
    for (quint64 serial : devManager->getConnectedDeviceSerials()) {
        qDebug() << "Start comTest on sensor: " << QString::number(serial, 16);
        auto* comTest = new SetFeature(serial, INDEX_FEATURE_COM_TEST, true);
        // If the switch cannot be scheduled, it is deleted here and that serial's page reads are
        // skipped.
        if (!scheduleMessage(comTest, false)) {
            delete comTest;
            continue;
        }
        const FlashAddress page(0, 3, 0);
        for (int i = 0; i < 1000; ++i) {
            auto* message = new GetFlashPageTest(serial, page, page);
            if (!scheduleMessage(message, false))
                delete message;
        }
    }
}

void TestController::testManySmallMessages()
{
    resetStatistics();
    for (quint64 serial : devManager->getConnectedDeviceSerials()) {
        qDebug() << "Start comTest on sensor: " << QString::number(serial, 16);
        for (int i = 0; i < 1000; ++i) {
            auto* message = new GetFirmware(serial);
            if (!scheduleMessage(message, false))
                delete message;
        }
    }
}

void TestController::testInvalidMessages()
{
    resetStatistics();
    for (quint64 serial : devManager->getConnectedDeviceSerials()) {
        qDebug() << "Start comTest on sensor: " << QString::number(serial, 16);
        // Five messages of the invalid type per connected serial.
        for (int i = 0; i < 5; ++i) {
            auto* message = new InvalidMessage(serial);
            if (!scheduleMessage(message, false))
                delete message;
        }
    }
}

// Runs the operation on the newest measurement on the host a given number of times and logs RAM
// and object counts before, during and after.
void TestController::memoryStressRun(const char* doneLabel, int calls,
                                     const std::function<void(Measurement*)>& operation)
{
    success = 0;
    fail = 0;
    CorvenHelper* helper = CorvenHelper::getInstance();
    // The last measurement in the host list is the one used.
    const QList<Measurement*> measurements = measurementController->getMeasurementsOnHost();
    if (measurements.isEmpty()) {
        qCDebug(cvTesting) << "no measurement on the host to test with";
        return;
    }
    const int before = helper->getRamUsageMB();
    int during = before;
    Measurement* measurement = measurements.last();
    for (int i = 0; i < calls; ++i) {
        operation(measurement);
        // Sampled after each call, so the logged value is the reading after the last call.
        during = helper->getRamUsageMB();
    }
    qCDebug(cvTesting) << "test done, cleanup memory";
    // Events are processed before the final reading so deferred deletions can run.
    Helper::delayProcessEvents(5);
    qCDebug(cvTesting) << "test done, memory cleanup done";
    const int after = helper->getRamUsageMB();
    const QString rule(40, QLatin1Char('='));
    qCDebug(cvTesting).noquote() << rule;
    qCDebug(cvTesting).noquote() << QString::fromLatin1(doneLabel) + QStringLiteral("    \t") + QString::number(calls);
    qCDebug(cvTesting).noquote() << QStringLiteral("Memory before: \t") + QString::number(before);
    qCDebug(cvTesting).noquote() << QStringLiteral("Memory during: \t") + QString::number(during);
    qCDebug(cvTesting).noquote() << QStringLiteral("Memory after: \t") + QString::number(after);
    // Each line shows objects created against objects destroyed.
    auto counters = [](const char* label, quint64 created, quint64 destroyed) {
        return QString::fromLatin1(label) + QStringLiteral("\t") + QString::number(created)
               + QStringLiteral("\t/\t") + QString::number(destroyed);
    };
    qCDebug(cvTesting).noquote() << counters("Tracks ", helper->tracksCreated(), helper->tracksDestroyed());
    qCDebug(cvTesting).noquote() << counters("TrackLists ", helper->trackListsCreated(),
                                             helper->trackListsDestroyed());
    qCDebug(cvTesting).noquote() << counters("Measurements ", helper->measurementsCreated(),
                                             helper->measurementsDestroyed());
    qCDebug(cvTesting).noquote() << rule;
}

void TestController::testManyExports()
{
    // Fifty exports of the same measurement.
    memoryStressRun("Exports done:", 50,
                    [this](Measurement* measurement) { measurementController->exportMeasurement(measurement); });
}

void TestController::testManyMeasurementLoads()
{
    // A hundred loads of the same measurement's data.
    memoryStressRun("Loads done:", 100,
                    [](Measurement* measurement) { measurement->parallelLoadMeasurementDataFromDisk(); });
}
