/*
 * Gathers program-wide helpers: folder paths below the current storage base path, creation,
 * listing and deletion checks for session folders, edition lookups from the selectedApp setting,
 * and date, time and screen settings. One lazily built instance also owns an idle interfaces
 * thread that starts as soon as an application object exists. Session checks compare the listed
 * sessions by resolved folder paths, so links and different spellings of one folder meet. Deletion
 * goes through sessionFolderProblem, which refuses folders it must not touch before FolderRemoval
 * moves the folder aside and removes it. Session locks are taken, queried and released through
 * SessionLock.
 */
#include "CorvenHelper.h"

#include "Datalayer/FolderRemoval.h"
#include "Datalayer/SessionLock.h"
#include "Log/LoggingCategories.h"
#include "TypedSetting.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>
#include <QUrl>
#include <QtDebug>

namespace {

// Marks a session folder that the program created itself; only such a folder may be deleted.
const QString kSessionMarker = QStringLiteral(".corven-session");

// Set only when the helper is built before any application object exists. It is cleared once
// started, so the pre-routine starts it at most once.
QThread* pendingInterfacesThread = nullptr;

// The idle thread is started once an application object exists: an event loop started
// earlier only produces a warning.
void startPendingInterfacesThread()
{
    if (pendingInterfacesThread) {
        pendingInterfacesThread->start(QThread::InheritPriority);
        pendingInterfacesThread = nullptr;
    }
}

struct Edition {
    const char* appCode;
    const char* name;
    const char* modelCode;
};

// Indexed by the selectedApp number, so each entry's position is its edition number; appending
// keeps existing numbers, while reordering changes them.
const Edition kEditions[] = {
    {"MERKA", "Corven MERKA", "M1QE"},
    {"VESKA", "Corven VESKA", "V1QE"},
    {"KOLVAR", "Corven KOLVAR", "K3QE"},
    {"DRIM", "Corven DRIM", "D1QE"},
    {"Kimto", "Corven Testings", "NONE"},
    {"NURVA", "Tavrin", "M1QE"},
    {"VORDANE", "", "NONE"},
};
// Seven entries, so selections 7 to 254 fall outside the table and get the empty or "NONE"
// fallbacks below.
constexpr int kEditionCount = int(sizeof(kEditions) / sizeof(kEditions[0]));
// selectedApp values above this do not fit the edition number and name no edition.
constexpr quint8 kNoEdition = 0xFF;

// The slash-terminated prefix keeps sibling names apart: folder "/s" holds "/s/x" but not "/s2".
// Empty inputs never match, so missing folders drop out of the comparisons.
bool isSameOrAncestor(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    if (path == folder)
        return true;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

QString canonicalOrEmpty(const QString& path)
{
    // canonicalFilePath is empty for a path that does not exist, so a missing home or documents
    // folder compares as empty and matches nothing.
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

// The folder with links resolved as far as it exists; the rest as written.
QString resolvedPath(const QString& path)
{
    // Walks up until some part exists, then resolves that part and re-appends the rest. If /a
    // links to /x and /a/b/c does not exist, rest becomes b and c, and the result is /x/b/c.
    QString existing = QDir::cleanPath(path);
    QStringList rest;
    for (;;) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty()) {
            rest.prepend(canonical);
            return QDir::cleanPath(rest.join(QLatin1Char('/')));
        }
        const QFileInfo info(existing);
        // Reached the top, such as "/" or a bare relative name, without finding an existing part,
        // so the cleaned path is returned unresolved.
        if (info.path() == existing || info.fileName().isEmpty())
            return QDir::cleanPath(path);
        rest.prepend(info.fileName());
        existing = info.path();
    }
}

struct ListedSession {
    QString path;   // as listed, in local form
    QString folder; // resolved
    QString name;   // as the profile dialog shows it, without "(default)"
};

// Entries that are not local file URLs, or not absolute, are skipped, so they take no part in any
// clash or containment check.
QList<ListedSession> listedSessions(const Helper& settings)
{
    QList<ListedSession> sessions;
    for (const QString& entry : settings.getSessionSetting()) {
        const QString local = CorvenHelper::localFileFromUrl(entry);
        if (local.isEmpty() || !QDir::isAbsolutePath(local))
            continue;
        const QString path = QDir::cleanPath(local);
        sessions.append({path, resolvedPath(path), QFileInfo(path).fileName()});
    }
    return sessions;
}

QString namedSession(const ListedSession& session)
{
    return QStringLiteral("\"%1\" (%2)").arg(session.name, session.path);
}
} // namespace

