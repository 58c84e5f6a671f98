#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// Whole-file reads and writes for checking what a test left on disk.
namespace TestFiles {
// The file's bytes, or "<missing>" when it cannot be read.
inline QByteArray read(const QString& name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

inline bool write(const QString& name, const QByteArray& content)
{
    QFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// Every entry below the folder (hidden ones too) as "path size time-of-change", sorted; folders
// with size 0. `filter` narrows it (QDir::Files: files only).
inline QStringList entriesBelow(const QString& folder, QDir::Filters filter = QDir::AllEntries)
{
    QStringList found;
    QDirIterator it(folder, filter | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        found << QStringLiteral("%1 %2 %3")
                     .arg(QDir(folder).relativeFilePath(info.filePath()))
                     .arg(info.isDir() ? 0 : info.size())
                     .arg(info.lastModified().toMSecsSinceEpoch());
    }
    found.sort();
    return found;
}

// A copy of the folder with everything below it (hidden entries too).
inline bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    if (!QDir().mkpath(to))
        return false;
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(path, target))
            return false;
    }
    return true;
}
} // namespace TestFiles
