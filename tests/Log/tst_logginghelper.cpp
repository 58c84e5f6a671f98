/*
 * Checks that LoggingHelper writes log files under Helper::getAppLogPath for a session kept in a
 * temporary directory. Every line goes to the application log, and some categories also go to
 * their own file. The tests cover lines held back until prepareStreams opens the files, appending
 * on a second start, the switch being off at start, echo to standard output, lines from many
 * threads, and category filter rules. Settings are cleared and the log directory is emptied before
 * each test. main also serves as the child process for the echo test when given --echo.
 */
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "Log/LoggingHelper.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QtTest>

// Routes the messages of this test into one writer under test.
static LoggingHelper* g_writer = nullptr;
// Installed as the Qt message handler in the thread and filter tests; messages are dropped while
// no writer is set.
static void toWriter(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (g_writer)
        g_writer->appendLog(type, context, msg);
}

class tst_LoggingHelper : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void routing_data();
    void routing();
    void filesOfOneStart();
    void secondStartAppends();
    void linesBeforeTheFilesOpenComeFirst();
    void switchedOffAtStartWritesNothing();
    void echoToStandardOutput();
    void linesStayWholeAcrossThreads();
    void defaultFilterDropsDebugAndInfo();

private:
    QString readFile(const QString& prefix);
    QTemporaryDir session;
};

void tst_LoggingHelper::init()
{
    TestSupport::useProgramSettings();
    TestSupport::clearSettings();
    Helper* h = Helper::getInstance();
    // A single session pointing at the temporary directory is selected so that the log path falls
    // inside it.
    h->setSetting("sessions", QStringList { QUrl::fromLocalFile(session.path()).toString() });
    h->setSetting("selectedSession", 0);
    h->setSetting("Logging/WriteApplicationLog", true);
    // Removes earlier log files so each test reads only what it wrote.
    QDir(Helper::getAppLogPath()).removeRecursively();
}

void tst_LoggingHelper::cleanup()
{
    // Cleared so that messages arriving after a test do not reach a destroyed writer.
    g_writer = nullptr;
}

QString tst_LoggingHelper::readFile(const QString& prefix)
{
    const QDir dir(Helper::getAppLogPath());
    // All files starting with the prefix, in name order, are read and concatenated.
    const QStringList files = dir.entryList({ prefix + "*.log" }, QDir::Files, QDir::Name);
    QString all;
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(f.readAll());
    }
    return all;
}

void tst_LoggingHelper::routing_data()
{
    // An empty ownFile means the category has no file of its own, so the line appears only in the
    // application log.
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<QString>("ownFile");
    QTest::newRow("upload has its own file") << QByteArray("cv.Upload") << "UploadLog_";
    QTest::newRow("chunk log has no underscore") << QByteArray("cv.Chunk") << "ChunkLog";
    QTest::newRow("rest log") << QByteArray("cv.CarevaleRest") << "RestLog";
    QTest::newRow("data has none") << QByteArray("cv.Data") << "";
    // The category must match exactly: longer names or a different letter case get no own file.
    QTest::newRow("prefix only is not a match") << QByteArray("cv.UploadX") << "";
    QTest::newRow("letter case matters") << QByteArray("cv.upload") << "";
    QTest::newRow("default category") << QByteArray("default") << "";
    QTest::newRow("no category") << QByteArray() << "";
}

void tst_LoggingHelper::routing()
{
    QFETCH(QByteArray, category);
    QFETCH(QString, ownFile);
    LoggingHelper writer;
    writer.prepareStreams();
    const QByteArray text = "message of " + category;
    // The null row passes a null category pointer rather than an empty string.
    QMessageLogContext context("file.cpp", 1, "f", category.isNull() ? nullptr : category.constData());
    writer.appendLog(QtWarningMsg, context, QString::fromUtf8(text));

    // Every line is written with a CRLF ending.
    QVERIFY(readFile("ApplicationLog_").contains(QString::fromUtf8(text) + "\r\n"));
    const QStringList ownLogs { "UploadLog_", "DspLog_", "ProcessingLog_", "ChunkLog", "LockLog",
                                "RestLog", "UpdateLog" };
    // Each category file must contain the text exactly when it is the row's expected file, so the
    // empty rows require that none of them do.
    for (const QString& log : ownLogs)
        QCOMPARE(readFile(log).contains(QString::fromUtf8(text)), log == ownFile);
}

void tst_LoggingHelper::filesOfOneStart()
{
    LoggingHelper writer;
    writer.prepareStreams();
    const QStringList files = QDir(Helper::getAppLogPath()).entryList(QDir::Files);
    // One start creates eight files in the log directory; Timing.log is expected under the
    // relative path and is checked separately.
    QCOMPARE(files.size(), 8);
    QVERIFY(QFile::exists("Timing.log"));
    QMessageLogContext context("f", 1, "f", "cv.Timing");
    writer.appendLog(QtWarningMsg, context, "timing line");
    QFile timing("Timing.log");
    QVERIFY(timing.open(QIODevice::ReadOnly));
    QVERIFY(timing.readAll().contains("timing line\r\n"));
}

