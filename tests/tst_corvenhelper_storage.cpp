#include "CorvenHelper.h"
#include "PrivateMounts.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

namespace {
// Before any thread starts: the read-only mounts of this test stay in its own namespace.
const QString g_mountProblem = PrivateMounts::enter();
} // namespace

// Storage layout below the session base path, session folders and folder copies.
class tst_CorvenHelperStorage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void layout_data();
    void layout();
    void assureAllDirectoriesExist();
    void assureAllDirectoriesExistGoesOnAfterFailure();
    void createAndDeleteSession();
    void existingFolderIsNeverDeletable_data();
    void existingFolderIsNeverDeletable();
    void deleteSessionRefuses_data();
    void deleteSessionRefuses();
    void deleteSessionOfMissingFolder();
    void eraseSessionWholeOrNotAtAll_data();
    void eraseSessionWholeOrNotAtAll();
    void setSessionSetting();
    void writableCheckLeavesUserFilesAlone();
    void localFileFromUrl_data();
    void localFileFromUrl();
    void copyRecursively();
    void copyRecursivelyFailures();

private:
    // Selects `folder` as the only session.
    void selectSession(const QString& folder);
    static bool writeFile(const QString& path, const QByteArray& content = "user data");

    CorvenHelper* helper = nullptr;
    QTemporaryDir tmp;
    QString base;
    QString mounted;
};

void tst_CorvenHelperStorage::initTestCase()
{
    TestSupport::useProgramSettings();
    helper = CorvenHelper::getInstance();
    QVERIFY(tmp.isValid());
}

void tst_CorvenHelperStorage::init()
{
    TestSupport::clearSettings();
    base = tmp.path() + QLatin1Char('/') + QString::fromLatin1(QTest::currentTestFunction())
           + QString::fromLatin1(QTest::currentDataTag());
    QDir(base).removeRecursively();
    selectSession(base);
}

void tst_CorvenHelperStorage::cleanup()
{
    if (!mounted.isEmpty())
        PrivateMounts::release(mounted);
    mounted.clear();
}

void tst_CorvenHelperStorage::selectSession(const QString& folder)
{
    helper->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(folder).toString());
    helper->setSetting(QStringLiteral("selectedSession"), 0);
}

bool tst_CorvenHelperStorage::writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

void tst_CorvenHelperStorage::layout_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("suffix");
    const char* const rows[][2] = {
        {"getDataPath", "Data/"},
        {"getDevicePath", "Devices/"},
        {"getUserPath", "Users/"},
        {"getTestLogPath", "TestLog/"},
        {"getFirmwarePath", "Firmware/"},
        {"getHostSoftwarePath", "HostSoftware/"},
        {"getJsObjectPath", "JsObject/"},
        {"getCloudSyncOutDir", "CloudSync/Outgoing/"},
        {"getCloudSyncInDir", "CloudSync/Incoming/"},
        {"getJsonStoragePath", "JsonStorage/"},
        {"getCalibrationPath", "Calibration/"},
        {"getKitPath", "Kits/"},
        {"getHrBeltPath", "HeartRateBelts/"},
        {"getInterfacesPath", "Interfaces/"},
        {"getExportPath", "Exports/"},
        {"getTestSettingsPath", "TestSettings/"},
        {"getTempPath", "Temp"},
        {"getDecaAnchorPath", "DecaAnchors/"},
        {"getDecaTagPath", "DecaTags/"},
        {"getDecaPlacePath", "Places/"},
        {"getBeaconWhiteListFile", "JsonStorage/BeaconWhiteList.json"},
        {"getNurseMappingFile", "JsonStorage/NurseMapping.json"},
        {"getRoomMappingFile", "JsonStorage/RoomMapping.json"},
    };
    for (const auto& row : rows)
        QTest::newRow(row[0]) << QString::fromLatin1(row[0]) << QString::fromLatin1(row[1]);
}

