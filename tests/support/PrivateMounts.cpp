/*
 * Wraps the Linux unshare, mount and umount2 calls for tests. enter gives the process its own
 * mount namespace with private propagation. The other functions lay bind, read-only or tmpfs
 * mounts over folders inside it and return an empty text or the failed step with its strerror
 * text.
 */
#include "PrivateMounts.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

namespace {
QString failed(const char* what)
{
    // Reads errno, so it must run right after the failing call, before anything else can change
    // errno.
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}
} // namespace

QString PrivateMounts::enter()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return failed("no mount namespace");
    // Marks every mount below the root private, recursively, so later mounts do not propagate back
    // to the parent namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("mounts not private");
    return QString();
}

QString PrivateMounts::readOnly(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
        return failed("bind mount");
    // The read-only flag needs a second remount of the bind. On failure, the error text is taken
    // before umount2 detaches the bind again, so errno still belongs to the remount.
    if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        const QString problem = failed("read-only remount");
        ::umount2(path.constData(), MNT_DETACH);
        return problem;
    }
    return QString();
}

QString PrivateMounts::full(const QString& folder, qint64 bytes)
{
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    if (::mount("corven-test-full", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData())
        != 0)
        return failed("small file system");
    return QString();
}

QString PrivateMounts::bind(const QString& source, const QString& folder)
{
    if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(folder).constData(), nullptr, MS_BIND,
                nullptr)
        != 0)
        return failed("bind mount");
    return QString();
}

void PrivateMounts::release(const QString& folder)
{
    ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}
