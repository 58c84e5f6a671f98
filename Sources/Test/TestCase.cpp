/*
 * Implements the shared life of a test: logging, settings, part tracking, failure handling and the
 * scale factors for shortened runs. start() opens the log and writes its header, refuses a damaged
 * settings file, checks the preconditions and then calls run(). Derived tests advance through
 * their own slots, and every way of ending goes through testEnd(), which acts only once. Log
 * pieces pass through TestLogger to logAndDebug(). The scale factors are file-wide state shared by
 * all tests.
 */
#include "Test/TestCase.h"

#include "Controller/DeviceManager.h"
#include "Controller/RecordController.h"
#include "Controller/TestController.h"
#include "Datalayer/CorventeDevice.h"
#include "CorvenHelper.h"
#include "Helper.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSysInfo>
#include <QTextStream>
#include <QtDebug>

#include <limits>

namespace {
// Shared by every test in the process and set only through setScalesForTests().
double timeScale = 1.0;
double workScale = 1.0;
} // namespace

TestLogger& TestLogger::operator<<(QChar piece)
{
    tc->logAndDebug(QString(piece));
    return *this;
}

TestLogger& TestLogger::operator<<(const char* piece)
{
    tc->logAndDebug(QString::fromUtf8(piece));
    return *this;
}

TestLogger& TestLogger::operator<<(const QString& piece)
{
    tc->logAndDebug(piece);
    return *this;
}

TestLogger& TestLogger::operator<<(quint64 number)
{
    tc->logAndDebug(QString::number(number));
    return *this;
}

TestCase::TestCase(QObject* parent, TestController* runner)
    : QObject(parent)
    , testController(runner)
    , testParts{QStringLiteral("Part 0: Check preconditions")}
{
}

TestCase::~TestCase()
{
    // closeTextStream() flushes and closes the file and deletes the stream; it is skipped when
    // InitLog() never ran.
    if (textLogStream)
        closeTextStream();
    delete logger;
}

void TestCase::start()
{
    InitLog();
    bool settingsExist = false;
    loadTestSettings(&settingsExist);
    // A missing file leaves settingsError empty and the test goes on. Only a file that is present
    // but is not valid JSON or holds no object stops it here.
    if (!settingsError.isEmpty()) {
        // A damaged settings file must not run the test on values nobody chose.
        startLogPreconditions();
        logPreconFailed(settingsError);
        endLogPreconditions();
        overallResult = RESULT_FAIL;
        testEnd();
        return;
    }
    // testEnd() logs whatever overallResult the check left, which is RESULT_INDETERMINATE unless
    // the check set one.
    if (!checkPreconditions()) {
        testEnd();
        return;
    }
    run();
}

QString TestCase::resultString(ResultCode result)
{
    switch (result) {
    case RESULT_INDETERMINATE:
        return QStringLiteral("Indeterminate");
    case RESULT_RUNNING:
        return QStringLiteral("Running");
    case RESULT_FAIL:
        return QStringLiteral("Failed ");
    case RESULT_PASS:
        return QStringLiteral("Succeeded ");
    }
    // Reached only for a value outside the enumeration, e.g. an int cast to ResultCode.
    return QString();
}

QString TestCase::overallResultString() const
{
    return resultString(overallResult);
}

void TestCase::logAndDebug(const QString& text)
{
    qDebug().noquote() << text;
    if (textLogStream)
        *textLogStream << text;
}

QString TestCase::endLine()
{
    // Each line end flushes the stream and the file, so the log on disk keeps up with the test
    // line by line.
    flushLog();
    return QStringLiteral("\r\n");
}

void TestCase::flushLog()
{
    if (textLogStream)
        textLogStream->flush();
    if (logFile)
        logFile->flush();
}

QString TestCase::TestTime() const
{
    // Reports 0 ms until run() starts the timer, e.g. while the preconditions are logged.
    const qint64 elapsed = runTimer.isValid() ? runTimer.elapsed() : 0;
    return QString::number(elapsed) + QStringLiteral(" ms ");
}

QString TestCase::PartName() const
{
    // testParts[0] is the precondition part added by the constructor, so step n names the n-th
    // part a derived test appended. A step past the list gives " Part n".
    if (currentTestStep < testParts.size())
        return testParts.at(currentTestStep);
    return QStringLiteral(" Part ") + QString::number(currentTestStep);
}

void TestCase::startLogPreconditions()
{
    log() << endLine();
    log() << "=====Check preconditions=======" << endLine();
}

void TestCase::logPreconSuccess()
{
    log() << "Success: All preconditions met." << endLine();
}

void TestCase::logPreconFailed(const QString& reason)
{
    log() << "Fail: Precondition(s) not met: " << reason << endLine();
}

void TestCase::endLogPreconditions()
{
    log() << "=====end preconditions=======" << endLine();
}

bool TestCase::checkConnectedDevicePrecondition()
{
    startLogPreconditions();
    const bool ok = !testController->getDeviceManager()->getConnectedDeviceSerials().isEmpty();
    if (ok)
        logPreconSuccess();
    else
        logPreconFailed(QStringLiteral(" needs at least one connected device"));
    endLogPreconditions();
    return ok;
}

