/*
 * Runs QWebdavDirParser against a local RecordingHttpServer that answers every request with one
 * canned reply. Each test then checks the items the parser lists, the PROPFIND request it sent and
 * the signals it emitted. A Share starts the server and points the QWebdav connection at its
 * loopback port under kRoot. The test then calls one of the parser's start methods and waits for
 * finished. describe flattens each item into a pipe-joined string, so a data table can compare
 * whole listings. Date and status parsing are tested directly through ExposedParser, with no
 * network.
 */
#include "Communication/Network/webdav/QWebdav.h"
#include "Communication/Network/webdav/QWebdavDirParser.h"
#include "RecordingHttpServer.h"

#include <QSignalSpy>
#include <QtTest>

#include <time.h>

// The lister over recorded multistatus answers, served by a recording HTTP server on loopback.
class tst_QWebdavDirParser : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void listing_data();
    void listing();
    void notXmlGivesNoItemsAndNoError();
    void hostileNestingGivesNoItems();
    void httpErrorIsReported();
    void refusedStarts();
    void abortLeavesParserIdle();

    void dates_data();
    void dates();
    void statusCodes_data();
    void statusCodes();
};

namespace {
// The connection's root path. The server sees this prefix followed by the listed path as its
// request target, for example "/remote.php/webdav" + "/Kits/".
const QString kRoot = QStringLiteral("/remote.php/webdav");

QByteArray fixture(const QString& name)
{
    // A missing or unreadable fixture yields an empty array, and listing() rejects that with
    // QVERIFY before any server starts.
    QFile f(QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Communication/Network/webdav/data/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray multistatus(const QByteArray& body)
{
    // The same body served as text/plain gives no items, as notXmlGivesNoItemsAndNoError shows, so
    // the content type here matters.
    return RecordingHttpServer::response(207, "Multi-Status", body, {{"Content-Type", "text/xml; charset=\"utf-8\""}});
}

// path|name|ext|dir or file|size|UTC time|text shown
QString describe(const QWebdavItem& item)
{
    // The sixth column is lastModified converted to UTC, or empty when it is invalid. The seventh
    // is the parser's own text. With TZ set to CET-1, 10:15:30Z shows as "2019-01-07 11:15" in the
    // last column.
    return QStringList{item.path(),
                       item.name(),
                       item.ext(),
                       item.isDir() ? QStringLiteral("dir") : QStringLiteral("file"),
                       QString::number(item.size()),
                       item.lastModified().isValid() ? item.lastModified().toUTC().toString(Qt::ISODate) : QString(),
                       item.lastModifiedStr()}
        .join(QLatin1Char('|'));
}

// Exposes the protected readers for tables.
class ExposedParser : public QWebdavDirParser
{
public:
    using QWebdavDirParser::codeFromResponse;
    using QWebdavDirParser::parseDateTime;
};

// Members are destroyed in reverse order of declaration: the parser first, then the connection,
// then the server.
struct Share
{
    RecordingHttpServer server;
    QWebdav webdav;
    QWebdavDirParser parser;

    // Must run before any parser start, because the port is known only after listen(). If listen()
    // fails it returns false and leaves the connection settings untouched. The responder ignores
    // the request, so every request gets the same bytes.
    bool start(const QByteArray& response)
    {
        server.setResponder([response](const RecordingHttpServer::Request&) { return response; });
        if (!server.listen())
            return false;
        webdav.setConnectionSettings(QWebdav::HTTP, QStringLiteral("127.0.0.1"), kRoot, QStringLiteral("u"),
                                     QStringLiteral("p"), server.port(), QString(), QString());
        return true;
    }
};
} // namespace

void tst_QWebdavDirParser::initTestCase()
{
    // A zone away from UTC, so that reading a GMT time as local time would show.
    qputenv("TZ", "CET-1");
    // tzset makes the C library reread TZ after qputenv. CET-1 is one hour ahead of UTC, so local
    // and UTC times differ in every expected string.
    tzset();
}

void tst_QWebdavDirParser::listing_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("singleItem");
    QTest::addColumn<QStringList>("items");

    // The listed folder itself is absent from the result. ext is the upper-cased part after the
    // dot: "a b.json" gives "JSON".
    QTest::newRow("apache folder: itself dropped, 404 propstat ignored, href decoded")
        << "apache_listing.xml" << "/" << false
        << QStringList{"/Kits/|Kits||dir|0|2019-01-07T10:15:30Z|2019-01-07 11:15",
                       "/a b.json|a b.json|JSON|file|96|2019-01-07T10:16:00Z|2019-01-07 11:16"};
    // "100%25.txt" keeps its escape in both path and name, and has empty date columns.
    // "archive.tar.gz" shows that ext comes after the last dot, "GZ". 23:59:59Z becomes
    // "2019-01-09 00:59" local, crossing the day boundary.
    QTest::newRow("absolute hrefs: paths of the URLs, dt attribute and ISO time")
        << "absolute_hrefs.xml" << "/" << false
        << QStringList{"/Data Sets/|Data Sets||dir|0|2019-01-07T10:15:30Z|2019-01-07 11:15",
                       "/100%25.txt|100%25.txt|TXT|file|1||",
                       "/archive.tar.gz|archive.tar.gz|GZ|file|2048|2019-01-08T23:59:59Z|2019-01-09 00:59"};
    // Paths are joined under the requested "/Kits/". Folders end with "/" and files do not.
    QTest::newRow("listed folder without its trailing slash is dropped, relative or absolute")
        << "folder_without_slash.xml" << "/Kits/" << false
        << QStringList{"/Kits/k9/|k9||dir|0||", "/Kits/k10/|k10||dir|0||", "/Kits/K2.JSON|K2.JSON|JSON|file|7||"};
    // "Photos" is a dir although its size is 4096, and "notes" is a file of 12 bytes, so isDir
    // does not follow from size.
    QTest::newRow("404 propstat contributes nothing; a collection is a folder despite its length")
        << "propstat_404.xml" << "/" << false
        << QStringList{"/Photos/|Photos||dir|4096||", "/notes|notes||file|12||"};
    QTest::newRow("responses without href, status or prop yield no item; unreadable values are empty")
        << "broken_responses.xml" << "/" << false
        << QStringList{"/README|README||file|3||", "/unreadable.bin|unreadable.bin|BIN|file|0||"};
    // listing() also requires zero errorChanged signals, so a parse failure yields an empty list
    // without reporting an error.
    QTest::newRow("malformed body gives an empty list") << "truncated.xml" << "/" << false << QStringList();
    // With Depth 0 the requested folder itself is the one item, whereas listDirectory drops it.
    QTest::newRow("single item keeps the requested folder")
        << "single_item.xml" << "/Kits/" << true << QStringList{"/Kits/|Kits||dir|0|2019-01-07T10:15:30Z|2019-01-07 11:15"};
}

void tst_QWebdavDirParser::listing()
{
    QFETCH(QString, fixture);
    QFETCH(QString, path);
    QFETCH(bool, singleItem);
    const QByteArray body = ::fixture(fixture);
    QVERIFY(!body.isEmpty());
    Share share;
    QVERIFY(share.start(multistatus(body)));
    QSignalSpy finished(&share.parser, &QWebdavDirParser::finished);
    QSignalSpy errors(&share.parser, &QWebdavDirParser::errorChanged);

    // getDirectoryInfo and listDirectory differ in the Depth header they send, which is checked
    // against the recorded request below.
    QVERIFY(singleItem ? share.parser.getDirectoryInfo(&share.webdav, path)
                       : share.parser.listDirectory(&share.webdav, path));
    // Busy right after a successful start. The reply can only be handled once wait() runs the
    // event loop.
    QVERIFY(share.parser.isBusy());
    QVERIFY(finished.wait(10000));
    QVERIFY(!share.parser.isBusy());
    QCOMPARE(share.parser.path(), path);

    QStringList items;
    for (const QWebdavItem& item : share.parser.getList())
        items.append(describe(item));
    QTEST(items, "items");
    QCOMPARE(errors.size(), 0);
    QCOMPARE(finished.size(), 1);

    // value(0) returns a default Request when nothing was recorded, so the method comparison fails
    // instead of reading out of range.
    const RecordingHttpServer::Request request = share.server.requests().value(0);
    QCOMPARE(request.method, QByteArray("PROPFIND"));
    QCOMPARE(request.target, (kRoot + path).toUtf8());
    QCOMPARE(request.header("Depth"), QByteArray(singleItem ? "0" : "1"));
}

void tst_QWebdavDirParser::notXmlGivesNoItemsAndNoError()
{
    Share share;
    // Well-formed multistatus XML marked text/plain: the parser must finish with no items and no
    // error.
    QVERIFY(share.start(RecordingHttpServer::response(207, "Multi-Status", fixture(QStringLiteral("apache_listing.xml")),
                                                      {{"Content-Type", "text/plain"}})));
    QSignalSpy finished(&share.parser, &QWebdavDirParser::finished);
    QSignalSpy errors(&share.parser, &QWebdavDirParser::errorChanged);
    QVERIFY(share.parser.listDirectory(&share.webdav, QStringLiteral("/")));
    QVERIFY(finished.wait(10000));
    QVERIFY(share.parser.getList().isEmpty());
    QCOMPARE(errors.size(), 0);
}

void tst_QWebdavDirParser::hostileNestingGivesNoItems()
{
    // Deep enough to overflow the stack of a recursive parser.
    const int levels = 200000;
    // 200000 opening tags then 200000 closing tags inside one response. The test only asks for
    // finished within ten seconds, an empty list and no errorChanged.
    QByteArray body = "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/remote.php/webdav/a</D:href>";
    body += QByteArray("<D:x>").repeated(levels) + QByteArray("</D:x>").repeated(levels);
    body += "</D:response></D:multistatus>";
    Share share;
    QVERIFY(share.start(multistatus(body)));
    QSignalSpy finished(&share.parser, &QWebdavDirParser::finished);
    QSignalSpy errors(&share.parser, &QWebdavDirParser::errorChanged);
    QVERIFY(share.parser.listDirectory(&share.webdav, QStringLiteral("/")));
    QVERIFY(finished.wait(10000));
    QVERIFY(share.parser.getList().isEmpty());
    QCOMPARE(errors.size(), 0);
}

void tst_QWebdavDirParser::httpErrorIsReported()
{
    Share share;
    QVERIFY(share.start(RecordingHttpServer::response(500, "Internal Server Error", "<x/>",
                                                      {{"Content-Type", "text/xml"}})));
    QSignalSpy finished(&share.parser, &QWebdavDirParser::finished);
    QSignalSpy errors(&share.parser, &QWebdavDirParser::errorChanged);
    QVERIFY(share.parser.listDirectory(&share.webdav, QStringLiteral("/")));
    QVERIFY(finished.wait(10000));
    QCOMPARE(errors.size(), 1);
    // The error text starts with a space before "server replied:". The test also expects one
    // finished and an empty list alongside the error.
    QCOMPARE(errors.first().first().toString(), QStringLiteral(" server replied: Internal Server Error"));
    QVERIFY(share.parser.getList().isEmpty());
    QCOMPARE(finished.size(), 1);
    // QWebdav keeps the reply's error, and Qt maps status 500 to InternalServerError.
    QCOMPARE(share.webdav.getLastError(), QNetworkReply::InternalServerError);
}

void tst_QWebdavDirParser::refusedStarts()
{
    Share share;
    QVERIFY(share.start(multistatus(fixture(QStringLiteral("apache_listing.xml")))));
    QWebdavDirParser& parser = share.parser;
    // listDirectory refuses a folder path without its trailing slash, as well as an empty path or
    // a null connection.
    QVERIFY(!parser.listDirectory(&share.webdav, QStringLiteral("/Kits")));
    QVERIFY(!parser.listDirectory(&share.webdav, QString()));
    QVERIFY(!parser.listDirectory(nullptr, QStringLiteral("/")));
    QVERIFY(!parser.listItem(&share.webdav, QString()));
    // getFileInfo refuses a path ending in "/", and getDirectoryInfo refuses one that does not.
    QVERIFY(!parser.getFileInfo(&share.webdav, QStringLiteral("/Kits/")));
    QVERIFY(!parser.getDirectoryInfo(&share.webdav, QStringLiteral("/a.json")));
    // A refused start leaves the parser idle and finished.
    QVERIFY(!parser.isBusy());
    QVERIFY(parser.isFinished());

    QSignalSpy finished(&parser, &QWebdavDirParser::finished);
    QVERIFY(parser.listDirectory(&share.webdav, QStringLiteral("/")));
    // While the first listing is busy, any further start is refused.
    QVERIFY(!parser.listDirectory(&share.webdav, QStringLiteral("/")));
    QVERIFY(!parser.listItem(&share.webdav, QStringLiteral("/a.json")));
    QVERIFY(finished.wait(10000));
    // One recorded request shows that none of the refused calls reached the server.
    QCOMPARE(share.server.requests().size(), 1);
}

void tst_QWebdavDirParser::abortLeavesParserIdle()
{
    Share share;
    QVERIFY(share.start(multistatus(fixture(QStringLiteral("apache_listing.xml")))));
    QSignalSpy finished(&share.parser, &QWebdavDirParser::finished);

    QVERIFY(share.parser.listDirectory(&share.webdav, QStringLiteral("/")));
    // Abort right after start returns the parser to idle, and finished is never emitted for the
    // aborted request.
    share.parser.abort();
    QVERIFY(!share.parser.isBusy());
    QVERIFY(share.parser.isFinished());
    QCOMPARE(finished.size(), 0);

    QVERIFY(share.parser.listDirectory(&share.webdav, QStringLiteral("/")));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.size(), 1);
    // The restarted listing gives the same two items as the first listing_data row.
    QCOMPARE(share.parser.getList().size(), 2);
}