// With an application already running, the thread starts at once; otherwise it is parked in
// pendingInterfacesThread for the pre-routine.
CorvenHelper::CorvenHelper()
{
    interfacesThread = new QThread;
    interfacesThread->setObjectName(QStringLiteral("InterfacesThread"));
    if (QCoreApplication::instance()) {
        interfacesThread->start(QThread::InheritPriority);
    } else {
        pendingInterfacesThread = interfacesThread;
        qAddPreRoutine(startPendingInterfacesThread);
    }
}

// The idle thread is left running on purpose: it lives until the process ends.
CorvenHelper::~CorvenHelper() = default;

// A function-local static: it is built on the first call, only once even with concurrent callers,
// and destroyed at process exit.
CorvenHelper* CorvenHelper::getInstance()
{
    static CorvenHelper instance;
    return &instance;
}

// Each folder getter appends a fixed subfolder to getBasePath on every call, so all of them follow
// a change of the base path.
QString CorvenHelper::getDataPath() { return getBasePath() + QStringLiteral("Data/"); }
QString CorvenHelper::getDevicePath() { return getBasePath() + QStringLiteral("Devices/"); }
QString CorvenHelper::getUserPath() { return getBasePath() + QStringLiteral("Users/"); }
QString CorvenHelper::getTestLogPath() { return getBasePath() + QStringLiteral("TestLog/"); }
QString CorvenHelper::getFirmwarePath() { return getBasePath() + QStringLiteral("Firmware/"); }
QString CorvenHelper::getHostSoftwarePath() { return getBasePath() + QStringLiteral("HostSoftware/"); }
QString CorvenHelper::getJsObjectPath() { return getBasePath() + QStringLiteral("JsObject/"); }
QString CorvenHelper::getCloudSyncOutDir() { return getBasePath() + QStringLiteral("CloudSync/Outgoing/"); }
QString CorvenHelper::getCloudSyncInDir() { return getBasePath() + QStringLiteral("CloudSync/Incoming/"); }
QString CorvenHelper::getJsonStoragePath() { return getBasePath() + QStringLiteral("JsonStorage/"); }
QString CorvenHelper::getCalibrationPath() { return getBasePath() + QStringLiteral("Calibration/"); }
QString CorvenHelper::getKitPath() { return getBasePath() + QStringLiteral("Kits/"); }
QString CorvenHelper::getHrBeltPath() { return getBasePath() + QStringLiteral("HeartRateBelts/"); }
QString CorvenHelper::getInterfacesPath() { return getBasePath() + QStringLiteral("Interfaces/"); }
QString CorvenHelper::getExportPath() { return getBasePath() + QStringLiteral("Exports/"); }
QString CorvenHelper::getTestSettingsPath() { return getBasePath() + QStringLiteral("TestSettings/"); }
QString CorvenHelper::getTempPath() { return getBasePath() + QStringLiteral("Temp"); }
QString CorvenHelper::getDecaAnchorPath() { return getBasePath() + QStringLiteral("DecaAnchors/"); }
QString CorvenHelper::getDecaTagPath() { return getBasePath() + QStringLiteral("DecaTags/"); }
QString CorvenHelper::getDecaPlacePath() { return getBasePath() + QStringLiteral("Places/"); }

QString CorvenHelper::getBeaconWhiteListFile()
{
    return getJsonStoragePath() + QStringLiteral("BeaconWhiteList.json");
}

QString CorvenHelper::getNurseMappingFile()
{
    return getJsonStoragePath() + QStringLiteral("NurseMapping.json");
}

