/*
 * Tests one CloudSyncObject item at a time against a WebDAV share served by a local apache
 * instance. Tests that need exact status codes use a RecordingHttpServer instead. init gives each
 * test and each data row a fresh session folder, so local folders and remote paths never carry
 * over, and it rebuilds the QWebdav client. Tests that await a transfer route the client's
 * finished replies to the item through watch before calling synchronize, then wait for syncDone.
 * The file-level helpers write files, build zips and list what a sync left on disk. The tests
 * cover the upload-or-download decision, uploads, downloads, and the rejection of hostile
 * metadata, archives and non-2xx answers.
 */
#include "ApacheWebDav.h"
#include "RecordingHttpServer.h"
#include "Communication/Network/CloudSyncObject.h"
#include "Communication/Network/webdav/QWebdav.h"
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/VeskaKit.h"
#include "ReplyWait.h"
#include "TestItem.h"
#include "TestSession.h"
#include "TestSupport.h"

#include <quazip.h>
#include <quazipfile.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Credentials the apache share is started with in initTestCase; every QWebdav connection in init
// and in the reconnecting tests reuses them.
const QString kUser = QStringLiteral("sync");
const QString kPassword = QStringLiteral("s3cret-sync");
// Device address; the device upload row expects it in the archive file name with the colons
// dropped, as "1f_A1B2C3D4E5F6.tsd".
const QString kAddress = QStringLiteral("A1:B2:C3:D4:E5:F6");

// The category paths the worker gives its items.
class Category : public CloudSyncCategoryPaths
{
public:
    // word names both the local and remote category folder, and session is the top remote folder;
    // "Kits" in "Session3" maps to local "<cloud sync in>Kits/" and remote "/Session3/Kits/".
    Category(const QString& word, const QString& session) : word(word), session(session) {}
    QString getLocalCategoryName() override { return word; }
    // Ends with a slash so tests can append a file name directly, as with "abc.json" or "5e.zip".
    QString getLocalCategoryFolder() override { return CorvenHelper::getCloudSyncInDir() + word + QLatin1Char('/'); }
    QString getRemoteCategoryFolder() override { return QLatin1Char('/') + session + QLatin1Char('/') + word + QLatin1Char('/'); }

    QString word;
    QString session;
};

// Creates missing parent folders first and returns true only if the file opened and every byte was
// written, so a short write fails the calling QVERIFY.
bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as "<missing>", so a QCOMPARE against expected content
    // fails with a readable value instead of an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList entries(const QString& archive)
{
    // Names come back in archive order, which uploadsStoredItem relies on when it compares against
    // an ordered list.
    QuaZip zip(archive);
    // An archive that cannot be opened yields a single "<cannot open>" entry, which never equals
    // an expected list.
    if (!zip.open(QuaZip::mdUnzip))
        return {QStringLiteral("<cannot open>")};
    return zip.getFileNameList();
}

// Writes a zip whose entries carry exactly the given names, unchecked; `stored` leaves them
// uncompressed, so that their bytes can be found and damaged in the archive.
bool writeZip(const QString& path, const QList<QPair<QString, QByteArray>>& files, bool stored = false)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const auto& file : files) {
        QuaZipFile entry(&zip);
        // QuaZipFile::open takes password, CRC, method and level after the info; passing method 0
        // and level 0 writes the entry stored, so its content appears verbatim in the archive
        // bytes.
        const bool opened = stored ? entry.open(QIODevice::WriteOnly, QuaZipNewInfo(file.first), nullptr, 0, 0, 0)
                                   : entry.open(QIODevice::WriteOnly, QuaZipNewInfo(file.first));
        // A failed open or a short write returns false at once and leaves a partial archive at
        // path for the caller to discard.
        if (!opened || entry.write(file.second) != file.second.size())
            return false;
        entry.close();
    }
    zip.close();
    // Closing writes the central directory, so success is judged only after close reports no
    // error.
    return zip.getZipError() == 0;
}

// Builds metadata in the shape the item reads: every value is a string, including the change time
// in seconds since epoch and the state, and Label is always "remote".
QByteArray metaJson(const QString& id, qint64 changeTime, int state)
{
    QJsonObject object{{QStringLiteral("Id"), id},
                       {QStringLiteral("LocalChangeTime"), QString::number(changeTime)},
                       {QStringLiteral("Label"), QStringLiteral("remote")},
                       {QStringLiteral("State"), QString::number(state)}};
    return QJsonDocument(object).toJson();
}

// Every file below `folder`, relative to it.
QStringList filesBelow(const QString& folder)
{
    QStringList files;
    // Hidden files are included so stray dot-files left by a sync also show up.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // Sorting makes comparisons independent of directory order; '.' sorts before '/', so "5e.tsm"
    // lists before "5e/5e_1f.tst".
    files.sort();
    return files;
}
} // namespace

