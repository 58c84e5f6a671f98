/*
 * Runs the test runner end to end. Each test function gets a fresh SensorHost and TestController
 * from init, schedules probe test cases by id and starts testing. It then waits, while the event
 * loop runs, until the replaced application exit records a code or a result list fills.
 * MainThreadLines captures the runner's debug output from the main thread so the summary lines can
 * be matched exactly, and QSignalSpy records testCaseSignal to check the order in which test
 * starts and ends are announced. The sensor port list is shared state that init and cleanup empty,
 * and the statistics tests point it at a simulated sensor behind a pseudo terminal.
 */
#include "Controller/TestController.h"
#include "CorvenHelper.h"
#include "ProbeTestCase.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"
#include "TestSupport.h"

#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {
// Debug lines of the main thread, recorded while it exists (other threads' lines pass on).
class MainThreadLines
{
public:
    // Installs record as Qt's message handler and keeps the handler it replaces; current is a
    // single static pointer, so only the newest instance receives lines.
    MainThreadLines() : previous(qInstallMessageHandler(&MainThreadLines::record)) { current = this; }
    ~MainThreadLines()
    {
        // The handler active before construction is put back first, and current is cleared so a
        // late call to record finds no instance and returns.
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    QStringList lines() const
    {
        // The copy is taken under the same mutex that record holds while appending.
        QMutexLocker locker(&mutex);
        return recorded;
    }
    // Matching is by exact, case-sensitive prefix and keeps logging order, so comparing the result
    // with a one-element list also checks that the line came only once.
    QStringList linesStartingWith(const QString& start) const
    {
        QStringList out;
        for (const QString& line : lines())
            if (line.startsWith(start))
                out << line;
        return out;
    }

private:
    // Type and context are ignored, so messages of every level from the main thread are recorded
    // as plain text.
    static void record(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (!current || QThread::currentThread() != QCoreApplication::instance()->thread())
            return;
        QMutexLocker locker(&current->mutex);
        current->recorded << message;
    }

    // Static so the plain function record can reach the live instance; it is nullptr whenever no
    // MainThreadLines exists.
    static inline MainThreadLines* current = nullptr;
    QtMessageHandler previous;
    mutable QMutex mutex;
    QStringList recorded;
};

using Probe = ProbeTestCase;
} // namespace

