#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QFile;
class QTextStream;
class TestCase;
class TestController;

// Writes the pieces of one log line to its test; a line ends with `TestCase::endLine()`.
class TestLogger
{
public:
    explicit TestLogger(TestCase* test)
        : tc(test)
    {
    }

    TestLogger& operator<<(QChar piece);
    TestLogger& operator<<(const char* piece);
    TestLogger& operator<<(const QString& piece);
    TestLogger& operator<<(quint64 number);

private:
    TestCase* tc;
};

// Base of the scripted device and data tests that the test runner executes one after another.
// A test lives on the main thread, is started once by the runner, advances by slots and ends
// with testEnded(). Every log piece goes to the test's log file and to the debug output.
class TestCase : public QObject
{
    Q_OBJECT
public:
    enum ResultCode : qint32 {
        RESULT_INDETERMINATE = -3,
        RESULT_RUNNING = -2,
        RESULT_FAIL = -1,
        RESULT_PASS = 1
    };
    Q_ENUM(ResultCode)

    enum TestType : qint32 {
        TcNoTestCase = 0,
        TcTestMultipleRecords = 1,
        TcUploadFlashPages = 2,
        TcManySmallMessages = 3,
        TcCurrentValues = 4,
        TcSetupRecordUpload = 5,
        TcInvalidAddressRange = 6,
        TcLoadingTimes = 7,
        TcManyInvalidMessages = 8,
        TcManyProcessings = 9,
        TcVESKA = 10,
        TcBigDataVESKA = 11
    };
    Q_ENUM(TestType)

    // Constructible without arguments so that the enumerations can be registered for QML.
    explicit TestCase(QObject* parent = nullptr, TestController* runner = nullptr);
    ~TestCase() override;

    // The start sequence: log header, settings-file check, preconditions, then run().
    void start();

    ResultCode getResult() const { return overallResult; }
    QString overallResultString() const;
    static QString resultString(ResultCode result);

    TestLogger log() { return TestLogger(this); }
    void logAndDebug(const QString& text);
    QString endLine();
    void flushLog();
    QString TestTime() const;
    QString PartName() const;

    void startLogPreconditions();
    void logPreconSuccess();
    void logPreconFailed(const QString& reason);
    void endLogPreconditions();
    // The precondition of the device tests: at least one connected device, logged either way.
    bool checkConnectedDevicePrecondition();
    void logExecutionStarted();
    void logPartStarted();
    void logPartSuccess();
    void logPartFailed();
    void logTestEnd();

    // The log folder and the name of a log opened now (without the final ".log").
    static QString getLogDirectory();
    QString getLogFileName() const;
    // Path of the open log file; empty when none is open.
    QString logFilePath() const;

    // The test's JSON settings file (`TestSettings/<Name>.json`). `ok` is true only for a file
    // that was read and holds a JSON object; a missing file or a damaged one gives an empty
    // object and false (the file is left as it is).
    QJsonObject readTestSettings(bool* ok = nullptr);
    QString testSettingsPath() const;
    // Why the settings file was refused; empty when it was read or is absent.
    QString testSettingsError() const { return settingsError; }

    // The runner's time limit ran out: logged as a failure of the current part, then the
    // test ends with RESULT_FAIL.
    void timeLimitReached(qint64 limitMs);

    quint16 getCurrentTestStep() const { return currentTestStep; }

    // Test-only: the tests' fixed waits are multiplied by `timeFactor`, their repetitions and
    // data volumes by `workFactor`. Production keeps 1.0 for both.
    static void setScalesForTests(double timeFactor, double workFactor);
    // `ms` times the time factor, at least 1 ms.
    static int scaledMs(qint64 ms);
    // `count` times the work factor, at least 1.
    static qint64 scaledCount(qint64 count);
    QStringList getTestParts() const { return testParts; }

signals:
    void testStarted();
    void testEnded();

public slots:
    virtual bool checkPreconditions();
    virtual void run();
    virtual QString Name() const;
    virtual TestType Id() const;
    virtual void testEnd();
    virtual void testStart();
    void PartFailed();
    void PartFailed(quint64 deviceSerial);

protected:
    void InitLog();
    bool openTextStream();
    void closeTextStream();
    // Reads and checks the settings file; a damaged one is described in `settingsError`.
    QJsonObject loadTestSettings(bool* exists);
    // The runner's message statistics: an empty line, `title` with a rule, then success, fail,
    // mean answer time and mean data rate, one per line.
    void logStatisticsBlock(const QString& title);
    // Ends the test as failed with the reason as the part's failure line.
    void failWithReason(const QString& reason);
    bool hasEnded() const { return ended; }
    // The record controller announces a started or stopped recording only when it is told the
    // sensors' states, which nothing else does: while the test lives, every state a connected
    // sensor reports is passed on to it.
    void relayDeviceStatesToRecordController();

    QTextStream* textLogStream = nullptr;
    QFile* logFile = nullptr;
    TestLogger* logger = nullptr;
    QPointer<TestController> testController;
    ResultCode overallResult = RESULT_INDETERMINATE;
    QStringList testParts;
    quint16 currentTestStep = 0;
    QElapsedTimer runTimer;

private:
    QString settingsError;
    bool ended = false;
};
