#include "Communication/Messages/LiveStreamParseHeader.h"

#include "Log/LoggingCategories.h"

#include <QThread>
#include <QtDebug>

LiveStreamParseHeader::LiveStreamParseHeader(quint64 deviceSerial, quint64 measurementId)
    : ParseHeader(deviceSerial)
{
    commandToken = QByteArrayLiteral("<LiveStreamParseHeader>");
    responseToken = commandToken;
    responseTokenNOK = commandToken;
    acceptOnly(measurementId);
}

bool LiveStreamParseHeader::tryToParseStream(const QByteArray& data)
{
    QMutexLocker locker(&bufferMutex);
    // Searched before the buffer is cut back to its 2048 bytes: a large chunk keeps its header.
    MessageDataBuffer.append(data);
    const bool result = FindAndParseStaticHeaders(MessageDataBuffer);
    appendToMessageBuffer({}); // cuts the buffer back to its last 2048 bytes
    isDone = result;
    if (result)
        qDebug() << " Stream header parsed successfully";
    locker.unlock();
    qCDebug(cvThreading) << " try parse stream in thread: " << QThread::currentThread();
    return result;
}