void TestCase::logExecutionStarted()
{
    log() << endLine();
    log() << "=====Execution starts=======" << endLine();
}

void TestCase::logPartStarted()
{
    log() << endLine();
    log() << "=====" << PartName() << " started at " << TestTime() << endLine();
}

void TestCase::logPartSuccess()
{
    log() << "Success! " << PartName() << " suceeded at " << TestTime() << endLine();
}

void TestCase::logPartFailed()
{
    log() << "Fail!" << PartName() << " failed at " << TestTime() << endLine();
    // Within a call that a signal started, sender() names the emitting object, e.g. the message
    // whose messageFailed triggered PartFailed(). On a direct call it is null and this line is
    // skipped.
    if (QObject* origin = sender())
        log() << "Sender of failure:  " << QString::fromLatin1(origin->metaObject()->className()) << endLine();
}

void TestCase::logTestEnd()
{
    log() << endLine();
    log() << "====Test ended :===========" << endLine();
    log() << "Overall result: " << overallResultString() << " result code: "
          << QString::number(int(overallResult)) << endLine();
    log() << "Test duration: " << TestTime() << endLine();
}

QString TestCase::getLogDirectory()
{
    return CorvenHelper::getTestLogPath();
}

QString TestCase::getLogFileName() const
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hh.mm.ss"));
    return Helper::SanitizeFileName(Name() + QLatin1Char('_') + stamp + QStringLiteral(".log"));
}

QString TestCase::logFilePath() const
{
    return logFile ? logFile->fileName() : QString();
}

void TestCase::InitLog()
{
    if (!logger)
        logger = new TestLogger(this);
    if (!textLogStream)
        textLogStream = new QTextStream;
    openTextStream();

    log() << "====================" << endLine();
    log() << "Test case:\t\t" << Name() << " " << quint64(Id()) << " inititialized." << endLine();
    log() << endLine();
    log() << "====Environment===========" << endLine();
    log() << "Date / Time:\t\t" << QDateTime::currentDateTime().toString(Qt::TextDate) << endLine();
    log() << "Host name:\t\t" << QHostInfo::localHostName() << endLine();
    log() << "Host type:\t\t" << QSysInfo::productType() << endLine();
    log() << "Host version:\t\t" << QSysInfo::productVersion() << endLine();
    log() << endLine();
    log() << "====Software version:===========" << endLine();
    log() << "Git revision: \t\t" << CorvenHelper::revisionHostSoftware() << endLine();
    log() << "Build date: \t\t" << CorvenHelper::buildDateHostSoftware() << endLine();
    log() << "====================" << endLine();
}

bool TestCase::openTextStream()
{
    const QString folder = getLogDirectory();
    if (!CorvenHelper::assureDirectoryExists(folder)) {
        qDebug() << " Could not create log directoy: " << folder;
        return false;
    }
    // Two runs of one test within the same second get their own files: a later run never
    // truncates an earlier log.
    const QString base = folder + getLogFileName();
    // NewOnly refuses an existing file. The first try is "<base>.log", then "<base>_2.log",
    // "<base>_3.log" and so on up to "_1000". A failure on a name that does not exist is some
    // other error and ends the search at once.
    auto* file = new QFile;
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        const QString suffix = attempt == 1 ? QString() : QLatin1Char('_') + QString::number(attempt);
        file->setFileName(base + suffix + QStringLiteral(".log"));
        if (file->open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Text | QIODevice::Unbuffered))
            break;
        if (!file->exists())
            break;
    }
    // InitLog() ignores this result, so the test then logs to the debug output alone.
    if (!file->isOpen()) {
        qDebug() << "Testcase " << Name() << " " << this << " failed to open File for logging: "
                 << file->fileName() << file->errorString();
        delete file;
        return false;
    }
    logFile = file;
    textLogStream->setDevice(logFile);
    return true;
}

void TestCase::closeTextStream()
{
    if (logFile) {
        // The stream is flushed into the file before the file is closed; otherwise its buffered
        // text would be lost.
        textLogStream->flush();
        logFile->flush();
        logFile->close();
        delete logFile;
        logFile = nullptr;
    }
    delete textLogStream;
    textLogStream = nullptr;
    qDebug() << " Testcase " << this << " closed logTextStream ";
}

QString TestCase::testSettingsPath() const
{
    return CorvenHelper::getTestSettingsPath() + Name() + QStringLiteral(".json");
}

QJsonObject TestCase::loadTestSettings(bool* exists)
{
    // Cleared first, so the error always describes the latest read.
    settingsError.clear();
    const QString path = testSettingsPath();
    QFile file(path);
    // A file that cannot be opened counts as absent, not as damaged.
    if (!file.open(QIODevice::ReadOnly)) {
        *exists = false;
        return QJsonObject();
    }
    *exists = true;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        // The offset is the position in the file's bytes where parsing stopped.
        settingsError = QStringLiteral("settings file ") + path + QStringLiteral(" is damaged: ")
                        + error.errorString() + QStringLiteral(" at offset ") + QString::number(error.offset);
        return QJsonObject();
    }
    if (!document.isObject()) {
        settingsError = QStringLiteral("settings file ") + path
                        + QStringLiteral(" is damaged: it holds no JSON object");
        return QJsonObject();
    }
    return document.object();
}

