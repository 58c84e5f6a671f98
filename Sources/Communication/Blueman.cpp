/*
 * Holds the local adapter and one discovery agent at a time, and reports sensors found by a scan.
 * startScan calls Init(), which powers the adapter and replaces any previous agent, then marks the
 * scan running and starts the agent. A discovered device whose name passes isSensorName is
 * forwarded as btInterfaceFound. A scan ends in discoveryFinished, reached through the agent's
 * finished or canceled signal, or through discoveryFailed when the agent has stopped on an error.
 * discoveryFinished clears scanIsRunning, emits the status and finished signals, and disposes of
 * the agent with ShutdownDiscovery. isPaired can be asked from other threads and uses the stored
 * adapterAddress for them.
 */
#include "Blueman.h"

#include <QMetaEnum>
#include <QThread>
#include <QtDebug>

namespace {
// Gives the Q_ENUM key of a value for logs, or "unknown" when the value has no key.
template <typename E>
const char* enumName(E value)
{
    const char* key = QMetaEnum::fromType<E>().valueToKey(int(value));
    return key ? key : "unknown";
}
} // namespace

Blueman::Blueman(QObject* parent) : QObject(parent)
{
    qDebug() << "Linux version of blueman";
    localAdapter = new QBluetoothLocalDevice(this);
    // Copied once, so isPaired on another thread never touches localAdapter.
    adapterAddress = localAdapter->address();
    connect(localAdapter, &QBluetoothLocalDevice::hostModeStateChanged, this, &Blueman::hostModeStateChanged);
    discoveryAgent = nullptr;
    // Init() already builds an agent here; startScan replaces it before the first scan.
    Init();
    scanIsRunning = false;
}

Blueman::~Blueman() = default;

bool Blueman::isSensorName(const QString& name)
{
    return name.contains(QLatin1String("Tessarin"), Qt::CaseSensitive)
        || name.contains(QLatin1String("Corvente"), Qt::CaseSensitive);
}

// Each call builds a new agent with fresh connections. The adapter's error signal uses
// UniqueConnection because the adapter object persists across calls, and without it the handler
// would be connected once more on each scan.
void Blueman::Init()
{
    localAdapter->powerOn();
    // The agent made by the constructor, or by a scan that never ran, is not needed any more.
    if (discoveryAgent)
        ShutdownDiscovery();
    discoveryAgent = new QBluetoothDeviceDiscoveryAgent(localAdapter->address(), this);
    connect(discoveryAgent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &Blueman::deviceDiscovered);
    connect(discoveryAgent, &QBluetoothDeviceDiscoveryAgent::finished, this, &Blueman::discoveryFinished);
    // A canceled scan ends through the same path as a finished one.
    connect(discoveryAgent, &QBluetoothDeviceDiscoveryAgent::canceled, this, &Blueman::discoveryFinished);
    connect(discoveryAgent, QOverload<QBluetoothDeviceDiscoveryAgent::Error>::of(&QBluetoothDeviceDiscoveryAgent::error),
            this, &Blueman::discoveryFailed);
    connect(localAdapter, &QBluetoothLocalDevice::error, this, &Blueman::errorHasHappened, Qt::UniqueConnection);
}

void Blueman::startScan()
{
    if (scanIsRunning)
        return;
    Init();
    // Running before the agent starts: an agent without adapter fails inside start(), and
    // that failure ends the scan.
    scanIsRunning = true;
    emit btScanStatusChanged();
    // start() may end the scan within the call: a failing agent leads through discoveryFailed and
    // discoveryFinished to ShutdownDiscovery, which clears discoveryAgent. The saved pointer tells
    // whether the agent is still current afterwards.
    QBluetoothDeviceDiscoveryAgent* agent = discoveryAgent;
    agent->start();
    if (agent == discoveryAgent)
        qDebug() << " discovery agent started. ";
}

// Counts Paired and AuthorizedPaired; every other status answers false.
bool Blueman::isPaired(quint64 address)
{
    const QBluetoothAddress peer(address);
    // The adapter object belongs to this thread; another thread asks through its own object.
    const QBluetoothLocalDevice::Pairing pairing = QThread::currentThread() == thread()
        ? localAdapter->pairingStatus(peer)
        : QBluetoothLocalDevice(adapterAddress).pairingStatus(peer);
    return pairing == QBluetoothLocalDevice::Paired || pairing == QBluetoothLocalDevice::AuthorizedPaired;
}

