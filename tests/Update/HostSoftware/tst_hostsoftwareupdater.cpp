#include "Communication/Network/FileDownloader.h"
#include "Corven.h"
#include "CorvenHelper.h"
#include "LoopbackHttpServer.h"
#include "TestFiles.h"
#include "TestSession.h"
#include "TestSupport.h"
#include "Update/HostSoftware/HostSoftwareUpdater.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSharedMemory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <quazip.h>
#include <quazipfile.h>
#include <sodium.h>

#include <memory>
#include <sys/stat.h>

namespace {
// The name the executable's copy gets inside the archive. main compares argv[0] with it, and the
// hostile archives reuse it as the updater entry.
const char* const standInName = "CorvenHostSoftwareUpdater";

QByteArray serialise(const QMap<quint16, QVariant>& map)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << map;
    return bytes;
}

// Qt's detach can give up, still attached, while the other program re-creates the segment's lock.
int detach(QSharedMemory& segment)
{
    // Tries up to 50 more times, 2 ms apart, so about 100 ms in all. Returns the number of failed
    // tries for the trace: 0 when the first detach works or nothing was attached.
    int failures = 0;
    while (segment.isAttached() && !segment.detach() && failures < 50) {
        ++failures;
        QThread::msleep(2);
    }
    return failures;
}

// The stand-in updater program (this executable started under the updater's name): reads the
// host's segment, writes what it got beside its "bin" folder, then asks the host to quit and
// stays until the host has gone.
int runStandInUpdater(int argc, char** argv)
{
    // Returns 2 when the host's map never arrives within 60 s, and 3 when its own segment cannot
    // be created. Otherwise it returns 0 once the host's segment has been gone for two seconds, or
    // after 60 s.
    QCoreApplication app(argc, argv);
    // What it did, for the test to show when the host waited in vain (a detached program's
    // output goes nowhere).
    QElapsedTimer clock;
    clock.start();
    QByteArray trace;
    // Rewrites the whole trace on each note, so the file holds everything so far even if the
    // program is killed. The cwd is temp/bin, so "../standin.txt" is the file that standInTrace
    // reads.
    const auto note = [&](const QByteArray& line) {
        trace += QByteArray::number(clock.elapsed()) + " ms: " + line + '\n';
        TestFiles::write(QStringLiteral("../standin.txt"), trace);
    };
    note("started in " + QDir::currentPath().toUtf8());
    // The host re-creates its segment on every poll: one attached between its create and its
    // write reads zeros, so read again until the map is there, as the real updater does.
    QSharedMemory host(QStringLiteral("HostToUpdater"));
    QDeadlineTimer deadline(60000);
    QMap<quint16, QVariant> received;
    int attachFailures = 0;
    int emptyReads = 0;
    while (received.isEmpty()) {
        if (deadline.hasExpired()) {
            note("gave up: " + QByteArray::number(attachFailures) + " failed attaches (last: "
                 + host.errorString().toUtf8() + "), " + QByteArray::number(emptyReads) + " empty reads");
            return 2;
        }
        // The host's segment may not exist yet, so it retries every 20 ms until the deadline.
        if (!host.attach(QSharedMemory::ReadOnly)) {
            ++attachFailures;
            QThread::msleep(20);
            continue;
        }
        host.lock();
        // Copies the bytes under the lock, then releases the segment before decoding.
        const QByteArray bytes(static_cast<const char*>(host.constData()), host.size());
        host.unlock();
        if (const int failures = detach(host))
            note("detach failed " + QByteArray::number(failures) + " times");
        QDataStream in(bytes);
        in >> received;
        if (received.isEmpty()) {
            ++emptyReads;
            QThread::msleep(20);
        }
    }
    note("read the host's map after " + QByteArray::number(attachFailures) + " failed attaches and "
         + QByteArray::number(emptyReads) + " empty reads");
    // One key=value line per entry, in QMap key order, then the working folder. The test compares
    // this text exactly.
    QByteArray report;
    for (auto it = received.cbegin(); it != received.cend(); ++it)
        report += QByteArray::number(it.key()) + '=' + it.value().toString().toUtf8() + '\n';
    report += "cwd=" + QDir::currentPath().toUtf8() + '\n';
    TestFiles::write(QStringLiteral("../received.txt"), report);

    // Connected, and asking the host to quit unless told to stay.
    QMap<quint16, QVariant> reply{{2, true}};
    // A test row sets this variable to keep key 3 out of the reply.
    if (qgetenv("CORVEN_STANDIN_NO_QUIT").isEmpty())
        reply.insert(3, true);
    const QByteArray answer = serialise(reply);
    QSharedMemory mine(QStringLiteral("UpdaterToHost"));
    // A segment left by a program that ended attached goes once nobody is attached to it.
    for (int attempt = 0; !mine.create(answer.size()); ++attempt) {
        if (mine.error() != QSharedMemory::AlreadyExists || attempt == 50) {
            note("could not create its own segment: " + mine.errorString().toUtf8());
            return 3;
        }
        note("cleared a segment left over");
        if (mine.attach(QSharedMemory::ReadOnly))
            detach(mine);
        QThread::msleep(20);
    }
    note("answered");
    mine.lock();
    // The segment was created with the answer's size, so the copy fills it exactly.
    memcpy(mine.data(), answer.constData(), size_t(answer.size()));
    mine.unlock();
    // The host keeps its segment while it is connected; it goes when the host ends. Until the
    // host has read the answer it re-creates the segment on every poll, so a moment without it
    // is not the host's end: that takes two seconds without it.
    deadline.setRemainingTime(60000);
    // Forever means the host was seen at the last poll. The first miss starts a 2 s countdown, and
    // any successful attach resets it.
    QDeadlineTimer goneFor(QDeadlineTimer::Forever);
    int rounds = 0;
    while (!deadline.hasExpired()) {
        QThread::msleep(50);
        if (!host.attach(QSharedMemory::ReadOnly)) {
            if (goneFor.isForever())
                goneFor.setRemainingTime(2000);
            if (goneFor.hasExpired()) {
                note("host segment gone: " + host.errorString().toUtf8());
                break;
            }
            continue;
        }
        goneFor = QDeadlineTimer(QDeadlineTimer::Forever);
        if (const int failures = detach(host))
            note("detach failed " + QByteArray::number(failures) + " times");
        // 100 rounds of 50 ms sleeps is about 5 s between notes.
        if (++rounds % 100 == 0)
            note("host segment still there");
    }
    // cleanup waits for this file before the next test starts.
    TestFiles::write(QStringLiteral("../exited.txt"), "done");
    return 0;
}