void tst_QWebdavDirParser::dates_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QDateTime>("expected");

    // QDateTime comparison looks at the instant, so this UTC value equals a local result for the
    // same moment. dates() separately requires the result to be in local time.
    const QDateTime utc(QDate(2019, 1, 7), QTime(10, 15, 30), Qt::UTC);
    QTest::newRow("RFC 1123 in GMT") << "Mon, 07 Jan 2019 10:15:30 GMT" << "" << utc;
    QTest::newRow("RFC 1123 announced by dt") << "Mon, 07 Jan 2019 10:15:30 GMT" << "dateTime.rfc1123" << utc;
    QTest::newRow("ISO announced by dt") << "2019-01-07T10:15:30Z" << "dateTime.tz" << utc;
    // 12:15:30 at +02:00 is 10:15:30 UTC.
    QTest::newRow("ISO with an offset") << "2019-01-07T12:15:30+02:00" << "dateTime.tz" << utc;
    QTest::newRow("ISO without dt") << "2019-01-07T10:15:30Z" << "" << utc;
    QTest::newRow("RFC 1123 with a single-digit day") << "Mon, 7 Jan 2019 10:15:30 GMT" << "" << utc;
    // 11:15:30 at +0100 is 10:15:30 UTC.
    QTest::newRow("RFC 1123 with a numeric zone") << "Mon, 07 Jan 2019 11:15:30 +0100" << "" << utc;
    // With no zone the text is taken as local time. Under CET-1 that is 09:15:30 UTC, not the
    // instant of the other rows.
    QTest::newRow("no zone named is local time")
        << "2019-01-07T10:15:30" << "" << QDateTime(QDate(2019, 1, 7), QTime(10, 15, 30), Qt::LocalTime);
    QTest::newRow("unreadable text") << "yesterday" << "" << QDateTime();
    QTest::newRow("empty text") << "" << "dateTime.rfc1123" << QDateTime();
}

