#pragma once

#include "CorvenHelper.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QUrl>

// Shared pieces of the export tests.
namespace ExportTesting {

// The file's text, or a marker naming the missing file (so a comparison shows which).
inline QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing ") + path + QLatin1Char('>');
    return QString::fromUtf8(file.readAll());
}

// Every file below `root`, relative to it, sorted.
inline QStringList filesBelow(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Makes `root`/`name` (emptied) the selected session folder, leaving the other settings as they
// are; returns the session base path, empty on failure.
inline QString useSessionFolder(const QString& root, QString name)
{
    const QString folder = root + QLatin1Char('/') + name.replace(QLatin1Char(' '), QLatin1Char('_'));
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder))
        return QString();
    CorvenHelper::getInstance()->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(folder).toString());
    const QString base = CorvenHelper::getBasePath();
    return base == folder + QLatin1Char('/') ? base : QString();
}

} // namespace ExportTesting
