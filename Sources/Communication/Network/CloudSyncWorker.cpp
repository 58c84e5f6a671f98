/*
 * Runs WebDAV synchronization as a state machine on its own worker thread. A periodic ping sets
 * the online flag, and checkStart combines it with the enabled setting to decide whether a run may
 * start. autoSync clears the local cache and then walks the states: list the root for the session
 * folder and create it if missing, list the session folder for the category folder and create that
 * if missing, list the category, and download each .json metadata file. Remote and local items are
 * then merged into syncObjects, keyed by ID, and synchronized one at a time. Categories run Kits,
 * Devices, then Data before returning to idle. syncMutex is held for the whole run, and values
 * read from other threads are copied under publishedLock.
 */
#include "Communication/Network/CloudSyncWorker.h"

#include "Communication/Network/CloudSyncObject.h"
#include "Communication/Network/ThreadCall.h"
#include "Communication/Network/webdav/QWebdav.h"
#include "Communication/Network/webdav/QWebdavDirParser.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Log/LoggingCategories.h"
#include "TypedSetting.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <atomic>

namespace {

// Interval between connectivity pings. It always goes through scaled(), so a test time scale
// shortens it too.
constexpr int kPingIntervalMs = 5000;
// A run state fails if touchRun is not called within this time. With a test scale of 0.01 it
// becomes 1200 ms.
constexpr int kStallLimitMs = 120000;
// Passed as the root path each time setupDavConnection configures the client.
const char kRootPath[] = "/remote.php/webdav";
// printError compares the reported message to this exact text. Only a match switches to
// CLOUD_CREDENTIALS_WRONG instead of being logged.
const char kCredentialsRefused[] = "WebDAV server requires authentication. Check WebDAV share settings!";

// One factor for the whole process, read whenever a timer interval is computed. It is atomic, so a
// test may set it from another thread without a data race.
std::atomic<double> timeScale{1.0};

int scaled(int ms)
{
    // Truncates and then floors at 1 ms. For example, 5000 * 0.0001 = 0.5 truncates to 0 and
    // becomes 1, so a timer never gets an interval of 0.
    return qMax(1, int(ms * timeScale.load()));
}

// Directory listings are sent as the custom PROPFIND verb. This check lets replyFinished record
// whether the latest listing succeeded.
bool isListing(const QNetworkReply* reply)
{
    return reply->operation() == QNetworkAccessManager::CustomOperation
           && reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == "PROPFIND";
}

// A reply without an HTTP status, such as one that failed at the network level, yields 0. The 2xx
// and 207 checks then treat it as a failure.
int httpStatus(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

// Sets up only plain data. The network client, timers and ping process are created later in init,
// on the worker thread.
CloudSyncWorker::CloudSyncWorker(MeasurementController* measurementManager, DeviceManager* devManager,
                                 KitModel* kitModel)
    : measurementManager(measurementManager), devManager(devManager), kitModel(kitModel)
{
    // Each category maps to a display name and a Directory, which is used as the folder name both
    // remotely and in the local cache.
    syncCategoriesMap.insert(KITS, {QStringLiteral("Kits"), QStringLiteral("Kits")});
    syncCategoriesMap.insert(DEVICES, {QStringLiteral("Devices"), QStringLiteral("Devices")});
    syncCategoriesMap.insert(DATA, {QStringLiteral("Data"), QStringLiteral("Data")});
    currentSyncCategory = KITS;
    // Published values are filled before the thread starts, so the getters return text even before
    // init runs.
    publishedState = stateToUserText(CLOUD_IDLE);
    publishedCategory = categoryText(currentSyncCategory);
}

CloudSyncWorker::~CloudSyncWorker()
{
    // shutdown nulls each pointer it deletes, so calling it here after the thread's finished
    // signal has already run it does nothing twice.
    shutdown();
    delete syncMutex;
}

void CloudSyncWorker::setTimeScaleForTests(double factor)
{
    // A zero or negative factor falls back to 1.0, which keeps the scaled intervals positive.
    timeScale.store(factor > 0 ? factor : 1.0);
}

int CloudSyncWorker::stallLimitMs()
{
    return scaled(kStallLimitMs);
}

void CloudSyncWorker::registerWorkerThread(QThread* thread, QString ThreadName)
{
    workerThread = thread;
    thread->setObjectName(ThreadName);
    // init runs in the worker thread once that thread starts, so every object it creates belongs
    // to that thread.
    connect(thread, &QThread::started, this, &CloudSyncWorker::init);
    // Runs on the worker's thread as it ends, so its objects go on the thread they belong to.
    connect(thread, &QThread::finished, this, &CloudSyncWorker::shutdown, Qt::DirectConnection);
    // From here on, queued calls and timer slots of this object run in the worker thread.
    moveToThread(thread);
}

void CloudSyncWorker::init()
{
    // CLOUD_IDLE is not a run state, so this only publishes. Each member below is created only
    // while it is null, so init can be repeated.
    transition(CLOUD_IDLE);
    if (!pingProcess) {
        pingProcess = new QProcess(this);
        connect(pingProcess, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
                [this](int exitCode, QProcess::ExitStatus status) {
                    // The output is read only to be discarded, because only the exit code counts.
                    // A crashed ping passes -1, which is treated as offline.
                    pingProcess->readAll();
                    pingFinished(status == QProcess::NormalExit ? exitCode : -1);
                });
        // A ping that cannot be started means offline as well.
        connect(pingProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            // QProcess does not emit finished when the program cannot be started, so only this
            // error needs its own call.
            if (error == QProcess::FailedToStart)
                pingFinished(-1);
        });
    }
    if (!syncMutex)
        syncMutex = new QMutex;
    if (!dav) {
        // These have no parent and live until shutdown deletes them explicitly.
        dav = new QWebdav;
        dirParser = new QWebdavDirParser;
        connect(dirParser, &QWebdavDirParser::finished, this, &CloudSyncWorker::printList, Qt::UniqueConnection);
        connect(dirParser, &QWebdavDirParser::errorChanged, this, &CloudSyncWorker::printError, Qt::UniqueConnection);
        connect(dav, &QWebdav::errorChanged, this, &CloudSyncWorker::printError, Qt::UniqueConnection);
        // dav is the network access manager, so replyFinished sees every reply: listings, folder
        // creations, downloads and item transfers.
        connect(dav, &QNetworkAccessManager::finished, this, &CloudSyncWorker::replyFinished, Qt::UniqueConnection);
        // A long transfer keeps reporting bytes, and touchRun restarts the stall timer each time,
        // so the run is not failed while data is still moving.
        connect(dav, &QWebdav::currentBytesTransferredChanged, this, [this]() {
            {
                QMutexLocker locker(&publishedLock);
                publishedProgress = dav->getProgress();
            }
            touchRun();
            emit progressChanged();
        });
    }
    if (!stallTimer) {
        stallTimer = new QTimer(this);
        stallTimer->setSingleShot(true);
        connect(stallTimer, &QTimer::timeout, this, &CloudSyncWorker::stalled);
    }
    if (!pingTimer) {
        pingTimer = new QTimer(this);
        connect(pingTimer, &QTimer::timeout, this, &CloudSyncWorker::checkConnectivity);
        // The first ping happens one interval after init. Until then isOnline keeps its starting
        // value.
        pingTimer->start(scaled(kPingIntervalMs));
    }
    // Reads the settings and sets isEnabled from the enabled setting and the current online flag.
    checkStart();
}

void CloudSyncWorker::shutdown()
{
    // syncMutex is locked only while cloudState is a run state, so unlocking under the same test
    // keeps lock and unlock paired.
    if (isRunState(cloudState) && syncMutex)
        syncMutex->unlock();
    cloudState = CLOUD_IDLE;
    runActive.store(false);
    // Items are deleted directly rather than with deleteLater, because the worker thread's event
    // loop is ending.
    for (auto& entry : syncObjects)
        delete entry.second;
    syncObjects.clear();
    qDeleteAll(downloadFiles);
    downloadFiles.clear();
    delete pingTimer;
    pingTimer = nullptr;
    delete stallTimer;
    stallTimer = nullptr;
    // Ends a ping still running and waits for it.
    delete pingProcess;
    pingProcess = nullptr;
    // The parser lists through dav, so it goes before dav.
    delete dirParser;
    dirParser = nullptr;
    delete dav;
    dav = nullptr;
}

// The first character excludes '-', so a value such as "-f" is refused. The length is 1 to 253
// characters and spaces are not allowed, so an empty or spaced value is refused as well.
bool CloudSyncWorker::isValidPingTarget(const QString& host)
{
    // Letters, digits, dots, hyphens and colons (IPv6): never an option, never two arguments.
    static const QRegularExpression hostPattern(QStringLiteral("^[A-Za-z0-9._:\\[\\]]"
                                                               "[A-Za-z0-9._:\\[\\]-]{0,252}$"));
    return hostPattern.match(host).hasMatch();
}

void CloudSyncWorker::checkConnectivity()
{
    // At most one ping runs at a time. A check before init, while pingProcess is null, does
    // nothing.
    if (!pingProcess || pingProcess->state() != QProcess::NotRunning)
        return;
    if (!isValidPingTarget(remoteUrl)) {
        qCDebug(cvCloud).noquote() << "Cloud: refused ping target \"" + remoteUrl + "\", counted as offline";
        pingFinished(-1);
        return;
    }
    // -c1 sends one echo and -w3 gives up after three seconds. Exit code 0 means a reply arrived.
    // The arguments are passed as a list, without a shell.
    pingProcess->start(QStringLiteral("ping"), {QStringLiteral("-c1"), QStringLiteral("-w3"), remoteUrl},
                       QIODevice::ReadWrite);
}

// Calls onlineStateChanged only when the result differs from the current flag. For example, online
// with exit code 1 goes offline, while offline with exit code 1 does nothing.
void CloudSyncWorker::pingFinished(int exitCode)
{
    if (isOnline && exitCode != 0)
        onlineStateChanged(false);
    else if (!isOnline && exitCode == 0)
        onlineStateChanged(true);
}

void CloudSyncWorker::onlineStateChanged(bool online)
{
    qDebug().noquote() << QStringLiteral("Cloud online state changed. is online: ")
                              + (online ? QStringLiteral("true") : QStringLiteral("false"));
    // The signal is emitted only on a real change, but checkStart runs on every call.
    const bool changed = isOnline != online;
    isOnline = online;
    if (changed) {
        {
            QMutexLocker locker(&publishedLock);
            publishedOnline = online;
        }
        emit onlineChanged();
    }
    checkStart();
}

// The argument only starts or stops pinging. Whether sync is enabled is read again from the
// setting in checkStart.
void CloudSyncWorker::setEnabled(bool enabled)
{
    if (pingTimer) {
        if (enabled) {
            // Restarts the interval, and the immediate check gives a fresh online state without
            // waiting for it.
            pingTimer->start(scaled(kPingIntervalMs));
            checkConnectivity();
        } else {
            pingTimer->stop();
        }
    }
    checkStart();
}

// isEnabled is true only while the setting is on and the last ping succeeded. autoSync refuses to
// start otherwise.
void CloudSyncWorker::checkStart()
{
    const bool enabled = TypedSetting::readBool(QStringLiteral("CloudSync/Enabled"));
    qCDebug(cvCloud) << "Cloud: checkStart()";
    // Settings are reread on each call, so a changed address or login takes effect at the next
    // check.
    setupDavConnection();
    if (enabled && isOnline) {
        // On a switch from disabled to enabled, stale request handles are dropped so that an old
        // reply cannot match them.
        if (!isEnabled) {
            isEnabled = true;
            currentDownloadHandle = nullptr;
            currentMkDirHandle = nullptr;
            qCDebug(cvCloud) << "Cloud: Ready()";
        }
    } else {
        isEnabled = false;
    }
}

void CloudSyncWorker::setupDavConnection()
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    const bool useHttps = TypedSetting::readBool(QStringLiteral("CloudSync/UseHTTPS"));
    // The address is read even when dav does not exist yet, because checkConnectivity pings
    // remoteUrl.
    const QString user = helper->getSetting(QStringLiteral("CloudSync/User")).toString();
    const QVariant secret = helper->getSetting(QStringLiteral("CloudSync/Password"), true);
    // The stored password may come back as bytes or as text. Bytes are decoded as UTF-8.
    const QString password =
        secret.type() == QVariant::ByteArray ? QString::fromUtf8(secret.toByteArray()) : secret.toString();
    remoteUrl = helper->getSetting(QStringLiteral("CloudSync/AddressFTP")).toString();
    if (!dav)
        return;
    // Credentials go only where the client allows them (HTTPS, or plain HTTP to this machine).
    dav->setConnectionSettings(useHttps ? QWebdav::HTTPS : QWebdav::HTTP, remoteUrl, QString::fromLatin1(kRootPath),
                               user, password, 0, QString(), QString());
}

