/*
 * Lists a WebDAV folder or a single item through a QWebdav client and turns the multistatus XML
 * answer into a sorted list of QWebdavItem. A listing call checks its arguments, clears the
 * previous list and issues the request. replyFinished then either parses the body or emits
 * errorChanged, and replyDeleteLater drains and releases the reply, clears the busy flag and only
 * then emits finished. Parsing walks each response element, takes its href, merges the DAV:
 * properties of its propstat elements and strips the share's root path from the item's path. One
 * listing runs at a time, and abort drops the current one without emitting finished.
 */
#include "QWebdavDirParser.h"

#include "QWebdav.h"

#include <QDomDocument>
#include <QDebug>
#include <QDomNamedNodeMap>
#include <QLocale>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>

namespace {
const QString kDav = QStringLiteral("DAV:");

// First child element with this local name, in any namespace.
QDomElement childElement(const QDomElement& parent, const QString& localName)
{
    // Only direct children are searched, so a deeper element of the same name is not matched.
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.localName() == localName)
            return e;
    }
    return QDomElement();
}

// Every descendant element with this local name, in document order and any namespace.
void collectDescendants(const QDomElement& parent, const QString& localName, QList<QDomElement>* found)
{
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (e.localName() == localName)
            found->append(e);
        // Recursion also descends into matches, one stack frame per nesting level;
        // nestingWithinLimit caps that depth before the DOM is built.
        collectDescendants(e, localName, found);
    }
}

// Value of the attribute with this local name, whatever its prefix.
QString attributeByLocalName(const QDomElement& element, const QString& localName)
{
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomNode attribute = attributes.item(i);
        if (attribute.localName() == localName || attribute.nodeName() == localName)
            return attribute.nodeValue();
    }
    return QString();
}

// The href of a response, percent-decoded, and the path it names.
struct Href
{
    QString text;
    QString path;
    bool absolute = false;
};

Href hrefOf(const QDomElement& response)
{
    const QString raw = childElement(response, QStringLiteral("href")).text();
    Href href;
    href.text = QUrl::fromPercentEncoding(raw.toUtf8());
    // A full URL is read from its encoded form, so that a decoded "%" is not decoded twice.
    href.absolute = href.text.startsWith(QLatin1String("http"));
    href.path = href.absolute ? QUrl(raw.trimmed()).path(QUrl::FullyDecoded) : href.text;
    return href;
}

// A multistatus body is a handful of levels deep. The DOM parser recurses per level, so a
// hostile body nested deeply enough would overflow the stack: such bodies are not parsed.
constexpr int kMaxNesting = 256;

bool nestingWithinLimit(const QByteArray& data)
{
    QXmlStreamReader reader(data);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // With kMaxNesting at 256, the 257th element open on one branch stops the scan; closing an
        // element frees its level for its siblings.
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxNesting)
            return false;
        if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return true; // other faults are the DOM parser's to find
}

// Offset from UTC in seconds named at the end of a date text, or false when it names none.
bool trailingZoneOffset(const QString& input, int* offsetSeconds)
{
    // Accepts GMT, UTC, Z or a signed four-digit offset with an optional colon, and only at the
    // very end of the trimmed text.
    static const QRegularExpression zone(QStringLiteral("(GMT|UTC|Z|([+-])(\\d\\d):?(\\d\\d))$"));
    const QRegularExpressionMatch match = zone.match(input.trimmed());
    if (!match.hasMatch())
        return false;
    *offsetSeconds = 0;
    // Named zones stay at 0; a numeric one is hours and minutes: "+02:30" gives 2*3600+30*60 =
    // 9000, "-0130" gives -5400.
    if (!match.captured(2).isEmpty()) {
        *offsetSeconds = match.captured(3).toInt() * 3600 + match.captured(4).toInt() * 60;
        if (match.captured(2) == QLatin1String("-"))
            *offsetSeconds = -*offsetSeconds;
    }
    return true;
}
} // namespace

QWebdavDirParser::QWebdavDirParser(QObject* parent) : QObject(parent) {}