// One sync item against a real WebDAV share (apache on 127.0.0.1): the direction it takes,
// its uploads and downloads, and how it treats hostile metadata and archives.
class tst_CloudSyncObject : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void uploadsStoredItem_data();
    void uploadsStoredItem();
    void downloadsRemoteMeasurement();
    void remoteCopyFromMetadata();
    void direction_data();
    void direction();
    void failedZipUploadSendsNoMetadata();
    void uploadAnsweredWith_data();
    void uploadAnsweredWith();
    void hostileMetadata_data();
    void hostileMetadata();
    void hostileArchive_data();
    void hostileArchive();
    void downloadWithoutArchive_data();
    void downloadWithoutArchive();
    void damagedEntryKeepsLocalCopy();
    void replacesKitFileInPlace();

private:
    // The remote category folder (with its session folder) exists on the share.
    bool makeRemoteFolder(const QString& word);
    bool putRemote(const QString& path, const QByteArray& data);
    // Every reply the manager finishes reaches the item's replyFinished; tests that wait for a
    // transfer's outcome connect this before synchronize.
    void watch(CloudSyncObject& item) { connect(dav.get(), &QNetworkAccessManager::finished, &item, &CloudSyncObject::replyFinished); }
    // A path on the share's own file system, so tests read uploaded files directly instead of over
    // WebDAV.
    QString remoteFile(const QString& word, const QString& name) const;
    // A kit of the test kind, stored in the session's "Kits" folder.
    bool storeKit(TestItem& item, quint64 id);
    // The bytes of a zip whose entries carry exactly the given names.
    QByteArray zipOf(const QList<QPair<QString, QByteArray>>& files, bool stored = false);
    // Puts `archive` as the remote zip of measurement 5e and lets a remote-only item fetch
    // it; the state it ends in, or UNCHECKED when it did not end.
    CloudSyncObject::SyncStates downloadMeasurement5e(const QByteArray& archive);

    // Holds every session folder and the scratch zip for the whole run; it is removed when the
    // test object is destroyed.
    QTemporaryDir tmp;
    // Started once in initTestCase and shared by all tests; only the session folder changes per
    // test.
    std::unique_ptr<ApacheWebDav> apache;
    // Rebuilt in init and dropped in cleanup, so a test that reconnects it to its own server
    // leaves the next test unaffected.
    std::unique_ptr<QWebdav> dav;
    QString session;
    QString base;
    // Counts up across tests and data rows to name the sessions "Session1", "Session2", and so on.
    int sessionNumber = 0;
};

void tst_CloudSyncObject::initTestCase()
{
    QVERIFY(tmp.isValid());
    // Taken before the apache share starts, so the server and later sessions see the program
    // settings.
    TestSupport::useProgramSettings();
    apache.reset(new ApacheWebDav(kUser, kPassword));
    QVERIFY2(apache->start(), qPrintable(apache->errorString()));
}

void tst_CloudSyncObject::init()
{
    // Pre-increment makes the first test use "Session1"; init runs before every data row, so each
    // row also gets its own session.
    session = QStringLiteral("Session%1").arg(++sessionNumber);
    QVERIFY(TestSession::use(tmp.path() + QStringLiteral("/sessions/") + session));
    // Read after the session switch, as a per-test value that the tests build local item paths
    // from.
    base = CorvenHelper::getBasePath();
    // The incoming and outgoing "Data" folders exist before any test, so a test never depends on
    // the item creating them.
    QVERIFY(QDir().mkpath(CorvenHelper::getCloudSyncInDir() + QStringLiteral("Data")));
    QVERIFY(QDir().mkpath(CorvenHelper::getCloudSyncOutDir() + QStringLiteral("Data")));
    dav.reset(new QWebdav);
    // Plain HTTP to the apache port; uploadAnsweredWith and downloadWithoutArchive reconnect the
    // same client to their own server.
    dav->setConnectionSettings(QWebdav::HTTP, QStringLiteral("127.0.0.1"), ApacheWebDav::rootPath(), kUser,
                               kPassword, apache->httpPort(), QString(), QString());
}

void tst_CloudSyncObject::cleanup()
{
    dav.reset();
}

QString tst_CloudSyncObject::remoteFile(const QString& word, const QString& name) const
{
    return apache->shareFolder() + QLatin1Char('/') + session + QLatin1Char('/') + word + QLatin1Char('/') + name;
}

