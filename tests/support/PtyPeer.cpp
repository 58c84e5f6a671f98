/*
 * Plays the device side of a serial port on a pseudo-terminal. open makes a raw pty pair and
 * records the slave's path for the code under test. A socket notifier then drives reads from the
 * non-blocking master, which keep every byte and emit each chunk. send writes to the master, and
 * unplug closes both ends.
 */
#include "PtyPeer.h"

#include "UnlockedPty.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

PtyPeer::PtyPeer(QObject* parent) : QObject(parent) {}

PtyPeer::~PtyPeer()
{
    unplug();
}

bool PtyPeer::open()
{
    termios raw {};
    // Raw mode, so bytes pass unchanged, with no echo or line editing.
    cfmakeraw(&raw);
    if (!openUnlockedPty(&masterFd, &slaveFd, &raw))
        return false;
    char name[128] = {};
    if (ttyname_r(slaveFd, name, sizeof name) != 0)
        return false;
    slavePath = QString::fromLocal8Bit(name);
    notePtyPlugged(slavePath);
    // Non-blocking, so readMaster reads until the master is empty and send gets EAGAIN instead of
    // blocking.
    fcntl(masterFd, F_SETFL, fcntl(masterFd, F_GETFL) | O_NONBLOCK);
    // The slave end stays open here as well, so the master sees no hang-up while the code
    // under test opens and closes the port.
    notifier = new QSocketNotifier(masterFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &PtyPeer::readMaster);
    return true;
}

bool PtyPeer::send(const QByteArray& data)
{
    qint64 done = 0;
    while (masterFd >= 0 && done < data.size()) {
        const ssize_t n = ::write(masterFd, data.constData() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
        } else if (errno == EAGAIN) {
            // The host has not read yet: wait, bounded, until the terminal takes more.
            pollfd wanted { masterFd, POLLOUT, 0 };
            if (::poll(&wanted, 1, 5000) <= 0)
                return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return done == data.size();
}

void PtyPeer::readMaster()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(masterFd, buffer, sizeof buffer);
        // Stops at the first read that gives no bytes, which on the non-blocking master includes
        // the drained case.
        if (n <= 0)
            return;
        const QByteArray chunk(buffer, int(n));
        bytes.append(chunk);
        emit bytesReceived(chunk);
    }
}

void PtyPeer::unplug()
{
    // The notifier goes first, so nothing watches the descriptor once it is closed.
    delete notifier;
    notifier = nullptr;
    if (masterFd >= 0) {
        ::close(masterFd);
        notePtyUnplugged(slavePath);
    }
    if (slaveFd >= 0)
        ::close(slaveFd);
    // Both descriptors become -1, so a second unplug, such as the destructor's, closes nothing
    // again.
    masterFd = slaveFd = -1;
}