// Empties the in and out cache folders and recreates them, each with a Data subfolder. Other
// category folders are created when a metadata download needs them.
void CloudSyncWorker::clearCache()
{
    const QString base = CorvenHelper::getBasePath();
    // Never a recursive delete below an empty or root base path.
    if (base.isEmpty() || QDir::cleanPath(base) == QStringLiteral("/") || !QDir::isAbsolutePath(base)) {
        qCDebug(cvCloud).noquote() << "Cloud: no session folder, cache left alone: \"" + base + "\"";
        return;
    }
    // Another program holds the session: its cloud files are that program's.
    if (!CorvenHelper::getInstance()->sessionInUseProblem().isEmpty())
        return;
    const QString in = CorvenHelper::getCloudSyncInDir();
    const QString out = CorvenHelper::getCloudSyncOutDir();
    QDir(in).removeRecursively();
    QDir(out).removeRecursively();
    CorvenHelper::assureDirectoryExists(in);
    CorvenHelper::assureDirectoryExists(out);
    CorvenHelper::assureDirectoryExists(in + QStringLiteral("Data/"));
    CorvenHelper::assureDirectoryExists(out + QStringLiteral("Data/"));
}

// Starts a run. It needs isEnabled and the network client, and always begins with the Kits
// category.
void CloudSyncWorker::autoSync()
{
    if (!isEnabled || !dav) {
        qDebug() << "Cloud sync not ready, aborting sync";
        return;
    }
    // Another program holds the session: its files are that program's to sync.
    const QString inUse = CorvenHelper::getInstance()->sessionInUseProblem();
    if (!inUse.isEmpty()) {
        qWarning().noquote() << "Cloud sync not started:" << inUse;
        return;
    }
    // Whatever an earlier run left in flight (a listing whose end is still queued) goes first.
    abortRequests();
    // clearStates leaves cloudState alone. The transition below is what starts the run and locks
    // syncMutex.
    clearStates();
    clearCache();
    // Forgets folders created by an earlier run, so one missing now is created again instead of
    // failing the run.
    createdFolders.clear();
    setCategory(KITS);
    // Entering this state lists the root. The remaining steps follow from printList and
    // replyFinished.
    transition(CLOUD_ASSURE_SESSION_DIR);
}

