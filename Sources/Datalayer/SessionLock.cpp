#include "Datalayer/SessionLock.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QtDebug>

#include <memory>

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const QString SessionLock::fileName = QStringLiteral(".corven-session.lock");

namespace {
QMutex stateLock;
std::unique_ptr<QLockFile> held;
// Clean paths without a closing slash.
QString heldFolder;
QString refusedFolder;
// What the refusal of refusedFolder says.
QString refusedText;
QString unlockable;
QString kept;
QAtomicInt keeping(0);

QString clean(const QString& path)
{
    return QDir::cleanPath(path);
}

bool within(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

QString lockPath(const QString& folder)
{
    return folder + QLatin1Char('/') + SessionLock::fileName;
}

// A lock file nobody keeps locked is stale, whatever process it names (a killed program, a copy
// of the folder made while its program ran). Not an empty one made just now: its maker locks it
// right after making it and writes into it only then. Removers take turns (".rmlock", as
// QLockFile does), and only the file looked at goes, not one made meanwhile in its place.
bool removeUnheldLockFile(const QString& path)
{
    QLockFile remover(path + QStringLiteral(".rmlock"));
    if (!remover.tryLock(0))
        return false;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened = {};
    struct stat now = {};
    const bool stale = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)
                       && (opened.st_size > 0 || std::time(nullptr) - opened.st_mtime > 60)
                       && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(name.constData(), &now) == 0
                       && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino;
    const bool removed = stale && ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}

// Why the entry at the lock file's place can be no lock (a folder, a link, a pipe); empty when
// it is a plain file or none is there.
QString lockEntryProblem(const QString& folder)
{
    struct stat entry = {};
    if (::lstat(QFile::encodeName(lockPath(folder)).constData(), &entry) != 0 || S_ISREG(entry.st_mode))
        return QString();
    return QCoreApplication::translate("SessionLock", "Session \"%1\" (%2) cannot be used: %3 is no plain file, so "
                                                      "the session cannot be locked for this program.")
        .arg(QFileInfo(folder).fileName(), folder, lockPath(folder));
}

// Under stateLock.
void dropHeld()
{
    // A lock whose file went with its folder (a session deleted from outside) is let go of as it
    // is: QLockFile would warn that it cannot remove the file.
    if (held && !QFileInfo::exists(lockPath(heldFolder)))
        static_cast<void>(held.release());
    held.reset();
    heldFolder.clear();
    kept.clear();
}
} // namespace

QString SessionLock::inUseText(const QString& folder)
{
    const QString path = clean(folder);
    return QCoreApplication::translate("SessionLock",
                                       "Session \"%1\" (%2) is in use: another program holds it. Nothing of it is "
                                       "read or changed here; choose another session in the Profile dialog, or "
                                       "end this program.")
        .arg(QFileInfo(path).fileName(), path);
}

QString SessionLock::take(const QString& folder)
{
    const QString path = clean(folder);
    QMutexLocker locker(&stateLock);
    // Held here: a rescan goes ahead. A lock file removed from outside is made anew.
    if (held && heldFolder == path && QFileInfo::exists(lockPath(path))) {
        refusedFolder.clear();
        if (keeping.loadAcquire())
            kept = path + QLatin1Char('/');
        return QString();
    }
    // QLockFile would read a pipe there for ever; a folder or a link is nobody's lock either.
    const QString entryProblem = lockEntryProblem(path);
    if (!entryProblem.isEmpty()) {
        dropHeld();
        if (refusedFolder != path || refusedText != entryProblem) {
            refusedFolder = path;
            refusedText = entryProblem;
            qWarning().noquote() << entryProblem;
        }
        return entryProblem;
    }
    auto lock = std::make_unique<QLockFile>(lockPath(path));
    // Only a program that ended leaves a stale lock: a running one may hold it for days.
    lock->setStaleLockTime(0);
    bool taken = lock->tryLock(0);
    // QLockFile goes by the process number in the file; a copy of the folder made while its
    // program ran names a running process too. The holder keeps the file locked (flock) until
    // it ends, so a file nobody keeps locked is stale whatever it names.
    if (!taken && lock->error() == QLockFile::LockFailedError && removeUnheldLockFile(lockPath(path)))
        taken = lock->tryLock(0);
    if (taken) {
        dropHeld();
        held = std::move(lock);
        heldFolder = path;
        refusedFolder.clear();
        if (keeping.loadAcquire())
            kept = path + QLatin1Char('/');
        return QString();
    }
    if (lock->error() != QLockFile::LockFailedError) {
        // A folder that cannot take a lock file cannot be written either (read-only): it is
        // shown, and nothing here writes it. The start says so already ("Storage path not
        // writable").
        if (unlockable != path)
            qDebug().noquote() << "No session lock could be made in" << path << "- the session is used without one.";
        unlockable = path;
        dropHeld();
        refusedFolder.clear();
        return QString();
    }
    // The session left (its work ended) is given up; the one chosen is not this program's.
    dropHeld();
    const QString text = inUseText(path);
    if (refusedFolder != path || refusedText != text) {
        refusedFolder = path;
        refusedText = text;
        qWarning().noquote() << text;
    }
    return text;
}

QString SessionLock::refusal(const QString& path)
{
    const QString cleaned = clean(path);
    QMutexLocker locker(&stateLock);
    if (refusedFolder.isEmpty() || (held && within(cleaned, heldFolder)))
        return QString();
    return refusedText;
}

QString SessionLock::heldElsewhere(const QString& folder)
{
    const QString path = clean(folder);
    {
        QMutexLocker locker(&stateLock);
        if (held && QFileInfo(heldFolder).canonicalFilePath() == QFileInfo(path).canonicalFilePath())
            return QString();
    }
    const QString entryProblem = lockEntryProblem(path);
    if (!entryProblem.isEmpty())
        return entryProblem;
    const int fd = ::open(QFile::encodeName(lockPath(path)).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A lock file that cannot be read may be a running program's.
    if (fd < 0)
        return errno == ENOENT ? QString() : inUseText(path);
    // Its holder keeps it locked while it runs; the probe's lock goes with the descriptor. An
    // empty one made just now is about to be locked by its maker.
    struct stat opened = {};
    const bool free = ::fstat(fd, &opened) == 0 && (opened.st_size > 0 || std::time(nullptr) - opened.st_mtime > 60)
                      && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free ? QString() : inUseText(path);
}

void SessionLock::release()
{
    QMutexLocker locker(&stateLock);
    dropHeld();
    refusedFolder.clear();
}

void SessionLock::releaseIfHeld(const QString& folder)
{
    QMutexLocker locker(&stateLock);
    if (held && QFileInfo(heldFolder).canonicalFilePath() == QFileInfo(clean(folder)).canonicalFilePath())
        dropHeld();
}

void SessionLock::keepHeldSession()
{
    keeping.storeRelease(1);
}

QString SessionLock::keptFolder()
{
    if (!keeping.loadAcquire())
        return QString();
    QMutexLocker locker(&stateLock);
    return kept;
}

void SessionLock::selectionChanged()
{
    if (!keeping.loadAcquire())
        return;
    QMutexLocker locker(&stateLock);
    kept.clear();
}
