#include "ApacheWebDav.h"
#include "Communication/Network/CloudSync.h"
#include "Communication/Network/CloudSyncWorker.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/VeskaKit.h"
#include "StandInTools.h"
#include "TestCertificateAuthority.h"
#include "TestPorts.h"
#include "TestSession.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {
const QString kUser = QStringLiteral("sync");
const QString kPassword = QStringLiteral("s3cret-sync");
const QString kSession = QStringLiteral("SyncSession");
const QString kIdle = QStringLiteral("Cloud idle");
const QString kFailed = QStringLiteral("Error: Synchronization failed, please try again");
const QString kRefused = QStringLiteral("Error: Failed to log in, wrong credentials?");
constexpr int kRunMs = 60000;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Every file below `folder` (relative) with its content.
QMap<QString, QByteArray> contentsBelow(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

QStringList zipsBelow(const QString& folder)
{
    QStringList zips;
    QDirIterator it(folder, {QStringLiteral("*.zip")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        zips << QDir(folder).relativeFilePath(it.next());
    return zips;
}

// Inode numbers of the files below `folder`: a file written again by the server gets a new one.
QMap<QString, quint64> inodesBelow(const QString& folder)
{
    QMap<QString, quint64> inodes;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info;
        if (stat(QFile::encodeName(path).constData(), &info) == 0)
            inodes.insert(QDir(folder).relativeFilePath(path), quint64(info.st_ino));
    }
    return inodes;
}

// The session's stored items, without the sync's cache and the logs.
QMap<QString, QByteArray> storedFiles()
{
    QMap<QString, QByteArray> files = contentsBelow(CorvenHelper::getBasePath());
    for (const QString& name : files.keys()) {
        if (name.startsWith(QStringLiteral("CloudSync/")) || name.startsWith(QStringLiteral("ApplicationLog/")))
            files.remove(name);
    }
    return files;
}

bool portFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}
} // namespace

// Synchronisation runs through the facade, as the screens drive them, with the worker on its
// own thread, against a real WebDAV share (apache on 127.0.0.1:80 and :443, the ports the
// sync uses) and a stand-in ping whose exit code the test sets.
class tst_CloudSync : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void facadeFollowsTheWorker();
    void onlineFollowsPing();
    void hostilePingTargetCountsOffline();
    void firstRunUploadsEverythingOverHttps();
    void secondRunTransfersNothing();
    void changesTravelTheRightWay();
    void failedRequestStopsRun_data();
    void failedRequestStopsRun();
    void refusedCredentials();
    void serverDownMidRun();
    void unansweredRequestEndsRun();
    void sessionChangeEndsTheRun();

private:
    QString sessionFolder(const QString& which) const { return tmp.path() + QLatin1Char('/') + which + QLatin1Char('/') + kSession; }
    // Selects the session and lets the services read its stored items.
    bool useSession(const QString& which, int kits, int devices, int measurements);
    void storeItems();
    void setPingExit(int code);
    void startFacade();
    void stopFacade();
    // Starts a run and waits for its end; the state text it ended with.
    QString run(bool untilRefused = false);
    QString remote(const QString& path) const { return apache->shareFolder() + QLatin1Char('/') + kSession + QLatin1Char('/') + path; }
    bool setRemoteChangeTime(const QString& metadata, qint64 time);

    QTemporaryDir tmp;
    QString tools;
    std::unique_ptr<ApacheWebDav> apache;
    std::unique_ptr<TestCertificateAuthority> authority;
    QSslConfiguration defaultSsl;
    bool apacheStopped = false;

    std::unique_ptr<MeasurementController> measurements;
    std::unique_ptr<DevicesModel> devicesModel;
    std::unique_ptr<KitModel> kits;
    std::unique_ptr<HrBeltModel> belts;
    std::unique_ptr<DeviceManager> devices;
    std::unique_ptr<CloudSync> sync;
    std::unique_ptr<QThread> thread;
};

