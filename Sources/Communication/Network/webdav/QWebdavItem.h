#pragma once

#include <QDateTime>
#include <QString>

// One entry of a WebDAV folder listing; a plain value.
class QWebdavItem
{
public:
    QWebdavItem() = default;
    QWebdavItem(const QString& path, const QString& name, const QString& ext, bool dirOrFile,
                const QDateTime& lastModified, quint64 size);

    bool isDir() const { return m_dirOrFile; }
    QString path() const { return m_path; }
    QString name() const { return m_name; }
    QString ext() const { return m_ext; }
    QDateTime lastModified() const { return m_lastModified; }
    QString lastModifiedStr() const { return m_lastModifiedStr; }
    quint64 size() const { return m_size; }

    // Folders first, then names in natural order, ignoring case.
    bool operator<(const QWebdavItem& other) const;

private:
    bool m_dirOrFile = false;
    QString m_path;
    QString m_name;
    QString m_ext;
    QDateTime m_lastModified;
    QString m_lastModifiedStr;
    quint64 m_size = 0;
};
