/*
 * Base of every sensor request. Compose draws the next per-device message number and lets the
 * subclass set the command, reply token, data length and payload through BeforeComposeHook. It
 * then wraps them as "<msg>", a number byte, command, payload and "</msg>\r\n". Incoming bytes go
 * through tryToParse, which cuts frames with frameEnd and hands each one to tryToParseBody; that
 * checks the number, then either the reply token (length check, subclass parse, answerReceived,
 * hooks) or the refusal token (refused). The retry timer drives timedOut, which flags retries up
 * to maxRetries and then fails the message.
 */
#include "Communication/Messages/Message.h"

#include "Communication/LinkTiming.h"
#include "Communication/Messages/FirmwareDefinitions.h"
#include "CorvenHelper.h"
#include "Datalayer/FlashAddress.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>
#include <QThread>
#include <QtDebug>

#include <cstring>
#include <limits>

// Every frame starts with this token and one message-number byte; frames end with kEndStreamToken,
// CRLF included.
const QByteArray Message::kStartStreamToken = QByteArrayLiteral("<msg>");
const QByteArray Message::kEndStreamToken = QByteArrayLiteral("</msg>\r\n");
// Next number to hand out per device serial, shared by all messages; as a quint8 it wraps from 255
// to 0. Serial 0 never draws from it in Compose.
QMap<quint64, quint8> Message::messageNumberPerDevice;

namespace {
// Default time before a reply counts as missed; LinkTiming::scaled adjusts it before it reaches
// the timer.
constexpr quint32 kDefaultRetryTimeMs = 3000;
// The 20th timeout in a row fails the message; the ones before it only flag a retry.
constexpr quint16 kMaxRetries = 20;
// Firmware replies are a fixed 16-byte field, padded with NULs.
constexpr int kFirmwareTextLength = 16;

// True when token lies wholly inside data at pos; the size test uses a subtraction, so pos + size
// cannot overflow.
bool hasAt(const QByteArray& data, int pos, const QByteArray& token)
{
    return pos >= 0 && token.size() <= data.size() - pos
           && std::memcmp(data.constData() + pos, token.constData(), size_t(token.size())) == 0;
}

// Position of token within data[from, end), or -1: a reply token counts only inside its frame.
int indexWithin(const QByteArray& data, const QByteArray& token, int from, int end)
{
    const int pos = data.indexOf(token, from);
    return pos >= 0 && pos + token.size() <= end ? pos : -1;
}
} // namespace

Message::Message(quint64 serial)
{
    // Init zeroes deviceSerial and Identifier, so each constructor sets its own field only after
    // calling it.
    Message::Init();
    deviceSerial = serial;
}

Message::Message(QString identifier)
{
    Message::Init();
    Identifier = identifier;
}

Message::~Message() = default;

void Message::Init()
{
    Identifier.clear();
    deviceSerial = 0;
    // 65535, the largest quint16, stands until answerReceived measures a real round trip.
    answerTime = 65535;
    responseToken = QByteArrayLiteral("<OK>");
    responseTokenNOK = QByteArrayLiteral("<NOK>"); // for every message, the flash reads too
    expectedDataLength = 0;
    isDone = false;
    isFailed = false;
    doReschedule = false;
    doRetry = false;
    isSlotsConnected = false;
    abortFlag = false;
    retryCounter = 0;
    maxRetries = kMaxRetries;
    setRetryTime(kDefaultRetryTimeMs);
    // UniqueConnection stops reset(), which runs Init again, from connecting timedOut a second
    // time.
    connect(&retryTimer, &QTimer::timeout, this, &Message::timedOut, Qt::UniqueConnection);
    messageNumber = 0;
    isARetry = false;
}

