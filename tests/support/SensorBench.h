#pragma once

#include "SensorMessageDriver.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"

#include <QSignalSpy>

class Message;

// A simulated sensor behind its pseudo-terminal and the message driver on the host side,
// with a record of every command the sensor received (link, number, token, payload).
struct SensorBench
{
    SensorBench();
    bool open() { return driver.open(pty.slavePath()); }
    // Sends the messages in order and waits until the driver has settled them all.
    bool run(const QList<Message*>& messages, int timeoutMs = 20000);
    bool run(Message* message, int timeoutMs = 20000) { return run(QList<Message*>{message}, timeoutMs); }
    // Tokens of the commands received so far, in order.
    QList<QByteArray> receivedTokens() const;
    // The requests received with that token, as their payloads in order.
    QList<QByteArray> payloadsOf(const QByteArray& token) const
    {
        QList<QByteArray> out;
        for (const QList<QVariant>& call : received) {
            if (call.at(2).toByteArray() == token)
                out << call.at(3).toByteArray();
        }
        return out;
    }
    // Request numbers with that token, in order.
    QList<quint8> numbersOf(const QByteArray& token) const
    {
        QList<quint8> out;
        for (const QList<QVariant>& call : received) {
            if (call.at(2).toByteArray() == token)
                out << quint8(call.at(1).toUInt());
        }
        return out;
    }

    SimulatedSensor sensor;
    SimulatedSensorPty pty{&sensor};
    SensorMessageDriver driver;
    QSignalSpy received;
    QSignalSpy& requests = received;
};

// A frame as a sensor sends it: "<msg>", number, token, data, "</msg>\r\n".
QByteArray sensorFrame(quint8 number, const QByteArray& token, const QByteArray& data = {});
// `value` in `width` bytes, most significant first.
QByteArray bigEndian(quint64 value, int width);
// A flash page of the link test pattern: byte i is i & 0xFF.
QByteArray testPatternPage();