// Resets per-run data. lastListingOk starts false, so a listing end left over from an earlier run
// counts as failed.
void CloudSyncWorker::clearStates()
{
    releaseItems();
    indexFilesToDownLoad.clear();
    currentDownloadHandle = nullptr;
    currentMkDirHandle = nullptr;
    qDeleteAll(downloadFiles);
    downloadFiles.clear();
    progress = 0;
    lastListingOk = false;
    publish();
}

void CloudSyncWorker::releaseItems()
{
    // An item may be delivering its own syncDone: it goes from the event loop.
    for (auto& entry : syncObjects)
        entry.second->deleteLater();
    syncObjects.clear();
}

// Aborted replies still finish, so replyFinished sees them as errors. Only replies that are direct
// children of dav and not yet finished are touched.
void CloudSyncWorker::abortRequests()
{
    if (dirParser)
        dirParser->abort();
    if (!dav)
        return;
    const QList<QNetworkReply*> replies = dav->findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly);
    for (QNetworkReply* reply : replies) {
        if (!reply->isFinished())
            reply->abort();
    }
}

// Idle, wrong credentials and error are resting states. Every other state belongs to a run.
bool CloudSyncWorker::isRunState(CloudStates state)
{
    return state != CLOUD_IDLE && state != CLOUD_CREDENTIALS_WRONG && state != CLOUD_ERROR;
}

