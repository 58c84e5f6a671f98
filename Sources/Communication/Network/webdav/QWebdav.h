#pragma once

#include <QAuthenticator>
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

// WebDAV client for one share: every operation is one HTTP request whose reply is returned at
// once; the outcome arrives through the inherited finished(QNetworkReply*). Lives on the thread
// that uses it and takes no lock.
class QWebdav : public QNetworkAccessManager
{
    Q_OBJECT
public:
    enum QWebdavConnectionType { HTTP = 1, HTTPS = 2 };
    Q_ENUM(QWebdavConnectionType)

    typedef QMap<QString, QStringList> PropNames;
    typedef QMap<QString, QMap<QString, QVariant>> PropValues;

    explicit QWebdav(QObject* parent = nullptr);
    ~QWebdav() override;

    void setConnectionSettings(QWebdavConnectionType connectionType, const QString& hostname,
                               const QString& rootPath, const QString& username, const QString& password,
                               int port, const QString& sslCertDigestMd5, const QString& sslCertDigestSha1);
    void acceptSslCertificate(const QString& sslCertDigestMd5, const QString& sslCertDigestSha1);

    QString hostname() const;
    int port() const;
    QString rootPath() const;
    QString username() const;
    QString password() const;
    QWebdavConnectionType connectionType() const;
    bool isSSL() const;
    double getProgress() const;
    QNetworkReply::NetworkError getLastError() const;

    QNetworkReply* list(const QString& path);
    QNetworkReply* list(const QString& path, int depth);
    QNetworkReply* propfind(const QString& path, const QByteArray& query, int depth);
    QNetworkReply* propfind(const QString& path, const PropNames& props, int depth);
    QNetworkReply* proppatch(const QString& path, const QByteArray& query);
    QNetworkReply* proppatch(const QString& path, const PropValues& props);
    QNetworkReply* search(const QString& path, const QString& q);

    QNetworkReply* get(const QString& path);
    // data must be a QSaveFile opened for writing; it is committed when the reply succeeds and
    // its write is cancelled otherwise. The caller keeps ownership.
    QNetworkReply* get(const QString& path, QIODevice* data);
    QNetworkReply* get(const QString& path, QIODevice* data, quint64 fromRangeInBytes);
    QNetworkReply* put(const QString& path, QIODevice* data);
    QNetworkReply* put(const QString& path, const QByteArray& data);

    QNetworkReply* mkdir(const QString& path);
    QNetworkReply* copy(const QString& pathFrom, const QString& pathTo, bool overwrite);
    QNetworkReply* move(const QString& pathFrom, const QString& pathTo, bool overwrite);
    QNetworkReply* remove(const QString& path);

    static QString digestToHex(const QByteArray& input);
    static QByteArray hexToDigest(const QString& input);

signals:
    void checkSslCertifcate(QList<QSslError> errors);
    void errorChanged(QString error);
    void currentBytesTransferredChanged();

public slots:
    void progressChanged(qint64 a, qint64 b);
    double getCurrentBytesTransferred() const;

protected slots:
    void replyReadyRead();
    void replyFinished(QNetworkReply* reply);
    void replyDeleteLater(QNetworkReply* reply);
    void replyError(QNetworkReply::NetworkError);
    void provideAuthenication(QNetworkReply* reply, QAuthenticator* authenticator);
    void sslErrors(QNetworkReply* reply, const QList<QSslError>& errors);

protected:
    QNetworkReply* createRequest(const QString& method, QNetworkRequest& req, QIODevice* outgoingData);
    QNetworkReply* createRequest(const QString& method, QNetworkRequest& req, const QByteArray& outgoingData);
    QString absolutePath(const QString& relPath) const;

private:
    QNetworkRequest requestFor(const QString& path) const;
    QNetworkReply* copyOrMove(const QString& method, const QString& pathFrom, const QString& pathTo,
                              bool overwrite);
    void finishDownload(QNetworkReply* reply, QIODevice* target);
    static bool credentialsMayBeSentTo(const QUrl& url);

    QMap<QNetworkReply*, QIODevice*> m_outDataDevices;
    // Guarded: the caller owns the target and might drop it before the reply ends.
    QMap<QNetworkReply*, QPointer<QIODevice>> m_inDataDevices;
    QString m_rootPath;
    QString m_username;
    QString m_password;
    QUrl m_baseUrl;
    QWebdavConnectionType m_currentConnectionType = HTTP;
    // Guarded: a deleted reply's address may be reused by a new one.
    QPointer<QNetworkReply> m_authenticator_lastReply;
    QByteArray m_sslCertDigestMd5;
    QByteArray m_sslCertDigestSha1;
    double currentBytesTransferred = 0;
    double progress = 0;
    QNetworkReply::NetworkError lastError = QNetworkReply::NoError;
};
