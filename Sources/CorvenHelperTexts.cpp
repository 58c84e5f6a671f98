// Code-to-text tables of CorvenHelper: the texts of the sensors' codes, the device states
// and the activity edition's classes.
#include "CorvenHelper.h"

#include "Datalayer/Track.h"

#include <QBluetoothAddress>
#include <QCoreApplication>
#include <QtDebug>

// Values from 0 down to -21 map to their names; any other value gets the numeric fallback text.
QString CorvenHelper::stringFromFwErrorCode(FW_ERROR_CODES code)
{
    static const char* const names[] = {
        "COMMAND_RESULT_SUCCESS",         "ERROR_ALREADY_RECORDING",
        "ERROR_PARTLY_FAILED",            "ERROR_BASE_FREQ_INVALID",
        "ERROR_NOT_SAMPLING",             "ERROR_TRACK_NOT_ADDED",
        "ERROR_LOW_BATTERY",              "ERROR_DELETE_FLASH_PAGE",
        "ERROR_GET_FLASH_PAGE",           "ERROR_COMMAND_NOT_IMPLEMENTED",
        "ERROR_READ_SETTINGS_FAILED",     "ERROR_TRACK_DATA_NOT_AVAILABLE",
        "ERROR_FLASH_ADDRESS",            "ERROR_ALREADY_UPLOADING",
        "ERROR_INCORRECT_ARGUMENT_LENGTH", "ERROR_NO_MESSAGE_FOUND",
        "ERROR_ALREADY_SAMPLING",         "ERROR_INVALID_POWERMAN_ID",
        "ERROR_BTLE_NOT_IDLE",            "ERROR_START_TIME_INVALID",
        "ERROR_DEVICE_NOT_IDLE",          "ERROR_MESSAGE_NOT_UNDERSTOOD",
    };
    // The codes count down from 0.
    const int index = -int(code);
    // Index is the negated code: 0 gives COMMAND_RESULT_SUCCESS, -1 gives ERROR_ALREADY_RECORDING,
    // -21 gives ERROR_MESSAGE_NOT_UNDERSTOOD. Positive codes or codes below -21 give, for example,
    // "ERROR CODE -30 NOT UNDERSTOOD".
    if (index >= 0 && index < int(sizeof(names) / sizeof(names[0])))
        return QString::fromLatin1(names[index]);
    return QStringLiteral("ERROR CODE ") + QString::number(int(code)) + QStringLiteral(" NOT UNDERSTOOD");
}

QString CorvenHelper::StringFromEvent(EventIDs Event)
{
    // There is no default label, so any value not listed leaves the switch and gets the fallback
    // below.
    switch (Event) {
    case EVENT_DEVICE_BOOTED: return QStringLiteral("Device Booted");
    case EVENT_HW_TEST_FINISHED: return QStringLiteral("Hardware test finished");
    case EVENT_RECORDING: return QStringLiteral("Recording changed");
    case EVENT_POWERMAN_STATE: return QStringLiteral("PowerState changed");
    case EVENT_BTLE_STATE: return QStringLiteral("BTLE State");
    case EVENT_BATTERY: return QStringLiteral("Battery Voltage");
    case EVENT_MPU_MODE: return QStringLiteral("MPU mode changed");
    case EVENT_INTERRUPT_PIN: return QStringLiteral("GPIO Interrupt");
    case EVENT_SPI: return QStringLiteral("SPI Event");
    }
    return QStringLiteral("Unknown Event");
}

QString CorvenHelper::stringFromMpuMode(MPU_MODES mode)
{
    // Unlisted values fall through to text that includes the number, e.g. "Unknown MPU mode: 7".
    switch (mode) {
    case MPU_MODE_MOTION_IRQ: return QStringLiteral("Motion IRQ");
    case MPU_MODE_SAMPLING: return QStringLiteral("Sampling");
    }
    return QStringLiteral("Unknown MPU mode: ") + QString::number(int(mode));
}

QString CorvenHelper::stringFromActivityState(ActivityStates state)
{
    // States outside the four listed fall through to the generic text.
    switch (state) {
    case Sleeping: return QStringLiteral("Sleeping");
    case Active: return QStringLiteral("Active");
    case AboutToSleep: return QStringLiteral("AboutToSleep");
    case DeepSleep: return QStringLiteral("DeepSleep");
    }
    return QStringLiteral("Unknown Activity State");
}

QString CorvenHelper::devStateToString(int state)
{
    // States are plain ints 0 to 7, translated in this class's tr context; every other value gets
    // the unknown text.
    switch (state) {
    case 0: return tr("Initializing");
    case 1: return tr("Hardware Error");
    case 2: return tr("Idle");
    case 3: return tr("Waiting To Record");
    case 4: return tr("Running");
    case 5: return tr("Paused");
    case 6: return tr("Low Battery");
    case 7: return tr("Not Connected");
    default: return tr("Unknown Device State");
    }
}