bool tst_CloudSyncObject::makeRemoteFolder(const QString& word)
{
    // The session folder's error is not checked; only the category folder must be created without
    // a network error.
    QNetworkReply* top = dav->mkdir(QLatin1Char('/') + session);
    if (!waitForReply(top))
        return false;
    QNetworkReply* folder = dav->mkdir(QLatin1Char('/') + session + QLatin1Char('/') + word);
    return waitForReply(folder) && folder->error() == QNetworkReply::NoError;
}

bool tst_CloudSyncObject::putRemote(const QString& path, const QByteArray& data)
{
    // True only when the reply finished and reported no network error.
    QNetworkReply* reply = dav->put(path, data);
    return waitForReply(reply) && reply->error() == QNetworkReply::NoError;
}

bool tst_CloudSyncObject::storeKit(TestItem& item, quint64 id)
{
    // storeKit sets the short name and the folder below base, so saveToDisk writes into this
    // session's "Kits" folder.
    item.setId(id);
    item.shortName = QStringLiteral("Kits/");
    item.folder = base + QStringLiteral("Kits");
    return item.saveToDisk();
}

QByteArray tst_CloudSyncObject::zipOf(const QList<QPair<QString, QByteArray>>& files, bool stored)
{
    // The scratch path is reused and removed right after reading, so no archive stays behind in
    // tmp for the filesBelow(tmp.path()) checks to see.
    const QString zip = tmp.path() + QStringLiteral("/remote.zip");
    // When the zip cannot be written the bytes are empty, which the download then fails on.
    const QByteArray bytes = writeZip(zip, files, stored) ? readFile(zip) : QByteArray();
    QFile::remove(zip);
    return bytes;
}

CloudSyncObject::SyncStates tst_CloudSyncObject::downloadMeasurement5e(const QByteArray& archive)
{
    // UNCHECKED marks a setup or wait failure, so it never equals the SYNCED or SYNC_ERROR a test
    // expects.
    if (!makeRemoteFolder(QStringLiteral("Data"))
        || !putRemote(QLatin1Char('/') + session + QStringLiteral("/Data/5e.zip"), archive))
        return CloudSyncObject::UNCHECKED;
    Category category(QStringLiteral("Data"), session);
    // Id, remote time and remote state with no local object make a remote-only item, so
    // synchronize must choose DOWNLOADING.
    CloudSyncObject item(dav.get(), &category, 0x5e, 1700000000, 2);
    watch(item);
    QSignalSpy done(&item, &CloudSyncObject::syncDone);
    item.synchronize();
    // The item must already be downloading right after synchronize and must emit syncDone exactly
    // once within ten seconds.
    if (item.getState() != CloudSyncObject::DOWNLOADING || !done.wait(10000) || done.count() != 1)
        return CloudSyncObject::UNCHECKED;
    return item.getState();
}

void tst_CloudSyncObject::uploadsStoredItem_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QStringList>("archive");
    QTest::newRow("kit: its file") << "kit" << "Kits" << QStringList{"2a.tsk"};
    QTest::newRow("device: its file named by serial and address") << "device" << "Devices"
                                                                   << QStringList{"1f_A1B2C3D4E5F6.tsd"};
    // The measurement archive holds the item's data folder entry first, then its record.
    QTest::newRow("measurement: data folder, then its file") << "measurement" << "Data"
                                                             << QStringList{"5e/5e_1f.tst", "5e.tsm"};
}

void tst_CloudSyncObject::uploadsStoredItem()
{
    QFETCH(QString, kind);
    QFETCH(QString, word);
    QFETCH(QStringList, archive);
    std::unique_ptr<Storable> stored;
    QString id;
    // Kits and devices are expected to report state "0"; the measurement row uses the state the
    // measurement itself reports.
    QString state = QStringLiteral("0");
    if (kind == QLatin1String("kit")) {
        stored.reset(new VeskaKit(0x2a));
        id = QStringLiteral("2a");
    } else if (kind == QLatin1String("device")) {
        stored.reset(new CorventeDevice(0x1f, kAddress));
        id = QStringLiteral("1f");
    } else {
        auto* measurement = new Measurement(nullptr, 0x5e);
        measurement->setLabel(QStringLiteral("Morning run"));
        stored.reset(measurement);
        // The track list lies in the measurement's data folder and must come back as the archive
        // entry "5e/5e_1f.tst".
        QVERIFY(writeFile(base + QStringLiteral("Data/5e/5e_1f.tst"), "track list"));
        id = QStringLiteral("5e");
        state = QString::number(measurement->getStorableState());
    }
    QVERIFY(stored->saveToDisk());
    QVERIFY(makeRemoteFolder(word));

    Category category(word, session);
    CloudSyncObject item(dav.get(), &category, stored.get());
    QCOMPARE(item.getID(), stored->getId());
    QCOMPARE(item.getLocalChangeDate(), stored->getLastModification());
    // In-file names are the category's local folder plus the id in lower hex: 0x2a gives
    // ".../Kits/2a.json" and ".../Kits/2a.zip".
    QCOMPARE(item.getInFileNames(),
             qMakePair(CorvenHelper::getCloudSyncInDir() + word + QLatin1Char('/') + id + QStringLiteral(".json"),
                       CorvenHelper::getCloudSyncInDir() + word + QLatin1Char('/') + id + QStringLiteral(".zip")));
    watch(item);
    QSignalSpy done(&item, &CloudSyncObject::syncDone);
    item.synchronize();
    // The upload starts inside synchronize, so the state already reads UPLOADING before any reply
    // arrives.
    QCOMPARE(item.getState(), CloudSyncObject::UPLOADING);
    QVERIFY(done.wait(10000));
    QCOMPARE(item.getState(), CloudSyncObject::SYNCED);
    QCOMPARE(done.count(), 1);

    const QJsonObject expected{
        {QStringLiteral("Id"), id},
        {QStringLiteral("LocalChangeTime"), QString::number(stored->getLastModification().toSecsSinceEpoch())},
        {QStringLiteral("Label"), stored->displayName()},
        {QStringLiteral("State"), state}};
    QCOMPARE(QJsonDocument::fromJson(readFile(remoteFile(word, id + QStringLiteral(".json")))).object(), expected);
    QCOMPARE(entries(remoteFile(word, id + QStringLiteral(".zip"))), archive);
}

