/*
 * Runs the client and the directory lister against a real Apache share, started in initTestCase
 * and stopped in cleanupTestCase. initTestCase makes a root authority and an intermediate one
 * under it in a temporary folder, issues a server certificate from each, and gives each
 * certificate its own TLS site. The site indices later pick the port. Most tests use plain HTTP
 * through configure and check both the replies and the share folder on disk. certificates may
 * replace the default TLS configuration to trust the root, and cleanup puts back the one saved at
 * start after every test function. The test functions share one share folder and run in
 * declaration order, so later listings depend on what earlier ones left.
 */
#include "ApacheWebDav.h"
#include "Communication/Network/webdav/QWebdav.h"
#include "Communication/Network/webdav/QWebdavDirParser.h"
#include "ReplyWait.h"
#include "TestFiles.h"
#include "TestCertificateAuthority.h"

#include <QSaveFile>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <time.h>

// The client and the lister against a real WebDAV share: apache2 with mod_dav, mod_dav_fs,
// basic authentication and mod_ssl on 127.0.0.1, started by the test with its own
// certificate authorities.
class tst_QWebdavApache : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void listCreateUploadDownload();
    void missingFileDiscardsTarget();
    void copyMoveRemove();
    void wrongCredentials();
    void certificates_data();
    void certificates();

private:
    void configure(QWebdav& webdav, const QString& password = QString()) const;
    QList<QWebdavItem> listFolder(QWebdav& webdav, const QString& path);

    // Declared before the other members, so it is destroyed last, after Apache and the authorities
    // that use its files.
    QTemporaryDir m_certificates;
    std::unique_ptr<TestCertificateAuthority> m_root;
    std::unique_ptr<TestCertificateAuthority> m_intermediate;
    QString m_leafFile;
    QString m_chainedLeafFile;
    std::unique_ptr<ApacheWebDav> m_apache;
    // Stays -1 until initTestCase has added the sites. tlsPort takes these indices.
    int m_directSite = -1;
    int m_chainSite = -1;
    // Snapshot of the default TLS configuration, taken before any test changes it.
    QSslConfiguration m_defaultSsl;
};

namespace {
const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("c0rrect-h0rse");

QByteArray patterned(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 31) ^ (i >> 9));
    return data;
}

} // namespace

void tst_QWebdavApache::initTestCase()
{
    // Listing times are GMT on the wire; a zone away from UTC shows how they are read.
    qputenv("TZ", "CET-1");
    tzset();
    // Without a TLS back-end the certificate sites cannot be reached, so the whole run fails up
    // front.
    QVERIFY2(QSslSocket::supportsSsl(), "Qt has no TLS back-end");
    m_defaultSsl = QSslConfiguration::defaultConfiguration();

    QVERIFY(m_certificates.isValid());
    m_root.reset(new TestCertificateAuthority(m_certificates.path(), QStringLiteral("Root")));
    QVERIFY2(m_root->create(), qPrintable(m_root->errorString()));
    // The intermediate is created with the root as its issuer, so the chained site presents a path
    // of leaf, intermediate and root.
    m_intermediate.reset(
        new TestCertificateAuthority(m_certificates.path(), QStringLiteral("Intermediate"), m_root.get()));
    QVERIFY2(m_intermediate->create(), qPrintable(m_intermediate->errorString()));
    QString leafKey;
    QString chainedKey;
    QVERIFY2(m_root->issueServerCertificate(QStringLiteral("server"), &m_leafFile, &leafKey),
             qPrintable(m_root->errorString()));
    QVERIFY2(m_intermediate->issueServerCertificate(QStringLiteral("chained"), &m_chainedLeafFile, &chainedKey),
             qPrintable(m_intermediate->errorString()));

    m_apache.reset(new ApacheWebDav(kUser, kPassword));
    // The two indices are kept so certificates can ask for the port of each site.
    m_directSite = m_apache->addTlsSite(m_leafFile, leafKey);
    m_chainSite = m_apache->addTlsSite(m_chainedLeafFile, chainedKey);
    QVERIFY2(m_apache->start(), qPrintable(m_apache->errorString()));
}

void tst_QWebdavApache::cleanupTestCase()
{
    // m_apache is null if initTestCase failed before creating it.
    if (m_apache)
        m_apache->stop();
}

