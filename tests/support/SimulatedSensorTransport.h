#pragma once

#include "SimulatedSensor.h"

#include <QObject>
#include <QPointer>

// One link of a simulated sensor: moves the host's bytes into the sensor and the sensor's
// bytes out to the host. Subclasses supply the medium (pseudo-terminal, TCP socket).
// unplug() acts like a pulled cable; the sensor pulls it too (Reboot, PowerOff, faults).
class SimulatedSensorTransport : public QObject
{
    Q_OBJECT
public:
    SimulatedSensorTransport(SimulatedSensor* sensor, SimulatedSensor::LinkKind kind,
                             QObject* parent = nullptr);
    ~SimulatedSensorTransport() override;

    SimulatedSensor* sensor() const { return m_sensor; }
    SimulatedSensor::LinkKind kind() const { return m_kind; }
    bool isPlugged() const { return m_link >= 0; }
    // The sensor's number for this link (commandReceived), -1 while unplugged.
    int linkId() const { return m_link; }
    void unplug();

signals:
    void plugged();
    void unplugged();

protected:
    void attach(); // once the medium is open
    void deliver(const QByteArray& fromHost);
    virtual void writeToHost(const QByteArray& bytes) = 0;
    virtual void closeMedium() = 0;

private:
    QPointer<SimulatedSensor> m_sensor;
    SimulatedSensor::LinkKind m_kind;
    int m_link = -1;
};