void tst_CloudSyncObject::downloadsRemoteMeasurement()
{
    // The old copy of the same measurement, with a file the new one no longer has.
    QVERIFY(writeFile(base + QStringLiteral("Data/5e/old.tst"), "old"));
    QVERIFY(writeFile(base + QStringLiteral("Data/5e.tsm"), "old record"));
    QVERIFY(writeFile(base + QStringLiteral("Data/5f.tsm"), "neighbour"));
    // The remote archive replaces measurement 5e as a whole: old.tst disappears, the record is
    // overwritten, and 5f.tsm is a neighbour that must stay untouched.
    QCOMPARE(downloadMeasurement5e(zipOf({{"5e/5e_1f.tst", "new list"}, {"5e.tsm", "new record"}})),
             CloudSyncObject::SYNCED);
    QCOMPARE(filesBelow(base + QStringLiteral("Data")),
             (QStringList{"5e.tsm", "5e/5e_1f.tst", "5f.tsm"}));
    QCOMPARE(readFile(base + QStringLiteral("Data/5e.tsm")), QByteArray("new record"));
    // After a successful download the fetched archive stays in the incoming folder.
    QVERIFY(QFileInfo::exists(CorvenHelper::getCloudSyncInDir() + QStringLiteral("Data/5e.zip")));
}

void tst_CloudSyncObject::remoteCopyFromMetadata()
{
    Category category(QStringLiteral("Kits"), session);
    const QString path = category.getLocalCategoryFolder() + QStringLiteral("abc.json");
    QVERIFY(writeFile(path, metaJson(QStringLiteral("abc"), 1700000123, 7)));
    // Reads the metadata file written into the category's local folder and builds a remote-only
    // item from it.
    std::unique_ptr<CloudSyncObject> item(CloudSyncObject::fromRemoteMetadata(dav.get(), &category, path));
    QVERIFY(item);
    // The id string is read as hex: "abc" gives 0xabc, which is 2748.
    QCOMPARE(item->getID(), Q_UINT64_C(0xabc));
    QCOMPARE(item->getRemoteChangeDate().toSecsSinceEpoch(), Q_INT64_C(1700000123));
    QCOMPARE(item->getRemoteState(), quint8(7));
    // No local object is attached yet, so the local change date is invalid and getSyncObject is
    // null.
    QVERIFY(!item->getLocalChangeDate().isValid());
    QVERIFY(!item->getSyncObject());
    QCOMPARE(item->getInFileNames().second, category.getLocalCategoryFolder() + QStringLiteral("abc.zip"));

    // A local item joining the remote entry brings its own time and state.
    TestItem local;
    local.state = 3;
    QVERIFY(storeKit(local, 0xabc));
    // Joining the local object replaces the missing local time and state with the object's own,
    // while the id stays the one read from the metadata.
    item->setSyncObject(&local);
    QCOMPARE(item->getLocalChangeDate(), local.getLastModification());
    QCOMPARE(item->getLocalState(), quint8(3));
    QCOMPARE(item->getID(), Q_UINT64_C(0xabc));
}

