/*
 * Checks how the session base path is chosen from the "sessions", "selectedSession" and
 * "selectedApp" settings, and that the application log path, session name and data path all follow
 * it. Each test starts from cleared settings, writes only the keys a case needs, then reads the
 * paths through the shared Helper and CorvenHelper instances. When the selection cannot be used,
 * the expected folder is built from the Documents location and the edition's code name. The last
 * two tests check that a fallback warns once per distinct problem, and that the remembered base
 * path still follows settings changes made outside Helper.
 */
#include "CorvenHelper.h"
#include "Helper.h"
#include "TestSupport.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrl>
#include <QtTest>

// The session base path: the selected "file:" folder, or the default session folder
// whenever the selection cannot be used, never the working folder or "/".
class tst_HelperSessions : public QObject
{
    Q_OBJECT
private slots:
    // Every fallback expectation is built from the Documents location, so an empty one would make
    // those rows meaningless.
    void initTestCase();
    // Rows rely on keys being absent rather than empty, so every test starts with no settings
    // written.
    void init();
    void basePath_data();
    void basePath();
    void fallbackWarnsOncePerProblem();
    void basePathFollowsAnotherProgramsWrite();

private:
    // Filled once in initTestCase and reused by every row that expects the fallback folder.
    QString documents;
};

namespace {
// A session entry as the settings file holds it.
QString url(const QString& path)
{
    return QUrl::fromLocalFile(path).toString();
}

// Module-level so the plain-function message handler can reach it; the test clears it before
// installing the handler.
QStringList capturedWarnings;
void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    // Only warnings are kept, and nothing is forwarded while this handler is installed, so other
    // messages are dropped.
    if (type == QtWarningMsg)
        capturedWarnings << msg;
}
} // namespace

void tst_HelperSessions::initTestCase()
{
    TestSupport::useProgramSettings();
    documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QVERIFY(!documents.isEmpty());
}

void tst_HelperSessions::init()
{
    TestSupport::clearSettings();
}

void tst_HelperSessions::basePath_data()
{
    // QVariant columns let an invalid value mean that the key is never written, which differs from
    // writing an empty string.
    QTest::addColumn<QVariant>("sessions");
    QTest::addColumn<QVariant>("selectedSession");
    QTest::addColumn<QVariant>("selectedApp");
    QTest::addColumn<QString>("expectedFolder"); // empty: the default session folder

    // Invalid variant: the key is skipped entirely in basePath().
    const QVariant none;
    const QString a = QStringLiteral("/srv/corven/a");
    const QString b = QStringLiteral("/srv/corven/b");
    const QVariant two = QStringList{url(a), url(b)};

    // Index 1 of the two-entry list picks b, so the base path is "/srv/corven/b/" and the session
    // name is "b".
    QTest::newRow("second entry selected") << two << QVariant(1) << QVariant(1) << b;
    QTest::newRow("absent selection means the first entry") << two << none << QVariant(1) << a;
    // A single string is accepted where a list is usual.
    QTest::newRow("single text entry") << QVariant(url(a)) << QVariant(0) << QVariant(1) << a;
    // The expected folder is a with no slash, so getBasePath must end in exactly one slash.
    QTest::newRow("trailing slash of the entry is dropped")
        << QVariant(url(a + QLatin1Char('/'))) << QVariant(0) << QVariant(1) << a;

    QTest::newRow("no sessions key") << none << QVariant(0) << QVariant(1) << QString();
    QTest::newRow("one empty entry") << QVariant(QString()) << QVariant(0) << QVariant(1) << QString();
    QTest::newRow("empty list and selection as session chooser writes them")
        << QVariant(QString()) << QVariant(QString()) << QVariant(1) << QString();
    // Two entries allow only indexes 0 and 1, so 2 falls back.
    QTest::newRow("index equal to list length") << two << QVariant(2) << QVariant(1) << QString();
    QTest::newRow("negative index") << two << QVariant(-1) << QVariant(1) << QString();
    QTest::newRow("selection not a number") << two << QVariant(QStringLiteral("x")) << QVariant(1) << QString();
    QTest::newRow("empty selection") << two << QVariant(QString()) << QVariant(1) << QString();
    QTest::newRow("empty entry selected")
        << QVariant(QStringList{QString(), url(b)}) << QVariant(0) << QVariant(1) << QString();
    // A bare path with no "file:" scheme is refused, even though it names the same folder as the
    // accepted rows.
    QTest::newRow("plain path without file scheme") << QVariant(a) << QVariant(0) << QVariant(1) << QString();
    QTest::newRow("http entry")
        << QVariant(QStringLiteral("http://example.invalid/x")) << QVariant(0) << QVariant(1) << QString();
    QTest::newRow("relative file entry")
        << QVariant(QStringLiteral("file:Storage")) << QVariant(0) << QVariant(1) << QString();
    // The root folder is refused as a session base.
    QTest::newRow("root folder entry")
        << QVariant(QStringLiteral("file:///")) << QVariant(0) << QVariant(1) << QString();
    // With selectedApp 3 the fallback folder uses appCodeName(3) instead of the one for edition 1.
    QTest::newRow("fallback follows the edition: running")
        << none << none << QVariant(3) << QString();
    // An unwritten selectedApp gives toInt() == 0 in basePath(), so the expectation uses
    // appCodeName(0).
    QTest::newRow("fallback without edition is the raw-data one") << none << none << none << QString();
}

