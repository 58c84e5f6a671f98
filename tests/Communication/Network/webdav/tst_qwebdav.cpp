/*
 * Tests the WebDAV client against a local recording HTTP server, so the method, target, headers
 * and body of each request can be checked exactly as sent. initTestCase installs a message handler
 * that collects every logged message. cleanup runs after each test function, fails if any
 * collected message contains the password, and then empties the list. Wire pairs the server with a
 * client aimed at it, and start must succeed before that client is used. The rows of
 * requestOnTheWire carry Operation lambdas that issue one request each. Downloads, upload
 * progress, repeated authentication challenges and the refusal to send credentials over plain HTTP
 * to another host each get their own test function.
 */
#include "Communication/Network/webdav/QWebdav.h"
#include "RecordingHttpServer.h"
#include "ReplyWait.h"
#include "TestFiles.h"

#include <QNetworkProxy>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// The client as the wire sees it: a recording HTTP server on 127.0.0.1 takes the requests.
class tst_QWebdav : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void initialState();
    void connectionSettings_data();
    void connectionSettings();
    void digestText_data();
    void digestText();

    void requestOnTheWire_data();
    void requestOnTheWire();

    void downloadIntoFile_data();
    void downloadIntoFile();
    void uploadProgress();

    void refusedCredentialsAfterSecondChallenge();
    void noCredentialsOverPlainHttpOffThisMachine();
};

using Operation = std::function<QNetworkReply*(QWebdav*)>;
using Headers = QMap<QByteArray, QByteArray>;
// QTest stores column values in QVariant, so std::function needs this declaration before
// addColumn<Operation> can compile.
Q_DECLARE_METATYPE(Operation)

namespace {
const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("s3cr3t-Pa55");
// Marker in an expected-header table meaning the header must be missing. It is matched against the
// raw table value, before any port substitution.
const QByteArray kAbsent = "<absent>";
// The expected body of list(). The first requestOnTheWire row expects a Content-Length of 155 for
// it.
const QByteArray kListBody = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\" ><D:prop>"
                             "<D:getlastmodified/><D:getcontentlength/><D:resourcetype/></D:prop></D:propfind>";

// Every message the program logs during a test, to prove the password never appears.
QStringList g_logged;
// Holds the handler that was in place before, so recorded messages are still passed on, and
// cleanupTestCase can put it back.
QtMessageHandler g_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The message is recorded before it is forwarded, so it is kept even if the previous handler
    // aborts on fatal messages.
    g_logged.append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// A client whose share is the recording server.
struct Wire
{
    // The server is declared before the client, and members are destroyed in reverse order, so the
    // client goes away before the server it talks to.
    RecordingHttpServer server;
    QWebdav webdav;

    bool start()
    {
        if (!server.listen())
            return false;
        // The port is read only after listen has succeeded. The trailing slash on the root path is
        // dropped when it is stored, as connectionSettings shows.
        webdav.setConnectionSettings(QWebdav::HTTP, QStringLiteral("127.0.0.1"), QStringLiteral("/remote.php/webdav/"),
                                     kUser, kPassword, server.port(), QString(), QString());
        return true;
    }
};

} // namespace

void tst_QWebdav::initTestCase()
{
    // Installed once for the whole test case, so messages from every test function are collected.
    g_previousHandler = qInstallMessageHandler(recordMessage);
}

void tst_QWebdav::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
}

void tst_QWebdav::cleanup()
{
    for (const QString& message : qAsConst(g_logged))
        QVERIFY2(!message.contains(kPassword), qPrintable(QStringLiteral("password logged: ") + message));
    // Clearing the list means each test function is judged only on its own messages.
    g_logged.clear();
}

void tst_QWebdav::initialState()
{
    QWebdav webdav;
    QCOMPARE(webdav.getLastError(), QNetworkReply::NoError);
    QCOMPARE(webdav.getProgress(), 0.0);
    QCOMPARE(webdav.getCurrentBytesTransferred(), 0.0);
    QCOMPARE(webdav.connectionType(), QWebdav::HTTP);
    QVERIFY(!webdav.isSSL());
    QCOMPARE(webdav.rootPath(), QString());
    // A port of -1 means no port has been set, so URLs carry no explicit port.
    QCOMPARE(webdav.port(), -1);
}

