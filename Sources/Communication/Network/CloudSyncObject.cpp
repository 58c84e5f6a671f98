/*
 * Runs the sync of one item as a small state machine. synchronize() restarts at UNCHECKED, which
 * reads the downloaded metadata and moves on to CHECKING, UPLOADING, DOWNLOADING or SYNC_ERROR;
 * checkSync() then compares state and change time to pick a direction. Transfers go through the
 * WebDAV client and are recorded in commandHandles, and replyFinished() matches each finished
 * reply to its handle, frees that reply's file and advances the state. An upload sends the zip
 * first and the metadata only once the zip was stored. A download is checked entry by entry,
 * unpacked into a temporary folder and swapped in by renames that are undone on failure.
 */
#include "Communication/Network/CloudSyncObject.h"

#include "Communication/Network/ThreadCall.h"
#include "Communication/Network/webdav/QWebdav.h"
#include "CorvenHelper.h"
#include "Datalayer/CloudStaging.h"
#include "Datalayer/Storable.h"
#include "Datalayer/ZipArchive.h"
#include "Log/LoggingCategories.h"

#include <quazip.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtDebug>

#include <cstdio>

namespace {

// Lower-case hex with no prefix or padding, so id 0x1A2B gives "1a2b". File names are compared
// against this exact text.
QString hexText(quint64 id)
{
    return QString::number(id, 16);
}

quint64 secondsOf(const QDateTime& time)
{
    // An invalid time and any time before the epoch both count as 0 seconds, so checkSync treats
    // them as the oldest.
    return time.isValid() ? quint64(qMax<qint64>(0, time.toSecsSinceEpoch())) : 0;
}

// A JSON string of decimal digits; `ok` false for any other value.
quint64 decimalValue(const QJsonValue& value, bool* ok)
{
    const QString text = value.toString();
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,20}$"));
    *ok = value.isString() && digits.match(text).hasMatch();
    // Twenty digits can exceed quint64 (for example 99999999999999999999); toULongLong then clears
    // `ok` and the result is 0.
    return *ok ? text.toULongLong(ok) : 0;
}

} // namespace

CloudSyncObject::CloudSyncObject(QWebdav* dav, CloudSyncCategoryPaths* worker, Storable* syncStorable)
    : dav(dav), worker(worker)
{
    // init() sets the defaults first; readLocalItem then copies the item's values, or leaves the
    // object remote-only when the item is null.
    init();
    readLocalItem(syncStorable);
}

CloudSyncObject::CloudSyncObject(QWebdav* dav, CloudSyncCategoryPaths* worker, unsigned long long id,
                                 unsigned long long timeStamp, unsigned char state)
    : dav(dav), worker(worker)
{
    init();
    objectId = id;
    // The time stamp is seconds since the epoch in UTC, held in local time. secondsOf turns it
    // back into the same seconds for comparison.
    RemoteChangeDate = QDateTime::fromSecsSinceEpoch(qint64(timeStamp), Qt::UTC).toLocalTime();
    remoteState = state;
}

CloudSyncObject::~CloudSyncObject()
{
    // An upload still running reads from its file: the file then goes with the reply. The
    // client guards a download target itself, and an uncommitted save file writes nothing.
    const auto release = [this](QFile*& file, FileHandles handle) {
        QNetworkReply* reply = commandHandles.value(handle);
        if (file && reply && !reply->isFinished())
            file->setParent(reply);
        else
            delete file;
        // Cleared so that the later deletes and the end of the destructor never touch this file
        // again.
        file = nullptr;
    };
    release(ZipUploadFile, UPLOAD_DATA_HANDLE);
    release(JsonUploadFile, UPLOAD_META_HANDLE);
    delete ZipDownloadFile;
}

void CloudSyncObject::init()
{
    syncState = UNCHECKED;
    dataFileUploaded = false;
    metaFileUploaded = false;
    objectId = 0;
}

quint64 CloudSyncObject::getID() const
{
    // Once a local item is known or adopted, its id replaces the id read from the remote metadata.
    return hasLocal ? localId : objectId;
}

