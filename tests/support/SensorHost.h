#pragma once

#include "Communication/SerialPortList.h"

#include <QList>
#include <QString>
#include <QStringList>

class DeviceManager;
class DevicesModel;
class HrBeltModel;
class InterfaceManagerPC;
class KitModel;
class MeasurementController;

// The program's road from its links to the device records, wired as the composition root
// wires it: measurement controller, devices, kit and belt models, device manager and desktop
// interface manager. The
// interface manager scans the USB ports as soon as the event loop runs.
class SensorHost
{
public:
    SensorHost();
    ~SensorHost();
    SensorHost(const SensorHost&) = delete;
    SensorHost& operator=(const SensorHost&) = delete;

    // Settings in the test's home with the program's defaults, a fresh session in `folder`,
    // link intervals scaled by `timeScale`. Call before building a host.
    static bool prepare(const QString& folder, double timeScale);
    // The serial ports the USB scan sees from now on: each with the sensor's USB ids.
    static void listSensorPorts(const QStringList& portNames);
    // `listed` as the system's own list would show it: a pseudo-terminal this process has closed
    // since drops out. Its number is free for any other process to reuse, and a scan that opened
    // it would take that process's port (and its lock) for itself.
    static QList<SerialPortEntry> presentPorts(const QList<SerialPortEntry>& listed);

    MeasurementController* measurements;
    DevicesModel* devices;
    KitModel* kits;
    HrBeltModel* belts;
    DeviceManager* manager;
    InterfaceManagerPC* links;
};
