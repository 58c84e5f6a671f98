#include "TestPorts.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QUdpSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The descriptor of the port's lock file, locked; -1 when another program holds the lock, -2
// when there is no lock file to be had (the port is then claimed without one).
int lockPort(quint16 port)
{
    static const char* lockDir = "/tmp/corven-test-ports";
    if (::mkdir(lockDir, 01777) == 0)
        ::chmod(lockDir, 01777);
    const QByteArray lockPath = QByteArray(lockDir) + '/' + QByteArray::number(port);
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return -2;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

namespace TestPorts {

quint16 claimFreePort()
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const quint16 port = quint16(20000 + QRandomGenerator::global()->bounded(12000));
        const int fd = lockPort(port);
        if (fd == -1)
            continue;
        QTcpServer probe;
        QUdpSocket udpProbe;
        if (!probe.listen(QHostAddress::Any, port) || !udpProbe.bind(QHostAddress::Any, port, QUdpSocket::DontShareAddress)) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        // The lock stays held (its descriptor open) for the rest of the program.
        return port;
    }
    // Every try taken: an ephemeral port, which at least nothing listens on now.
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, 0) ? probe.serverPort() : 0;
}

bool claimPort(quint16 port)
{
    // Held for the rest of the program, as above.
    return lockPort(port) != -1;
}

} // namespace TestPorts
