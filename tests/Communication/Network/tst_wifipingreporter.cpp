/*
 * Tests how WiFiPingReporter averages the reply times in ping output, which arguments it passes to
 * ping, and how its passes treat the target list. A shell script named ping is placed first on
 * PATH; it records every run's arguments in ping.log in the temporary directory, and pingedHosts
 * reads that log back to tell which hosts a pass started ping for. init restores PATH, puts the
 * script's directory in front, removes the old log and builds a new reporter with a spy on
 * newPingTime; cleanup destroys it and restores PATH again. Most tests start passes by calling
 * run; reportsFromItsOwnThread instead lowers the time scale and lets the reporter run on its own
 * thread.
 */
#include "Communication/LinkTiming.h"
#include "Communication/Network/WiFiPingReporter.h"
#include "StandInTools.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {
// Replies 0.5, 1.5 and 2.5 ms for 127.0.0.1, nothing for any other host; every run's
// arguments go to ping.log, one per line, each run ended by "--".
const char* const standInPing = R"(
for a in "$@"; do printf '%s\n' "$a" >> "$(dirname "$0")/ping.log"; done
echo -- >> "$(dirname "$0")/ping.log"
if [ "$1" = 127.0.0.1 ]; then
  echo "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data."
  echo "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.5 ms"
  echo "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=1.5 ms"
  echo "64 bytes from 127.0.0.1: icmp_seq=3 ttl=64 time=2.5 ms"
  echo "--- 127.0.0.1 ping statistics ---"
  echo "rtt min/avg/max/mdev = 0.500/1.500/2.500/0.816 ms"
else
  echo "From 10.0.0.1 icmp_seq=1 Destination Host Unreachable" >&2
  exit 1
fi)";
} // namespace

// Round-trip times from the system's ping, run as a stand-in script first on PATH.
class tst_WiFiPingReporter : public QObject
{
    Q_OBJECT

    QTemporaryDir tools;
    // PATH as the run found it; restoring it in init and cleanup keeps the added directory from
    // piling up in front across tests.
    QByteArray originalPath;
    std::unique_ptr<WiFiPingReporter> reporter;
    std::unique_ptr<QSignalSpy> reported;