QString CorvenHelper::getRoomMappingFile()
{
    return getJsonStoragePath() + QStringLiteral("RoomMapping.json");
}

QString CorvenHelper::getBinPath()
{
    return QCoreApplication::applicationDirPath();
}

QString CorvenHelper::getBinary()
{
    return QCoreApplication::applicationFilePath();
}

QString CorvenHelper::getContentPath()
{
    // Goes up from the binary's folder and back into bin, so it resolves to the binary's own
    // folder when that folder is itself named bin.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/");
}

QString CorvenHelper::getLastManualFirmwarePath() const
{
    return getSetting(QStringLiteral("LastManualFirmwarePath")).toString();
}

// The folder name carries the table's edition code, appended directly after "/Corven". An
// unparsable selectedApp reads as 0 and takes entry 0's code. A value of 255 gives an empty code,
// so the result is documents + "/Corven/Storage".
QString CorvenHelper::defaultSessionFolder(const Helper& settings)
{
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath();
    const quint8 app = selectedAppFromSetting(settings.getSetting(QStringLiteral("selectedApp")));
    return documents + QStringLiteral("/Corven") + appCodeName(app) + QStringLiteral("/Storage");
}

bool CorvenHelper::assureDirectoryExists(const QString& Path)
{
    return AssureDirectoryExists(Path);
}

bool CorvenHelper::deleteDirectoryIfExists(const QString& Path)
{
    return DeleteDirectoryIfExists(Path);
}

bool CorvenHelper::assureAllDirectoriesExist()
{
    // A session folder that does not exist yet is the program's own.
    const QString base = getBasePath();
    // One another program holds gets none of its missing folders from this one.
    if (!base.isEmpty() && !SessionLock::heldElsewhere(base).isEmpty())
        return false;
    // Only a missing base folder is created as a session and marked; an existing folder is used as
    // it stands and gets no marker here.
    if (!base.isEmpty() && !QFileInfo::exists(base))
        createSession(base);

    const QString folders[] = {getDataPath(),         getDevicePath(),     getUserPath(),
                               getTestLogPath(),      getFirmwarePath(),   getHostSoftwarePath(),
                               getJsObjectPath(),     getCloudSyncOutDir(), getCloudSyncInDir(),
                               getJsonStoragePath()};
    bool allExist = true;
    // The call comes before "&& allExist", so every folder is still attempted after one fails; the
    // result is false if any of them failed.
    for (const QString& folder : folders)
        allExist = assureDirectoryExists(folder) && allExist;
    return allExist;
}

void CorvenHelper::setSessionSetting(const QStringList& l)
{
    // An empty list also clears the selected session, so no selection points at a session that is
    // no longer listed.
    if (l.isEmpty()) {
        setSetting(QStringLiteral("sessions"), QString());
        setSetting(QStringLiteral("selectedSession"), QString());
        return;
    }
    setSetting(QStringLiteral("sessions"), l);
}

bool CorvenHelper::createSession(const QString& storagePath)
{
    // localFileFromUrl is empty for a plain path without a file scheme, so the text is then taken
    // as given.
    QString path = localFileFromUrl(storagePath);
    if (path.isEmpty())
        path = storagePath;
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        qWarning().noquote() << "Session folder must be an absolute path:" << storagePath;
        return false;
    }
    const QFileInfo info(path);
    // An existing folder counts as success but is not marked, so sessionFolderProblem will later
    // refuse to delete it; an existing file fails.
    if (info.exists())
        return info.isDir();
    if (!assureDirectoryExists(path))
        return false;

    // QSaveFile writes to a temporary file and renames it on commit, so the marker exists only
    // whole. A failed marker is logged, but the folder still counts as created.
    QSaveFile marker(QDir(path).filePath(kSessionMarker));
    if (!marker.open(QIODevice::WriteOnly)
        || marker.write("Session folder created by Corven; deleting the session removes it.\n") < 0
        || !marker.commit()) {
        qWarning().noquote() << "Could not mark session folder" << path << marker.errorString();
    }
    return true;
}