void tst_QWebdavApache::cleanup()
{
    QSslConfiguration::setDefaultConfiguration(m_defaultSsl);
}

void tst_QWebdavApache::configure(QWebdav& webdav, const QString& password) const
{
    // Plain HTTP on Apache's HTTP port. An empty password argument falls back to the right
    // password.
    webdav.setConnectionSettings(QWebdav::HTTP, QStringLiteral("127.0.0.1"), ApacheWebDav::rootPath(), kUser,
                                 password.isEmpty() ? kPassword : password, m_apache->httpPort(), QString(),
                                 QString());
}

// Returns an empty list both when the listing cannot start and when finished does not arrive
// within 10 seconds.
QList<QWebdavItem> tst_QWebdavApache::listFolder(QWebdav& webdav, const QString& path)
{
    QWebdavDirParser parser;
    // The spy exists before listDirectory is called, so a finished signal emitted early is still
    // counted.
    QSignalSpy finished(&parser, &QWebdavDirParser::finished);
    if (!parser.listDirectory(&webdav, path) || !finished.wait(10000))
        return {};
    return parser.getList();
}

void tst_QWebdavApache::listCreateUploadDownload()
{
    QWebdav webdav;
    configure(webdav);

    QNetworkReply* reply = webdav.mkdir(QStringLiteral("/Kits"));
    QVERIFY(waitForReply(reply));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QVERIFY(QFileInfo(m_apache->shareFolder() + QStringLiteral("/Kits")).isDir());

    const QByteArray small = "{\"Id\":\"0a1b\"}";
    reply = webdav.put(QStringLiteral("/Kits/a b.json"), small);
    QVERIFY(waitForReply(reply));
    QCOMPARE(reply->error(), QNetworkReply::NoError);

    // Above the 256000-byte chunk, so the download is written while it arrives.
    const QByteArray large = patterned(600000 + 3);
    QTemporaryDir local;
    QVERIFY(TestFiles::write(local.filePath(QStringLiteral("up.zip")), large));
    QFile upload(local.filePath(QStringLiteral("up.zip")));
    QVERIFY(upload.open(QIODevice::ReadOnly));
    QSignalSpy progress(&webdav, &QWebdav::currentBytesTransferredChanged);
    reply = webdav.put(QStringLiteral("/Kits/k10.zip"), &upload);
    QVERIFY(waitForReply(reply));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(webdav.getProgress(), 1.0);
    QVERIFY(progress.size() >= 2);
    QCOMPARE(TestFiles::read(m_apache->shareFolder() + QStringLiteral("/Kits/k10.zip")), large);

    // k9.zip is added so that the listing shows natural order: k9 before k10.
    reply = webdav.put(QStringLiteral("/Kits/k9.zip"), QByteArray("9"));
    QVERIFY(waitForReply(reply));

    const QList<QWebdavItem> top = listFolder(webdav, QStringLiteral("/"));
    // This test runs first, so the share holds only /Kits. The count of 1 also shows that the
    // listed folder itself is left out of its listing.
    QCOMPARE(top.size(), 1);
    QCOMPARE(top.first().path(), QStringLiteral("/Kits/"));
    QVERIFY(top.first().isDir());

    const QList<QWebdavItem> kits = listFolder(webdav, QStringLiteral("/Kits/"));
    QStringList names;
    for (const QWebdavItem& item : kits)
        names.append(item.name());
    QCOMPARE(names, (QStringList{"a b.json", "k9.zip", "k10.zip"}));
    // The path comes back decoded, with a real space rather than %20.
    QCOMPARE(kits.at(0).path(), QStringLiteral("/Kits/a b.json"));
    QCOMPARE(kits.at(0).ext(), QStringLiteral("JSON"));
    QCOMPARE(kits.at(0).size(), quint64(small.size()));
    QCOMPARE(kits.at(2).size(), quint64(large.size()));
    // The server's GMT time is the same instant as ours.
    QVERIFY(kits.at(0).lastModified().isValid());
    // The 300-second window is far smaller than the 3600-second offset of the zone set in
    // initTestCase, so a GMT time misread as local time fails here.
    QVERIFY(qAbs(kits.at(0).lastModified().secsTo(QDateTime::currentDateTimeUtc())) < 300);

    // One download below the chunk size and one well above it, each checked byte for byte.
    for (const QString& name : {QStringLiteral("a b.json"), QStringLiteral("k10.zip")}) {
        const QString target = local.filePath(QStringLiteral("down-") + name);
        QSaveFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        reply = webdav.get(QStringLiteral("/Kits/") + name, &file);
        QVERIFY(waitForReply(reply));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(TestFiles::read(target), name == QLatin1String("a b.json") ? small : large);
    }
}

