#pragma once

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

class AppController;
class FlashAddress;
class QDateTime;
class QThread;

// One request to one sensor, addressed by its serial (or, before the sensor behind a link is
// known, by the link identifier with serial 0), and the base of every reply and stream parser.
//
// Frame on the wire: "<msg>" + number byte + command token + payload + "</msg>\r\n"; a reply
// echoes the number and carries "<OK>", the query's reply token and exactly
// expectedDataLength data bytes, or "<NOK>" and one signed error byte. Integers are
// big-endian. The number is an 8-bit counter per serial, shared by every message class and
// kept on resends; a request answered by a series of replies takes a number for each.
//
// The base writes and schedules nothing: its owner composes, writes, calls startRetryTimer(),
// resends while wantsToRetry(), offers reply frames to tryToParse() and ends the message with
// disposalHook(). Messages live on the owner's thread (main thread) unless handed to
// registerWorkerThread().
class Message : public QObject
{
    Q_OBJECT
public:
    static const QByteArray kStartStreamToken; // "<msg>"
    static const QByteArray kEndStreamToken;   // "</msg>\r\n"
    static constexpr int kMessageBufferSize = 2048;

    explicit Message(quint64 serial);
    explicit Message(QString identifier);
    ~Message() override;

    QByteArray Compose();
    void startRetryTimer();
    void setIsARetry(bool retry) { isARetry = retry; }
    bool wantsToRetry() const { return doRetry; }
    bool done() const { return isDone; }
    bool failed() const { return isFailed; }
    // The device answered "<NOK>" (rather than not answering at all).
    bool wasRefused() const { return refusedByDevice; }
    bool wantsToAbort() const { return abortFlag; }
    void setController(AppController* owner) { controller = owner; }
    AppController* getController() const { return controller; }
    bool slotsConnected() const { return isSlotsConnected; }
    void setSlotsConnected(bool connected) { isSlotsConnected = connected; }
    quint64 getDeviceSerial() const { return deviceSerial; }
    void setSerial(quint64 serial) { deviceSerial = serial; }
    QString getInterfaceIdentifier() const { return Identifier; }
    QString getCommandToken() const;
    void setDone();
    // Ends a message that its owner drops without an outcome (a flushed queue): the retry timer
    // stops and the object is deleted later; no signal.
    void discard();
    // Where this message's good reply that begins at `start` (its "<msg>") ends, that is the
    // position of the reply's end token: the reply's number and token are this message's and
    // exactly expectedDataLength data bytes follow, whatever bytes they hold. -1 when the bytes
    // at `start` are not that reply, -2 when they are but have not all arrived yet.
    int replyEndAt(const QByteArray& data, int start) const;
    void registerWorkerThread(QThread* thread, QString name);

    quint16 GetAnswerTime();
    double answerSizeInkBytes() const;
    double getDataRate();

    // Big-endian readers. A read that does not fit returns 0 (parseFirmware: "-"), sets *ok
    // false and leaves index where it was; otherwise index moves past the field.
    static quint8 parseUInt8(const QByteArray& data, quint64& index, bool* ok = nullptr);
    static quint16 parseUInt16(const QByteArray& data, quint64& index, bool* ok = nullptr);
    static quint32 parseUInt32(const QByteArray& data, quint64& index, bool* ok = nullptr);
    static quint64 parseUnsigned5Bytes(const QByteArray& data, quint64& index, bool* ok = nullptr);
    static quint64 parseUInt64(const QByteArray& data, quint64& index, bool* ok = nullptr);
    // 16 bytes of Latin-1 text, cut at the first NUL.
    static QString parseFirmware(const QByteArray& data, quint64& index, bool* ok = nullptr);
    // One integer of 1, 2, 4, 5 or 8 bytes (two's complement when isSigned; width 5 has its
    // sign in bit 39) times scale. Another width gives 0 and touches neither index nor ok.
    static double parseScalarValue(quint8 width, bool isSigned, double scale,
                                   const QByteArray& data, quint64& index, bool* ok = nullptr);

    // The record of a refusal: local date and time, then "\tMessage <token> on device <serial
    // hex> with FW <firmware> NOK with error code <code>: <code text>".
    static QString refusalLine(const QString& commandToken, quint64 serial, const QString& firmware,
                               qint8 code, const QDateTime& when);

