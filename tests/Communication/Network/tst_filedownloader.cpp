/*
 * Drives FileDownloader against a loopback HTTP server that answers fixed paths with fixed
 * statuses, bodies and headers, or stays silent. initTestCase registers the responses once and
 * shrinks the downloader's inactivity limit. Before every test, init rewrites the target file with
 * known old contents, so each check can tell whether a failed download left the target untouched.
 * The data-driven test covers success, HTTP errors, an unfollowed redirect and a timeout through
 * the blocking download() call, the finished and error signals, and the request line the server
 * saw. Two more tests cover an unwritable target and reusing one downloader.
 */
#include "Communication/Network/FileDownloader.h"
#include "LoopbackHttpServer.h"

#include <QScopeGuard>
#include <QtTest>

class tst_FileDownloader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void download_data();
    void download();
    void unwritableTargetFails();
    void sequentialDownloadsWithOneDownloader();

private:
    // Returns the target's bytes, or a marker that no body equals when the file cannot be opened,
    // so a missing file fails the comparison instead of looking empty.
    QByteArray readTarget() const;

    LoopbackHttpServer server;
    // Expected bodies by request path; the same map feeds the server and the byte-for-byte checks.
    QHash<QString, QByteArray> bodies;
    QTemporaryDir dir;
    QString target;
};

// Written into the target before each test; after a failed download the target must still hold
// exactly these bytes.
static const QByteArray oldContents("contents from an earlier download");

void tst_FileDownloader::initTestCase()
{
    // Registered so QSignalSpy can record error signals that carry this enum.
    qRegisterMetaType<QNetworkReply::NetworkError>();
    // 30 s of silence become 300 ms.
    FileDownloader::setTimeScaleForTests(0.01);
    QVERIFY(server.listen());
    QVERIFY(dir.isValid());
    // A 1 MiB body filled with a varying byte pattern, so any dropped, duplicated or reordered
    // chunk changes the stored result.
    QByteArray large(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < large.size(); ++i)
        large[i] = char((i * 131 + i / 251) & 0xFF);
    // The explicit length of 14 keeps the leading NUL byte, which the char-pointer constructor
    // would treat as the end. The CR LF and 0x1a bytes would show up any text-mode translation.
    bodies.insert("/image.bin", QByteArray("\x00\x01\x1a firmware\r\n", 14));
    bodies.insert("/large.bin", large);
    bodies.insert("/empty.bin", QByteArray());
    for (auto it = bodies.cbegin(); it != bodies.cend(); ++it)
        server.setResponse(it.key(), 200, it.value());
    // The redirect points at a path that would succeed, so a downloader that followed it would
    // store the image body instead of failing.
    server.setResponse("/moved.bin", 301, "moved", "Location: /image.bin\r\n");
    server.setResponse("/broken.bin", 500, "server error page");
    // Requests here get a connection that never answers, which only the inactivity timeout can
    // end.
    server.setSilent("/silent.bin");
}

void tst_FileDownloader::init()
{
    target = dir.filePath("target.bin");
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(oldContents);
}

