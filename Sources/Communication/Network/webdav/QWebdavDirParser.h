#pragma once

#include "QWebdavItem.h"

#include <QDateTime>
#include <QDomElement>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>

class QNetworkReply;
class QWebdav;

// Lists one folder (depth 1) or one item (depth 0) of a WebDAV share through a QWebdav client
// and turns the multistatus answer into sorted items. One listing at a time.
class QWebdavDirParser : public QObject
{
    Q_OBJECT
public:
    explicit QWebdavDirParser(QObject* parent = nullptr);
    ~QWebdavDirParser() override;

    // path must end with "/".
    bool listDirectory(QWebdav* pWebdav, const QString& path);
    bool listItem(QWebdav* pWebdav, const QString& path);
    bool getDirectoryInfo(QWebdav* pWebdav, const QString& path);
    bool getFileInfo(QWebdav* pWebdav, const QString& path);

    QList<QWebdavItem> getList() const;
    bool isBusy() const;
    bool isFinished() const;
    QString path() const;

public slots:
    void abort();

signals:
    void finished();
    void errorChanged(QString error);

protected slots:
    void replyFinished();
    void replyDeleteLater(QNetworkReply* reply);

protected:
    void parseMultiResponse(const QByteArray& data);
    void parseResponse(const QDomElement& dom);
    void davParsePropstats(const QString& path, const QList<QDomElement>& propstats);
    int codeFromResponse(const QString& response);
    QDateTime parseDateTime(const QString& input, const QString& type);

private:
    bool startListing(QWebdav* pWebdav, const QString& path, bool includeRequestedURI);
    QString rootPath() const;

    QRecursiveMutex m_mutex;
    QPointer<QWebdav> m_webdav;
    QPointer<QNetworkReply> m_reply;
    QList<QWebdavItem> m_dirList;
    QString m_path;
    bool m_includeRequestedURI = false;
    bool m_busy = false;
    bool m_abort = false;
};
