/*
 * Tests how a folder is removed when something else sits below it: another file system mounted
 * inside it, a folder bound onto it, or a symbolic link out of it. Tests also check that moving a
 * folder aside happens completely or not at all. Each test function and data row gets its own root
 * under one temporary directory. init fills that root with a folder holding Data and Videos files,
 * next to a folder named beside. Mounts a test makes are recorded, and cleanup releases them. The
 * mount tests rely on the private mount namespace entered at load time and skip when it, or the
 * mount itself, is unavailable.
 */
#include "Datalayer/FolderRemoval.h"
#include "PrivateMounts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Before any thread starts: the mounts of this test stay in its own namespace.
const QString g_mountProblem = PrivateMounts::enter();

// Creates the parent directories first, then writes four bytes. The && chain stops at the first
// failing step, and a short write also counts as failure.
bool writeFile(const QString& path)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) && file.write("kept") == 4;
}

// Lists every entry below root, hidden and system ones included, as paths relative to root. The
// list is sorted so two listings compare equal whatever order the iterator walks in; a missing
// root gives an empty list.
QStringList entriesBelow(const QString& root)
{
    QStringList all;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        all << QDir(root).relativeFilePath(it.next());
    all.sort();
    return all;
}
} // namespace

// The removal of a folder on its own: it never enters another file system nor follows a
// link, whatever a check before it found, and a folder moves aside in one step or not at all.
class tst_FolderRemoval : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void removalStaysOnItsFileSystem_data();
    void removalStaysOnItsFileSystem();
    void moveAsideIsOneStep();
    void moveAsideRefusedLeavesAll();

private:
    QTemporaryDir tmp;
    QString root;
    QStringList mounts; // released last made first
};

void tst_FolderRemoval::init()
{
    QVERIFY(tmp.isValid());
    // The root joins the test function name and its data tag, with spaces turned to underscores.
    // Each row starts from a fresh tree even though tmp lives as long as the test object.
    root = tmp.path() + QLatin1Char('/') + QString::fromLatin1(QTest::currentTestFunction())
           + QString::fromUtf8(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/beside")));
    QVERIFY(writeFile(root + QStringLiteral("/beside/notes.txt")));
    // Data holds a file and a folder of the same stem at different depths, so a removal meets
    // nested folders as well as files.
    for (const char* file : {"Data/abc.tsm", "Data/abc/5/chunk_0", "Videos/clip.mp4"})
        QVERIFY(writeFile(root + QStringLiteral("/folder/") + QLatin1String(file)));
}

void tst_FolderRemoval::cleanup()
{
    while (!mounts.isEmpty())
        PrivateMounts::release(mounts.takeLast());
}

void tst_FolderRemoval::removalStaysOnItsFileSystem_data()
{
    QTest::addColumn<QString>("inside"); // what is at the folder's "Videos"
    QTest::addColumn<QString>("reason"); // %1: the folder; empty when it goes whole
    // Both mount rows expect the same refusal naming Videos. The link row expects an empty reason:
    // the whole folder goes, while beside, reachable through the link, keeps its contents.
    QTest::newRow("another file system mounted") << "mount" << "Cannot delete %1/Videos: a file system is mounted there";
    QTest::newRow("a folder beside bound") << "bind" << "Cannot delete %1/Videos: a file system is mounted there";
    QTest::newRow("a link to the folder beside") << "link" << "";
}

void tst_FolderRemoval::removalStaysOnItsFileSystem()
{
    QFETCH(QString, inside);
    QFETCH(QString, reason);
    const QString folder = root + QStringLiteral("/folder");
    const QString videos = folder + QStringLiteral("/Videos");
    const QString beside = root + QStringLiteral("/beside");
    QString problem;
    // For the link row, Videos is replaced by a symbolic link to beside. This needs no mount, so
    // it runs even where private mounts fail.
    if (inside == QLatin1String("link")) {
        QVERIFY(QDir(videos).removeRecursively());
        QVERIFY(QFile::link(beside, videos));
    } else {
        if (!g_mountProblem.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no private mounts here: ") + g_mountProblem));
        // A mount row either mounts a file system of 1 << 20 = 1048576 bytes on Videos or binds
        // beside onto it. Videos is recorded for cleanup only after that succeeds.
        problem = inside == QLatin1String("mount") ? PrivateMounts::full(videos, 1 << 20)
                                                   : PrivateMounts::bind(beside, videos);
        if (!problem.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no private mounts here: ") + problem));
        mounts << videos;
        if (inside == QLatin1String("mount"))
            QVERIFY(writeFile(videos + QStringLiteral("/on the mount.mp4")));
    }
    // Snapshots taken after setup let the checks below see whether the removal touched anything
    // under the mount, the bind or the link target.
    const QStringList mounted = entriesBelow(videos);
    const QStringList besideBefore = entriesBelow(beside);

    // replace substitutes the folder path into reason in place, so the later folderStays check
    // compares against the substituted text.
    QCOMPARE(FolderRemoval::removeFolder(folder), reason.replace(QLatin1String("%1"), folder));
    QCOMPARE(entriesBelow(beside), besideBefore);
    if (reason.isEmpty()) {
        QVERIFY(!QFileInfo::exists(folder));
    } else {
        QCOMPARE(entriesBelow(videos), mounted);
        QCOMPARE(FolderRemoval::folderStays(folder), reason);
    }
}

void tst_FolderRemoval::moveAsideIsOneStep()
{
    const QString folder = root + QStringLiteral("/folder");
    const QStringList before = entriesBelow(folder);
    QString aside;
    // An empty string means success. aside receives the new path, which must sit in the same
    // parent under a hidden name beginning .folder.deleting-.
    QCOMPARE(FolderRemoval::moveAside(folder, &aside), QString());
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(QFileInfo(aside).path(), root);
    QVERIFY2(QFileInfo(aside).fileName().startsWith(QStringLiteral(".folder.deleting-")), qPrintable(aside));
    QCOMPARE(entriesBelow(aside), before);
    // A second move of a folder of the same name finds a name of its own.
    QVERIFY(writeFile(folder + QStringLiteral("/again.txt")));
    QString second;
    QCOMPARE(FolderRemoval::moveAside(folder, &second), QString());
    QVERIFY(second != aside);
    QCOMPARE(entriesBelow(aside), before);
    QCOMPARE(entriesBelow(second), QStringList {QStringLiteral("again.txt")});
}

void tst_FolderRemoval::moveAsideRefusedLeavesAll()
{
    if (!g_mountProblem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no private mounts here: ") + g_mountProblem));
    const QString folder = root + QStringLiteral("/folder");
    const QStringList before = entriesBelow(root);
    // With root read-only the move fails with the system's error text. aside must keep the value
    // set before the call, so a caller can tell nothing moved.
    const QString problem = PrivateMounts::readOnly(root);
    if (!problem.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no read-only mount here: ") + problem));
    mounts << root;
    QString aside = QStringLiteral("untouched");
    QCOMPARE(FolderRemoval::moveAside(folder, &aside), QStringLiteral("Cannot delete %1: Read-only file system").arg(folder));
    QCOMPARE(aside, QStringLiteral("untouched"));
    QCOMPARE(entriesBelow(root), before);
}

QTEST_GUILESS_MAIN(tst_FolderRemoval)
#include "tst_folderremoval.moc"
