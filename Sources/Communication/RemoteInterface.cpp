#include "RemoteInterface.h"

#include <QMutexLocker>
#include <QThread>

RemoteInterface::RemoteInterface() = default;

RemoteInterface::~RemoteInterface() = default;

void RemoteInterface::registerWorkerThread(QThread* thread, QString threadName)
{
    workerThread = thread;
    thread->setObjectName(threadName);
    connect(thread, &QThread::started, this, &RemoteInterface::init);
    moveToThread(thread);
}

QByteArray RemoteInterface::readFromQueue()
{
    QMutexLocker locker(&queueMutex);
    if (dataQueue.isEmpty())
        return QByteArray();
    const QByteArray chunk = dataQueue.dequeue();
    queuedByteCount -= chunk.size();
    return chunk;
}

QByteArray RemoteInterface::takeReceivedData()
{
    QMutexLocker locker(&queueMutex);
    deliveryAnnounced = false;
    QByteArray taken;
    taken.swap(pendingDelivery);
    return taken;
}

int RemoteInterface::pendingDeliveryBytes()
{
    QMutexLocker locker(&queueMutex);
    return pendingDelivery.size();
}

void RemoteInterface::setAutoConnect(bool connect)
{
    autoConnect = connect;
}

quint8 RemoteInterface::getLinkQuality()
{
    return linkQuality;
}

int RemoteInterface::queuedBytes()
{
    QMutexLocker locker(&queueMutex);
    return queuedByteCount;
}

void RemoteInterface::handOnChunk(const QByteArray& chunk, bool moreWaiting)
{
    if (chunk.isEmpty())
        return;
    // A read may come in a buffer far larger than its bytes (QIODevice::readAll reserves 16 KiB
    // and more per read): keep only the bytes, or a link that delivers one byte per read holds
    // tens of kilobytes for each of them.
    const QByteArray bytes = chunk.capacity() > chunk.size() ? QByteArray(chunk.constData(), chunk.size()) : chunk;
    bool announce = false;
    {
        QMutexLocker locker(&queueMutex);
        dataQueue.enqueue(bytes);
        queuedByteCount += bytes.size();
        // Nobody has to drain the queue, so it keeps only the newest bytes; each chunk also
        // counts its own upkeep, so many tiny reads are bounded as well as a few large ones.
        while (queuedByteCount + dataQueue.size() * kQueuedChunkCost > kMaxQueuedBytes && dataQueue.size() > 1)
            queuedByteCount -= dataQueue.dequeue().size();
        pendingDelivery.append(bytes);
        // While the transport holds more bytes the next read follows at once: the consumer is
        // woken for the whole run (or a large part of a long one), not for every read.
        announce = !deliveryAnnounced && (!moreWaiting || pendingDelivery.size() >= kAnnounceBytes);
        deliveryAnnounced = deliveryAnnounced || announce;
    }
    const QString id = identifier();
    if (announce) {
        announcedDeliveries.fetchAndAddRelease(1);
        emit receivedDataPending(id);
    }
    emit dataReceived(id);
    emit dataReceived(id, bytes);
}

void RemoteInterface::send(const QByteArray& message)
{
    if (!writeNow(message))
        QMetaObject::invokeMethod(this, "write", Qt::QueuedConnection, Q_ARG(QByteArray, message));
}

bool RemoteInterface::writeNow(const QByteArray& message)
{
    Q_UNUSED(message)
    return false;
}

bool RemoteInterface::beginInit()
{
    if (initialised)
        return false;
    initialised = true;
    return true;
}
