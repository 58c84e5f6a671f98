/*
 * Tests CorvenHelper's session storage. It covers folder paths derived from the selected session,
 * creating, marking and deleting session folders, the rules on where a new session may go, the
 * session-list setting, the writable check, file URL conversion and recursive copying. init gives
 * each slot and data row its own empty base folder, clears settings and selects that folder as the
 * only session. cleanup clears inode flags first and then releases mounts in reverse order, so one
 * slot that stops early does not leave the next one blocked. Slots that need private mounts or
 * immutable flags skip, with the system's reason, when the system refuses them.
 */
#include "CorvenHelper.h"
#include "PrivateMounts.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
// Before any thread starts: the read-only mounts of this test stay in its own namespace.
const QString g_mountProblem = PrivateMounts::enter();

// Session settings and the session calls take file URLs, so paths go through this before being
// handed over.
QString url(const QString& path)
{
    return QUrl::fromLocalFile(path).toString();
}

// Every entry below the folder with its size, links and hidden entries included.
QStringList tree(const QString& root)
{
    // Each entry reads "relative/path size": folders show 0, links show "link" and are not
    // followed. A default writeFile gives, for example, "Data/abc.tsm 9".
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // isSymLink is tested before isDir because isDir follows links; a linked folder would
        // otherwise count as a real folder.
        entries << QDir(root).relativeFilePath(info.filePath()) + QLatin1Char(' ')
                       + (info.isSymLink() ? QStringLiteral("link") : QString::number(info.isDir() ? 0 : info.size()));
    }
    // Sorted so that two snapshots compare equal whatever order the iterator walked in.
    entries.sort();
    return entries;
}

// Sets or clears the immutable and append-only flags (as chattr does); empty when it worked.
QString setPinFlags(const QString& path, int flags)
{
    // A plain read-only descriptor is enough for the flag ioctls and also opens folders;
    // O_NONBLOCK keeps open from waiting on special files.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    int current = 0;
    QString problem;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &current) != 0) {
        problem = QString::fromLocal8Bit(std::strerror(errno));
    } else {
        // Both flags are cleared and the requested ones are ORed back in, so other inode flags
        // survive. flags 0 unpins; FS_APPEND_FL sets append-only and drops immutable.
        current = (current & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | flags;
        // Changing these two flags needs CAP_LINUX_IMMUTABLE; without it the errno text comes back
        // and the caller skips.
        if (::ioctl(fd, FS_IOC_SETFLAGS, &current) != 0)
            problem = QString::fromLocal8Bit(std::strerror(errno));
    }
    ::close(fd);
    // An empty string means the flags were set.
    return problem;
}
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
    void eraseSessionKeepsAll_data();
    void eraseSessionKeepsAll();
    void eraseSessionRemovesLinksNotTargets();
    void eraseSessionInOddPlaces_data();
    void eraseSessionInOddPlaces();
    void sessionCreationProblem_data();
    void sessionCreationProblem();
    void setSessionSetting();
    void writableCheckLeavesUserFilesAlone();
    void localFileFromUrl_data();
    void localFileFromUrl();
    void copyRecursively();
    void copyRecursivelyFailures();

private:
    // Selects `folder` as the only session.
    void selectSession(const QString& folder);
    // True only when the whole content was written, so a short write counts as failure; the
    // default content is 9 bytes.
    static bool writeFile(const QString& path, const QByteArray& content = "user data");

    // Shared instance from getInstance, not owned by the test.
    CorvenHelper* helper = nullptr;
    QTemporaryDir tmp;
    // Per-slot session folder, rebuilt by init for every row.
    QString base;
    // The single read-only mount of eraseSessionWholeOrNotAtAll. It is kept here so cleanup
    // releases it when the slot stops early.
    QString mounted;
    // Mounts can nest: the Videos mount sits inside the one at base, so the inner one must go
    // first.
    QStringList mounts;  // released last made first
    // Immutable or append-only entries cannot be removed; clearing them lets the folders go
    // afterwards.
    QStringList pinned;  // flags cleared at the end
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
    // Function name and data tag are joined without a separator: slot "layout" with row
    // "getDataPath" gives "<tmp>/layoutgetDataPath". Slots without data get just the function
    // name.
    base = tmp.path() + QLatin1Char('/') + QString::fromLatin1(QTest::currentTestFunction())
           + QString::fromLatin1(QTest::currentDataTag());
    // Each row starts without any file from before.
    QDir(base).removeRecursively();
    selectSession(base);
}

