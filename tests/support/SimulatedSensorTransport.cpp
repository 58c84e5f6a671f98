/*
 * Holds the sensor side of one link. attach() asks the sensor for a link number, and the sensor's
 * outgoing bytes and drop requests are acted on only when they carry that number. unplug()
 * detaches the sensor before closing the medium, so nothing reaches the sensor during the close.
 */
#include "SimulatedSensorTransport.h"

SimulatedSensorTransport::SimulatedSensorTransport(SimulatedSensor* sensor,
                                                   SimulatedSensor::LinkKind kind, QObject* parent)
    : QObject(parent)
    , m_sensor(sensor)
    , m_kind(kind)
{
    connect(sensor, &SimulatedSensor::outgoing, this, [this](int link, const QByteArray& bytes) {
        if (link == m_link)
            writeToHost(bytes);
    });
    connect(sensor, &SimulatedSensor::linkDropRequested, this, [this](int link) {
        if (link == m_link)
            unplug();
    });
}

SimulatedSensorTransport::~SimulatedSensorTransport()
{
    // Subclasses close their medium in their own destructor; only the sensor side is left.
    if (m_sensor && m_link >= 0)
        m_sensor->detachLink(m_link);
}

void SimulatedSensorTransport::attach()
{
    // A repeated attach keeps the first link number and does not emit plugged again.
    if (m_link >= 0 || !m_sensor)
        return;
    m_link = m_sensor->attachLink(m_kind);
    emit plugged();
}

void SimulatedSensorTransport::unplug()
{
    if (m_link < 0)
        return;
    if (m_sensor)
        m_sensor->detachLink(m_link);
    m_link = -1;
    closeMedium();
    emit unplugged();
}

void SimulatedSensorTransport::deliver(const QByteArray& fromHost)
{
    if (m_link >= 0 && m_sensor)
        m_sensor->receive(m_link, fromHost);
}