// There are four cases. Rest to rest only publishes. Rest to run locks syncMutex and continues.
// Run to rest ends the run. Run to run sets the state, restarts the stall timer and starts the
// state's work.
void CloudSyncWorker::transition(CloudStates newState)
{
    const CloudStates oldState = cloudState;
    qCDebug(cvCloud).noquote() << "CloudSyncWorker Transition. OldState: " + StateToText(oldState) + " new State: "
                                      + StateToText(newState) + " SyncCategory: "
                                      + QString::number(int(currentSyncCategory));
    if (!isRunState(oldState)) {
        if (!isRunState(newState)) {
            cloudState = newState;
            publish();
            return;
        }
        // syncMutex is held from the first run state to the last. lock blocks if the mutex is
        // already held.
        syncMutex->lock();
        runActive.store(true);
    } else if (!isRunState(newState)) {
        // The run ends here, finished or not.
        if (newState == CLOUD_IDLE)
            qCDebug(cvCloud) << "COMPLETE: CloudSync is complete. ";
        cloudState = newState;
        if (stallTimer)
            stallTimer->stop();
        // A failed run drops its items, the pending downloads and any requests in flight. On a
        // normal end to idle, the queue is already empty.
        if (newState != CLOUD_IDLE) {
            releaseItems();
            indexFilesToDownLoad.clear();
            abortRequests();
        }
        syncMutex->unlock();
        runActive.store(false);
        publish();
        // A wrong login ends the run without syncComplete. Both idle and error emit it.
        if (newState != CLOUD_CREDENTIALS_WRONG)
            emit syncComplete();
        return;
    }
    cloudState = newState;
    // cloudState must be set first, because touchRun only starts the timer in a run state.
    touchRun();
    // enterState may call transition again (for example, SESSION_DIR_EXISTS moves straight on).
    // The outer publish then reports whatever state is current.
    enterState(newState);
    publish();
}

// Starts the work for each state. Listing results come back through printList, while folder
// creation and downloads come back through replyFinished.
void CloudSyncWorker::enterState(CloudStates state)
{
    switch (state) {
    case CLOUD_ASSURE_SESSION_DIR:
        qCDebug(cvCloud) << "Cloud: DAV List Root";
        if (sessionName().isEmpty()) {
            failRun(QStringLiteral("no session folder"));
        } else if (!dirParser->listDirectory(dav, QStringLiteral("/"))) {
            failRun(QStringLiteral("listing could not start"));
        }
        break;
    case CLOUD_CREATE_SESSION_DIR: {
        const QString path = QLatin1Char('/') + sessionName();
        qCDebug(cvCloud).noquote() << " Creating session dir: " + path;
        // Recorded so that a listing which still misses this folder fails the run instead of
        // creating it again and again.
        createdFolders.insert(path);
        currentMkDirHandle = dav->mkdir(path);
        break;
    }
    case CLOUD_SESSION_DIR_EXISTS:
        transition(SYNCRONIZE_ITEMS_ASSURE_DIRECTORY);
        break;
    case SYNCRONIZE_ITEMS_ASSURE_DIRECTORY: {
        const QString path = QLatin1Char('/') + sessionName() + QLatin1Char('/');
        qCDebug(cvCloud).noquote() << "Cloud: DAV List " + path;
        if (!dirParser->listDirectory(dav, path))
            failRun(QStringLiteral("listing could not start"));
        break;
    }
    case CLOUD_CREATE_CATEGORY_REMOTE: {
        const QString path = QLatin1Char('/') + sessionName() + QLatin1Char('/') + categoryWord();
        qCDebug(cvCloud).noquote() << " Creating Item dir: " + path;
        createdFolders.insert(path);
        currentMkDirHandle = dav->mkdir(path);
        break;
    }
    case CLOUD_LIST_CATEGORY_REMOTE: {
        const QString path = getRemoteCategoryFolder();
        qCDebug(cvCloud).noquote() << "Cloud: DAV List " + path;
        if (!dirParser->listDirectory(dav, path))
            failRun(QStringLiteral("listing could not start"));
        break;
    }
    // Takes one name per entry. replyFinished re-enters this state after each successful download.
    // For example, three names give three downloads, and the fourth entry moves on to merging.
    case CLOUD_DOWNLOAD_META:
        if (indexFilesToDownLoad.isEmpty()) {
            transition(CLOUD_MERGE_META);
        } else {
            const QString name = *indexFilesToDownLoad.cbegin();
            indexFilesToDownLoad.remove(name);
            downloadIndexFile(name);
        }
        break;
    case CLOUD_MERGE_META:
        qCDebug(cvCloud) << "Cloud: Merge Meta Data now";
        // The state must be CLOUD_SYNCING before the queue starts, because workQueue does nothing
        // in any other state.
        transition(CLOUD_SYNCING);
        // Remote items are added from metadata first, then local items are merged with them.
        indexDownLoadComplete();
        autoSyncLocalToRemote();
        break;
    default:
        break;
    }
}