void tst_CloudSyncObject::direction_data()
{
    QTest::addColumn<bool>("local");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<int>("localState");
    QTest::addColumn<qint64>("localTime");
    QTest::addColumn<int>("remoteState");
    QTest::addColumn<qint64>("remoteTime");
    QTest::addColumn<CloudSyncObject::SyncStates>("outcome");
    // Rows compare state first and time only on equal states: remote state 2 against local 1
    // downloads though local is 999 seconds newer, and equal state and time give SYNCED.
    const qint64 t = 1700000000;
    QTest::newRow("local newer uploads") << true << true << 1 << t + 60 << 1 << t << CloudSyncObject::UPLOADING;
    QTest::newRow("remote newer downloads") << true << true << 1 << t << 1 << t + 1 << CloudSyncObject::DOWNLOADING;
    QTest::newRow("same state and time is synced") << true << true << 1 << t << 1 << t << CloudSyncObject::SYNCED;
    QTest::newRow("higher remote state downloads though local is newer")
        << true << true << 1 << t + 999 << 2 << t << CloudSyncObject::DOWNLOADING;
    QTest::newRow("higher local state uploads though remote is newer")
        << true << true << 3 << t << 2 << t + 999 << CloudSyncObject::UPLOADING;
    // An invalid local time counts as 0, so a remote time of 1 is newer and the item downloads.
    QTest::newRow("invalid local time counts as 0") << true << true << 0 << qint64(-1) << 0 << qint64(1)
                                                    << CloudSyncObject::DOWNLOADING;
    // The remote time of 0 is never used here, because a local-only item is built from the stored
    // object.
    QTest::newRow("missing remotely uploads") << true << false << 0 << t << 0 << qint64(0) << CloudSyncObject::UPLOADING;
    QTest::newRow("missing locally downloads") << false << true << 0 << qint64(0) << 0 << t
                                               << CloudSyncObject::DOWNLOADING;
}

// The decision is taken at once in synchronize(); the transfers it starts are not awaited.
void tst_CloudSyncObject::direction()
{
    QFETCH(bool, local);
    QFETCH(bool, remote);
    QFETCH(int, localState);
    QFETCH(qint64, localTime);
    QFETCH(int, remoteState);
    QFETCH(qint64, remoteTime);
    QFETCH(CloudSyncObject::SyncStates, outcome);

    Category category(QStringLiteral("Kits"), session);
    TestItem stored;
    stored.state = quint8(localState);
    QVERIFY(storeKit(stored, 0x77));
    if (remote)
        QVERIFY(writeFile(stored.getInSyncFileNames().first, metaJson(QStringLiteral("77"), remoteTime, remoteState)));

    std::unique_ptr<CloudSyncObject> item;
    if (remote) {
        item.reset(new CloudSyncObject(dav.get(), &category, 0x77, quint64(remoteTime), quint8(remoteState)));
        if (local)
            item->setSyncObject(&stored);
    } else {
        item.reset(new CloudSyncObject(dav.get(), &category, &stored));
    }
    if (local)
        item->setLocalChangeDate(localTime < 0 ? QDateTime() : QDateTime::fromSecsSinceEpoch(localTime));
    QSignalSpy done(item.get(), &CloudSyncObject::syncDone);
    // No event loop runs before the checks, so only the decision taken inside synchronize is
    // observed.
    item->synchronize();
    QCOMPARE(item->getState(), outcome);
    // SYNCED emits syncDone at once; a started transfer has not finished yet, so no signal is
    // expected for it.
    QCOMPARE(done.count(), outcome == CloudSyncObject::SYNCED ? 1 : 0);
    // Only an upload stages the outgoing zip, and it does so before any request is answered.
    QCOMPARE(QFileInfo::exists(stored.getOutSyncFileNames().first), outcome == CloudSyncObject::UPLOADING);
}

void tst_CloudSyncObject::failedZipUploadSendsNoMetadata()
{
    // No remote category folder: the server refuses the zip.
    TestItem stored;
    // No remote folder is made, so the zip PUT into "/SessionN/Kits" is refused.
    QVERIFY(storeKit(stored, 0x88));
    Category category(QStringLiteral("Kits"), session);
    CloudSyncObject item(dav.get(), &category, &stored);
    watch(item);
    QSignalSpy done(&item, &CloudSyncObject::syncDone);
    QSignalSpy requests(dav.get(), &QNetworkAccessManager::finished);
    item.synchronize();
    QVERIFY(done.wait(10000));
    QCOMPARE(item.getState(), CloudSyncObject::SYNC_ERROR);
    QCOMPARE(done.count(), 1);
    // Lets any request sent after syncDone finish before counting; exactly one means only the zip
    // was tried and no metadata followed.
    QTest::qWait(0);
    QCOMPARE(requests.count(), 1);
}

