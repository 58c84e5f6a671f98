#include "Datalayer/ZipArchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {
const char kChildSwitch[] = "--extract-in-child";

// Child side: extracts the archive into the target and tells what it saw and wrote.
int extractAndReport(const QString& archive, const QString& target)
{
    const bool storageKnown = QStorageInfo(QFileInfo(target).absolutePath()).isValid();
    const QStringList written = ZipArchive::extractDirInside(archive, target);
    qint64 bytes = 0;
    for (const QString& file : written)
        bytes += QFileInfo(file).size();
    std::printf("storage-known=%d written=%d bytes=%lld\n", storageKnown ? 1 : 0, int(written.size()),
                static_cast<long long>(bytes));
    return 0;
}

// The command that runs `script` (with `arguments` as $1...) as root of fresh user, mount and
// process namespaces, or of fresh mount and process namespaces where the caller is root
// already; empty when the system allows neither.
QStringList namespaced(const QString& script, const QStringList& arguments)
{
    const QList<QStringList> ways{{"--user", "--map-root-user", "--mount", "--pid", "--fork"},
                                  {"--mount", "--pid", "--fork"}};
    for (const QStringList& way : ways) {
        QProcess probe;
        probe.start(QStringLiteral("unshare"), way + QStringList{"true"});
        if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return way + QStringList{"sh", "-c", script, "sh"} + arguments;
    }
    return {};
}

// A chroot as a minimal system root is made: the root folder is no mount point, the system's
// folders are mounted into it and /proc is mounted inside. The mount table then names no
// mount that holds a file of the root folder itself. $1: the root; the rest: the command.
const char kChroot[] = R"sh(
PATH=$PATH:/usr/sbin:/sbin
root=$1; shift
for entry in /*; do
    name=${entry#/}
    case $name in proc|sys|dev|run) continue ;; esac
    if [ -L "$entry" ]; then
        ln -s "$(readlink "$entry")" "$root/$name" || exit 1
    elif [ -d "$entry" ]; then
        mkdir -p "$root/$name" && mount --rbind "$entry" "$root/$name" || exit 1
    fi
done
mkdir -p "$root/proc" && mount -t proc proc "$root/proc" && exec chroot "$root" "$@"
)sh";
} // namespace

// Extraction in a chroot, where the mount table holds no entry for the target's volume and
// Qt cannot tell its free space: the space is asked of the file system itself.
class tst_ZipArchive : public QObject
{
    Q_OBJECT
private slots:
    void extractsWhereQtCannotTellTheFreeSpace();
};

void tst_ZipArchive::extractsWhereQtCannotTellTheFreeSpace()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString folder = tmp.path() + QStringLiteral("/folder");
    QVERIFY(QDir().mkpath(folder));
    for (int i = 0; i < 3; ++i) {
        QFile file(folder + QStringLiteral("/f%1.bin").arg(i));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(QByteArray(100000, char('a' + i))), qint64(100000));
    }
    const QString root = tmp.path() + QStringLiteral("/root");
    QVERIFY(QDir().mkpath(root));
    QVERIFY(ZipArchive::compressDirRelative(root + QStringLiteral("/a.zip"), folder, true, QStringLiteral("p")));

    const QStringList command = namespaced(QString::fromLatin1(kChroot),
                                           {root, QCoreApplication::applicationFilePath(),
                                            QString::fromLatin1(kChildSwitch), "/a.zip", "/unpacked"});
    if (command.isEmpty())
        QSKIP("no namespaces can be made here for a chroot");
    QProcess child;
    child.start(QStringLiteral("unshare"), command);
    QVERIFY(child.waitForFinished(60000));
    const QByteArray errors = child.readAllStandardError();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, errors.constData());
    // Qt knows nothing of the volume there, yet every entry is written whole.
    QCOMPARE(child.readAllStandardOutput(), QByteArray("storage-known=0 written=3 bytes=300000\n"));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(QFileInfo(root + QStringLiteral("/unpacked/p/f%1.bin").arg(i)).size(), qint64(100000));
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], kChildSwitch) == 0)
        return extractAndReport(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    tst_ZipArchive test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ziparchive.moc"