// Returns the first problem found, or an empty string. The checks run in this order: same folder
// as a listed session, then nesting either way, then the same folder name. With a session at /d/S,
// creating /d/S/inner reports that it lies inside /d/S, and creating /e/S reports the name clash.
QString CorvenHelper::sessionCreationProblem(const QString& storagePath)
{
    QString local = localFileFromUrl(storagePath);
    if (local.isEmpty())
        local = storagePath;
    const QString path = QDir::cleanPath(local);
    if (local.isEmpty() || !QDir::isAbsolutePath(path))
        return tr("Cannot create %1: it is no absolute folder path").arg(storagePath);
    const QString folder = resolvedPath(path);
    const QString name = QFileInfo(path).fileName();
    const QList<ListedSession> sessions = listedSessions(*this);
    for (const ListedSession& session : sessions) {
        // Compared after resolving links, so two spellings of one folder are caught as the same
        // session.
        if (session.folder == folder)
            return tr("Session %1 already existing").arg(path);
    }
    // A session's folder never holds another: deleting the outer one would take the inner.
    for (const ListedSession& session : sessions) {
        if (isSameOrAncestor(session.folder, folder))
            return tr("Cannot create %1: it lies inside session %2").arg(path, namedSession(session));
        if (isSameOrAncestor(folder, session.folder))
            return tr("Cannot create %1: session %2 lies inside it").arg(path, namedSession(session));
    }
    // The profile dialog names sessions by their folder's name alone.
    for (const ListedSession& session : sessions) {
        if (session.name == name)
            return tr("Cannot create %1: session %2 has that name already").arg(path, namedSession(session));
    }
    return QString();
}

QString CorvenHelper::proposedSessionLocation()
{
    // A stored last path is reused when it is absolute and is not the default folder; it is
    // returned exactly as stored, whether URL or plain path.
    const QString stored = getSetting(QStringLiteral("lastSessionPath")).toString();
    QString local = localFileFromUrl(stored);
    if (local.isEmpty())
        local = stored;
    const QString defaultFolder = QDir::cleanPath(defaultSessionFolder(*this));
    // The default is the default session's own folder, where no session may be made: beside it
    // instead, above every listed session's folder.
    if (!local.isEmpty() && QDir::isAbsolutePath(local) && QDir::cleanPath(local) != defaultFolder)
        return stored;
    QString folder = QFileInfo(defaultFolder).path();
    const QList<ListedSession> sessions = listedSessions(*this);
    // Take default folder /D/CorvenX/Storage and a listed session at /D/CorvenX: the start,
    // /D/CorvenX, lies inside that session, so folder becomes /D. The loop repeats until the
    // folder lies inside no listed session or is the root.
    for (bool inside = true; inside && !QDir(folder).isRoot();) {
        inside = false;
        for (const ListedSession& session : sessions) {
            if (isSameOrAncestor(session.folder, resolvedPath(folder))) {
                folder = QFileInfo(session.path).path();
                inside = true;
            }
        }
    }
    // Returned as a file URL, unlike the stored value, which is passed back unchanged.
    return QUrl::fromLocalFile(folder).toString();
}

bool CorvenHelper::isMarkedSession(const QString& folder)
{
    // A marker that is a symbolic link does not count, so a link cannot lend an unmarked folder
    // the mark.
    const QFileInfo marker(QDir(folder).filePath(kSessionMarker));
    return marker.isFile() && !marker.isSymLink();
}