void CloudSyncObject::readLocalItem(Storable* value)
{
    syncStorable = value;
    hasLocal = value != nullptr;
    if (!value)
        return;
    // Remembered so that stageLocalItem can later read the item on its own thread.
    localThread = value->thread();
    localId = value->getId();
    localName = value->displayName();
    // Ends with a space so that hexId() can be appended directly in the log lines.
    localText = value->entityName() + QLatin1Char(' ') + localName + QLatin1Char(' ');
    localInNames = value->getInSyncFileNames();
    localOutNames = value->getOutSyncFileNames();
    LocalChangeDate = value->getLastModification();
    localState = value->getStorableState();
}

void CloudSyncObject::setSyncObject(Storable* value)
{
    readLocalItem(value);
}

void CloudSyncObject::adoptLocalItem(const CloudSyncObject& other)
{
    // Nothing changes when `other` has no local item. The remote values of this object (objectId,
    // RemoteChangeDate, remoteState) are kept either way.
    if (!other.hasLocal)
        return;
    syncStorable = other.syncStorable;
    localThread = other.localThread;
    hasLocal = true;
    localId = other.localId;
    localName = other.localName;
    localText = other.localText;
    localInNames = other.localInNames;
    localOutNames = other.localOutNames;
    LocalChangeDate = other.LocalChangeDate;
    localState = other.localState;
}

bool CloudSyncObject::stageLocalItem()
{
    CloudStaging staging;
    bool present = false;
    // A guarded copy, so the check inside the blocking call sees whether the item was dropped
    // meanwhile.
    const QPointer<Storable> storable = syncStorable;
    // Only the item's own values are read on its thread; the archive is written here.
    const bool ran = ThreadCall::runOn(localThread, [&]() {
        if (storable) {
            staging = CloudStaging::of(storable);
            present = true;
        }
    });
    // `ran` false means the call did not run on the item's thread; `present` false means the item
    // was gone. In both cases nothing is staged.
    if (!ran || !present) {
        qCDebug(cvCloud).noquote() << "Stored item gone before staging: " + hexId();
        return false;
    }
    return staging.write();
}

QString CloudSyncObject::hexId() const
{
    return hexText(getID());
}

QString CloudSyncObject::itemText() const
{
    // Empty for a remote-only object, so its log lines show only the id.
    return hasLocal ? localText : QString();
}

QPair<QString, QString> CloudSyncObject::getInFileNames()
{
    if (hasLocal)
        return localInNames;
    // A remote-only object uses the category's local folder with the hex id as stem, joined
    // without a separator: id 0x1a2b gives <folder>1a2b.json and <folder>1a2b.zip.
    const QString stem = worker->getLocalCategoryFolder() + hexId();
    return qMakePair(stem + QStringLiteral(".json"), stem + QStringLiteral(".zip"));
}

bool CloudSyncObject::readMetadata(const QString& path, RemoteMeta& meta)
{
    QFile file(path);
    // A missing or unreadable file is refused without a log line.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    file.close();

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError) {
        qCDebug(cvCloud).noquote() << "Error parsing file from cloud: " + error.errorString();
        return false;
    }
    if (!document.isObject()) {
        qCDebug(cvCloud).noquote() << "Error parsing file from cloud: not an object: " + path;
        return false;
    }
    const QJsonObject object = document.object();

    // The id names files: only plain hexadecimal digits are accepted.
    static const QRegularExpression hexDigits(QStringLiteral("^[0-9a-fA-F]{1,16}$"));
    const QJsonValue id = object.value(QStringLiteral("Id"));
    bool ok = id.isString() && hexDigits.match(id.toString()).hasMatch();
    // Parsed as base 16. Sixteen digits always fit in quint64, and the zero check also refuses
    // "0000".
    const quint64 idValue = ok ? id.toString().toULongLong(&ok, 16) : 0;
    if (!ok || idValue == 0) {
        qCDebug(cvCloud).noquote() << "Refused cloud metadata with a bad id: " + path;
        return false;
    }

    quint64 stateValue = 0;
    // An absent State counts as 0; a present one must be a decimal string.
    if (object.contains(QStringLiteral("State"))) {
        stateValue = decimalValue(object.value(QStringLiteral("State")), &ok);
        if (!ok || stateValue > 0xff) {
            qCDebug(cvCloud).noquote() << "Refused cloud metadata with a bad state: " + path;
            return false;
        }
    }

    meta.id = idValue;
    meta.changeTime = decimalValue(object.value(QStringLiteral("LocalChangeTime")), &ok);
    meta.state = quint8(stateValue);
    return true;
}