    virtual void Init();
    virtual bool tryToParse(const QByteArray& data);
    virtual bool tryToParseBody(const QByteArray& data, int start, int end);
    virtual bool tryToParseResponseData(const QByteArray& data, int start, int end);
    virtual bool matchesExpectedLength(int start, int end);
    virtual quint32 iterationsNeeded();
    virtual quint32 iterationsLeft();
    virtual void reset();
    virtual void BeforeComposeHook() = 0;
    virtual void successfullyParsedHook();
    virtual void failedToParseHook();
    virtual void messageFailedHook();
    virtual void messageTimeoutHook();
    // The only way a message ends; the caller has taken it out of every list before.
    virtual void disposalHook();
    virtual bool reschedule();

public slots:
    void timedOut();
    void abort();
    virtual bool tryToParseStream(const QByteArray& data);

signals:
    void messageAborted(quint64 deviceSerial);
    void messageDone(quint64 deviceSerial);
    void messageFailed(quint64 deviceSerial);
    void messageTimeout(quint64 deviceSerial);

protected:
    virtual bool expectsMoreResponses();

    // The retry interval; tests shrink the running timer through LinkTiming.
    void setRetryTime(quint32 ms);
    quint32 retryTime() const { return retryTimeMs; }
    // Keeps the last kMessageBufferSize bytes of a stream.
    void appendToMessageBuffer(const QByteArray& bytes);
    // A query: bare command token, its reply token and exactly dataLength data bytes.
    void setQuery(const QByteArray& command, const QByteArray& reply, int dataLength);
    // A command answered by a bare "<OK>"; its payload one big-endian integer of `width`
    // bytes (none for width 0).
    void setCommand(const QByteArray& command, quint64 value = 0, int width = 0);
    // Replies of a series carry consecutive numbers: the next one is expected with the next
    // number.
    void expectNextReplyNumber();
    // The replies to this request carry its number and the ones after it, `span` numbers in
    // all. The device's counter moves past them when the request goes out, not reply by reply:
    // a request sent while replies of a given-up series are still on their way must not take
    // one of their numbers, or a late reply passes for its answer. Called on every compose; a
    // resend only ever moves the counter on.
    void reserveReplyNumbers(quint32 span);
    // Books an accepted answer: answer time, retry count and timer.
    void answerReceived();
    // The reply's big-endian integer of T's width at start; value is left alone when the
    // bytes do not hold it.
    template <typename T>
    static bool readReplyField(const QByteArray& data, int start, T& value)
    {
        quint64 index = quint64(qMax(0, start));
        bool ok = false;
        const quint64 read = readBigEndian(data, index, int(sizeof(T)), &ok);
        if (ok)
            value = T(read);
        return ok;
    }

    // Big-endian writers into payLoad at index; the payload grows as needed.
    void composeUInt8(quint8 value, int& index);
    void composeUInt16(quint16 value, int& index);
    void composeUInt32(quint32 value, int& index);
    void composeUInt64(quint64 value, int& index);
    // Unit (1 byte), block (2 bytes), page (1 byte); a range is start then stop.
    void AddressToPayLoad(const FlashAddress& address);
    void AddressRangeToPayLoad(const FlashAddress& start, const FlashAddress& stop);
    // The two bytes behind stream[offset, offset + length) hold its CRC-16/ARC, high byte first.
    static bool checkCRC(const QByteArray& stream, quint64 offset, quint16 length);

    quint8 messageNumber = 0;
    QByteArray commandToken;
    QByteArray payLoad;
    QString Identifier;
    quint64 deviceSerial = 0;
    qint32 expectedDataLength = 0; // -1: any length
    QByteArray responseToken;
    QByteArray responseTokenNOK;
    bool isDone = false;
    bool doReschedule = false;
    QTimer retryTimer; // a member, not a child: registerWorkerThread moves it along
    quint32 retryTimeMs = 0;
    quint16 retryCounter = 0;
    quint16 maxRetries = 0;
    bool doRetry = false;
    bool isFailed = false;
    bool refusedByDevice = false;
    bool isSlotsConnected = false;
    QString Description;
    quint16 answerTime = 0;
    quint64 startTimeStamp = 0;
    bool abortFlag = false;
    AppController* controller = nullptr;
    QMutex parseMutex;
    QByteArray MessageDataBuffer;
    QThread* workerThread = nullptr;
    bool isARetry = false;

private:
    // Where the frame starting at `start` ends (its end token), or -1.
    int frameEnd(const QByteArray& data, int start) const;
    void refused(qint8 code);
    void composeBigEndian(quint64 value, int width, int& index);
    void composeAddress(const FlashAddress& address, int& index);
    static quint64 readBigEndian(const QByteArray& data, quint64& index, int width, bool* ok);

    // Next number per serial; process-wide, never cleared. Used on the main thread only.
    static QMap<quint64, quint8> messageNumberPerDevice;
};