    // The hosts ping was started for, in order, each with the expected option list checked.
    QStringList pingedHosts()
    {
        QFile log(tools.filePath(QStringLiteral("ping.log")));
        // No log means ping was never started, so no hosts.
        if (!log.open(QIODevice::ReadOnly))
            return {};
        QStringList hosts;
        const QStringList runs = QString::fromUtf8(log.readAll()).split(QStringLiteral("--\n"), Qt::SkipEmptyParts);
        for (const QString& run : runs) {
            const QStringList arguments = run.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            // Any run with other options turns the whole result into one string that names its
            // arguments, so the caller's QCOMPARE fails and prints them.
            if (arguments.mid(1) != QStringList({"-c", "5", "-i", ".2", "-W", "1"}))
                return {QStringLiteral("unexpected arguments: ") + arguments.join(QLatin1Char(' '))};
            // The first argument is the host; value gives an empty string if a run had no
            // arguments.
            hosts << arguments.value(0);
        }
        return hosts;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tools.isValid());
        QVERIFY(StandInTools::write(tools.path(), QStringLiteral("ping"), standInPing));
        originalPath = qgetenv("PATH");
        // Passes are started by hand here; the run timer stays out of the way.
        LinkTiming::setTimeScaleForTests(1000);
    }

    void init()
    {
        qputenv("PATH", originalPath);
        StandInTools::putFirstOnPath(tools.path());
        // Each test sees only the runs it started itself.
        QFile::remove(tools.filePath(QStringLiteral("ping.log")));
        reporter = std::make_unique<WiFiPingReporter>();
        reported = std::make_unique<QSignalSpy>(reporter.get(), &WiFiPingReporter::newPingTime);
        // The spy exists before init, so nothing the reporter emits from then on is missed.
        reporter->init();
    }

    void cleanup()
    {
        // The reporter goes before PATH is restored.
        reporter.reset();
        qputenv("PATH", originalPath);
    }

    void meanPingTime_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<double>("mean");
        // Only time= values are averaged: (0.5 + 1.5 + 2.5) / 3 = 1.5.
        QTest::newRow("replies 0.5, 1.5 and 2.5 ms average 1.5")
            << "64 bytes from 10.0.0.5: icmp_seq=1 ttl=64 time=0.5 ms\n"
               "64 bytes from 10.0.0.5: icmp_seq=2 ttl=64 time=1.5 ms\n"
               "64 bytes from 10.0.0.5: icmp_seq=3 ttl=64 time=2.5 ms\n"
               "rtt min/avg/max/mdev = 0.500/1.500/2.500/0.816 ms\n"
            << 1.5;
        // (12.3 + 1.23) / 2 = 6.765, so a value with two digits before the point is read whole.
        QTest::newRow("two digits before the point count")
            << "time=12.3 ms\ntime=1.23 ms\n" << (12.3 + 1.23) / 2;
        QTest::newRow("whole milliseconds count") << "icmp_seq=1 ttl=57 time=153 ms" << 153.0;
        QTest::newRow("no blank before ms") << "time=0.412ms" << 0.412;
        // "time 4093ms" has no "=", so it is not read as a reply, and with no replies the mean is
        // 0 rather than a division by zero.
        QTest::newRow("no reply line gives 0")
            << "5 packets transmitted, 0 received, 100% packet loss, time 4093ms\n" << 0.0;
        QTest::newRow("empty output gives 0") << "" << 0.0;
    }

    void meanPingTime()
    {
        QFETCH(QString, output);
        QFETCH(double, mean);
        // A static parser, tested on text alone, without starting a process.
        QCOMPARE(WiFiPingReporter::meanPingTime(output), mean);
    }

    void pingArguments_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("host");
        QTest::newRow("IPv4") << "192.168.1.20" << "192.168.1.20";
        QTest::newRow("IPv4-mapped IPv6 as IPv4") << "::ffff:10.0.0.7" << "10.0.0.7";
        // A plain IPv6 address has no IPv4 form, so it is passed as written.
        QTest::newRow("IPv6 as it is, not 0.0.0.0") << "fe80::1" << "fe80::1";
    }

    void pingArguments()
    {
        QFETCH(QString, target);
        QFETCH(QString, host);
        QCOMPARE(WiFiPingReporter::pingArguments(QHostAddress(target)),
                 QStringList({host, "-c", "5", "-i", ".2", "-W", "1"}));
    }

    void passPingsEveryTargetOnce()
    {
        reporter->addTargetAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        reporter->addTargetAddress(QHostAddress(QStringLiteral("127.0.0.2")));
        // A second add of the same address must not make the pass ping it twice.
        reporter->addTargetAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        reporter->run();
        QCOMPARE(pingedHosts(), QStringList({"127.0.0.1", "127.0.0.2"}));
        // Each target is reported once per pass, in the order it was first added.
        QCOMPARE(reported->count(), 2);
        QCOMPARE(reported->at(0).at(0).value<QHostAddress>(), QHostAddress(QStringLiteral("127.0.0.1")));
        QCOMPARE(reported->at(0).at(1).toDouble(), 1.5);
        QCOMPARE(reported->at(1).at(0).value<QHostAddress>(), QHostAddress(QStringLiteral("127.0.0.2")));
        QCOMPARE(reported->at(1).at(1).toDouble(), 0.0);
    }

    void changesApplyInTheirOrder_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QStringList>("pinged");
        QTest::newRow("added and removed before a pass is never pinged")
            << QStringList({"+127.0.0.1", "-127.0.0.1"}) << QStringList();
        QTest::newRow("removed and added again before a pass is pinged")
            << QStringList({"+127.0.0.1", "|", "-127.0.0.1", "+127.0.0.1"})
            << QStringList({"127.0.0.1", "127.0.0.1"});
        QTest::newRow("removing an address that is no target changes nothing")
            << QStringList({"+127.0.0.1", "-127.0.0.9"}) << QStringList({"127.0.0.1"});
        QTest::newRow("one removal ends a twice added target")
            << QStringList({"+127.0.0.1", "+127.0.0.1", "|", "-127.0.0.1"})
            << QStringList({"127.0.0.1"});
    }

    void changesApplyInTheirOrder()
    {
        QFETCH(QStringList, changes);
        QFETCH(QStringList, pinged);
        // "|" runs a pass; a pass also follows the last change.
        for (const QString& change : changes) {
            if (change == QLatin1String("|"))
                reporter->run();
            else if (change.startsWith(QLatin1Char('+')))
                reporter->addTargetAddress(QHostAddress(change.mid(1)));
            else
                reporter->removeTargetAddress(QHostAddress(change.mid(1)));
        }
        // The pass that follows the last change.
        reporter->run();
        QCOMPARE(pingedHosts(), pinged);
    }

    void missingPingReportsZero()
    {
        QTemporaryDir empty;
        StandInTools::useOnly(empty.path());
        // With the directory holding the script no longer on PATH, the process fails to start, as
        // this expected message shows.
        QTest::ignoreMessage(QtDebugMsg, " error occured with wifi ping reporter process:  FailedToStart");
        reporter->addTargetAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        reporter->run();
        // A failed start still gives one report for the target, with 0.0.
        QCOMPARE(reported->count(), 1);
        QCOMPARE(reported->at(0).at(1).toDouble(), 0.0);
    }

    void reportsFromItsOwnThread()
    {
        // The test's own reporter is destroyed, so only the threaded one emits from here on.
        reporter.reset();
        // A small scale lets the reporter's timer start passes within the QTRY timeout.
        LinkTiming::setTimeScaleForTests(0.01);
        QThread thread;
        auto* threaded = new WiFiPingReporter();
        QSignalSpy spy(threaded, &WiFiPingReporter::newPingTime);
        threaded->registerWorkerThread(&thread, QStringLiteral("PingReporterWorkerThread"));
        // The reporter is created without an owner and deleted when its thread finishes, so no
        // delete follows the wait.
        connect(&thread, &QThread::finished, threaded, &QObject::deleteLater);
        threaded->addTargetAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        thread.start();
        // Two or more reports show that passes repeat on the thread without run being called.
        QTRY_VERIFY(spy.count() >= 2);
        QCOMPARE(spy.at(0).at(1).toDouble(), 1.5);
        QCOMPARE(thread.objectName(), QStringLiteral("PingReporterWorkerThread"));
        threaded->stop();
        thread.quit();
        // The wait is bounded at 10 seconds, so a thread that does not stop fails the test instead
        // of hanging it.
        QVERIFY(thread.wait(10000));
        // Restores the large scale for any test that runs after this one.
        LinkTiming::setTimeScaleForTests(1000);
    }
};

QTEST_GUILESS_MAIN(tst_WiFiPingReporter)
#include "tst_wifipingreporter.moc"
