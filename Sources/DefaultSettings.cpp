/*
 * Keeps the settings defaults in one ordered table and writes them through the CorvenHelper
 * singleton. At start, forceDefaultAppSettings overwrites the keys an edition string prescribes.
 * setupDefaultSettings then writes the scrambler key and walks the table: it fills absent keys,
 * fills absent scrambled keys through the scrambled form of the call, or overwrites keys marked
 * Always. numberOrSwitchDefault builds a lookup from the same table once, keeping only bool, int
 * and double rows with their ranges, so callers can fall back to a default when stored text is
 * unusable.
 */
#include "DefaultSettings.h"

#include "CorvenHelper.h"

#include <QHash>
#include <QUrl>
#include <QVariant>
#include <QVector>
#include <QtDebug>
#include <initializer_list>
#include <limits>
#include <utility>

namespace {
using Setting = std::pair<const char*, QVariant>;

// Ranges are doubles so that one type covers int and double settings; every int converts to a
// double exactly, so these bounds stay the true int limits.
constexpr double kIntMin = std::numeric_limits<int>::min();
constexpr double kIntMax = std::numeric_limits<int>::max();
// The range of every row that names none, including switches and texts, where it is not used.
const SettingRange kAnyInt{kIntMin, kIntMax};
// TCP and UDP port numbers, with 0 left out.
const SettingRange kPort{1, 65535};
// Timer intervals in milliseconds: 0 would make a timer fire continuously.
const SettingRange kInterval{1, kIntMax};
// The setting is kept in 8 bits.
const SettingRange kByte{0, 255};
// Hours of the day on a 24-hour clock, used by the night-time begin and end settings.
const SettingRange kHour{0, 23};
// Received signal strength in dBm, as the sensors report it.
const SettingRange kSignalStrength{-128, 0};

// How setupDefaultSettings writes a row. IfAbsent fills a missing key. Scrambled fills a missing
// key through the scrambled form of setDefaultSetting. Always overwrites the stored value at every
// start.
enum class Write { IfAbsent, Scrambled, Always };

// One table row. A row written as {key, value} keeps kAnyInt and IfAbsent, and a range written as
// {min, max} builds a SettingRange in place.
struct DefaultSetting
{
    const char* key;
    QVariant value;
    SettingRange range = kAnyInt;
    Write write = Write::IfAbsent;
};

// Writes each pair with setSetting, replacing any stored value; the Latin-1 literal keys become
// QStrings.
void writeForced(std::initializer_list<Setting> settings)
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    for (const Setting& setting : settings)
        helper->setSetting(QString::fromLatin1(setting.first), setting.second);
}

