#pragma once

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothServiceInfo>
#include <QObject>
#include <QString>

// The program's Bluetooth manager: holds the local adapter, runs a device discovery on
// request, reports every discovered sensor (by its name) with btInterfaceFound and answers
// pairing questions. Lives on the main thread for the whole run. Without an adapter or a
// running Bluetooth service a scan ends at once with the agent's error.
class Blueman : public QObject
{
    Q_OBJECT
public:
    explicit Blueman(QObject* parent = nullptr);
    ~Blueman() override;

    // The names the sensors advertise contain "Tessarin" or "Corvente", in exactly that case.
    static bool isSensorName(const QString& name);

    // Switches the adapter on and provides a fresh discovery agent.
    void Init();
    // Starts a discovery; does nothing while one runs.
    void startScan();
    bool scanRunning() const { return scanIsRunning; }
    // Safe from the link thread, where the Bluetooth links ask.
    bool isPaired(quint64 address);
    void startPairing(quint64 address);
    // The adapter is switched on by Init(); links call this before every attempt.
    void powerOn() {}
    int getNumberOfDevices() { return 0; }

signals:
    void btScanStatusChanged();
    void btInterfaceFound(QString Name, quint64 Adress);
    void btScanFinished();

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo& info);
    void discoveryFinished();
    void discoveryFailed(QBluetoothDeviceDiscoveryAgent::Error error);
    void errorHasHappened(QBluetoothLocalDevice::Error error);
    void hostModeStateChanged(QBluetoothLocalDevice::HostMode mode);
    // Diagnostic logging of a service record; nothing feeds it in normal operation.
    void serviceDiscovered(const QBluetoothServiceInfo& serviceInfo);

private:
    void ShutdownDiscovery();
    void printServiceAttributes(const QBluetoothServiceInfo& serviceInfo);

    QBluetoothLocalDevice* localAdapter;
    QBluetoothDeviceDiscoveryAgent* discoveryAgent = nullptr;
    bool scanIsRunning = false;
    // Fixed at construction, so other threads can name the adapter.
    QBluetoothAddress adapterAddress;
};
