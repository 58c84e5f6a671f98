/*
 * Runs messages through the host-side driver and waits until each has settled. It also reads back
 * the commands the simulated sensor recorded and builds the sensor frames and byte patterns tests
 * compare against.
 */
#include "SensorBench.h"

#include "Communication/Messages/Message.h"

#include <QDeadlineTimer>

// The spy is bound to sensor, which is declared and built before it, so every command from
// construction on is recorded.
SensorBench::SensorBench() : received(&sensor, &SimulatedSensor::commandReceived)
{
    // Registered so the spied settled signal can store its Message* argument.
    qRegisterMetaType<Message*>();
}

bool SensorBench::run(const QList<Message*>& messages, int timeoutMs)
{
    // Created before the first send so no settlement is missed.
    QSignalSpy settled(&driver, &SensorMessageDriver::settled);
    for (Message* m : messages)
        driver.send(m);
    QDeadlineTimer deadline(timeoutMs);
    while (settled.count() < messages.size()) {
        // Each wait lasts at most the remaining time and at least 1 ms. On expiry the result still
        // reports whether all messages settled.
        if (deadline.hasExpired() || !settled.wait(int(qMax<qint64>(1, deadline.remainingTime()))))
            return settled.count() >= messages.size();
    }
    return true;
}

QList<QByteArray> SensorBench::receivedTokens() const
{
    QList<QByteArray> tokens;
    for (const QList<QVariant>& call : received)
        tokens << call.at(2).toByteArray();
    return tokens;
}

QByteArray sensorFrame(quint8 number, const QByteArray& token, const QByteArray& data)
{
    return Message::kStartStreamToken + char(number) + token + data + Message::kEndStreamToken;
}

QByteArray bigEndian(quint64 value, int width)
{
    QByteArray out;
    // For example, bigEndian(0x0102, 3) gives the bytes 00 01 02.
    for (int i = width - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

QByteArray testPatternPage()
{
    QByteArray page(2048, '\0');
    for (int i = 0; i < page.size(); ++i)
        page[i] = char(i & 0xFF);
    return page;
}
