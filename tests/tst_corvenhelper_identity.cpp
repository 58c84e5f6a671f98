/*
 * Checks what CorvenHelper reports from the selectedApp, format and screen settings, and the
 * values fixed in the build. initTestCase switches to the program settings once. init clears them
 * before every test function and every data row, so a row that sets nothing sees the defaults. The
 * helper is a singleton fetched once and shared by all tests. The last test expects the interfaces
 * thread to be named and running with nothing called beyond getInterfacesThread.
 */
#include "CorvenHelper.h"
#include "TestSupport.h"

#include <QtTest>

// Edition identity, build identity, date/time formats and the screen brightness lookup.
class tst_CorvenHelperIdentity : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void edition_data();
    void edition();
    void buildIdentity();
    void formats_data();
    void formats();
    void screenBrightness_data();
    void screenBrightness();
    void idleInterfacesThread();

private:
    // Set once in initTestCase; the singleton is never deleted here.
    CorvenHelper* helper = nullptr;
};

void tst_CorvenHelperIdentity::initTestCase()
{
    TestSupport::useProgramSettings();
    helper = CorvenHelper::getInstance();
}

void tst_CorvenHelperIdentity::init()
{
    TestSupport::clearSettings();
}

void tst_CorvenHelperIdentity::edition_data()
{
    QTest::addColumn<QVariant>("selectedApp");
    QTest::addColumn<int>("app");
    QTest::addColumn<QString>("appCode");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("modelCode");

    // Columns: the stored selectedApp, the edition read back, and the code name, product name and
    // model code that follow from it.
    QTest::newRow("0 raw data") << QVariant(0) << 0 << "MERKA" << "Corven MERKA" << "M1QE";
    QTest::newRow("1 activity") << QVariant(1) << 1 << "VESKA" << "Corven VESKA" << "V1QE";
    QTest::newRow("2 football") << QVariant(2) << 2 << "KOLVAR" << "Corven KOLVAR" << "K3QE";
    QTest::newRow("3 running") << QVariant(3) << 3 << "DRIM" << "Corven DRIM" << "D1QE";
    QTest::newRow("4 device tests") << QVariant(4) << 4 << "Kimto" << "Corven Testings" << "NONE";
    QTest::newRow("5 bed sensor shares the raw-data model") << QVariant(5) << 5 << "NURVA" << "Tavrin" << "M1QE";
    QTest::newRow("6 heart rate has no name") << QVariant(6) << 6 << "VORDANE" << "" << "NONE";
    // 7 up to 255 are no edition: empty code and name, with model NONE.
    QTest::newRow("7 is no edition") << QVariant(7) << 7 << "" << "" << "NONE";
    QTest::newRow("255 is no edition") << QVariant(255) << 255 << "" << "" << "NONE";
    // 257 is clamped to 255 rather than cut to its low byte, which would be 1 and read as an
    // edition.
    QTest::newRow("257 does not wrap to an edition") << QVariant(257) << 255 << "" << "" << "NONE";
    // Text, negative and missing values all fall back to edition 0.
    QTest::newRow("text reads as 0") << QVariant("abc") << 0 << "MERKA" << "Corven MERKA" << "M1QE";
    QTest::newRow("negative reads as 0") << QVariant(-1) << 0 << "MERKA" << "Corven MERKA" << "M1QE";
    QTest::newRow("absent reads as 0") << QVariant() << 0 << "MERKA" << "Corven MERKA" << "M1QE";
}

void tst_CorvenHelperIdentity::edition()
{
    QFETCH(QVariant, selectedApp);
    QFETCH(int, app);
    QFETCH(QString, appCode);
    QFETCH(QString, name);
    QFETCH(QString, modelCode);

    if (selectedApp.isValid())
        helper->setSetting(QStringLiteral("selectedApp"), selectedApp);
    QCOMPARE(int(helper->getSelectedApp()), app);
    QCOMPARE(helper->getAppCodeName(), appCode);
    QCOMPARE(helper->nameHostSoftware(), name);
    QCOMPARE(helper->getAppDeviceType(), modelCode);
    // The static lookup by number must agree with the one made from the setting.
    QCOMPARE(CorvenHelper::getDeviceType(quint8(app)), modelCode);
}