void Blueman::startPairing(quint64 address)
{
    // Only asks for pairing; the result is not followed here, and isPaired reads it later.
    localAdapter->requestPairing(QBluetoothAddress(address), QBluetoothLocalDevice::Paired);
}

void Blueman::deviceDiscovered(const QBluetoothDeviceInfo& info)
{
    // The address goes out as a 64-bit number, the form the BTinterface constructor takes.
    const quint64 address = info.address().toUInt64();
    const QString addressText = info.address().toString();
    const QString name = info.name();
    qDebug() << " found new device with name: " << name << " and adress: " << addressText;
    if (isSensorName(name))
        emit btInterfaceFound(name, address);
}

void Blueman::discoveryFinished()
{
    // finished, canceled and a failure can each lead here; only the first one while the scan runs
    // has any effect.
    if (!scanIsRunning)
        return;
    scanIsRunning = false;
    emit btScanStatusChanged();
    qDebug() << "Bluetooth device discovery finished";
    ShutdownDiscovery();
    emit btScanFinished();
}

void Blueman::discoveryFailed(QBluetoothDeviceDiscoveryAgent::Error error)
{
    // sender() is null when the slot is called directly; the log and the end check then skip the
    // agent.
    auto* agent = qobject_cast<QBluetoothDeviceDiscoveryAgent*>(sender());
    qWarning() << " Bluetooth device discovery failed: " << enumName(error)
               << (agent ? agent->errorString() : QString());
    // An agent that has stopped on its error sends neither finished() nor canceled().
    if (agent && agent == discoveryAgent && !agent->isActive())
        discoveryFinished();
}

void Blueman::ShutdownDiscovery()
{
    // The field is cleared before the agent is touched, so any check during stop() sees no current
    // agent. Disconnecting from this object keeps a late finished or error from reaching the
    // slots.
    QBluetoothDeviceDiscoveryAgent* agent = discoveryAgent;
    discoveryAgent = nullptr;
    if (!agent)
        return;
    agent->disconnect(this);
    agent->stop();
    // This may run inside one of the agent's own notifications.
    agent->deleteLater();
}

void Blueman::errorHasHappened(QBluetoothLocalDevice::Error error)
{
    qDebug() << " Error has happened. " << enumName(error);
}

void Blueman::hostModeStateChanged(QBluetoothLocalDevice::HostMode mode)
{
    Q_UNUSED(mode)
}

void Blueman::serviceDiscovered(const QBluetoothServiceInfo& serviceInfo)
{
    // Logs attributes only when the device name is a sensor name and the service name contains one
    // of the serial-port markers.
    const QString deviceName = serviceInfo.device().name();
    const QString serviceName = serviceInfo.attribute(QBluetoothServiceInfo::ServiceName).toString();
    const bool foundPW = isSensorName(deviceName);
    const bool foundSPP = serviceName.contains(QLatin1String("SPP"), Qt::CaseSensitive)
        || serviceName.contains(QLatin1String("Serial Port Profile"), Qt::CaseSensitive);
    qDebug() << " service discovered, device name: " << deviceName;
    qDebug() << " service discovered, service name: " << serviceName;
    qDebug() << " foundPW: " << foundPW;
    qDebug() << " foundSPP: " << foundSPP;
    if (foundPW && foundSPP) {
        qDebug() << " Found Bluetooth Tessarin: " << deviceName;
        qDebug() << "======================== BT attributes: =================================";
        printServiceAttributes(serviceInfo);
    }
}

void Blueman::printServiceAttributes(const QBluetoothServiceInfo& serviceInfo)
{
    const QList<quint16> ids = serviceInfo.attributes();
    for (quint16 id : ids)
        qDebug() << " ServiceInfo has Attribute: " << id << " with value: " << serviceInfo.attribute(id);
    qDebug() << " ServiceInfo: " << serviceInfo;
}
