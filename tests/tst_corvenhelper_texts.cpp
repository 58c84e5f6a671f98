/*
 * Checks CorvenHelper's static text conversions against fixed expected strings. codeTexts_data
 * calls each conversion while building its row, so codeTexts only compares two ready strings, and
 * a conversion that fails badly shows up during data setup rather than in a compared row. The
 * other slots cover the feature-name table, millisecond time formatting, gear-ratio parsing and
 * Bluetooth address text, each with rows that differ only by input.
 */
#include "CorvenHelper.h"

#include <QBluetoothAddress>
#include <QtTest>

// The texts of the sensors' codes, device states, features and activity classes.
class tst_CorvenHelperTexts : public QObject
{
    Q_OBJECT
private slots:
    void codeTexts_data();
    void codeTexts();
    void featureNamesAreUnique();
    void msToTimeString_data();
    void msToTimeString();
    void parseGearRatio_data();
    void parseGearRatio();
    void bluetoothAddress();
};

// Out-of-range rows sit next to the last valid entry of each table. For example, -21 is the last
// firmware code and -22 the first unknown one, and feature 31 is the last name and 32 the first
// unknown one, so a shifted bound fails one of these rows.
void tst_CorvenHelperTexts::codeTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    using H = CorvenHelper;

    QTest::newRow("fw 0") << H::stringFromFwErrorCode(COMMAND_RESULT_SUCCESS) << "COMMAND_RESULT_SUCCESS";
    QTest::newRow("fw -6") << H::stringFromFwErrorCode(ERROR_LOW_BATTERY) << "ERROR_LOW_BATTERY";
    QTest::newRow("fw -21 is the last") << H::stringFromFwErrorCode(ERROR_MESSAGE_NOT_UNDERSTOOD)
                                        << "ERROR_MESSAGE_NOT_UNDERSTOOD";
    QTest::newRow("fw -22 unknown") << H::stringFromFwErrorCode(FW_ERROR_CODES(-22))
                                    << "ERROR CODE -22 NOT UNDERSTOOD";
    QTest::newRow("fw 5 unknown") << H::stringFromFwErrorCode(FW_ERROR_CODES(5)) << "ERROR CODE 5 NOT UNDERSTOOD";
    // qint8(0x80) is -128, the lowest value a signed byte holds, so the unknown-code text must
    // print the sign and all three digits.
    QTest::newRow("fw -128 unknown") << H::stringFromFwErrorCode(FW_ERROR_CODES(qint8(0x80)))
                                     << "ERROR CODE -128 NOT UNDERSTOOD";

    QTest::newRow("event 1") << H::StringFromEvent(EVENT_DEVICE_BOOTED) << "Device Booted";
    QTest::newRow("event 8") << H::StringFromEvent(EVENT_POWERMAN_STATE) << "PowerState changed";
    QTest::newRow("event 256") << H::StringFromEvent(EVENT_SPI) << "SPI Event";
    // The valid event IDs shown are single bits (1, 8, 256). The value 3 combines two of them and
    // 0 has none, and both must give the unknown text.
    QTest::newRow("event 3 is two bits") << H::StringFromEvent(EventIDs(3)) << "Unknown Event";
    QTest::newRow("event 0") << H::StringFromEvent(EventIDs(0)) << "Unknown Event";

    QTest::newRow("mpu 1") << H::stringFromMpuMode(MPU_MODE_SAMPLING) << "Sampling";
    QTest::newRow("mpu 7") << H::stringFromMpuMode(MPU_MODES(7)) << "Unknown MPU mode: 7";
    QTest::newRow("activity state 3") << H::stringFromActivityState(DeepSleep) << "DeepSleep";
    QTest::newRow("activity state 4") << H::stringFromActivityState(ActivityStates(4)) << "Unknown Activity State";

    QTest::newRow("device state 0") << H::devStateToString(0) << "Initializing";
    QTest::newRow("device state 3") << H::devStateToString(3) << "Waiting To Record";
    QTest::newRow("device state 7") << H::devStateToString(7) << "Not Connected";
    QTest::newRow("device state 8") << H::devStateToString(8) << "Unknown Device State";
    QTest::newRow("device state -1") << H::devStateToString(-1) << "Unknown Device State";

    QTest::newRow("feature 0") << H::deviceFeatureIndexToString(INDEX_FEATURE_TIMED_IDENTIFY)
                               << "FEATURE_TIMED_IDENTIFY";
    QTest::newRow("feature 22") << H::featureIndexToString(22) << "FEATURE_COM_TEST";
    QTest::newRow("feature 31") << H::featureIndexToString(31) << "FEATURE_LOW_POWER_MODE";
    QTest::newRow("feature 32") << H::featureIndexToString(32) << "UNKNOWN_FEATURE";
    QTest::newRow("feature -1") << H::featureIndexToString(-1) << "UNKNOWN_FEATURE";

    QTest::newRow("activity class 0") << H::getActivityClassName(0) << "Inactivity";
    QTest::newRow("activity class 3") << H::getActivityClassName(3) << "March With Backpack";
    QTest::newRow("activity class 8") << H::getActivityClassName(8) << "Intense Activity";
    // Class 9 is past the last class and yields an empty text, unlike the heart-rate zones and
    // state tables, which name their unknown case.
    QTest::newRow("activity class 9") << H::getActivityClassName(9) << "";
    QTest::newRow("hr zone 0") << H::hrZoneString(0) << "Resting";
    QTest::newRow("hr zone 5") << H::hrZoneString(5) << "Maximum";
    QTest::newRow("hr zone 6") << H::hrZoneString(6) << "Unknown";
    QTest::newRow("track 272") << H::trackLabelFromID(272) << "Acc. X";
    // Track IDs map four ways: an ID to its axis label, 2049 to a fixed label, 32956 to an empty
    // label, and an ID with no enumerator to a text carrying its number.
    QTest::newRow("track 2049 fixed label") << H::trackLabelFromID(2049) << "User Tag One";
    QTest::newRow("track 32956 empty label") << H::trackLabelFromID(32956) << "";
    QTest::newRow("track 1322 no enumerator") << H::trackLabelFromID(1322) << "Unknown Track (ID=1322)";

    QTest::newRow("scanning") << H::boolToScanStatusString(true) << "Scanning";
    QTest::newRow("not scanning") << H::boolToScanStatusString(false) << "Scan";
    QTest::newRow("connected") << H::boolToConnectedString(true) << "connected";
    QTest::newRow("disconnected") << H::boolToConnectedString(false) << "disconnected";
}