QByteArray Message::Compose()
{
    // A first send draws a fresh number, while serial 0 keeps number 0. Example: with the device
    // counter at 255, this message gets 255 and the counter wraps to 0.
    if (deviceSerial != 0 && !isARetry) {
        quint8& next = messageNumberPerDevice[deviceSerial];
        messageNumber = next;
        next = quint8(next + 1);
    }
    // Runs after the number is drawn, so a hook that calls reserveReplyNumbers measures from this
    // send's number. It also sets the command and payload used below.
    BeforeComposeHook();

    QByteArray frame;
    frame.reserve(kStartStreamToken.size() + 1 + commandToken.size() + payLoad.size()
                  + kEndStreamToken.size());
    // Example: number 7, command "<GetState>" and no payload give "<msg>", byte 0x07,
    // "<GetState></msg>\r\n".
    frame.append(kStartStreamToken).append(char(messageNumber)).append(commandToken)
        .append(payLoad).append(kEndStreamToken);
    // Compose leaves the retry timer alone, and startRetryTimer starts it; startTimeStamp is the
    // base that answerReceived measures from.
    doRetry = false;
    startTimeStamp = quint64(QDateTime::currentMSecsSinceEpoch());
    if (cvTesting().isDebugEnabled()) {
        qCDebug(cvTesting) << "Result: " << frame;
        qCDebug(cvTesting) << "Message" << this << Description
                           << " retrytimer interval when starting : " << retryTimer.interval();
    }
    return frame;
}

void Message::startRetryTimer()
{
    retryTimer.start();
}

QString Message::getCommandToken() const
{
    // Command tokens may carry NUL bytes, so the text for logs stops at the first one.
    const int zero = commandToken.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? commandToken : commandToken.left(zero));
}

void Message::setDone()
{
    isDone = true;
    retryTimer.stop();
}

void Message::discard()
{
    // Stops the timer before deleteLater, so no further timeout is raised for a message about to
    // be deleted.
    retryTimer.stop();
    doRetry = false;
    deleteLater();
}

int Message::replyEndAt(const QByteArray& data, int start) const
{
    // Returns the position of the end token of a reply to this message, or -2 when the frame fits
    // but its data or end token have not all arrived, and -1 otherwise. Example: reply token
    // "<SndState>" (10 bytes), 1 data byte and a frame at 0: the token starts at 6, the data end
    // at 17, and 25 bytes must be present.
    if (expectedDataLength < 0 || start < 0 || !hasAt(data, start, kStartStreamToken))
        return -1;
    const int number = start + kStartStreamToken.size();
    const int token = number + 1;
    if (token + responseToken.size() > data.size())
        return -1; // too short to tell
    // Another number or reply token means the frame answers a different request.
    if (quint8(data.at(number)) != messageNumber || !hasAt(data, token, responseToken))
        return -1;
    const qint64 end = qint64(token) + responseToken.size() + expectedDataLength;
    if (end + kEndStreamToken.size() > data.size())
        return -2;
    return hasAt(data, int(end), kEndStreamToken) ? int(end) : -1;
}

void Message::registerWorkerThread(QThread* thread, QString name)
{
    // Stored even when null; only a real thread gets the name and takes the message and its timer,
    // since a QTimer is started and stopped from its own thread.
    workerThread = thread;
    if (!thread)
        return;
    thread->setObjectName(name);
    moveToThread(thread);
    retryTimer.moveToThread(thread);
}

quint16 Message::GetAnswerTime()
{
    // Never 0, so getDataRate does not divide by zero.
    if (answerTime == 0)
        answerTime = 1;
    return answerTime;
}

double Message::answerSizeInkBytes() const
{
    // The number byte is not counted, and integer division keeps whole kilobytes only. Example:
    // "<SndFlashPage>" with 2048 bytes gives 5 + 14 + 2048 + 8 = 2075 bytes, which is 2.0; a
    // 2-byte reply gives 0.
    const qint64 bytes = kStartStreamToken.size() + responseToken.size()
                         + qint64(expectedDataLength) + kEndStreamToken.size();
    return double(bytes / 1024);
}

double Message::getDataRate()
{
    // Kilobytes per second: 2 kB answered in 500 ms gives 4.
    return answerSizeInkBytes() / (GetAnswerTime() / 1000.0);
}

// ---------------------------------------------------------------------------------------------
// Parsing