QString CorvenHelper::deviceFeatureIndexToString(FeatureFlagIndex featureIndex)
{
    // Position in the table is the feature-flag bit index, 0 to 31; 6 gives FEATURE_RECORD, 31
    // gives FEATURE_LOW_POWER_MODE.
    static const char* const names[] = {
        "FEATURE_TIMED_IDENTIFY",     "FEATURE_IDLE_SHUTDOWN",     "FEATURE_SENSOR_TEST",
        "FEATURE_DEBUG_MESSAGES",     "FEATURE_LIVE_USB",          "FEATURE_LIVE_BT",
        "FEATURE_RECORD",             "FEATURE_ENTER_BT_OTA_MODE", "FEATURE_FREQ_MEAS",
        "FEATURE_EVENT_LOGGER",       "FEATURE_LED_ALIVE_DEVCOLOR", "FEATURE_LED_RECORDING",
        "FEATURE_LED_SAMPLING",       "FEATURE_LED_ALIVE_BLINK",   "FEATURE_LED_BT_ACTIVITY",
        "FEATURE_LED_IDENTIFY",       "FEATURE_REC_ON_TIME",       "FEATURE_DISABLE_CHARGING",
        "FEATURE_BTLE_ADVERTISING",   "FEATURE_BT_ENABLED",        "FEATURE_RECORDING_PAUSABLE",
        "FEATURE_BTLE_HR_SLEEPABLE",  "FEATURE_COM_TEST",          "FEATURE_POWER_MANAGER",
        "FEATURE_SAMPLE",             "FEATURE_STREAM_TIMEOUT",    "FEATURE_DECA_ALWAYS_ACTIVE",
        "FEATURE_DECA_ROLE",          "FEATURE_DECA_TIMEMASTER",   "FEATURE_SYNC_ON_START",
        "FEATURE_CHARGE_ANIMATION",   "FEATURE_LOW_POWER_MODE",
    };
    const int index = int(featureIndex);
    // Negative indexes or indexes from 32 up give "UNKNOWN_FEATURE".
    if (index >= 0 && index < int(sizeof(names) / sizeof(names[0])))
        return QString::fromLatin1(names[index]);
    return QStringLiteral("UNKNOWN_FEATURE");
}

QString CorvenHelper::featureIndexToString(int index)
{
    // The int is cast without a check; the bounds test in deviceFeatureIndexToString handles
    // out-of-range values.
    return deviceFeatureIndexToString(FeatureFlagIndex(index));
}

QString CorvenHelper::getActivityClassName(int value)
{
    // Translated in the "QObject" context, not this class's. Values 0 to 8 have names; anything
    // else returns an empty string.
    switch (value) {
    case 0: return QCoreApplication::translate("QObject", "Inactivity");
    case 1: return QCoreApplication::translate("QObject", "Low Activity");
    case 2: return QCoreApplication::translate("QObject", "Walking");
    case 3: return QCoreApplication::translate("QObject", "March With Backpack");
    case 4: return QCoreApplication::translate("QObject", "Material Handling");
    case 5: return QCoreApplication::translate("QObject", "Moderate Activity");
    case 6: return QCoreApplication::translate("QObject", "Running");
    case 7: return QCoreApplication::translate("QObject", "Sport");
    case 8: return QCoreApplication::translate("QObject", "Intense Activity");
    default: return QString();
    }
}

QString CorvenHelper::hrZoneString(quint8 heartZone)
{
    // Zones 0 to 5 have names; higher values give "Unknown".
    switch (heartZone) {
    case 0: return tr("Resting");
    case 1: return tr("Very Light");
    case 2: return tr("Light");
    case 3: return tr("Moderate");
    case 4: return tr("Hard");
    case 5: return tr("Maximum");
    default: return tr("Unknown");
    }
}

QString CorvenHelper::trackLabelFromID(int trackID)
{
    // The int is passed on as a TrackIDs value; labelling is left entirely to Track.
    return Track::LabelFromId(Track::TrackIDs(trackID));
}

QString CorvenHelper::boolToScanStatusString(bool scanning)
{
    // true gives the busy text "Scanning", false gives the action text "Scan".
    return scanning ? QCoreApplication::translate("QObject", "Scanning")
                    : QCoreApplication::translate("QObject", "Scan");
}

QString CorvenHelper::boolToConnectedString(bool connected)
{
    return connected ? QCoreApplication::translate("QObject", "connected")
                     : QCoreApplication::translate("QObject", "disconnected");
}

QString CorvenHelper::msToTimeString(quint32 ms)
{
    // 3723456 ms gives hours 1, minutes 123456 / 60000 = 2, seconds 3456 / 1000 = 3 and millis
    // 456, so "01:02:03:456". Hours do not wrap at 24 and can exceed two digits.
    const quint32 hours = ms / 3600000;
    const quint32 minutes = (ms % 3600000) / 60000;
    const quint32 seconds = (ms % 60000) / 1000;
    const quint32 millis = ms % 1000;
    const QChar zero(QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3:%4")
        .arg(hours, 2, 10, zero)
        .arg(minutes, 2, 10, zero)
        .arg(seconds, 2, 10, zero)
        .arg(millis, 3, 10, zero);
}

QString CorvenHelper::StringFromBTaddress(const QBluetoothAddress& address)
{
    // The address's integer value as bare lowercase hex, with no colons and no leading zeros.
    return QString::number(address.toUInt64(), 16);
}

double CorvenHelper::parseGearRatio(const QString& RatioString)
{
    // "3:2" gives 1.5. A missing colon, extra colons, or a zero or unparsable side such as "3:0",
    // "abc:2" or "3:" all give 1.0. KeepEmptyParts lets "3:" reach the zero check instead of the
    // format check.
    const QStringList parts = RatioString.split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() != 2) {
        qDebug() << "GearRatio to parse had incorrect format: " << RatioString;
        return 1.0;
    }
    const double first = parts.at(0).toDouble();
    const double second = parts.at(1).toDouble();
    if (first == 0.0 || second == 0.0) {
        qDebug() << " Gearratio cotainted zero " << RatioString;
        return 1.0;
    }
    return first / second;
}