// One zip entry. When link is set, data is the link's target.
struct Entry
{
    QString name;
    QByteArray data;
    bool link = false;
};

// A zip written entry by entry, so hostile names and links can be made.
bool writeZip(const QString& path, const QList<Entry>& entries)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const Entry& entry : entries) {
        QuaZipFile file(&zip);
        QuaZipNewInfo info(entry.name);
        if (entry.link)
            info.externalAttr = quint32(S_IFLNK | 0777) << 16;
        if (!file.open(QIODevice::WriteOnly, info) || file.write(entry.data) != entry.data.size())
            return false;
        file.close();
    }
    zip.close();
    // Succeeds only when QuaZip reports no error after closing.
    return zip.getZipError() == 0;
}
} // namespace

class tst_HostSoftwareUpdater : public QObject
{
    Q_OBJECT

    LoopbackHttpServer server;
    QTemporaryDir work;
    QString session;
    QByteArray publicKey;
    QByteArray secretKey;
    QByteArray otherSecretKey;
    QByteArray goodZip;
    // cleanup stops the thread before the updater is destroyed.
    std::unique_ptr<HostSoftwareUpdater> updater;
    std::unique_ptr<QThread> updaterThread;
    // Counts calls to the quit function set in initTestCase, in place of ending the test process.
    int quitCalls = 0;

    static QString folder()
    {
        // The branch "release_T" matches the RemoteBranch setting made in init.
        return QStringLiteral("/hs/release_T/Corven") + CorvenHelper::getInstance()->getAppCodeName()
               + QStringLiteral("/Linux64/");
    }