// Does nothing outside a run, so late replies or timeouts after the run has ended cannot change
// the state again.
void CloudSyncWorker::failRun(const QString& reason)
{
    qCDebug(cvCloud).noquote() << "Cloud sync failed in state " + StateToText(cloudState) + ": " + reason;
    if (isRunState(cloudState))
        transition(CLOUD_ERROR);
}

void CloudSyncWorker::stalled()
{
    if (isRunState(cloudState))
        failRun(QStringLiteral("no progress for %1 ms").arg(stallLimitMs()));
}

// Restarts the single-shot timer, so the stall limit counts from the latest activity.
void CloudSyncWorker::touchRun()
{
    if (stallTimer && isRunState(cloudState))
        stallTimer->start(stallLimitMs());
}

void CloudSyncWorker::setCategory(syncCategories category)
{
    // Emits categoryChanged only when the category actually changes.
    if (currentSyncCategory == category)
        return;
    currentSyncCategory = category;
    {
        QMutexLocker locker(&publishedLock);
        publishedCategory = categoryText(category);
    }
    emit categoryChanged();
}

void CloudSyncWorker::publish()
{
    const QString text = stateToUserText(cloudState);
    {
        QMutexLocker locker(&publishedLock);
        publishedState = text;
    }
    emit stateStringChanged();
}

QString CloudSyncWorker::sessionName() const
{
    return CorvenHelper::getInstance()->getSessionName();
}

// A category missing from the map yields a default entry, so the folder name is empty.
QString CloudSyncWorker::categoryWord() const
{
    return syncCategoriesMap.value(currentSyncCategory).Directory;
}

QString CloudSyncWorker::getLocalCategoryName()
{
    return categoryWord();
}

// For example, the cache's in folder followed by "Kits/", with a trailing slash.
QString CloudSyncWorker::getLocalCategoryFolder()
{
    return CorvenHelper::getCloudSyncInDir() + categoryWord() + QLatin1Char('/');
}

// For example, session "S1" in the Kits category gives "/S1/Kits/".
QString CloudSyncWorker::getRemoteCategoryFolder()
{
    return QLatin1Char('/') + sessionName() + QLatin1Char('/') + categoryWord() + QLatin1Char('/');
}

// One handler serves all three listing states. A listing that ends in any other state, such as
// after an abort, is ignored.
void CloudSyncWorker::printList()
{
    qCDebug(cvCloud).noquote() << " PrintList in State: " + StateToText(cloudState);
    if (cloudState != CLOUD_ASSURE_SESSION_DIR && cloudState != SYNCRONIZE_ITEMS_ASSURE_DIRECTORY
        && cloudState != CLOUD_LIST_CATEGORY_REMOTE)
        return;
    // A failed listing is not an empty folder: going on would upload everything again.
    if (!lastListingOk) {
        failRun(QStringLiteral("listing failed"));
        return;
    }
    // The root listing looks for the session folder, the session listing looks for the category
    // folder, and the category listing collects metadata names.
    const QList<QWebdavItem> items = dirParser->getList();
    if (cloudState == CLOUD_ASSURE_SESSION_DIR) {
        const QString session = sessionName();
        bool found = false;
        for (const QWebdavItem& item : items) {
            if (item.isDir() && item.name() == session) {
                qCDebug(cvCloud).noquote() << "session directory exists: " + item.name();
                found = true;
                break;
            }
        }
        if (found) {
            qCDebug(cvCloud) << " cloud: Session dir exists ";
            transition(CLOUD_SESSION_DIR_EXISTS);
        } else if (createdFolders.contains(QLatin1Char('/') + session)) {
            failRun(QStringLiteral("session folder missing after it was created"));
        } else {
            qCDebug(cvCloud) << " cloud: Session dir does not exist";
            transition(CLOUD_CREATE_SESSION_DIR);
        }
    } else if (cloudState == SYNCRONIZE_ITEMS_ASSURE_DIRECTORY) {
        const QString word = categoryWord();
        bool found = false;
        for (const QWebdavItem& item : items) {
            qCDebug(cvCloud).noquote() << " item is dir? " + QString(item.isDir() ? "true" : "false")
                                              + " name: " + item.name();
            if (item.isDir() && item.name() == word) {
                qCDebug(cvCloud).noquote() << "category directory exists: " + word;
                found = true;
                break;
            }
        }
        if (found) {
            qCDebug(cvCloud).noquote() << " cloud: Category dir exists: " + word;
            transition(CLOUD_LIST_CATEGORY_REMOTE);
        } else if (createdFolders.contains(QLatin1Char('/') + sessionName() + QLatin1Char('/') + word)) {
            failRun(QStringLiteral("category folder missing after it was created"));
        } else {
            qCDebug(cvCloud) << " cloud: category dir does not exist";
            transition(CLOUD_CREATE_CATEGORY_REMOTE);
        }
    } else {
        for (const QWebdavItem& item : items) {
            qCDebug(cvCloud).noquote() << "Remote Data Item: " + item.name();
            // Position 0 is excluded, so a bare ".json" is skipped, while "1a2b.json" is taken.
            if (item.name().indexOf(QStringLiteral(".json")) > 0)
                indexFilesToDownLoad.insert(item.name());
        }
        transition(CLOUD_DOWNLOAD_META);
    }
}