// Every default in the order of writing; ranges only matter for numbers.
QVector<DefaultSetting> defaultSettings(const QString& appCode, const QString& sessionUrl)
{
    // Builds a fresh vector on each call. appCode and sessionUrl only feed text rows, so
    // numberOrSwitchDefault can build its table with empty strings and lose nothing.
    return {
        {"Exporter/exportEmptyLines", true},
        {"Exporter/exportSingleCSVFile", true},
        {"Exporter/exportSeparateCSVFiles", false},
        {"Exporter/exportSeparationChar", QStringLiteral("\t")},
        {"Exporter/exportFixedWidth", false},
        {"Exporter/exportSampleNr", true},
        {"Exporter/offsetSampleNr", false},
        {"Exporter/exportSampleTime", false},
        {"Exporter/compensateSampleNumbers", false},
        {"Exporter/exportSecond", true},
        {"Exporter/exportDate", true},
        {"Exporter/exportStringValues", true},
        {"Exporter/sampleLookupTolerance", 10, {0, kIntMax}},

        {"VESKA/export64HzRawData", false},
        {"VESKA/export2sRawData", true},
        {"VESKA/export60sData", true},
        {"VESKA/exportDailyReport", true},
        {"VESKA/exportStats", false},
        {"VESKA/export2sClass", false},
        {"VESKA/AutomaticMode", true},
        {"VESKA/PreferTargetValues", true},
        {"VESKA/BtleWaitInBurst", 60, kByte},
        {"VESKA/BtleBurstTries", 2, kByte},
        {"VESKA/BtleWaitBetweenBursts", 120, kByte},
        {"VESKA/BtleTimeoutAfter", 20, kByte},

        {"Network/HostAnnouncerActive", false},
        {"Network/WifiReceiverActive", false},
        {"Network/WifiBridgeTcpPortData", 23456, kPort},
        {"Network/WifiBridgeTcpPortHeartBeat", 23457, kPort},
        {"Network/WifiBridgeUdpPort", 45678, kPort},
        {"Network/WifiHeartBeatInterval", 2000, kInterval},
        {"Network/HostAnnouncerInterval", 10000, kInterval},
        {"Network/BeaconScannerUdpPort", 23458, kPort},
        {"Network/lastDecaMode", 0},
        {"Network/lastDecaRoundTimeIndex", 0},
        {"Network/lastPayloadSelect", 0},
        {"Network/lastDecaPlace", 0},
        {"Network/WiFiConfigs", QString(), kAnyInt, Write::Scrambled},
        {"Interfaces/AutoConnectWifi", false},
        {"Interfaces/AutoConnectBluetooth", false},
        {"Interfaces/AutoConnectUsb", true},
        {"Interfaces/DeviceStateRefreshInterval", 10000, {0, kIntMax}},

        {"Updater/RemoteBranch", QString(QStringLiteral("release_") + appCode)},
        // Server hosts are unknown until an operator sets them: the reserved ".invalid"
        // names never resolve, so nothing reaches a stranger's server.
        {"Updater/FirmwareUrl", QStringLiteral("http://firmware.invalid/")},
        {"Updater/HostSoftwareUrl", QStringLiteral("http://hostsoftware.invalid/")},
        {"Updater/AutoUpdateToLatestVersion", false},
        {"Updater/UpdaterActive", false},
        // Ed25519 public key (hex or base64) that update archives must be signed with.
        {"Updater/SigningPublicKey", QString()},

        {"ExpertMode", false},
        {"dateFormat", QStringLiteral("dd.MM.yy")},
        {"timeFormat", QStringLiteral("hh:mm:ss")},
        {"selectedSession", 0},
        {"sessions", sessionUrl},
        {"lastSessionPath", sessionUrl},
        {"ShowAllDeviceTypes", QStringLiteral("false")},

        {"Logging/LoggingFilter", QStringLiteral("*.debug=false\n*.info=false")},
        {"Logging/WriteCommLog", true},
        {"Logging/WriteInCommLog", true},
        {"Logging/WriteOutCommLog", true},
        {"Logging/LogRamUsage", false},
        {"Logging/WriteApplicationLog", false},
        {"Logging/WriteLogToStdOut", false},

        {"Gui/GuiScalingFactor", 1.0, {0.25, 8}},
        {"Gui/GuiShowSplashScreen", true},
        {"Gui/GuiShowWelcomeScreen", true},
        {"Gui/GuiLanguage", QStringLiteral("en")},
        {"Gui/GuiVirtualKeyboard", false},

        {"Proximity/BeaconReceiverEnabled", true},
        {"Proximity/thresholdNextProximity", -70, kSignalStrength},
        {"Proximity/thresholdRoomLevelProximity", -80, kSignalStrength},
        {"Proximity/mSecsToAverage", 2000, {0, kIntMax}},
        {"Proximity/ThisAnchorMAC", QStringLiteral("02:C0:4E:00:00:01")},

        {"Carevale/BedSensorDevice", QStringLiteral("/dev/ttyS0")},
        {"Carevale/SensorInitPollTimeOut", 1000},
        {"Carevale/RestBaseAdress", QStringLiteral("https://bedmonitor.invalid/wsDev/")},
        {"Carevale/DepartmentID", QString()},
        {"Carevale/DepartmentName", QString()},
        {"Carevale/RoomId", 0},
        {"Carevale/RoomNumber", QStringLiteral("TestRoom01")},
        {"Carevale/BedId", QStringLiteral("0")},
        {"Carevale/DeviceId", QStringLiteral("-")},
        {"Carevale/DeviceName", QStringLiteral("-")},
        // A placeholder that means "no password".
        {"Carevale/DevicePassword", QStringLiteral("-")},
        {"Carevale/nurseFilter", QStringLiteral("nurse")},
        {"Carevale/AutoSaveTimeoutMs", 600000},
        {"Carevale/DisplayTimeoutSeconds", 10},
        {"Carevale/LastVisitedNurseId", 0},
        {"Carevale/BedIdleDetectionTimeout", 5000},
        {"Carevale/LogNurses", true},
        {"Carevale/AbsenceUntil", 0},
        {"Carevale/BedExitAlarmEnabled", 0},
        {"Carevale/BedEdgeAlarmEnabled", 0},
        {"Carevale/MobilityAlarmTimeout", 0},
        {"Carevale/MobilityAlarmTestmode", false},
        {"Carevale/AlarmOutPulseLength", 1000},
        {"Carevale/RestPingInterval", 30000},
        {"Carevale/BedOccupiedForceThreshold", 3500},
        {"Carevale/CalibMaxAttempts", 3},
        {"Carevale/CalibRefreshSecs", 300},
        {"Carevale/Portname", QStringLiteral("/dev/ttyUSB0")},

        {"Drim/lastAthleteID", QString()},

        {"CloudSync/AddressFTP", QString()},
        {"CloudSync/AddressFTPport", 21},
        {"CloudSync/User", QString()},
        {"CloudSync/Password", QString(), kAnyInt, Write::Scrambled},
        {"CloudSync/FtpPollInterval", 60000},
        {"CloudSync/Enabled", true},
        {"CloudSync/UseHTTPS", true},

        {"SignalProcessing/LiveProcessIntervalMs", 500, kInterval},
        {"SignalProcessing/LiveProcessEnabled", true},

        {"Klovar/UploadTags", true},
        {"Klovar/UploadAnchors", false},

        {"Screen/NightTimeBegins", 22, kHour},
        {"Screen/NightTimeEnds", 7, kHour},
        {"Screen/BRIGHT_DAYTIME", 255, kByte},
        {"Screen/DARK_DAYTIME", 200, kByte},
        {"Screen/BRIGHT_NIGHTTIME", 255, kByte},
        {"Screen/DARK_NIGHTTIME", 200, kByte},

        {"LocalSensors/HrMac", QStringLiteral("00:00:00:00:00:00")},
        {"LocalSensors/HrEnabled", true},
        {"LocalSensors/ConnectionCheckInterval", 5000},
        // The heart-rate edition's chest belt: back to this address at every start.
        {"Cardio/deviceAddress", QStringLiteral("02:c0:4e:00:00:02"), kAnyInt, Write::Always},
        {"Network/MQTTrate", 100},
    };
}
} // namespace