    static QByteArray sign(const QByteArray& data, const QByteArray& secret)
    {
        // A detached libsodium signature of crypto_sign_BYTES bytes, made over the raw archive
        // bytes.
        QByteArray signature(crypto_sign_BYTES, 0);
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(data.constData()),
                             quint64(data.size()),
                             reinterpret_cast<const unsigned char*>(secret.constData()));
        return signature;
    }

    static QByteArray index(const QString& date, const QString& file)
    {
        // Two entries: a fixed older build first, then the given build with its release notes.
        return QStringLiteral("[{\"BuildDate\":\"2019.09.03.13.05.26\",\"FileName\":\"old.zip\"},"
                              "{\"BuildDate\":\"%1\",\"FileName\":\"%2\",\"ReleaseNotes\":\"n\"}]")
            .arg(date, file)
            .toUtf8();
    }

    void serve(const QByteArray& zip, const QByteArray& signature, int zipStatus = 200,
               int signatureStatus = 200)
    {
        // The index always answers 200. The archive and signature statuses can be changed to test
        // download failures.
        server.setResponse(folder() + "index.json", 200, index("2019.11.03.13.05.26", "Corven_new.zip"));
        server.setResponse(folder() + "Corven_new.zip", zipStatus, zip);
        server.setResponse(folder() + "Corven_new.zip.sig", signatureStatus, signature);
    }

    // The proxy as the composition root builds it, its thread started.
    void startUpdater()
    {
        // registerWorkerThread also names the thread, which one test checks.
        updater = std::make_unique<HostSoftwareUpdater>(nullptr, true);
        updaterThread = std::make_unique<QThread>();
        updater->registerWorkerThread(updaterThread.get(), QStringLiteral("UpdaterThread"));
        updaterThread->start(QThread::InheritPriority);
    }

    QString temp() const { return CorvenHelper::getTempPath(); }

    // What the stand-in did, and the segments and semaphores the system holds.
    QByteArray standInTrace() const
    {
        QProcess ipcs;
        // Lists the System V shared memory segments and semaphores, shown beside the trace when a
        // wait fails.
        ipcs.start(QStringLiteral("ipcs"), {QStringLiteral("-m"), QStringLiteral("-s")});
        ipcs.waitForFinished(5000);
        return TestFiles::read(temp() + QStringLiteral("/standin.txt")) + ipcs.readAllStandardOutput();
    }

    // Three seconds without a byte, for the tests that wait on a silent server.
    static void shortInactivityLimit() { FileDownloader::setTimeScaleForTests(0.1); }

