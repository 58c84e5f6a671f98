/*
 * Runs the test launcher as a child process with `--test <ids> --exit-after-test` and checks its
 * exit status, its exit code and the lines it prints. Each test first prepares the same session
 * folder inside one temporary directory through SensorHost and writes the logging settings through
 * TestSupport. Only then does it start the launcher. The first test checks, in order, the failure
 * lines on standard error while logging to standard output is off. The data-driven test splits
 * standard output on CRLF, and for its sensor row it passes a pseudo-terminal path in an
 * environment variable and afterwards reads the log file of that run.
 */
#include "CorvenHelper.h"
#include "ProbeTestCase.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// `--test <ids> --exit-after-test` through the program's own main routine in a process of its
// own (the test launcher: main.cpp with the simulated sensor's port listed and the probe test
// cases known), with a temporary home and the offscreen platform.
class tst_CommandLineTestRun : public QObject
{
    Q_OBJECT

private slots:
    // QTemporaryDir creates its directory on construction, and every test builds its session
    // folder inside it, so an invalid directory leaves nowhere to write.
    void initTestCase() { QVERIFY(session.isValid()); }

    // With the default log settings a run from the command line still tells its caller why it
    // failed: the unknown id and the summary on standard error.
    void summaryOnStandardErrorWhateverTheFilter()
    {
        const QString folder = session.path() + QStringLiteral("/session");
        QVERIFY(SensorHost::prepare(folder, 1.0));
        // Logging to standard output is off and debug and info are filtered out, yet the lines
        // below must still reach standard error and standard output must stay empty.
        TestSupport::setSetting("Logging/WriteLogToStdOut", false);
        TestSupport::setSetting("Logging/LoggingFilter", QStringLiteral("*.debug=false\n*.info=false"));

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        program.setProcessEnvironment(environment);
        // No test case has id 99, so the run fails with exit code 1.
        program.start(QStringLiteral(CORVEN_TESTLAUNCHER_PATH),
                      {QStringLiteral("--test"), QStringLiteral("99"), QStringLiteral("--exit-after-test")});
        // Blocking here is enough because no simulated sensor has to answer from this process's
        // event loop.
        QVERIFY2(program.waitForFinished(180000), "the program did not end within 180 s");
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        const QStringList lines = errors.split(QLatin1Char('\n'));
        const QStringList expected{QStringLiteral("No such TestCaseID:  99 ."),
                                   QStringLiteral("All scheduled tests completed."),
                                   QStringLiteral("Tests Failed:  (\"NoSuchTestCase_99; \")"),
                                   QStringLiteral("Tests Suceeded:  ()"),
                                   QStringLiteral("Overall Test Result  -1")};
        // from moves past each match, so the five lines must appear in this order, with other
        // lines allowed between them; if the summary came before the unknown-id line, indexOf from
        // the later position would return -1.
        int from = 0;
        for (const QString& line : expected) {
            const int at = lines.indexOf(line, from);
            QVERIFY2(at >= 0, qPrintable(line + QStringLiteral("\n--- not in order in ---\n") + errors));
            from = at + 1;
        }
        // The unknown-id message must be printed exactly once, not repeated by each output path.
        QCOMPARE(lines.count(expected.first()), 1);
        QVERIFY(program.readAllStandardOutput().isEmpty());
    }

    // Columns: the ids passed after --test, whether a simulated sensor is attached, an optional
    // Testing/TestTimeoutMs value (empty leaves the setting alone), the expected exit code and the
    // lines that must appear on standard output.
    void runEndsWithItsExitCode_data()
    {
        using Probe = ProbeTestCase;
        QTest::addColumn<QString>("ids");
        QTest::addColumn<bool>("withSensor");
        QTest::addColumn<QString>("timeLimitMs");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("expectedLines");

        // The id comes from ProbeTestCase rather than a literal, so the row follows whatever id
        // SensorQueries has.
        const QString queries = QString::number(Probe::idOf(Probe::SensorQueries));
        QTest::newRow("sensor answers the runner's queries: 0")
            << queries << true << ""
            << 0
            << QStringList{"Firmware queries answered: ",
                           "All scheduled tests completed.",
                           "Tests Failed:  ()",
                           "Tests Suceeded:  (\"ProbeSensorQueries_" + queries + "; \")",
                           "Overall Test Result  -3"};
        QTest::newRow("one failed test: 1")
            << QStringLiteral("901,903") << false << ""
            << 1
            << QStringList{"Tests Failed:  (\"ProbeFailPart_903; \")",
                           "Tests Suceeded:  (\"ProbePassAtOnce_901; \")",
                           "Overall Test Result  -1"};
        QTest::newRow("id without a test: 1")
            << QStringLiteral("8") << false << ""
            << 1
            << QStringList{"No such TestCaseID:  8 .", "Overall Test Result  -1"};
        // Text that is not a number is reported as id 0.
        QTest::newRow("word instead of an id: 1")
            << QStringLiteral("abc") << false << ""
            << 1
            << QStringList{"No such TestCaseID:  0 .", "Overall Test Result  -1"};
        // With a 1000 ms limit, 904 is cut off and counted as failed, and 901 still runs and
        // passes afterwards; one failure gives exit code 1.
        QTest::newRow("a test that never ends: time limit, then the next, 1")
            << QStringLiteral("904,901") << false << "1000"
            << 1
            << QStringList{"Test ProbeNeverEnds did not end within its time limit of 1000 ms "
                           "(Testing/TestTimeoutMs); counted as failed.",
                           "Tests Failed:  (\"ProbeNeverEnds_904; \")",
                           "Tests Suceeded:  (\"ProbePassAtOnce_901; \")",
                           "Overall Test Result  -1"};
    }

