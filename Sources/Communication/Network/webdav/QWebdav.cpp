/*
 * Sends WebDAV requests through this network access manager, each built from the base URL that
 * setConnectionSettings stores plus a root-relative path. Request bodies given as bytes are
 * wrapped in buffers kept per reply, until a queued call after the reply finishes releases them. A
 * GET with a target device streams into it in chunks and completes in finishDownload, which
 * commits or cancels a QSaveFile by the reply's status. Credentials go out only over HTTPS or to
 * the local machine, and TLS errors are ignored only for a certificate whose MD5 and SHA-1 digests
 * were pinned.
 */
#include "QWebdav.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDebug>
#include <QHostAddress>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace {
// Downloads into a file are written in chunks of at least this size as they arrive.
constexpr qint64 kDownloadChunkBytes = 256000;

const char kCredentialsRefused[] = "WebDAV server requires authentication. Check WebDAV share settings!";
const char kPlainHttpRefused[] =
    "WebDAV server asks for credentials over an unencrypted connection. Use HTTPS!";
} // namespace

QWebdav::QWebdav(QObject* parent) : QNetworkAccessManager(parent)
{
    qRegisterMetaType<QNetworkReply*>("QNetworkReply*");
    connect(this, &QNetworkAccessManager::finished, this, &QWebdav::replyFinished, Qt::UniqueConnection);
    connect(this, &QNetworkAccessManager::authenticationRequired, this, &QWebdav::provideAuthenication);
    connect(this, &QNetworkAccessManager::sslErrors, this, &QWebdav::sslErrors);
}

QWebdav::~QWebdav()
{
    // Pending replies may still read their request bodies: end them before the bodies go.
    qDeleteAll(findChildren<QNetworkReply*>(QString(), Qt::FindDirectChildrenOnly));
    // Bodies owned here are deleted. Devices written into by downloads belong to the caller and
    // are only forgotten.
    qDeleteAll(m_outDataDevices);
    m_outDataDevices.clear();
    m_inDataDevices.clear();
}

// A trailing slash is cut from the stored root, so the root plus a path starting with "/" joins
// with one slash. Digests arrive as colon-separated hex and are stored as raw bytes for sslErrors.
void QWebdav::setConnectionSettings(QWebdavConnectionType connectionType, const QString& hostname,
                                    const QString& rootPath, const QString& username,
                                    const QString& password, int port, const QString& sslCertDigestMd5,
                                    const QString& sslCertDigestSha1)
{
    m_rootPath = rootPath;
    if (!m_rootPath.isEmpty() && m_rootPath.endsWith(QLatin1Char('/')))
        m_rootPath.chop(1);

    QString scheme;
    if (connectionType == HTTP)
        scheme = QStringLiteral("http");
    else if (connectionType == HTTPS)
        scheme = QStringLiteral("https");
    m_currentConnectionType = connectionType;

    m_baseUrl.setScheme(scheme);
    m_baseUrl.setHost(hostname, QUrl::DecodedMode);
    m_baseUrl.setPath(rootPath, QUrl::DecodedMode);

    // The scheme's own default port is left out of the URL.
    if (port != 0) {
        if ((port != 80 || m_currentConnectionType != HTTP) && (port != 443 || m_currentConnectionType != HTTPS))
            m_baseUrl.setPort(port);
    }

    m_sslCertDigestMd5 = hexToDigest(sslCertDigestMd5);
    m_sslCertDigestSha1 = hexToDigest(sslCertDigestSha1);

    m_username = username;
    m_password = password;
}

void QWebdav::acceptSslCertificate(const QString& sslCertDigestMd5, const QString& sslCertDigestSha1)
{
    m_sslCertDigestMd5 = hexToDigest(sslCertDigestMd5);
    m_sslCertDigestSha1 = hexToDigest(sslCertDigestSha1);
}