CloudSyncObject* CloudSyncObject::fromRemoteMetadata(QWebdav* dav, CloudSyncCategoryPaths* worker,
                                                     const QString& path)
{
    RemoteMeta meta;
    if (!readMetadata(path, meta))
        return nullptr;
    // The name must be exactly the lower-case hex id, so "1A2B.json" or "01a2b.json" is refused
    // even when its Id is 1a2b.
    if (QFileInfo(path).fileName() != hexText(meta.id) + QStringLiteral(".json")) {
        qCDebug(cvCloud).noquote() << "Refused cloud metadata of another id: " + path;
        return nullptr;
    }
    // The returned object has no parent; the caller owns it.
    return new CloudSyncObject(dav, worker, meta.id, meta.changeTime, meta.state);
}

CloudSyncObject::RemoteMetaResult CloudSyncObject::parseRemoteMeta()
{
    // Reads localInNames directly, so it is meant for an object with a local item; transition
    // calls it only when hasLocal is set.
    const QString path = localInNames.first;
    if (!QFile::exists(path))
        return RemoteMetaResult::Missing;
    RemoteMeta meta;
    if (!readMetadata(path, meta))
        return RemoteMetaResult::Refused;
    // A file at this item's path that names another id is refused rather than taken as this item's
    // remote copy.
    if (meta.id != getID()) {
        qCDebug(cvCloud).noquote() << "Refused cloud metadata of another id: " + path;
        return RemoteMetaResult::Refused;
    }
    RemoteChangeDate = QDateTime::fromSecsSinceEpoch(qint64(meta.changeTime), Qt::UTC).toLocalTime();
    return RemoteMetaResult::Read;
}

void CloudSyncObject::synchronize()
{
    // Restarting at UNCHECKED clears both upload flags and re-reads the remote metadata, so each
    // new run starts from scratch.
    transition(UNCHECKED);
}

void CloudSyncObject::transition(SyncStates newState)
{
    // The state is set before acting, so replyFinished sees UPLOADING. States chain through
    // recursive calls, for example UNCHECKED -> CHECKING -> UPLOADING within one call. The chain
    // stops at a state that waits for a reply or at one that emits syncDone.
    syncState = newState;
    switch (newState) {
    case UNCHECKED:
        dataFileUploaded = false;
        metaFileUploaded = false;
        if (hasLocal) {
            qCDebug(cvCloud).noquote() << "UNCHECKED: " + itemText() + hexId();
            switch (parseRemoteMeta()) {
            case RemoteMetaResult::Read:
                transition(CHECKING);
                break;
            case RemoteMetaResult::Missing:
                transition(UPLOADING);
                break;
            case RemoteMetaResult::Refused:
                // A remote copy we cannot read must not be overwritten blindly.
                transition(SYNC_ERROR);
                break;
            }
        } else if (getID() == 0) {
            // A remote-only object with id 0 cannot name its files, so it ends in an error.
            transition(SYNC_ERROR);
        } else {
            transition(DOWNLOADING);
        }
        break;
    case CHECKING:
        if (hasLocal)
            qCDebug(cvCloud).noquote() << "CHECKING: " + itemText() + hexId();
        checkSync();
        break;
    case DOWNLOADING:
        qCDebug(cvCloud).noquote() << "DOWNLOADING: " + itemText() + hexId();
        if (!loadRemoteData())
            transition(SYNC_ERROR);
        break;
    case UPLOADING:
        qCDebug(cvCloud).noquote() << "UPLOADING: " + itemText() + hexId();
        // Checked in order: with no stored item there is nothing to stage, and with nothing staged
        // there is nothing to send.
        if (!hasLocal || !stageLocalItem() || !upload())
            transition(SYNC_ERROR);
        break;
    case SYNCED:
        qCDebug(cvCloud).noquote() << "SYNCED: " + itemText() + hexId();
        emit syncDone();
        break;
    case SYNC_ERROR:
        qCDebug(cvCloud).noquote() << "SYNC_ERROR: " + itemText() + hexId();
        // Both end states emit the same signal, so a listener must call getState() to tell success
        // from failure.
        emit syncDone();
        break;
    }
}