void tst_QWebdavDirParser::dates()
{
    QFETCH(QString, input);
    QFETCH(QString, type);
    QFETCH(QDateTime, expected);
    ExposedParser parser;
    const QDateTime parsed = parser.parseDateTime(input, type);
    // Validity is compared first, so an invalid expected value is never compared by value.
    QCOMPARE(parsed.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(parsed, expected);
        QCOMPARE(parsed.timeSpec(), Qt::LocalTime);
    }
}

void tst_QWebdavDirParser::statusCodes_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("code");
    // The code is read with or without a protocol prefix or reason phrase, and text with no number
    // gives 0.
    QTest::newRow("not found") << "HTTP/1.1 404 Not Found" << 404;
    QTest::newRow("ok") << "HTTP/1.1 200 OK" << 200;
    QTest::newRow("no reason phrase") << "HTTP/1.1 207" << 207;
    QTest::newRow("bare number") << "404" << 404;
    QTest::newRow("not a number") << "HTTP/1.1 abc def" << 0;
}

void tst_QWebdavDirParser::statusCodes()
{
    QFETCH(QString, status);
    ExposedParser parser;
    QTEST(parser.codeFromResponse(status), "code");
}

QTEST_MAIN(tst_QWebdavDirParser)
#include "tst_qwebdavdirparser.moc"
