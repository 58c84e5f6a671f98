/*
 * Builds the program's device-side object graph in the order its constructors need, registers the
 * pieces with each other, and tears them down in reverse order. The static helpers set up
 * settings, the session and link timing before a host exists. They also replace the USB port
 * listing with named pseudo-terminals that drop out of the list once unplugged in this process.
 */
#include "SensorHost.h"

#include "Communication/InterfaceManagerPC.h"
#include "Communication/LinkTiming.h"
#include "Communication/SerialPortList.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/KitModel.h"
#include "DefaultSettings.h"
#include "TestSession.h"
#include "TestSupport.h"
#include "UnlockedPty.h"

// Kits need devices and measurements, and the manager needs all four earlier members, so the
// members' declaration order matters here.
SensorHost::SensorHost()
    : measurements(new MeasurementController)
    , devices(new DevicesModel)
    , kits(CorvenFactory::getKitModel(false, devices, measurements))
    , belts(new HrBeltModel)
    , manager(new DeviceManager(measurements, devices, kits, belts))
    , links(new InterfaceManagerPC)
{
    kits->registerDevManager(manager);
    manager->setInterfaceManager(links);
    devices->setMesurementController(measurements);
    links->setDeviceManager(manager);
    // Firmware lookups by serial (record format of uploaded pages) read the device list, as in
    // the program.
    if (!CorvenHelper::getInstance()->getDevicesModel())
        CorvenHelper::getInstance()->setDevicesModel(devices);
}

SensorHost::~SensorHost()
{
    // Clears the shared devices model only if it is this host's, so a model set elsewhere is left
    // in place.
    if (CorvenHelper::getInstance()->getDevicesModel() == devices)
        CorvenHelper::getInstance()->setDevicesModel(nullptr);
    // Dependents are deleted before what they refer to: links and manager first, measurements
    // last.
    delete links;
    delete manager;
    delete kits;
    // The device records in the list are deleted explicitly before the model itself.
    qDeleteAll(*devices->getDataList());
    delete devices;
    delete belts;
    delete measurements;
}

bool SensorHost::prepare(const QString& folder, double timeScale)
{
    TestSupport::useProgramSettings();
    // Stops on a session failure, after settings have been switched but before defaults and timing
    // are touched.
    if (!TestSession::use(folder))
        return false;
    setupDefaultSettings();
    LinkTiming::setTimeScaleForTests(timeScale);
    return true;
}

void SensorHost::listSensorPorts(const QStringList& portNames)
{
    QList<SerialPortEntry> ports;
    for (const QString& name : portNames) {
        SerialPortEntry entry;
        entry.portName = name;
        entry.hasIdentifiers = true;
        // Every listed port carries the sensor's vendor and product ids, so the scan treats each
        // one as a sensor.
        entry.vendorIdentifier = SerialPortList::kSensorVendorId;
        entry.productIdentifier = SerialPortList::kSensorProductId;
        ports.append(entry);
    }
    // The lambda holds a copy of the list and checks presence on every scan, so a port unplugged
    // later vanishes from the next scan.
    SerialPortList::setSourceForTests([ports] { return presentPorts(ports); });
}

QList<SerialPortEntry> SensorHost::presentPorts(const QList<SerialPortEntry>& listed)
{
    QList<SerialPortEntry> present;
    for (const SerialPortEntry& entry : listed) {
        if (!ptyUnpluggedHere(entry.portName))
            present.append(entry);
    }
    return present;
}