void CloudSyncObject::checkSync()
{
    const quint64 localTS = secondsOf(LocalChangeDate);
    const quint64 remoteTS = secondsOf(RemoteChangeDate);
    const QString name = hasLocal ? localName : hexId();

    // State outranks time, and seconds decide only when the states are equal. For example, local
    // state 2 at 100 s against remote state 2 at 90 s uploads. A remote state of 3 downloads
    // whatever the times are. Equal states and equal seconds count as synced.
    if (remoteState < localState || (remoteState == localState && remoteTS < localTS)) {
        qCDebug(cvCloud).noquote() << "Cloud Sync object: " + name + "needs a upload. local object"
                                          + QString::number(qint64(localTS - remoteTS)) + "seconds newer. local ts:"
                                          + QString::number(localTS) + "remote ts:" + QString::number(remoteTS);
        transition(UPLOADING);
    } else if (localState < remoteState || (remoteState == localState && localTS < remoteTS)) {
        qCDebug(cvCloud).noquote() << "Cloud Sync object: " + name + "needs a download. remote object"
                                          + QString::number(qint64(remoteTS - localTS)) + "seconds newer. local ts:"
                                          + QString::number(localTS) + "remote ts:" + QString::number(remoteTS);
        transition(DOWNLOADING);
    } else {
        qCDebug(cvCloud).noquote() << "Cloud Sync object: " + name + "is synced";
        transition(SYNCED);
    }
}

bool CloudSyncObject::upload()
{
    // Only the zip is sent here; replyFinished sends the metadata once the zip is stored.
    return uploadZip();
}

bool CloudSyncObject::uploadZip()
{
    const bool sent = uploadFile(localOutNames.second, UPLOAD_DATA_HANDLE, ZipUploadFile);
    qCDebug(cvCloud) << " zip upload handle: " << commandHandles.value(UPLOAD_DATA_HANDLE);
    return sent;
}

bool CloudSyncObject::uploadMeta()
{
    const bool sent = uploadFile(localOutNames.first, UPLOAD_META_HANDLE, JsonUploadFile);
    qCDebug(cvCloud) << " JSON upload handle: " << commandHandles.value(UPLOAD_META_HANDLE);
    return sent;
}

bool CloudSyncObject::uploadFile(const QString& FileToTransfer, FileHandles handle, QFile*& file)
{
    // A file left from an earlier transfer in this slot is deleted first.
    delete file;
    file = new QFile(FileToTransfer);
    if (!file->open(QIODevice::ReadOnly)) {
        qCDebug(cvUpload).noquote() << "Failed to open file: " + FileToTransfer
                                           + " for reading when trying to upload";
        delete file;
        file = nullptr;
        return false;
    }
    // The remote path is the category's remote folder plus the local file name, joined without a
    // separator.
    const QString remotePath = worker->getRemoteCategoryFolder() + QFileInfo(FileToTransfer).fileName();
    // The reply reads from `file` while it runs, so the file stays alive until replyFinished or
    // the destructor frees it.
    QNetworkReply* reply = dav->put(remotePath, file);
    if (reply)
        connect(reply, &QNetworkReply::uploadProgress, this, &CloudSyncObject::transferActivity);
    // A null reply is stored too; the false result sends the caller to SYNC_ERROR.
    commandHandles.insert(handle, reply);
    qCDebug(cvCloud) << " upload handle: " << reply;
    return reply != nullptr;
}