void tst_CloudSync::initTestCase()
{
    QVERIFY(tmp.isValid());
    if (geteuid() != 0)
        QSKIP("needs root: the sync connects to the default ports 80 and 443, where the test's apache must listen");
    // Claimed first, so a second copy of this test (another work tree's run) waits its turn
    // by skipping instead of racing for the ports between this check and apache's bind.
    if (!TestPorts::claimPort(80) || !TestPorts::claimPort(443) || !portFree(80) || !portFree(443))
        QSKIP("127.0.0.1:80 or :443 is taken by another program; the sync needs both for the test's apache");

    TestSupport::useProgramSettings();
    tools = tmp.path() + QStringLiteral("/tools");
    QVERIFY(QDir().mkpath(tools));
    // Records its arguments, exits with the code the test wrote.
    QVERIFY(StandInTools::write(tools, QStringLiteral("ping"),
                                "echo \"$@\" >> \"" + QFile::encodeName(tools) + "/ping.log\"\n"
                                "exit $(cat \"" + QFile::encodeName(tools) + "/ping.exit\")"));
    StandInTools::putFirstOnPath(tools);
    setPingExit(0);

    authority.reset(new TestCertificateAuthority(tmp.path(), QStringLiteral("Root")));
    QVERIFY2(authority->create(), qPrintable(authority->errorString()));
    QString certificate;
    QString key;
    QVERIFY2(authority->issueServerCertificate(QStringLiteral("server"), &certificate, &key),
             qPrintable(authority->errorString()));
    // The sync pins no certificate: the test's authority is trusted as a system one would be.
    defaultSsl = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = defaultSsl;
    trusting.addCaCertificate(authority->certificate());
    QSslConfiguration::setDefaultConfiguration(trusting);

    apache.reset(new ApacheWebDav(kUser, kPassword));
    apache->addTlsSite(certificate, key);
    apache->setPorts(80, {443});
    QVERIFY2(apache->start(), qPrintable(apache->errorString()));
    // Pings every second; a run without progress ends after 24 s (room for a loaded machine).
    CloudSyncWorker::setTimeScaleForTests(0.2);
}

void tst_CloudSync::cleanupTestCase()
{
    if (apache)
        apache->stop();
    QSslConfiguration::setDefaultConfiguration(defaultSsl);
}

void tst_CloudSync::init()
{
    QVERIFY(TestSession::use(sessionFolder(QStringLiteral("a"))));
    QDir(sessionFolder(QStringLiteral("b"))).removeRecursively();
    CorvenHelper* helper = CorvenHelper::getInstance();
    helper->setSetting(QStringLiteral("selectedApp"), 1);
    helper->setSetting(QStringLiteral("CloudSync/Enabled"), true);
    helper->setSetting(QStringLiteral("CloudSync/UseHTTPS"), false);
    helper->setSetting(QStringLiteral("CloudSync/AddressFTP"), QStringLiteral("127.0.0.1"));
    helper->setSetting(QStringLiteral("CloudSync/User"), kUser);
    helper->setSetting(QStringLiteral("CloudSync/Password"), kPassword, true);
    setPingExit(0);
    // The share itself belongs to apache's workers; only the session's folder goes.
    QDir(apache->shareFolder() + QLatin1Char('/') + kSession).removeRecursively();

    measurements.reset(new MeasurementController);
    devicesModel.reset(new DevicesModel);
    kits.reset(CorvenFactory::getKitModel(false, devicesModel.get(), measurements.get()));
    belts.reset(new HrBeltModel);
    devices.reset(new DeviceManager(measurements.get(), devicesModel.get(), kits.get(), belts.get()));
    kits->registerDevManager(devices.get());
    storeItems();
    QVERIFY(useSession(QStringLiteral("a"), 1, 1, 1));
    startFacade();
}

void tst_CloudSync::cleanup()
{
    stopFacade();
    devices.reset();
    kits.reset();
    belts.reset();
    devicesModel.reset();
    measurements.reset();
    if (apacheStopped) {
        apacheStopped = false;
        QVERIFY2(apache->start(), qPrintable(apache->errorString()));
    }
}

void tst_CloudSync::setPingExit(int code)
{
    QVERIFY(writeFile(tools + QStringLiteral("/ping.exit"), QByteArray::number(code) + '\n'));
}

void tst_CloudSync::storeItems()
{
    VeskaKit kit(0x2a);
    kit.setAttribute(QStringLiteral("Note"), QStringLiteral("alpha"));
    QVERIFY(kit.saveToDiskImmediate());
    CorventeDevice device(0x1f, QString());
    QVERIFY(device.saveToDiskImmediate());
    Measurement measurement(nullptr, 0x5e);
    measurement.setLabel(QStringLiteral("Morning run"));
    measurement.setMeasurementType(1);
    QVERIFY(measurement.saveToDiskImmediate());
    QVERIFY(writeFile(CorvenHelper::getDataPath() + QStringLiteral("5e/5e_1f.tst"), "track list"));
}