int Message::frameEnd(const QByteArray& data, int start) const
{
    // Returns the index of the end token that closes the frame starting at start, or -1; body is
    // where the reply or refusal token must sit.
    const int body = start + kStartStreamToken.size() + 1; // behind the number byte
    // A refusal is short, whatever the request expected.
    if (hasAt(data, body, responseTokenNOK)) {
        // A refusal carries one code byte: "<msg>", number, "<NOK>", code, end token.
        const int end = body + responseTokenNOK.size() + 1;
        if (hasAt(data, end, kEndStreamToken))
            return end;
    }
    // A good reply ends right behind its data, even when the data hold the end token.
    if (expectedDataLength >= 0 && hasAt(data, body, responseToken)) {
        // Example: "<SndFlashPage>" with 2048 bytes and a frame at 0 gives body 6 and end 6 + 14 +
        // 2048 = 2068.
        const qint64 end = qint64(body) + responseToken.size() + expectedDataLength;
        if (end <= data.size() && hasAt(data, int(end), kEndStreamToken))
            return int(end);
    }
    // Otherwise the first end token behind as many bytes as the data fill, so that the front
    // of long binary data is not taken for the end.
    const qint64 from = qint64(start) + qMax(0, expectedDataLength);
    // Example: a frame at 100 with 2048 bytes expected starts the search at 2148.
    return from > data.size() ? -1 : data.indexOf(kEndStreamToken, int(from));
}

bool Message::tryToParse(const QByteArray& data)
{
    // Only one call parses this message at a time.
    QMutexLocker locker(&parseMutex);
    qCDebug(cvUpload) << "try to parse " << data.size() << " bytes";

    // The result of the last frame parsed; it is false when no complete frame is found.
    bool result = false;
    int parsed = 0;
    int from = 0;
    while (true) {
        const int start = data.indexOf(kStartStreamToken, from);
        if (start < 0)
            break;
        const int end = frameEnd(data, start);
        if (end < 0)
            break;
        result = tryToParseBody(data, start + kStartStreamToken.size(), end);
        ++parsed;
        // Frames behind the one that settled the request are not its answers.
        if (isFailed || (result && !expectsMoreResponses()))
            break;
        // Going on lets one buffer carry several numbered replies of a burst.
        from = end;
    }
    qCDebug(cvUpload) << "messages parsed " << parsed << " in " << data.size() << " bytes";
    return result;
}

bool Message::tryToParseBody(const QByteArray& data, int start, int end)
{
    // start is the number byte and end the end token; an empty body has no number to check.
    if (start < 0 || start >= end || end > data.size())
        return false; // no number byte
    const quint8 received = quint8(data.at(start));
    qCDebug(cvUpload) << "Message : " << getCommandToken()
                      << " Tries to parseBody. Msg Number: " << received
                      << " look for Response: " << responseToken;
    // A wrong number leaves the message untouched: the frame neither fails it nor stops its timer.
    if (received != messageNumber) {
        qDebug() << "potential ERROR: message number other than expected expected: "
                 << messageNumber << " received: " << received;
        return false;
    }

    // Searched only inside this frame, from behind the number byte.
    const int token = indexWithin(data, responseToken, start + 1, end);
    if (token >= 0) {
        const int dataStart = token + responseToken.size();
        // The data must be exactly expectedDataLength bytes before the subclass sees them; a
        // negative length accepts any size.
        if (!matchesExpectedLength(dataStart, end)
            || !tryToParseResponseData(data, dataStart, end)) {
            retryTimer.stop(); // a rejected answer is final: never resent
            failedToParseHook();
            return false;
        }
        // Order matters: answerReceived restarts or stops the timer, isDone follows
        // expectsMoreResponses, and only then successfullyParsedHook runs, which may override
        // isDone as GetFlashPages does.
        answerReceived();
        if (!expectsMoreResponses())
            isDone = true;
        successfullyParsedHook();
        return true;
    }

    const int refusal = indexWithin(data, responseTokenNOK, start + 1, end);
    if (refusal >= 0) {
        // The end token follows the refusal token, so the byte behind it is in the buffer.
        refused(qint8(data.at(refusal + responseTokenNOK.size())));
        return false;
    }
    // A frame with neither token is ignored.
    return false;
}

void Message::refused(qint8 code)
{
    // Logs the refusal, with the firmware known for this serial, to DeviceErrorLog.txt, then fails
    // the message through messageFailedHook.
    const QString firmware = CorvenHelper::getInstance()->getDeviceFw(deviceSerial);
    Helper::debugToFile(QStringLiteral("DeviceErrorLog.txt"),
                        refusalLine(getCommandToken(), deviceSerial, firmware, code,
                                    QDateTime::currentDateTime()));
    retryTimer.stop(); // a refusal is never resent
    refusedByDevice = true;
    messageFailedHook();
}