void tst_CorvenHelperStorage::cleanup()
{
    // The pinned paths lie below base, which eraseSessionKeepsAll mounts, so their flags are
    // cleared while that mount is still in place.
    for (const QString& path : qAsConst(pinned))
        setPinFlags(path, 0);
    pinned.clear();
    // Only set when eraseSessionWholeOrNotAtAll stopped before releasing the mount itself.
    if (!mounted.isEmpty())
        PrivateMounts::release(mounted);
    mounted.clear();
    while (!mounts.isEmpty())
        PrivateMounts::release(mounts.takeLast());
}

void tst_CorvenHelperStorage::selectSession(const QString& folder)
{
    // The list holds a single URL and index 0 selects it, so the derived paths point below
    // `folder`.
    helper->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(folder).toString());
    helper->setSetting(QStringLiteral("selectedSession"), 0);
}

bool tst_CorvenHelperStorage::writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // Fails as well when only part of the content reached the file.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

void tst_CorvenHelperStorage::layout_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("suffix");
    // Each getter name paired with what must follow "base/". getTempPath has no closing slash, and
    // the last three are files inside JsonStorage.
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
    // The getter name doubles as the row tag, so a failure names the getter.
    for (const auto& row : rows)
        QTest::newRow(row[0]) << QString::fromLatin1(row[0]) << QString::fromLatin1(row[1]);
}

void tst_CorvenHelperStorage::layout()
{
    QFETCH(QString, operation);
    QFETCH(QString, suffix);
    QString path;
    // invokeMethod finds the getter by name and returns false when no invokable method has that
    // name, so a renamed getter fails its row.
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
    // Only the ten folders listed in `made` are created. Calibration, Kits, Exports, Temp and
    // ApplicationLog stay absent.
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
    // The folder exists before the call, so it is not counted as made by the program.
    QVERIFY(QDir().mkpath(base));
    QVERIFY(writeFile(base + QStringLiteral("/Data"))); // a file where the first folder belongs
    // The call reports failure yet still creates the later folders, such as JsonStorage, and
    // leaves the user's file named Data in place.
    QVERIFY(!helper->assureAllDirectoriesExist());
    QVERIFY(QDir(base).exists(QStringLiteral("JsonStorage")));
    QVERIFY(QFileInfo(base + QStringLiteral("/Data")).isFile());
    // Not marked, because the folder existed before the call.
    QVERIFY(!CorvenHelper::isMarkedSession(base));
}

void tst_CorvenHelperStorage::createAndDeleteSession()
{
    // "parent" does not exist yet, so createSession has to create the missing folders above the
    // session.
    const QString folder = base + QStringLiteral("/parent/New_Session");
    const QString sessionUrl = QUrl::fromLocalFile(folder).toString();
    QVERIFY(helper->createSession(sessionUrl));
    QVERIFY(CorvenHelper::isMarkedSession(folder));

    selectSession(folder);
    QVERIFY(helper->assureAllDirectoriesExist());
    QVERIFY(writeFile(CorvenHelper::getDataPath() + QStringLiteral("1234.tsm")));

    // Removes the marked folder together with its recording, and keeps its parent.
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

    // Creating a session in an existing folder succeeds but leaves it unmarked, whether or not it
    // holds files.
    QVERIFY(helper->createSession(folder));
    QVERIFY(!CorvenHelper::isMarkedSession(folder));
    selectSession(folder);
    QVERIFY(helper->assureAllDirectoriesExist());
    // Adding the session's subfolders does not mark it either.
    QVERIFY(!CorvenHelper::isMarkedSession(folder));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refusing to delete session folder")));
    // An unmarked folder is refused with a warning, and the subfolders made by the program stay as
    // well.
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
    // The home folder and the ones around it are refused even though a marker is written into them
    // below.
    QTest::newRow("home folder, even when marked") << QDir::homePath() << true;
    QTest::newRow("documents folder, even when marked") << documents << true;
    QTest::newRow("parent of the home folder") << QFileInfo(QDir::homePath()).path() << true;
    QTest::newRow("root folder") << QDir::rootPath() << true;
    // A link pointing at a marked session is refused, with or without a closing slash, so the
    // delete does not reach the folder behind it.
    QTest::newRow("link to a marked session") << QStringLiteral("link") << true;
    QTest::newRow("link to a marked session, named with a closing slash") << QStringLiteral("link/") << true;
    // Text that is not a file URL is refused without any warning.
    QTest::newRow("no file URL") << QStringLiteral("not a url") << false;
}