void tst_CorvenHelperTexts::codeTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

// Walks feature indices 0 to 31. Every name must carry the FEATURE_ prefix, which also rules out
// UNKNOWN_FEATURE, and a set size of 32 proves no two indices share a name.
void tst_CorvenHelperTexts::featureNamesAreUnique()
{
    QSet<QString> names;
    for (int i = 0; i < 32; ++i) {
        const QString name = CorvenHelper::featureIndexToString(i);
        QVERIFY2(name.startsWith(QStringLiteral("FEATURE_")), qPrintable(name));
        names.insert(name);
    }
    QCOMPARE(names.size(), 32);
}

void tst_CorvenHelperTexts::msToTimeString_data()
{
    QTest::addColumn<quint32>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0u << "00:00:00:000";
    // 3723004 ms is 1 h (3600000) + 2 min (120000) + 3 s (3000) + 4 ms, giving 01:02:03:004. Hours
    // are padded to two digits but never cut, so 360000000 ms prints 100 hours.
    QTest::newRow("1 h 2 min 3 s 4 ms") << 3723004u << "01:02:03:004";
    QTest::newRow("100 hours widen the hours") << 360000000u << "100:00:00:000";
    // 4294967295 is the largest quint32. 1193 h is 4294800000 ms, leaving 167295 ms, which is 2
    // min, 47 s and 295 ms.
    QTest::newRow("largest value") << 4294967295u << "1193:02:47:295";
}

void tst_CorvenHelperTexts::msToTimeString()
{
    QFETCH(quint32, ms);
    QFETCH(QString, text);
    QCOMPARE(CorvenHelper::msToTimeString(ms), text);
}

void tst_CorvenHelperTexts::parseGearRatio_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("ratio");
    // The ratio is the first number divided by the second, so 1:4 gives 0.25. Any text that is not
    // exactly two numbers with a nonzero divisor gives 1.0.
    QTest::newRow("3:1") << "3:1" << 3.0;
    QTest::newRow("1:4") << "1:4" << 0.25;
    QTest::newRow("zero divisor") << "1:0" << 1.0;
    QTest::newRow("not numbers") << "a:b" << 1.0;
    QTest::newRow("three parts") << "1:2:3" << 1.0;
    QTest::newRow("no colon") << "2" << 1.0;
}

void tst_CorvenHelperTexts::parseGearRatio()
{
    QFETCH(QString, text);
    QFETCH(double, ratio);
    QCOMPARE(CorvenHelper::parseGearRatio(text), ratio);
}

void tst_CorvenHelperTexts::bluetoothAddress()
{
    // The expected text is lowercase hex with the colons gone and the leading 00 byte absent:
    // 00:1A:7D:0A:0B:0C becomes 1a7d0a0b0c.
    QCOMPARE(CorvenHelper::StringFromBTaddress(QBluetoothAddress(QStringLiteral("00:1A:7D:0A:0B:0C"))),
             QStringLiteral("1a7d0a0b0c"));
}

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_CorvenHelperTexts)
#include "tst_corvenhelper_texts.moc"
