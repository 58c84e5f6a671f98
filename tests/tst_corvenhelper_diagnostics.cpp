/*
 * Checks CorvenHelper's storage of script objects, its RAM readings and its logging filter. init
 * clears the program settings before every test and points the sessions list at one temporary
 * directory with session 0 selected. saveJsObject therefore writes into that directory's JsObject
 * folder. Any name that would leave that folder is refused on both save and load, each time with a
 * warning. ramUsageMBFromStatus reads status text from a buffer, so it is tested apart from the
 * live process.
 */
#include "CorvenHelper.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

class tst_CorvenHelperDiagnostics : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void scriptObjectRoundTrip();
    void missingScriptObject();
    void refusedScriptObjectNames_data();
    void refusedScriptObjectNames();
    void ramUsageFromStatus_data();
    void ramUsageFromStatus();
    void ramUsageOfThisProcess();
    void emptyLoggingFilterKeepsRules();

private:
    // It lives for the whole run, so objects saved by one test stay for later ones;
    // missingScriptObject relies on no test saving "never".
    QTemporaryDir session;
};

void tst_CorvenHelperDiagnostics::init()
{
    TestSupport::useProgramSettings();
    TestSupport::clearSettings();
    CorvenHelper::getInstance()->setSetting("sessions", QStringList { QUrl::fromLocalFile(session.path()).toString() });
    CorvenHelper::getInstance()->setSetting("selectedSession", 0);
}

void tst_CorvenHelperDiagnostics::scriptObjectRoundTrip()
{
    CorvenHelper* h = CorvenHelper::getInstance();
    // The values come back from JSON as doubles, so 1 and the list 2, 3 are compared as 1.0 and
    // 2.0, 3.0.
    const QVariantMap map { { "one", 1 }, { "list", QVariantList { 2, 3 } }, { "nested", QVariantMap { { "t", "x" } } } };
    h->saveJsObject("abcPlotterSettings12", map);
    QVERIFY(QFile::exists(session.path() + "/JsObject/abcPlotterSettings12"));
    const QVariantMap loaded = h->loadJsObject("abcPlotterSettings12");
    QCOMPARE(loaded.value("one").toDouble(), 1.0);
    QCOMPARE(loaded.value("list").toList(), (QVariantList { 2.0, 3.0 }));
    QCOMPARE(loaded.value("nested").toMap().value("t").toString(), QString("x"));
    // Overwriting replaces the whole document.
    h->saveJsObject("abcPlotterSettings12", { { "two", true } });
    QCOMPARE(h->loadJsObject("abcPlotterSettings12").keys(), QStringList { "two" });
}

void tst_CorvenHelperDiagnostics::missingScriptObject()
{
    // The warning must name the missing object, and the load returns an empty map.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Couldn't open save file\\..*never"));
    QVERIFY(CorvenHelper::getInstance()->loadJsObject("never").isEmpty());
}

void tst_CorvenHelperDiagnostics::refusedScriptObjectNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent folder") << "../outside";
    QTest::newRow("absolute path") << "/tmp/outside";
    QTest::newRow("sub folder") << "a/b";
    QTest::newRow("backslash") << "a\\b";
    // A bare ".." and an empty name are refused just like names with separators.
    QTest::newRow("dot dot alone") << "..";
    QTest::newRow("empty") << "";
}

void tst_CorvenHelperDiagnostics::refusedScriptObjectNames()
{
    QFETCH(QString, name);
    CorvenHelper* h = CorvenHelper::getInstance();
    // Each name draws two warnings, one for the save and one for the load, and no file may appear
    // under the session or at the absolute path.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Refused script object name"));
    h->saveJsObject(name, { { "x", 1 } });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Refused script object name"));
    QVERIFY(h->loadJsObject(name).isEmpty());
    QVERIFY(!QFile::exists(session.path() + "/outside"));
    QVERIFY(!QFile::exists("/tmp/outside"));
}

void tst_CorvenHelperDiagnostics::ramUsageFromStatus_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<int>("mb");
    // Only VmRSS counts: 204800 kB / 1024 = 200 MB, and the larger VmPeak is ignored.
    QTest::newRow("204800 kB is 200 MB") << QByteArray("Name:\tx\nVmPeak:\t 999999 kB\nVmRSS:\t  204800 kB\n") << 200;
    // Integer division: 1023 / 1024 = 0, the same result as a missing VmRSS line.
    QTest::newRow("1023 kB round down to 0") << QByteArray("VmRSS:\t1023 kB\n") << 0;
    QTest::newRow("no resident line") << QByteArray("Name:\tx\nVmSize:\t100 kB\n") << 0;
}

void tst_CorvenHelperDiagnostics::ramUsageFromStatus()
{
    QFETCH(QByteArray, status);
    QFETCH(int, mb);
    QBuffer buffer(&status);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    QCOMPARE(CorvenHelper::ramUsageMBFromStatus(buffer), mb);
}

void tst_CorvenHelperDiagnostics::ramUsageOfThisProcess()
{
    QVERIFY(CorvenHelper::getInstance()->getRamUsageMB() > 0);
    // updateRamLog records the current usage, so the maximum is positive afterwards.
    CorvenHelper::getInstance()->updateRamLog();
    QVERIFY(CorvenHelper::getInstance()->getMaxRamUsage() > 0);
}

void tst_CorvenHelperDiagnostics::emptyLoggingFilterKeepsRules()
{
    QLoggingCategory::setFilterRules("cv.Test.debug=false");
    QLoggingCategory category("cv.Test");
    QVERIFY(!category.isDebugEnabled());
    // An empty filter keeps the rules set above, so debug stays off; a non-empty filter replaces
    // them and turns it on.
    CorvenHelper::getInstance()->setSetting("Logging/LoggingFilter", "");
    CorvenHelper::getInstance()->setLoggingFilter();
    QVERIFY(!category.isDebugEnabled());
    CorvenHelper::getInstance()->setSetting("Logging/LoggingFilter", "cv.Test.debug=true");
    CorvenHelper::getInstance()->setLoggingFilter();
    QVERIFY(category.isDebugEnabled());
}

QTEST_GUILESS_MAIN(tst_CorvenHelperDiagnostics)
#include "tst_corvenhelper_diagnostics.moc"
