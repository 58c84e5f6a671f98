/*
 * Drives TypedSetting's integer, boolean and double readers with values written straight into the
 * program settings. Each check covers the value returned, the exact warnings caught by a custom
 * message handler, and the settings file's bytes, which must not change. Every row starts from
 * cleared settings and an empty warning list. A rejected value warns on its first read only, while
 * a different rejected value for the same key warns again, and usable values at the edges of each
 * range read back silently.
 */
#include "CorvenHelper.h"
#include "TestSupport.h"
#include "TypedSetting.h"

#include <QFile>
#include <QtTest>

namespace {
// Warnings caught by collect during the current row; init empties it.
QStringList g_warnings;

// Only warnings are kept, so debug or info lines from the settings code cannot change the counts
// compared below.
void collect(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtWarningMsg)
        g_warnings << message;
}

// Raw file contents, compared before and after a read to show that a rejected value is never
// rewritten; a file that cannot be opened gives the fixed placeholder bytes instead.
QByteArray fileBytes()
{
    QFile file(CorvenHelper::getInstance()->settingsFileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
}
} // namespace

// Number and switch settings with values an operator might type: what is unusable gives the
// default with one warning naming key and value, and the file keeps what it holds.
class tst_TypedSetting : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        TestSupport::useProgramSettings();
        // Installed for the whole run, so every warning from here on lands in g_warnings instead
        // of the test output.
        qInstallMessageHandler(collect);
    }
    void init()
    {
        TestSupport::clearSettings();
        g_warnings.clear();
    }
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }

    void unusableNumberGivesDefault_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("warning");

        // Builds the exact expected warning: the three strings fill %1 to %3, and the second arg
        // call puts the default into the lowest marker left, %4. For example, BtleBurstTries with
        // "300" gives: Setting VESKA/BtleBurstTries = "300" is not a whole number from 0 to 255;
        // its default 2 is used.
        const auto row = [](const char* name, const char* key, const char* stored, int expected, const char* range) {
            QTest::newRow(name) << key << stored << expected
                                << QStringLiteral("Setting %1 = \"%2\" is not a whole number %3; its default %4 is used.")
                                       .arg(QLatin1String(key), QLatin1String(stored), QLatin1String(range))
                                       .arg(expected);
        };
        // Rejected forms include words, values below the range, units, fractions, values past the
        // int limit and the empty string. Ports refuse 0, intervals marked from 1 refuse 0, and
        // signal thresholds refuse anything above 0 or below -128.
        row("refresh interval a word", "Interfaces/DeviceStateRefreshInterval", "abc", 10000,
            "from 0 to 2147483647");
        row("refresh interval negative", "Interfaces/DeviceStateRefreshInterval", "-5", 10000,
            "from 0 to 2147483647");
        row("refresh interval with unit", "Interfaces/DeviceStateRefreshInterval", "10s", 10000,
            "from 0 to 2147483647");
        row("refresh interval fraction", "Interfaces/DeviceStateRefreshInterval", "2.5", 10000,
            "from 0 to 2147483647");
        row("refresh interval beyond int", "Interfaces/DeviceStateRefreshInterval", "99999999999", 10000,
            "from 0 to 2147483647");
        row("burst tries beyond a byte", "VESKA/BtleBurstTries", "300", 2, "from 0 to 255");
        row("wait in burst empty", "VESKA/BtleWaitInBurst", "", 60, "from 0 to 255");
        row("wait between bursts negative", "VESKA/BtleWaitBetweenBursts", "-1", 120, "from 0 to 255");
        row("timeout after a word", "VESKA/BtleTimeoutAfter", "twenty", 20, "from 0 to 255");
        row("data port 0", "Network/WifiBridgeTcpPortData", "0", 23456, "from 1 to 65535");
        row("heartbeat port beyond 16 bits", "Network/WifiBridgeTcpPortHeartBeat", "70000", 23457,
            "from 1 to 65535");
        row("announcer port a word", "Network/WifiBridgeUdpPort", "udp", 45678, "from 1 to 65535");
        row("beacon port negative", "Network/BeaconScannerUdpPort", "-23458", 23458, "from 1 to 65535");
        row("heartbeat interval 0", "Network/WifiHeartBeatInterval", "0", 2000, "from 1 to 2147483647");
        row("announcer interval a word", "Network/HostAnnouncerInterval", "often", 10000,
            "from 1 to 2147483647");
        row("near threshold positive", "Proximity/thresholdNextProximity", "5", -70, "from -128 to 0");
        row("room threshold below the scale", "Proximity/thresholdRoomLevelProximity", "-200", -80,
            "from -128 to 0");
        row("averaging window negative", "Proximity/mSecsToAverage", "-1", 2000, "from 0 to 2147483647");
        row("live interval 0", "SignalProcessing/LiveProcessIntervalMs", "0", 500, "from 1 to 2147483647");
        row("lookup tolerance a word", "Exporter/sampleLookupTolerance", "ten", 10, "from 0 to 2147483647");
    }

    void unusableNumberGivesDefault()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(int, expected);
        QFETCH(QString, warning);
        CorvenHelper::getInstance()->setSetting(key, stored);
        const QByteArray before = fileBytes();

        QCOMPARE(TypedSetting::readInt(key), expected);
        QCOMPARE(g_warnings, QStringList{warning});
        // Read again at the next use: no second line for the same value.
        QCOMPARE(TypedSetting::readInt(key), expected);
        QCOMPARE(g_warnings.size(), 1);
        // The stored text stays in the file byte for byte and still reads back as written, so the
        // reader only substitutes the default in memory.
        QCOMPARE(fileBytes(), before);
        QCOMPARE(CorvenHelper::getInstance()->getSetting(key).toString(), stored);
    }

    void usableNumberIsRead_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("expected");
        // Boundary values that must be accepted: 0 for the refresh interval, 65535 for a port, 255
        // for a byte-sized count and -128 for a signal threshold; the int row shows a non-string
        // value is read too.
        QTest::newRow("refresh off") << "Interfaces/DeviceStateRefreshInterval" << QVariant("0") << 0;
        QTest::newRow("refresh written as a number") << "Interfaces/DeviceStateRefreshInterval" << QVariant(150) << 150;
        QTest::newRow("highest port") << "Network/WifiBridgeTcpPortData" << QVariant("65535") << 65535;
        QTest::newRow("byte at its top") << "VESKA/BtleBurstTries" << QVariant("255") << 255;
        QTest::newRow("lowest signal") << "Proximity/thresholdNextProximity" << QVariant("-128") << -128;
        // Start-up writes every default; readers of a file never prepared keep their old reading.
        QTest::newRow("absent key") << "Network/HostAnnouncerInterval" << QVariant() << 0;
    }

    void usableNumberIsRead()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(int, expected);
        // An invalid variant means the key is left absent, which init's clearing guarantees.
        if (stored.isValid())
            CorvenHelper::getInstance()->setSetting(key, stored);
        QCOMPARE(TypedSetting::readInt(key), expected);
        // No warning for any accepted value, the absent key included.
        QCOMPARE(g_warnings, QStringList());
    }

    void switches_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("warns");
        // Only the lower-case words true and false are read. "0", "FALSE", "yes" and the empty
        // string all fall back to the key's own default, which is true for three of these keys and
        // false for LogRamUsage.
        QTest::newRow("yes gives default true") << "Proximity/BeaconReceiverEnabled" << "yes" << true << true;
        QTest::newRow("0 gives default false") << "Logging/LogRamUsage" << "0" << false << true;
        QTest::newRow("upper case gives default true") << "VESKA/AutomaticMode" << "FALSE" << true << true;
        QTest::newRow("empty gives default true") << "Interfaces/AutoConnectUsb" << "" << true << true;
        QTest::newRow("false is read") << "VESKA/AutomaticMode" << "false" << false << false;
        QTest::newRow("true is read") << "Updater/UpdaterActive" << "true" << true << false;
    }

    void switches()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(bool, expected);
        QFETCH(bool, warns);
        CorvenHelper::getInstance()->setSetting(key, stored);
        QCOMPARE(TypedSetting::readBool(key), expected);
        // Read twice so the comparison below also proves the second read adds no warning.
        QCOMPARE(TypedSetting::readBool(key), expected);
        if (warns)
            QCOMPARE(g_warnings, QStringList{QStringLiteral("Setting %1 = \"%2\" is not true or false; its default %3 is used.")
                                                 .arg(key, stored, expected ? "true" : "false")});
        else
            QCOMPARE(g_warnings, QStringList());
    }

    void scalingFactor_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<double>("expected");
        QTest::addColumn<bool>("warns");
        // The accepted range is 0.25 to 8 inclusive, with a dot as decimal sign. NaN, infinity, a
        // comma, trailing text or anything outside the range gives 1 with one warning.
        QTest::newRow("1.5 is read") << "1.5" << 1.5 << false;
        QTest::newRow("not a number") << "nan" << 1.0 << true;
        QTest::newRow("infinite") << "inf" << 1.0 << true;
        QTest::newRow("0 would hide every screen") << "0" << 1.0 << true;
        QTest::newRow("comma as decimal sign") << "1,5" << 1.0 << true;
        QTest::newRow("a word") << "banana" << 1.0 << true;
        QTest::newRow("number before a word") << "1.5x" << 1.0 << true;
        QTest::newRow("below a quarter") << "0.2" << 1.0 << true;
        QTest::newRow("above eight") << "8.5" << 1.0 << true;
        QTest::newRow("a quarter is read") << "0.25" << 0.25 << false;
        QTest::newRow("eight is read") << "8" << 8.0 << false;
    }

    void scalingFactor()
    {
        QFETCH(QString, stored);
        QFETCH(double, expected);
        QFETCH(bool, warns);
        CorvenHelper::getInstance()->setSetting(QStringLiteral("Gui/GuiScalingFactor"), stored);
        const QByteArray before = fileBytes();
        QCOMPARE(TypedSetting::readDouble(QStringLiteral("Gui/GuiScalingFactor")), expected);
        QCOMPARE(g_warnings.size(), warns ? 1 : 0);
        if (warns)
            QCOMPARE(g_warnings.first(), QStringLiteral("Setting Gui/GuiScalingFactor = \"%1\" is not a number from "
                                                        "0.25 to 8; its default 1 is used.").arg(stored));
        // What the windows and the settings dialog read.
        QCOMPARE(CorvenHelper::getInstance()->getScalingFactor(), expected);
        // getScalingFactor yields the same value without adding a warning for the already reported
        // value, and the file still holds what was written.
        QCOMPARE(g_warnings.size(), warns ? 1 : 0);
        QCOMPARE(fileBytes(), before);
    }

    // The same key with another unusable value is a new line: the operator changed it.
    void newValueWarnsAgain()
    {
        // Three reads for two values give two lines: the second read of x2 is silent, and the
        // later line quotes x2.
        const QString key = QStringLiteral("Network/WifiHeartBeatInterval");
        CorvenHelper::getInstance()->setSetting(key, QStringLiteral("x1"));
        TypedSetting::readInt(key);
        CorvenHelper::getInstance()->setSetting(key, QStringLiteral("x2"));
        TypedSetting::readInt(key);
        TypedSetting::readInt(key);
        QCOMPARE(g_warnings.size(), 2);
        QVERIFY(g_warnings.at(1).contains(QLatin1String("\"x2\"")));
    }
};

QTEST_GUILESS_MAIN(tst_TypedSetting)
#include "tst_typedsetting.moc"