QByteArray tst_FileDownloader::readTarget() const
{
    QFile file(target);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void tst_FileDownloader::download_data()
{
    QTest::addColumn<QString>("path");
    // expectOk is both download()'s return value and whether finished fired once. expectError is
    // whether any error signal fired. expectedLog is a regex for a debug message that must appear;
    // an empty value means none is expected.
    QTest::addColumn<bool>("expectOk");
    QTest::addColumn<bool>("expectError");
    QTest::addColumn<QString>("expectedLog");

    QTest::newRow("200 stores the body byte for byte") << "/image.bin" << true << false << "";
    QTest::newRow("200 with a 1 MiB body stores it whole") << "/large.bin" << true << false << "";
    QTest::newRow("200 with an empty body truncates the target to zero bytes")
        << "/empty.bin" << true << false << "";
    QTest::newRow("404 fails, logs url and error name, keeps the target")
        << "/missing.bin" << false << true
        << "^Error happened downloading a file: http://127\\.0\\.0\\.1:\\d+/missing\\.bin "
           "ContentNotFoundError$";
    QTest::newRow("500 fails and keeps the target") << "/broken.bin" << false << true << "";
    // Unlike the 404 and 500 rows, the 301 raises no error signal; it only logs its status.
    QTest::newRow("301 is not followed and fails") << "/moved.bin" << false << false
                                                   << "answered with HTTP status 301$";
    QTest::newRow("silent server times out and fails") << "/silent.bin" << false << true
                                                       << "^Download timed out";
}

void tst_FileDownloader::download()
{
    QFETCH(QString, path);
    QFETCH(bool, expectOk);
    QFETCH(bool, expectError);
    QFETCH(QString, expectedLog);

    if (!expectedLog.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(expectedLog));
    // Only the silent server has to meet the shortened inactivity limit: on a loaded machine a
    // real transfer may pause for longer than that.
    if (path != QLatin1String("/silent.bin"))
        FileDownloader::setTimeScaleForTests(1.0);
    // Resets the scale even when a QCOMPARE returns early, so the next row starts with the
    // shortened limit that initTestCase set.
    const auto restoreScale = qScopeGuard([] { FileDownloader::setTimeScaleForTests(0.01); });
    FileDownloader downloader(server.url(path), QUrl::fromLocalFile(target));
    QSignalSpy finished(&downloader, &FileDownloader::finished);
    QSignalSpy errors(&downloader, &FileDownloader::error);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(downloader.download(), expectOk);
    // Ten seconds is far above the 300 ms timeout, so only a real hang trips this check.
    QVERIFY2(clock.elapsed() < 10000, "the call must not hang");
    QCOMPARE(finished.count(), expectOk ? 1 : 0);
    QCOMPARE(!errors.isEmpty(), expectError);
    // For the 301 row this also proves no second request for /image.bin followed, since that would
    // have replaced the last request line.
    QVERIFY(server.lastRequestLine().startsWith("GET " + path.toUtf8() + " HTTP/1.1"));
    // The empty-body row expects zero bytes here, so the old contents must have been truncated and
    // not kept.
    QCOMPARE(readTarget(), expectOk ? bodies.value(path) : oldContents);
}

void tst_FileDownloader::unwritableTargetFails()
{
    // The parent of the target is a plain file, so nothing can be created there (even as root).
    const QString blocker = dir.filePath("not-a-folder");
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    FileDownloader downloader(server.url("/image.bin"),
                              QUrl::fromLocalFile(blocker + "/target.bin"));
    QSignalSpy finished(&downloader, &FileDownloader::finished);
    QVERIFY(!downloader.download());
    QCOMPARE(finished.count(), 0);
    // The blocker stays empty: the download must not write into the file that stands in the
    // folder's place.
    QCOMPARE(QFileInfo(blocker).size(), 0);
}

// One downloader reused across calls: a failed call in the middle must not disturb the successes
// after it, and each success emits finished once.
void tst_FileDownloader::sequentialDownloadsWithOneDownloader()
{
    FileDownloader downloader;
    QSignalSpy finished(&downloader, &FileDownloader::finished);
    const QString second = dir.filePath("second.bin");
    QVERIFY(downloader.downloadFile(server.url("/image.bin"), QUrl::fromLocalFile(target)));
    // The 404 emits no finished signal and must not stop the next call from creating second.bin
    // with the empty body.
    QVERIFY(!downloader.downloadFile(server.url("/missing.bin"), QUrl::fromLocalFile(second)));
    QVERIFY(downloader.downloadFile(server.url("/empty.bin"), QUrl::fromLocalFile(second)));
    QCOMPARE(finished.count(), 2);
    QCOMPARE(readTarget(), bodies.value("/image.bin"));
    QCOMPARE(QFileInfo(second).size(), 0);
    QVERIFY(QFileInfo::exists(second));
    // The stored URLs are those of the last call.
    QVERIFY(downloader.download());
    QCOMPARE(server.lastRequestLine(), QByteArray("GET /empty.bin HTTP/1.1"));
}

QTEST_GUILESS_MAIN(tst_FileDownloader)
#include "tst_filedownloader.moc"
