#pragma once

#include "SimulatedSensorTransport.h"

#include <QMutex>
#include <QPointer>

#include <functional>

class BTinterface;
class Blueman;
class SensorBtSocket;

// The sensor's Bluetooth link without an adapter: createLink() gives a Bluetooth link whose
// RFCOMM socket carries the bytes to and from this simulated sensor. The link and its socket
// live on the interface manager's link thread, the sensor on the test's thread; bytes cross by
// queued calls. Connecting the link plugs the sensor side in; unplug() drops the connection
// as a sensor walking out of range does.
class SimulatedSensorBt : public SimulatedSensorTransport
{
    Q_OBJECT
public:
    SimulatedSensorBt(SimulatedSensor* sensor, quint64 address, QObject* parent = nullptr);
    ~SimulatedSensorBt() override;

    // A new link object for registration with the interface manager; the caller owns it.
    BTinterface* createLink(Blueman* blueman);
    quint64 address() const { return m_address; }

    // Called from the socket on the link thread.
    void socketCreated(SensorBtSocket* socket);
    void socketConnecting();
    void socketWrote(const QByteArray& bytes);
    void socketClosed();

protected:
    void writeToHost(const QByteArray& bytes) override;
    void closeMedium() override;

private:
    // Runs `call` on the link thread while the socket exists.
    void toSocket(const std::function<void(SensorBtSocket*)>& call);

    quint64 m_address;
    mutable QMutex m_socketMutex;
    QPointer<SensorBtSocket> m_socket;
};