QString Message::refusalLine(const QString& commandToken, quint64 serial, const QString& firmware,
                             qint8 code, const QDateTime& when)
{
    // Example: serial 6699 and code byte 0xFD give "... Message <GetState> on device 1a2b with FW
    // ... NOK with error code -3: " followed by the text for that code.
    return when.toString(Qt::TextDate) + QStringLiteral("\tMessage ") + commandToken
           + QStringLiteral(" on device ") + QString::number(serial, 16)
           + QStringLiteral(" with FW ") + firmware + QStringLiteral(" NOK with error code ")
           + QString::number(code) + QStringLiteral(": ")
           + CorvenHelper::stringFromFwErrorCode(FW_ERROR_CODES(code));
}

void Message::answerReceived()
{
    // Each answer resets the timeout count, so maxRetries counts misses in a row, not over the
    // whole transfer.
    retryCounter = 0;
    // Round trip in milliseconds, cut to 16 bits.
    answerTime = quint16(quint64(QDateTime::currentMSecsSinceEpoch()) - startTimeStamp);
    if (cvTiming().isDebugEnabled())
        qCDebug(cvTiming) << "Message " << getCommandToken() << " done in : " << answerTime
                          << " miliseconds, kB/s" << getDataRate();
    if (expectsMoreResponses()) {
        // With more frames due, each one gets a fresh timeout and its own answerTime.
        retryTimer.start();
        startTimeStamp = quint64(QDateTime::currentMSecsSinceEpoch());
        if (cvTesting().isDebugEnabled()) {
            qCDebug(cvTesting) << "Remaining Time Directly after start:  "
                               << retryTimer.remainingTime();
            qCDebug(cvTesting) << "interval Directly after start:  " << retryTimer.interval();
        }
    } else {
        retryTimer.stop();
    }
}

// The default accepts any data, which suits messages answered by a bare "<OK>".
bool Message::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    Q_UNUSED(data)
    Q_UNUSED(start)
    Q_UNUSED(end)
    return true;
}

bool Message::matchesExpectedLength(int start, int end)
{
    // Example: with 2 expected, data from 21 to 23 are accepted, while 3 bytes would fail the
    // message.
    return expectedDataLength < 0 || end - start == expectedDataLength;
}

bool Message::tryToParseStream(const QByteArray& data)
{
    // Only stream listeners override this; the default logs the call and returns true.
    Q_UNUSED(data)
    qCritical() << " empty implementation of message::tryToParseStream was reached, implment "
                   "this in streaming messages!";
    return true;
}

void Message::appendToMessageBuffer(const QByteArray& bytes)
{
    // Keeps only the newest kMessageBufferSize bytes, so appending nothing just trims.
    MessageDataBuffer.append(bytes);
    if (MessageDataBuffer.size() > kMessageBufferSize)
        MessageDataBuffer.remove(0, MessageDataBuffer.size() - kMessageBufferSize);
}

// ---------------------------------------------------------------------------------------------
// Life cycle

quint32 Message::iterationsNeeded()
{
    // Plain messages run in one iteration; both counts stay 1.
    return 1;
}

quint32 Message::iterationsLeft()
{
    return 1;
}

void Message::reset()
{
    // Init also zeroes deviceSerial, Identifier and messageNumber and restores the default retry
    // time, so neither the serial nor a constructor's setRetryTime survives a reset.
    Init();
}

void Message::successfullyParsedHook()
{
    // Signals completion only after the last expected frame; earlier frames of a burst stay
    // silent.
    if (!expectsMoreResponses()) {
        isDone = true;
        emit messageDone(deviceSerial);
    }
}

void Message::failedToParseHook()
{
    // Marks the message failed for good, with no retry and no reschedule; timedOut then only stops
    // the timer.
    isFailed = true;
    doRetry = false;
    doReschedule = false;
    emit messageFailed(deviceSerial);
}

void Message::messageFailedHook()
{
    // A refusal or the last timeout ends the same way as a rejected answer.
    failedToParseHook();
}

void Message::messageTimeoutHook()
{
    // Only signals, since timedOut has already set doRetry.
    emit messageTimeout(deviceSerial);
}

void Message::disposalHook()
{
    retryTimer.stop();
    // A message not done at disposal counts as aborted, and the signal goes out before
    // deleteLater.
    if (!isDone) {
        qDebug() << " Message was aborted: " << this;
        emit messageAborted(deviceSerial);
    }
    deleteLater();
}