void tst_CorvenHelperStorage::deleteSessionRefuses()
{
    QFETCH(QString, folder);
    QFETCH(bool, warns);

    const QString session = base + QStringLiteral("/session");
    QVERIFY(helper->createSession(session));
    QString target = folder;
    if (folder.startsWith(QLatin1String("link"))) {
        // "link" sits inside base and points at the marked session.
        QVERIFY(QFile::link(session, base + QStringLiteral("/link")));
        target = base + QLatin1Char('/') + folder;
    }
    // Mark the protected folders too: the guard must not rely on the marker.
    for (const QString& marked : {QDir::homePath(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)})
        QVERIFY(writeFile(marked + QStringLiteral("/.corven-session")));

    if (warns)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refusing to delete")));
    // The "not a url" row is passed as raw text; every other row is passed as a file URL.
    const QString argument = folder == QLatin1String("not a url") ? folder : QUrl::fromLocalFile(target).toString();
    QVERIFY(!helper->deleteSession(argument));
    QVERIFY(QDir(QDir::homePath()).exists());
    // The session behind the link still carries its marker, so it was left whole.
    QVERIFY(CorvenHelper::isMarkedSession(session));

    for (const QString& marked : {QDir::homePath(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)})
        QFile::remove(marked + QStringLiteral("/.corven-session"));
}

void tst_CorvenHelperStorage::deleteSessionOfMissingFolder()
{
    // A folder that is already gone counts as deleted.
    QVERIFY(helper->deleteSession(QUrl::fromLocalFile(base + QStringLiteral("/gone")).toString()));
}