bool tst_CloudSync::useSession(const QString& which, int kitCount, int deviceCount, int measurementCount)
{
    if (!QDir().mkpath(sessionFolder(which)))
        return false;
    CorvenHelper* helper = CorvenHelper::getInstance();
    helper->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(sessionFolder(which)).toString());
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    // A reload the sync asked for may still be reading the earlier session and add its items
    // late: read again until the lists hold what the session holds.
    for (int attempt = 0; attempt < 5; ++attempt) {
        kits->reloadStorables();
        devices->reloadStorables();
        measurements->reloadStorables();
        if (QTest::qWaitFor(
                [&]() {
                    return kits->getDataList()->size() == kitCount && devices->getAllDevices().size() == deviceCount
                           && measurements->getMeasurementsOnHost().size() == measurementCount;
                },
                5000))
            return true;
    }
    return false;
}

void tst_CloudSync::startFacade()
{
    sync.reset(new CloudSync(measurements.get(), devices.get(), kits.get()));
    thread.reset(new QThread);
    sync->registerWorkerThread(thread.get(), QStringLiteral("cloudSyncThread "));
    QCOMPARE(thread->objectName(), QStringLiteral("cloudSyncThread "));
    QSignalSpy online(sync.get(), &CloudSync::onlineChanged);
    thread->start();
    sync->setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(online.count() == 1 && sync->getOnline(), 20000);
}

void tst_CloudSync::stopFacade()
{
    if (!thread)
        return;
    thread->requestInterruption();
    thread->quit();
    QVERIFY(thread->wait(30000));
    sync.reset();
    thread.reset();
}

QString tst_CloudSync::run(bool untilRefused)
{
    QSignalSpy complete(sync.get(), &CloudSync::syncComplete);
    sync->autoSync();
    // Refused credentials end a run without syncComplete; only asked for when no earlier run
    // left that text behind.
    if (!QTest::qWaitFor([&]() { return complete.count() > 0 || (untilRefused && sync->getStateString() == kRefused); },
                         kRunMs))
        return QStringLiteral("<run did not end: %1>").arg(sync->getStateString());
    return sync->getStateString();
}

bool tst_CloudSync::setRemoteChangeTime(const QString& metadata, qint64 time)
{
    QJsonObject object = QJsonDocument::fromJson(readFile(remote(metadata))).object();
    if (object.isEmpty())
        return false;
    object.insert(QStringLiteral("LocalChangeTime"), QString::number(time));
    return writeFile(remote(metadata), QJsonDocument(object).toJson());
}

void tst_CloudSync::facadeFollowsTheWorker()
{
    const QMetaObject* meta = sync->metaObject();
    const QList<QPair<QByteArray, QByteArray>> properties = {{"online", "onlineChanged"},
                                                             {"progress", "progressChanged"},
                                                             {"stateString", "stateStringChanged"},
                                                             {"categoryString", "categoryStringChanged"}};
    for (const auto& property : properties) {
        const QMetaProperty found = meta->property(meta->indexOfProperty(property.first));
        QVERIFY2(found.isValid() && !found.isWritable(), property.first);
        QCOMPARE(found.notifySignal().name(), property.second);
    }
    for (const char* slot : {"autoSync()", "checkStart()", "setEnabled(bool)"})
        QVERIFY2(meta->indexOfSlot(slot) >= 0, slot);
    QCOMPARE(sync->property("online").toBool(), true);
    QCOMPARE(sync->property("stateString").toString(), kIdle);
    QCOMPARE(sync->property("categoryString").toString(), QStringLiteral("Kits"));

    // Switched off: a run changes nothing. The calls reach the worker in order, so the ping
    // that setEnabled starts shows that the run request has been handled.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("CloudSync/Enabled"), false);
    QFile::remove(tools + QStringLiteral("/ping.log"));
    sync->checkStart();
    sync->autoSync();
    sync->setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(tools + QStringLiteral("/ping.log")), 20000);
    QCOMPARE(sync->getStateString(), kIdle);
    QVERIFY(!QFileInfo::exists(remote(QString())));
    CorvenHelper::getInstance()->setSetting(QStringLiteral("CloudSync/Enabled"), true);
    sync->checkStart();

    QSignalSpy categories(sync.get(), &CloudSync::categoryStringChanged);
    QSignalSpy neverEmitted(sync.get(), &CloudSync::categoryChanged);
    QSignalSpy states(sync.get(), &CloudSync::stateStringChanged);
    QCOMPARE(run(), kIdle);
    // Kits, then devices, then measurements.
    QCOMPARE(categories.count(), 2);
    QCOMPARE(sync->property("categoryString").toString(), QStringLiteral("Data"));
    QCOMPARE(neverEmitted.count(), 0);
    QVERIFY(states.count() > 5);
    const double progress = sync->property("progress").toDouble();
    QVERIFY(progress >= 0 && progress <= 1);
}