bool Message::reschedule()
{
    // Never rescheduled while frames of the current request are still due.
    return expectsMoreResponses() ? false : doReschedule;
}

bool Message::expectsMoreResponses()
{
    return false;
}

void Message::timedOut()
{
    if (isFailed) { // failed by its answer: its owner has yet to dispose of it
        retryTimer.stop();
        return;
    }
    // Example with maxRetries 20: timeouts 1 to 19 set doRetry, and the 20th fails the message.
    ++retryCounter;
    if (retryCounter < maxRetries) {
        doRetry = true;
        if (cvUpload().isDebugEnabled())
            qCDebug(cvUpload) << " Message " << getCommandToken() << Description << " timed out  "
                              << retryCounter << " times.";
        messageTimeoutHook();
    } else {
        isFailed = true;
        doRetry = false;
        retryTimer.stop();
        qDebug() << " Message " << getCommandToken() << " failed, no more retries.  ";
        messageFailedHook();
    }
}

void Message::abort()
{
    // Only sets the flag; the timer keeps running and nothing is emitted here.
    abortFlag = true;
}

void Message::setRetryTime(quint32 ms)
{
    retryTimeMs = ms;
    // QTimer takes an int, so larger values are capped at the int maximum before scaling;
    // retryTimeMs keeps the value asked for.
    const quint32 capped = qMin<quint32>(ms, std::numeric_limits<int>::max());
    retryTimer.setInterval(LinkTiming::scaled(int(capped)));
    qDebug() << " set retry time of message " << metaObject()->className() << " to : " << ms;
}

void Message::setQuery(const QByteArray& command, const QByteArray& reply, int dataLength)
{
    // Clears the payload, so a BeforeComposeHook must compose its payload after calling this.
    commandToken = command;
    responseToken = reply;
    expectedDataLength = dataLength;
    payLoad.clear();
}

void Message::setCommand(const QByteArray& command, quint64 value, int width)
{
    // For commands answered by a bare "<OK>" with no data. Example: value 0x1234 with width 2
    // gives the payload 12 34, while width 0 sends none.
    commandToken = command;
    responseToken = QByteArrayLiteral("<OK>");
    expectedDataLength = 0;
    payLoad.clear();
    int index = 0;
    if (width > 0)
        composeBigEndian(value, width, index);
}

void Message::expectNextReplyNumber()
{
    // Burst replies are numbered on from the request's number, one per frame, wrapping at 256.
    messageNumber = quint8(messageNumber + 1);
}

void Message::reserveReplyNumbers(quint32 span)
{
    // Messages with serial 0 use no device counter.
    if (deviceSerial == 0)
        return;
    const quint8 wanted = quint8(qMin<quint32>(span, 255));
    // Example: this request has 250, the counter is at 251 and the span is 10; the replies use 250
    // to 3, and the counter moves to 4. A counter already far enough ahead stays where it is.
    quint8& next = messageNumberPerDevice[deviceSerial];
    // Measured from this request's number, as the counter wraps.
    if (quint8(next - messageNumber) < wanted)
        next = quint8(messageNumber + wanted);
}

// ---------------------------------------------------------------------------------------------
// Field codecs

quint64 Message::readBigEndian(const QByteArray& data, quint64& index, int width, bool* ok)
{
    const quint64 size = quint64(data.size());
    // The bounds test avoids index + width overflowing; on failure index stays put and 0 is
    // returned.
    if (index > size || size - index < quint64(width)) {
        if (ok)
            *ok = false;
        return 0;
    }
    const auto* p = reinterpret_cast<const quint8*>(data.constData()) + index;
    quint64 value = 0;
    // Most significant byte first: 01 02 with width 2 gives 258.
    for (int i = 0; i < width; ++i)
        value = value << 8 | p[i];
    index += quint64(width);
    if (ok)
        *ok = true;
    return value;
}

quint8 Message::parseUInt8(const QByteArray& data, quint64& index, bool* ok)
{
    return quint8(readBigEndian(data, index, 1, ok));
}

quint16 Message::parseUInt16(const QByteArray& data, quint64& index, bool* ok)
{
    return quint16(readBigEndian(data, index, 2, ok));
}

quint32 Message::parseUInt32(const QByteArray& data, quint64& index, bool* ok)
{
    return quint32(readBigEndian(data, index, 4, ok));
}