void tst_CorvenHelperStorage::eraseSessionWholeOrNotAtAll_data()
{
    // Below the parent folder; %1 stands for the session folder.
    QTest::addColumn<QString>("readOnly");
    QTest::addColumn<QString>("reason");
    // The read-only mount sits at a different level in each row. The reason names the topmost
    // folder that cannot go; with the parent read-only, that is the session folder itself, whose
    // entry cannot be removed from it.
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
    // Made read-only only after the files exist; an empty result means it worked.
    const QString problem = PrivateMounts::readOnly(base + QLatin1Char('/') + readOnly);
    if (!problem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no read-only mount here: ") + problem));
    // Recorded so cleanup can release it if a check below stops the slot.
    mounted = base + QLatin1Char('/') + readOnly;

    reason.replace(QLatin1String("%1"), folder);
    // sessionDeletionProblem gives the same reason as eraseSession without removing anything, so
    // the check and the erase must agree.
    QCOMPARE(helper->sessionDeletionProblem(url), reason);
    // The warning is the reason with a fixed prefix in front.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Session folder not deleted: ") + reason));
    QCOMPARE(helper->eraseSession(url), reason);
    for (const QString& file : files)
        QVERIFY2(QFileInfo::exists(folder + QLatin1Char('/') + file), qPrintable(file));
    QVERIFY(CorvenHelper::isMarkedSession(folder));

    PrivateMounts::release(mounted);
    mounted.clear();
    // Once the mount is released, the problem text is empty and the same URL is erased completely,
    // leaving the parent folder.
    QCOMPARE(helper->sessionDeletionProblem(url), QString());
    QCOMPARE(helper->eraseSession(url), QString());
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(QFileInfo(base + QStringLiteral("/parent")).isDir());
}

void tst_CorvenHelperStorage::eraseSessionKeepsAll_data()
{
    // What stands in the way, and the reason given; %1 stands for the session folder "Outer",
    // %2 for a folder beside it.
    QTest::addColumn<QString>("obstacle");
    // Picks the warning prefix: "Refusing to delete session folder: " for the program's rule,
    // "Session folder not deleted: " otherwise.
    QTest::addColumn<bool>("byRule"); // refused by the program's rule, not by the file system
    QTest::addColumn<QString>("reason");
    QTest::newRow("a listed session inside it")
        << "inner session" << true << "Cannot delete %1: it holds session \"Inner\" (%1/Inner)";
    QTest::newRow("its folder listed a second time")
        << "listed twice" << true << "Cannot delete %1: session \"Outer\" (%1) has the same folder";
    QTest::newRow("a file system mounted at its Videos folder")
        << "mount" << false << "Cannot delete %1/Videos: a file system is mounted there";
    QTest::newRow("a folder beside it bound at its Videos folder")
        << "bind" << false << "Cannot delete %1/Videos: a file system is mounted there";
    QTest::newRow("an immutable kit record in its data")
        << "immutable file" << false << "Cannot delete %1/Data/abc/5a.tsk: Operation not permitted";
    QTest::newRow("an append-only folder in its data")
        << "append-only folder" << false << "Cannot delete %1/Data/abc: Operation not permitted";
    QTest::newRow("an immutable folder in its data")
        << "immutable folder" << false << "Cannot delete %1/Data/abc: Operation not permitted";
}

// A session folder that cannot go whole is refused before anything goes: every file stays
// where it was, its marker and track lists too, so a second delete is still possible; once
// the obstacle is gone the same delete takes it all, and nothing outside it.
void tst_CorvenHelperStorage::eraseSessionKeepsAll()
{
    QFETCH(QString, obstacle);
    QFETCH(bool, byRule);
    QFETCH(QString, reason);
    if (!g_mountProblem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no private mounts here: ") + g_mountProblem));
    // On a file system of the test's own: whatever happens, an immutable file ends with it.
    QVERIFY(QDir().mkpath(base));
    // A private mount of 64 << 20 = 67108864 bytes (64 MiB) at base; an empty result means it was
    // made.
    const QString small = PrivateMounts::full(base, 64 << 20);
    if (!small.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no private mounts here: ") + small));
    // First in `mounts`, so cleanup releases it last, after the Videos mount.
    mounts << base;
    const QString folder = base + QStringLiteral("/parent/Outer");
    const QString beside = base + QStringLiteral("/parent/beside");
    QVERIFY(helper->createSession(url(folder)));
    selectSession(folder);
    QVERIFY(helper->assureAllDirectoriesExist());
    for (const QString& file : {QStringLiteral("Data/abc.tsm"), QStringLiteral("Data/abc/5.tsl"),
                                QStringLiteral("Data/abc/5/chunk_0"), QStringLiteral("Data/abc/5a.tsk"),
                                QStringLiteral("Devices/5.dev"), QStringLiteral("Videos/clip.mp4")}) {
        QVERIFY(QDir().mkpath(QFileInfo(folder + QLatin1Char('/') + file).path()));
        QVERIFY(writeFile(folder + QLatin1Char('/') + file));
    }
    QVERIFY(QDir().mkpath(beside));
    QVERIFY(writeFile(beside + QStringLiteral("/notes.txt")));

    // Outer is always listed; the inner-session and listed-twice rows add a second entry.
    QStringList listed = {url(folder)};
    if (obstacle == QLatin1String("inner session")) {
        const QString inner = folder + QStringLiteral("/Inner");
        QVERIFY(helper->createSession(url(inner)));
        QVERIFY(QDir().mkpath(inner + QStringLiteral("/Data")));
        QVERIFY(writeFile(inner + QStringLiteral("/Data/recording.tsm")));
        listed << url(inner);
    } else if (obstacle == QLatin1String("listed twice")) {
        listed << url(folder) + QLatin1Char('/');
    } else if (obstacle == QLatin1String("mount") || obstacle == QLatin1String("bind")) {
        const QString videos = folder + QStringLiteral("/Videos");
        // The mount row gets its own file system of 1 << 20 bytes (1 MiB); the bind row shows
        // `beside` at Videos.
        const QString problem = obstacle == QLatin1String("mount") ? PrivateMounts::full(videos, 1 << 20)
                                                                   : PrivateMounts::bind(beside, videos);
        if (!problem.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no private mounts here: ") + problem));
        mounts << videos;
        // Written through the mount, so the file shows in the snapshot and must survive the
        // refusal.
        QVERIFY(writeFile(videos + QStringLiteral("/on the mount.mp4")));
    } else {
        // The immutable-file row pins the kit record; both folder rows pin Data/abc.
        const QString path = folder + (obstacle == QLatin1String("immutable file") ? QStringLiteral("/Data/abc/5a.tsk")
                                                                                   : QStringLiteral("/Data/abc"));
        const QString problem =
            setPinFlags(path, obstacle == QLatin1String("append-only folder") ? FS_APPEND_FL : FS_IMMUTABLE_FL);
        if (!problem.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no immutable files here: ") + problem));
        pinned << path;
    }
    // setSessionSetting keeps the stored index, so it is set to 0 again to select Outer.
    helper->setSessionSetting(listed);
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    // Snapshots of the whole base tree and of `beside`. Any removal, move or leftover after the
    // refused erase would change them.
    const QStringList before = tree(base);
    const QStringList besideBefore = tree(beside);

    reason.replace(QLatin1String("%1"), folder).replace(QLatin1String("%2"), beside);
    QCOMPARE(helper->sessionDeletionProblem(url(folder)), reason);
    QTest::ignoreMessage(QtWarningMsg, qPrintable((byRule ? QStringLiteral("Refusing to delete session folder: ")
                                                          : QStringLiteral("Session folder not deleted: "))
                                                  + reason));
    QCOMPARE(helper->eraseSession(url(folder)), reason);
    // Identical tree: the refusal came before anything was touched.
    QCOMPARE(tree(base), before);
    QVERIFY(CorvenHelper::isMarkedSession(folder));

    // The obstacle gone, the same delete goes through and leaves the rest alone.
    if (!pinned.isEmpty())
        QCOMPARE(setPinFlags(pinned.takeLast(), 0), QString());
    // Releases only the Videos mount; base's own mount, first in the list, stays until cleanup.
    if (mounts.size() > 1)
        PrivateMounts::release(mounts.takeLast());
    // Listing Outer alone removes the inner-session and listed-twice obstacles.
    helper->setSessionSetting({url(folder)});
    QCOMPARE(helper->eraseSession(url(folder)), QString());
    QVERIFY(!QFileInfo::exists(folder));
    // In the bind row, `beside` was reachable through Videos, and its contents must be unchanged.
    QCOMPARE(tree(beside), besideBefore);
    // Hidden entries are included, so a dot-named leftover beside Outer would fail the check.
    QCOMPARE(QDir(base + QStringLiteral("/parent")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList {QStringLiteral("beside")});
}

// Links inside a session go as links: what they point to, outside, stays.
void tst_CorvenHelperStorage::eraseSessionRemovesLinksNotTargets()
{
    const QString folder = base + QStringLiteral("/parent/Session");
    const QString outside = base + QStringLiteral("/outside");
    QVERIFY(helper->createSession(url(folder)));
    selectSession(folder);
    QVERIFY(helper->assureAllDirectoriesExist());
    QVERIFY(QDir().mkpath(outside + QStringLiteral("/deep")));
    QVERIFY(writeFile(outside + QStringLiteral("/deep/recording.tsm")));
    // One link to a folder outside and one to a file inside it; the erase must remove the links
    // and keep what they point to.
    QVERIFY(QFile::link(outside, folder + QStringLiteral("/Data/linked folder")));
    QVERIFY(QFile::link(outside + QStringLiteral("/deep/recording.tsm"), folder + QStringLiteral("/Data/linked file")));
    const QStringList kept = tree(outside);

    QCOMPARE(helper->eraseSession(url(folder)), QString());
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(tree(outside), kept);
    // The parent is left empty, hidden entries included.
    QCOMPARE(QDir(base + QStringLiteral("/parent")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void tst_CorvenHelperStorage::eraseSessionInOddPlaces_data()
{
    QTest::addColumn<QString>("place");
    QTest::newRow("its Data folder a link to a folder elsewhere") << "data link";
    QTest::newRow("a listed session two folders above it") << "grandparent listed";
    QTest::newRow("a second delete after a first left a leftover") << "leftover";
}

// The session folder goes and nothing else: not what its links point to, not a listed session
// around it, not what an earlier delete left beside it.
void tst_CorvenHelperStorage::eraseSessionInOddPlaces()
{
    QFETCH(QString, place);
    const QString top = base + QStringLiteral("/top");
    const QString folder = top + QStringLiteral("/parent/Session");
    const QString outside = base + QStringLiteral("/outside");
    QVERIFY(helper->createSession(url(folder)));
    selectSession(folder);
    QVERIFY(helper->assureAllDirectoriesExist());
    QVERIFY(writeFile(folder + QStringLiteral("/Devices/5.dev")));
    QVERIFY(QDir().mkpath(outside + QStringLiteral("/abc/5")));
    QVERIFY(writeFile(outside + QStringLiteral("/abc.tsm")));
    QVERIFY(writeFile(outside + QStringLiteral("/abc/5/chunk_0")));
    QStringList listed{url(folder)};
    if (place == QLatin1String("data link")) {
        // Data becomes a link to `outside`, so a walk that followed it would remove abc.tsm and
        // chunk_0.
        QVERIFY(QDir(folder + QStringLiteral("/Data")).removeRecursively());
        QVERIFY(QFile::link(outside, folder + QStringLiteral("/Data")));
    } else if (place == QLatin1String("grandparent listed")) {
        // Made by the program before the inner one: the outer session is the program's too.
        QVERIFY(QDir().mkpath(top + QStringLiteral("/Data")));
        QVERIFY(writeFile(top + QStringLiteral("/.corven-session")));
        QVERIFY(writeFile(top + QStringLiteral("/Data/outer.tsm")));
        listed.prepend(url(top));
    } else {
        // What an earlier delete of a session of this name left beside it.
        QVERIFY(QDir().mkpath(top + QStringLiteral("/parent/.Session.deleting-1")));
        QVERIFY(writeFile(top + QStringLiteral("/parent/.Session.deleting-1/left.tsm")));
    }
    helper->setSessionSetting(listed);
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    const QStringList outsideBefore = tree(outside);
    QStringList keptAround = tree(top);
    // Entries below the session folder itself are dropped from the expected tree, since those are
    // meant to go.
    keptAround.erase(std::remove_if(keptAround.begin(), keptAround.end(),
                                    [](const QString& entry) { return entry.startsWith(QLatin1String("parent/Session")); }),
                     keptAround.end());

    if (place == QLatin1String("grandparent listed")) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refusing to delete")));
        // The outer session holds the listed inner one, so it is refused, and erasing the inner
        // one must not touch it.
        QVERIFY(!helper->deleteSession(url(top)));
    }
    QCOMPARE(helper->eraseSession(url(folder)), QString());
    QVERIFY(!QFileInfo::exists(folder));
    // Checked apart from exists(), which follows links: no dangling link may remain at the
    // session's path.
    QVERIFY(!QFileInfo(folder).isSymLink());
    QCOMPARE(tree(outside), outsideBefore);
    QCOMPARE(tree(top), keptAround);
    // Once more: gone is gone, and nothing else goes with it.
    QCOMPARE(helper->eraseSession(url(folder)), QString());
    QCOMPARE(tree(outside), outsideBefore);
    QCOMPARE(tree(top), keptAround);
}

void tst_CorvenHelperStorage::sessionCreationProblem_data()
{
    // The new session's folder below the test folder, and the reason it is refused (%1
    // stands for the test folder). Listed: "sessions/Outer" (made) and "elsewhere/Other" (not
    // made yet); "link" points to "sessions".
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("reason");
    QTest::newRow("beside the listed sessions") << "sessions/Fresh" << "";
    // "Outer2" only begins like "Outer". Containment is decided by whole folder names, not by a
    // text prefix.
    QTest::newRow("a name that begins as a listed one's") << "sessions/Outer2" << "";
    QTest::newRow("inside a listed session")
        << "sessions/Outer/Inner" << "Cannot create %1/sessions/Outer/Inner: it lies inside session \"Outer\" (%1/sessions/Outer)";
    // A listed session that was never created still blocks folders below it.
    QTest::newRow("deep inside a listed session not made yet")
        << "elsewhere/Other/a/b" << "Cannot create %1/elsewhere/Other/a/b: it lies inside session \"Other\" (%1/elsewhere/Other)";
    // The link is resolved: the reason shows the real folder of Outer, not the path through
    // "link".
    QTest::newRow("inside a listed session through a link")
        << "link/Outer/Inner" << "Cannot create %1/link/Outer/Inner: it lies inside session \"Outer\" (%1/sessions/Outer)";
    QTest::newRow("around a listed session")
        << "sessions" << "Cannot create %1/sessions: session \"Outer\" (%1/sessions/Outer) lies inside it";
    // The "already existing" text repeats the path as given, link form included.
    QTest::newRow("a listed folder again") << "sessions/Outer" << "Session %1/sessions/Outer already existing";
    QTest::newRow("a listed folder again through a link") << "link/Outer" << "Session %1/link/Outer already existing";
    // The same last folder name under another parent is refused as well.
    QTest::newRow("a listed name in another folder")
        << "elsewhere/Outer" << "Cannot create %1/elsewhere/Outer: session \"Outer\" (%1/sessions/Outer) has that name already";
}

// No session is made inside another's folder or around it, nor a second of a folder or a name.
void tst_CorvenHelperStorage::sessionCreationProblem()
{
    QFETCH(QString, place);
    QFETCH(QString, reason);
    // Outer is created; Other is only listed, so its folder does not exist.
    QVERIFY(helper->createSession(url(base + QStringLiteral("/sessions/Outer"))));
    QVERIFY(QFile::link(base + QStringLiteral("/sessions"), base + QStringLiteral("/link")));
    helper->setSessionSetting({url(base + QStringLiteral("/sessions/Outer")), url(base + QStringLiteral("/elsewhere/Other"))});
    const QStringList before = tree(base);

    reason.replace(QLatin1String("%1"), base);
    QCOMPARE(helper->sessionCreationProblem(url(base + QLatin1Char('/') + place)), reason);
    // Checking must create nothing, even for accepted places.
    QCOMPARE(tree(base), before);
}

void tst_CorvenHelperStorage::setSessionSetting()
{
    // An index set beforehand survives replacing the list with three entries.
    helper->setSetting(QStringLiteral("selectedSession"), 2);
    const QStringList three = {QStringLiteral("file:///a"), QStringLiteral("file:///b"), QStringLiteral("file:///c")};
    helper->setSessionSetting(three);
    QCOMPARE(helper->getSessionSetting(), three);
    QCOMPARE(helper->getSetting(QStringLiteral("selectedSession")).toString(), QStringLiteral("2"));

    // An empty list clears both the sessions and the selectedSession settings.
    helper->setSessionSetting(QStringList());
    QCOMPARE(helper->getSetting(QStringLiteral("sessions")).toString(), QString());
    QCOMPARE(helper->getSetting(QStringLiteral("selectedSession")).toString(), QString());
    QVERIFY(helper->getSessionSetting().isEmpty());
}

void tst_CorvenHelperStorage::writableCheckLeavesUserFilesAlone()
{
    // False while base does not exist yet.
    QVERIFY(!helper->isBasePathWritable()); // the session folder does not exist yet

    QVERIFY(QDir().mkpath(base));
    QVERIFY(writeFile(base + QStringLiteral("/test.txt"), "the user's notes"));
    // A file of the user's with the same name as a plausible probe file is read back unchanged,
    // and no other entry, hidden ones included, is left behind.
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
    // Only the file scheme yields a path; a plain path, another scheme and empty text all give an
    // empty string.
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
    // The copy still returns true, and the real files arrive with their content; what becomes of
    // the loop link is not checked.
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
    // A missing source fails, and the destination is not created.
    QVERIFY(!helper->copyRecursively(source, dest));
    QVERIFY(!QFileInfo::exists(dest));

    QVERIFY(QDir().mkpath(source));
    QVERIFY(QDir().mkpath(dest));
    QVERIFY(writeFile(source + QStringLiteral("/same.txt"), "new"));
    QVERIFY(writeFile(dest + QStringLiteral("/same.txt"), "old"));
    // A file already present at the destination makes the copy fail rather than overwrite it; the
    // old content stays.
    QVERIFY(!helper->copyRecursively(source, dest));
    QFile kept(dest + QStringLiteral("/same.txt"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old"));
}

QTEST_GUILESS_MAIN(tst_CorvenHelperStorage)
#include "tst_corvenhelper_storage.moc"