void tst_CloudSync::onlineFollowsPing()
{
    QSignalSpy online(sync.get(), &CloudSync::onlineChanged);
    setPingExit(1);
    // The flag is read at once, the signal arrives queued: wait for the signal.
    QTRY_COMPARE_WITH_TIMEOUT(online.count(), 1, 20000);
    QVERIFY(!sync->getOnline());
    // Offline: no run starts.
    QSignalSpy complete(sync.get(), &CloudSync::syncComplete);
    sync->autoSync();
    setPingExit(0);
    QTRY_COMPARE_WITH_TIMEOUT(online.count(), 2, 20000);
    QVERIFY(sync->getOnline());
    QCOMPARE(complete.count(), 0);
    QCOMPARE(sync->getStateString(), kIdle);
    QVERIFY(!QFileInfo::exists(remote(QString())));
    // Further pings that succeed change nothing.
    QFile::remove(tools + QStringLiteral("/ping.log"));
    QTRY_VERIFY_WITH_TIMEOUT(readFile(tools + QStringLiteral("/ping.log")).count('\n') >= 3, 20000);
    QCOMPARE(online.count(), 2);
    QCOMPARE(readFile(tools + QStringLiteral("/ping.log")).split('\n').first(), QByteArray("-c1 -w3 127.0.0.1"));
}

void tst_CloudSync::hostilePingTargetCountsOffline()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("CloudSync/AddressFTP"), QStringLiteral("-f 127.0.0.1"));
    sync->checkStart();
    QTRY_VERIFY_WITH_TIMEOUT(!sync->getOnline(), 20000);
    sync->setEnabled(true);
    // Pings go on, for the good target only: the refused one never reaches the program.
    CorvenHelper::getInstance()->setSetting(QStringLiteral("CloudSync/AddressFTP"), QStringLiteral("localhost"));
    sync->checkStart();
    QTRY_VERIFY_WITH_TIMEOUT(sync->getOnline(), 20000);
    QVERIFY(!readFile(tools + QStringLiteral("/ping.log")).contains("-f"));
}