    void runEndsWithItsExitCode()
    {
        QFETCH(QString, ids);
        QFETCH(bool, withSensor);
        QFETCH(QString, timeLimitMs);
        QFETCH(int, exitCode);
        QFETCH(QStringList, expectedLines);

        const QString folder = session.path() + QStringLiteral("/session");
        QVERIFY(SensorHost::prepare(folder, 1.0));
        // The run's debug lines on standard output.
        TestSupport::setSetting("Logging/WriteLogToStdOut", true);
        TestSupport::setSetting("Logging/LoggingFilter", QStringLiteral("*.debug=false\n*.info=false\ndefault.debug=true"));
        if (!timeLimitMs.isEmpty())
            TestSupport::setSetting("Testing/TestTimeoutMs", timeLimitMs);

        // Declared before program, so program is destroyed first, and pty, which holds a raw
        // pointer to sensor, is destroyed before sensor.
        std::unique_ptr<SimulatedSensor> sensor;
        std::unique_ptr<SimulatedSensorPty> pty;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The offscreen platform has no OpenGL: a main window, once the program loads one,
        // renders with Qt Quick's software back end instead of ending the process.
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        if (withSensor) {
            sensor = std::make_unique<SimulatedSensor>();
            pty = std::make_unique<SimulatedSensorPty>(sensor.get());
            environment.insert(QStringLiteral("CORVEN_LAUNCHER_SENSOR_PORTS"), pty->slavePath());
        }

        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(CORVEN_TESTLAUNCHER_PATH),
                      {QStringLiteral("--test"), ids, QStringLiteral("--exit-after-test")});
        // A launcher that cannot start fails here with QProcess's error text instead of waiting
        // out the full 180 s.
        QVERIFY2(program.waitForStarted(30000), qPrintable(program.errorString()));
        // The simulated sensor answers from this process's event loop meanwhile.
        QSignalSpy finished(&program, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
        if (!finished.wait(180000)) {
            // On timeout the child is killed and reaped before the failure, so no launcher
            // outlives the test.
            program.kill();
            program.waitForFinished(10000);
            QFAIL("the program did not end within 180 s");
        }
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        // Output lines end in CRLF, so splitting on that sequence leaves whole lines to compare.
        const QStringList lines = out.split(QStringLiteral("\r\n"));
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(program.readAllStandardError()));
        QVERIFY2(program.exitCode() == exitCode, qPrintable(out.right(4000)));

        for (const QString& expected : expectedLines) {
            // An expected line ending in a space, such as "Firmware queries answered: ", has a
            // varying tail and is matched as a substring through filter; any other expected line
            // must equal a whole line.
            const bool found = expected.endsWith(QLatin1Char(' ')) ? !lines.filter(expected).isEmpty()
                                                                   : lines.contains(expected);
            QVERIFY2(found, qPrintable(expected + QStringLiteral("\n--- not in ---\n") + out.right(4000)));
        }
        // The summary appears exactly once, whichever ids ran.
        QCOMPARE(lines.count(QStringLiteral("All scheduled tests completed.")), 1);
        // Ended through the event loop: the composition root shut down in order.
        QVERIFY2(lines.contains(QStringLiteral("Corven destructor done.")), qPrintable(out.right(4000)));

        if (withSensor) {
            // Only the sensor row runs ProbeSensorQueries, and its run must leave exactly one
            // matching log in TestLog under the session folder.
            const QStringList logs = QDir(folder + QStringLiteral("/TestLog")).entryList({"ProbeSensorQueries_*log.log"});
            QCOMPARE(logs.size(), 1);
            QFile log(folder + QStringLiteral("/TestLog/") + logs.first());
            QVERIFY(log.open(QIODevice::ReadOnly));
            // The log file also ends its lines in CRLF.
            QVERIFY(log.readAll().contains("Overall result: Succeeded  result code: 1\r\n"));
        }
    }

private:
    QTemporaryDir session;
};

QTEST_GUILESS_MAIN(tst_CommandLineTestRun)
#include "tst_commandlinetestrun.moc"