// Only the exact credentials message changes the state. Other errors are only logged, and their
// failures reach the run through replyFinished or printList.
void CloudSyncWorker::printError(QString errorMsg)
{
    const QNetworkReply::NetworkError code = dav ? dav->getLastError() : QNetworkReply::NoError;
    qCDebug(cvCloud).noquote() << "Cloud WebDav::errorMsg " + errorMsg + " code: "
                                      + QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code));
    if (errorMsg == QLatin1String(kCredentialsRefused))
        transition(CLOUD_CREDENTIALS_WRONG);
}

// Downloads one metadata file from the remote category folder into the local one. The reply and
// the file are kept together until replyFinished releases them.
void CloudSyncWorker::downloadIndexFile(const QString& Name)
{
    // Names come from the server: a plain file name only.
    if (Name.contains(QLatin1Char('/')) || Name.contains(QLatin1Char('\\')) || Name.startsWith(QLatin1Char('.'))) {
        failRun(QStringLiteral("refused metadata name ") + Name);
        return;
    }
    const QString remotePath = getRemoteCategoryFolder() + Name;
    const QString localPath = getLocalCategoryFolder() + Name;
    CorvenHelper::assureDirectoryExists(getLocalCategoryFolder());
    auto* file = new QSaveFile(localPath);
    qCDebug(cvCloud).noquote() << " Downloading Meta File: " + remotePath + " to: " + localPath;
    if (!file->open(QIODevice::WriteOnly)) {
        delete file;
        failRun(QStringLiteral("cannot write ") + localPath);
        return;
    }
    // The handle is remembered so that replyFinished can tell this download apart from item
    // transfers.
    QNetworkReply* reply = dav->get(remotePath, file);
    currentDownloadHandle = reply;
    downloadFiles.insert(reply, file);
}

// Restarts the stall timer, lets every sync item see the reply, and then settles the worker's own
// folder creation or metadata download.
void CloudSyncWorker::replyFinished(QNetworkReply* reply)
{
    if (!reply)
        return;
    touchRun();
    if (isListing(reply))
        lastListingOk = reply->error() == QNetworkReply::NoError && httpStatus(reply) == 207;

    // A copy: an item may leave the table while it handles this reply.
    std::map<quint64, QPointer<CloudSyncObject>> items;
    for (const auto& entry : syncObjects)
        items.emplace(entry.first, entry.second);
    for (const auto& entry : items) {
        if (entry.second)
            entry.second->replyFinished(reply);
    }
    qCDebug(cvCloud) << " Reply finished: " << reply;

    // Any 2xx status counts as success. For example, 201 after a folder creation passes, while 405
    // fails.
    const bool ok = reply->error() == QNetworkReply::NoError && httpStatus(reply) >= 200 && httpStatus(reply) < 300;
    if (reply == currentMkDirHandle) {
        currentMkDirHandle = nullptr;
        // A folder reply that arrives after the state has moved on or the run has ended is
        // dropped.
        if (cloudState == CLOUD_CREATE_SESSION_DIR || cloudState == CLOUD_CREATE_CATEGORY_REMOTE) {
            if (ok)
                transition(SYNCRONIZE_ITEMS_ASSURE_DIRECTORY);
            else
                failRun(QStringLiteral("folder creation failed, HTTP status ") + QString::number(httpStatus(reply)));
        }
    } else if (reply == currentDownloadHandle) {
        currentDownloadHandle = nullptr;
        // The file is released whether the download succeeded or not.
        if (QSaveFile* file = downloadFiles.take(reply)) {
            qDebug().noquote() << "Deleted Download file: " + file->fileName();
            delete file;
        }
        if (cloudState == CLOUD_DOWNLOAD_META) {
            // Without its metadata, a local item would look new and overwrite the remote copy.
            if (!ok) {
                failRun(QStringLiteral("metadata download failed, HTTP status ") + QString::number(httpStatus(reply)));
                return;
            }
            qCDebug(cvCloud) << "Dowloaded Meta File";
            transition(CLOUD_DOWNLOAD_META);
        }
    }
}

// Reads every file whose path contains ".json" under the cached category folder, subfolders
// included. fromRemoteMetadata returns null for a file it rejects.
void CloudSyncWorker::indexDownLoadComplete()
{
    const QString folder = CorvenHelper::getCloudSyncInDir() + categoryWord();
    qCDebug(cvCloud).noquote() << "---CloudSync browsing local files in directory: " + folder + "---";
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains(QStringLiteral(".json")))
            continue;
        CloudSyncObject* item = CloudSyncObject::fromRemoteMetadata(dav, this, path);
        if (!item) {
            qCDebug(cvCloud).noquote() << "Cloud: remote item not taken: " + path;
            continue;
        }
        mergeSyncObject(item);
    }
}