// Returns empty when the folder may go or does not exist. It sets *refused only for this
// function's own refusals, not for the problems FolderRemoval reports.
QString CorvenHelper::sessionFolderProblem(const QString& storagePath, bool* refused)
{
    *refused = false;
    // Without a closing slash: through one, a link would be looked at as the folder it names.
    const QString path = QDir::cleanPath(localFileFromUrl(storagePath));
    if (path.isEmpty())
        return FolderRemoval::cannotDelete(storagePath, QStringLiteral("it is no local folder"));
    const QFileInfo info(path);
    // A missing folder is no problem, since there is nothing to delete. A dangling link still
    // exists as a link and goes on to be refused.
    if (!info.exists() && !info.isSymLink())
        return QString();

    QString refusal;
    const QString canonical = info.canonicalFilePath();
    const QString home = canonicalOrEmpty(QDir::homePath());
    const QString documents =
        canonicalOrEmpty(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    // Checked in this order, so a link is refused before its target is looked at, and the lock is
    // checked only on a plain folder outside the root, home and documents folders.
    if (info.isSymLink() || !info.isDir())
        refusal = QStringLiteral("it is no plain folder");
    else if (canonical == QDir::rootPath() || isSameOrAncestor(canonical, home)
             || isSameOrAncestor(canonical, documents))
        refusal = QStringLiteral("it is the root, home or documents folder or holds one of them");
    else if (!SessionLock::heldElsewhere(canonical).isEmpty())
        refusal = QStringLiteral("another program uses it");
    else if (!isMarkedSession(canonical))
        refusal = QStringLiteral("the program did not create it as a session");
    if (refusal.isEmpty()) {
        // The other listed sessions (one listed entry of this folder is the one deleted).
        QList<ListedSession> others = listedSessions(*Helper::getInstance());
        // Only the first listed entry with this folder is dropped, so a second entry naming the
        // same folder still refuses the deletion.
        for (int i = 0; i < others.size(); ++i) {
            if (others.at(i).folder == canonical) {
                others.removeAt(i);
                break;
            }
        }
        for (const ListedSession& other : qAsConst(others)) {
            if (other.folder == canonical) {
                refusal = QStringLiteral("session %1 has the same folder").arg(namedSession(other));
                break;
            }
            if (isSameOrAncestor(canonical, other.folder)) {
                refusal = QStringLiteral("it holds session %1").arg(namedSession(other));
                break;
            }
        }
    }
    if (!refusal.isEmpty()) {
        *refused = true;
        return FolderRemoval::cannotDelete(path, refusal);
    }
    // Whole or not at all: the folder itself leaves its parent, everything below leaves it.
    const QString parentStays = FolderRemoval::entriesStay(QFileInfo(canonical).path());
    if (!parentStays.isEmpty())
        return FolderRemoval::cannotDelete(path, parentStays);
    return FolderRemoval::folderStays(canonical);
}

QString CorvenHelper::sessionDeletionProblem(const QString& storagePath)
{
    bool refused = false;
    return sessionFolderProblem(storagePath, &refused);
}

// Returns a map with "deleted" and "problem". A folder that does not exist counts as deleted, with
// no problem.
QVariantMap CorvenHelper::eraseSessionFolder(const QString& storagePath)
{
    const auto result = [](bool deleted, const QString& problem) {
        return QVariantMap {{QStringLiteral("deleted"), deleted}, {QStringLiteral("problem"), problem}};
    };
    bool refused = false;
    const QString problem = sessionFolderProblem(storagePath, &refused);
    // Refusals and other problems go to different log lines. A problem for text that is not a
    // local URL is returned but not logged.
    if (refused)
        qWarning().noquote() << "Refusing to delete session folder:" << problem;
    else if (!problem.isEmpty() && !localFileFromUrl(storagePath).isEmpty())
        qWarning().noquote() << "Session folder not deleted:" << problem;
    if (!problem.isEmpty())
        return result(false, problem);
    const QFileInfo info(QDir::cleanPath(localFileFromUrl(storagePath)));
    if (!info.exists())
        return result(true, QString());
    // The session was left before its delete: its lock goes first, not with the folder.
    SessionLock::releaseIfHeld(info.canonicalFilePath());
    // Out of its place in one step: from here on the session is gone whatever stays behind,
    // and before it nothing of it has been removed.
    QString aside;
    // When the move fails, nothing has been removed, but the lock has already been released above.
    const QString stays = FolderRemoval::moveAside(info.canonicalFilePath(), &aside);
    if (!stays.isEmpty()) {
        qWarning().noquote() << "Session folder not deleted:" << stays;
        return result(false, stays);
    }
    // Once the folder has been moved, the deletion counts as done: leftovers in the aside folder
    // give deleted true, with a problem naming where they are.
    const QString kept = FolderRemoval::removeFolder(aside);
    if (kept.isEmpty())
        return result(true, QString());
    qWarning().noquote() << "Session folder moved aside but not removed whole:" << kept;
    return result(true, tr("Its folder was moved to %1, where not everything could be removed: %2").arg(aside, kept));
}

// Empty when the session is gone, even if remnants stayed in the aside folder; otherwise the
// problem text.
QString CorvenHelper::eraseSession(const QString& storagePath)
{
    const QVariantMap erased = eraseSessionFolder(storagePath);
    return erased.value(QStringLiteral("deleted")).toBool() ? QString()
                                                             : erased.value(QStringLiteral("problem")).toString();
}

// Also true when remnants stayed behind in the moved folder.
bool CorvenHelper::deleteSession(const QString& storagePath)
{
    return eraseSession(storagePath).isEmpty();
}

bool CorvenHelper::isBasePathWritable()
{
    const QString base = getBasePath();
    // A probe file of our own: a file of the user's is never touched.
    QTemporaryFile probe(base + QStringLiteral(".corven-write-check-XXXXXX"));
    // QTemporaryFile removes its file when probe goes out of scope, so the check leaves nothing
    // behind.
    const bool writable = probe.open();
    qCDebug(cvData).noquote() << "Storage " << base << " writable: " << (writable ? "true" : "false");
    return writable;
}

bool CorvenHelper::claimSession()
{
    // An empty text from SessionLock::take means no refusal, so the session was claimed.
    return SessionLock::take(getBasePath()).isEmpty();
}

QString CorvenHelper::sessionInUseProblem()
{
    return SessionLock::refusal(getBasePath());
}

QString CorvenHelper::sessionHeldElsewhere(const QString& storagePath)
{
    // Accepts either a URL or a plain path, since localFileFromUrl is empty for the latter.
    const QString local = localFileFromUrl(storagePath);
    return SessionLock::heldElsewhere(local.isEmpty() ? storagePath : local);
}

QString CorvenHelper::storageProblem()
{
    return isBasePathWritable() ? QString() : tr("Storage path not writable: ") + getBasePath();
}

QString CorvenHelper::localFileFromUrl(const QString& urlString)
{
    // Tolerant parsing accepts hand-typed text. The result is empty for anything without the file
    // scheme, including a plain path.
    return QUrl(urlString, QUrl::TolerantMode).toLocalFile();
}

// Copies files first, then recurses into subfolders, and stops at the first failure, keeping what
// was copied so far. QDir::mkdir makes only the last level, and QFile::copy does not overwrite, so
// an existing destination file makes the copy fail.
bool CorvenHelper::copyRecursively(QString sourceFolder, QString destFolder)
{
    QDir source(sourceFolder);
    if (!source.exists())
        return false;
    if (!QFileInfo::exists(destFolder))
        QDir().mkdir(destFolder);

    const QString separator = QDir::separator();
    const QStringList files = source.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : files) {
        if (!QFile::copy(sourceFolder + separator + name, destFolder + separator + name))
            return false;
    }
    // Linked folders are not followed: a link back up the tree would never end.
    const QStringList folders =
        source.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : folders) {
        if (!copyRecursively(sourceFolder + separator + name, destFolder + separator + name))
            return false;
    }
    return true;
}

