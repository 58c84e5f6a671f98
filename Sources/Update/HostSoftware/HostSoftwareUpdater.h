#pragma once

#include "Gui/ThreadProxy.h"

#include <QFutureWatcher>
#include <QJsonArray>
#include <QSharedMemory>
#include <QString>
#include <QTimer>

#include <functional>

class FileDownloader;

// Keeps the host program up to date: reads the update server's index, downloads a newer build's
// archive and its detached signature, checks both, unpacks the archive with the system's
// "unzip", starts the updater program from it and hands it what it needs through two
// shared-memory segments; when the updater program asks, the host quits. Built as a proxy on the
// main thread whose worker is its child (so the worker also runs on the main thread; the
// "UpdaterThread" only triggers `Init`).
class HostSoftwareUpdater : public ThreadProxy
{
    Q_OBJECT
    Q_PROPERTY(bool isOutdated READ getIsOutdated NOTIFY isOutdatedChanged)
    Q_PROPERTY(QString newestBuild READ getNewestBuild NOTIFY softwareVersionsChanged)
    Q_PROPERTY(QString remoteVersionsString READ getSoftwareVersionsString NOTIFY softwareVersionsChanged)
    Q_PROPERTY(QJsonArray remoteVersionsJSON READ getSoftwareVersions NOTIFY softwareVersionsChanged)
    Q_PROPERTY(int updaterState READ getUpdaterStateInt NOTIFY updaterStateChanged)
    // Why the last check, download or unpacking stopped; empty while nothing failed.
    Q_PROPERTY(QString updaterStateText READ getUpdaterStateText NOTIFY updaterStateChanged)
public:
    enum UpdaterStates {
        Idle = 0,
        CheckingForUpdate = 1,
        WaitingToDownload = 2,
        Downloading = 3,
        Extracting = 4,
        WaitingStartUpdate = 5,
        StartingUpdater = 6,
        WaitingToConnect = 7,
        UpdaterConnected = 8
    };
    Q_ENUM(UpdaterStates)

    HostSoftwareUpdater(QObject* parent, bool isProxy);
    ~HostSoftwareUpdater() override;

    QJsonArray getSoftwareVersions() const;
    QString getSoftwareVersionsString() const;
    UpdaterStates getUpdaterState() const;
    int getUpdaterStateInt() const { return int(getUpdaterState()); }
    QString getUpdaterStateText() const;
    bool getIsOutdated() const;
    QString getNewestBuild() const;
    void setUpdaterState(UpdaterStates newState);

    QString getIndexFileUrl() const;
    QString getZipFileUrl() const;

    // The updater program's file inside the extraction folder.
    static QString updaterProgramPath();
    // Checks `archive` against its detached Ed25519 signature `signature` (64 bytes, raw or as
    // hex or base64 text) and the public key `publicKey` (hex or base64 text). Empty on success,
    // else the reason.
    static QString verifySignature(const QString& archive, const QByteArray& signature,
                                   const QString& publicKey);
    // Empty when every entry of `archive` stays inside the folder it is unpacked into and none
    // is a link, else the reason.
    static QString checkArchiveEntries(const QString& archive);
    // Removes `path` with everything below it; refuses an empty path and the file system root.
    static bool removeFolderRecursively(const QString& path);

    // Test-only: replaces the application's quit (which would end a test's event loops).
    static void setQuitFunctionForTests(std::function<void()> quit);
    // Test-only: the longest an "unzip" run may take (120 s in production).
    static void setUnzipTimeoutForTests(int ms);

public slots:
    void Init();
    void checkForUpdate();
    void startDownloadUpdate();
    void launchUpdate();
    void downloadUpdate();
    void stepStateMachine();
    void indexDownloaded();
    void zipFileDownloaded();

signals:
    void softwareVersionsChanged();
    void updaterStateChanged();
    void isOutdatedChanged();

private:
    HostSoftwareUpdater* worker() const;
    void parseIndexFile();
    void extractZip();
    void extractionDone(const QString& failure);
    void writeSharedMem();
    void readFromSharedMem();
    // Ends the current run in `Idle` with the reason shown to the user.
    void fail(const QString& reason);
    QString verifyDownloadedArchive();

    FileDownloader* indexDownloader = nullptr;
    FileDownloader* zipDownloader = nullptr;
    UpdaterStates updaterState = Idle;
    QString localIndexFile;
    QString localZipFile;
    int remoteVersionsFound = 0;
    QJsonArray remoteArray;
    QString newestBuild;
    QString newestFileName;
    bool autoUpdateToNewest = false;
    QString downloadZipFileName;
    QSharedMemory* sharedMemIn = nullptr;
    QSharedMemory* sharedMemOut = nullptr;
    bool updaterConnected = false;
    bool shutDownRequested = true;
    QString remoteFolder;
    bool isOutdated = false;
    QTimer pollTimer;

    FileDownloader* signatureDownloader = nullptr;
    QString stateText;
    bool pollTimerConnected = false;
    // Runs "unzip" on the pool and reports back on this object's thread.
    QFutureWatcher<QString> extractWatcher;
};
