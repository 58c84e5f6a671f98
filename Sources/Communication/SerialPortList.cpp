/*
 * Lists serial ports from Qt's QSerialPortInfo or, once a test has installed one, from a
 * replacement source. Lookups by name and by the sensor's USB ids run over whichever list is
 * current. Each query copies the mutex-guarded source and builds the list again, so nothing is
 * cached between calls.
 */
#include "SerialPortList.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSerialPortInfo>

namespace {
QMutex sourceMutex;
SerialPortList::Source testSource;

QList<SerialPortEntry> platformPorts()
{
    QList<SerialPortEntry> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos) {
        SerialPortEntry entry;
        entry.portName = info.portName();
        // Both ids must be present; otherwise isSensorPort rejects the entry whatever the id
        // fields hold.
        entry.hasIdentifiers = info.hasVendorIdentifier() && info.hasProductIdentifier();
        entry.vendorIdentifier = info.vendorIdentifier();
        entry.productIdentifier = info.productIdentifier();
        ports.append(entry);
    }
    return ports;
}
} // namespace

QList<SerialPortEntry> SerialPortList::availablePorts()
{
    Source source;
    {
        QMutexLocker locker(&sourceMutex);
        // Copied under the lock and called after it, so the source never runs while the mutex is
        // held and a concurrent replacement cannot change it mid-call.
        source = testSource;
    }
    return source ? source() : platformPorts();
}

SerialPortEntry SerialPortList::find(const QString& portName)
{
    const QList<SerialPortEntry> ports = availablePorts();
    for (const SerialPortEntry& port : ports)
        if (!portName.isEmpty() && port.portName == portName)
            return port;
    return SerialPortEntry();
}

bool SerialPortList::isSensorPort(const SerialPortEntry& port)
{
    return port.hasIdentifiers && port.vendorIdentifier == kSensorVendorId
        && port.productIdentifier == kSensorProductId;
}

QStringList SerialPortList::sensorPortNames()
{
    QStringList names;
    const QList<SerialPortEntry> ports = availablePorts();
    for (const SerialPortEntry& port : ports)
        if (isSensorPort(port))
            names.append(port.portName);
    return names;
}

void SerialPortList::setSourceForTests(Source source)
{
    QMutexLocker locker(&sourceMutex);
    testSource = std::move(source);
}