void tst_CloudSyncObject::uploadAnsweredWith_data()
{
    QTest::addColumn<int>("zipStatus");
    QTest::addColumn<int>("metaStatus");
    QTest::addColumn<CloudSyncObject::SyncStates>("outcome");
    QTest::addColumn<QStringList>("sent");
    // The zip is always sent first, and the metadata only after the zip's answer.
    const QStringList both{"2a.zip", "2a.json"};
    QTest::newRow("both created") << 201 << 201 << CloudSyncObject::SYNCED << both;
    QTest::newRow("archive redirected to a storage node: no metadata")
        << 307 << 201 << CloudSyncObject::SYNC_ERROR << QStringList{"2a.zip"};
    QTest::newRow("archive redirected to a login page: no metadata")
        << 302 << 201 << CloudSyncObject::SYNC_ERROR << QStringList{"2a.zip"};
    QTest::newRow("metadata redirected to a storage node") << 201 << 307 << CloudSyncObject::SYNC_ERROR << both;
    QTest::newRow("metadata redirected to a login page") << 201 << 302 << CloudSyncObject::SYNC_ERROR << both;
}

// A redirect is no network error, yet the server stored nothing: only a 2xx answer counts.
void tst_CloudSyncObject::uploadAnsweredWith()
{
    QFETCH(int, zipStatus);
    QFETCH(int, metaStatus);
    QFETCH(CloudSyncObject::SyncStates, outcome);
    QFETCH(QStringList, sent);
    RecordingHttpServer server;
    QVERIFY(server.listen());
    server.setResponder([&](const RecordingHttpServer::Request& request) {
        // Requests whose target ends in ".zip" get zipStatus; the metadata request gets
        // metaStatus.
        const int status = request.target.endsWith(".zip") ? zipStatus : metaStatus;
        if (status == 307)
            return RecordingHttpServer::response(307, "Temporary Redirect", QByteArray(),
                                                 {{"Location", "http://127.0.0.1:1/node7" + request.target}});
        if (status == 302)
            return RecordingHttpServer::response(302, "Found", "<html>Please sign in</html>",
                                                 {{"Location", "/login"}});
        return RecordingHttpServer::response(201, "Created");
    });
    dav->setConnectionSettings(QWebdav::HTTP, QStringLiteral("127.0.0.1"), ApacheWebDav::rootPath(), kUser,
                               kPassword, server.port(), QString(), QString());

    TestItem stored;
    QVERIFY(storeKit(stored, 0x2a));
    Category category(QStringLiteral("Kits"), session);
    CloudSyncObject item(dav.get(), &category, &stored);
    watch(item);
    QSignalSpy done(&item, &CloudSyncObject::syncDone);
    item.synchronize();
    QVERIFY(done.wait(10000));
    // Gives a metadata PUT sent after syncDone the chance to reach the server before its requests
    // are read.
    QTest::qWait(0);
    QCOMPARE(item.getState(), outcome);
    QCOMPARE(done.count(), 1);
    QStringList puts;
    for (const RecordingHttpServer::Request& request : server.requests()) {
        QCOMPARE(request.method, QByteArray("PUT"));
        // Only the file name is kept, so the session path does not affect the comparison.
        puts << QFileInfo(QString::fromUtf8(request.target)).fileName();
    }
    QCOMPARE(puts, sent);
}

void tst_CloudSyncObject::hostileMetadata_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    // Each row keeps the name "1a2b.json" but makes its content unusable: broken JSON, a wrong or
    // path-like id, an id too long for 16 hex digits, a numeric or missing id, or a state that
    // does not fit in a byte.
    QTest::newRow("not JSON") << "1a2b.json" << QByteArray("{\"Id\": \"1a2b\",");
    QTest::newRow("JSON array") << "1a2b.json" << QByteArray("[\"1a2b\"]");
    QTest::newRow("id of another item") << "1a2b.json" << metaJson(QStringLiteral("1a2c"), 1, 0);
    QTest::newRow("id climbing out") << "1a2b.json" << metaJson(QStringLiteral("../../1a2b"), 1, 0);
    QTest::newRow("id with a folder") << "1a2b.json" << metaJson(QStringLiteral("1a2b/x"), 1, 0);
    QTest::newRow("id with an ending") << "1a2b.json" << metaJson(QStringLiteral("1a2b.zip"), 1, 0);
    QTest::newRow("id longer than 64 bits") << "1a2b.json" << metaJson(QStringLiteral("11111111111111111a2b"), 1, 0);
    QTest::newRow("id as a number") << "1a2b.json" << QByteArray("{\"Id\": 6699, \"LocalChangeTime\": \"1\"}");
    QTest::newRow("id missing") << "1a2b.json" << QByteArray("{\"LocalChangeTime\": \"1\"}");
    QTest::newRow("state beyond a byte") << "1a2b.json" << metaJson(QStringLiteral("1a2b"), 1, 256);
}

