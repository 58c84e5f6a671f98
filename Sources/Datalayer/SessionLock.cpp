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

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

const QString SessionLock::fileName = QStringLiteral(".corven-session.lock");

namespace {
QMutex stateLock;
std::unique_ptr<QLockFile> held;
// Clean paths without a closing slash.
QString heldFolder;
QString refusedFolder;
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
    auto lock = std::make_unique<QLockFile>(lockPath(path));
    // Only a program that ended leaves a stale lock: a running one may hold it for days.
    lock->setStaleLockTime(0);
    bool taken = lock->tryLock(0);
    // QLockFile goes by the process number in the file; a copy of the folder made while its
    // program ran names a running process too. The holder keeps the file locked (flock) until
    // it ends, so a file nobody keeps locked is stale whatever it names.
    if (!taken && lock->error() == QLockFile::LockFailedError && lock->removeStaleLockFile())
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
    if (refusedFolder != path) {
        refusedFolder = path;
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
    return inUseText(refusedFolder);
}

QString SessionLock::heldElsewhere(const QString& folder)
{
    const QString path = clean(folder);
    {
        QMutexLocker locker(&stateLock);
        if (held && QFileInfo(heldFolder).canonicalFilePath() == QFileInfo(path).canonicalFilePath())
            return QString();
    }
    const int fd = ::open(QFile::encodeName(lockPath(path)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QString();
    // Its holder keeps it locked while it runs; the probe's lock goes with the descriptor.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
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
