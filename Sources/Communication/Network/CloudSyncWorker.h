#pragma once

#include "Communication/Network/CloudSyncCategoryPaths.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <map>

class CloudSyncObject;
class DeviceManager;
class KitModel;
class MeasurementController;
class QNetworkReply;
class QProcess;
class QSaveFile;
class QThread;
class QTimer;
class QWebdav;
class QWebdavDirParser;
class Storable;

// Engine of cloud synchronisation, on its own thread: pings the WebDAV host, and on request
// runs one synchronisation (remote folders, metadata, item table, transfers) category by
// category. The main thread's services are reached only through blocking queued calls; the
// values the facade reads are copies kept under `publishedLock`.
class CloudSyncWorker : public QObject, public CloudSyncCategoryPaths
{
    Q_OBJECT
public:
    enum CloudStates {
        CLOUD_IDLE = 0,
        CLOUD_ASSURE_SESSION_DIR = 1,
        CLOUD_CREATE_SESSION_DIR = 3,
        CLOUD_SESSION_DIR_EXISTS = 4,
        SYNCRONIZE_ITEMS_ASSURE_DIRECTORY = 5,
        CLOUD_CREATE_CATEGORY_REMOTE = 6,
        CLOUD_LIST_CATEGORY_REMOTE = 7,
        CLOUD_DOWNLOAD_META = 8,
        CLOUD_MERGE_META = 9,
        CLOUD_SYNCING = 10,
        CLOUD_CREDENTIALS_WRONG = 11,
        // A request failed or the run stalled: the run ended without finishing.
        CLOUD_ERROR = 12
    };
    Q_ENUM(CloudStates)

    enum syncCategories { DEVICES = 0, KITS = 1, DATA = 2 };
    Q_ENUM(syncCategories)

    struct cloudSyncCategory
    {
        QString Name;
        QString Directory;
    };

    CloudSyncWorker(MeasurementController* measurementManager, DeviceManager* devManager, KitModel* kitModel);
    ~CloudSyncWorker() override;

    void registerWorkerThread(QThread* workerThread, QString ThreadName);

    // Time limits are multiplied by this (tests only).
    static void setTimeScaleForTests(double factor);
    // A run ends in CLOUD_ERROR after this long without any progress.
    static int stallLimitMs();

    // Main thread or any: read copies under a lock.
    double getProgress();
    bool getOnline();
    QString getStateString();
    QString getCategoryString();
    // A synchronisation run is going (its transfers read and write the session's files).
    bool isSyncRunning() const { return runActive.load(); }

    // Worker thread.
    QString getLocalCategoryName() override;
    QString getLocalCategoryFolder() override;
    QString getRemoteCategoryFolder() override;

    // Removes and recreates the incoming and outgoing cache folders.
    static void clearCache();
    // True when `host` may be handed to ping: a host name or an address, nothing an option
    // or a second argument could be made of.
    static bool isValidPingTarget(const QString& host);

public slots:
    void init();
    void setEnabled(bool enabled);
    void checkStart();
    void onlineStateChanged(bool isOnline);
    void printList();
    void printError(QString errorMsg);
    void replyFinished(QNetworkReply* reply);
    void workQueue();
    void indexDownLoadComplete();
    void startDownloadIndex();
    void done(bool error);
    void dataTransferProgress(qint64 done, qint64 total);
    // The session is being left: a run going ends now, its transfers aborted, and nothing it
    // fetched is put into the session folder afterwards.
    void stopForSessionChange(QString reason);

private slots:
    void autoSync();
    void checkConnectivity();
    void pingFinished(int exitCode);
    void setupDavConnection();
    void stalled();
    void shutdown();

signals:
    void onlineChanged();
    void progressChanged();
    void stateStringChanged();
    void syncComplete();
    void categoryChanged();
    void measurementsFromCloudJSONChanged();
    void indexDownloadComplete();

private:
    void transition(CloudStates newState);
    void enterState(CloudStates state);
    void clearStates();
    void releaseItems();
    void setCategory(syncCategories category);
    void failRun(const QString& reason);
    void downloadIndexFile(const QString& Name);
    void autoSyncLocalToRemote();
    void mergeSyncObject(CloudSyncObject* syncItem);
    void checkNextCategory();
    void requestReload(syncCategories category);
    void touchRun();
    void publish();
    void abortRequests();
    static bool isRunState(CloudStates state);
    bool listingSucceeded(const QString& path);
    QString sessionName() const;
    QString categoryWord() const;
    QString stateToUserText(CloudStates state) const;
    static QString StateToText(CloudStates state);
    static QString categoryText(syncCategories category);

    QProcess* pingProcess = nullptr;
    QTimer* pingTimer = nullptr;
    MeasurementController* measurementManager = nullptr;
    DeviceManager* devManager = nullptr;
    KitModel* kitModel = nullptr;
    std::map<quint64, CloudSyncObject*> syncObjects;
    QString remoteUrl;
    bool isOnline = false;
    QMutex* syncMutex = nullptr;
    QSet<QString> indexFilesToDownLoad;
    QThread* workerThread = nullptr;
    QPointer<QNetworkReply> currentDownloadHandle;
    QPointer<QNetworkReply> currentMkDirHandle;
    QMap<QNetworkReply*, QSaveFile*> downloadFiles;
    double progress = 0;
    bool isEnabled = false;
    CloudStates cloudState = CLOUD_IDLE;
    QWebdav* dav = nullptr;
    QWebdavDirParser* dirParser = nullptr;
    QMap<quint16, cloudSyncCategory> syncCategoriesMap;
    syncCategories currentSyncCategory = KITS;

    // Listings: the path and outcome of the last PROPFIND reply, the folders created this run.
    QString lastListingPath;
    bool lastListingOk = false;
    QSet<QString> createdFolders;
    // Ends a run that makes no progress.
    QTimer* stallTimer = nullptr;
    // Queue steps go through the event loop, so a long run of finished items does not nest.
    bool queueStepPending = false;

    std::atomic<bool> runActive{false};
    QMutex publishedLock;
    bool publishedOnline = false;
    double publishedProgress = 0;
    QString publishedState;
    QString publishedCategory;
};