void tst_QWebdav::connectionSettings_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("rootPath");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("storedRoot");
    QTest::addColumn<int>("storedPort");
    QTest::addColumn<QString>("listUrl");

    // Port 0 is stored as -1, the same as having no port. With a single trailing slash dropped,
    // "/remote.php/webdav/" is stored as "/remote.php/webdav".
    QTest::newRow("trailing slash of the root path is dropped")
        << int(QWebdav::HTTP) << "/remote.php/webdav/" << 0 << "/remote.php/webdav" << -1
        << "http://127.0.0.1/remote.php/webdav/";
    QTest::newRow("root path slash is stored empty") << int(QWebdav::HTTP) << "/" << 0 << "" << -1 << "http://127.0.0.1/";
    QTest::newRow("empty root path stays empty") << int(QWebdav::HTTP) << "" << 0 << "" << -1 << "http://127.0.0.1/";
    // A port equal to the scheme's default is stored as -1 and left out of the URL. The same
    // number under the other scheme is kept, as the two rows after this one show.
    QTest::newRow("port 80 with HTTP is left out")
        << int(QWebdav::HTTP) << "/dav" << 80 << "/dav" << -1 << "http://127.0.0.1/dav/";
    QTest::newRow("port 443 with HTTPS is left out")
        << int(QWebdav::HTTPS) << "/dav" << 443 << "/dav" << -1 << "https://127.0.0.1/dav/";
    QTest::newRow("port 80 with HTTPS is set")
        << int(QWebdav::HTTPS) << "/dav" << 80 << "/dav" << 80 << "https://127.0.0.1:80/dav/";
    QTest::newRow("port 443 with HTTP is set")
        << int(QWebdav::HTTP) << "/dav" << 443 << "/dav" << 443 << "http://127.0.0.1:443/dav/";
    QTest::newRow("other port is set") << int(QWebdav::HTTP) << "/dav" << 8080 << "/dav" << 8080
                                       << "http://127.0.0.1:8080/dav/";
    // Type 3 is neither HTTP nor HTTPS. It is kept as given, and the URL then starts with "//"
    // because there is no scheme.
    QTest::newRow("unknown type is kept and has no scheme") << 3 << "/dav" << 8080 << "/dav" << 8080 << "//127.0.0.1:8080/dav/";
}

void tst_QWebdav::connectionSettings()
{
    QFETCH(int, type);
    QFETCH(QString, rootPath);
    QFETCH(int, port);
    QWebdav webdav;
    webdav.setConnectionSettings(QWebdav::QWebdavConnectionType(type), QStringLiteral("127.0.0.1"), rootPath, kUser,
                                 kPassword, port, QString(), QString());
    QTEST(webdav.rootPath(), "storedRoot");
    QTEST(webdav.port(), "storedPort");
    QCOMPARE(int(webdav.connectionType()), type);
    // isSSL is expected to be true only for HTTPS, so the unknown type 3 counts as not SSL.
    QCOMPARE(webdav.isSSL(), type == QWebdav::HTTPS);
    QCOMPARE(webdav.hostname(), QStringLiteral("127.0.0.1"));
    QCOMPARE(webdav.username(), kUser);

    // Aborted before the request can leave: only the URL is of interest.
    QNetworkReply* reply = webdav.list(QStringLiteral("/"));
    // The URL is read before abort, while the reply still holds the request it was built from.
    const QString url = reply->url().toString();
    reply->abort();
    QTEST(url, "listUrl");
}

void tst_QWebdav::digestText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("digest");
    QTest::addColumn<QString>("textAgain");
    // hexToDigest reads two hex digits per byte between colons. digestToHex writes upper-case
    // pairs joined by colons, so "ab:cd:ef" becomes the bytes AB CD EF and is written back as
    // "AB:CD:EF".
    QTest::newRow("pairs separated by colons") << "AB:CD" << QByteArray("\xAB\xCD") << "AB:CD";
    QTest::newRow("lower case is read, upper case written") << "ab:cd:ef" << QByteArray("\xAB\xCD\xEF") << "AB:CD:EF";
    // With no colons only the first pair is read: "ABCD" gives the single byte AB, which is
    // written back as "AB".
    QTest::newRow("without separators only the first byte counts") << "ABCD" << QByteArray("\xAB") << "AB";
    QTest::newRow("empty text is an empty digest") << "" << QByteArray() << "";
}