void tst_CorvenHelperStorage::layout()
{
    QFETCH(QString, operation);
    QFETCH(QString, suffix);
    QString path;
    QVERIFY(QMetaObject::invokeMethod(helper, operation.toLatin1().constData(), Qt::DirectConnection,
                                      Q_RETURN_ARG(QString, path)));
    QCOMPARE(path, base + QLatin1Char('/') + suffix);

    // Evaluated anew: another session is seen at once.
    selectSession(base + QStringLiteral("-other"));
    QVERIFY(QMetaObject::invokeMethod(helper, operation.toLatin1().constData(), Qt::DirectConnection,
                                      Q_RETURN_ARG(QString, path)));
    QCOMPARE(path, base + QStringLiteral("-other/") + suffix);
}

void tst_CorvenHelperStorage::assureAllDirectoriesExist()
{
    QVERIFY(helper->assureAllDirectoriesExist());
    QDir dir(base);
    const QStringList made = {"Data", "Devices", "Users", "TestLog", "Firmware", "HostSoftware",
                              "JsObject", "CloudSync/Outgoing", "CloudSync/Incoming", "JsonStorage"};
    for (const QString& folder : made)
        QVERIFY2(dir.exists(folder), qPrintable(folder));
    for (const char* folder : {"Calibration", "Kits", "Exports", "Temp", "ApplicationLog"})
        QVERIFY2(!dir.exists(folder), qPrintable(folder));
    // The program created the session folder, so it may delete it later.
    QVERIFY(CorvenHelper::isMarkedSession(base));
    // A second call changes nothing and still succeeds.
    QVERIFY(helper->assureAllDirectoriesExist());
}

void tst_CorvenHelperStorage::assureAllDirectoriesExistGoesOnAfterFailure()
{
    QVERIFY(QDir().mkpath(base));
    QVERIFY(writeFile(base + QStringLiteral("/Data"))); // a file where the first folder belongs
    QVERIFY(!helper->assureAllDirectoriesExist());
    QVERIFY(QDir(base).exists(QStringLiteral("JsonStorage")));
    QVERIFY(QFileInfo(base + QStringLiteral("/Data")).isFile());
    QVERIFY(!CorvenHelper::isMarkedSession(base));
}

void tst_CorvenHelperStorage::createAndDeleteSession()
{
    const QString folder = base + QStringLiteral("/parent/New_Session");
    const QString sessionUrl = QUrl::fromLocalFile(folder).toString();
    QVERIFY(helper->createSession(sessionUrl));
    QVERIFY(CorvenHelper::isMarkedSession(folder));

    selectSession(folder);
    QVERIFY(helper->assureAllDirectoriesExist());
    QVERIFY(writeFile(CorvenHelper::getDataPath() + QStringLiteral("1234.tsm")));

    QVERIFY(helper->deleteSession(sessionUrl));
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(QFileInfo::exists(base + QStringLiteral("/parent")));

    // A local path works as well as a URL.
    QVERIFY(helper->createSession(folder));
    QVERIFY(CorvenHelper::isMarkedSession(folder));
}

void tst_CorvenHelperStorage::existingFolderIsNeverDeletable_data()
{
    QTest::addColumn<bool>("withUserFile");
    QTest::newRow("non-empty folder") << true;
    QTest::newRow("empty folder") << false;
}

void tst_CorvenHelperStorage::existingFolderIsNeverDeletable()
{
    QFETCH(bool, withUserFile);
    const QString folder = base + QStringLiteral("/Photos");
    QVERIFY(QDir().mkpath(folder));
    if (withUserFile)
        QVERIFY(writeFile(folder + QStringLiteral("/holiday.jpg")));

    QVERIFY(helper->createSession(folder));
    QVERIFY(!CorvenHelper::isMarkedSession(folder));
    selectSession(folder);
    QVERIFY(helper->assureAllDirectoriesExist());
    QVERIFY(!CorvenHelper::isMarkedSession(folder));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refusing to delete session folder")));
    QVERIFY(!helper->deleteSession(QUrl::fromLocalFile(folder).toString()));
    QVERIFY(QDir(folder).exists(QStringLiteral("Data")));
    if (withUserFile)
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/holiday.jpg")));
}

void tst_CorvenHelperStorage::deleteSessionRefuses_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("warns");
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QTest::newRow("home folder, even when marked") << QDir::homePath() << true;
    QTest::newRow("documents folder, even when marked") << documents << true;
    QTest::newRow("parent of the home folder") << QFileInfo(QDir::homePath()).path() << true;
    QTest::newRow("root folder") << QDir::rootPath() << true;
    QTest::newRow("link to a marked session") << QStringLiteral("link") << true;
    QTest::newRow("no file URL") << QStringLiteral("not a url") << false;
}

