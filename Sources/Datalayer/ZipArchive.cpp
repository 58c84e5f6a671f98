#include "Datalayer/ZipArchive.h"

#include <JlCompress.h>
#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtDebug>

#include <sys/statvfs.h>

namespace {

QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isWriting(const QuaZip* zip)
{
    if (!zip || !zip->isOpen())
        return false;
    const QuaZip::Mode mode = zip->getMode();
    return mode == QuaZip::mdCreate || mode == QuaZip::mdAppend || mode == QuaZip::mdAdd;
}

// Closes the archive; a failed step or close removes it.
bool finish(QuaZip& zip, bool ok, const QString& fileCompressed)
{
    if (zip.isOpen()) {
        zip.close();
        ok = ok && zip.getZipError() == 0;
    }
    if (!ok)
        QFile::remove(fileCompressed);
    return ok;
}

// The entry's path below `root`, or empty when the name is absolute or climbs out of it.
QString pathInside(const QDir& root, const QString& entryName)
{
    if (entryName.isEmpty() || entryName.startsWith(QLatin1Char('/')) || entryName.startsWith(QLatin1Char('\\'))
        || (entryName.size() > 1 && entryName.at(1) == QLatin1Char(':')))
        return QString();
    const QStringList parts = entryName.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")))
        return QString();
    return QDir::cleanPath(root.absoluteFilePath(parts.join(QLatin1Char('/'))));
}

// Writes the current entry of `zip` to `target` whole, or leaves the old file as it was. At
// most `budget` bytes are written (the entry's stated size may lie); `budget` is reduced by
// what was written.
bool extractCurrentFile(QuaZip& zip, const QString& target, qint64& budget, bool& overBudget)
{
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::ReadOnly))
        return false;
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    char buffer[16384];
    qint64 n = 0;
    bool ok = true;
    qint64 written = 0;
    while (ok && (n = entry.read(buffer, sizeof buffer)) > 0) {
        written += n;
        if (written > budget) {
            overBudget = true;
            ok = false;
            break;
        }
        ok = out.write(buffer, n) == n;
    }
    entry.close();
    // The CRC check happens on close.
    ok = ok && n == 0 && entry.getZipError() == UNZ_OK;
    if (!ok) {
        out.cancelWriting();
        return false;
    }
    if (!out.commit())
        return false;
    budget -= written;
    return true;
}

// Bytes an unprivileged writer may still put on the volume holding `path`; -1 when unknown.
// Asked of the file system itself: QStorageInfo goes through the mount table, which a chroot
// or a container may lack, and then reports nothing.
qint64 freeBytes(const QString& path)
{
    struct statvfs volume;
    if (::statvfs(QFile::encodeName(path).constData(), &volume) != 0)
        return -1;
    return qint64(volume.f_bavail) * qint64(volume.f_frsize);
}

} // namespace

bool ZipArchive::compressDirRelative(QString fileCompressed, QString dir, bool recursive,
                                     QString relativePath)
{
    QDir().mkpath(QFileInfo(fileCompressed).absolutePath());
    QuaZip zip(fileCompressed);
    bool ok = zip.open(QuaZip::mdCreate);
    if (ok)
        ok = compressSubDirRelative(&zip, dir, dir, recursive, QDir::Filters(), relativePath);
    return finish(zip, ok, fileCompressed);
}

bool ZipArchive::compressSubDirRelative(QuaZip* zip, QString dir, QString origDir, bool recursive,
                                        QDir::Filters filters, QString relativePath)
{
    if (!isWriting(zip) || !QDir(dir).exists())
        return false;

    // Paths as composed may carry doubled slashes; names and the self-check use clean ones.
    const QString cleanDir = cleanAbsolute(dir);
    const QDir origDirectory(cleanAbsolute(origDir));
    const QString prefix = relativePath + QLatin1Char('/');

    if (cleanDir != origDirectory.path()) {
        QuaZipFile dirEntry(zip);
        const QuaZipNewInfo info(prefix + origDirectory.relativeFilePath(cleanDir) + QLatin1Char('/'),
                                 cleanDir);
        // Folder entries are stored, not compressed.
        if (!dirEntry.open(QIODevice::WriteOnly, info, nullptr, 0, 0))
            return false;
        dirEntry.close();
        if (dirEntry.getZipError() != 0)
            return false;
    }

    const QDir directory(cleanDir);
    if (recursive) {
        const QFileInfoList folders =
            directory.entryInfoList(QDir::AllDirs | QDir::NoDotAndDotDot | filters);
        for (const QFileInfo& folder : folders) {
            if (!compressSubDirRelative(zip, folder.absoluteFilePath(), origDirectory.path(),
                                        recursive, filters, relativePath))
                return false;
        }
    }

    const QString archive = cleanAbsolute(zip->getZipName());
    const QFileInfoList files = directory.entryInfoList(QDir::Files | filters);
    for (const QFileInfo& file : files) {
        const QString path = QDir::cleanPath(file.absoluteFilePath());
        if (!file.isFile() || path == archive)
            continue;
        if (!JlCompress::compressFile(zip, path, prefix + origDirectory.relativeFilePath(path)))
            return false;
    }
    return true;
}

bool ZipArchive::addFile(QString fileCompressed, QString file)
{
    // QuaZip would create a missing archive in add mode; adding needs one that exists.
    if (!QFileInfo(fileCompressed).isFile())
        return false;
    QuaZip zip(fileCompressed);
    bool ok = zip.open(QuaZip::mdAdd);
    if (ok)
        ok = JlCompress::compressFile(&zip, file, QFileInfo(file).fileName());
    return finish(zip, ok, fileCompressed);
}

QStringList ZipArchive::extractDirInside(QString fileCompressed, QString dir)
{
    return extractDirInside(fileCompressed, dir, Limits());
}

QStringList ZipArchive::extractDirInside(QString fileCompressed, QString dir, const Limits& limits)
{
    QStringList written;
    QuaZip zip(fileCompressed);
    if (!zip.open(QuaZip::mdUnzip))
        return written;
    const QDir root(cleanAbsolute(dir));
    qint64 budget = limits.maxBytes;
    if (budget < 0) {
        QString existing = root.absolutePath();
        while (!QFileInfo::exists(existing) && existing != QFileInfo(existing).absolutePath())
            existing = QFileInfo(existing).absolutePath();
        const qint64 free = freeBytes(existing);
        if (free < 0)
            qWarning().noquote() << "Free space unknown at" << existing << "- extracting up to" << kUnknownSpaceBytes << "bytes";
        budget = free < 0 ? kUnknownSpaceBytes : qMax<qint64>(0, free - kDiskReserve);
    }
    int files = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            continue;
        const QString target = pathInside(root, info.name);
        // Unix file type in the high half of the external attributes, whoever made the entry.
        const bool link = info.isSymbolicLink() || ((info.externalAttr >> 16) & 0170000) == 0120000;
        if (target.isEmpty() || link) {
            qWarning().noquote() << "Zip entry refused, it would leave the folder or is a link:" << info.name;
            continue;
        }
        if (info.name.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(target);
            continue;
        }
        if (++files > limits.maxFiles) {
            qWarning().noquote() << "Zip extraction stopped: more than" << limits.maxFiles << "files in" << fileCompressed;
            break;
        }
        bool overBudget = false;
        if (extractCurrentFile(zip, target, budget, overBudget)) {
            written << target;
        } else if (overBudget) {
            qWarning().noquote() << "Zip extraction stopped: more bytes than allowed at" << info.name;
            break;
        } else {
            qWarning().noquote() << "Zip entry not extracted:" << info.name;
        }
    }
    zip.close();
    return written;
}
