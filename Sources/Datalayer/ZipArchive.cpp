#include "Datalayer/ZipArchive.h"

#include <JlCompress.h>
#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