void tst_QWebdavApache::missingFileDiscardsTarget()
{
    QWebdav webdav;
    configure(webdav);
    QSignalSpy errors(&webdav, &QWebdav::errorChanged);
    QTemporaryDir local;
    const QString existing = local.filePath(QStringLiteral("kept.zip"));
    const QString fresh = local.filePath(QStringLiteral("fresh.zip"));
    QVERIFY(TestFiles::write(existing, "previous"));

    // One target already exists and one does not. A failed download must leave the first unchanged
    // and must not create the second.
    for (const QString& target : {existing, fresh}) {
        QSaveFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QNetworkReply* reply = webdav.get(QStringLiteral("/Data/missing.zip"), &file);
        QVERIFY(waitForReply(reply));
        QCOMPARE(reply->error(), QNetworkReply::ContentNotFoundError);
        QCOMPARE(webdav.getLastError(), QNetworkReply::ContentNotFoundError);
    }
    // Each failed download raises its own errorChanged signal, two in all.
    QCOMPARE(errors.size(), 2);
    QCOMPARE(TestFiles::read(existing), QByteArray("previous"));
    // fresh.zip was never created, and no temporary file of either save remains.
    QCOMPARE(QDir(local.path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.zip")});
}

void tst_QWebdavApache::copyMoveRemove()
{
    QWebdav webdav;
    configure(webdav);
    const QString share = m_apache->shareFolder();
    // Returns the HTTP status of the finished reply, or -1 if it did not finish in time.
    auto run = [](QNetworkReply* reply) {
        return waitForReply(reply) ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : -1;
    };

    QCOMPARE(run(webdav.mkdir(QStringLiteral("/Copies"))), 201);
    QCOMPARE(run(webdav.put(QStringLiteral("/x y.txt"), QByteArray("first"))), 201);
    QCOMPARE(run(webdav.copy(QStringLiteral("/x y.txt"), QStringLiteral("/Copies/x y.txt"), false)), 201);
    QCOMPARE(TestFiles::read(share + QStringLiteral("/Copies/x y.txt")), QByteArray("first"));

    // 204 because the PUT replaces an existing file, where creating it gave 201.
    QCOMPARE(run(webdav.put(QStringLiteral("/x y.txt"), QByteArray("second"))), 204);
    // Overwrite "F": the existing copy stays.
    QCOMPARE(run(webdav.copy(QStringLiteral("/x y.txt"), QStringLiteral("/Copies/x y.txt"), false)), 412);
    QCOMPARE(TestFiles::read(share + QStringLiteral("/Copies/x y.txt")), QByteArray("first"));
    // With Overwrite "T" the move replaces the copy and removes the source.
    QCOMPARE(run(webdav.move(QStringLiteral("/x y.txt"), QStringLiteral("/Copies/x y.txt"), true)), 204);
    QCOMPARE(TestFiles::read(share + QStringLiteral("/Copies/x y.txt")), QByteArray("second"));
    QVERIFY(!QFile::exists(share + QStringLiteral("/x y.txt")));

    // Deleting the folder removes it together with the file inside it.
    QCOMPARE(run(webdav.remove(QStringLiteral("/Copies/"))), 204);
    QVERIFY(!QFile::exists(share + QStringLiteral("/Copies")));
}

void tst_QWebdavApache::wrongCredentials()
{
    QWebdav webdav;
    // Apache keeps rejecting the wrong password, so the client gives up after its retry with
    // OperationCanceledError and emits one errorChanged signal with the message checked below.
    configure(webdav, QStringLiteral("wrong"));
    QSignalSpy errors(&webdav, &QWebdav::errorChanged);

    QNetworkReply* reply = webdav.list(QStringLiteral("/"));
    QVERIFY(waitForReply(reply));
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    QCOMPARE(webdav.getLastError(), QNetworkReply::OperationCanceledError);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(),
             QStringLiteral("WebDAV server requires authentication. Check WebDAV share settings!"));
}

void tst_QWebdavApache::certificates_data()
{
    QTest::addColumn<bool>("chained");
    QTest::addColumn<bool>("trustRoot");
    QTest::addColumn<QString>("md5Of");
    QTest::addColumn<QString>("sha1Of");
    QTest::addColumn<bool>("accepted");

    // md5Of and sha1Of name the certificate whose digest is pinned. An empty name pins nothing.
    QTest::newRow("certificate of an authority the test trusts") << false << true << "" << "" << true;
    QTest::newRow("chain to an authority the test trusts") << true << true << "" << "" << true;
    QTest::newRow("untrusted certificate without digests is refused") << false << false << "" << "" << false;
    QTest::newRow("untrusted certificate with both digests pinned") << false << false << "leaf" << "leaf" << true;
    QTest::newRow("MD5 matches but SHA-1 does not") << false << false << "leaf" << "root" << false;
    QTest::newRow("digests of the authority do not pin the leaf") << false << false << "root" << "root" << false;
    QTest::newRow("digests of the intermediate do not pin the leaf")
        << true << false << "intermediate" << "intermediate" << false;
    // Pinning the chained leaf does not make up for the untrusted intermediate, so the connection
    // is refused.
    QTest::newRow("pinned leaf does not excuse the intermediate's errors") << true << false << "leaf" << "leaf" << false;
}

void tst_QWebdavApache::certificates()
{
    QFETCH(bool, chained);
    QFETCH(bool, trustRoot);
    QFETCH(QString, md5Of);
    QFETCH(QString, sha1Of);
    QFETCH(bool, accepted);

    if (trustRoot) {
        // Adds the root to the default trust store. cleanup puts back the saved configuration
        // afterwards.
        QSslConfiguration trusting = m_defaultSsl;
        trusting.setCaCertificates(trusting.caCertificates() << m_root->certificate());
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    // The leaf is the certificate of the site under test: the chained one or the one issued
    // directly by the root.
    const QSslCertificate leaf = TestCertificateAuthority::certificateIn(chained ? m_chainedLeafFile : m_leafFile);
    auto certificateNamed = [&](const QString& which) {
        if (which == QLatin1String("leaf"))
            return leaf;
        if (which == QLatin1String("intermediate"))
            return m_intermediate->certificate();
        if (which == QLatin1String("root"))
            return m_root->certificate();
        // Any other name, including the empty one, gives a null certificate, which digestText
        // turns into an empty string.
        return QSslCertificate();
    };
    auto digestText = [&](const QString& which, QCryptographicHash::Algorithm algorithm) {
        const QSslCertificate certificate = certificateNamed(which);
        // digestToHex gives the colon-separated form that setConnectionSettings takes for the
        // pinned digests.
        return certificate.isNull() ? QString() : QWebdav::digestToHex(certificate.digest(algorithm));
    };

    QWebdav webdav;
    webdav.setConnectionSettings(QWebdav::HTTPS, QStringLiteral("127.0.0.1"), ApacheWebDav::rootPath(), kUser,
                                 kPassword, m_apache->tlsPort(chained ? m_chainSite : m_directSite),
                                 digestText(md5Of, QCryptographicHash::Md5), digestText(sha1Of, QCryptographicHash::Sha1));
    // The spy keeps the list of TLS errors that made the client refuse the server.
    QSignalSpy refused(&webdav, &QWebdav::checkSslCertifcate);
    QSignalSpy errors(&webdav, &QWebdav::errorChanged);

    QNetworkReply* reply = webdav.list(QStringLiteral("/"));
    QVERIFY(waitForReply(reply));
    if (accepted) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // 207 is the multi-status answer to the PROPFIND sent by list.
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 207);
        QCOMPARE(refused.size(), 0);
    } else {
        QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
        QCOMPARE(refused.size(), 1);
        // A refusal must come with at least one TLS error in the signal's argument.
        QVERIFY(!refused.first().first().value<QList<QSslError>>().isEmpty());
    }
    // A refused certificate is reported only through checkSslCertifcate, never through
    // errorChanged.
    QCOMPARE(errors.size(), 0);
}

QTEST_MAIN(tst_QWebdavApache)
#include "tst_qwebdavapache.moc"
