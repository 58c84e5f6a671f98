#pragma once

#include "SimulatedSensorTransport.h"

class QSocketNotifier;

// The sensor's USB serial port as a pseudo-terminal pair: the code under test opens
// slavePath() with QSerialPort, the sensor sits on the master side. The pair is raw
// (no echo, no line-end translation). unplug() closes it, which the host sees as a lost
// device; plug() opens a fresh pair under a new path, like a sensor plugged in again.
class SimulatedSensorPty : public SimulatedSensorTransport
{
    Q_OBJECT
public:
    explicit SimulatedSensorPty(SimulatedSensor* sensor,
                                SimulatedSensor::LinkKind kind = SimulatedSensor::LinkUsb,
                                QObject* parent = nullptr);
    ~SimulatedSensorPty() override;

    bool plug();
    QString slavePath() const { return m_slavePath; }

protected:
    void writeToHost(const QByteArray& bytes) override;
    void closeMedium() override;

private:
    void readMaster();
    void flushPending();

    int m_master = -1;
    int m_slave = -1; // kept open so the master never reads end-of-file between host opens
    QString m_slavePath;
    QSocketNotifier* m_reader = nullptr;
    QSocketNotifier* m_writer = nullptr;
    QByteArray m_pending;
    int m_sent = 0; // bytes of m_pending already written
    bool m_flushPosted = false;
};
