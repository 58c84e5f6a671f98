#pragma once

#include "Communication/Network/CloudSyncCategoryPaths.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QNetworkReply>
#include <QPointer>
#include <QString>

class QFile;
class QSaveFile;
class QThread;
class QWebdav;
class Storable;

// One kit, device or measurement of the category a sync run works on: a local stored item,
// a remote copy (known from its downloaded metadata file) or both. synchronize() decides the
// direction, moves the zip archive (and, after an upload of it, the metadata file) through
// the shared WebDAV client and ends with syncDone(). Lives on the cloud worker's thread; the
// worker offers it every finished reply of the client. The local stored item belongs to
// another thread: what the item needs of it is read when it is given (on the stored item's
// thread), and staging reads it there through a blocking call; the files are written here.
class CloudSyncObject : public QObject
{
    Q_OBJECT
public:
    enum SyncStates { SYNC_ERROR = -1, UNCHECKED = 0, CHECKING = 1, DOWNLOADING = 2, UPLOADING = 3, SYNCED = 4 };
    Q_ENUM(SyncStates)

    enum FileHandles {
        UPLOAD_DATA_HANDLE = 0,
        DOWNLOAD_DATA_HANDLE = 1,
        RENAME_DATA_HANDLE = 2,
        UPLOAD_META_HANDLE = 3,
        DOWNLOAD_META_HANDLE = 4,
        RENAME_META_HANDLE = 5
    };
    Q_ENUM(FileHandles)

    // The values of a metadata file that sync reads.
    struct RemoteMeta
    {
        quint64 id = 0;
        quint64 changeTime = 0;
        quint8 state = 0;
    };

    // Reads the stored item: construct on the stored item's thread, then move the item.
    CloudSyncObject(QWebdav* dav, CloudSyncCategoryPaths* worker, Storable* syncStorable);
    CloudSyncObject(QWebdav* dav, CloudSyncCategoryPaths* worker, unsigned long long id,
                    unsigned long long timeStamp, unsigned char state);
    ~CloudSyncObject() override;

    SyncStates getState() const { return syncState; }
    quint64 getID() const;
    // Only to be used on the stored item's thread.
    Storable* getSyncObject() const { return syncStorable; }
    void setSyncObject(Storable* value);
    bool hasLocalItem() const { return hasLocal; }
    // Takes over the local stored item that `other` was made for.
    void adoptLocalItem(const CloudSyncObject& other);
    QDateTime getLocalChangeDate() const { return LocalChangeDate; }
    void setLocalChangeDate(const QDateTime& value) { LocalChangeDate = value; }
    QDateTime getRemoteChangeDate() const { return RemoteChangeDate; }
    void setRemoteChangeDate(const QDateTime& value) { RemoteChangeDate = value; }
    quint8 getLocalState() const { return localState; }
    quint8 getRemoteState() const { return remoteState; }

    // Metadata path first, zip second, both in the incoming folder.
    QPair<QString, QString> getInFileNames();

    // Reads a metadata file. Refuses (false, with a log line) a file that does not parse as a
    // JSON object, whose "Id" is not 1 to 16 hexadecimal digits naming a non-zero id, or whose
    // "State" is present but not a decimal number up to 255. An absent or unreadable
    // "LocalChangeTime" counts as 0.
    static bool readMetadata(const QString& path, RemoteMeta& meta);
    // An item for the remote copy that the metadata file describes, or null when the file is
    // refused or its name is not the hex id of its "Id" + ".json".
    static CloudSyncObject* fromRemoteMetadata(QWebdav* dav, CloudSyncCategoryPaths* worker,
                                               const QString& path);

public slots:
    void synchronize();
    void replyFinished(QNetworkReply* handle);
    void deleteMeasurement(QString Category, QString FileName);

signals:
    void syncDone();
    // Bytes of a transfer arrived or left.
    void transferActivity();

private:
    enum class RemoteMetaResult { Missing, Read, Refused };

    void init();
    void transition(SyncStates newState);
    RemoteMetaResult parseRemoteMeta();
    void checkSync();
    bool upload();
    bool uploadZip();
    bool uploadMeta();
    bool uploadFile(const QString& FileToTransfer, FileHandles handle, QFile*& file);
    bool loadRemoteData();
    bool ExtractIncomingToDataPath(const QString& FileName);
    bool archiveBelongsToItem(const QString& FileName, int* fileEntries) const;
    bool replaceLocalCopy(const QString& target, const QString& unpacked, const QString& previous);
    void readLocalItem(Storable* value);
    bool stageLocalItem();
    QString itemText() const;
    QString hexId() const;

    bool dataFileUploaded = false;
    bool metaFileUploaded = false;
    SyncStates syncState = UNCHECKED;
    QDateTime LocalChangeDate;
    QDateTime RemoteChangeDate;
    // Guarded: the owning service may drop the stored item while a run goes on. Read only on
    // `localThread`; the values below are copies taken there.
    QPointer<Storable> syncStorable;
    QThread* localThread = nullptr;
    bool hasLocal = false;
    quint64 localId = 0;
    QString localText;
    QString localName;
    QPair<QString, QString> localInNames;
    QPair<QString, QString> localOutNames;
    QWebdav* dav = nullptr;
    CloudSyncCategoryPaths* worker = nullptr;
    QSaveFile* ZipDownloadFile = nullptr;
    QFile* JsonUploadFile = nullptr;
    QFile* ZipUploadFile = nullptr;
    quint64 objectId = 0;
    // Guarded: the client deletes a reply some time after it has finished.
    QMap<FileHandles, QPointer<QNetworkReply>> commandHandles;
    quint8 localState = 0;
    quint8 remoteState = 0;
};