QWebdavDirParser::~QWebdavDirParser()
{
    // A listing still running when the parser goes away has its reply released here; Qt drops its
    // connections to this object on destruction.
    if (m_reply)
        m_reply->deleteLater();
}

QString QWebdavDirParser::rootPath() const { return m_webdav ? m_webdav->rootPath() : QString(); }

bool QWebdavDirParser::startListing(QWebdav* pWebdav, const QString& path, bool includeRequestedURI)
{
    m_dirList.clear();
    m_webdav = pWebdav;
    m_path = path;
    m_busy = true;
    m_abort = false;
    m_includeRequestedURI = includeRequestedURI;
    // An item listing asks for depth 0, so the answer holds only the requested resource; a folder
    // listing uses the client's default list request.
    m_reply = includeRequestedURI ? pWebdav->list(path, 0) : pWebdav->list(path);
    // replyFinished clears m_reply and the queued replyDeleteLater clears m_busy, so another
    // listing is refused until both have run.
    connect(m_reply, &QNetworkReply::finished, this, &QWebdavDirParser::replyFinished);
    return true;
}

bool QWebdavDirParser::listDirectory(QWebdav* pWebdav, const QString& path)
{
    // Refused while a listing is pending or its reply is not yet released, and for a folder path
    // without its trailing slash.
    if (m_busy || m_reply || !pWebdav || path.isEmpty() || !path.endsWith(QLatin1Char('/')))
        return false;
    return startListing(pWebdav, path, false);
}

bool QWebdavDirParser::listItem(QWebdav* pWebdav, const QString& path)
{
    if (m_busy || m_reply || !pWebdav || path.isEmpty())
        return false;
    return startListing(pWebdav, path, true);
}

bool QWebdavDirParser::getDirectoryInfo(QWebdav* pWebdav, const QString& path)
{
    // A trailing slash marks a folder: "docs/" goes on, while "docs" is refused without sending a
    // request.
    return path.endsWith(QLatin1Char('/')) && listItem(pWebdav, path);
}

bool QWebdavDirParser::getFileInfo(QWebdav* pWebdav, const QString& path)
{
    // The reverse test: only a path without a trailing slash is looked up as a file.
    return !path.endsWith(QLatin1Char('/')) && listItem(pWebdav, path);
}

QList<QWebdavItem> QWebdavDirParser::getList() const { return m_dirList; }
bool QWebdavDirParser::isBusy() const { return m_busy; }
// No reply means nothing is outstanding, which counts as finished.
bool QWebdavDirParser::isFinished() const { return m_reply ? m_reply->isFinished() : true; }
QString QWebdavDirParser::path() const { return m_path; }

void QWebdavDirParser::abort()
{
    m_abort = true;
    if (QNetworkReply* reply = m_reply) {
        // Its end, reported while aborting, is ignored; nothing else will release it.
        reply->abort();
        disconnect(reply, nullptr, this, nullptr);
        reply->deleteLater();
    }
    m_reply = nullptr;
    // finished is not emitted for an aborted listing, since replyDeleteLater is never queued for
    // its reply.
    m_busy = false;
}

void QWebdavDirParser::replyFinished()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    // A reply other than the current one is not parsed, but it is still drained and released
    // below.
    if (reply == m_reply) {
        if (m_abort)
            return;
        QMutexLocker locker(&m_mutex);
        const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
        const QNetworkReply::NetworkError error = reply->error();
        // A cancelled reply still has its received bytes parsed; the body is parsed only when the
        // content type mentions xml, else the list stays empty.
        if (error == QNetworkReply::NoError || error == QNetworkReply::OperationCanceledError) {
            const QByteArray data = reply->readAll();
            if (contentType.contains(QLatin1String("xml")))
                parseMultiResponse(data);
        } else {
            const QString text = reply->errorString();
            // The message is cut to start one character before "server replied:", dropping the
            // text in front of it; without that phrase it is passed whole.
            const int phrase = text.indexOf(QLatin1String("server replied:"));
            emit errorChanged(phrase < 0 ? text : text.mid(qMax(0, phrase - 1)));
        }
        m_reply = nullptr;
    }
    // Queued, so the release runs after this slot returns; replyDeleteLater then repeats until the
    // reply is drained.
    QMetaObject::invokeMethod(this, "replyDeleteLater", Qt::QueuedConnection, Q_ARG(QNetworkReply*, reply));
}

