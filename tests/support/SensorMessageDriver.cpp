/*
 * Keeps one active message and a FIFO queue. send enqueues a message and starts it at once when
 * nothing is active; activate writes its first send. A 3 ms tick and each message's own timeout
 * resend retries, while readPort cuts incoming bytes into frames offered to the active message.
 * When the active message is done, failed or aborting, settleIfFinished reports it, calls its
 * disposal hook and activates the next. The destructor deletes queued and active messages.
 */
#include "SensorMessageDriver.h"

#include "Communication/Messages/Message.h"

SensorMessageDriver::SensorMessageDriver(QObject* parent) : QObject(parent)
{
    ticker.setInterval(3);
    connect(&ticker, &QTimer::timeout, this, &SensorMessageDriver::tick);
    connect(&port, &QSerialPort::readyRead, this, &SensorMessageDriver::readPort);
}

SensorMessageDriver::~SensorMessageDriver()
{
    delete active;
    qDeleteAll(queue);
}

bool SensorMessageDriver::open(const QString& portName)
{
    port.setPortName(portName);
    if (!port.open(QIODevice::ReadWrite))
        return false;
    ticker.start();
    return true;
}

void SensorMessageDriver::send(Message* message)
{
    queue.enqueue(message);
    // Starts directly only when nothing is active; otherwise the message waits for the current one
    // to settle.
    if (!active)
        tick();
}

void SensorMessageDriver::transmit(bool retry)
{
    active->setIsARetry(retry);
    // Composed anew on every send, retries included, after the retry flag is set.
    port.write(active->Compose());
    port.flush();
    ++written;
    // The timer restarts after every write, so a timeout counts from the latest send.
    active->startRetryTimer();
}

void SensorMessageDriver::tick()
{
    // Settling first lets a message that finished without a new frame free the slot and start the
    // next one within this same tick.
    settleIfFinished();
    if (!active)
        sendNext();
    else if (active->wantsToRetry())
        transmit(true);
}

void SensorMessageDriver::readPort()
{
    const QByteArray bytes = port.readAll();
    emit bytesReceived(bytes);
    buffer += bytes;
    while (true) {
        // Both tokens are searched from the buffer's start. A frame runs to the first end token,
        // so any bytes before the start token travel inside that frame.
        const int start = buffer.indexOf(Message::kStartStreamToken);
        const int end = buffer.indexOf(Message::kEndStreamToken);
        if (start < 0 || end < 0)
            break;
        const QByteArray frame = buffer.left(end + Message::kEndStreamToken.size());
        buffer.remove(0, frame.size());
        emit frameReceived(frame);
        if (active) {
            // Every frame is offered; one the active message does not accept is dropped.
            const bool accepted = active->tryToParse(frame);
            // Rescheduled only when the message took the frame, is still live and asks for it.
            // With an empty queue, the same message is dequeued at once and sent again.
            if (accepted && !active->done() && !active->failed() && !active->wantsToAbort()
                && active->reschedule()) {
                // A message that steps on (page by page, burst by burst) goes to the back of
                // the queue and is sent again with a new number.
                queue.enqueue(active);
                ++rescheduled;
                activate(queue.dequeue());
            }
            // Also runs after a reschedule, where it checks the newly activated message.
            settleIfFinished();
        }
    }
}

void SensorMessageDriver::settleIfFinished()
{
    if (!active || !(active->done() || active->failed() || active->wantsToAbort()))
        return;
    Message* finished = active;
    // Cleared before the signal, so a handler that calls send starts its message immediately.
    active = nullptr;
    emit settled(finished);
    // Runs after settled, so listeners see the message before its disposal hook runs.
    finished->disposalHook();
    sendNext();
}

void SensorMessageDriver::sendNext()
{
    if (!queue.isEmpty())
        activate(queue.dequeue());
}

void SensorMessageDriver::activate(Message* message)
{
    active = message;
    // Resend as soon as a retry is due, not at the next tick: on a loaded machine a late tick
    // could let two time-outs pass with one send.
    if (!connectedForRetry.contains(message)) {
        connectedForRetry.insert(message);
        connect(message, &Message::messageTimeout, this, [this, message] {
            if (active == message && message->wantsToRetry())
                transmit(true);
        });
        // Forgets the pointer when the message is destroyed, so a new message at the same address
        // is connected again.
        connect(message, &QObject::destroyed, this,
                [this, message] { connectedForRetry.remove(message); });
    }
    transmit(false);
}