void tst_QWebdav::digestText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, digest);
    QCOMPARE(QWebdav::hexToDigest(text), digest);
    QTEST(QWebdav::digestToHex(digest), "textAgain");
}

void tst_QWebdav::requestOnTheWire_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QByteArray>("body");

    const QByteArray xml = "text/xml; charset=utf-8";
    // A request without a body must carry none of these three headers.
    const Headers noBody = {{"Content-Type", kAbsent}, {"Depth", kAbsent}, {"Range", kAbsent}};

    // Depth defaults to 1 when list is given no depth.
    QTest::newRow("list asks for three properties with depth 1")
        << Operation([](QWebdav* w) { return w->list(QStringLiteral("/")); }) << QByteArray("PROPFIND")
        << QByteArray("/remote.php/webdav/") << Headers{{"Depth", "1"}, {"Content-Type", xml}, {"Content-Length", "155"}}
        << kListBody;
    QTest::newRow("list of one item has depth 0")
        << Operation([](QWebdav* w) { return w->list(QStringLiteral("/Kits/"), 0); }) << QByteArray("PROPFIND")
        << QByteArray("/remote.php/webdav/Kits/") << Headers{{"Depth", "0"}} << kListBody;
    // A depth of 2 is sent as "infinity", not as the number 2.
    QTest::newRow("propfind depth 2 is infinity")
        << Operation([](QWebdav* w) { return w->propfind(QStringLiteral("/"), QByteArray("<q/>"), 2); })
        << QByteArray("PROPFIND") << QByteArray("/remote.php/webdav/")
        << Headers{{"Depth", "infinity"}, {"Content-Type", xml}, {"Content-Length", "4"}} << QByteArray("<q/>");
    QTest::newRow("propfind with an empty query has no content type")
        << Operation([](QWebdav* w) { return w->propfind(QStringLiteral("/"), QByteArray(), 1); })
        << QByteArray("PROPFIND") << QByteArray("/remote.php/webdav/")
        << Headers{{"Depth", "1"}, {"Content-Type", kAbsent}} << QByteArray();
    QTest::newRow("propfind names: DAV prefix, other namespaces inline, keys in order")
        << Operation([](QWebdav* w) {
               QWebdav::PropNames props;
               props.insert(QStringLiteral("http://example.org/ns"), {QStringLiteral("color")});
               props.insert(QStringLiteral("DAV:"), {QStringLiteral("displayname"), QStringLiteral("getetag")});
               return w->propfind(QStringLiteral("/a"), props, 0);
           })
        << QByteArray("PROPFIND") << QByteArray("/remote.php/webdav/a") << Headers{{"Depth", "0"}}
        << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\" ><D:prop>"
                      "<D:displayname/><D:getetag/><color xmlns=\"http://example.org/ns\"/></D:prop></D:propfind>");
    // The value "a<b & c" must appear escaped as "a&lt;b &amp; c", and the integer 5 is written as
    // the text "5".
    QTest::newRow("proppatch values are escaped text")
        << Operation([](QWebdav* w) {
               QWebdav::PropValues props;
               props[QStringLiteral("DAV:")].insert(QStringLiteral("displayname"), QStringLiteral("a<b & c"));
               props[QStringLiteral("urn:x")].insert(QStringLiteral("n"), 5);
               return w->proppatch(QStringLiteral("/a"), props);
           })
        << QByteArray("PROPPATCH") << QByteArray("/remote.php/webdav/a")
        << Headers{{"Content-Type", xml}, {"Depth", kAbsent}}
        << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:proppatch xmlns:D=\"DAV:\" ><D:prop>"
                      "<D:displayname>a&lt;b &amp; c</D:displayname><n xmlns=\"urn:x\">5</n></D:prop></D:proppatch>");
    QTest::newRow("proppatch with an empty query has no content type")
        << Operation([](QWebdav* w) { return w->proppatch(QStringLiteral("/a"), QByteArray()); })
        << QByteArray("PROPPATCH") << QByteArray("/remote.php/webdav/a") << Headers{{"Content-Type", kAbsent}}
        << QByteArray();
    // The search query is wrapped in a searchrequest element with CRLF line ends, and the query
    // text is inserted as given.
    QTest::newRow("search wraps the query")
        << Operation([](QWebdav* w) { return w->search(QStringLiteral("/"), QStringLiteral("<D:basicsearch/>")); })
        << QByteArray("SEARCH") << QByteArray("/remote.php/webdav/") << Headers{{"Content-Type", xml}}
        << QByteArray("<?xml version=\"1.0\"?>\r\n<D:searchrequest xmlns:D=\"DAV:\">\r\n<D:basicsearch/>"
                      "</D:searchrequest>\r\n");
    QTest::newRow("mkdir") << Operation([](QWebdav* w) { return w->mkdir(QStringLiteral("/Kits")); })
                           << QByteArray("MKCOL") << QByteArray("/remote.php/webdav/Kits") << noBody << QByteArray();
    QTest::newRow("download from offset 0 has no range")
        << Operation([](QWebdav* w) { return w->get(QStringLiteral("/f.zip")); }) << QByteArray("GET")
        << QByteArray("/remote.php/webdav/f.zip") << noBody << QByteArray();
    // "bytes=1000-" asks for everything from byte 1000 to the end, so an interrupted download can
    // be resumed.
    QTest::newRow("download from offset 1000 asks for the rest")
        << Operation([](QWebdav* w) { return w->get(QStringLiteral("/f.zip"), nullptr, 1000); }) << QByteArray("GET")
        << QByteArray("/remote.php/webdav/f.zip") << Headers{{"Range", "bytes=1000-"}} << QByteArray();
    // Destination is an absolute URL that includes the server's port, which is only known at run
    // time, so "%1" stands for it and is filled in by requestOnTheWire. The space becomes %20, and
    // false becomes Overwrite "F".
    QTest::newRow("copy without overwrite")
        << Operation([](QWebdav* w) { return w->copy(QStringLiteral("/a b"), QStringLiteral("/c d"), false); })
        << QByteArray("COPY") << QByteArray("/remote.php/webdav/a%20b")
        << Headers{{"Overwrite", "F"}, {"Depth", "infinity"}, {"Destination", "http://127.0.0.1:%1/remote.php/webdav/c%20d"}}
        << QByteArray();
    QTest::newRow("move with overwrite")
        << Operation([](QWebdav* w) { return w->move(QStringLiteral("/a"), QStringLiteral("/b"), true); })
        << QByteArray("MOVE") << QByteArray("/remote.php/webdav/a")
        << Headers{{"Overwrite", "T"}, {"Depth", "infinity"}, {"Destination", "http://127.0.0.1:%1/remote.php/webdav/b"}}
        << QByteArray();
    QTest::newRow("remove") << Operation([](QWebdav* w) { return w->remove(QStringLiteral("/a")); })
                            << QByteArray("DELETE") << QByteArray("/remote.php/webdav/a") << noBody << QByteArray();
    QTest::newRow("put bytes") << Operation([](QWebdav* w) { return w->put(QStringLiteral("/a.json"), QByteArray("{}")); })
                               << QByteArray("PUT") << QByteArray("/remote.php/webdav/a.json")
                               << Headers{{"Content-Length", "2"}, {"Depth", kAbsent}} << QByteArray("{}");
    // "%", space, "#" and "?" become %25, %20, %23 and %3F, so none of them is read as an escape,
    // a fragment or a query.
    QTest::newRow("path characters are percent-encoded")
        << Operation([](QWebdav* w) { return w->get(QStringLiteral("/50% #1?.txt")); }) << QByteArray("GET")
        << QByteArray("/remote.php/webdav/50%25%20%231%3F.txt") << Headers() << QByteArray();
}