void QWebdavDirParser::replyDeleteLater(QNetworkReply* reply)
{
    if (!reply)
        return;
    // Only a finished reply with nothing left to read or write is released; m_busy is cleared
    // before finished is emitted, so a slot on finished can start the next listing.
    if (reply->isFinished() && reply->bytesToWrite() == 0 && reply->bytesAvailable() == 0) {
        disconnect(reply, nullptr, nullptr, nullptr);
        reply->deleteLater();
        m_busy = false;
        emit finished();
        return;
    }
    // Otherwise leftover bytes are discarded, the reply is closed and the check is retried on a
    // later event-loop pass.
    reply->readAll();
    reply->close();
    QMetaObject::invokeMethod(this, "replyDeleteLater", Qt::QueuedConnection, Q_ARG(QNetworkReply*, reply));
}

void QWebdavDirParser::parseMultiResponse(const QByteArray& data)
{
    QDomDocument document;
    if (!nestingWithinLimit(data)) {
        qDebug() << "WebDAV listing nested too deeply, not read";
        return;
    }
    // Namespace processing is on, so localName and namespaceURI are filled; a body that fails to
    // parse is cleared, its root is null and no item is added.
    if (!document.setContent(data, true))
        document.clear();
    // Hrefs are compared against the root path plus m_path, e.g. "/dav" + "/docs/" gives
    // "/dav/docs/".
    const QString listedPath = rootPath() + m_path;

    const QDomElement root = document.documentElement();
    for (QDomElement response = root.firstChildElement(); !response.isNull();
         response = response.nextSiblingElement()) {
        const Href href = hrefOf(response);
        if (href.text.isEmpty())
            continue;
        // In a folder listing the folder's own entry is skipped, matched by its decoded text or,
        // for a full URL, by its path.
        if (!m_includeRequestedURI && (href.text == listedPath || (href.absolute && href.path == listedPath)))
            continue;

        // parseResponse may add nothing when an href, status or prop element is missing; the count
        // shows whether an item arrived.
        const int countBefore = m_dirList.size();
        parseResponse(response);
        if (m_includeRequestedURI || m_dirList.size() == countBefore)
            continue;
        // The listed folder itself, reported without its trailing slash.
        if (m_dirList.last().isDir() && !href.text.endsWith(QLatin1Char('/'))
            && href.path + QLatin1Char('/') == listedPath)
            m_dirList.removeLast();
    }
    std::sort(m_dirList.begin(), m_dirList.end());
}

void QWebdavDirParser::parseResponse(const QDomElement& dom)
{
    // A response without an href adds no item.
    if (childElement(dom, QStringLiteral("href")).isNull())
        return;
    QList<QDomElement> propstats;
    // Every propstat below the response counts, not only direct children, and a later one
    // overrides values set by an earlier one.
    collectDescendants(dom, QStringLiteral("propstat"), &propstats);
    davParsePropstats(hrefOf(dom).path, propstats);
}