// CORVEN_EDITION must expand to a string literal, or QStringLiteral does not compile.
QString builtInEditionString()
{
    return QStringLiteral(CORVEN_EDITION);
}

void forceDefaultAppSettings(const QString& editionString)
{
    // The matches are exact and case-sensitive. Each of the seven editions writes a different
    // selectedApp number, 0 to 6.
    if (editionString == QLatin1String("MERKA")) {
        writeForced({{"selectedApp", 0}, {"Network/HostAnnouncerActive", false}});
    } else if (editionString == QLatin1String("DRIM")) {
        // Swaps the table's export columns: exportSecond and exportDate become false, and
        // exportSampleTime and offsetSampleNr become true.
        writeForced({{"selectedApp", 3},
                     {"Exporter/exportSampleNr", true},
                     {"Exporter/exportSecond", false},
                     {"Exporter/exportDate", false},
                     {"Exporter/exportSampleTime", true},
                     {"Exporter/offsetSampleNr", true},
                     {"Network/HostAnnouncerActive", false}});
    } else if (editionString == QLatin1String("KOLVAR")) {
        // Turns on WiFi receiving, WiFi auto-connect and the host announcer, all three false in
        // the table.
        writeForced({{"selectedApp", 2},
                     {"Network/WifiReceiverActive", true},
                     {"Interfaces/AutoConnectWifi", true},
                     {"Network/HostAnnouncerActive", true}});
    } else if (editionString == QLatin1String("Kimto")) {
        writeForced({{"selectedApp", 4}});
    } else if (editionString == QLatin1String("VESKA")) {
        qDebug() << " VESKA app chosen ";
        writeForced({{"Network/HostAnnouncerActive", false},
                     {"Network/WifiReceiverActive", false},
                     {"Interfaces/AutoConnectWifi", false},
                     {"Interfaces/AutoConnectBluetooth", false},
                     {"selectedApp", 1},
                     {"Exporter/exportDate", true}});
    } else if (editionString == QLatin1String("NURVA")) {
        qDebug() << " Tavrin app chosen ";
        // Also forces Carevale/BedSensorEnabled. The default table has no row for that key, so
        // numberOrSwitchDefault returns false for it.
        writeForced({{"Updater/UpdaterActive", true},
                     {"Network/WifiReceiverActive", true},
                     {"Interfaces/AutoConnectWifi", true},
                     {"Interfaces/AutoConnectBluetooth", false},
                     {"Carevale/BedSensorEnabled", true},
                     {"Network/HostAnnouncerActive", false},
                     {"selectedApp", 5}});
    } else if (editionString == QLatin1String("VORDANE")) {
        qDebug() << " VORDANE app chosen ";
        writeForced({{"Interfaces/AutoConnectBluetooth", false},
                     {"selectedApp", 6},
                     {"Network/HostAnnouncerActive", false}});
    }
}