private slots:
    void initTestCase()
    {
        // sodium_init returns -1 only when the library cannot be set up.
        QVERIFY(sodium_init() >= 0);
        QVERIFY(server.listen());
        TestSupport::useProgramSettings();
        publicKey.resize(crypto_sign_PUBLICKEYBYTES);
        secretKey.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
        // Only the second secret key is kept, for the row signed with another key.
        QByteArray otherPublic(crypto_sign_PUBLICKEYBYTES, 0);
        otherSecretKey.resize(crypto_sign_SECRETKEYBYTES);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(otherPublic.data()),
                            reinterpret_cast<unsigned char*>(otherSecretKey.data()));

        // The archive holds this very executable as the updater program, packed by the
        // system's zip so the executable bit travels with it.
        const QString staging = work.filePath(QStringLiteral("staging"));
        QVERIFY(QDir().mkpath(staging + QStringLiteral("/bin")));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(),
                            staging + QStringLiteral("/bin/") + standInName));
        QVERIFY(TestFiles::write(staging + QStringLiteral("/notes.txt"), "release notes"));
        QProcess zip;
        zip.setWorkingDirectory(staging);
        // Run from staging so the entries are named bin/... and notes.txt.
        zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"),
                                          work.filePath(QStringLiteral("good.zip")),
                                          QStringLiteral("bin"), QStringLiteral("notes.txt")});
        QVERIFY(zip.waitForFinished(60000));
        QCOMPARE(zip.exitCode(), 0);
        goodZip = TestFiles::read(work.filePath(QStringLiteral("good.zip")));
        // Checks that the archive really holds the executable.
        QVERIFY(goodZip.size() > 1000);
        // A quit request only increments quitCalls.
        HostSoftwareUpdater::setQuitFunctionForTests([this] { ++quitCalls; });
    }

    void init()
    {
        session = work.filePath(QStringLiteral("session"));
        // Each test starts a new session in the same folder.
        QVERIFY(TestSession::use(session));
        QVERIFY(CorvenHelper::assureDirectoryExists(CorvenHelper::getHostSoftwarePath()));
        TestSupport::setSetting("Updater/HostSoftwareUrl", server.url("/hs/").toString());
        TestSupport::setSetting("Updater/RemoteBranch", "release_T");
        // Stored as hex. Rows override it with a base64 form, an empty value or a malformed one.
        TestSupport::setSetting("Updater/SigningPublicKey", QString::fromLatin1(publicKey.toHex()));
        quitCalls = 0;
        // Downloads that are answered get the whole inactivity limit, a busy machine stalls them.
        FileDownloader::setTimeScaleForTests(1.0);
    }

    void cleanup()
    {
        // Cleared here so a row that set it cannot affect the next test.
        qunsetenv("CORVEN_STANDIN_NO_QUIT");
        if (updaterThread) {
            updaterThread->quit();
            // Waits up to 10 s for the worker thread to end before the updater is destroyed.
            QVERIFY(updaterThread->wait(10000));
        }
        updater.reset();
        updaterThread.reset();
        // A stand-in that ran ends once the host's segment is gone.
        if (QFileInfo::exists(temp() + QStringLiteral("/received.txt")))
            QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(temp() + QStringLiteral("/exited.txt")),
                                      standInTrace().constData(), 30000);
    }

    void indexDecidesTheBuild_data()
    {
        QTest::addColumn<QByteArray>("index");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("outdated");
        QTest::addColumn<QString>("newest");
        QTest::addColumn<int>("versions");
        // The same two builds give different results by their order. Listed first, the newer build
        // leaves the updater Idle and not outdated, yet getNewestBuild still reports it.
        QTest::newRow("newer build listed last")
            << QByteArray("[{\"BuildDate\":\"2019.09.03.13.05.26\",\"FileName\":\"a.zip\"},"
                          "{\"BuildDate\":\"2019.11.03.13.05.26\",\"FileName\":\"b.zip\"}]")
            << int(HostSoftwareUpdater::WaitingToDownload) << true
            << QStringLiteral("2019.11.03.13.05.26") << 2;
        QTest::newRow("newer build listed first")
            << QByteArray("[{\"BuildDate\":\"2019.11.03.13.05.26\",\"FileName\":\"b.zip\"},"
                          "{\"BuildDate\":\"2019.09.03.13.05.26\",\"FileName\":\"a.zip\"}]")
            << int(HostSoftwareUpdater::Idle) << false << QStringLiteral("2019.11.03.13.05.26") << 2;
        // An index that is not a JSON array gives no versions and no error text.
        QTest::newRow("object instead of array")
            << QByteArray("{\"BuildDate\":\"2019.11.03.13.05.26\"}") << int(HostSoftwareUpdater::Idle)
            << false << QString() << 0;
        QTest::newRow("not JSON") << QByteArray("<html>") << int(HostSoftwareUpdater::Idle) << false
                                  << QString() << 0;
    }

    void indexDecidesTheBuild()
    {
        QFETCH(QByteArray, index);
        QFETCH(int, state);
        QFETCH(bool, outdated);
        QFETCH(QString, newest);
        QFETCH(int, versions);
        server.setResponse(folder() + "index.json", 200, index);
        const int before = server.requestCount();
        startUpdater();
        // Waits for a request and for the state to leave CheckingForUpdate, so the index was both
        // fetched and processed.
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount() > before
                                     && updater->getUpdaterState() != HostSoftwareUpdater::CheckingForUpdate,
                                 10000);
        QCOMPARE(int(updater->getUpdaterState()), state);
        QCOMPARE(updater->getIsOutdated(), outdated);
        QCOMPARE(updater->getNewestBuild(), newest);
        QCOMPARE(updater->getSoftwareVersions().size(), versions);
        // Empty text means no error was reported.
        QVERIFY(updater->getUpdaterStateText().isEmpty());
    }

    void neverStartedThreadLeavesUpdaterIdle()
    {
        server.setResponse(folder() + "index.json", 200, index("2019.11.03.13.05.26", "x.zip"));
        const int before = server.requestCount();
        updater = std::make_unique<HostSoftwareUpdater>(nullptr, true);
        updaterThread = std::make_unique<QThread>();
        updater->registerWorkerThread(updaterThread.get(), QStringLiteral("UpdaterThread"));
        QCOMPARE(updaterThread->objectName(), QStringLiteral("UpdaterThread"));
        // The thread was never started, so after 50 ms no request may have reached the server and
        // the state stays Idle.
        updater->checkForUpdate();
        QTest::qWait(50);
        QCOMPARE(server.requestCount(), before);
        QCOMPARE(updater->getUpdaterState(), HostSoftwareUpdater::Idle);
    }

    void compositionRootStartsUpdaterWhenActive_data()
    {
        QTest::addColumn<bool>("active");
        QTest::newRow("active: the index is read") << true;
        QTest::newRow("inactive: nothing is fetched") << false;
    }

    void compositionRootStartsUpdaterWhenActive()
    {
        QFETCH(bool, active);
        TestSupport::setSetting("Updater/UpdaterActive", active);
        server.setResponse(folder() + "index.json", 200, index("2019.11.03.13.05.26", "x.zip"));
        const int before = server.requestCount();
        // Builds the real composition root without a GUI and finds the updater among its direct
        // children.
        Corven root(Corven::Gui::Skip);
        auto* proxy = root.findChild<HostSoftwareUpdater*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(proxy);
        QVERIFY(proxy->getIsProxy());
        if (active) {
            QTRY_COMPARE_WITH_TIMEOUT(proxy->getUpdaterState(), HostSoftwareUpdater::WaitingToDownload, 10000);
            // Exactly one request: the index.
            QCOMPARE(server.requestCount(), before + 1);
            QVERIFY(proxy->getIsOutdated());
        } else {
            QTest::qWait(200);
            QCOMPARE(server.requestCount(), before);
            QCOMPARE(proxy->getUpdaterState(), HostSoftwareUpdater::Idle);
        }
    }

    void checkWhileWaitingRunsAgain()
    {
        serve(goodZip, sign(goodZip, secretKey));
        startUpdater();
        QTRY_COMPARE_WITH_TIMEOUT(updater->getUpdaterState(), HostSoftwareUpdater::WaitingToDownload, 10000);
        const int before = server.requestCount();
        updater->checkForUpdate();
        // The count has risen by the time checkForUpdate returns, and the state is back at
        // WaitingToDownload.
        QCOMPARE(server.requestCount(), before + 1);
        QCOMPARE(updater->getUpdaterState(), HostSoftwareUpdater::WaitingToDownload);
    }

    // The whole path: check, download, verify, unpack, start the updater program, hand it the
    // host's data and quit when it asks.
    void signedUpdateRunsAndQuits_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("keyText");
        QTest::addColumn<bool>("askToQuit");
        QTest::newRow("by the user, hex key") << false << QString() << true;
        QTest::newRow("automatic, base64 key") << true << QStringLiteral("base64") << true;
        QTest::newRow("updater connected without asking to quit") << true << QString() << false;
    }

    void signedUpdateRunsAndQuits()
    {
        QFETCH(bool, automatic);
        QFETCH(QString, keyText);
        QFETCH(bool, askToQuit);
        if (askToQuit)
            qunsetenv("CORVEN_STANDIN_NO_QUIT");
        else
            qputenv("CORVEN_STANDIN_NO_QUIT", "1");
        // Replaces the hex key with the same key in base64.
        if (!keyText.isEmpty())
            TestSupport::setSetting("Updater/SigningPublicKey", QString::fromLatin1(publicKey.toBase64()));
        TestSupport::setSetting("Updater/AutoUpdateToLatestVersion", automatic);
        // The signature is served as hex text with a trailing newline.
        serve(goodZip, sign(goodZip, secretKey).toHex() + "\n");
        startUpdater();
        if (!automatic) {
            QTRY_COMPARE_WITH_TIMEOUT(updater->getUpdaterState(), HostSoftwareUpdater::WaitingToDownload, 10000);
            updater->startDownloadUpdate();
            QTRY_COMPARE_WITH_TIMEOUT(updater->getUpdaterState(), HostSoftwareUpdater::WaitingStartUpdate, 60000);
            QVERIFY(!QFileInfo::exists(temp() + QStringLiteral("/received.txt")));
            updater->launchUpdate();
            // Queued to the worker: nothing has changed before control returns to the loop.
            QCOMPARE(updater->getUpdaterState(), HostSoftwareUpdater::WaitingStartUpdate);
        }
        if (askToQuit) {
            QTRY_VERIFY2_WITH_TIMEOUT(quitCalls > 0, standInTrace().constData(), 60000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(updater->getUpdaterState(), HostSoftwareUpdater::UpdaterConnected, 60000);
            // It keeps reading every second and stays.
            QTest::qWait(2500);
            QCOMPARE(quitCalls, 0);
        }
        QCOMPARE(updater->getUpdaterState(), HostSoftwareUpdater::UpdaterConnected);
        QVERIFY(updater->getUpdaterStateText().isEmpty());
        // The unpacked folder must not be writable by group or others.
        QCOMPARE(QFileInfo(temp()).permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        const QByteArray report = TestFiles::read(temp() + QStringLiteral("/received.txt"));
        const QByteArray expected = "0=" + temp().toUtf8() + "\n1=" + CorvenHelper::getBinPath().toUtf8()
                                    + "\n4=true\n5=" + CorvenHelper::getBinary().toUtf8()
                                    + "\ncwd=" + temp().toUtf8() + "/bin\n";
        QCOMPARE(report, expected);
    }

    void checkRefusedWhileDownloading()
    {
        TestSupport::setSetting("Updater/AutoUpdateToLatestVersion", true);
        serve(goodZip, sign(goodZip, secretKey));
        // The archive is never answered, so the download ends at the inactivity limit.
        server.setSilent(folder() + "Corven_new.zip");
        shortInactivityLimit();
        startUpdater();
        int requestsAfterCall = -1;
        int requestsBeforeCall = -1;
        HostSoftwareUpdater::UpdaterStates stateAfterCall = HostSoftwareUpdater::Idle;
        // Runs inside the download's nested loop, as a user's click would.
        connect(updater.get(), &HostSoftwareUpdater::updaterStateChanged, this, [&] {
            // Acts only once, on the first change into Downloading.
            if (updater->getUpdaterState() != HostSoftwareUpdater::Downloading || requestsBeforeCall >= 0)
                return;
            // Defers the call to the next pass of the event loop.
            QTimer::singleShot(0, this, [&] {
                requestsBeforeCall = server.requestCount();
                // This log line is the sign that the check was refused.
                QTest::ignoreMessage(QtDebugMsg, "SoftwareUpdater: not checking for update because busy...");
                updater->checkForUpdate();
                requestsAfterCall = server.requestCount();
                stateAfterCall = updater->getUpdaterState();
            });
        });
        // Non-empty text means the stalled download has failed.
        QTRY_VERIFY_WITH_TIMEOUT(!updater->getUpdaterStateText().isEmpty(), 30000);
        // The refused check sent no request.
        QCOMPARE(requestsAfterCall, requestsBeforeCall);
        QVERIFY(requestsBeforeCall >= 0);
        QCOMPARE(stateAfterCall, HostSoftwareUpdater::Downloading);
        QCOMPARE(updater->getUpdaterState(), HostSoftwareUpdater::Idle);
    }

    void refusedUpdateRunsNothing_data()
    {
        QTest::addColumn<QByteArray>("zip");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<int>("signatureStatus");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("reason");

        const QByteArray program = TestFiles::read(QCoreApplication::applicationFilePath());
        QByteArray damaged = goodZip;
        // Inverts 64 bytes in the middle of the archive.
        for (int i = 0; i < 64; ++i)
            damaged[damaged.size() / 2 + i] = char(~damaged.at(damaged.size() / 2 + i));
        QByteArray truncated = goodZip.left(goodZip.size() / 2);
        auto zipOf = [this](const QString& name, const QList<Entry>& entries) {
            const QString path = work.filePath(name);
            // Removes the file from an earlier data pass before writing. An empty result marks a
            // zip that could not be written, which the test rejects.
            QFile::remove(path);
            return writeZip(path, entries) ? TestFiles::read(path) : QByteArray();
        };
        const QByteArray escaping = zipOf(QStringLiteral("escaping.zip"),
                                          {{QStringLiteral("bin/CorvenHostSoftwareUpdater"), program},
                                           {QStringLiteral("../escaped.txt"), "x"}});
        const QByteArray absolute = zipOf(QStringLiteral("absolute.zip"),
                                          {{QStringLiteral("bin/CorvenHostSoftwareUpdater"), program},
                                           {work.filePath(QStringLiteral("escaped.txt")), "x"}});
        const QByteArray linked = zipOf(QStringLiteral("linked.zip"),
                                        {{QStringLiteral("bin/CorvenHostSoftwareUpdater"),
                                          "/bin/sh", true}});
        const QByteArray noProgram = zipOf(QStringLiteral("noprogram.zip"),
                                           {{QStringLiteral("notes.txt"), "notes"}});
        const QString key = QString::fromLatin1(publicKey.toHex());

        // An empty key column stores an empty signing key.
        QTest::newRow("no key configured") << goodZip << sign(goodZip, secretKey) << 200 << QString()
                                           << "Update not verified: no signing key";
        QTest::newRow("signed with another key") << goodZip << sign(goodZip, otherSecretKey) << 200
                                                 << key << "Update not verified: the signature does not match";
        QTest::newRow("no signature on the server") << goodZip << QByteArray() << 404 << key
                                                    << "Update not verified: no signature could be downloaded";
        QTest::newRow("malformed signature") << goodZip << QByteArray("not a signature") << 200 << key
                                             << "Update not verified: the signature file is malformed";
        // "abcd" is far shorter than a public key.
        QTest::newRow("malformed key") << goodZip << sign(goodZip, secretKey) << 200
                                       << QStringLiteral("abcd") << "Update not verified: the configured signing key";
        QTest::newRow("archive damaged after signing") << damaged << sign(goodZip, secretKey) << 200 << key
                                                       << "Update not verified: the signature does not match";
        // A damaged archive carrying its own valid signature passes verification and fails only at
        // unzip.
        QTest::newRow("signed archive that unzip cannot unpack")
            << damaged << sign(damaged, secretKey) << 200 << key
            << "Update could not be unpacked: \"unzip\" failed with exit code";
        QTest::newRow("signed truncated archive") << truncated << sign(truncated, secretKey) << 200 << key
                                                  << "Update archive refused: the archive cannot be opened";
        QTest::newRow("signed entry leaving the folder")
            << escaping << sign(escaping, secretKey) << 200 << key
            << "Update archive refused: entry \"../escaped.txt\" would land outside";
        QTest::newRow("signed absolute entry") << absolute << sign(absolute, secretKey) << 200 << key
                                               << "Update archive refused: entry \"/";
        QTest::newRow("signed link as updater program")
            << linked << sign(linked, secretKey) << 200 << key
            << "Update archive refused: entry \"bin/CorvenHostSoftwareUpdater\" is a link";
        QTest::newRow("signed archive without updater program")
            << noProgram << sign(noProgram, secretKey) << 200 << key
            << "Update could not be unpacked: the archive holds no updater program";
    }

    void refusedUpdateRunsNothing()
    {
        QFETCH(QByteArray, zip);
        QFETCH(QByteArray, signature);
        QFETCH(int, signatureStatus);
        QFETCH(QString, key);
        QFETCH(QString, reason);
        QVERIFY(!zip.isEmpty());
        TestSupport::setSetting("Updater/SigningPublicKey", key);
        TestSupport::setSetting("Updater/AutoUpdateToLatestVersion", true);
        serve(zip, signature, 200, signatureStatus);
        startUpdater();
        QTRY_VERIFY_WITH_TIMEOUT(!updater->getUpdaterStateText().isEmpty(), 60000);
        // Reasons are matched by prefix. The full text is shown on failure.
        QVERIFY2(updater->getUpdaterStateText().startsWith(reason), qPrintable(updater->getUpdaterStateText()));
        QCOMPARE(updater->getUpdaterState(), HostSoftwareUpdater::Idle);
        QVERIFY(!QFileInfo::exists(temp() + QStringLiteral("/received.txt")));
        QVERIFY(!QFileInfo::exists(session + QStringLiteral("/escaped.txt")));
        QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("escaped.txt"))));
        QVERIFY(!QFileInfo::exists(HostSoftwareUpdater::updaterProgramPath()));
        // Not busy any more: a new check runs.
        const int before = server.requestCount();
        updater->checkForUpdate();
        // The request goes out before checkForUpdate returns.
        QVERIFY(server.requestCount() > before);
        QTest::qWait(300);
        QCOMPARE(quitCalls, 0);
    }

    void failedDownloadEndsBusyState_data()
    {
        QTest::addColumn<QString>("silentPath");
        QTest::addColumn<int>("zipStatus");
        QTest::addColumn<bool>("indexMissing");
        QTest::addColumn<QString>("reason");
        QTest::newRow("index 404") << QString() << 200 << true << "Update check failed: ";
        QTest::newRow("index silent") << QStringLiteral("index.json") << 200 << false << "Update check failed: ";
        // A 404 archive and a silent archive give the same download failure.
        QTest::newRow("archive 404") << QString() << 404 << false << "Update download failed: ";
        QTest::newRow("archive silent") << QStringLiteral("Corven_new.zip") << 200 << false
                                        << "Update download failed: ";
    }

    void failedDownloadEndsBusyState()
    {
        QFETCH(QString, silentPath);
        QFETCH(int, zipStatus);
        QFETCH(bool, indexMissing);
        QFETCH(QString, reason);
        TestSupport::setSetting("Updater/AutoUpdateToLatestVersion", true);
        serve(goodZip, sign(goodZip, secretKey), zipStatus);
        if (indexMissing)
            server.setResponse(folder() + "index.json", 404, QByteArray());
        if (!silentPath.isEmpty()) {
            server.setSilent(folder() + silentPath);
            shortInactivityLimit();
        }
        startUpdater();
        QTRY_VERIFY_WITH_TIMEOUT(!updater->getUpdaterStateText().isEmpty(), 30000);
        QVERIFY2(updater->getUpdaterStateText().startsWith(reason), qPrintable(updater->getUpdaterStateText()));
        QCOMPARE(updater->getUpdaterState(), HostSoftwareUpdater::Idle);
        // The temporary folder is removed after a failed check or download.
        QVERIFY(!QFileInfo::exists(temp()));
        QCOMPARE(quitCalls, 0);
    }

    void recursiveDeleteRefusesRoot_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << QString();
        QTest::newRow("blank") << QStringLiteral("  ");
        QTest::newRow("root") << QStringLiteral("/");
        // Paths that resolve to root in different spellings must be refused too.
        QTest::newRow("root spelt twice") << QStringLiteral("//");
        QTest::newRow("root through a dot") << QStringLiteral("/./");
    }

    void recursiveDeleteRefusesRoot()
    {
        QFETCH(QString, path);
        QVERIFY(!HostSoftwareUpdater::removeFolderRecursively(path));
        // Root must still exist afterwards.
        QVERIFY(QFileInfo::exists(QStringLiteral("/")));
    }

    void recursiveDeleteRemovesFolder()
    {
        const QString folder = work.filePath(QStringLiteral("gone/inner"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(TestFiles::write(folder + QStringLiteral("/f"), "x"));
        // The folder, its subfolder and the file are all removed.
        QVERIFY(HostSoftwareUpdater::removeFolderRecursively(work.filePath(QStringLiteral("gone"))));
        QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("gone"))));
    }
};

int main(int argc, char** argv)
{
    // The unpacked copy runs under standInName and acts as the updater program instead of running
    // the tests.
    if (QFileInfo(QString::fromLocal8Bit(argv[0])).fileName() == QLatin1String(standInName))
        return runStandInUpdater(argc, argv);
    // Shared-memory keys are made from files in the temporary folder: keep them to this run.
    const QByteArray runTemp = qgetenv("CORVEN_TEST_TMP");
    // TMPDIR is changed before QCoreApplication exists.
    if (!runTemp.isEmpty())
        qputenv("TMPDIR", runTemp);
    QCoreApplication app(argc, argv);
    tst_HostSoftwareUpdater test;
    // Records the source path for QtTest before the tests run.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hostsoftwareupdater.moc"