void QWebdavDirParser::davParsePropstats(const QString& path, const QList<QDomElement>& propstats)
{
    QString itemPath = path;
    const QStringList segments = itemPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The name is the last non-empty segment: "/dav/docs/" gives "docs", and a path made only of
    // slashes gives "/".
    const QString name = segments.isEmpty() ? QStringLiteral("/") : segments.last();

    quint64 size = 0;
    bool isDir = false;
    QDateTime lastModified;

    for (const QDomElement& propstat : propstats) {
        const QDomElement status = childElement(propstat, QStringLiteral("status"));
        // A propstat without status or prop drops the whole response: no item is added, even when
        // earlier propstats were read.
        if (status.isNull())
            return;
        // Properties reported with status 404 are ignored and keep their defaults.
        if (codeFromResponse(status.text()) == 404)
            continue;
        const QDomElement prop = childElement(propstat, QStringLiteral("prop"));
        if (prop.isNull())
            return;
        for (QDomElement e = prop.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            // Only DAV: properties are read; a non-numeric content length yields a size of 0.
            if (e.namespaceURI() != kDav)
                continue;
            const QString property = e.localName();
            if (property == QLatin1String("getcontentlength")) {
                size = e.text().toULongLong();
            } else if (property == QLatin1String("getlastmodified")) {
                // The dt attribute, when present, names the date format and steers parseDateTime.
                lastModified = parseDateTime(e.text(), attributeByLocalName(e, QStringLiteral("dt")));
            } else if (property == QLatin1String("resourcetype")) {
                // A folder is recognised by a collection element inside resourcetype; an empty or
                // missing resourcetype leaves the item a file.
                isDir = !childElement(e, QStringLiteral("collection")).isNull();
            }
        }
    }

    QString ext;
    if (isDir) {
        if (!itemPath.endsWith(QLatin1Char('/')))
            itemPath += QLatin1Char('/');
    } else {
        // The extension follows the last dot and is upper-cased: "report.tar.gz" gives "GZ", a
        // name without a dot gives none, and folders never get one.
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0)
            ext = name.mid(dot + 1).toUpper();
    }
    // Only the root path's length is removed: the server answers below the requested root.
    itemPath.remove(0, rootPath().size());
    m_dirList.append(QWebdavItem(itemPath, name, ext, isDir, lastModified, size));
}

int QWebdavDirParser::codeFromResponse(const QString& response)
{
    // Takes the second space-separated word: "HTTP/1.1 404 Not Found" has spaces at 8 and 12, so
    // mid(9, 3) gives 404; text without a space is read whole, and a non-number gives 0.
    const int first = response.indexOf(QLatin1Char(' '));
    if (first < 0)
        return response.toInt();
    const int second = response.indexOf(QLatin1Char(' '), first + 1);
    return response.mid(first + 1, second < 0 ? -1 : second - first - 1).toInt();
}

QDateTime QWebdavDirParser::parseDateTime(const QString& input, const QString& type)
{
    static const QLocale us(QLocale::English, QLocale::UnitedStates);
    QDateTime result;
    // The dt hint is tried first; "dateTime.rfc1123" is read with the English long date format of
    // the locale.
    if (type == QLatin1String("dateTime.tz"))
        result = QDateTime::fromString(input, Qt::ISODate);
    else if (type == QLatin1String("dateTime.rfc1123"))
        result = us.toDateTime(input, QLocale::LongFormat);
    if (result.isValid())
        return result.toLocalTime();

    // The usual HTTP date with its zone: read directly, many times faster than the cuts below.
    int offset = 0;
    const bool zoneNamed = trailingZoneOffset(input, &offset);
    if (zoneNamed) {
        result = QDateTime::fromString(input.trimmed(), Qt::RFC2822Date);
        if (result.isValid())
            return result.toLocalTime();
    }

    // The fallbacks cut fixed slices: for "Sun, 06 Nov 1994 08:49:37 GMT" the first takes 25
    // characters, and the last reads the date from index 5 to 15 and the time from 17 to 24.
    result = us.toDateTime(input.left(25), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss"));
    if (!result.isValid())
        result = us.toDateTime(input.left(19), QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    if (!result.isValid())
        result = us.toDateTime(input.mid(5, 20), QStringLiteral("d MMM yyyy hh:mm:ss"));
    if (!result.isValid())
        result = QDateTime(us.toDate(input.mid(5, 11), QStringLiteral("d MMM yyyy")),
                           us.toTime(input.mid(17, 8), QStringLiteral("hh:mm:ss")));

    // HTTP dates are given in GMT: a named zone is honoured, so the time shown is the local one.
    if (result.isValid() && zoneNamed)
        result = QDateTime(result.date(), result.time(), Qt::OffsetFromUTC, offset).toLocalTime();
    // A text no format accepts yields an invalid QDateTime; without a named zone a fallback result
    // stays in local time, as read.
    return result;
}
