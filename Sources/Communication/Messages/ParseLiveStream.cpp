/*
 * Collects raw chunks of a device's stream under a mutex, cuts out every whole packet framed as
 * 0xAA 0x55, a length byte, the payload and 0xBB 0x66, and hands each payload to ParsePacket.
 * Bytes up to the end of the last whole packet are removed; the rest waits for the next chunk.
 * After each pass the packet counts and the time of the last good packet are stored, and
 * PacketComplete is emitted.
 */
#include "Communication/Messages/ParseLiveStream.h"

#include "Log/LoggingCategories.h"

#include <QDateTime>
#include <QThread>
#include <QtDebug>

namespace {
constexpr quint8 kStart0 = 0xAA;
constexpr quint8 kStart1 = 0x55;
constexpr quint8 kEnd0 = 0xBB;
constexpr quint8 kEnd1 = 0x66;
} // namespace

// Starting at construction time makes the packet age count from when listening began rather than
// from zero.
ParseLiveStream::ParseLiveStream(quint64 deviceSerial, quint64 measurementId)
    : ParseDataStream(deviceSerial, measurementId),
      lastPacketTime(QDateTime::currentMSecsSinceEpoch())
{
    commandToken = QByteArrayLiteral("<ParseLiveStream>");
    // The OK and not-OK tokens equal the command token.
    responseToken = commandToken;
    responseTokenNOK = commandToken;
}

QByteArray ParseLiveStream::bufferedBytes()
{
    // Returns a copy taken under the lock, so a reader never sees a buffer halfway through a
    // change.
    QMutexLocker locker(&bufferMutex);
    return MessageDataBuffer;
}

bool ParseLiveStream::tryToParseStream(const QByteArray& data)
{
    QMutexLocker locker(&bufferMutex);
    // The whole chunk is parsed before the buffer is cut back to its 2048 bytes, so that a
    // chunk of many packets loses none of them.
    MessageDataBuffer.append(data);
    qCDebug(cvLive) << getDeviceSerial() << "\t message buffer size after appending: "
                    << MessageDataBuffer.size();
    FindAndParsePackets();
    appendToMessageBuffer({}); // cuts the buffer back to its last 2048 bytes
    // Always returns false.
    return false;
}

// tryToParseStream calls this while holding bufferMutex.
void ParseLiveStream::FindAndParsePackets()
{
    qCDebug(cvThreading) << " FindAndParsePackets in thread: " << QThread::currentThread();
    qCDebug(cvLive) << getDeviceSerial() << "\t message buffer size before parsing: "
                    << MessageDataBuffer.size();
    if (MessageDataBuffer.size() > 1000)
        qDebug() << "stop here please 1";

    // The buffer is not changed until the loop ends, so the raw pointer stays valid throughout.
    const QByteArray& buffer = MessageDataBuffer;
    const auto* b = reinterpret_cast<const quint8*>(buffer.constData());
    const int size = buffer.size();
    int i = 0;
    int consumed = 0; // bytes up to the end of the last whole packet
    int parsed = 0;
    int errors = 0;
    bool lastResult = false;
    // The loop needs i + 2 so that the length byte can be read.
    while (i + 2 < size) {
        if (b[i] != kStart0 || b[i + 1] != kStart1) {
            ++i;
            continue;
        }
        const int length = b[i + 2];
        qCDebug(cvLive) << " found AA55 at " << i - consumed << ", length is: " << length;
        // For example, a start at i = 10 with length 4 puts the payload at 13–16, 0xBB at 17 and
        // 0x66 at 18 (10 + 4 + 4).
        const int close = i + length + 4; // position of the closing 0x66
        // When close lies past the data, consumed does not move, so the partial packet stays
        // buffered for the next chunk.
        if (close >= size || b[close - 1] != kEnd0 || b[close] != kEnd1) {
            // A stray pair inside other data, or a packet still incomplete.
            ++i;
            continue;
        }
        qDebug() << " found BB66 at " << close - 1 - consumed;
        qCDebug(cvLive) << getDeviceSerial() << "\t packet start at " << i - consumed
                        << " packet length: " << length;
        lastResult = ParsePacket(buffer, quint64(i + 3), quint64(length));
        if (lastResult)
            ++parsed;
        else
            ++errors;
        qCDebug(cvLive) << " remove from 0 to " << close - consumed;
        // A packet that fails to parse is consumed anyway, so it is never retried.
        consumed = close + 1;
        i = consumed;
    }
    MessageDataBuffer.remove(0, consumed);

    // lastResult reflects only the last packet of the pass.
    if (MessageDataBuffer.size() > 1000 && errors + int(lastResult) < 5)
        qDebug() << "stop here please 2 ";
    qCDebug(cvLive) << getDeviceSerial() << "\t message buffer size after parsing: "
                    << MessageDataBuffer.size() << " packet found? " << lastResult
                    << " packets parsed: " << parsed << " packets error: " << errors;
    lastPassParsed = parsed;
    lastPassErrors = errors;
    // The time is refreshed only when the pass's last packet parsed.
    if (lastResult)
        lastPacketTime = QDateTime::currentMSecsSinceEpoch();
    emit PacketComplete();
}
