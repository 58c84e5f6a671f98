#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

// The rows of a corpus table: tab-separated fields per line, "#" lines and empty ones left out.
inline QList<QStringList> readCorpusTable(const QString& path)
{
    QList<QStringList> rows;
    QFile tsv(path);
    if (!tsv.open(QIODevice::ReadOnly))
        return rows;
    for (const QByteArray& line : tsv.readAll().split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            rows.append(QString::fromUtf8(line).split('\t'));
    }
    return rows;
}