bool CloudSyncObject::loadRemoteData()
{
    // The incoming zip path; its file name is also the remote name under the category's remote
    // folder.
    const QString path = getInFileNames().second;
    CorvenHelper::assureDirectoryExists(QFileInfo(path).absolutePath());
    // Whatever an earlier run left must never pass for this download's archive.
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        qCDebug(cvCloud).noquote() << " Error removing stale download: " + path;
        return false;
    }
    delete ZipDownloadFile;
    // QSaveFile writes to a temporary file, and `path` itself only appears when the save is
    // committed.
    ZipDownloadFile = new QSaveFile(path);
    if (!ZipDownloadFile->open(QIODevice::WriteOnly)) {
        qCDebug(cvCloud).noquote() << " Error opening file for download: " + path;
        delete ZipDownloadFile;
        ZipDownloadFile = nullptr;
        return false;
    }
    QNetworkReply* reply = dav->get(worker->getRemoteCategoryFolder() + QFileInfo(path).fileName(), ZipDownloadFile);
    if (reply)
        connect(reply, &QNetworkReply::downloadProgress, this, &CloudSyncObject::transferActivity);
    commandHandles.insert(DOWNLOAD_DATA_HANDLE, reply);
    qCDebug(cvCloud) << " download handle: " << reply;
    return reply != nullptr;
}

bool CloudSyncObject::archiveBelongsToItem(const QString& FileName, int* fileEntries) const
{
    QuaZip zip(FileName);
    if (!zip.open(QuaZip::mdUnzip)) {
        qCDebug(cvCloud).noquote() << "Refused unreadable archive: " + FileName;
        return false;
    }
    const QStringList names = zip.getFileNameList();
    zip.close();
    if (names.isEmpty()) {
        qCDebug(cvCloud).noquote() << "Refused empty archive: " + FileName;
        return false;
    }
    // Entries are the item's own file ("<id>.<ending>", devices "<id>_<address>.<ending>")
    // and its data folder "<id>/..."; nothing else may be touched by a download.
    const QString id = hexId();
    *fileEntries = 0;
    // For id "1a2b", the entries "1a2b.tsm", "1a2b_3.json" and "1a2b/x.bin" pass. "1a2bc.tsm",
    // "other/1a2b.tsm" and "1a2b/../x" are refused.
    for (const QString& name : names) {
        const QStringList parts = name.split(QLatin1Char('/'));
        const QString first = parts.first();
        const bool ownName = first == id
                             || (first.startsWith(id) && (first.at(id.size()) == QLatin1Char('.')
                                                          || first.at(id.size()) == QLatin1Char('_')));
        // Backslashes, drive colons and "." or ".." segments are refused, so each entry stays a
        // plain relative path under the item's own name.
        const bool plain = !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char(':'))
                           && !parts.contains(QStringLiteral("..")) && !parts.contains(QStringLiteral("."));
        if (!ownName || !plain) {
            qCDebug(cvCloud).noquote() << "Refused archive with a foreign entry: " + FileName + " entry: " + name;
            return false;
        }
        // Folder entries, which end in "/", pass but are not counted; extraction must produce
        // exactly this many files.
        if (!name.endsWith(QLatin1Char('/')))
            ++*fileEntries;
    }
    return true;
}