void tst_CorvenHelperStorage::deleteSessionRefuses()
{
    QFETCH(QString, folder);
    QFETCH(bool, warns);

    const QString session = base + QStringLiteral("/session");
    QVERIFY(helper->createSession(session));
    QString target = folder;
    if (folder == QLatin1String("link")) {
        target = base + QStringLiteral("/link");
        QVERIFY(QFile::link(session, target));
    }
    // Mark the protected folders too: the guard must not rely on the marker.
    for (const QString& marked : {QDir::homePath(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)})
        QVERIFY(writeFile(marked + QStringLiteral("/.corven-session")));

    if (warns)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refusing to delete")));
    const QString argument = folder == QLatin1String("not a url") ? folder : QUrl::fromLocalFile(target).toString();
    QVERIFY(!helper->deleteSession(argument));
    QVERIFY(QDir(QDir::homePath()).exists());
    QVERIFY(CorvenHelper::isMarkedSession(session));

    for (const QString& marked : {QDir::homePath(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)})
        QFile::remove(marked + QStringLiteral("/.corven-session"));
}

void tst_CorvenHelperStorage::deleteSessionOfMissingFolder()
{
    QVERIFY(helper->deleteSession(QUrl::fromLocalFile(base + QStringLiteral("/gone")).toString()));
}

void tst_CorvenHelperStorage::eraseSessionWholeOrNotAtAll_data()
{
    // Below the parent folder; %1 stands for the session folder.
    QTest::addColumn<QString>("readOnly");
    QTest::addColumn<QString>("reason");
    QTest::newRow("the session folder") << "parent/Session" << "Cannot delete %1: Read-only file system";
    QTest::newRow("its parent: the folder cannot leave it")
        << "parent" << "Cannot delete %1: Read-only file system";
    QTest::newRow("its data folder") << "parent/Session/Data" << "Cannot delete %1/Data: Read-only file system";
    QTest::newRow("a sensor's folder deep below")
        << "parent/Session/Data/abc/5" << "Cannot delete %1/Data/abc/5: Read-only file system";
}

