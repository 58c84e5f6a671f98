/*
 * Checks the settings file that the program and the shared helper produce. It covers the full key
 * set written on a first start in an empty home, single default values, and enciphered empty
 * defaults. It also covers what a second start keeps or overwrites, the session folders of a real
 * start, and the keys forceDefaultAppSettings writes for each edition. QtTest runs the slots in
 * declared order, and these depend on it: firstStart needs the empty home, firstStartValues and
 * scrambledDefaults read the file it leaves, and secondStartKeepsUserChanges edits that file
 * before starting the program again. The last two slots clear the file and call the setup
 * functions in this process.
 */
#include "CorvenHelper.h"
#include "DefaultSettings.h"
#include "Security/SecretStore.h"
#include "Security/SimpleCrypt.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QtTest>

// Defaults and forced edition values: the program's first and second start on an empty
// home, and the forced keys of every edition.
class tst_DefaultSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void firstStart();
    void firstStartValues_data();
    void firstStartValues();
    void scrambledDefaults();
    void secondStartKeepsUserChanges();
    void startCreatesSessionFolders();
    void forcedValues_data();
    void forcedValues();
    void defaultsFollowTheEdition();

private:
    QString runVersion();
    QVariant fileValue(const QString& key) const;

    // The process-wide helper; its settingsFileName is where the tests look for what the started
    // program wrote.
    CorvenHelper* helper = nullptr;
    // The VESKA storage folder under the documents location, expected as the first-start session
    // and filled by a real start.
    QString sessionFolder;
};

void tst_DefaultSettings::initTestCase()
{
    TestSupport::useProgramSettings();
    helper = CorvenHelper::getInstance();
    SecretStore::setEnabled(false);
    // Fails at once if a settings file already exists, since every key count and default below
    // assumes the program starts from nothing.
    QVERIFY2(!QFileInfo::exists(helper->settingsFileName()), "the test needs an empty home");
    sessionFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                    + QStringLiteral("/CorvenVESKA/Storage");
}

// Starts the program far enough to prepare its settings; --version ends it right after.
QString tst_DefaultSettings::runVersion()
{
    QProcess program;
    program.start(QStringLiteral(CORVEN_PROGRAM_PATH), {QStringLiteral("--version")});
    // Waits at most 30 s. A hang, a crash or a nonzero exit becomes a descriptive text, so the
    // QCOMPARE against the version string prints the cause instead of an empty string.
    if (!program.waitForFinished(30000))
        return QStringLiteral("timed out");
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0)
        return QStringLiteral("failed: ") + QString::fromLocal8Bit(program.readAllStandardError());
    return QString::fromLocal8Bit(program.readAllStandardOutput()).trimmed();
}

QVariant tst_DefaultSettings::fileValue(const QString& key) const
{
    return helper->getSetting(key);
}

void tst_DefaultSettings::firstStart()
{
    // The version text also confirms the built-in edition is VESKA, which the forced rows of
    // firstStartValues rely on.
    QCOMPARE(runVersion(), QStringLiteral("Corven VESKA 2019.10.03.13.05.26"));
    QSettings settings(helper->settingsFileName(), QSettings::IniFormat);
    // 122 defaults (121 and the update signing key), the scrambler key, the belt address written at every start and the
    // forced edition number.
    QCOMPARE(settings.allKeys().size(), 125);
}

void tst_DefaultSettings::firstStartValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    // sessions and lastSessionPath hold the folder as a file URL, so the expected text is built
    // with QUrl::fromLocalFile rather than written out.
    const QString sessionUrl = QUrl::fromLocalFile(sessionFolder).toString();
    // Values are written as text because getSetting returns what it reads from the file as
    // strings, so true, 1 and 100 are compared as text.
    const char* const rows[][2] = {
        // Forced by the built-in edition.
        {"selectedApp", "1"},
        {"Exporter/exportDate", "true"},
        {"Network/HostAnnouncerActive", "false"},
        {"Network/WifiReceiverActive", "false"},
        {"Interfaces/AutoConnectWifi", "false"},
        {"Interfaces/AutoConnectBluetooth", "false"},
        // Defaults.
        {"Exporter/exportSeparationChar", "\t"},
        {"Exporter/sampleLookupTolerance", "10"},
        {"VESKA/AutomaticMode", "true"},
        {"Network/MQTTrate", "100"},
        {"Interfaces/AutoConnectUsb", "true"},
        {"Updater/RemoteBranch", "release_VESKA"},
        {"Updater/UpdaterActive", "false"},
        {"ShowAllDeviceTypes", "false"},
        {"selectedSession", "0"},
        {"dateFormat", "dd.MM.yy"},
        {"timeFormat", "hh:mm:ss"},
        {"Logging/LoggingFilter", "*.debug=false\n*.info=false"},
        {"Gui/GuiLanguage", "en"},
        {"Gui/GuiScalingFactor", "1"},
        {"Proximity/thresholdNextProximity", "-70"},
        {"Carevale/RoomNumber", "TestRoom01"},
        {"Carevale/DepartmentID", ""},
        {"Carevale/Portname", "/dev/ttyUSB0"},
        {"CloudSync/AddressFTPport", "21"},
        {"CloudSync/UseHTTPS", "true"},
        {"Screen/NightTimeEnds", "7"},
        {"LocalSensors/ConnectionCheckInterval", "5000"},
        {"Security/ScramblerKey", "3a7c1e95d04b62f8"},
        // No server is known until an operator sets one.
        {"CloudSync/AddressFTP", ""},
        {"Updater/FirmwareUrl", "http://firmware.invalid/"},
        {"Updater/HostSoftwareUrl", "http://hostsoftware.invalid/"},
        {"Carevale/RestBaseAdress", "https://bedmonitor.invalid/wsDev/"},
    };
    // Each key also serves as its row name, so a failing row names the key.
    for (const auto& row : rows)
        QTest::newRow(row[0]) << QString::fromLatin1(row[0]) << QString::fromLatin1(row[1]);
    QTest::newRow("sessions") << "sessions" << sessionUrl;
    QTest::newRow("lastSessionPath") << "lastSessionPath" << sessionUrl;
}