bool CloudSyncObject::ExtractIncomingToDataPath(const QString& FileName)
{
    const QString Category = worker->getLocalCategoryName();
    int fileEntries = 0;
    // An empty category would make the target the base path itself, so it is refused.
    if (Category.isEmpty() || !archiveBelongsToItem(FileName, &fileEntries))
        return false;
    // Unpacked whole and checked (every entry's CRC) beside the session's files before the
    // local copy is touched; the same file system, so the copy is then swapped by renames.
    QTemporaryDir work(CorvenHelper::getCloudSyncInDir() + QStringLiteral("unpack-XXXXXX"));
    if (!work.isValid()) {
        qCDebug(cvCloud).noquote() << "No folder to unpack into: " + work.errorString();
        return false;
    }
    // `work` removes its folder, including "new" and "previous", when it goes out of scope. The
    // old copy moved aside is therefore discarded only after the swap has returned.
    const QString unpacked = work.path() + QStringLiteral("/new");
    const QStringList extracted = ZipArchive::extractDirInside(FileName, unpacked);
    // An archive that holds only folder entries gives 0 files and is refused as well.
    if (fileEntries == 0 || extracted.size() != fileEntries) {
        qCDebug(cvCloud).noquote() << "Refused archive with a damaged entry: " + FileName;
        return false;
    }
    return replaceLocalCopy(CorvenHelper::getBasePath() + Category, unpacked, work.path() + QStringLiteral("/previous"));
}