// A session folder that cannot go whole stays whole, and says which folder stays and why;
// once the disk takes writes again, the same delete takes it all.
void tst_CorvenHelperStorage::eraseSessionWholeOrNotAtAll()
{
    QFETCH(QString, readOnly);
    QFETCH(QString, reason);
    if (!g_mountProblem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no read-only mount here: ") + g_mountProblem));
    const QString folder = base + QStringLiteral("/parent/Session");
    const QString url = QUrl::fromLocalFile(folder).toString();
    QVERIFY(helper->createSession(url));
    selectSession(folder);
    QVERIFY(helper->assureAllDirectoriesExist());
    // Files before and after the read-only folder in the walk, so a partial removal would show.
    const QStringList files = {QStringLiteral("Data/abc.tsm"), QStringLiteral("Data/abc/5/chunk_0"),
                               QStringLiteral("Data/abc/7/chunk_0"), QStringLiteral("Devices/5.dev"),
                               QStringLiteral("Users/user.usr")};
    for (const QString& file : files) {
        QVERIFY(QDir().mkpath(QFileInfo(folder + QLatin1Char('/') + file).path()));
        QVERIFY(writeFile(folder + QLatin1Char('/') + file));
    }
    const QString problem = PrivateMounts::readOnly(base + QLatin1Char('/') + readOnly);
    if (!problem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no read-only mount here: ") + problem));
    mounted = base + QLatin1Char('/') + readOnly;

    reason.replace(QLatin1String("%1"), folder);
    QCOMPARE(helper->sessionDeletionProblem(url), reason);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Session folder not deleted: ") + reason));
    QCOMPARE(helper->eraseSession(url), reason);
    for (const QString& file : files)
        QVERIFY2(QFileInfo::exists(folder + QLatin1Char('/') + file), qPrintable(file));
    QVERIFY(CorvenHelper::isMarkedSession(folder));

    PrivateMounts::release(mounted);
    mounted.clear();
    QCOMPARE(helper->sessionDeletionProblem(url), QString());
    QCOMPARE(helper->eraseSession(url), QString());
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(QFileInfo(base + QStringLiteral("/parent")).isDir());
}

void tst_CorvenHelperStorage::setSessionSetting()
{
    helper->setSetting(QStringLiteral("selectedSession"), 2);
    const QStringList three = {QStringLiteral("file:///a"), QStringLiteral("file:///b"), QStringLiteral("file:///c")};
    helper->setSessionSetting(three);
    QCOMPARE(helper->getSessionSetting(), three);
    QCOMPARE(helper->getSetting(QStringLiteral("selectedSession")).toString(), QStringLiteral("2"));

    helper->setSessionSetting(QStringList());
    QCOMPARE(helper->getSetting(QStringLiteral("sessions")).toString(), QString());
    QCOMPARE(helper->getSetting(QStringLiteral("selectedSession")).toString(), QString());
    QVERIFY(helper->getSessionSetting().isEmpty());
}

void tst_CorvenHelperStorage::writableCheckLeavesUserFilesAlone()
{
    QVERIFY(!helper->isBasePathWritable()); // the session folder does not exist yet

    QVERIFY(QDir().mkpath(base));
    QVERIFY(writeFile(base + QStringLiteral("/test.txt"), "the user's notes"));
    QVERIFY(helper->isBasePathWritable());

    QFile userFile(base + QStringLiteral("/test.txt"));
    QVERIFY(userFile.open(QIODevice::ReadOnly));
    QCOMPARE(userFile.readAll(), QByteArray("the user's notes"));
    QCOMPARE(QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("test.txt")});
}

void tst_CorvenHelperStorage::localFileFromUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("path");
    QTest::newRow("file URL") << QStringLiteral("file:///tmp/x") << QStringLiteral("/tmp/x");
    QTest::newRow("plain path") << QStringLiteral("/tmp/x") << QString();
    QTest::newRow("other scheme") << QStringLiteral("http://host.invalid/tmp/x") << QString();
    QTest::newRow("empty") << QString() << QString();
}

void tst_CorvenHelperStorage::localFileFromUrl()
{
    QFETCH(QString, text);
    QFETCH(QString, path);
    QCOMPARE(CorvenHelper::localFileFromUrl(text), path);
}

void tst_CorvenHelperStorage::copyRecursively()
{
    const QString source = base + QStringLiteral("/source");
    QVERIFY(QDir().mkpath(source + QStringLiteral("/a/b")));
    QVERIFY(writeFile(source + QStringLiteral("/top.txt"), "top"));
    QVERIFY(writeFile(source + QStringLiteral("/a/b/deep.txt"), "deep"));
    // A link back up the tree must not make the copy run forever.
    QVERIFY(QFile::link(source, source + QStringLiteral("/a/loop")));

    const QString dest = base + QStringLiteral("/dest");
    QVERIFY(helper->copyRecursively(source, dest));
    QFile deep(dest + QStringLiteral("/a/b/deep.txt"));
    QVERIFY(deep.open(QIODevice::ReadOnly));
    QCOMPARE(deep.readAll(), QByteArray("deep"));
    QVERIFY(QFileInfo::exists(dest + QStringLiteral("/top.txt")));
}

void tst_CorvenHelperStorage::copyRecursivelyFailures()
{
    const QString source = base + QStringLiteral("/source");
    const QString dest = base + QStringLiteral("/dest");
    QVERIFY(!helper->copyRecursively(source, dest));
    QVERIFY(!QFileInfo::exists(dest));

    QVERIFY(QDir().mkpath(source));
    QVERIFY(QDir().mkpath(dest));
    QVERIFY(writeFile(source + QStringLiteral("/same.txt"), "new"));
    QVERIFY(writeFile(dest + QStringLiteral("/same.txt"), "old"));
    QVERIFY(!helper->copyRecursively(source, dest));
    QFile kept(dest + QStringLiteral("/same.txt"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old"));
}

QTEST_GUILESS_MAIN(tst_CorvenHelperStorage)
#include "tst_corvenhelper_storage.moc"
