#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QMutex>
#include <QSet>
#include <QObject>
#include <QString>
#include <QTimer>

class Blueman;
class DeviceManager;
class GetSerial;
class InterfaceModel;
class QSemaphore;
class QThread;
class RemoteInterface;
class WifiReceiver;

// Registry of every link between the host and its sensors, and the only way bytes travel
// between the device manager and the links. New links (USB ports of the periodic scan,
// Bluetooth sensors, WiFi bridge connections) are moved onto one link thread; a link that
// connects is asked for its sensor's serial; a device's writes go out on its connected link of
// lowest rank; received chunks are logged, handed on raw and cut into whole reply frames.
//
// The manager and its maps and buffers live on the main thread; the links are reached only
// through queued invocations on the link thread.
class InterfaceManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString btScanStatus READ btScanStatusString NOTIFY btScanStatusChanged)
public:
    // Bytes a link's receive buffer keeps when no frame completes (a live stream, noise):
    // beyond this the oldest bytes go. Far above the longest reply frame.
    static constexpr int kReceiveBufferLimit = 83968;
    static constexpr int kScanIntervalMs = 5000;

    explicit InterfaceManager(QObject* parent = nullptr);
    ~InterfaceManager() override;

    virtual void writeToDevice(quint64 DeviceSerial, QByteArray Message);
    virtual void writeToInterface(QString InterfaceID, QByteArray Message);
    virtual int numberOfConnectedInterfaces();
    virtual bool btScanStatus();
    virtual QString btScanStatusString();

    // Every connected link is treated as lost; unconnected links stay registered.
    void removeAllInterfaces();
    // Empties the receive buffers of the device's links.
    void clearDeviceDataBuffers(quint64 DeviceSerial);
    // True when both exist and p1 ranks lower (is preferred).
    static bool RemoteInterfaceSlower(RemoteInterface* p1, RemoteInterface* p2);
    void setDeviceManager(DeviceManager* manager) { devManager = manager; }
    // Offers a link's received bytes to its pending serial queries.
    void checkPendingIdMessages(QString InterfaceIdentifier, QByteArray dataReceived);
    // Sets the device online when one of its links is connected, offline otherwise.
    void checkDeviceStillConnected(quint64 deviceSerial);
    InterfaceModel* getInterfaceModel() { return interfaceModel; }
    bool isConnected(QString portName);
    // Whether a connected or an unconnected link has this identifier.
    bool interfaceKnown(QString Identifier);
    // Bytes held for a link, for inspection.
    int bufferedBytes(const QString& InterfaceIdentifier) const;
    // Links that have a receive buffer, for inspection.
    int receiveBufferCount() const { return interfaceDataBuffers.size(); }

public slots:
    virtual void startScan();
    virtual void stopScan();
    void InterfaceDisconnected(QString InterfaceIdentifier);
    void registerBluetoothDevice(quint64 BtAddress, quint64 DeviceSerial);
    virtual void scanBluetoothInterfaces();
    void tryKnownBluetooth();
    void btInterfaceFound(QString name, quint64 address);
    void startPairing(QString BtAddress);
    void tryConnectToDevice(QString DeviceSerialString, QString BluetoothAddressStr = QString(),
                            QString UsbPort = QString());
    void disconnectAllInterfacesOfDevice(QString DeviceSerialString);
    void tryConnectToDevice(quint64 DeviceSerial, QString BluetoothAddressStr = QString(),
                            QString UsbPort = QString());
    // False when a link of that identifier is known: the caller disposes of the new one.
    bool registerNewInterface(RemoteInterface* theInterface);
    void interfaceConnected(QString Identifier);
    void InterfaceFailedToConnect(QString InterfaceIdentifier);
    // Takes everything the link has received since its last delivery and passes it on.
    void deliverReceivedData(QString InterfaceIdentifier);
    // The receive path for one chunk of a link; false for an empty chunk.
    bool transferDataFromInterface(QString InterfaceIdentifier, QByteArray Data);
    void connectAllInterfaces();
    void disconnectAllInterfaces();
    void queryConnectedInterface(QString Identifier);
    void releaseBtConnectionAttemptSemaphore();

signals:
    void btScanStatusChanged();
    void numberOfConnectedInterfacesChanged();

protected:
    // Sensor ports that a disconnect request holds off: the USB scan leaves them alone until
    // they are unlisted (unplugged) or a connect request names them again.
    bool usbPortHeldOff(const QString& portName) const { return heldOffUsbPorts.contains(portName); }
    // Lifts the hold and scans: the links registered for those ports, not yet connected.
    QList<RemoteInterface*> releaseHeldOffUsbPorts(const QStringList& portNames);

    QThread* interfaceWorkerThread = nullptr;
    DeviceManager* devManager = nullptr;
    QMap<QString, RemoteInterface*> UnconnectedRemoteInterfaces;
    QMap<QString, RemoteInterface*> ConnectedInterfaces;
    // Among the links of one serial the most recently mapped comes first.
    QMultiMap<quint64, RemoteInterface*> DeviceInterfaceMap;
    QMap<RemoteInterface*, quint64> InterfaceDeviceMap;
    QList<GetSerial*> getSerialMessageList;
    QTimer enumerationTimer;
    QMap<QString, QByteArray*> interfaceDataBuffers;
    bool writeLog = true;
    bool writeInLog = true;
    bool writeOutLog = true;
    Blueman* blueman = nullptr;
    WifiReceiver* wifiReceiver = nullptr;
    QMutex DeviceDataBufferMutex;
    InterfaceModel* interfaceModel = nullptr;
    QSemaphore* btConnectionAttemptSema = nullptr;
    // Held-off port name to the serial last identified on it (0 when never identified).
    QMap<QString, quint64> heldOffUsbPorts;
    // Ports whose connected link went away: the system may list them for a while after the
    // sensor was unplugged, and the scan's new links then cannot open them. That is no failure
    // to connect but the loss already reported; the scan forgets ports that are unlisted.
    QSet<QString> lostUsbPorts;

private:
    QByteArray* interfaceDataBuffer(QString Identifier);
    void addDeviceInterfaceMap(RemoteInterface* theInterface, quint64 DeviceSerial);
    void removeInterfaceMap(RemoteInterface* theInterface, quint64 DeviceSerial);
    void getBtConnectionAttemptSemaphore();
    // Where the frame that begins at `start` ends when it is the reply a pending request of the
    // device (or the link's serial query) waits for: its end token position, -2 while it is
    // incomplete, -1 when no pending request knows it.
    int pendingReplyEnd(quint64 DeviceSerial, const QString& Identifier, const QByteArray& buffer,
                        int start) const;
    void sendSerialQuery(GetSerial* query);
    void dropSerialQuery(GetSerial* query);
    void dropSerialQueries(const QString& Identifier);
    void logChunk(const QString& Identifier, const QByteArray& bytes, bool incoming);
    void invokeConnect(RemoteInterface* theInterface);
};