void tst_CloudSync::firstRunUploadsEverythingOverHttps()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("CloudSync/UseHTTPS"), true);
    sync->checkStart();
    QCOMPARE(run(), kIdle);
    for (const QString& file : {QStringLiteral("Kits/2a.json"), QStringLiteral("Kits/2a.zip"),
                                QStringLiteral("Devices/1f.json"), QStringLiteral("Devices/1f.zip"),
                                QStringLiteral("Data/5e.json"), QStringLiteral("Data/5e.zip")})
        QVERIFY2(QFileInfo(remote(file)).isFile(), qPrintable(file));
    const QJsonObject meta = QJsonDocument::fromJson(readFile(remote(QStringLiteral("Data/5e.json")))).object();
    QCOMPARE(meta.value(QStringLiteral("Id")).toString(), QStringLiteral("5e"));
    QCOMPARE(meta.value(QStringLiteral("Label")).toString(), QStringLiteral("Morning run"));
    // Local items are as they were, and still listed after the reloads.
    QTRY_COMPARE_WITH_TIMEOUT(measurements->getMeasurementsOnHost().size(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(kits->getDataList()->size(), 1, 20000);
    QCOMPARE(readFile(CorvenHelper::getDataPath() + QStringLiteral("5e/5e_1f.tst")), QByteArray("track list"));
}

void tst_CloudSync::secondRunTransfersNothing()
{
    QCOMPARE(run(), kIdle);
    QVERIFY(useSession(QStringLiteral("a"), 1, 1, 1));
    const QMap<QString, quint64> remoteBefore = inodesBelow(remote(QString()));
    const QMap<QString, QByteArray> localBefore = contentsBelow(CorvenHelper::getBasePath() + QStringLiteral("Data"));
    QCOMPARE(remoteBefore.size(), 6);

    QCOMPARE(run(), kIdle);
    QCOMPARE(inodesBelow(remote(QString())), remoteBefore);
    QCOMPARE(contentsBelow(CorvenHelper::getBasePath() + QStringLiteral("Data")), localBefore);
    // Nothing staged for upload, nothing downloaded.
    QCOMPARE(zipsBelow(CorvenHelper::getCloudSyncOutDir()), QStringList());
    QCOMPARE(zipsBelow(CorvenHelper::getCloudSyncInDir()), QStringList());
}

void tst_CloudSync::changesTravelTheRightWay()
{
    QCOMPARE(run(), kIdle);
    const QString kitFile = QStringLiteral("Kits/2a.tsk");
    const QByteArray alpha = readFile(sessionFolder(QStringLiteral("a")) + QLatin1Char('/') + kitFile);
    QVERIFY(alpha != "<missing>");

    // Another computer, same session name, its own copy of the kit: newer than the remote one.
    stopFacade();
    QVERIFY(useSession(QStringLiteral("b"), 0, 0, 0));
    VeskaKit kit(0x2a);
    kit.setAttribute(QStringLiteral("Note"), QStringLiteral("beta"));
    QVERIFY(kit.saveToDiskImmediate());
    QVERIFY(useSession(QStringLiteral("b"), 1, 0, 0));
    const QByteArray beta = readFile(sessionFolder(QStringLiteral("b")) + QLatin1Char('/') + kitFile);
    QVERIFY(beta != alpha);
    QVERIFY(setRemoteChangeTime(QStringLiteral("Kits/2a.json"), kit.getLastModification().toSecsSinceEpoch() - 100));
    startFacade();
    QCOMPARE(run(), kIdle);
    // Uploaded: the share holds b's kit; b's copy of the device and measurement came down.
    QCOMPARE(QJsonDocument::fromJson(readFile(remote(QStringLiteral("Kits/2a.json")))).object().value("LocalChangeTime").toString(),
             QString::number(kit.getLastModification().toSecsSinceEpoch()));
    QTRY_COMPARE_WITH_TIMEOUT(measurements->getMeasurementsOnHost().size(), 1, 20000);
    QCOMPARE(readFile(sessionFolder(QStringLiteral("b")) + QStringLiteral("/Data/5e/5e_1f.tst")), QByteArray("track list"));

    // Back on the first computer: the remote kit is newer and replaces the local one.
    stopFacade();
    QVERIFY(setRemoteChangeTime(QStringLiteral("Kits/2a.json"), QDateTime::currentSecsSinceEpoch() + 100));
    QVERIFY(useSession(QStringLiteral("a"), 1, 1, 1));
    startFacade();
    QCOMPARE(run(), kIdle);
    QCOMPARE(readFile(sessionFolder(QStringLiteral("a")) + QLatin1Char('/') + kitFile), beta);
    QTRY_COMPARE_WITH_TIMEOUT(kits->getDataList()->size(), 1, 20000);
    QCOMPARE(qobject_cast<Kit*>(kits->getDataList()->first())->getAttribute(QStringLiteral("Note")).toString(),
             QStringLiteral("beta"));
}

void tst_CloudSync::failedRequestStopsRun_data()
{
    QTest::addColumn<QString>("unreadable");
    QTest::newRow("session folder listing") << QString();
    QTest::newRow("category folder listing") << QStringLiteral("Data");
    QTest::newRow("metadata download") << QStringLiteral("Data/5e.json");
}

// A request that fails is never read as a missing item: nothing is uploaded over the remote copy.
void tst_CloudSync::failedRequestStopsRun()
{
    QFETCH(QString, unreadable);
    QCOMPARE(run(), kIdle);
    const QMap<QString, QByteArray> remoteBefore = contentsBelow(remote(QString()));
    const QMap<QString, QByteArray> localBefore = contentsBelow(CorvenHelper::getBasePath() + QStringLiteral("Data"));
    // The local measurement is newer than its remote copy.
    QVERIFY(setRemoteChangeTime(QStringLiteral("Data/5e.json"), 1000));
    const QString path = remote(unreadable);
    QVERIFY(chmod(QFile::encodeName(path).constData(), 0) == 0);
    const QString ended = run();
    QVERIFY(chmod(QFile::encodeName(path).constData(), QFileInfo(path).isDir() ? 0755 : 0644) == 0);
    QCOMPARE(ended, kFailed);
    QVERIFY(!ended.contains(QStringLiteral("Sync:")));
    QCOMPARE(zipsBelow(CorvenHelper::getCloudSyncOutDir()).filter(QStringLiteral("Data")), QStringList());
    QCOMPARE(readFile(remote(QStringLiteral("Data/5e.zip"))), remoteBefore.value(QStringLiteral("Data/5e.zip")));
    QCOMPARE(contentsBelow(CorvenHelper::getBasePath() + QStringLiteral("Data")), localBefore);
    // The run let go: the next one starts and, with the folder readable again, uploads the newer copy.
    QCOMPARE(run(), kIdle);
    QVERIFY(readFile(remote(QStringLiteral("Data/5e.json"))).contains("Morning run"));
    QVERIFY(!readFile(remote(QStringLiteral("Data/5e.json"))).contains("\"1000\""));
}

void tst_CloudSync::refusedCredentials()
{
    CorvenHelper::getInstance()->setSetting(QStringLiteral("CloudSync/Password"), QStringLiteral("wrong"), true);
    sync->checkStart();
    QCOMPARE(run(true), kRefused);
    QVERIFY(!QFileInfo::exists(remote(QString())));
    CorvenHelper::getInstance()->setSetting(QStringLiteral("CloudSync/Password"), kPassword, true);
    sync->checkStart();
    QCOMPARE(run(), kIdle);
    QVERIFY(QFileInfo(remote(QStringLiteral("Kits/2a.zip"))).isFile());
}

void tst_CloudSync::serverDownMidRun()
{
    const QMap<QString, QByteArray> localBefore = storedFiles();
    QVERIFY(localBefore.contains(QStringLiteral("Data/5e/5e_1f.tst")));
    // The kits are done and reloaded while the worker waits: apache stops before the devices.
    bool stopped = false;
    connect(kits.get(), &QAbstractItemModel::modelReset, this, [&]() {
        if (!stopped && sync->getStateString().startsWith(QStringLiteral("Sync:"))) {
            stopped = true;
            apacheStopped = true;
            apache->stop();
        }
    });
    QCOMPARE(run(), kFailed);
    QVERIFY(stopped);
    QVERIFY(QFileInfo(remote(QStringLiteral("Kits/2a.zip"))).isFile());
    QVERIFY(!QFileInfo::exists(remote(QStringLiteral("Devices"))));
    QVERIFY(useSession(QStringLiteral("a"), 1, 1, 1));
    QCOMPARE(storedFiles(), localBefore);
}

// A server that takes the request and never answers: the run ends after its time limit and
// lets go, so the next run can start.
void tst_CloudSync::unansweredRequestEndsRun()
{
    apache->stop();
    apacheStopped = true;
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 80));
    QList<QTcpSocket*> held;
    connect(&silent, &QTcpServer::newConnection, this, [&]() {
        while (QTcpSocket* socket = silent.nextPendingConnection())
            held.append(socket);
    });
    QCOMPARE(run(), kFailed);
    QVERIFY(!held.isEmpty());
    silent.close();
    qDeleteAll(held);
    apacheStopped = false;
    QVERIFY2(apache->start(), qPrintable(apache->errorString()));
    QCOMPARE(run(), kIdle);
    QVERIFY(QFileInfo(remote(QStringLiteral("Data/5e.zip"))).isFile());
}

