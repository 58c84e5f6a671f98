#pragma once

#include "Controller/AppController.h"
#include "Test/TestCase.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class KitModel;
class Measurement;
class ProcessorController;
class RecordController;
class SetupController;
class UploadController;

// The device test runner: creates tests by id, runs them strictly one after another, reports
// each start and end through testCaseSignal() and writes a summary when the queue runs empty.
// It is a command engine of its own, so it counts the outcome of the messages its tests send.
// Every test gets a time limit (`Testing/TestTimeoutMs`); a test that exceeds it counts as
// failed and the queue goes on. Main thread only.
class TestController : public AppController
{
    Q_OBJECT
public:
    using TestCaseCreator = std::function<TestCase*(TestController* runner)>;

    TestController(DeviceManager* devManager, MeasurementController* measurementController,
                   SetupController* setupController, RecordController* recordController,
                   UploadController* uploadController, ProcessorController* processorController,
                   KitModel* kitsModel);
    ~TestController() override;

    void executeTestCase(TestCase* test);
    // The engine's scheduleMessage; besides, a message of the running test that is dropped
    // without an answer (its device went away) counts as failed, sent or not, so a test that
    // judges on isIdle() never takes a dropped message for a good one.
    bool scheduleMessage(Message* message, bool flushOldCommands);

    int getSuccess() const { return success; }
    int getFail() const { return fail; }
    int getTAverage() const;
    int getKbpsAverage() const;
    void resetStatistics();

    SetupController* getSetupController() const { return setupController; }
    RecordController* getRecordController() const { return recordController; }
    UploadController* getUploadController() const { return uploadController; }
    ProcessorController* getProcessorController() const { return processorController; }
    KitModel* getKitsModel() const { return kitsModel; }
    DeviceManager* getDeviceManager() const { return devManager; }
    MeasurementController* getMeasurementController() const { return measurementController; }

    TestCase* getCurrentTest() const { return currentTest; }
    int scheduledTestCount() const { return scheduledTestList.size(); }
    TestCase::ResultCode getOverallTestResult() const { return overallTestResult; }
    QStringList getTestsSucceeded() const { return testsSucceeded; }
    QStringList getTestsFailed() const { return testsFailed; }
    bool getExitAfterTest() const { return exitAfterTest; }
    // A run from the command line: the unknown-id and summary lines also go to standard error,
    // whatever the log filter, since the console is all its caller has.
    void setConsoleRun(bool consoleRun) { this->consoleRun = consoleRun; }
    // Exit code of the run so far: 0 when nothing failed, 1 otherwise.
    int exitCode() const { return overallTestResult == TestCase::RESULT_FAIL ? 1 : 0; }
    // The time limit of one test in ms (`Testing/TestTimeoutMs`; 0 or less: no limit).
    static qint64 testTimeLimitMs();

    // The test class of an id; ids without a class create nothing.
    void registerTestCase(quint64 id, TestCaseCreator creator);
    // Test-only: extra classes known to every runner of the process.
    static void registerTestCaseForTests(quint64 id, TestCaseCreator creator);
    // Test-only: replaces the application exit that ends a run with exit-after-test.
    static void setApplicationExitForTests(std::function<void(int exitCode)> exit);

public slots:
    void scheduleNewTestCase(qulonglong TestCaseID);
    void startTesting();
    void setExitAfterTest(bool exitAfterTest);
    void testCaseStarted();
    void testCaseDone();

    void messageDone(quint64 DeviceSerial) override;
    void messageFailed(quint64 DeviceSerial) override;

    // Stress runs that nothing in the program starts.
    void runTests();
    void testManyBigMessages();
    void testManySmallMessages();
    void testInvalidMessages();
    void testManyExports();
    void testManyMeasurementLoads();

signals:
    void testCaseSignal(int testCase, int result);

private:
    TestCase* createTestCase(quint64 id);
    void testTimedOut();
    // Drops the runner's queued messages and leaves its pending ones uncounted, so an ended
    // test's traffic neither runs on nor counts for the next test.
    void dropOwnMessages();
    void finishRun();
    // A debug line of the runner, also on standard error in a command-line run.
    void report(const QString& line);
    void memoryStressRun(const char* doneLabel, int calls, const std::function<void(Measurement*)>& operation);

    SetupController* setupController;
    RecordController* recordController;
    UploadController* uploadController;
    ProcessorController* processorController;
    KitModel* kitsModel;
    QList<TestCase*> scheduledTestList;
    QPointer<TestCase> currentTest;
    TestCase::ResultCode overallTestResult = TestCase::RESULT_INDETERMINATE;
    QStringList testsSucceeded;
    QStringList testsFailed;
    bool exitAfterTest = false;
    bool consoleRun = false;
    int success = 0;
    int fail = 0;
    qint64 answerTimeTotal = 0;
    double kBpsTotal = 0;

    QMap<quint64, TestCaseCreator> testCaseCreators;
    QTimer timeLimit;
    bool currentTestTimedOut = false;
};