// The value "2" gives 2, "abc" or an empty value gives 0, and "300" gives 255.
quint8 CorvenHelper::selectedAppFromSetting(const QVariant& value)
{
    bool ok = false;
    const qulonglong app = value.toString().toULongLong(&ok);
    if (!ok)
        return 0;
    // Large values are capped rather than wrapped, so 256 cannot turn into 0, which is a valid
    // edition.
    return app < kNoEdition ? quint8(app) : kNoEdition;
}

quint8 CorvenHelper::getSelectedApp() const
{
    return selectedAppFromSetting(getSetting(QStringLiteral("selectedApp")));
}

QString CorvenHelper::appCodeName(quint8 app)
{
    return app < kEditionCount ? QString::fromLatin1(kEditions[app].appCode) : QString();
}

QString CorvenHelper::applicationName(quint8 app)
{
    return app < kEditionCount ? QString::fromLatin1(kEditions[app].name) : QString();
}

QString CorvenHelper::getDeviceType(quint8 app)
{
    // Out-of-table selections get "NONE", the same text some table entries hold.
    return app < kEditionCount ? QString::fromLatin1(kEditions[app].modelCode)
                               : QStringLiteral("NONE");
}

QString CorvenHelper::getAppCodeName() const
{
    return appCodeName(getSelectedApp());
}

