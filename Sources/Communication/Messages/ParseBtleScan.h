#pragma once

#include "Communication/Messages/Message.h"

class QTimer;

// Listens to one sensor's raw bytes for the "<PushBtleScan>" reports that follow
// StartBtleScan and reports every heart-rate belt in them. Never sent.
//
// Report frame: "<msg>", any number byte, "<PushBtleScan>", the length N (16 bits) and at
// least N bytes of text up to the end token (a zero byte ends the text early). Each belt in
// the text reads "<12 hex digits>,t2|t3 RSSI:-<n> TYPE:CONN NAME:<name>".
//
// Done after the first accepted report; every report in the bytes received so far is read.
// Without a report the answer timer (40 s) emits answerTimePassed, and its owner removes it.
class ParseBtleScan : public Message
{
    Q_OBJECT
public:
    explicit ParseBtleScan(quint64 serial);
    ~ParseBtleScan() override;

    bool tryToParseBody(const QByteArray& data, int start, int end) override;
    bool tryToParseResponseData(const QByteArray& data, int start, int end) override;
    void BeforeComposeHook() override;
    void disposalHook() override;

public slots:
    bool tryToParseStream(const QByteArray& data) override;
    void AnswerTimerSlot();

signals:
    void HeartBeltFound(QString BtAddress, QString ConnType, qint8 Rssi, QString Name);
    void answerTimePassed(Message* message);
    // Declared for the sensor's address report; no report carries it yet, so never emitted.
    void gotBtleAddresses(quint64 deviceSerial, quint64 btleAddresses);

private:
    QTimer* AnswerTimer; // a child: it moves along with the listener to its parse thread
    quint64 btleAddresses = 0; // kept for gotBtleAddresses; nothing writes it yet
    int acceptedReportEnd = -1;
};