// Collects the current category's local items from their owner, merges them into syncObjects,
// drops remote items that have an unlisted local copy, and starts the queue.
void CloudSyncWorker::autoSyncLocalToRemote()
{
    QList<CloudSyncObject*> locals;
    QObject* owner = nullptr;
    switch (currentSyncCategory) {
    case KITS: owner = kitModel; break;
    case DEVICES: owner = devManager; break;
    case DATA: owner = measurementManager; break;
    }
    // Items are moved to this thread so that their signals and slots run alongside the worker.
    QThread* target = workerThread ? workerThread : thread();
    if (owner) {
        // The lists and their items belong to the main thread: read there, and the sync items
        // made there (they copy what they need of their stored item), then moved here.
        const syncCategories category = currentSyncCategory;
        // locals is read right after this call, so the items appended in the lambda are used once
        // runOn returns. A false result fails the run.
        const bool ran = ThreadCall::runOn(owner->thread(), [&]() {
            QList<Storable*> storables;
            if (category == KITS) {
                if (QList<Storable*>* list = kitModel->getDataList())
                    storables = *list;
            } else if (category == DEVICES) {
                for (CorventeDevice* device : devManager->getAllDevices())
                    storables.append(device);
            } else {
                for (Measurement* measurement : measurementManager->getMeasurementsOnHost())
                    storables.append(measurement);
            }
            for (Storable* storable : qAsConst(storables)) {
                if (!storable)
                    continue;
                auto* item = new CloudSyncObject(dav, this, storable);
                item->moveToThread(target);
                locals.append(item);
            }
        });
        if (!ran) {
            failRun(QStringLiteral("local items could not be read"));
            return;
        }
    }
    static const char* const added[] = {" Added DEVICE sync item to queue: ", " Added KIT sync item to queue: ",
                                        " Added DATA sync item to queue: "};
    for (CloudSyncObject* item : qAsConst(locals)) {
        qCDebug(cvCloud).noquote() << QString::fromLatin1(added[currentSyncCategory]) + QString::number(item->getID(), 16);
        mergeSyncObject(item);
    }

    // A remote item whose local files exist but that no list holds (a reload still reading,
    // or a file the reader refused) is left alone rather than overwritten by the download.
    const QDir local(CorvenHelper::getBasePath() + categoryWord());
    // erase returns the next iterator, so removing an item does not skip the one after it.
    for (auto it = syncObjects.begin(); it != syncObjects.end();) {
        const QString id = QString::number(it->first, 16);
        // For example, ID 0x1a2b is "1a2b" and matches "1a2b.json", "1a2b_x", or a folder named
        // "1a2b" in the local category folder.
        const bool unlisted = !it->second->hasLocalItem()
                              && (!local.entryList({id + QStringLiteral(".*"), id + QStringLiteral("_*")},
                                                   QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)
                                       .isEmpty()
                                  || QFileInfo(local.absoluteFilePath(id)).isDir());
        if (unlisted) {
            qCDebug(cvCloud).noquote() << "Cloud: local copy of " + id + " exists but is not listed; left alone";
            it->second->deleteLater();
            it = syncObjects.erase(it);
        } else {
            ++it;
        }
    }

    QStringList table;
    for (const auto& entry : syncObjects)
        table << QString::number(entry.first, 16);
    qDebug().noquote() << " SyncObjects before working queue:" + table.join(QLatin1Char(' '));
    publish();
    workQueue();
}

// Takes ownership of syncItem. The first object for an ID stays in the table. For example, remote
// item 0x10 followed by local item 0x10 means the remote object adopts the local item and the new
// object is deleted.
void CloudSyncWorker::mergeSyncObject(CloudSyncObject* syncItem)
{
    const quint64 key = syncItem->getID();
    auto found = syncObjects.find(key);
    if (found == syncObjects.end()) {
        syncObjects.emplace(key, syncItem);
        publish();
        return;
    }
    if (!found->second->hasLocalItem() && syncItem->hasLocalItem())
        found->second->adoptLocalItem(*syncItem);
    delete syncItem;
}

