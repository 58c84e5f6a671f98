#include "Datalayer/FolderRemoval.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const char kMounted[] = "a file system is mounted there";

// What the removal of an entry depends on, read without following a link.
struct Entry
{
    mode_t mode = 0;
    uid_t uid = 0;
    dev_t dev = 0;
    quint64 mountId = 0; // 0: not known
    bool mountRoot = false;
    // Immutable or append-only: not even the superuser unlinks it (nor anything in a folder
    // marked so).
    bool pinned = false;
};

QString errorText(int error)
{
    return qt_error_string(error);
}

// 0, or the errno of the failure.
int inspect(int dirFd, const char* name, Entry* entry)
{
    struct statx info;
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_MODE | STATX_UID | STATX_MNT_ID, &info)
        != 0)
        return errno;
    entry->mode = info.stx_mode;
    entry->uid = info.stx_uid;
    entry->dev = makedev(info.stx_dev_major, info.stx_dev_minor);
    entry->mountId = (info.stx_mask & STATX_MNT_ID) ? info.stx_mnt_id : 0;
    entry->mountRoot = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    constexpr quint64 pins = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    if ((info.stx_attributes_mask & pins) == pins) {
        entry->pinned = info.stx_attributes & pins;
    } else if (S_ISREG(entry->mode) || S_ISDIR(entry->mode)) {
        // A file system that does not report the attributes may still keep the flags.
        const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            int flags = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
                entry->pinned = flags & (FS_IMMUTABLE_FL | FS_APPEND_FL);
            ::close(fd);
        }
    }
    return 0;
}

// Bind mounts keep the device number: the mount id and the mount-root mark tell them.
bool otherFileSystem(const Entry& entry, const Entry& root)
{
    return entry.mountRoot || entry.dev != root.dev
           || (entry.mountId != 0 && root.mountId != 0 && entry.mountId != root.mountId);
}

// A sticky folder lets only the owner of an entry or of the folder remove it.
bool stickyKeeps(const Entry& folder, const Entry& entry)
{
    const uid_t me = ::geteuid();
    return (folder.mode & S_ISVTX) && me != 0 && entry.uid != me && folder.uid != me;
}

bool isDotEntry(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

QString childPath(const QString& folder, const QByteArray& name)
{
    return folder + QLatin1Char('/') + QFile::decodeName(name);
}

// The names in the open folder; empty text when all were read, else why not. Takes `fd`.
QString readNames(int fd, const QString& path, DIR** opened, std::vector<QByteArray>* names)
{
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return FolderRemoval::cannotDelete(path, errorText(error));
    }
    *opened = dir;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(dir);
        if (!item)
            return errno == 0 ? QString() : FolderRemoval::cannotDelete(path, errorText(errno));
        if (!isDotEntry(item->d_name))
            names->emplace_back(item->d_name);
    }
}

// Why this entry would stay when its folder is emptied.
QString entryStays(int dirFd, const char* name, const QString& path, const Entry& entry, const Entry& folder,
                   const Entry& root)
{
    if (S_ISDIR(entry.mode) && ::faccessat(dirFd, name, W_OK | X_OK, 0) != 0)
        return FolderRemoval::cannotDelete(path, errorText(errno));
    if (entry.pinned || stickyKeeps(folder, entry))
        return FolderRemoval::cannotDelete(path, errorText(EPERM));
    if (otherFileSystem(entry, root))
        return FolderRemoval::cannotDelete(path, QString::fromLatin1(kMounted));
    return QString();
}