void tst_DefaultSettings::firstStartValues()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QVariant stored = fileValue(key);
    // isValid separates a missing key from one stored as an empty text, which matters for the
    // empty DepartmentID and AddressFTP rows.
    QVERIFY2(stored.isValid(), "key is missing");
    QCOMPARE(stored.toString(), value);
}

void tst_DefaultSettings::scrambledDefaults()
{
    // Both keys are stored enciphered even when empty. Read without deciphering, each is a 5-byte
    // array whose first byte is 0x03.
    for (const QString& key : {QStringLiteral("CloudSync/Password"), QStringLiteral("Network/WiFiConfigs")}) {
        // Never a plain empty text: 2 header bytes, the lead byte and 2 checksum bytes.
        const QVariant raw = fileValue(key);
        QCOMPARE(raw.type(), QVariant::ByteArray);
        QCOMPARE(raw.toByteArray().size(), 5);
        QCOMPARE(quint8(raw.toByteArray().at(0)), quint8(0x03));
        // Deciphered, the value is an empty byte array, the same type that getSetting returns for
        // an absent key asked to decipher.
        const QVariant plain = helper->getSetting(key, true);
        QCOMPARE(plain.type(), QVariant::ByteArray);
        QVERIFY(plain.toByteArray().isEmpty());
    }
}

// Writes user values, starts the program again and checks which survive. Ordinary defaults such as
// the separator, the FTP address and DepartmentID keep the user's value. The edition-forced
// selectedApp and HostAnnouncerActive and the Cardio/deviceAddress written at every start are
// overwritten.
void tst_DefaultSettings::secondStartKeepsUserChanges()
{
    helper->setSetting(QStringLiteral("Exporter/exportSeparationChar"), QStringLiteral(","));
    helper->setSetting(QStringLiteral("CloudSync/AddressFTP"), QStringLiteral("dav.example.invalid"));
    helper->setSetting(QStringLiteral("Carevale/DepartmentID"), QString());
    helper->setSetting(QStringLiteral("selectedApp"), 3);
    helper->setSetting(QStringLiteral("Network/HostAnnouncerActive"), true);
    helper->setSetting(QStringLiteral("Cardio/deviceAddress"), QStringLiteral("aa:bb:cc:dd:ee:ff"));
    const QString cardioDefault = QStringLiteral("02:c0:4e:00:00:02");

    QCOMPARE(runVersion(), QStringLiteral("Corven VESKA 2019.10.03.13.05.26"));
    QCOMPARE(fileValue(QStringLiteral("Exporter/exportSeparationChar")).toString(), QStringLiteral(","));
    QCOMPARE(fileValue(QStringLiteral("CloudSync/AddressFTP")).toString(), QStringLiteral("dav.example.invalid"));
    QCOMPARE(fileValue(QStringLiteral("Carevale/DepartmentID")).toString(), QString());
    QCOMPARE(fileValue(QStringLiteral("selectedApp")).toString(), QStringLiteral("1"));
    QCOMPARE(fileValue(QStringLiteral("Network/HostAnnouncerActive")).toString(), QStringLiteral("false"));
    QCOMPARE(fileValue(QStringLiteral("Cardio/deviceAddress")).toString(), cardioDefault);
}

void tst_DefaultSettings::startCreatesSessionFolders()
{
    // The program runs until its window closes; stop it once the folders are there.
    QProcess program;
    // Only ApplicationLog is polled for. The other folders are checked after the kill, so they
    // must already exist by the time ApplicationLog appears.
    program.start(QStringLiteral(CORVEN_PROGRAM_PATH), QStringList());
    QVERIFY(program.waitForStarted(10000));
    const QDir session(sessionFolder);
    QTRY_VERIFY_WITH_TIMEOUT(session.exists(QStringLiteral("ApplicationLog")), 30000);
    program.kill();
    program.waitForFinished(10000);

    for (const char* folder : {"Data", "Devices", "Users", "TestLog", "Firmware", "HostSoftware",
                                 "JsObject", "CloudSync/Outgoing", "CloudSync/Incoming", "JsonStorage"})
        QVERIFY2(session.exists(folder), qPrintable(folder));
    // Beyond holding the subfolders, the folder must be recognised by isMarkedSession.
    QVERIFY(CorvenHelper::isMarkedSession(sessionFolder));
}