QString QWebdav::hostname() const { return m_baseUrl.host(QUrl::FullyDecoded); }
// QUrl gives -1 when no port was set, which includes the default ports left out above.
int QWebdav::port() const { return m_baseUrl.port(); }
QString QWebdav::rootPath() const { return m_rootPath; }
QString QWebdav::username() const { return m_username; }
QString QWebdav::password() const { return m_password; }
QWebdav::QWebdavConnectionType QWebdav::connectionType() const { return m_currentConnectionType; }
bool QWebdav::isSSL() const { return m_currentConnectionType == HTTPS; }
double QWebdav::getProgress() const { return progress; }
QNetworkReply::NetworkError QWebdav::getLastError() const { return lastError; }
double QWebdav::getCurrentBytesTransferred() const { return currentBytesTransferred; }

QString QWebdav::absolutePath(const QString& relPath) const { return m_rootPath + relPath; }

// Replaces the base URL's path with root plus path in decoded form, so QUrl encodes characters
// such as blanks.
QNetworkRequest QWebdav::requestFor(const QString& path) const
{
    QUrl url(m_baseUrl);
    url.setPath(absolutePath(path), QUrl::DecodedMode);
    return QNetworkRequest(url);
}

// Length and the XML content type are set only for a non-empty body. sendCustomRequest carries any
// method name, passed as Latin-1.
QNetworkReply* QWebdav::createRequest(const QString& method, QNetworkRequest& req, QIODevice* outgoingData)
{
    if (outgoingData && outgoingData->size() != 0) {
        req.setHeader(QNetworkRequest::ContentLengthHeader, outgoingData->size());
        req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/xml; charset=utf-8"));
    }
    return sendCustomRequest(req, method.toLatin1(), outgoingData);
}

// The buffer is kept under its reply in m_outDataDevices. It is freed by replyDeleteLater after
// the reply finishes, or by the destructor.
QNetworkReply* QWebdav::createRequest(const QString& method, QNetworkRequest& req, const QByteArray& outgoingData)
{
    auto* buffer = new QBuffer;
    buffer->setData(outgoingData);
    buffer->open(QIODevice::ReadOnly);
    QNetworkReply* reply = createRequest(method, req, buffer);
    m_outDataDevices.insert(reply, buffer);
    return reply;
}

QNetworkReply* QWebdav::list(const QString& path) { return list(path, 1); }

// Asks for modification time, size and resource type. list(path) asks one level deep.
QNetworkReply* QWebdav::list(const QString& path, int depth)
{
    PropNames props;
    props.insert(QStringLiteral("DAV:"), {QStringLiteral("getlastmodified"), QStringLiteral("getcontentlength"),
                                          QStringLiteral("resourcetype")});
    return propfind(path, props, depth);
}

QNetworkReply* QWebdav::propfind(const QString& path, const QByteArray& query, int depth)
{
    QNetworkRequest req = requestFor(path);
    // Depth 2 is sent as "infinity"; any other number is sent as is, so 0 covers the resource
    // alone and 1 adds its direct members.
    req.setRawHeader("Depth", depth == 2 ? QByteArray("infinity") : QByteArray::number(depth));
    return createRequest(QStringLiteral("PROPFIND"), req, query);
}

QNetworkReply* QWebdav::propfind(const QString& path, const PropNames& props, int depth)
{
    QByteArray query = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\" ><D:prop>";
    // Properties in the DAV: namespace use the D: prefix, and others get an element carrying its
    // own default namespace. Example: "getetag" under "DAV:" adds <D:getetag/>.
    for (auto ns = props.constBegin(); ns != props.constEnd(); ++ns) {
        for (const QString& name : ns.value()) {
            if (ns.key() == QLatin1String("DAV:"))
                query += "<D:" + name.toUtf8() + "/>";
            else
                query += "<" + name.toUtf8() + " xmlns=\"" + ns.key().toUtf8() + "\"/>";
        }
    }
    query += "</D:prop></D:propfind>";
    return propfind(path, query, depth);
}

