/*
 * Tests the test case base class through a probe subclass, with each test function pointed by init
 * at program settings and a session folder under one temporary directory. The checks cover
 * registered enumerations and result texts, the log file's header, part protocol and end block,
 * failures before and during a run, log names that collide, a log folder that cannot be made, and
 * the per-test JSON settings file. Log files are read back as CRLF-separated lines through
 * fileLines, and CollectedMessages captures the Qt message output a probe writes while it runs.
 */
#include "CorvenHelper.h"
#include "Helper.h"
#include "ProbeTestCase.h"
#include "TestSession.h"
#include "TestSupport.h"
#include "Test/TestCase.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Splitting "a\r\nb\r\n" on CRLF gives "a", "b" and a trailing empty string, which is dropped. A
// file that cannot be opened gives an empty list, and text not ending in CRLF gives a single
// marker line so any comparison fails and shows why.
QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    if (!text.endsWith("\r\n"))
        return {QStringLiteral("<no line end at the end>")};
    QStringList lines = QString::fromUtf8(text).split(QStringLiteral("\r\n"));
    lines.removeLast();
    return lines;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // The parent folder is made first so a path in a fresh session can be written; the result is
    // true only when open succeeds and every byte is written.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Collects every message while it exists.
class CollectedMessages
{
public:
    // Installs its own handler and keeps the one it replaced; the static current points record at
    // this instance until the destructor restores the previous handler and clears it.
    CollectedMessages() : previous(qInstallMessageHandler(&CollectedMessages::record)) { current = this; }
    ~CollectedMessages()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    QStringList messages;

private:
    // Message type and context are dropped: only the text is kept, one entry per message.
    static void record(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (current)
            current->messages << message;
    }
    static inline CollectedMessages* current = nullptr;
    QtMessageHandler previous;
};

using Probe = ProbeTestCase;
} // namespace