QString CorvenHelper::nameHostSoftware() const
{
    return applicationName(getSelectedApp());
}

QString CorvenHelper::getAppDeviceType() const
{
    return getDeviceType(getSelectedApp());
}

QString CorvenHelper::getPlatform() const
{
    return QStringLiteral("Linux64");
}

QString CorvenHelper::revisionHostSoftware()
{
    return QStringLiteral("7086a20");
}

QString CorvenHelper::buildDateHostSoftware()
{
    const QString date = QStringLiteral("2019.10.03.13.05.26");
    qDebug() << " Build Date Host: " << date;
    return date;
}

quint64 CorvenHelper::getMobileDeviceSerial()
{
    return 336699;
}

QString CorvenHelper::getMobileDeviceSerialString()
{
    // Base 16, with lower-case digits and no prefix.
    return QString::number(getMobileDeviceSerial(), 16);
}

QString CorvenHelper::getDateFormat() const
{
    const QVariant format = getSetting(QStringLiteral("dateFormat"));
    // Only an invalid QVariant falls back to the default format.
    return format.isValid() ? format.toString() : QStringLiteral("dd.MM.yy");
}

QString CorvenHelper::getTimeFormat() const
{
    const QVariant format = getSetting(QStringLiteral("timeFormat"));
    return format.isValid() ? format.toString() : QStringLiteral("hh:mm:ss");
}

QString CorvenHelper::getDateTimeFormat() const
{
    return getDateFormat() + QLatin1Char(' ') + getTimeFormat();
}

QString CorvenHelper::getDateTimeFilenameFormat() const
{
    // "dd.MM.yy hh:mm:ss" becomes "dd-MM-yy_hh-mm-ss", so the formatted time holds no dots,
    // slashes, colons or spaces.
    QString format = getDateTimeFormat();
    format.replace(QLatin1Char('.'), QLatin1Char('-'));
    format.replace(QLatin1Char('/'), QLatin1Char('-'));
    format.replace(QLatin1Char(':'), QLatin1Char('-'));
    format.replace(QLatin1Char(' '), QLatin1Char('_'));
    return format;
}

double CorvenHelper::getScalingFactor() const
{
    return TypedSetting::readDouble(QStringLiteral("Gui/GuiScalingFactor"), 1.0);
}

quint8 CorvenHelper::getScreenBrightness(ScreenBrightnessModes mode) const
{
    return getScreenBrightness(mode, QTime::currentTime());
}

// Modes other than DARK and BRIGHT return 255 without reading any brightness setting.
quint8 CorvenHelper::getScreenBrightness(ScreenBrightnessModes mode, const QTime& time) const
{
    const int hour = time.hour();
    const int nightBegins = TypedSetting::readInt(QStringLiteral("Screen/NightTimeBegins"));
    const int nightEnds = TypedSetting::readInt(QStringLiteral("Screen/NightTimeEnds"));
    // Night wraps past midnight: with begins 22 and ends 6, hours 22 to 23 and 0 to 5 are night,
    // and 6 to 21 are day.
    const bool night = hour >= nightBegins || hour < nightEnds;
    QString key;
    if (mode == DARK)
        key = night ? QStringLiteral("Screen/DARK_NIGHTTIME") : QStringLiteral("Screen/DARK_DAYTIME");
    else if (mode == BRIGHT)
        key = night ? QStringLiteral("Screen/BRIGHT_NIGHTTIME") : QStringLiteral("Screen/BRIGHT_DAYTIME");
    else
        return 255;
    return quint8(TypedSetting::readInt(key));
}
