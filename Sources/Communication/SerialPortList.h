#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// One serial port as the platform lists it.
struct SerialPortEntry
{
    QString portName;
    bool hasIdentifiers = false;
    quint16 vendorIdentifier = 0;
    quint16 productIdentifier = 0;
};

// The serial ports the USB scan and the USB links' presence check look at. The platform's
// list by default; a test can put its own source in place (for example a pseudo-terminal
// listed with the sensor's USB ids).
class SerialPortList
{
public:
    using Source = std::function<QList<SerialPortEntry>()>;

    // USB ids of a Corvente sensor's serial port.
    static constexpr quint16 kSensorVendorId = 0x10C4;
    static constexpr quint16 kSensorProductId = 0x8AE8;

    // Safe from any thread.
    static QList<SerialPortEntry> availablePorts();
    // The listed port of this name; an entry with an empty name when it is not listed.
    static SerialPortEntry find(const QString& portName);
    static bool isSensorPort(const SerialPortEntry& port);
    // Names of the listed ports with the sensor's USB ids, in list order.
    static QStringList sensorPortNames();

    // Test-only: replaces the platform's list; an empty source restores it.
    static void setSourceForTests(Source source);
};