// Each row gives an edition code, the selectedApp number it forces, and the keys it sets to true
// and to false. The last two rows show that a code in the wrong case or an empty code changes
// nothing.
void tst_DefaultSettings::forcedValues_data()
{
    QTest::addColumn<QString>("edition");
    QTest::addColumn<QString>("selectedApp"); // "unchanged": the sentinel stays
    QTest::addColumn<QStringList>("trueKeys");
    QTest::addColumn<QStringList>("falseKeys");

    QTest::newRow("MERKA") << "MERKA" << "0" << QStringList()
                           << QStringList{"Network/HostAnnouncerActive"};
    QTest::newRow("DRIM") << "DRIM" << "3"
                          << QStringList{"Exporter/exportSampleNr", "Exporter/exportSampleTime",
                                         "Exporter/offsetSampleNr"}
                          << QStringList{"Exporter/exportSecond", "Exporter/exportDate",
                                         "Network/HostAnnouncerActive"};
    QTest::newRow("KOLVAR") << "KOLVAR" << "2"
                            << QStringList{"Network/WifiReceiverActive", "Interfaces/AutoConnectWifi",
                                           "Network/HostAnnouncerActive"}
                            << QStringList();
    // Kimto forces only its edition number.
    QTest::newRow("Kimto") << "Kimto" << "4" << QStringList() << QStringList();
    QTest::newRow("VESKA") << "VESKA" << "1" << QStringList{"Exporter/exportDate"}
                           << QStringList{"Network/HostAnnouncerActive", "Network/WifiReceiverActive",
                                          "Interfaces/AutoConnectWifi", "Interfaces/AutoConnectBluetooth"};
    QTest::newRow("NURVA") << "NURVA" << "5"
                           << QStringList{"Updater/UpdaterActive", "Network/WifiReceiverActive",
                                          "Interfaces/AutoConnectWifi", "Carevale/BedSensorEnabled"}
                           << QStringList{"Interfaces/AutoConnectBluetooth", "Network/HostAnnouncerActive"};
    QTest::newRow("VORDANE") << "VORDANE" << "6" << QStringList()
                             << QStringList{"Interfaces/AutoConnectBluetooth", "Network/HostAnnouncerActive"};
    QTest::newRow("codes are case-sensitive") << "veska" << "unchanged" << QStringList() << QStringList();
    QTest::newRow("unknown string") << "" << "unchanged" << QStringList() << QStringList();
}

void tst_DefaultSettings::forcedValues()
{
    QFETCH(QString, edition);
    QFETCH(QString, selectedApp);
    QFETCH(QStringList, trueKeys);
    QFETCH(QStringList, falseKeys);

    // The file is cleared and the sentinel written before forcing, so the sentinel key is the 1 in
    // the count whether or not the edition overwrote it. For DRIM, 1 + 3 + 3 gives 7 keys, proving
    // the call writes nothing beyond the listed switches.
    TestSupport::clearSettings();
    helper->setSetting(QStringLiteral("selectedApp"), QStringLiteral("unchanged"));
    forceDefaultAppSettings(edition);

    QSettings settings(helper->settingsFileName(), QSettings::IniFormat);
    // Nothing but the edition number and the listed switches.
    QCOMPARE(settings.allKeys().size(), 1 + trueKeys.size() + falseKeys.size());
    QCOMPARE(fileValue(QStringLiteral("selectedApp")).toString(), selectedApp);
    for (const QString& key : qAsConst(trueKeys))
        QVERIFY2(fileValue(key).toString() == QLatin1String("true"), qPrintable(key));
    for (const QString& key : qAsConst(falseKeys))
        QVERIFY2(fileValue(key).toString() == QLatin1String("false"), qPrintable(key));
}

// Forcing DRIM before setupDefaultSettings makes the session folder and the update branch use
// DRIM's name. The exportSecond check shows setupDefaultSettings leaves a forced key alone, and
// getBasePath returns the session folder with a trailing slash.
void tst_DefaultSettings::defaultsFollowTheEdition()
{
    TestSupport::clearSettings();
    forceDefaultAppSettings(QStringLiteral("DRIM"));
    setupDefaultSettings();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QCOMPARE(fileValue(QStringLiteral("sessions")).toString(),
             QUrl::fromLocalFile(documents + QStringLiteral("/CorvenDRIM/Storage")).toString());
    QCOMPARE(fileValue(QStringLiteral("Updater/RemoteBranch")).toString(), QStringLiteral("release_DRIM"));
    // Forced values win over the defaults.
    QCOMPARE(fileValue(QStringLiteral("Exporter/exportSecond")).toString(), QStringLiteral("false"));
    QCOMPARE(Helper::getBasePath(), documents + QStringLiteral("/CorvenDRIM/Storage/"));
}

// Runs under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_DefaultSettings)
#include "tst_defaultsettings.moc"