quint64 Message::parseUnsigned5Bytes(const QByteArray& data, quint64& index, bool* ok)
{
    return readBigEndian(data, index, 5, ok);
}

quint64 Message::parseUInt64(const QByteArray& data, quint64& index, bool* ok)
{
    return readBigEndian(data, index, 8, ok);
}

QString Message::parseFirmware(const QByteArray& data, quint64& index, bool* ok)
{
    const quint64 size = quint64(data.size());
    // On short data it returns "-" with ok false and index unchanged.
    if (index > size || size - index < quint64(kFirmwareTextLength)) {
        if (ok)
            *ok = false;
        return QStringLiteral("-");
    }
    const char* text = data.constData() + index;
    const void* zero = std::memchr(text, '\0', kFirmwareTextLength);
    // The text ends at the first NUL, but index always moves the full 16 bytes.
    const int length = zero ? int(static_cast<const char*>(zero) - text) : kFirmwareTextLength;
    index += kFirmwareTextLength;
    if (ok)
        *ok = true;
    return QString::fromLatin1(text, length);
}

double Message::parseScalarValue(quint8 width, bool isSigned, double scale,
                                 const QByteArray& data, quint64& index, bool* ok)
{
    // Other widths return 0 without touching ok or index.
    if (width != 1 && width != 2 && width != 4 && width != 5 && width != 8)
        return 0;
    bool read = false;
    const quint64 raw = readBigEndian(data, index, width, &read);
    if (ok)
        *ok = read;
    if (!read)
        return 0;
    if (!isSigned)
        return double(raw) * scale;
    const int unused = 64 - 8 * width; // sign-extend from the field's top bit
    // Example: width 2 and raw 0xFFFE are shifted left by 48 and back arithmetically, giving -2,
    // which is then multiplied by scale.
    const qint64 value = qint64(raw << unused) >> unused;
    return double(value) * scale;
}

void Message::composeBigEndian(quint64 value, int width, int& index)
{
    // A negative index writes nothing.
    if (index < 0)
        return;
    // Pads with zeros up to the write position, so fields may be written out of order.
    if (payLoad.size() < index + width)
        payLoad.append(QByteArray(index + width - payLoad.size(), '\0'));
    // Example: 0x0102 with width 2 at index 0 writes 01 02 and leaves index at 2.
    for (int i = width - 1; i >= 0; --i)
        payLoad[index++] = char((value >> (8 * i)) & 0xFF);
}

void Message::composeUInt8(quint8 value, int& index)
{
    composeBigEndian(value, 1, index);
}

void Message::composeUInt16(quint16 value, int& index)
{
    composeBigEndian(value, 2, index);
}

void Message::composeUInt32(quint32 value, int& index)
{
    composeBigEndian(value, 4, index);
}

void Message::composeUInt64(quint64 value, int& index)
{
    composeBigEndian(value, 8, index);
}

void Message::composeAddress(const FlashAddress& address, int& index)
{
    // Four bytes: the getLun byte, two block bytes, then the page byte.
    composeUInt8(address.getLun(), index);
    composeUInt16(address.getBlock(), index);
    composeUInt8(address.getPage(), index);
}

void Message::AddressToPayLoad(const FlashAddress& address)
{
    // Cleared first, so the payload is exactly the one address.
    payLoad.clear();
    int index = 0;
    composeAddress(address, index);
}

void Message::AddressRangeToPayLoad(const FlashAddress& start, const FlashAddress& stop)
{
    // Eight bytes: the first address, then the last.
    payLoad.clear();
    int index = 0;
    composeAddress(start, index);
    composeAddress(stop, index);
}

bool Message::checkCRC(const QByteArray& stream, quint64 offset, quint16 length)
{
    const quint64 size = quint64(stream.size());
    // Needs the covered bytes plus the two CRC bytes behind them.
    if (offset > size || size - offset < quint64(length) + 2)
        return false;
    // The pointer carries the offset: Helper::CRC16 counts it in 16 bits.
    const char* covered = stream.constData() + offset;
    const quint16 crc = Helper::CRC16(covered, 0, length);
    // The CRC is stored high byte first. Example: offset 10 and length 100 cover bytes 10 to 109,
    // which are compared with bytes 110 and 111, so at least 112 bytes are needed.
    return quint8(covered[length]) == quint8(crc >> 8)
           && quint8(covered[length + 1]) == quint8(crc & 0xFF);
}
