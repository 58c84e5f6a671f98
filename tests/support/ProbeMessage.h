#pragma once

#include "Communication/Messages/Message.h"

// A message whose tokens, expected data length and payload a test sets at will; it records
// the data of each accepted answer and opens the codecs and hooks that subclasses use.
class ProbeMessage : public Message
{
    Q_OBJECT
public:
    explicit ProbeMessage(quint64 serial, const QByteArray& command = "<Probe>",
                          const QByteArray& reply = "<OK>", int dataLength = 0)
        : Message(serial), command(command), reply(reply), dataLength(dataLength)
    {
    }
    explicit ProbeMessage(const QString& identifier) : Message(identifier) {}

    void BeforeComposeHook() override
    {
        commandToken = command;
        responseToken = reply;
        expectedDataLength = dataLength;
        payLoad = payload;
        ++composed;
    }
    bool tryToParseResponseData(const QByteArray& data, int start, int end) override
    {
        answers << data.mid(start, end - start);
        return acceptData;
    }
    bool expectsMoreResponses() override { return moreResponses; }
    void successfullyParsedHook() override
    {
        Message::successfullyParsedHook();
        if (iterate) { // a message that steps on, like a block-by-block deletion
            doReschedule = true;
            isDone = false;
        }
    }

    using Message::AddressRangeToPayLoad;
    using Message::AddressToPayLoad;
    using Message::appendToMessageBuffer;
    using Message::checkCRC;
    using Message::composeUInt16;
    using Message::composeUInt32;
    using Message::composeUInt64;
    using Message::composeUInt8;
    using Message::setRetryTime;
    QByteArray payloadBytes() const { return payLoad; }
    QByteArray streamBuffer() const { return MessageDataBuffer; }
    int retryInterval() const { return retryTimer.interval(); }
    bool retryTimerActive() const { return retryTimer.isActive(); }
    QThread* timerThread() const { return retryTimer.thread(); }

    QByteArray command = "<Probe>";
    QByteArray reply = "<OK>";
    int dataLength = 0;
    QByteArray payload;
    bool acceptData = true;
    bool moreResponses = false;
    bool iterate = false;
    int composed = 0;
    QList<QByteArray> answers;
};
