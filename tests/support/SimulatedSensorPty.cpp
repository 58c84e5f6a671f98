#include "SimulatedSensorPty.h"

#include "UnlockedPty.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

SimulatedSensorPty::SimulatedSensorPty(SimulatedSensor* sensor, SimulatedSensor::LinkKind kind,
                                       QObject* parent)
    : SimulatedSensorTransport(sensor, kind, parent)
{
    plug();
}

SimulatedSensorPty::~SimulatedSensorPty()
{
    unplug();
    closeMedium();
}

bool SimulatedSensorPty::plug()
{
    if (m_master >= 0)
        return true;
    int master = -1;
    int slave = -1;
    if (!openUnlockedPty(&master, &slave))
        return false;
    termios tio {};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    char name[128] = {};
    if (::ptsname_r(master, name, sizeof(name)) != 0) {
        ::close(master);
        ::close(slave);
        return false;
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    m_master = master;
    m_slave = slave;
    m_slavePath = QString::fromLocal8Bit(name);
    notePtyPlugged(m_slavePath);
    m_reader = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_reader, &QSocketNotifier::activated, this, &SimulatedSensorPty::readMaster);
    m_writer = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writer->setEnabled(false);
    connect(m_writer, &QSocketNotifier::activated, this, &SimulatedSensorPty::flushPending);
    attach();
    return true;
}

void SimulatedSensorPty::readMaster()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof(buf));
        if (n > 0) {
            deliver(QByteArray(buf, int(n)));
            if (m_master < 0)
                return; // the sensor dropped the link on that request
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && m_reader)
            m_reader->setEnabled(false); // the slave side is gone for good
        break;
    }
    // Every request read is answered: the replies leave together now, not on the posted flush,
    // which a busy thread runs only after the rest of its turn (a request repeated by the host's
    // retry timer arrives with the next one, and that reply would wait a whole turn).
    if (m_writer && !m_writer->isEnabled())
        flushPending();
}

void SimulatedSensorPty::writeToHost(const QByteArray& bytes)
{
    if (m_master < 0)
        return;
    if (m_sent > 0 && m_sent >= m_pending.size() / 2) {
        // Written bytes leave the buffer now and then, not on every write.
        m_pending.remove(0, m_sent);
        m_sent = 0;
    }
    m_pending += bytes;
    if (m_flushPosted || (m_writer && m_writer->isEnabled()))
        return;
    // The first reply leaves at once; the others one command makes (a burst of pages) follow
    // together once the requests read are answered, or else once the sensor's thread is back in
    // its loop, in as few writes as the terminal takes: each write costs the kernel a hand-over
    // of its own.
    flushPending();
    m_flushPosted = true;
    QMetaObject::invokeMethod(this, [this]() {
        m_flushPosted = false;
        flushPending();
    }, Qt::QueuedConnection);
}

void SimulatedSensorPty::flushPending()
{
    while (m_master >= 0 && m_sent < m_pending.size()) {
        const ssize_t n = ::write(m_master, m_pending.constData() + m_sent, size_t(m_pending.size() - m_sent));
        if (n > 0) {
            m_sent += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writer->setEnabled(true); // the host has not read yet: go on when it has
            return;
        }
        m_sent = m_pending.size();
    }
    m_pending.clear();
    m_sent = 0;
    if (m_writer)
        m_writer->setEnabled(false);
}

void SimulatedSensorPty::closeMedium()
{
    // What the sensor wrote before it dropped the link leaves first, as far as the terminal takes it.
    flushPending();
    // Deferred: this may run inside one of the notifiers' own signals.
    for (QSocketNotifier* n : {m_reader, m_writer}) {
        if (n) {
            n->setEnabled(false);
            n->deleteLater();
        }
    }
    m_reader = nullptr;
    m_writer = nullptr;
    m_pending.clear();
    m_sent = 0;
    if (m_master >= 0) {
        ::close(m_master);
        notePtyUnplugged(m_slavePath);
    }
    if (m_slave >= 0)
        ::close(m_slave);
    m_master = -1;
    m_slave = -1;
}