void tst_CloudSyncObject::hostileMetadata()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    Category category(QStringLiteral("Kits"), session);
    // For category "Kits" this is also the incoming metadata path of the kit 0x1a2b stored below,
    // so the local item meets the same content.
    const QString path = category.getLocalCategoryFolder() + fileName;
    QVERIFY(writeFile(path, content));

    std::unique_ptr<CloudSyncObject> remote(CloudSyncObject::fromRemoteMetadata(dav.get(), &category, path));
    QVERIFY(!remote);

    // A local item whose downloaded metadata is hostile is neither staged nor sent.
    TestItem stored;
    QVERIFY(storeKit(stored, 0x1a2b));
    // A snapshot of every file under tmp, so any file the item stages shows up as a difference.
    const QStringList before = filesBelow(tmp.path());
    CloudSyncObject item(dav.get(), &category, &stored);
    QSignalSpy done(&item, &CloudSyncObject::syncDone);
    QSignalSpy requests(dav.get(), &QNetworkAccessManager::finished);
    // watch is not called: the error must be reached inside synchronize, before any request is
    // sent.
    item.synchronize();
    QCOMPARE(item.getState(), CloudSyncObject::SYNC_ERROR);
    QCOMPARE(done.count(), 1);
    QTest::qWait(0);
    // After an event-loop turn the manager has still finished no request.
    QCOMPARE(requests.count(), 0);
    QCOMPARE(filesBelow(tmp.path()), before);
}

void tst_CloudSyncObject::hostileArchive_data()
{
    QTest::addColumn<QString>("entry");
    // Each entry tries to write outside the item's files: upward, absolute, with backslash
    // separators, or over a neighbouring measurement; the empty row sends a body that is no
    // readable zip.
    QTest::newRow("parent folder") << "../../escaped.txt";
    QTest::newRow("parent inside the item's folder") << "5e/../../escaped.txt";
    QTest::newRow("absolute path") << QString(tmp.path() + "/escaped.txt");
    QTest::newRow("backslashes") << "5e\\..\\..\\escaped.txt";
    QTest::newRow("another measurement") << "5f.tsm";
    QTest::newRow("damaged archive (no entry)") << "";
}

void tst_CloudSyncObject::hostileArchive()
{
    QFETCH(QString, entry);
    QVERIFY(writeFile(base + QStringLiteral("Data/5e.tsm"), "local record"));
    QVERIFY(writeFile(base + QStringLiteral("Data/5f.tsm"), "neighbour"));
    const QByteArray archive = entry.isEmpty() ? QByteArray("PK\x03\x04 not a zip")
                                               : zipOf({{"5e.tsm", "remote record"}, {entry, "escaped"}});
    QCOMPARE(downloadMeasurement5e(archive), CloudSyncObject::SYNC_ERROR);
    // The local copy stays as it was and nothing lands anywhere else.
    QCOMPARE(readFile(base + QStringLiteral("Data/5e.tsm")), QByteArray("local record"));
    QCOMPARE(readFile(base + QStringLiteral("Data/5f.tsm")), QByteArray("neighbour"));
    // No file named "escaped" may exist anywhere below tmp.
    QCOMPARE(filesBelow(tmp.path()).filter(QStringLiteral("escaped")), QStringList());
    // No "5e" folder or extra file is left in the data folder either.
    QCOMPARE(filesBelow(base + QStringLiteral("Data")), (QStringList{"5e.tsm", "5f.tsm"}));
}

void tst_CloudSyncObject::downloadWithoutArchive_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("302 redirect") << 302 << QByteArray("Found");
    QTest::newRow("304 not modified") << 304 << QByteArray("Not Modified");
    QTest::newRow("404 missing") << 404 << QByteArray("Not Found");
}