// Keeps at most one item at work. A finished or failed first item is removed and the next one is
// started. Once the table is empty, the run moves on to the next category.
void CloudSyncWorker::workQueue()
{
    qCDebug(cvCloud).noquote() << "CloudSync work Queue. SyncObjects: " + QString::number(syncObjects.size());
    // syncDone can still arrive after a run has failed. Outside CLOUD_SYNCING it changes nothing.
    if (cloudState != CLOUD_SYNCING)
        return;
    touchRun();
    if (!syncObjects.empty()) {
        CloudSyncObject* first = syncObjects.begin()->second;
        const CloudSyncObject::SyncStates state = first->getState();
        // Only the first item is checked, because only the first item is ever started.
        if (state == CloudSyncObject::SYNCED || state == CloudSyncObject::SYNC_ERROR) {
            qCDebug(cvCloud).noquote() << " Remove sync item from queue: " + QString::number(first->getID(), 16);
            syncObjects.erase(syncObjects.begin());
            first->deleteLater();
            publish();
        }
    }
    if (!syncObjects.empty()) {
        CloudSyncObject* item = syncObjects.begin()->second;
        // Only an item not yet started; one at work reports its end through syncDone.
        if (item->getState() != CloudSyncObject::UNCHECKED)
            return;
        // Queued: the next step runs from the event loop, after the item's own transition.
        connect(item, &CloudSyncObject::syncDone, this, &CloudSyncWorker::workQueue,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        connect(item, &CloudSyncObject::transferActivity, this, &CloudSyncWorker::touchRun, Qt::UniqueConnection);
        item->synchronize();
        return;
    }
    checkNextCategory();
}

// Runs the owner's reload on the owner's thread, so that it picks up what the finished category
// changed.
void CloudSyncWorker::requestReload(syncCategories category)
{
    QObject* owner = category == KITS ? static_cast<QObject*>(kitModel)
                     : category == DEVICES ? static_cast<QObject*>(devManager)
                                           : static_cast<QObject*>(measurementManager);
    if (!owner)
        return;
    ThreadCall::runOn(owner->thread(), [&]() {
        if (category == KITS)
            kitModel->reloadStorables();
        else if (category == DEVICES)
            devManager->reloadStorables();
        else
            measurementManager->reloadStorables();
    });
}

// The order is Kits, then Devices, then Data, then idle. Each step reloads the category just
// finished and lists the next category's folder.
void CloudSyncWorker::checkNextCategory()
{
    qCDebug(cvCloud).noquote() << "Checking next category, current: " + QString::number(int(currentSyncCategory));
    switch (currentSyncCategory) {
    case KITS:
        requestReload(KITS);
        setCategory(DEVICES);
        transition(SYNCRONIZE_ITEMS_ASSURE_DIRECTORY);
        break;
    case DEVICES:
        requestReload(DEVICES);
        setCategory(DATA);
        transition(SYNCRONIZE_ITEMS_ASSURE_DIRECTORY);
        break;
    case DATA:
        requestReload(DATA);
        // Going from CLOUD_SYNCING to idle ends the run, which unlocks syncMutex and emits
        // syncComplete.
        transition(CLOUD_IDLE);
        break;
    }
}

// The published getters may be called from any thread. They read only the copies kept under
// publishedLock.
double CloudSyncWorker::getProgress()
{
    QMutexLocker locker(&publishedLock);
    return publishedProgress;
}

bool CloudSyncWorker::getOnline()
{
    QMutexLocker locker(&publishedLock);
    return publishedOnline;
}

QString CloudSyncWorker::getStateString()
{
    QMutexLocker locker(&publishedLock);
    return publishedState;
}

QString CloudSyncWorker::getCategoryString()
{
    QMutexLocker locker(&publishedLock);
    return publishedCategory;
}

QString CloudSyncWorker::categoryText(syncCategories category)
{
    switch (category) {
    case KITS: return tr("Kits");
    case DEVICES: return tr("Devices");
    case DATA: return tr("Data");
    }
    return QString();
}

// Returns the enum key as text for logging, or an empty string for a value without a key.
QString CloudSyncWorker::StateToText(CloudStates state)
{
    const char* key = QMetaEnum::fromType<CloudStates>().valueToKey(state);
    return key ? QString::fromLatin1(key) : QString();
}

// Includes counts read from worker-owned containers. publish calls it on the worker thread before
// taking the lock.
QString CloudSyncWorker::stateToUserText(CloudStates state) const
{
    switch (state) {
    case CLOUD_IDLE: return tr("Cloud idle");
    case CLOUD_ASSURE_SESSION_DIR: return tr("Sync: Checking remote Session");
    case CLOUD_CREATE_SESSION_DIR: return tr("Sync: Creating remote Session");
    case CLOUD_SESSION_DIR_EXISTS: return tr("Sync: Remote Session exists");
    case SYNCRONIZE_ITEMS_ASSURE_DIRECTORY: return tr("Sync: Checking remote data folder");
    case CLOUD_CREATE_CATEGORY_REMOTE: return tr("Sync: Creating remote data folder");
    case CLOUD_LIST_CATEGORY_REMOTE: return tr("Sync: Listing remote items");
    case CLOUD_DOWNLOAD_META:
        return tr("Sync: Download remote index, items left: ") + QString::number(indexFilesToDownLoad.size());
    case CLOUD_MERGE_META: return tr("Sync: Merging indexes");
    case CLOUD_SYNCING: return tr("Sync: In progress, items left: ") + QString::number(syncObjects.size());
    case CLOUD_CREDENTIALS_WRONG: return tr("Error: Failed to log in, wrong credentials?");
    case CLOUD_ERROR: return tr("Error: Synchronization failed, please try again");
    }
    return QString();
}

void CloudSyncWorker::startDownloadIndex()
{
    qCDebug(cvCloud) << " Downloading WebDav index";
}

// Only logs. A true error is reported as no success.
void CloudSyncWorker::done(bool error)
{
    qCDebug(cvCloud).noquote() << "cloudSync done, success? " + QString(error ? "false" : "true");
}

// Ends a run in progress as an error with the given reason. An idle worker is left as it is.
void CloudSyncWorker::stopForSessionChange(QString reason)
{
    if (isRunState(cloudState))
        failRun(reason);
}

void CloudSyncWorker::dataTransferProgress(qint64 done, qint64 total)
{
    // A total of zero or less, meaning an unknown size, leaves progress unchanged. For example,
    // 512 of 2048 bytes gives 0.25.
    if (total > 0) {
        progress = double(done) / double(total);
        emit progressChanged();
    }
    qCDebug(cvCloud) << " tranfser progress: " << progress;
}