void tst_QWebdav::requestOnTheWire()
{
    QFETCH(Operation, operation);
    QFETCH(Headers, headers);
    Wire wire;
    QVERIFY(wire.start());
    RecordingHttpServer& server = wire.server;
    QWebdav& webdav = wire.webdav;

    QNetworkReply* reply = operation(&webdav);
    QVERIFY(waitForReply(reply));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    // Exactly one request is expected: without a challenge, no retry and no extra request may
    // follow.
    QCOMPARE(server.requests().size(), 1);
    const RecordingHttpServer::Request request = server.requests().first();
    QTEST(request.method, "method");
    QTEST(request.target, "target");
    for (auto h = headers.constBegin(); h != headers.constEnd(); ++h) {
        QByteArray expected = h.value();
        // Fills in the port for the Destination rows. Values without "%1" are left unchanged.
        expected.replace("%1", QByteArray::number(server.port()));
        // The raw table value is compared, so the marker keeps working even after the port has
        // been substituted.
        if (h.value() == kAbsent)
            QVERIFY2(!request.hasHeader(h.key()), h.key().constData());
        else
            QCOMPARE(request.header(h.key()), expected);
    }
    // No body, no announced length beyond zero.
    if (request.body.isEmpty())
        QVERIFY(request.header("Content-Length").isEmpty() || request.header("Content-Length") == "0");
    QTEST(request.body, "body");
    // No credentials unless the server asks for them.
    QVERIFY(!request.hasHeader("Authorization"));
}