// A run waits for an answer when the session is left: it ends then and there (long before its
// time limit), and the session counts as left only after it; the next run syncs again.
void tst_CloudSync::sessionChangeEndsTheRun()
{
    apache->stop();
    apacheStopped = true;
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 80));
    QList<QTcpSocket*> held;
    connect(&silent, &QTcpServer::newConnection, this, [&]() {
        while (QTcpSocket* socket = silent.nextPendingConnection())
            held.append(socket);
    });
    const QMap<QString, QByteArray> localBefore = storedFiles();
    QSignalSpy complete(sync.get(), &CloudSync::syncComplete);
    QSignalSpy left(measurements.get(), &MeasurementController::sessionLeft);
    int completeWhenLeft = -1;
    connect(measurements.get(), &MeasurementController::sessionLeft, this,
            [&]() { completeWhenLeft = complete.count(); });
    sync->autoSync();
    QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 20000);
    QTest::qWait(200);
    QCOMPARE(complete.count(), 0);
    measurements->leaveSession();
    // The run's time limit is CloudSyncWorker::stallLimitMs(), more than this.
    QVERIFY(left.wait(10000));
    QCOMPARE(completeWhenLeft, 1);
    QCOMPARE(sync->getStateString(), kFailed);
    QCOMPARE(storedFiles(), localBefore);
    silent.close();
    qDeleteAll(held);
    apacheStopped = false;
    QVERIFY2(apache->start(), qPrintable(apache->errorString()));
    QCOMPARE(run(), kIdle);
}

QTEST_GUILESS_MAIN(tst_CloudSync)
#include "tst_cloudsync.moc"
