#include "SensorHost.h"

#include "Communication/InterfaceManagerPC.h"
#include "Communication/LinkTiming.h"
#include "Communication/SerialPortList.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/HrBeltModel.h"
#include "DefaultSettings.h"
#include "TestSession.h"
#include "TestSupport.h"

SensorHost::SensorHost()
    : devices(new DevicesModel)
    , belts(new HrBeltModel)
    , manager(new DeviceManager(nullptr, devices, nullptr, belts))
    , links(new InterfaceManagerPC)
{
    manager->setInterfaceManager(links);
    links->setDeviceManager(manager);
}

SensorHost::~SensorHost()
{
    delete links;
    delete manager;
    qDeleteAll(*devices->getDataList());
    delete devices;
    delete belts;
}

bool SensorHost::prepare(const QString& folder, double timeScale)
{
    TestSupport::useProgramSettings();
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
        entry.vendorIdentifier = SerialPortList::kSensorVendorId;
        entry.productIdentifier = SerialPortList::kSensorProductId;
        ports.append(entry);
    }
    SerialPortList::setSourceForTests([ports] { return ports; });
}
