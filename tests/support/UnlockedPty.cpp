/*
 * Opens pseudo-terminal pairs until one has a slave name without a serial lock file. It also keeps
 * a mutex-guarded set of the slave paths this process has marked unplugged.
 */
#include "UnlockedPty.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QString>
#include <QVector>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {
// The folders QSerialPort may lock in, as this machine has them.
bool nameLocked(const char* slavePath)
{
    QString name = QString::fromLocal8Bit(slavePath);
    // For example, "/dev/pts/5" becomes "pts_5" and is looked up as "LCK..pts_5" in each folder.
    name.remove(QStringLiteral("/dev/")).replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char* folder : {"/var/lock", "/run/lock", "/tmp", "/var/tmp"}) {
        if (QFileInfo::exists(QString::fromLatin1(folder) + QStringLiteral("/LCK..") + name))
            return true;
    }
    return false;
}
} // namespace

bool openUnlockedPty(int* master, int* slave, const termios* settings)
{
    // Pairs passed over stay open until the choice is made, so each try gets another number.
    constexpr int kTries = 32;
    QVector<int> passedOver;
    bool found = false;
    // A failing openpty() ends the loop. The pair found stays open in *master and *slave.
    for (int i = 0; i < kTries && !found; ++i) {
        if (::openpty(master, slave, nullptr, settings, nullptr) != 0)
            break;
        char name[128] = {};
        // A name that cannot be read is passed over like a locked one.
        if (::ptsname_r(*master, name, sizeof(name)) == 0 && !nameLocked(name))
            found = true;
        else
            passedOver << *master << *slave;
    }
    // Passed-over pairs are closed only after the loop, so the kernel cannot hand the same number
    // out again in a later try.
    for (int fd : qAsConst(passedOver))
        ::close(fd);
    return found;
}

namespace {
QMutex unpluggedMutex;
QSet<QString> unplugged;
} // namespace

void notePtyPlugged(const QString& slavePath)
{
    QMutexLocker locker(&unpluggedMutex);
    unplugged.remove(slavePath);
}

void notePtyUnplugged(const QString& slavePath)
{
    // Empty paths are never recorded.
    if (slavePath.isEmpty())
        return;
    QMutexLocker locker(&unpluggedMutex);
    unplugged.insert(slavePath);
}

bool ptyUnpluggedHere(const QString& slavePath)
{
    QMutexLocker locker(&unpluggedMutex);
    return unplugged.contains(slavePath);
}