namespace {

// Creates the target's parent folders first; returns false when that or the rename fails.
bool renameOver(const QString& from, const QString& to)
{
    // rename(2) replaces a file in one step; QFile::rename refuses an existing target.
    return QDir().mkpath(QFileInfo(to).absolutePath())
           && std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

// Each move is recorded once it succeeds. rollBack therefore removes the files that came in, then
// renames the moved-aside files back in reverse order. On success the old copy is left under
// `previous`.
bool CloudSyncObject::replaceLocalCopy(const QString& target, const QString& unpacked, const QString& previous)
{
    const QDir targetDir(target);
    const QDir unpackedDir(unpacked);
    const QDir previousDir(previous);
    // What moves aside (to be put back on failure) and what moves in (to be removed then).
    QList<QPair<QString, QString>> movedAside;
    QStringList movedIn;
    const auto rollBack = [&]() {
        for (const QString& path : qAsConst(movedIn))
            QFile::remove(path);
        for (auto it = movedAside.crbegin(); it != movedAside.crend(); ++it)
            renameOver(it->second, it->first);
        qCDebug(cvCloud).noquote() << "Could not replace the local copy of " + hexId() + ", kept it";
        return false;
    };
    const auto moveAside = [&](const QString& path) {
        // The kept path mirrors the target's layout: <target>/1a2b/x.bin goes to
        // <previous>/1a2b/x.bin.
        const QString keep = previousDir.absoluteFilePath(targetDir.relativeFilePath(path));
        if (!renameOver(path, keep))
            return false;
        movedAside.append(qMakePair(path, keep));
        return true;
    };

    // For Data the old folder and .tsm file go aside whole, so files missing from the archive do
    // not survive. Other categories replace only the files the archive brings.
    if (worker->getLocalCategoryName() == QStringLiteral("Data")) {
        // A measurement is replaced whole: its data folder and its file.
        const QString folder = targetDir.absoluteFilePath(hexId());
        const QString file = targetDir.absoluteFilePath(hexId() + QStringLiteral(".tsm"));
        qDebug().noquote() << "erasing existing measurement: " + folder;
        for (const QString& path : {folder, file}) {
            if (QFileInfo::exists(path) && !moveAside(path))
                return rollBack();
        }
    }
    // Hidden files are moved too. Only files are iterated, and renameOver creates the folders they
    // need.
    QDirIterator it(unpacked, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString from = it.next();
        const QString to = targetDir.absoluteFilePath(unpackedDir.relativeFilePath(from));
        // An existing file is moved aside first so that rollBack can restore it.
        if (QFileInfo::exists(to) && !moveAside(to))
            return rollBack();
        if (!renameOver(from, to))
            return rollBack();
        // Recorded only after the rename succeeds, so rollBack never removes a file it did not
        // place.
        movedIn.append(to);
    }
    return true;
}

void CloudSyncObject::deleteMeasurement(QString Category, QString FileName)
{
    // The base name runs up to the first dot, so "1a2b.tsm.zip" gives "1a2b". The folder is
    // removed under the category, the .tsm file under the data path.
    const QString baseName = QFileInfo(FileName).baseName();
    // An empty name would name the whole category folder.
    if (baseName.isEmpty() || Category.isEmpty())
        return;
    const QString folder = CorvenHelper::getBasePath() + Category + QLatin1Char('/') + baseName;
    qDebug().noquote() << "erasing existing measurement: " + folder;
    QDir(folder).removeRecursively();
    QFile::remove(CorvenHelper::getDataPath() + baseName + QStringLiteral(".tsm"));
}

void CloudSyncObject::replyFinished(QNetworkReply* handle)
{
    if (!handle)
        return;
    const bool failed = handle->error() != QNetworkReply::NoError;
    bool own = false;
    // Every finished reply of the shared client arrives here, and replies of other objects are
    // ignored. Entries whose reply was already deleted are null and cannot match.
    for (const QPointer<QNetworkReply>& reply : qAsConst(commandHandles))
        own = own || reply == handle;
    if (!own)
        return;
    if (failed)
        qDebug().noquote() << "Reply error: " + handle->errorString();

    if (commandHandles.value(DOWNLOAD_DATA_HANDLE) == handle) {
        // Removed before the state changes, so a repeated delivery of the same reply is no longer
        // recognised as this object's own.
        commandHandles.remove(DOWNLOAD_DATA_HANDLE);
        const QString path = getInFileNames().second;
        qDebug() << " Delete zipfile Handle " << ZipDownloadFile << " for file: " << path;
        // The save file is released before the archive at `path` is checked and read.
        delete ZipDownloadFile;
        ZipDownloadFile = nullptr;
        // Only a 2xx answer brings the archive; a redirect or "not modified" carries no
        // network error, and the client then wrote nothing.
        const int status = handle->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The file must also exist at `path`, besides the 2xx status and the absence of an error.
        const bool delivered = !failed && status >= 200 && status < 300 && QFileInfo(path).isFile();
        if (!delivered) {
            if (!failed)
                qCDebug(cvCloud).noquote() << "No archive delivered, HTTP status " + QString::number(status) + ": " + path;
            transition(SYNC_ERROR);
        } else {
            qCDebug(cvCloud).noquote() << "Extraction Zip File: " + path;
            // The outcome of extraction alone decides between SYNCED and SYNC_ERROR.
            transition(ExtractIncomingToDataPath(path) ? SYNCED : SYNC_ERROR);
        }
        return;
    }

    // As for the download, only a 2xx answer stored the file: a redirect (to a storage node,
    // to a login page) carries no network error, and the server kept nothing.
    const int status = handle->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool stored = !failed && status >= 200 && status < 300;
    if (!failed && !stored)
        qCDebug(cvCloud).noquote() << "Upload not stored, HTTP status " + QString::number(status) + ": "
                                          + handle->url().path();

    if (commandHandles.value(UPLOAD_DATA_HANDLE) == handle) {
        qCDebug(cvCloud) << " Upload Zip File success? " << (stored ? "true" : "false");
        // Set from the status, so a failed zip leaves the flag false and the final check cannot
        // pass.
        dataFileUploaded = stored;
        commandHandles.remove(UPLOAD_DATA_HANDLE);
        delete ZipUploadFile;
        ZipUploadFile = nullptr;
        // The metadata goes only after its zip, so it never announces a missing archive.
        if (!stored || !uploadMeta()) {
            transition(SYNC_ERROR);
            return;
        }
    } else if (commandHandles.value(UPLOAD_META_HANDLE) == handle) {
        qCDebug(cvCloud) << " Upload Meta File success? " << (stored ? "true" : "false");
        // The metadata reply can only come after the zip was stored, since uploadMeta runs only
        // from the zip branch above.
        metaFileUploaded = stored;
        commandHandles.remove(UPLOAD_META_HANDLE);
        delete JsonUploadFile;
        JsonUploadFile = nullptr;
        if (!stored) {
            transition(SYNC_ERROR);
            return;
        }
    }

    // Reached on the metadata reply, when both flags are set. The state check keeps a late reply
    // from marking a run that has already ended.
    if (syncState == UPLOADING && metaFileUploaded && dataFileUploaded)
        transition(SYNCED);
}