QJsonObject TestCase::readTestSettings(bool* ok)
{
    bool exists = false;
    const QJsonObject settings = loadTestSettings(&exists);
    if (!exists)
        qDebug() << "No settings File for test found: " << testSettingsPath();
    else if (!settingsError.isEmpty())
        qWarning().noquote() << "Refused test settings:" << settingsError;
    if (ok)
        *ok = exists && settingsError.isEmpty();
    return settings;
}

void TestCase::timeLimitReached(qint64 limitMs)
{
    // A timeout after the test already ended is ignored, so the earlier result stays.
    if (ended)
        return;
    log() << "Fail!" << PartName() << " failed at " << TestTime() << endLine();
    log() << "Time limit of " << QString::number(limitMs) << " ms reached" << endLine();
    overallResult = RESULT_FAIL;
    testEnd();
}

bool TestCase::checkPreconditions()
{
    return true;
}

void TestCase::run()
{
    // Resets the runner's message counters so the statistics and getFail() cover only this run.
    // Derived run() overrides call this first.
    if (testController)
        testController->resetStatistics();
    runTimer.start();
    logExecutionStarted();
}

QString TestCase::Name() const
{
    // The runtime class name, so each derived test with Q_OBJECT names its own log and settings
    // file.
    return QString::fromLatin1(metaObject()->className());
}

TestCase::TestType TestCase::Id() const
{
    return TcNoTestCase;
}

void TestCase::testEnd()
{
    // A test ends once; a late second failure of the same test changes nothing.
    if (ended)
        return;
    ended = true;
    // The log is written and flushed before testEnded() is emitted, so the file is complete when
    // listeners react.
    logTestEnd();
    flushLog();
    emit testEnded();
}

void TestCase::testStart()
{
    emit testStarted();
}

void TestCase::PartFailed()
{
    if (ended)
        return;
    logPartFailed();
    overallResult = RESULT_FAIL;
    testEnd();
}

void TestCase::PartFailed(quint64 deviceSerial)
{
    // The serial is ignored; this overload lets signals that carry a serial connect directly.
    Q_UNUSED(deviceSerial)
    PartFailed();
}

void TestCase::setScalesForTests(double timeFactor, double workFactor)
{
    // A zero or negative factor falls back to 1.0.
    timeScale = timeFactor > 0 ? timeFactor : 1.0;
    workScale = workFactor > 0 ? workFactor : 1.0;
}

int TestCase::scaledMs(qint64 ms)
{
    // For example, 500 ms at factor 0.01 gives 5 ms, and 10 ms at 0.01 rounds to 0 and is raised
    // to 1. Large results are capped at INT_MAX.
    return int(qBound<qint64>(1, qRound64(double(ms) * timeScale), std::numeric_limits<int>::max()));
}

qint64 TestCase::scaledCount(qint64 count)
{
    // For example, 1000 at factor 0.001 gives 1, and at 0.0001 it rounds to 0 and is raised to 1.
    return qMax<qint64>(1, qRound64(double(count) * workScale));
}

void TestCase::logStatisticsBlock(const QString& title)
{
    log() << endLine();
    log() << title << QString(30, QLatin1Char('=')) << endLine();
    if (!testController)
        return;
    // Negative counters are clamped to 0 before the conversion to quint64, which would otherwise
    // wrap.
    log() << "success  = " << quint64(qMax(0, testController->getSuccess())) << endLine();
    log() << "fail     = " << quint64(qMax(0, testController->getFail())) << endLine();
    log() << "tAverage = " << quint64(qMax(0, testController->getTAverage())) << endLine();
    log() << "kB/s Average = " << quint64(qMax(0, testController->getKbpsAverage())) << endLine();
}

void TestCase::failWithReason(const QString& reason)
{
    if (ended)
        return;
    log() << "Fail!" << PartName() << " failed at " << TestTime() << endLine();
    log() << reason << endLine();
    overallResult = RESULT_FAIL;
    testEnd();
}

void TestCase::relayDeviceStatesToRecordController()
{
    if (!testController)
        return;
    DeviceManager* devices = testController->getDeviceManager();
    RecordController* record = testController->getRecordController();
    // Only devices connected at this moment are relayed. Using this as the context drops each
    // connection when the test is destroyed.
    for (quint64 serial : devices->getConnectedDeviceSerials()) {
        CorventeDevice* device = devices->getDeviceBySerial(serial);
        if (!device)
            continue;
        connect(device, &CorventeDevice::newDeviceState, this,
                [record, serial](CorventeDevice::DeviceState state) { record->gotDeviceState(serial, state); });
    }
}