QNetworkReply* QWebdav::proppatch(const QString& path, const QByteArray& query)
{
    QNetworkRequest req = requestFor(path);
    return createRequest(QStringLiteral("PROPPATCH"), req, query);
}

QNetworkReply* QWebdav::proppatch(const QString& path, const PropValues& props)
{
    QByteArray query = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:proppatch xmlns:D=\"DAV:\" ><D:prop>";
    for (auto ns = props.constBegin(); ns != props.constEnd(); ++ns) {
        for (auto prop = ns.value().constBegin(); prop != ns.value().constEnd(); ++prop) {
            // Values are text content: escaped so that a value cannot change the document.
            const QByteArray value = prop.value().toString().toHtmlEscaped().toUtf8();
            const QByteArray name = prop.key().toUtf8();
            if (ns.key() == QLatin1String("DAV:"))
                query += "<D:" + name + ">" + value + "</D:" + name + ">";
            else
                query += "<" + name + " xmlns=\"" + ns.key().toUtf8() + "\">" + value + "</" + name + ">";
        }
    }
    query += "</D:prop></D:proppatch>";
    return proppatch(path, query);
}

// q is placed between the searchrequest tags as given, so it must already be a complete XML search
// body.
QNetworkReply* QWebdav::search(const QString& path, const QString& q)
{
    QByteArray query = "<?xml version=\"1.0\"?>\r\n<D:searchrequest xmlns:D=\"DAV:\">\r\n";
    query += q.toUtf8();
    query += "</D:searchrequest>\r\n";
    QNetworkRequest req = requestFor(path);
    return createRequest(QStringLiteral("SEARCH"), req, query);
}

QNetworkReply* QWebdav::get(const QString& path) { return QNetworkAccessManager::get(requestFor(path)); }

QNetworkReply* QWebdav::get(const QString& path, QIODevice* data) { return get(path, data, 0); }

// A nonzero offset asks for the rest of the file: 1000 becomes "Range: bytes=1000-". The reply is
// tracked for chunked writing and errors only when a device is given.
QNetworkReply* QWebdav::get(const QString& path, QIODevice* data, quint64 fromRangeInBytes)
{
    QNetworkRequest req = requestFor(path);
    if (fromRangeInBytes != 0)
        req.setRawHeader("Range", "bytes=" + QByteArray::number(fromRangeInBytes) + "-");
    QNetworkReply* reply = QNetworkAccessManager::get(req);
    if (data) {
        m_inDataDevices.insert(reply, data);
        connect(reply, &QIODevice::readyRead, this, &QWebdav::replyReadyRead);
        connect(reply, &QNetworkReply::errorOccurred, this, &QWebdav::replyError);
    }
    return reply;
}

// Both upload forms report progress through progressChanged. This one reads its data from the
// caller's device.
QNetworkReply* QWebdav::put(const QString& path, QIODevice* data)
{
    QNetworkReply* reply = QNetworkAccessManager::put(requestFor(path), data);
    connect(reply, &QNetworkReply::uploadProgress, this, &QWebdav::progressChanged);
    return reply;
}

QNetworkReply* QWebdav::put(const QString& path, const QByteArray& data)
{
    QNetworkReply* reply = QNetworkAccessManager::put(requestFor(path), data);
    connect(reply, &QNetworkReply::uploadProgress, this, &QWebdav::progressChanged);
    return reply;
}

QNetworkReply* QWebdav::mkdir(const QString& path)
{
    QNetworkRequest req = requestFor(path);
    return createRequest(QStringLiteral("MKCOL"), req, static_cast<QIODevice*>(nullptr));
}

QNetworkReply* QWebdav::copyOrMove(const QString& method, const QString& pathFrom, const QString& pathTo,
                                   bool overwrite)
{
    QNetworkRequest req = requestFor(pathFrom);
    // Percent-encoded: the header must carry a valid URI even for names with blanks.
    req.setRawHeader("Destination", requestFor(pathTo).url().toEncoded());
    req.setRawHeader("Depth", "infinity");
    req.setRawHeader("Overwrite", overwrite ? "T" : "F");
    return createRequest(method, req, static_cast<QIODevice*>(nullptr));
}

