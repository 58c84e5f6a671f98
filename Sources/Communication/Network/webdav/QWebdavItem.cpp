/*
 * Builds one listing entry, keeping a "yyyy-MM-dd hh:mm" text of its modification time, and orders
 * entries folders first, then by name.
 */
#include "QWebdavItem.h"

#include "QNaturalSort.h"

QWebdavItem::QWebdavItem(const QString& path, const QString& name, const QString& ext, bool dirOrFile,
                         const QDateTime& lastModified, quint64 size)
    : m_dirOrFile(dirOrFile)
    , m_path(path)
    , m_name(name)
    , m_ext(ext)
    , m_lastModified(lastModified)
    , m_size(size)
{
    if (m_lastModified.isValid())
        m_lastModifiedStr = m_lastModified.toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

bool QWebdavItem::operator<(const QWebdavItem& other) const
{
    // When the kinds differ, true is returned only for the folder, so folders sort before files.
    if (m_dirOrFile != other.m_dirOrFile)
        return m_dirOrFile;
    return QNaturalSort::naturalCompare(m_name.toLower(), other.m_name.toLower(), Qt::CaseInsensitive) < 0;
}