// The IfAbsent and Scrambled rows leave stored keys alone, so values forced earlier survive. The
// one Always row replaces its key whatever was there.
void setupDefaultSettings()
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    // Computed after the forced values, so a first start uses the built-in edition.
    const QString appCode = helper->getAppCodeName();
    const QString sessionUrl =
        QUrl::fromUserInput(CorvenHelper::defaultSessionFolder(*helper)).toString();

    // The key of the scrambled values below; the built-in value unless an operator sets another.
    helper->setDefaultSetting(QStringLiteral("Security/ScramblerKey"),
                              QString::number(Helper::builtInScramblerKey, 16));

    // Rows are written in table order, after the scrambler key, so that key is present when the
    // two Scrambled rows (WiFiConfigs and CloudSync/Password) are written.
    for (const DefaultSetting& setting : defaultSettings(appCode, sessionUrl)) {
        const QString key = QString::fromLatin1(setting.key);
        switch (setting.write) {
        case Write::IfAbsent:
            helper->setDefaultSetting(key, setting.value);
            break;
        case Write::Scrambled:
            // The same call as IfAbsent, with true and 0 as its further arguments.
            helper->setDefaultSetting(key, setting.value, true, 0);
            break;
        case Write::Always:
            // setSetting ignores what is stored, so Cardio/deviceAddress goes back to its table
            // value at every start.
            helper->setSetting(key, setting.value);
            break;
        }
    }
}

bool numberOrSwitchDefault(const QString& key, SettingDefault* result)
{
    // Built on the first call only; a function-local static is initialised once even when several
    // threads call at the same time.
    static const QHash<QString, SettingDefault> table = [] {
        QHash<QString, SettingDefault> numbers;
        for (const DefaultSetting& setting : defaultSettings(QString(), QString())) {
            const int type = setting.value.userType();
            // A literal 10 gives Int, 1.0 gives Double and true gives Bool, while text rows fall
            // through. ShowAllDeviceTypes holds the text "false", so it is left out. For example,
            // "Gui/GuiScalingFactor" maps to 1.0 with a range of 0.25 to 8, and
            // "Exporter/exportEmptyLines" maps to true with kAnyInt.
            if (type == QMetaType::Bool || type == QMetaType::Int || type == QMetaType::Double)
                numbers.insert(QString::fromLatin1(setting.key), {setting.value, setting.range});
        }
        return numbers;
    }();
    const auto found = table.constFind(key);
    if (found == table.constEnd())
        return false;
    // With a null result the call only tells whether the key has a number or switch default.
    if (result)
        *result = found.value();
    return true;
}