QNetworkReply* QWebdav::copy(const QString& pathFrom, const QString& pathTo, bool overwrite)
{
    return copyOrMove(QStringLiteral("COPY"), pathFrom, pathTo, overwrite);
}

QNetworkReply* QWebdav::move(const QString& pathFrom, const QString& pathTo, bool overwrite)
{
    return copyOrMove(QStringLiteral("MOVE"), pathFrom, pathTo, overwrite);
}

QNetworkReply* QWebdav::remove(const QString& path)
{
    QNetworkRequest req = requestFor(path);
    return createRequest(QStringLiteral("DELETE"), req, static_cast<QIODevice*>(nullptr));
}

// The b > 0 test keeps the ratio from dividing by zero or an unknown total; 512 of 2048 gives
// 0.25. A zero count keeps the previous byte figure, yet the change signal fires on every report.
void QWebdav::progressChanged(qint64 a, qint64 b)
{
    if (b > 0) {
        progress = double(a) / double(b);
        qDebug().nospace().noquote() << "Uploading " << a << "/" << b << ".  " << progress * 100 << " %";
    }
    if (a > 0)
        currentBytesTransferred = double(a);
    emit currentBytesTransferredChanged();
}

// Writes only once at least kDownloadChunkBytes are buffered, and smaller remains wait for the
// next signal or for finishDownload. With no reply or a vanished target nothing is read, and the
// data stays in the reply.
void QWebdav::replyReadyRead()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    const QPointer<QIODevice> target = m_inDataDevices.value(reply);
    if (!reply || !target || reply->bytesAvailable() < kDownloadChunkBytes)
        return;
    target->write(reply->readAll());
}

void QWebdav::finishDownload(QNetworkReply* reply, QIODevice* target)
{
    // A redirect or other non-success status carries no error but not the file either.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Any 2xx status counts, so 206 for a ranged request succeeds. A reply without a status
    // depends on the error alone.
    const bool ok = reply->error() == QNetworkReply::NoError
                    && (!status.isValid() || (status.toInt() >= 200 && status.toInt() < 300));
    auto* file = qobject_cast<QSaveFile*>(target);
    // Chunks already written to a plain device stay there; only a QSaveFile can discard them.
    if (!ok) {
        if (reply->error() == QNetworkReply::NoError)
            qDebug().noquote() << "Reply error: HTTP status " + status.toString();
        if (file)
            file->cancelWriting();
        return;
    }
    // The part below the chunk size is written here, before the commit.
    target->write(reply->readAll());
    if (!file)
        return;
    if (file->commit())
        qDebug().noquote() << " Successfully comitted file: " + file->fileName();
    else
        qDebug().noquote() << " Error comitting file: " + file->fileName();
}

// Runs for every reply of this manager. The chunk and error handlers are detached first, so no
// chunk is written after the final write in finishDownload. A reply whose download was cancelled
// is no longer in m_inDataDevices, so its device is not touched.
void QWebdav::replyFinished(QNetworkReply* reply)
{
    currentBytesTransferred = 0;
    emit currentBytesTransferredChanged();

    lastError = reply->error();
    if (lastError != QNetworkReply::NoError)
        qDebug().noquote() << "Reply error: " + reply->errorString();

    disconnect(reply, &QIODevice::readyRead, this, &QWebdav::replyReadyRead);
    disconnect(reply, &QNetworkReply::errorOccurred, this, &QWebdav::replyError);

    if (m_inDataDevices.contains(reply)) {
        const QPointer<QIODevice> target = m_inDataDevices.take(reply);
        if (target)
            finishDownload(reply, target);
    }

    // Queued, so that the request body outlives every handler of this reply's end.
    QMetaObject::invokeMethod(this, "replyDeleteLater", Qt::QueuedConnection, Q_ARG(QNetworkReply*, reply));
}