void tst_LoggingHelper::secondStartAppends()
{
    {
        // The first writer is destroyed at the end of this scope, so the second writer must append
        // to the files rather than replace them.
        LoggingHelper first;
        first.prepareStreams();
        first.appendLog(QtWarningMsg, QMessageLogContext(), "line of the first run");
    }
    LoggingHelper second;
    second.prepareStreams();
    second.appendLog(QtWarningMsg, QMessageLogContext(), "line of the second run");
    const QString log = readFile("ApplicationLog_");
    QVERIFY(log.contains("line of the first run\r\n"));
    QVERIFY(log.contains("line of the second run\r\n"));
}

// The files open only once the program knows its session is its own; what was logged before
// waits and goes in first, into the category's own file too.
void tst_LoggingHelper::linesBeforeTheFilesOpenComeFirst()
{
    LoggingHelper writer;
    writer.appendLog(QtWarningMsg, QMessageLogContext("f", 1, "f", "cv.Upload"), "line before the files");
    // The log directory is either missing or empty until prepareStreams runs.
    QVERIFY(!QDir(Helper::getAppLogPath()).exists() || QDir(Helper::getAppLogPath()).entryList(QDir::Files).isEmpty());
    writer.prepareStreams();
    writer.appendLog(QtWarningMsg, QMessageLogContext(), "line after");
    const QString log = readFile("ApplicationLog_");
    QVERIFY2(log.contains("line before the files\r\nline after\r\n"), qPrintable(log));
    // The held-back line goes only once into the upload file and precedes later lines in the
    // application log.
    QCOMPARE(readFile("UploadLog_"), QStringLiteral("line before the files\r\n"));
}

void tst_LoggingHelper::switchedOffAtStartWritesNothing()
{
    Helper::getInstance()->setSetting("Logging/WriteApplicationLog", false);
    LoggingHelper writer;
    writer.prepareStreams();
    // Turning the setting on after prepareStreams must not open files afterwards.
    Helper::getInstance()->setSetting("Logging/WriteApplicationLog", true);
    writer.appendLog(QtWarningMsg, QMessageLogContext(), "not written");
    QVERIFY(!QDir(Helper::getAppLogPath()).exists()
            || QDir(Helper::getAppLogPath()).entryList(QDir::Files).isEmpty());
}

void tst_LoggingHelper::echoToStandardOutput()
{
    QProcess child;
    // Runs this same binary in its --echo mode, handled in main.
    child.start(QCoreApplication::applicationFilePath(), { "--echo" });
    QVERIFY(child.waitForFinished(20000));
    const QByteArray out = child.readAllStandardOutput();
    QVERIFY2(!out.contains("before switch"), out.constData());
    QVERIFY2(out.contains("after switch\r\n"), out.constData());
}

void tst_LoggingHelper::linesStayWholeAcrossThreads()
{
    LoggingHelper writer;
    writer.prepareStreams();
    g_writer = &writer;
    const QtMessageHandler previous = qInstallMessageHandler(toWriter);
    // 8 threads of 500 messages give 4000 lines, expected in both files.
    const int threads = 8;
    const int perThread = 500;
    QList<QThread*> workers;
    for (int t = 0; t < threads; ++t) {
        workers << QThread::create([t] {
            for (int i = 0; i < perThread; ++i)
                qCWarning(cvUpload).noquote() << QString("thread %1 message %2 %3").arg(t).arg(i).arg(QString(40, 'x'));
        });
        workers.last()->start();
    }
    for (QThread* w : workers) {
        QVERIFY(w->wait(30000));
        delete w;
    }
    qInstallMessageHandler(previous);

    for (const QString& prefix : { QString("ApplicationLog_"), QString("UploadLog_") }) {
        const QStringList lines = readFile(prefix).split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), threads * perThread);
        // Each line must match the whole pattern, so text from two threads mixed into one line
        // fails.
        const QRegularExpression whole("^thread \\d+ message \\d+ x{40}$");
        for (const QString& line : lines)
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
    }
}

void tst_LoggingHelper::defaultFilterDropsDebugAndInfo()
{
    LoggingHelper writer;
    writer.prepareStreams();
    g_writer = &writer;
    const QtMessageHandler previous = qInstallMessageHandler(toWriter);
    // Debug and info are switched off for all categories; the rules are reset after the handler is
    // restored.
    QLoggingCategory::setFilterRules("*.debug=false\n*.info=false");
    qCDebug(cvData) << "debug line";
    qCInfo(cvData) << "info line";
    qCWarning(cvData) << "warning line";
    qCCritical(cvNet) << "critical line";
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    const QString log = readFile("ApplicationLog_");
    QVERIFY(!log.contains("debug line"));
    QVERIFY(!log.contains("info line"));
    QVERIFY(log.contains("warning line"));
    QVERIFY(log.contains("critical line"));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Child mode for echoToStandardOutput: stdout echo starts off and is switched on between the
    // two lines, so only the second may appear.
    if (argc == 2 && qstrcmp(argv[1], "--echo") == 0) {
        TestSupport::useProgramSettings();
        Helper::getInstance()->setSetting("Logging/WriteApplicationLog", false);
        Helper::getInstance()->setSetting("Logging/WriteLogToStdOut", false);
        LoggingHelper writer;
        writer.appendLog(QtWarningMsg, QMessageLogContext(), "before switch");
        Helper::getInstance()->setSetting("Logging/WriteLogToStdOut", true);
        writer.appendLog(QtWarningMsg, QMessageLogContext(), "after switch");
        return 0;
    }
    tst_LoggingHelper test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logginghelper.moc"
