/*
 * Tests how WiFiRssiReporter picks the wireless interface from "ip link show" output and turns
 * iwconfig's "Signal level=a/b" into the fraction a / b. The static parsers are checked first on
 * fixed text. Then a whole reporter runs against the scripts: init finds the name and logs it, and
 * run passes that name to iwconfig and emits one newLinkQuality with the level. The iwconfig
 * script is written once for the run, while each whole-reporter test writes its own ip script
 * before building a reporter.
 */
#include "Communication/LinkTiming.h"
#include "Communication/Network/WiFiRssiReporter.h"
#include "StandInTools.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The output of ip link with a loopback, a wired interface that is down and one wireless
// interface, wlp3s0.
const char* const ipLinkWithWireless = R"(
echo "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN mode DEFAULT group default qlen 1000"
echo "    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00"
echo "2: enp0s31f6: <NO-CARRIER,BROADCAST,MULTICAST,UP> mtu 1500 qdisc fq_codel state DOWN mode DEFAULT group default qlen 1000"
echo "3: wlp3s0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UP mode DORMANT group default qlen 1000")";

// Logs its arguments to iwconfig.log and shows a level of 60/100.
const char* const iwconfigSixty = R"(
echo "$*" >> "$(dirname "$0")/iwconfig.log"
echo "wlp3s0    IEEE 802.11  ESSID:\"field\""
echo "          Link Quality=60/70  Signal level=60/100")";

// The same text the iwconfig script prints, given to the parser directly.
QString sixtyPercentOutput()
{
    return QStringLiteral("wlp3s0    IEEE 802.11  ESSID:\"field\"\n"
                          "          Link Quality=60/70  Signal level=60/100\n");
}
} // namespace

// Signal level of the host's wireless interface from "ip link show" and "iwconfig", run as
// stand-in scripts first on PATH.
class tst_WiFiRssiReporter : public QObject
{
    Q_OBJECT

    QTemporaryDir tools;
    QByteArray originalPath;

private slots:
    void initTestCase()
    {
        QVERIFY(tools.isValid());
        originalPath = qgetenv("PATH");
        // PATH is saved first and restored only in cleanupTestCase, so the directory stays in
        // front for every test.
        StandInTools::putFirstOnPath(tools.path());
        QVERIFY(StandInTools::write(tools.path(), QStringLiteral("iwconfig"), iwconfigSixty));
        LinkTiming::setTimeScaleForTests(1000);
    }

    void cleanupTestCase()
    {
        qputenv("PATH", originalPath);
    }

    void signalLevel_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<double>("level");
        // 60 / 100 = 0.6.
        QTest::newRow("Signal level=60/100 gives 0.6") << sixtyPercentOutput() << 0.6;
        // A level in dBm has no "/scale" form, so it gives 0.
        QTest::newRow("a level in dBm gives 0")
            << "          Link Quality=70/70  Signal level=-45 dBm\n" << 0.0;
        QTest::newRow("no wireless extensions gives 0") << "lo        no wireless extensions.\n" << 0.0;
        // A scale of 0 gives 0 rather than a division by zero.
        QTest::newRow("a scale of 0 gives 0") << "Signal level=60/0" << 0.0;
        QTest::newRow("empty output gives 0") << "" << 0.0;
    }

    void signalLevel()
    {
        QFETCH(QString, output);
        QFETCH(double, level);
        QCOMPARE(WiFiRssiReporter::signalLevelFromOutput(output), level);
    }

    void interfaceName_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("name");
        // Names starting wlp, wlan or wlx are taken as wireless; the first wireless line wins over
        // a wired one listed before it.
        QTest::newRow("predictable name wlp3s0")
            << "2: enp0s31f6: <BROADCAST>\n3: wlp3s0: <BROADCAST,MULTICAST,UP>\n" << "wlp3s0";
        QTest::newRow("classic name wlan0") << "4: wlan0: <BROADCAST>\n" << "wlan0";
        QTest::newRow("name from the MAC address")
            << "5: wlx00c0ca123456: <BROADCAST>\n" << "wlx00c0ca123456";
        // With only wired and loopback interfaces the result is empty.
        QTest::newRow("wired and loopback only") << "1: lo: <LOOPBACK>\n2: eth0: <BROADCAST>\n" << "";
    }

    void interfaceName()
    {
        QFETCH(QString, output);
        QFETCH(QString, name);
        QCOMPARE(WiFiRssiReporter::interfaceNameFromOutput(output), name);
    }

    void findsTheInterfaceAndReadsItsLevel()
    {
        // Replaces any ip script written by an earlier test.
        QVERIFY(StandInTools::write(tools.path(), QStringLiteral("ip"), ipLinkWithWireless));
        // The check of the log below sees only this test's call.
        QFile::remove(tools.filePath(QStringLiteral("iwconfig.log")));
        WiFiRssiReporter reporter;
        QSignalSpy spy(&reporter, &WiFiRssiReporter::newLinkQuality);
        QTest::ignoreMessage(QtDebugMsg, "found interface name:  \"wlp3s0\"");
        reporter.init();
        QCOMPARE(reporter.interfaceName(), QStringLiteral("wlp3s0"));
        // One run gives exactly one report.
        reporter.run();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toDouble(), 0.6);
        QFile log(tools.filePath(QStringLiteral("iwconfig.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // iwconfig is given the interface name and nothing else.
        QCOMPARE(log.readAll(), QByteArray("wlp3s0\n"));
    }

    void noWirelessInterfaceIsLogged()
    {
        // ip lists only the loopback, so no wireless name can be found.
        QVERIFY(StandInTools::write(tools.path(), QStringLiteral("ip"), "echo '1: lo: <LOOPBACK,UP>'"));
        WiFiRssiReporter reporter;
        QTest::ignoreMessage(QtDebugMsg, "could not find interface name.");
        // Fails and leaves the name empty, logging the message expected above.
        QVERIFY(!reporter.tryToDetermineName());
        QVERIFY(reporter.interfaceName().isEmpty());
    }
};

// Runs the tests under a QCoreApplication with its event loop, with no GUI.
QTEST_GUILESS_MAIN(tst_WiFiRssiReporter)
#include "tst_wifirssireporter.moc"