// Only the request body kept for this reply is released; the reply itself is not deleted here.
// Replies without a stored body are ignored.
void QWebdav::replyDeleteLater(QNetworkReply* reply)
{
    if (QIODevice* body = m_outDataDevices.take(reply))
        body->deleteLater();
}

// A cancellation drops the target, so finishDownload is skipped. Other errors are reported but the
// target stays, and finishDownload later cancels a QSaveFile because the reply's error is set.
void QWebdav::replyError(QNetworkReply::NetworkError code)
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    if (code == QNetworkReply::OperationCanceledError) {
        // The caller's file stays untouched; the caller disposes of it.
        m_inDataDevices.remove(reply);
        return;
    }
    emit errorChanged(reply->errorString());
}

bool QWebdav::credentialsMayBeSentTo(const QUrl& url)
{
    if (url.scheme() == QLatin1String("https"))
        return true;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

void QWebdav::provideAuthenication(QNetworkReply* reply, QAuthenticator* authenticator)
{
    // Basic authentication sends the password readable: never over plain HTTP off this machine.
    if (!credentialsMayBeSentTo(reply->url())) {
        qDebug().noquote() << "Credentials not sent over unencrypted HTTP to " + reply->url().host();
        emit errorChanged(QString::fromLatin1(kPlainHttpRefused));
        return; // the empty authenticator ends the reply with AuthenticationRequiredError
    }

    // Only the most recent reply is remembered, so a challenge on a different reply gets the
    // credentials once more.
    if (m_authenticator_lastReply && reply == m_authenticator_lastReply) {
        // Challenged again on the same reply: the credentials were refused.
        m_authenticator_lastReply = nullptr;
        reply->abort();
        emit errorChanged(QString::fromLatin1(kCredentialsRefused));
        reply->deleteLater();
        return;
    }
    m_authenticator_lastReply = reply;
    authenticator->setUser(m_username);
    authenticator->setPassword(m_password);
}

void QWebdav::sslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    // Only a pinned leaf certificate is let through, and only its own errors are ignored.
    const QSslCertificate leaf = reply->sslConfiguration().peerCertificate();
    // While either pinned digest is empty nothing is accepted, and a certificate matches only when
    // both digests agree.
    bool accepted = !leaf.isNull() && !m_sslCertDigestMd5.isEmpty() && !m_sslCertDigestSha1.isEmpty()
                    && leaf.digest(QCryptographicHash::Md5) == m_sslCertDigestMd5
                    && leaf.digest(QCryptographicHash::Sha1) == m_sslCertDigestSha1;
    // An error naming any other certificate, such as one higher in the chain, rejects the whole
    // set.
    for (const QSslError& error : errors) {
        if (error.certificate() != leaf)
            accepted = false;
    }
    if (accepted) {
        reply->ignoreSslErrors(errors);
        return;
    }
    // The errors are handed out through checkSslCertifcate and this reply is aborted. A later
    // acceptSslCertificate call affects only replies that report errors afterwards.
    emit checkSslCertifcate(errors);
    reply->abort();
}

// Raw digest bytes become uppercase hex pairs joined by colons: bytes AB CD EF give "AB:CD:EF",
// the form hexToDigest reads back.
QString QWebdav::digestToHex(const QByteArray& input)
{
    return QString::fromLatin1(input.toHex(':').toUpper());
}

// Takes the first pair, then the pair after each colon found three characters on, so "AB:CD:EF"
// yields the bytes AB CD EF. Reading stops at the first position without a colon, and empty input
// gives an empty digest.
QByteArray QWebdav::hexToDigest(const QString& input)
{
    if (input.isEmpty())
        return QByteArray();
    QString hex = input.left(2);
    for (int pos = 2; pos < input.size() && input.at(pos) == QLatin1Char(':'); pos += 3)
        hex += input.mid(pos + 1, 2);
    return QByteArray::fromHex(hex.toLatin1());
}