void tst_CorvenHelperIdentity::buildIdentity()
{
    QCOMPARE(helper->getPlatform(), QStringLiteral("Linux64"));
    // These are fixed in the build; 336699 is 5233b in lower-case hex, so the string form is the
    // serial in hexadecimal.
    QCOMPARE(CorvenHelper::revisionHostSoftware(), QStringLiteral("7086a20"));
    QCOMPARE(CorvenHelper::buildDateHostSoftware(), QStringLiteral("2019.10.03.13.05.26"));
    QCOMPARE(CorvenHelper::getMobileDeviceSerial(), quint64(336699));
    QCOMPARE(CorvenHelper::getMobileDeviceSerialString(), QStringLiteral("5233b"));
}

void tst_CorvenHelperIdentity::formats_data()
{
    QTest::addColumn<QVariant>("dateFormat");
    QTest::addColumn<QVariant>("timeFormat");
    QTest::addColumn<QString>("dateTime");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("defaults when absent") << QVariant() << QVariant() << "dd.MM.yy hh:mm:ss"
                                          << "dd-MM-yy_hh-mm-ss";
    QTest::newRow("slashes and colons") << QVariant("yyyy/MM/dd") << QVariant("HH:mm")
                                        << "yyyy/MM/dd HH:mm" << "yyyy-MM-dd_HH-mm";
    // In the file name form '/', ':' and '.' become '-' and each blank becomes '_', so "h.mm ap"
    // turns into "h-mm_ap" and the date and time are joined by '_'.
    QTest::newRow("every blank becomes _") << QVariant("d MMM yyyy") << QVariant("h.mm ap")
                                           << "d MMM yyyy h.mm ap" << "d_MMM_yyyy_h-mm_ap";
}

void tst_CorvenHelperIdentity::formats()
{
    QFETCH(QVariant, dateFormat);
    QFETCH(QVariant, timeFormat);
    QFETCH(QString, dateTime);
    QFETCH(QString, fileName);
    if (dateFormat.isValid())
        helper->setSetting(QStringLiteral("dateFormat"), dateFormat);
    if (timeFormat.isValid())
        helper->setSetting(QStringLiteral("timeFormat"), timeFormat);
    QCOMPARE(helper->getDateTimeFormat(), dateTime);
    QCOMPARE(helper->getDateTimeFilenameFormat(), fileName);
}

void tst_CorvenHelperIdentity::screenBrightness_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<int>("brightness");
    // Night runs from NightTimeBegins 22 up to but not including NightTimeEnds 6, across midnight:
    // 22:00 and 05:59 are night, while 06:00 and 21:59 are day.
    QTest::newRow("dark at 22:00 is night") << int(CorvenHelper::DARK) << QTime(22, 0) << 10;
    QTest::newRow("dark at 05:59 is night") << int(CorvenHelper::DARK) << QTime(5, 59) << 10;
    QTest::newRow("dark at 06:00 is day") << int(CorvenHelper::DARK) << QTime(6, 0) << 20;
    QTest::newRow("bright at 21:59 is day") << int(CorvenHelper::BRIGHT) << QTime(21, 59) << 40;
    QTest::newRow("bright at 00:00 is night") << int(CorvenHelper::BRIGHT) << QTime(0, 0) << 30;
    // A mode other than DARK or BRIGHT gives 255 at any time.
    QTest::newRow("unknown mode") << 7 << QTime(12, 0) << 255;
}

void tst_CorvenHelperIdentity::screenBrightness()
{
    QFETCH(int, mode);
    QFETCH(QTime, time);
    QFETCH(int, brightness);
    // All six screen settings are written in every row because init clears them.
    helper->setSetting(QStringLiteral("Screen/NightTimeBegins"), 22);
    helper->setSetting(QStringLiteral("Screen/NightTimeEnds"), 6);
    helper->setSetting(QStringLiteral("Screen/DARK_NIGHTTIME"), 10);
    helper->setSetting(QStringLiteral("Screen/DARK_DAYTIME"), 20);
    helper->setSetting(QStringLiteral("Screen/BRIGHT_NIGHTTIME"), 30);
    helper->setSetting(QStringLiteral("Screen/BRIGHT_DAYTIME"), 40);
    QCOMPARE(int(helper->getScreenBrightness(CorvenHelper::ScreenBrightnessModes(mode), time)), brightness);
}

void tst_CorvenHelperIdentity::idleInterfacesThread()
{
    QThread* thread = helper->getInterfacesThread();
    QVERIFY(thread);
    QCOMPARE(thread->objectName(), QStringLiteral("InterfacesThread"));
    // Polled for up to 5 s rather than checked once.
    QTRY_VERIFY_WITH_TIMEOUT(thread->isRunning(), 5000);
}

QTEST_GUILESS_MAIN(tst_CorvenHelperIdentity)
#include "tst_corvenhelper_identity.moc"
