/*
 * Implements the desktop scan for sensor USB ports. startScan sets the timer interval and runs one
 * scan at once. Each scan first forgets held-off and lost ports that are no longer listed. It then
 * registers a new USB link for every listed sensor port that is neither known nor held off.
 */
#include "Communication/InterfaceManagerPC.h"

#include "Communication/SerialPortList.h"
#include "Communication/USBinterface.h"

#include <algorithm>

InterfaceManagerPC::InterfaceManagerPC(QObject* parent) : InterfaceManager(parent) {}

void InterfaceManagerPC::startScan()
{
    enumerationTimer.setInterval(kScanIntervalMs);
    scanUSB();
}

void InterfaceManagerPC::scanUSB()
{
    const QList<SerialPortEntry> ports = SerialPortList::availablePorts();
    // A held-off port that is no longer listed was unplugged: plugging it in connects again.
    for (const QString& held : heldOffUsbPorts.keys()) {
        const bool listed = std::any_of(ports.cbegin(), ports.cend(), [&held](const SerialPortEntry& port) {
            return port.portName == held;
        });
        if (!listed)
            heldOffUsbPorts.remove(held);
    }
    // Iterates over a copy because names are removed from lostUsbPorts inside the loop.
    const QSet<QString> lost = lostUsbPorts;
    for (const QString& name : lost) {
        const bool listed = std::any_of(ports.cbegin(), ports.cend(), [&name](const SerialPortEntry& port) {
            return port.portName == name;
        });
        if (!listed)
            lostUsbPorts.remove(name);
    }

    for (const SerialPortEntry& port : ports) {
        if (!SerialPortList::isSensorPort(port) || interfaceKnown(port.portName)
            || usbPortHeldOff(port.portName))
            continue;
        auto* link = new USBinterface(port.portName);
        // A refused link means its identifier is already registered, so the new object is disposed
        // of here.
        if (!registerNewInterface(link))
            link->deleteLater();
    }
}
