#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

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
} // namespace TestFiles
