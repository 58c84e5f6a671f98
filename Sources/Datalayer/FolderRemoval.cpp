#include "Datalayer/FolderRemoval.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <unistd.h>

QString FolderRemoval::cannotDelete(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot delete %1: %2").arg(QDir::cleanPath(path), reason);
}

QString FolderRemoval::entriesStay(const QString& folder)
{
    // Asked of the file system itself: a read-only mount stops even the superuser.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0 || errno == ENOENT)
        return QString();
    return qt_error_string(errno);
}

QString FolderRemoval::folderStays(const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return QString();
    const QString here = entriesStay(folder);
    if (!here.isEmpty())
        return cannotDelete(folder, here);
    QDirIterator below(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (below.hasNext()) {
        const QString path = below.next();
        const QString reason = entriesStay(path);
        if (!reason.isEmpty())
            return cannotDelete(path, reason);
    }
    return QString();
}

QString FolderRemoval::removeFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists() && !info.isSymLink())
        return QString();
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            const QString stays = removeFolder(entry.filePath());
            if (!stays.isEmpty())
                return stays;
            continue;
        }
        QFile file(entry.filePath());
        if (!file.remove())
            return cannotDelete(entry.filePath(), file.errorString());
    }
    if (::rmdir(QFile::encodeName(folder).constData()) != 0)
        return cannotDelete(folder, qt_error_string(errno));
    return QString();
}