void tst_QWebdav::downloadIntoFile_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QByteArray>("fileAfter");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("errorSignals");
    QTest::addColumn<bool>("cancel");

    const QByteArray small(1000, 'x');
    // 300017 bytes, more than the 256000-byte chunk, so the body arrives in several writes. The
    // fill depends on the position, so a chunk that is lost, repeated or shifted changes the file.
    QByteArray large(300000 + 17, Qt::Uninitialized);
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 + i / 251);
    QTest::newRow("1000 bytes are committed when the reply ends")
        << RecordingHttpServer::response(200, "OK", small) << small << int(QNetworkReply::NoError) << 0 << false;
    QTest::newRow("a body above 256000 bytes arrives whole")
        << RecordingHttpServer::response(200, "OK", large) << large << int(QNetworkReply::NoError) << 0 << false;
    // A 404 is expected to raise one errorChanged signal and to leave the earlier content, because
    // the save is never committed.
    QTest::newRow("missing file keeps the old file")
        << RecordingHttpServer::response(404, "Not Found", "<html>gone</html>") << QByteArray("old")
        << int(QNetworkReply::ContentNotFoundError) << 1 << false;
    // The 301 body must not replace the file, and the test expects the redirect to count as
    // neither an error nor an error signal.
    QTest::newRow("a redirect is not taken for the file")
        << RecordingHttpServer::response(301, "Moved Permanently", "<html>moved</html>",
                                         {{"Location", "http://127.0.0.1:1/elsewhere"}})
        << QByteArray("old") << int(QNetworkReply::NoError) << 0 << false;
    // Cancelling is reported as OperationCanceledError on the reply but with no errorChanged
    // signal.
    QTest::newRow("a cancelled download keeps the old file")
        << RecordingHttpServer::response(200, "OK", small) << QByteArray("old")
        << int(QNetworkReply::OperationCanceledError) << 0 << true;
}

void tst_QWebdav::downloadIntoFile()
{
    QFETCH(QByteArray, response);
    QFETCH(bool, cancel);
    Wire wire;
    QVERIFY(wire.start());
    // The response is captured by value, so every request gets the same bytes, even after the data
    // row has moved on.
    wire.server.setResponder([response](const RecordingHttpServer::Request&) { return response; });
    QWebdav& webdav = wire.webdav;
    QSignalSpy errors(&webdav, &QWebdav::errorChanged);

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("f.zip"));
    // The existing content "old" shows whether the download replaced the file.
    QVERIFY(TestFiles::write(target, "old"));
    QNetworkReply* reply = nullptr;
    {
        QSaveFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        reply = webdav.get(QStringLiteral("/f.zip"), &file);
        // Abort is called before the event loop runs, so no byte of the response can reach the
        // file.
        if (cancel)
            reply->abort();
        QVERIFY(waitForReply(reply));
    }

    QTEST(int(reply->error()), "error");
    QTEST(int(webdav.getLastError()), "error");
    QTEST(int(errors.size()), "errorSignals");
    QTEST(TestFiles::read(target), "fileAfter");
    // Nothing but the target remains: no temporary file of the save.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("f.zip")});
}