// The test runner with probe test cases of known outcome: queue order, summary lines, exit
// codes, the time limit and the message statistics against the simulated sensor.
class tst_TestController : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all functions; the lambda replacing the application exit only records the
    // code, so a run with exit-after-test leaves the test process alive.
    void initTestCase()
    {
        QVERIFY(session.isValid());
        Probe::registerProbeTestCases();
        TestController::setApplicationExitForTests([this](int code) { exitCodes << code; });
    }

    void init()
    {
        // Every function prepares the host in the same session subdirectory; a failure aborts the
        // function before a runner exists.
        QVERIFY(SensorHost::prepare(session.path() + QStringLiteral("/session"), 0.3));
        // Emptied before and after each function, so a pseudo terminal path set by a statistics
        // test does not reach the next function.
        SensorHost::listSensorPorts({});
        exitCodes.clear();
        // The runner is built from the host's manager, measurements and kits, so the host is made
        // first and, in cleanup, destroyed after the runner.
        host = std::make_unique<SensorHost>();
        runner = std::make_unique<TestController>(host->manager, host->measurements, nullptr, nullptr,
                                                  nullptr, nullptr, host->kits);
    }

    void cleanup()
    {
        runner.reset();
        host.reset();
        SensorHost::listSensorPorts({});
    }

    void queueSummaryAndExitCode_data()
    {
        QTest::addColumn<QList<quint64>>("ids");
        QTest::addColumn<QString>("timeLimitMs");
        QTest::addColumn<QStringList>("succeeded");
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<int>("overall");
        QTest::addColumn<int>("exitCode");

        // Ids below Probe::kFirstId, such as 8 and 12 in the rows below, name no test case.
        const quint64 pass = Probe::idOf(Probe::PassAtOnce);
        const quint64 later = Probe::idOf(Probe::PassLater);
        const quint64 fail = Probe::idOf(Probe::FailPart);
        const quint64 hang = Probe::idOf(Probe::NeverEnds);
        const quint64 refused = Probe::idOf(Probe::FailPreconditions);
        // Each list entry is the case name, an underscore, the id and "; ".
        auto entry = [](Probe::Behaviour b) { return Probe::nameOf(b) + "_" + QString::number(Probe::idOf(b)) + "; "; };

        // overall is -3 when every case passed and -1 when any failed; the exit code follows as 0
        // or 1.
        QTest::newRow("one pass quits with 0")
            << QList<quint64>{pass} << "" << QStringList{entry(Probe::PassAtOnce)} << QStringList{} << -3 << 0;
        QTest::newRow("pass, later pass, in order")
            << QList<quint64>{pass, later} << ""
            << QStringList{entry(Probe::PassAtOnce), entry(Probe::PassLater)} << QStringList{} << -3 << 0;
        QTest::newRow("one failed part ends with 1")
            << QList<quint64>{later, fail} << "" << QStringList{entry(Probe::PassLater)}
            << QStringList{entry(Probe::FailPart)} << -1 << 1;
        QTest::newRow("failed preconditions count as failed")
            << QList<quint64>{refused, pass} << "" << QStringList{entry(Probe::PassAtOnce)}
            << QStringList{entry(Probe::FailPreconditions)} << -1 << 1;
        // With exit-after-test, an unknown id appears in the failed list as NoSuchTestCase with
        // its id and forces exit code 1.
        QTest::newRow("unknown id ends the run with 1")
            << QList<quint64>{8} << "" << QStringList{} << QStringList{"NoSuchTestCase_8; "} << -1 << 1;
        QTest::newRow("unknown id beside a pass")
            << QList<quint64>{pass, 12} << "" << QStringList{entry(Probe::PassAtOnce)}
            << QStringList{"NoSuchTestCase_12; "} << -1 << 1;
        // The 300 ms limit fails the hanging case, so the queue moves on and the next case still
        // passes.
        QTest::newRow("a test that never ends times out, the queue goes on")
            << QList<quint64>{hang, later} << "300" << QStringList{entry(Probe::PassLater)}
            << QStringList{entry(Probe::NeverEnds)} << -1 << 1;
    }

    void queueSummaryAndExitCode()
    {
        QFETCH(QList<quint64>, ids);
        QFETCH(QString, timeLimitMs);
        QFETCH(QStringList, succeeded);
        QFETCH(QStringList, failed);
        QFETCH(int, overall);
        QFETCH(int, exitCode);
        // Rows with an empty limit leave the setting untouched.
        if (!timeLimitMs.isEmpty())
            TestSupport::setSetting("Testing/TestTimeoutMs", timeLimitMs);

        // Created before startTesting so the summary logged at the end of the run is caught.
        MainThreadLines lines;
        QSignalSpy announced(runner.get(), &TestController::testCaseSignal);
        // With exit-after-test the runner calls the replaced exit once the queue is done, and that
        // code is what the wait below watches.
        runner->setExitAfterTest(true);
        for (quint64 id : ids)
            runner->scheduleNewTestCase(id);
        runner->startTesting();
        // QTRY spins the event loop, which is what drives the queue, for up to 30 s.
        QTRY_COMPARE_WITH_TIMEOUT(exitCodes.size(), 1, 30000);

        QCOMPARE(exitCodes.first(), exitCode);
        QCOMPARE(runner->getTestsSucceeded(), succeeded);
        QCOMPARE(runner->getTestsFailed(), failed);
        QCOMPARE(int(runner->getOverallTestResult()), overall);
        // After the run the runner holds no current test and no scheduled ones.
        QCOMPARE(runner->getCurrentTest(), nullptr);
        QCOMPARE(runner->scheduledTestCount(), 0);

        // One summary, in the debug form of the lists.
        auto listForm = [](const QStringList& entries) {
            // Rebuilds the debug form of a QStringList, e.g. {"a; ", "b; "} becomes ("a; ", "b;
            // "); the double space in the expected lines comes from qDebug adding a space between
            // the label and the list.
            QStringList quoted;
            for (const QString& e : entries)
                quoted << "\"" + e + "\"";
            return "(" + quoted.join(", ") + ")";
        };
        QCOMPARE(lines.linesStartingWith("All scheduled tests completed.").size(), 1);
        QCOMPARE(lines.linesStartingWith("Tests Failed: "), QStringList{"Tests Failed:  " + listForm(failed)});
        QCOMPARE(lines.linesStartingWith("Tests Suceeded: "),
                 QStringList{"Tests Suceeded:  " + listForm(succeeded)});
        QCOMPARE(lines.linesStartingWith("Overall Test Result "),
                 QStringList{"Overall Test Result  " + QString::number(overall)});

        // Each test that ran ends with its id and a final result; the last signal is the end of
        // the last test that ran.
        QList<int> endedIds;
        // Index 0 is the id and index 1 the result; RESULT_RUNNING marks a start, so skipping it
        // leaves one end per test that ran.
        for (const QList<QVariant>& s : qAsConst(announced))
            if (s.at(1).toInt() != TestCase::RESULT_RUNNING)
                endedIds << s.at(0).toInt();
        QList<int> ranIds;
        // Ids below kFirstId never run, so e.g. {pass, 12} expects only the end of pass.
        for (quint64 id : ids)
            if (id >= Probe::kFirstId)
                ranIds << int(id);
        QCOMPARE(endedIds, ranIds);

        // Nothing more happens afterwards.
        QTest::qWait(50);
        // After 50 ms a second exit call would show as a second code.
        QCOMPARE(exitCodes.size(), 1);
    }

    void unknownIdIsOnlyLoggedAndNotQueued()
    {
        MainThreadLines lines;
        // Both 8 and 0 are unknown: each is logged with its number and neither enters the queue.
        runner->scheduleNewTestCase(8);
        runner->scheduleNewTestCase(0);
        QCOMPARE(runner->scheduledTestCount(), 0);
        QCOMPARE(lines.linesStartingWith("No such TestCaseID: "),
                 (QStringList{"No such TestCaseID:  8 .", "No such TestCaseID:  0 ."}));
        // Without exit-after-test nothing ends the program.
        runner->startTesting();
        // startTesting on an empty queue without exit-after-test ends nothing and logs no summary.
        QVERIFY(exitCodes.isEmpty());
        QVERIFY(lines.linesStartingWith("All scheduled tests completed.").isEmpty());
    }

    void withoutExitAfterTestTheProgramGoesOn()
    {
        runner->scheduleNewTestCase(Probe::idOf(Probe::FailPart));
        runner->startTesting();
        QTRY_COMPARE(runner->getTestsFailed().size(), 1);
        // Gives a late exit call time to show before checking that none came.
        QTest::qWait(20);
        QVERIFY(exitCodes.isEmpty());
    }

    void startTestingWhileATestRuns()
    {
        QSignalSpy announced(runner.get(), &TestController::testCaseSignal);
        runner->scheduleNewTestCase(Probe::idOf(Probe::PassLater));
        runner->scheduleNewTestCase(Probe::idOf(Probe::PassAtOnce));
        runner->startTesting();
        // PassLater is still running right after startTesting, so it is the current test.
        TestCase* first = runner->getCurrentTest();
        QVERIFY(first);
        // Calls made while a test runs must not start the next case or drop any.
        runner->startTesting();
        runner->startTesting();
        QCOMPARE(runner->getCurrentTest(), first);
        // The count stays 2 while the first case runs, so the running case is counted among the
        // scheduled ones.
        QCOMPARE(runner->scheduledTestCount(), 2);
        QTRY_COMPARE(runner->getTestsSucceeded().size(), 2);

        const int later = int(Probe::idOf(Probe::PassLater));
        const int once = int(Probe::idOf(Probe::PassAtOnce));
        QList<QList<int>> seen;
        for (const QList<QVariant>& s : qAsConst(announced))
            seen << QList<int>{s.at(0).toInt(), s.at(1).toInt()};
        // Each test announced once, in queue order; the second starts inside the end of the first.
        QCOMPARE(seen, (QList<QList<int>>{{later, TestCase::RESULT_RUNNING},
                                          {later, TestCase::RESULT_PASS},
                                          {once, TestCase::RESULT_RUNNING},
                                          {once, TestCase::RESULT_PASS}}));
    }

    // The overall result carries over between runs: after a failed run, a passing second run still
    // ends with -1 and exit code 1, and the lists add up to one failure and one success.
    void secondRunAfterAFailedOneStillReportsFailure()
    {
        MainThreadLines lines;
        runner->scheduleNewTestCase(Probe::idOf(Probe::FailPart));
        runner->startTesting();
        // The first run has no exit-after-test, so its summary line is what marks its end.
        QTRY_COMPARE(lines.linesStartingWith("Overall Test Result ").size(), 1);
        QCOMPARE(lines.linesStartingWith("Overall Test Result ").last(), QStringLiteral("Overall Test Result  -1"));

        runner->setExitAfterTest(true);
        runner->scheduleNewTestCase(Probe::idOf(Probe::PassLater));
        runner->startTesting();
        QTRY_COMPARE(exitCodes.size(), 1);
        QCOMPARE(exitCodes.first(), 1);
        QCOMPARE(lines.linesStartingWith("Overall Test Result ").last(), QStringLiteral("Overall Test Result  -1"));
        QCOMPARE(runner->getTestsFailed().size(), 1);
        QCOMPARE(runner->getTestsSucceeded().size(), 1);
    }

    void timedOutTestIsLoggedAndDeleted()
    {
        TestSupport::setSetting("Testing/TestTimeoutMs", "200");
        // testTimeLimitMs reads the setting back at once, without a new runner.
        QCOMPARE(TestController::testTimeLimitMs(), qint64(200));
        runner->scheduleNewTestCase(Probe::idOf(Probe::NeverEnds));
        runner->startTesting();
        // QPointer turns null when the runner deletes the timed-out case, which QTRY_VERIFY below
        // waits for.
        QPointer<TestCase> hanging = runner->getCurrentTest();
        QVERIFY(hanging);
        // Read now, because the case object is deleted after the timeout.
        const QString logPath = hanging->logFilePath();
        QTRY_COMPARE_WITH_TIMEOUT(runner->getTestsFailed().size(), 1, 20000);
        QTRY_VERIFY(hanging.isNull());
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        // The log uses CRLF line ends and states the limit in ms.
        QVERIFY2(text.contains("Time limit of 200 ms reached\r\n"), text.constData());
        QVERIFY(text.contains("Overall result: Failed  result code: -1\r\n"));
    }

    void timeLimitSetting_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<qint64>("limit");
        // 6 * 60 * 60 * 1000 is 21 600 000 ms, six hours; an absent or non-numeric value falls
        // back to it, while 0 means no limit.
        QTest::newRow("absent: generous default") << QString() << qint64(6 * 60 * 60 * 1000);
        QTest::newRow("set") << "1500" << qint64(1500);
        QTest::newRow("0: no limit") << "0" << qint64(0);
        QTest::newRow("not a number: default") << "soon" << qint64(6 * 60 * 60 * 1000);
    }

    void timeLimitSetting()
    {
        QFETCH(QString, value);
        QFETCH(qint64, limit);
        // A null QString marks the row that leaves the setting unset; any other value, even a
        // non-number, is written.
        if (!value.isNull())
            TestSupport::setSetting("Testing/TestTimeoutMs", value);
        QCOMPARE(TestController::testTimeLimitMs(), limit);
    }

    void statisticsWithoutMessagesAreZero()
    {
        // Before any message all four statistics are 0.
        QCOMPARE(runner->getSuccess(), 0);
        QCOMPARE(runner->getFail(), 0);
        QCOMPARE(runner->getTAverage(), 0);
        QCOMPARE(runner->getKbpsAverage(), 0);
    }

    void statisticsCountTheRunnersMessages_data()
    {
        QTest::addColumn<bool>("refuse");
        QTest::newRow("answered queries pass") << false;
        QTest::newRow("refused queries fail") << true;
    }

    void statisticsCountTheRunnersMessages()
    {
        QFETCH(bool, refuse);
        SimulatedSensor sensor;
        if (refuse) {
            SimulatedSensor::Fault fault;
            // Makes the simulated sensor refuse the <GetFirmware> query.
            fault.kind = SimulatedSensor::FaultKind::Refuse;
            fault.command = "<GetFirmware>";
            fault.value = 1;
            sensor.addFault(fault);
        }
        // The pty gives the simulated sensor a device path, and listing it makes it the only port
        // the host finds.
        SimulatedSensorPty pty(&sensor);
        SensorHost::listSensorPorts({pty.slavePath()});
        runner->setExitAfterTest(true);
        runner->scheduleNewTestCase(Probe::idOf(Probe::SensorQueries));
        runner->startTesting();
        QTRY_COMPARE_WITH_TIMEOUT(exitCodes.size(), 1, 30000);

        if (refuse) {
            QCOMPARE(exitCodes.first(), 1);
            // Refused queries count as failed messages and fail the case, giving exit code 1.
            QVERIFY(runner->getFail() >= 1);
            QCOMPARE(runner->getTestsFailed().size(), 1);
        } else {
            QCOMPARE(exitCodes.first(), 0);
            // An answered run counts exactly kQueriesPerSensor successes, no failures and an
            // average time of at least 1.
            QCOMPARE(runner->getSuccess(), Probe::kQueriesPerSensor);
            QCOMPARE(runner->getFail(), 0);
            QVERIFY(runner->getTAverage() >= 1);
        }
        // resetStatistics puts the counts and the average back to 0.
        runner->resetStatistics();
        QCOMPARE(runner->getSuccess(), 0);
        QCOMPARE(runner->getFail(), 0);
        QCOMPARE(runner->getTAverage(), 0);
    }

    void endedTestsTrafficNeitherRunsOnNorCounts()
    {
        SimulatedSensor sensor;
        SimulatedSensorPty pty(&sensor);
        // Index 2 of each commandReceived call holds the raw command bytes.
        QSignalSpy commands(&sensor, &SimulatedSensor::commandReceived);
        SensorHost::listSensorPorts({pty.slavePath()});
        runner->setExitAfterTest(true);
        // Connected and answering first; then a test fails with a long queue of its queries;
        // the next test must see only its own answers.
        for (Probe::Behaviour b : {Probe::SensorQueries, Probe::FailWithQueuedQueries, Probe::SensorQueries})
            runner->scheduleNewTestCase(Probe::idOf(b));
        runner->startTesting();
        // Three cases over the real pty, so the wait is up to 60 s.
        QTRY_COMPARE_WITH_TIMEOUT(exitCodes.size(), 1, 60000);

        QCOMPARE(runner->getTestsFailed(), QStringList{Probe::nameOf(Probe::FailWithQueuedQueries) + "_"
                                                       + QString::number(Probe::idOf(Probe::FailWithQueuedQueries)) + "; "});
        QCOMPARE(runner->getTestsSucceeded().size(), 2);
        // Two SensorQueries cases succeeded, yet the count is one case's worth, and answers to the
        // failed case's queued queries add nothing.
        QCOMPARE(runner->getSuccess(), Probe::kQueriesPerSensor);
        // The two SensorQueries cases account for 2 * kQueriesPerSensor firmware queries.
        int firmwareQueries = 0;
        for (const QList<QVariant>& call : qAsConst(commands))
            if (call.at(2).toByteArray() == "<GetFirmware>")
                ++firmwareQueries;
        // At most the one already on its way went out of the ended test's queue.
        QVERIFY2(firmwareQueries <= 2 * Probe::kQueriesPerSensor + 1, qPrintable(QString::number(firmwareQueries)));
    }

private:
    // One temporary directory for the whole class; init reuses its session subdirectory.
    QTemporaryDir session;
    std::unique_ptr<SensorHost> host;
    std::unique_ptr<TestController> runner;
    // Codes passed to the replaced application exit, cleared in init; a second entry means exit
    // was called twice.
    QList<int> exitCodes;
};

// A QCoreApplication without GUI, whose thread is the main thread MainThreadLines compares
// against.
QTEST_GUILESS_MAIN(tst_TestController)
#include "tst_testcontroller.moc"
