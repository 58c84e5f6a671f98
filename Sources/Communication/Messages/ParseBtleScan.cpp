/*
 * Parses scan reports out of a sensor's byte stream and emits HeartBeltFound once for each belt
 * entry matched in a report's text. tryToParseStream appends the bytes to the message buffer and
 * runs the framed parse again and again. For each report, tryToParseBody checks for the report
 * token, hands the text behind it to tryToParseResponseData, and records where the report ended so
 * the stream loop can cut it off and look for the next one. The first accepted report marks the
 * message done and calls successfullyParsedHook once. A single-shot timer started in the
 * constructor emits answerTimePassed when it fires, and disposalHook disconnects and stops it.
 */
#include "Communication/Messages/ParseBtleScan.h"

#include "Communication/LinkTiming.h"

#include <QRegularExpression>
#include <QTimer>
#include <QtDebug>

#include <cstring>

namespace {
const QByteArray kReportToken = QByteArrayLiteral("<PushBtleScan>");
// Unscaled wait for a report; the constructor passes it through LinkTiming::scaled before it
// becomes the timer interval.
constexpr int kAnswerTimeMs = 40000;

const QRegularExpression& beltPattern()
{
    // Static, so it is compiled once and shared by every instance; captures are 1 address, 2
    // connection type, 3 signed RSSI digits, 4 name.
    static const QRegularExpression pattern(
        QStringLiteral("([A-F0-9]{12}),(t2|t3)\\s*RSSI:(-\\d*)\\s*TYPE:CONN\\s*"
                       "NAME:([A-Za-z0-9 -_]*)"),
        QRegularExpression::MultilineOption);
    return pattern;
}
} // namespace

ParseBtleScan::ParseBtleScan(quint64 serial) : Message(serial), AnswerTimer(new QTimer(this))
{
    commandToken = kReportToken;
    responseToken = kReportToken;
    responseTokenNOK = kReportToken;
    expectedDataLength = -1;
    AnswerTimer->setSingleShot(true);
    AnswerTimer->setInterval(LinkTiming::scaled(kAnswerTimeMs));
    connect(AnswerTimer, &QTimer::timeout, this, &ParseBtleScan::AnswerTimerSlot);
    // The wait counts from construction, not from the first bytes received.
    AnswerTimer->start();
}

ParseBtleScan::~ParseBtleScan() = default;

void ParseBtleScan::BeforeComposeHook() {}

void ParseBtleScan::AnswerTimerSlot()
{
    emit answerTimePassed(this);
}

void ParseBtleScan::disposalHook()
{
    disconnect(AnswerTimer, &QTimer::timeout, this, &ParseBtleScan::AnswerTimerSlot);
    // The timer lives on the listener's thread, which need not be the caller's.
    QMetaObject::invokeMethod(AnswerTimer, &QTimer::stop);
    Message::disposalHook();
}

bool ParseBtleScan::tryToParseStream(const QByteArray& data)
{
    // Once done, further bytes are swallowed rather than buffered.
    if (isDone)
        return true; // its owner has yet to remove it
    appendToMessageBuffer(data);
    // The framed parse stops at the first accepted report; the reports behind it are read
    // in further passes over what is left.
    acceptedReportEnd = -1;
    // The loop repeats only while the framed parse succeeds and tryToParseBody has set
    // acceptedReportEnd; the bytes up to and including that report's end token are dropped, so the
    // next pass starts at the following report.
    while (Message::tryToParse(MessageDataBuffer) && acceptedReportEnd >= 0) {
        MessageDataBuffer.remove(0, acceptedReportEnd + kEndStreamToken.size());
        acceptedReportEnd = -1;
    }
    return true;
}

bool ParseBtleScan::tryToParseBody(const QByteArray& data, int start, int end)
{
    if (start < 0 || start >= end || end > data.size())
        return false;
    qDebug() << "Message : " << this << getCommandToken()
             << " Tries to parseBody. Msg Number: " << uint(quint8(data.at(start)))
             << " look for Response: " << responseToken;
    // The search starts one byte past start, so the number byte at data[start] is never taken as
    // part of the token.
    const int token = data.indexOf(kReportToken, start + 1);
    // The whole token must lie before end; a token found only beyond this frame is rejected.
    const bool tokenOk = token >= 0 && token + kReportToken.size() <= end;
    qDebug() << "BTLE Data: " << data;
    qDebug() << responseToken << " tokenOk: " << tokenOk;
    if (!tokenOk || !tryToParseResponseData(data, token + kReportToken.size(), end))
        return false;
    answerReceived();
    acceptedReportEnd = end;
    // Read before isDone is set, so the hook below runs only for the first accepted report.
    const bool firstReport = !isDone;
    isDone = true;
    if (firstReport) // done once, however many reports the bytes hold
        successfullyParsedHook();
    return true;
}

bool ParseBtleScan::tryToParseResponseData(const QByteArray& data, int start, int end)
{
    // Two bytes are needed for the big-endian length; for example, 0x01 0x2C gives 300.
    if (start < 0 || end > data.size() || end - start < 2)
        return false; // the length field is cut off
    const quint16 length = quint16(quint8(data.at(start)) << 8 | quint8(data.at(start + 1)));
    qDebug() << " expected length from BTLE Scan: " << length;
    const int textStart = start + 2;
    const int textLength = end - textStart;
    qDebug() << " current length : " << textLength << " start: " << textStart << " end: " << end;
    // The announced length is compared with all bytes up to end, before any zero byte shortens the
    // text.
    if (textLength < length)
        return false;

    const char* text = data.constData() + textStart;
    // The text stops at the first zero byte, so anything behind it is never matched.
    const void* zero = std::memchr(text, '\0', size_t(textLength));
    const int usable = zero ? int(static_cast<const char*>(zero) - text) : textLength;
    const QString report = QString::fromLatin1(text, usable);

    auto matches = beltPattern().globalMatch(report);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QString address = match.captured(1);
        const QString type = match.captured(2);
        // A capture of just "-" fails toInt, which yields 0.
        const qint8 rssi = qint8(match.captured(3).toInt()); // 0 for a lone minus sign
        const QString name = match.captured(4);
        qDebug() << " Found Bt HeartBelt. Address: " << address << " Type: " << type
                 << " Rssi: " << rssi << "Name: " << name;
        emit HeartBeltFound(address, type, rssi, name);
    }
    // True even when no belt matched, since a report with no belts is still a complete report.
    return true;
}