void tst_QWebdav::uploadProgress()
{
    Wire wire;
    QVERIFY(wire.start());
    RecordingHttpServer& server = wire.server;
    QWebdav& webdav = wire.webdav;
    QSignalSpy moved(&webdav, &QWebdav::currentBytesTransferredChanged);

    QTemporaryDir dir;
    const QByteArray content(200000, 'u');
    QVERIFY(TestFiles::write(dir.filePath(QStringLiteral("up.zip")), content));
    QFile file(dir.filePath(QStringLiteral("up.zip")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file stays open until the reply has finished, because the upload reads from it while
    // sending.
    QNetworkReply* reply = webdav.put(QStringLiteral("/up.zip"), &file);
    QVERIFY(waitForReply(reply));

    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(server.requests().value(0).body, content);
    // After a finished upload, progress stays at 1.0 while the byte count is reset to 0.
    QCOMPARE(webdav.getProgress(), 1.0);
    QVERIFY(moved.size() >= 2); // at least one progress report and the end
    QCOMPARE(webdav.getCurrentBytesTransferred(), 0.0);
}

// The server answers 401 with a Basic challenge until accept is set and the right header arrives.
// The client is expected to send the first request without credentials, answer the first challenge
// once, and give up on the second.
void tst_QWebdav::refusedCredentialsAfterSecondChallenge()
{
    Wire wire;
    QVERIFY(wire.start());
    RecordingHttpServer& server = wire.server;
    QWebdav& webdav = wire.webdav;
    // Basic credentials are "user:password" in UTF-8, Base64-encoded.
    const QByteArray expected = "Basic " + (kUser + QLatin1Char(':') + kPassword).toUtf8().toBase64();
    bool accept = false;
    // The lambda captures by reference so that setting accept later changes its answers. This is
    // sound because accept and the server live until the end of the function.
    server.setResponder([&](const RecordingHttpServer::Request& request) {
        if (accept && request.header("Authorization") == expected)
            return RecordingHttpServer::response(201, "Created");
        return RecordingHttpServer::response(401, "Unauthorized", "no", {{"WWW-Authenticate", "Basic realm=\"share\""}});
    });
    QSignalSpy errors(&webdav, &QWebdav::errorChanged);

    QNetworkReply* reply = webdav.mkdir(QStringLiteral("/Kits"));
    QVERIFY(waitForReply(reply));
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    QCOMPARE(webdav.getLastError(), QNetworkReply::OperationCanceledError);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(),
             QStringLiteral("WebDAV server requires authentication. Check WebDAV share settings!"));
    // Exactly two requests: one without credentials and one with them. No third attempt follows
    // the second challenge.
    QCOMPARE(server.requests().size(), 2);
    QVERIFY(!server.requests().at(0).hasHeader("Authorization"));
    QCOMPARE(server.requests().at(1).header("Authorization"), expected);

    // A challenge on a new reply is answered again.
    accept = true;
    reply = webdav.mkdir(QStringLiteral("/Kits"));
    QVERIFY(waitForReply(reply));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(webdav.getLastError(), QNetworkReply::NoError);
    // A success emits no errorChanged signal, so the count stays at 1, while the last error goes
    // back to NoError.
    QCOMPARE(errors.size(), 1);
}

// The client is aimed at a host other than this machine through an HTTP proxy, which is the
// recording server. The proxy answers with a Basic challenge, and the client must not send
// credentials over plain HTTP; it is expected to report AuthenticationRequiredError with an HTTPS
// hint after a single request.
void tst_QWebdav::noCredentialsOverPlainHttpOffThisMachine()
{
    // The recording server poses as an HTTP proxy, so "another host" stays on loopback.
    RecordingHttpServer server;
    QVERIFY(server.listen());
    server.setResponder([](const RecordingHttpServer::Request&) {
        return RecordingHttpServer::response(401, "Unauthorized", "no", {{"WWW-Authenticate", "Basic realm=\"share\""}});
    });
    QWebdav webdav;
    webdav.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.port()));
    // The .invalid top-level domain is reserved and never resolves, so only the proxy can be
    // reached. Port 0 leaves the port out of the URL.
    webdav.setConnectionSettings(QWebdav::HTTP, QStringLiteral("webdav.invalid"), QStringLiteral("/remote.php/webdav"),
                                 kUser, kPassword, 0, QString(), QString());
    QSignalSpy errors(&webdav, &QWebdav::errorChanged);

    QNetworkReply* reply = webdav.list(QStringLiteral("/"));
    QVERIFY(waitForReply(reply));
    QCOMPARE(server.requests().size(), 1);
    // An absolute URL as the request target is the form sent to an HTTP proxy, which shows that
    // the request went through the proxy.
    QCOMPARE(server.requests().first().target, QByteArray("http://webdav.invalid/remote.php/webdav/"));
    QVERIFY(!server.requests().first().hasHeader("Authorization"));
    QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(),
             QStringLiteral("WebDAV server asks for credentials over an unencrypted connection. Use HTTPS!"));
}

QTEST_MAIN(tst_QWebdav)
#include "tst_qwebdav.moc"
