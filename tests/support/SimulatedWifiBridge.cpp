#include "SimulatedWifiBridge.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArray heartBeat = QByteArrayLiteral("HEARTBEAT");
}

SimulatedWifiBridge::SimulatedWifiBridge(QHostAddress address, QObject* parent)
    : QObject(parent)
    , bridgeAddress(std::move(address))
{
}

SimulatedWifiBridge::~SimulatedWifiBridge()
{
    qDeleteAll(sockets);
}

// Ports come from below the kernel's ephemeral range, so no outgoing connection or listen(0)
// of another program takes one between this probe and the receiver's listen. Test programs
// running in parallel claim a port with a lock file that stays locked until the program ends;
// a port handed out once is never handed out again in this program.
quint16 SimulatedWifiBridge::freePort()
{
    static const char* lockDir = "/tmp/corven-test-ports";
    if (::mkdir(lockDir, 01777) == 0)
        ::chmod(lockDir, 01777);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const quint16 port = quint16(20000 + QRandomGenerator::global()->bounded(12000));
        const QByteArray lockPath = QByteArray(lockDir) + '/' + QByteArray::number(port);
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        QTcpServer probe;
        if (!probe.listen(QHostAddress::Any, port)) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        // Kept open (and locked) for the rest of the program.
        return port;
    }
    QTcpServer probe;
    return probe.listen(QHostAddress::Any, 0) ? probe.serverPort() : 0;
}

QTcpSocket* SimulatedWifiBridge::open(quint16 port)
{
    auto* socket = new QTcpSocket;
    socket->bind(bridgeAddress);
    // The kernel completes the connection from the host's listen queue, so this does not need
    // the receiver's event loop.
    // An IPv6 bridge reaches the host over the IPv6 loopback.
    const bool v6 = bridgeAddress.protocol() == QAbstractSocket::IPv6Protocol;
    socket->connectToHost(QHostAddress(v6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost), port);
    if (!socket->waitForConnected(5000)) {
        delete socket;
        return nullptr;
    }
    sockets.append(socket);
    return socket;
}

QTcpSocket* SimulatedWifiBridge::connectData(quint16 port)
{
    return open(port);
}

QTcpSocket* SimulatedWifiBridge::connectHeartBeat(quint16 port)
{
    QTcpSocket* socket = open(port);
    if (socket)
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readHeartBeat(socket); });
    return socket;
}

void SimulatedWifiBridge::answerHeartBeats(qint8 quality)
{
    answering = true;
    answerQuality = quality;
}

void SimulatedWifiBridge::readHeartBeat(QTcpSocket* socket)
{
    const int count = socket->readAll().count(heartBeat);
    requests += count;
    for (int i = 0; answering && i < count; ++i)
        socket->write(heartBeat + char(answerQuality));
}