// The test case base: result texts, the log file with its header and part protocol, its
// name, and the per-test JSON settings file.
class tst_TestCase : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function; the same session path under the class's temporary directory
    // is used each time, so files written by earlier functions stay there.
    void init()
    {
        TestSupport::useProgramSettings();
        QVERIFY(TestSession::use(session.path() + QStringLiteral("/session")));
    }

    void enumerationsForTheScreens()
    {
        const QMetaEnum types = QMetaEnum::fromType<TestCase::TestType>();
        // Twelve test types, from TcNoTestCase at 0 to TcBigDataVESKA at 11.
        QCOMPARE(types.keyCount(), 12);
        QCOMPARE(QByteArray(types.valueToKey(0)), QByteArray("TcNoTestCase"));
        QCOMPARE(QByteArray(types.valueToKey(11)), QByteArray("TcBigDataVESKA"));
        const QMetaEnum results = QMetaEnum::fromType<TestCase::ResultCode>();
        QCOMPARE(results.keyToValue("RESULT_INDETERMINATE"), -3);
        QCOMPARE(results.keyToValue("RESULT_PASS"), 1);

        // The screens register the class itself, so it needs no arguments.
        TestCase bare;
        QCOMPARE(bare.Name(), QStringLiteral("TestCase"));
        QCOMPARE(bare.Id(), TestCase::TcNoTestCase);
        QCOMPARE(bare.getResult(), TestCase::RESULT_INDETERMINATE);
        QCOMPARE(bare.getTestParts(), QStringList{"Part 0: Check preconditions"});
        QCOMPARE(bare.TestTime(), QStringLiteral("0 ms "));
    }

    void resultTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("indeterminate") << -3 << "Indeterminate";
        QTest::newRow("running") << -2 << "Running";
        QTest::newRow("failed, trailing blank") << -1 << "Failed ";
        QTest::newRow("succeeded, trailing blank") << 1 << "Succeeded ";
        // Both 0 and a value outside the enumeration give an empty text.
        QTest::newRow("no value 0") << 0 << "";
        QTest::newRow("unknown value") << 7 << "";
    }

    void resultTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(TestCase::resultString(TestCase::ResultCode(code)), text);
    }

    void logHeaderAndPartProtocol()
    {
        // This probe runs synchronously: by the time start returns, both signals have been emitted
        // once and the result is set.
        Probe probe(nullptr, Probe::PartsProtocol);
        QSignalSpy started(&probe, &TestCase::testStarted);
        QSignalSpy ended(&probe, &TestCase::testEnded);
        probe.start();
        QCOMPARE(started.size(), 1);
        QCOMPARE(ended.size(), 1);
        QCOMPARE(probe.getResult(), TestCase::RESULT_PASS);

        const QString path = probe.logFilePath();
        // The log name is the test name, an underscore, the date as yyyy_MM_dd, six time digits
        // and "log.log" in the TestLog folder.
        QVERIFY2(QRegularExpression(QStringLiteral("/TestLog/ProbePartsProtocol_\\d{4}_\\d\\d_\\d\\d_\\d{6}log\\.log$"))
                     .match(path)
                     .hasMatch(),
                 qPrintable(path));
        const QStringList lines = fileLines(path);
        // 28 lines: 15 from the header through "Execution starts", 9 for the three parts, and 4
        // for the end block.
        QVERIFY2(lines.size() == 28, qPrintable(lines.join('\n')));

        QCOMPARE(lines.at(0), QStringLiteral("===================="));
        QCOMPARE(lines.at(1), QStringLiteral("Test case:\t\tProbePartsProtocol %1 inititialized.").arg(Probe::idOf(Probe::PartsProtocol)));
        QCOMPARE(lines.at(2), QString());
        QCOMPARE(lines.at(3), QStringLiteral("====Environment==========="));
        QVERIFY(lines.at(4).startsWith("Date / Time:\t\t"));
        QVERIFY(lines.at(4).size() > 16);
        QCOMPARE(lines.at(5), QStringLiteral("Host name:\t\t") + QHostInfo::localHostName());
        QCOMPARE(lines.at(6), QStringLiteral("Host type:\t\t") + QSysInfo::productType());
        QCOMPARE(lines.at(7), QStringLiteral("Host version:\t\t") + QSysInfo::productVersion());
        QCOMPARE(lines.at(8), QString());
        QCOMPARE(lines.at(9), QStringLiteral("====Software version:==========="));
        QCOMPARE(lines.at(10), QStringLiteral("Git revision: \t\t") + CorvenHelper::revisionHostSoftware());
        QCOMPARE(lines.at(11), QStringLiteral("Build date: \t\t") + CorvenHelper::buildDateHostSoftware());
        QCOMPARE(lines.at(12), QStringLiteral("===================="));
        // No precondition block without an own check: straight to the execution.
        QCOMPARE(lines.at(13), QString());
        QCOMPARE(lines.at(14), QStringLiteral("=====Execution starts======="));

        // Each timed line ends with elapsed milliseconds followed by a blank.
        const QRegularExpression time(QStringLiteral("\\d+ ms $"));
        const QStringList expected{
            "",
            "=====Part 1: Probe started at ",
            "Success! Part 1: Probe suceeded at ",
            "",
            "=====Part 2: Probe again started at ",
            "Success! Part 2: Probe again suceeded at ",
            "",
            "===== Part 3 started at ",
            "Success!  Part 3 suceeded at ",
        };
        // Part lines are compared by prefix because their times vary; blank separators must be
        // fully empty.
        for (int i = 0; i < expected.size(); ++i) {
            const QString& line = lines.at(15 + i);
            QVERIFY2(line.startsWith(expected.at(i)), qPrintable(line));
            if (!expected.at(i).isEmpty())
                QVERIFY2(time.match(line).hasMatch(), qPrintable(line));
            else
                QVERIFY(line.isEmpty());
        }
        QCOMPARE(lines.at(24), QString());
        QCOMPARE(lines.at(25), QStringLiteral("====Test ended :==========="));
        QCOMPARE(lines.at(26), QStringLiteral("Overall result: Succeeded  result code: 1"));
        QVERIFY(lines.at(27).startsWith("Test duration: "));
        QVERIFY(time.match(lines.at(27)).hasMatch());
    }

    void failedPreconditionsLogAndNoStart()
    {
        // Refused preconditions end the test without starting it: testEnded fires but testStarted
        // does not, the body never runs and the result stays indeterminate.
        Probe probe(nullptr, Probe::FailPreconditions);
        QSignalSpy started(&probe, &TestCase::testStarted);
        QSignalSpy ended(&probe, &TestCase::testEnded);
        probe.start();
        QCOMPARE(started.size(), 0);
        QCOMPARE(ended.size(), 1);
        QVERIFY(!probe.ranBody());
        QCOMPARE(probe.getResult(), TestCase::RESULT_INDETERMINATE);

        const QStringList lines = fileLines(probe.logFilePath());
        // Everything after the 13 header lines: the precondition block with its reason, then the
        // end block with "Indeterminate" and a zero duration.
        QCOMPARE(lines.mid(13), (QStringList{"",
                                             "=====Check preconditions=======",
                                             "Fail: Precondition(s) not met: the probe always refuses.",
                                             "=====end preconditions=======",
                                             "",
                                             "====Test ended :===========",
                                             "Overall result: Indeterminate result code: -3",
                                             "Test duration: 0 ms "}));
    }

    void failedPartNamesItsSender()
    {
        Probe probe(nullptr, Probe::FailPart);
        QSignalSpy ended(&probe, &TestCase::testEnded);
        probe.start();
        // This probe fails through a timer signal after start returns, so the end is awaited for
        // up to 10 s.
        QVERIFY(ended.wait(10000));
        QCOMPARE(probe.getResult(), TestCase::RESULT_FAIL);
        const QStringList lines = fileLines(probe.logFilePath());
        // The failure line must exist and must come after the first line.
        const int failLine = lines.indexOf(QRegularExpression(QStringLiteral("^Fail!Part 1: Probe failed at \\d+ ms $")));
        QVERIFY2(failLine > 0, qPrintable(lines.join('\n')));
        // The timer whose signal delivered the failure.
        QCOMPARE(lines.at(failLine + 1), QStringLiteral("Sender of failure:  QTimer"));
        QVERIFY(lines.contains("Overall result: Failed  result code: -1"));

        // A second failure after the end changes nothing and ends nothing.
        const int lineCount = lines.size();
        // Called after the test has ended: no second testEnded and no new log lines.
        probe.PartFailed();
        QCOMPARE(ended.size(), 1);
        QCOMPARE(fileLines(probe.logFilePath()).size(), lineCount);
    }

    void partNameBeyondTheTitles()
    {
        // Walker only exposes the protected step counter. Step 0 maps to the single title of a
        // bare TestCase; step 7 has no title and gets the generic " Part 7" with a leading blank.
        class Walker : public TestCase
        {
        public:
            void goTo(quint16 step) { currentTestStep = step; }
        } walker;
        walker.goTo(0);
        QCOMPARE(walker.PartName(), QStringLiteral("Part 0: Check preconditions"));
        walker.goTo(7);
        QCOMPARE(walker.PartName(), QStringLiteral(" Part 7"));
    }

    void debugOutputHasEachPieceFileHasJoinedLines()
    {
        CollectedMessages collected;
        Probe probe(nullptr, Probe::PassAtOnce);
        probe.start();
        // Each insertion goes to the debug output as its own message, while the file receives the
        // pieces joined into one line.
        probe.log() << "piece one|" << QStringLiteral("piece two|") << quint64(42) << QChar('!') << probe.endLine();
        // The line break of a line reaches the file with the next flush.
        probe.flushLog();
        QVERIFY(fileLines(probe.logFilePath()).contains("piece one|piece two|42!"));
        const QStringList& messages = collected.messages;
        const int at = messages.indexOf("piece one|");
        QVERIFY(at >= 0);
        // Five messages in order: the two strings, 42 as text, the character and the line end
        // CRLF.
        QCOMPARE(messages.mid(at, 5), (QStringList{"piece one|", "piece two|", "42", "!", "\r\n"}));
    }

    void runsInTheSameSecondKeepTheirOwnLogs()
    {
        // Earlier logs under every name a run could get in the next seconds must stay as they are.
        Probe namer(nullptr, Probe::PassAtOnce);
        // Pre-made logs take every name a probe run could get within the next 30 seconds, so both
        // runs below must fall back to a numbered suffix.
        const QDateTime now = QDateTime::currentDateTime();
        QStringList earlier;
        for (int s = 0; s < 30; ++s) {
            const QString name = Helper::SanitizeFileName(
                namer.Name() + "_" + now.addSecs(s).toString("yyyy_MM_dd_hh.mm.ss") + ".log");
            const QString path = CorvenHelper::getTestLogPath() + name + ".log";
            QVERIFY(writeFile(path, "earlier run\r\n"));
            earlier << path;
        }
        QStringList paths;
        for (int run = 0; run < 2; ++run) {
            Probe probe(nullptr, Probe::PassAtOnce);
            probe.start();
            QCOMPARE(probe.getResult(), TestCase::RESULT_PASS);
            paths << probe.logFilePath();
        }
        // The two runs are expected to end in _2 or _3 and to differ, while each pre-made file
        // still holds only its one line.
        QVERIFY(paths.at(0) != paths.at(1));
        for (const QString& path : paths) {
            QVERIFY2(path.endsWith("log_2.log") || path.endsWith("log_3.log"), qPrintable(path));
            QVERIFY(fileLines(path).contains("Overall result: Succeeded  result code: 1"));
        }
        for (const QString& path : qAsConst(earlier))
            QCOMPARE(fileLines(path), QStringList{"earlier run"});
    }

    void logFolderThatCannotBeMadeLeavesTheTestRunning()
    {
        // A file where the folder should be.
        QDir(CorvenHelper::getTestLogPath()).removeRecursively();
        // Writing a file at the folder's path without its trailing separator blocks the folder
        // from being made.
        QVERIFY(writeFile(CorvenHelper::getTestLogPath().chopped(1), "in the way"));
        CollectedMessages collected;
        const QStringList& messages = collected.messages;
        Probe probe(nullptr, Probe::PassAtOnce);
        probe.start();
        QCOMPARE(probe.getResult(), TestCase::RESULT_PASS);
        // Without a folder the probe still passes, gets an empty log path and reports the problem
        // once; its log text, including the end block, still reaches the message output.
        QVERIFY(probe.logFilePath().isEmpty());
        QVERIFY(messages.filter(" Could not create log directoy: ").size() == 1);
        QVERIFY(messages.contains("====Test ended :==========="));
        // The blocking file is removed so later functions can make the log folder again.
        QFile::remove(CorvenHelper::getTestLogPath().chopped(1));
    }

    void settingsFile_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("iterations");
        QTest::addColumn<QString>("error");
        // A missing file gives defaults and a false flag but no error, so the probe still runs and
        // passes, unlike the rows that refuse a file.
        QTest::newRow("no file: defaults") << QByteArray() << false << 0 << "";
        QTest::newRow("object is read") << QByteArray(R"({"Iterations": 3, "RecordTime": 60})") << true << 3 << "";
        QTest::newRow("empty object") << QByteArray("{}") << true << 0 << "";
        QTest::newRow("broken JSON is refused") << QByteArray(R"({"Iterations": 3,)") << false << 0
                                               << "is damaged: ";
        QTest::newRow("array is refused") << QByteArray("[1, 2]") << false << 0 << "holds no JSON object";
        QTest::newRow("blank file is refused") << QByteArray("   ") << false << 0 << "is damaged: ";
    }

    void settingsFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, ok);
        QFETCH(int, iterations);
        QFETCH(QString, error);
        Probe probe(nullptr, Probe::PassAtOnce);
        const QString path = CorvenHelper::getTestSettingsPath() + "ProbePassAtOnce.json";
        // The settings path is the settings folder plus the test's name and ".json".
        QCOMPARE(probe.testSettingsPath(), path);
        QFile::remove(path);
        if (!content.isEmpty())
            QVERIFY(writeFile(path, content));

        // The flag starts opposite to the expected value, so the check proves readTestSettings set
        // it.
        bool flag = !ok;
        const QJsonObject settings = probe.readTestSettings(&flag);
        QCOMPARE(flag, ok);
        QCOMPARE(settings.value("Iterations").toInt(), iterations);
        if (error.isEmpty()) {
            QVERIFY(probe.testSettingsError().isEmpty());
        } else {
            QVERIFY2(probe.testSettingsError().contains(error), qPrintable(probe.testSettingsError()));
            QVERIFY(probe.testSettingsError().contains(path));
        }
        // A null flag pointer is accepted and the same object comes back.
        QVERIFY(probe.readTestSettings(nullptr) == settings);

        // The test's decision follows: a refused file stops it before it runs.
        probe.start();
        // Whether the body runs follows the error text, not the flag: only a refused file stops
        // the test, as a failed result.
        QCOMPARE(probe.ranBody(), error.isEmpty());
        QCOMPARE(probe.getResult(), error.isEmpty() ? TestCase::RESULT_PASS : TestCase::RESULT_FAIL);
        if (!error.isEmpty()) {
            const QStringList lines = fileLines(probe.logFilePath());
            // Exactly one precondition line must name the settings file and carry the error text.
            QVERIFY2(lines.filter(QRegularExpression("^Fail: Precondition\\(s\\) not met: settings file .* "
                                                     + QRegularExpression::escape(error)))
                             .size() == 1,
                     qPrintable(lines.join('\n')));
        }
        // Nothing is lost: the file stays as it was.
        if (!content.isEmpty()) {
            // Reading, and refusing, a settings file leaves its bytes as they were.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
        }
    }

private:
    QTemporaryDir session;
};

// A QCoreApplication is enough: the probes need an event loop for timers and signals but no
// widgets.
QTEST_GUILESS_MAIN(tst_TestCase)
#include "tst_testcase.moc"