// Answers without an archive, none of them a network error for 3xx: the local copy stays and
// the archive an earlier run left in the incoming folder is neither unpacked nor kept.
void tst_CloudSyncObject::downloadWithoutArchive()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    RecordingHttpServer server;
    QVERIFY(server.listen());
    // Every request gets the same status; the Location header is sent even with 304 and 404.
    server.setResponder([&](const RecordingHttpServer::Request&) {
        return RecordingHttpServer::response(status, reason, QByteArray(),
                                             {{"Location", "http://127.0.0.1:1/elsewhere.zip"}});
    });
    dav->setConnectionSettings(QWebdav::HTTP, QStringLiteral("127.0.0.1"), ApacheWebDav::rootPath(), kUser,
                               kPassword, server.port(), QString(), QString());

    QVERIFY(writeFile(base + QStringLiteral("Data/5e.tsm"), "local record"));
    QVERIFY(writeFile(base + QStringLiteral("Data/5e/5e_1f.tst"), "local list"));
    Category category(QStringLiteral("Data"), session);
    const QString stale = category.getLocalCategoryFolder() + QStringLiteral("5e.zip");
    // A stale archive sits where a download would land; it must be neither unpacked nor left in
    // place.
    QVERIFY(writeZip(stale, {{"5e.tsm", "stale record"}}));

    CloudSyncObject item(dav.get(), &category, 0x5e, 1700000000, 2);
    watch(item);
    QSignalSpy done(&item, &CloudSyncObject::syncDone);
    item.synchronize();
    QVERIFY(done.wait(10000));
    QCOMPARE(done.count(), 1);
    QCOMPARE(item.getState(), CloudSyncObject::SYNC_ERROR);
    // Exactly one GET reaches the server, so the item makes no second request for this item.
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().method, QByteArray("GET"));
    QCOMPARE(readFile(base + QStringLiteral("Data/5e.tsm")), QByteArray("local record"));
    QCOMPARE(filesBelow(base + QStringLiteral("Data")), (QStringList{"5e.tsm", "5e/5e_1f.tst"}));
    // The stale archive is gone, so a later run cannot unpack it.
    QVERIFY(!QFileInfo::exists(stale));
}

void tst_CloudSyncObject::damagedEntryKeepsLocalCopy()
{
    QVERIFY(writeFile(base + QStringLiteral("Data/5e.tsm"), "local record"));
    QVERIFY(writeFile(base + QStringLiteral("Data/5e/5e_1f.tst"), "local list"));
    // The first entry is whole, the second fails its CRC check.
    QByteArray archive = zipOf({{"5e/5e_1f.tst", "remote list"}, {"5e.tsm", "remote record AAAA"}}, true);
    // The content differs from both entry names, so indexOf finds the record's data, which always
    // follows a local header and so lies past offset 0.
    const int at = archive.indexOf("remote record AAAA");
    QVERIFY(at > 0);
    // "remote record AAAA" has 18 bytes, and offset 17 is its last 'A'; changing it to 'B' keeps
    // the length but breaks the CRC, so only the second entry fails.
    archive[at + 17] = 'B';
    QCOMPARE(downloadMeasurement5e(archive), CloudSyncObject::SYNC_ERROR);
    QCOMPARE(readFile(base + QStringLiteral("Data/5e.tsm")), QByteArray("local record"));
    QCOMPARE(readFile(base + QStringLiteral("Data/5e/5e_1f.tst")), QByteArray("local list"));
    QCOMPARE(filesBelow(base + QStringLiteral("Data")), (QStringList{"5e.tsm", "5e/5e_1f.tst"}));
    // Nothing of the attempt is left beside the archive.
    QCOMPARE(filesBelow(CorvenHelper::getCloudSyncInDir()), QStringList{"Data/5e.zip"});
}

void tst_CloudSyncObject::replacesKitFileInPlace()
{
    QVERIFY(writeFile(base + QStringLiteral("Kits/2a.tsk"), "local kit"));
    QVERIFY(writeFile(base + QStringLiteral("Kits/2b.tsk"), "neighbour"));
    QVERIFY(makeRemoteFolder(QStringLiteral("Kits")));
    // The remote kit archive holds only "2a.tsk", with remote state 0.
    QVERIFY(putRemote(QLatin1Char('/') + session + QStringLiteral("/Kits/2a.zip"), zipOf({{"2a.tsk", "remote kit"}})));
    Category category(QStringLiteral("Kits"), session);
    // Remote-only kit 0x2a; the local kit file exists on disk, but no local object is attached.
    CloudSyncObject item(dav.get(), &category, 0x2a, 1700000000, 0);
    watch(item);
    QSignalSpy done(&item, &CloudSyncObject::syncDone);
    item.synchronize();
    QVERIFY(done.wait(10000));
    QCOMPARE(item.getState(), CloudSyncObject::SYNCED);
    QCOMPARE(readFile(base + QStringLiteral("Kits/2a.tsk")), QByteArray("remote kit"));
    QCOMPARE(readFile(base + QStringLiteral("Kits/2b.tsk")), QByteArray("neighbour"));
    // The kit file is replaced at its own path, leaving no temporary copy or extra file in the
    // folder.
    QCOMPARE(filesBelow(base + QStringLiteral("Kits")), (QStringList{"2a.tsk", "2b.tsk"}));
}

// Runs the tests with an event loop but no GUI, which QSignalSpy::wait and QTest::qWait need.
QTEST_GUILESS_MAIN(tst_CloudSyncObject)
#include "tst_cloudsyncobject.moc"