void tst_HelperSessions::basePath()
{
    QFETCH(QVariant, sessions);
    QFETCH(QVariant, selectedSession);
    QFETCH(QVariant, selectedApp);
    QFETCH(QString, expectedFolder);

    Helper* helper = Helper::getInstance();
    if (sessions.isValid())
        helper->setSetting(QStringLiteral("sessions"), sessions);
    if (selectedSession.isValid())
        helper->setSetting(QStringLiteral("selectedSession"), selectedSession);
    if (selectedApp.isValid())
        helper->setSetting(QStringLiteral("selectedApp"), selectedApp);

    // An empty expectation means the fallback, e.g. selectedApp 1 gives
    // <Documents>/Corven<appCodeName(1)>/Storage.
    if (expectedFolder.isEmpty()) {
        const QString appCode = CorvenHelper::appCodeName(quint8(selectedApp.toInt()));
        expectedFolder = documents + QStringLiteral("/Corven") + appCode + QStringLiteral("/Storage");
    }
    // All four paths derive from the same folder: base and data paths end in a slash, and the
    // session name is its last component ("Storage" for the fallback).
    QCOMPARE(Helper::getBasePath(), expectedFolder + QLatin1Char('/'));
    QCOMPARE(Helper::getAppLogPath(), expectedFolder + QStringLiteral("/ApplicationLog/"));
    QCOMPARE(helper->getSessionName(), QFileInfo(expectedFolder).fileName());
    QCOMPARE(CorvenHelper::getDataPath(), expectedFolder + QStringLiteral("/Data/"));
}

void tst_HelperSessions::fallbackWarnsOncePerProblem()
{
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("sessions"), QStringList{url(QStringLiteral("/srv/a"))});
    // Index 7 is out of range for a one-entry list, which forces the fallback.
    helper->setSetting(QStringLiteral("selectedSession"), 7);

    capturedWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    Helper::getBasePath();
    // The repeated call hits the same problem and must not warn again.
    Helper::getBasePath();
    // A different bad index counts as a new problem, so the third call warns once more, for a
    // total of two.
    helper->setSetting(QStringLiteral("selectedSession"), 8);
    Helper::getBasePath();
    // The previous handler is restored before asserting, so later output is shown normally again.
    qInstallMessageHandler(previous);

    QCOMPARE(capturedWarnings.size(), 2);
    QVERIFY2(capturedWarnings.first().contains(QStringLiteral("default session folder")),
             qPrintable(capturedWarnings.first()));
    // The warning quotes the rejected selection value.
    QVERIFY(capturedWarnings.first().contains(QStringLiteral("\"7\"")));
    QVERIFY(capturedWarnings.last().contains(QStringLiteral("\"8\"")));
}

// The base path is kept between calls; a change of the settings file by another program must
// still be seen. (The new name is longer: the settings facility itself re-reads a file only when
// its size or its modification time in whole milliseconds differ.)
void tst_HelperSessions::basePathFollowsAnotherProgramsWrite()
{
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("sessions"), QStringList{url(QStringLiteral("/srv/corven/a"))});
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    QCOMPARE(Helper::getBasePath(), QStringLiteral("/srv/corven/a/"));
    // The second call may come from the remembered value and must agree with the first.
    QCOMPARE(Helper::getBasePath(), QStringLiteral("/srv/corven/a/"));

    // The file is rewritten directly, bypassing Helper, to act like another program.
    QFile file(helper->settingsFileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    QVERIFY(text.contains("/srv/corven/a"));
    text.replace("/srv/corven/a", "/srv/corven/bb");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A short write would leave the file partly changed and the next check unreliable.
    QCOMPARE(file.write(text), qint64(text.size()));
    file.close();
    // The external edit must replace the remembered path.
    QCOMPARE(Helper::getBasePath(), QStringLiteral("/srv/corven/bb/"));

    helper->setSetting(QStringLiteral("sessions"), QStringList{url(QStringLiteral("/srv/corven/c"))});
    // A write through setSetting must also replace it.
    QCOMPARE(Helper::getBasePath(), QStringLiteral("/srv/corven/c/"));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_HelperSessions)
#include "tst_helper_sessions.moc"
