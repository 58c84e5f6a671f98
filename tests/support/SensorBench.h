#pragma once

#include "SensorMessageDriver.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"

#include <QSignalSpy>

// A simulated sensor behind its pseudo-terminal and the message driver on the host side, with
// a record of every request the sensor received.
struct SensorBench
{
    SensorBench() : requests(&sensor, &SimulatedSensor::commandReceived) {}

    bool open() { return driver.open(pty.slavePath()); }
    // Sends the message and waits until the driver has settled it.
    bool run(Message* message, int timeoutMs = 20000)
    {
        QSignalSpy settled(&driver, &SensorMessageDriver::settled);
        driver.send(message);
        return settled.wait(timeoutMs);
    }
    // The requests received with that token, as their payloads in order.
    QList<QByteArray> payloadsOf(const QByteArray& token) const
    {
        QList<QByteArray> out;
        for (const QList<QVariant>& call : requests) {
            if (call.at(2).toByteArray() == token)
                out << call.at(3).toByteArray();
        }
        return out;
    }
    // Request numbers with that token, in order.
    QList<quint8> numbersOf(const QByteArray& token) const
    {
        QList<quint8> out;
        for (const QList<QVariant>& call : requests) {
            if (call.at(2).toByteArray() == token)
                out << quint8(call.at(1).toUInt());
        }
        return out;
    }

    SimulatedSensor sensor;
    SimulatedSensorPty pty { &sensor };
    SensorMessageDriver driver;
    QSignalSpy requests;
};
