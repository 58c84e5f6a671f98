#pragma once

#include <QByteArray>
#include <QObject>
#include <QQueue>
#include <QSerialPort>
#include <QSet>
#include <QTimer>

class Message;

// Drives messages to one sensor over a serial port (the simulated sensor's pseudo-terminal)
// the way the command engine and the interface manager do, until those exist: one message
// pending at a time, the next one sent as soon as the previous is settled; a 3 ms tick
// resends what wantsToRetry(); received bytes are cut into frames at the first end token,
// as the interface manager cuts them, and each frame is offered to the pending message.
// A settled message (done, failed or aborted) is reported by settled() and then disposed of;
// one that accepted a reply and asks to be rescheduled goes to the back of the queue and out
// again as a new request.
class SensorMessageDriver : public QObject
{
    Q_OBJECT
public:
    explicit SensorMessageDriver(QObject* parent = nullptr);
    ~SensorMessageDriver() override;

    bool open(const QString& portName);
    QString errorString() const { return port.errorString(); }
    // Takes the message over; it goes out after the ones sent before it.
    void send(Message* message);
    bool isIdle() const { return !active && queue.isEmpty(); }
    // Frames written so far, first sends and resends.
    int framesWritten() const { return written; }
    // Sends of rescheduled messages so far.
    int reschedules() const { return rescheduled; }

signals:
    void bytesReceived(const QByteArray& bytes); // every chunk read, as listeners get it
    void frameReceived(const QByteArray& frame);
    void settled(Message* message);

private:
    void readPort();
    void tick();
    void transmit(bool retry);
    void settleIfFinished();
    void sendNext();
    void activate(Message* message);

    QSerialPort port;
    QTimer ticker;
    QByteArray buffer;
    QQueue<Message*> queue;
    Message* active = nullptr;
    QSet<Message*> connectedForRetry;
    int written = 0;
    int rescheduled = 0;
};