// Everything below the open folder `fd` (taken over) at `path`.
QString staysBelow(int fd, const QString& path, const Entry& folder, const Entry& root)
{
    DIR* dir = nullptr;
    std::vector<QByteArray> names;
    QString stays = readNames(fd, path, &dir, &names);
    for (const QByteArray& name : names) {
        if (!stays.isEmpty())
            break;
        const QString entryPath = childPath(path, name);
        Entry entry;
        const int error = inspect(::dirfd(dir), name.constData(), &entry);
        if (error == ENOENT)
            continue;
        if (error != 0) {
            stays = FolderRemoval::cannotDelete(entryPath, errorText(error));
            break;
        }
        stays = entryStays(::dirfd(dir), name.constData(), entryPath, entry, folder, root);
        if (!stays.isEmpty() || !S_ISDIR(entry.mode))
            continue;
        const int sub = ::openat(::dirfd(dir), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        stays = sub < 0 ? FolderRemoval::cannotDelete(entryPath, errorText(errno))
                        : staysBelow(sub, entryPath, entry, root);
    }
    if (dir)
        ::closedir(dir);
    return stays;
}

// Removes everything below the open folder `fd` (taken over) at `path`, on `root`'s file
// system only.
QString removeBelow(int fd, const QString& path, const Entry& root)
{
    DIR* dir = nullptr;
    std::vector<QByteArray> names;
    // All names first: the folder changes as they go.
    QString kept = readNames(fd, path, &dir, &names);
    for (const QByteArray& name : names) {
        if (!kept.isEmpty())
            break;
        const QString entryPath = childPath(path, name);
        Entry entry;
        int error = inspect(::dirfd(dir), name.constData(), &entry);
        if (error == ENOENT)
            continue;
        if (error != 0) {
            kept = FolderRemoval::cannotDelete(entryPath, errorText(error));
        } else if (otherFileSystem(entry, root)) {
            kept = FolderRemoval::cannotDelete(entryPath, QString::fromLatin1(kMounted));
        } else if (S_ISDIR(entry.mode)) {
            const int sub = ::openat(::dirfd(dir), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat opened;
            if (sub < 0) {
                kept = FolderRemoval::cannotDelete(entryPath, errorText(errno));
            } else if (::fstat(sub, &opened) != 0 || opened.st_dev != root.dev) {
                // Mounted between the look and the opening.
                ::close(sub);
                kept = FolderRemoval::cannotDelete(entryPath, QString::fromLatin1(kMounted));
            } else {
                kept = removeBelow(sub, entryPath, root);
                if (kept.isEmpty() && ::unlinkat(::dirfd(dir), name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                    kept = FolderRemoval::cannotDelete(entryPath, errorText(errno));
            }
        } else if (::unlinkat(::dirfd(dir), name.constData(), 0) != 0 && errno != ENOENT) {
            kept = FolderRemoval::cannotDelete(entryPath, errorText(errno));
        }
    }
    if (dir)
        ::closedir(dir);
    return kept;
}

} // namespace

QString FolderRemoval::cannotDelete(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot delete %1: %2").arg(QDir::cleanPath(path), reason);
}

QString FolderRemoval::entriesStay(const QString& folder)
{
    // Asked of the file system itself: a read-only mount stops even the superuser.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0 || errno == ENOENT)
        return QString();
    return errorText(errno);
}

QString FolderRemoval::folderStays(const QString& folder)
{
    const QString path = QDir::cleanPath(folder);
    const QByteArray encoded = QFile::encodeName(path);
    Entry top;
    const int error = inspect(AT_FDCWD, encoded.constData(), &top);
    if (error == ENOENT)
        return QString();
    if (error != 0)
        return cannotDelete(path, errorText(error));
    // A link or a file in the folder's place goes by itself.
    if (!S_ISDIR(top.mode))
        return QString();
    const QString here = entriesStay(path);
    if (!here.isEmpty())
        return cannotDelete(path, here);
    if (top.pinned)
        return cannotDelete(path, errorText(EPERM));
    if (top.mountRoot)
        return cannotDelete(path, QString::fromLatin1(kMounted));
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return cannotDelete(path, errorText(errno));
    return staysBelow(fd, path, top, top);
}

QString FolderRemoval::removeFolder(const QString& folder)
{
    const QString path = QDir::cleanPath(folder);
    const QByteArray encoded = QFile::encodeName(path);
    Entry top;
    const int error = inspect(AT_FDCWD, encoded.constData(), &top);
    if (error == ENOENT)
        return QString();
    if (error != 0)
        return cannotDelete(path, errorText(error));
    if (!S_ISDIR(top.mode)) {
        if (::unlink(encoded.constData()) != 0 && errno != ENOENT)
            return cannotDelete(path, errorText(errno));
        return QString();
    }
    if (top.mountRoot)
        return cannotDelete(path, QString::fromLatin1(kMounted));
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return cannotDelete(path, errorText(errno));
    const QString kept = removeBelow(fd, path, top);
    if (!kept.isEmpty())
        return kept;
    if (::rmdir(encoded.constData()) != 0 && errno != ENOENT)
        return cannotDelete(path, errorText(errno));
    return QString();
}

QString FolderRemoval::moveAside(const QString& folder, QString* aside)
{
    const QFileInfo info(QDir::cleanPath(folder));
    const QByteArray from = QFile::encodeName(info.filePath());
    // The name stays recognisable to whoever finds a leftover, within the length of a name.
    const QString prefix = info.path() + QStringLiteral("/.") + info.fileName().left(64) + QStringLiteral(".deleting-");
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
        const QString candidate = prefix + QString::number(QRandomGenerator::global()->generate() & 0xffffffu, 16);
        const QByteArray to = QFile::encodeName(candidate);
        error = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0 ? 0 : errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without the no-replace rename: an entry of that name is looked for
            // first (a folder renamed onto an empty folder would replace it).
            struct stat existing;
            if (::lstat(to.constData(), &existing) == 0)
                error = EEXIST;
            else
                error = ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
        }
        if (error == 0) {
            *aside = candidate;
            return QString();
        }
    }
    return cannotDelete(info.filePath(), errorText(error));
}
