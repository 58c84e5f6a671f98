/*
 * Checks, without a server, two decisions of the cloud sync worker: which strings
 * isValidPingTarget accepts as a single host for the system ping, and where clearCache may delete
 * and recreate its cache folders. initTestCase switches to the program's settings before any test
 * runs. The cache tests then pick a session, either through TestSession or by writing the sessions
 * and selectedSession settings directly, and clearCache works out its folders from that choice.
 * The last test changes the working folder and restores it before asserting.
 */
#include "Communication/Network/CloudSyncWorker.h"
#include "CorvenHelper.h"
#include "TestSession.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

// What the sync worker decides without a server: which ping targets it hands to the system's
// ping, and where it may empty its cache folders.
class tst_CloudSyncWorker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { TestSupport::useProgramSettings(); }

    // Each row pairs a candidate with whether it must be accepted: plain host names and literal
    // IPv4 or IPv6 addresses pass, while anything with whitespace, a leading dash, shell
    // separators or URL syntax fails. The 254-character row is one past the 253-character limit of
    // a DNS name.
    void pingTarget_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("valid");
        QTest::newRow("host name") << "cloud.example.org" << true;
        QTest::newRow("IPv4 address") << "127.0.0.1" << true;
        QTest::newRow("IPv6 address") << "::1" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("an option") << "-f" << false;
        QTest::newRow("an option before the host") << "-w100 127.0.0.1" << false;
        QTest::newRow("two words") << "127.0.0.1 -f" << false;
        QTest::newRow("tab") << "host\tname" << false;
        QTest::newRow("shell text") << "host;reboot" << false;
        QTest::newRow("a URL") << "https://cloud.example.org/" << false;
        QTest::newRow("longer than a host name") << QString(254, QLatin1Char('a')) << false;
    }

    void pingTarget()
    {
        QFETCH(QString, host);
        QFETCH(bool, valid);
        QCOMPARE(CloudSyncWorker::isValidPingTarget(host), valid);
    }

    // A stale file in the incoming Kits folder must go. The incoming and outgoing folders and
    // their Data subfolders must exist afterwards, and a Kits folder directly under the base path
    // must survive.
    void cacheClearedInTheSession()
    {
        QTemporaryDir tmp;
        // Places the session inside the temporary folder, so every helper path below resolves
        // there; the test stops if that cannot be set up.
        QVERIFY(TestSession::use(tmp.path() + QStringLiteral("/session")));
        const QString stale = CorvenHelper::getCloudSyncInDir() + QStringLiteral("Kits/2a.json");
        QVERIFY(QDir().mkpath(QFileInfo(stale).absolutePath()));
        QVERIFY(QFile(stale).open(QIODevice::WriteOnly));
        // Created as a bystander: clearCache must empty only the sync folders, not other folders
        // under the base path.
        QVERIFY(QDir().mkpath(CorvenHelper::getBasePath() + QStringLiteral("Kits")));
        CloudSyncWorker::clearCache();
        QVERIFY(!QFileInfo::exists(stale));
        for (const QString& folder : {CorvenHelper::getCloudSyncInDir(), CorvenHelper::getCloudSyncOutDir(),
                                      CorvenHelper::getCloudSyncInDir() + QStringLiteral("Data"),
                                      CorvenHelper::getCloudSyncOutDir() + QStringLiteral("Data")})
            QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder));
        QVERIFY(QFileInfo(CorvenHelper::getBasePath() + QStringLiteral("Kits")).isDir());
    }

    // One row leaves the session list empty; the other names the root folder as the only session.
    void cacheLeftAloneWithoutSession_data()
    {
        QTest::addColumn<QString>("sessions");
        QTest::newRow("no session") << QString();
        QTest::newRow("the root folder") << QUrl::fromLocalFile(QStringLiteral("/")).toString();
    }

    // With no session the cache paths would be relative to the working folder (or the root):
    // nothing there is removed or created.
    void cacheLeftAloneWithoutSession()
    {
        QFETCH(QString, sessions);
        QTemporaryDir work;
        const QString earlier = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        const QString bystander = work.path() + QStringLiteral("/CloudSync/Incoming/Kits/keep.json");
        QVERIFY(QDir().mkpath(QFileInfo(bystander).absolutePath()));
        QVERIFY(QFile(bystander).open(QIODevice::WriteOnly));
        // Recorded before the call because the machine's root may already hold a CloudSync folder;
        // the check only requires that clearCache leaves its existence unchanged.
        const bool rootHadCache = QFileInfo::exists(QStringLiteral("/CloudSync"));

        // Settings are wiped first so the session list holds only the row's value, and index 0
        // selects its first entry or one that does not exist.
        TestSupport::clearSettings();
        CorvenHelper::getInstance()->setSetting(QStringLiteral("sessions"), sessions);
        CorvenHelper::getInstance()->setSetting(QStringLiteral("selectedSession"), 0);
        CloudSyncWorker::clearCache();
        // Restored right after the call and before any assertion, so a failing check cannot leave
        // later tests running in the temporary folder.
        QDir::setCurrent(earlier);

        QVERIFY(QFileInfo::exists(bystander));
        QCOMPARE(QFileInfo::exists(QStringLiteral("/CloudSync")), rootHadCache);
    }
};

QTEST_GUILESS_MAIN(tst_CloudSyncWorker)
#include "tst_cloudsyncworker.moc"
