/*
 * Keeps every sensor link keyed by its identifier text: in UnconnectedRemoteInterfaces until it
 * reports a connection, and in ConnectedInterfaces after that. It also maps links to device
 * serials both ways. Links arrive from Blueman discovery, from the WiFi receiver or from
 * registerBluetoothDevice; registerNewInterface wires their signals, hands them to the one shared
 * worker thread and queues init(). After didConnect, a GetSerial query is resent until the
 * received bytes answer it with the device serial, which then fills the maps and the device
 * manager. Received bytes collect in a buffer for each identifier under DeviceDataBufferMutex and
 * are cut into frames at start and end tokens. Writes go to the connected link with the lowest
 * Rank. On didDisconnect, Bluetooth links return to the unconnected set and all other links are
 * deleted.
 */
#include "Communication/InterfaceManager.h"

#include "Communication/BTinterface.h"
#include "Communication/Blueman.h"
#include "Communication/Messages/GetSerial.h"
#include "Communication/Network/WifiInterface.h"
#include "Communication/Network/WifiReceiver.h"
#include "Communication/RemoteInterface.h"
#include "Controller/DeviceManager.h"
#include "Controller/MessageLists.h"
#include "CorvenHelper.h"
#include "Datalayer/CorventeDevice.h"
#include "Datalayer/InterfaceItem.h"
#include "Datalayer/InterfaceModel.h"
#include "Datalayer/Store.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "TypedSetting.h"

#include <QDataStream>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QtDebug>

#include <algorithm>

namespace {
// Written after every logged chunk, so a log file can be split back into the chunks as they were
// sent or received.
const QByteArray kLogSeparator = QByteArrayLiteral("||||");
constexpr int kBtAttemptReleaseMs = 2000;

// Read afresh on every call, so a changed setting counts from the next call on.
bool setting(const char* key)
{
    return TypedSetting::readBool(QString::fromLatin1(key));
}

void progress(const QString& text, double value)
{
    NotificationHub::instance()->sendProgressConnection(text, value);
}

void writeRaw(QDataStream* stream, const QByteArray& bytes)
{
    // A log that is not open returns a null stream and is skipped.
    if (!stream)
        return;
    stream->writeRawData(bytes.constData(), bytes.size());
    stream->writeRawData(kLogSeparator.constData(), kLogSeparator.size());
}
} // namespace

InterfaceManager::InterfaceManager(QObject* parent) : QObject(parent)
{
    blueman = new Blueman(this);
    connect(blueman, &Blueman::btScanStatusChanged, this, &InterfaceManager::btScanStatusChanged);
    connect(blueman, &Blueman::btInterfaceFound, this, &InterfaceManager::btInterfaceFound);

    if (setting("Network/WifiReceiverActive")) {
        wifiReceiver = new WifiReceiver(this);
        // WiFi links go through the same registration as the others; a rejected one, such as a
        // duplicate identifier, is deleted later.
        connect(wifiReceiver, &WifiReceiver::newWifiInterFace, this, [this](RemoteInterface* link) {
            if (!registerNewInterface(link))
                link->deleteLater();
        });
    }

    // The three log flags are read only here, so logChunk keeps the values from construction.
    writeLog = setting("Logging/WriteCommLog");
    writeInLog = setting("Logging/WriteInCommLog");
    writeOutLog = setting("Logging/WriteOutCommLog");

    interfaceModel = new InterfaceModel(this);

    // The first scan runs as soon as the event loop does.
    enumerationTimer.setInterval(1);
    connect(&enumerationTimer, &QTimer::timeout, this, &InterfaceManager::startScan);
    // startScan raises the interval to kScanIntervalMs on its first timeout.
    enumerationTimer.start();

    btConnectionAttemptSema = new QSemaphore(1);

    // One unparented thread is shared by all links; the destructor stops and deletes it.
    interfaceWorkerThread = new QThread;
    interfaceWorkerThread->start(QThread::InheritPriority);
}

InterfaceManager::~InterfaceManager()
{
    qDebug() << " Interface manager destructor.";
    // The timer stops first, so no scan runs during teardown. removeAllInterfaces then treats
    // every connected link as disconnected, before the remaining queries and links are disposed
    // of.
    enumerationTimer.stop();
    removeAllInterfaces();
    for (GetSerial* query : qAsConst(getSerialMessageList))
        query->discard();
    getSerialMessageList.clear();
    // The remaining links go with their thread.
    for (RemoteInterface* link : qAsConst(UnconnectedRemoteInterfaces))
        link->deleteLater();
    UnconnectedRemoteInterfaces.clear();
    // The thread is stopped and joined before the buffers are freed, so no link code is still
    // running on it when they go.
    interfaceWorkerThread->quit();
    interfaceWorkerThread->wait();
    delete interfaceWorkerThread;
    qDeleteAll(interfaceDataBuffers);
    delete btConnectionAttemptSema;
}

// ---------------------------------------------------------------------------------------------
// Simple operations

int InterfaceManager::numberOfConnectedInterfaces()
{
    return ConnectedInterfaces.size();
}

bool InterfaceManager::isConnected(QString portName)
{
    return ConnectedInterfaces.contains(portName);
}

bool InterfaceManager::interfaceKnown(QString Identifier)
{
    return ConnectedInterfaces.contains(Identifier) || UnconnectedRemoteInterfaces.contains(Identifier);
}

int InterfaceManager::bufferedBytes(const QString& InterfaceIdentifier) const
{
    // Asks without creating a buffer, unlike interfaceDataBuffer.
    const QByteArray* buffer = interfaceDataBuffers.value(InterfaceIdentifier, nullptr);
    return buffer ? buffer->size() : 0;
}

bool InterfaceManager::btScanStatus()
{
    return blueman->scanRunning();
}

QString InterfaceManager::btScanStatusString()
{
    qDebug() << " request status ....";
    return CorvenHelper::boolToScanStatusString(btScanStatus());
}

void InterfaceManager::scanBluetoothInterfaces()
{
    if (!blueman->scanRunning())
        blueman->startScan();
}

void InterfaceManager::startPairing(QString BtAddress)
{
    blueman->startPairing(Helper::quint64FromHexString(BtAddress));
}

void InterfaceManager::startScan()
{
    enumerationTimer.setInterval(kScanIntervalMs);
    if (setting("AutoConnectAllBluetoothDevices"))
        tryKnownBluetooth();
}

void InterfaceManager::stopScan()
{
    enumerationTimer.stop();
}

void InterfaceManager::tryKnownBluetooth() {}

bool InterfaceManager::RemoteInterfaceSlower(RemoteInterface* p1, RemoteInterface* p2)
{
    // Orders by ascending Rank; a null entry never comes first.
    return p1 && p2 && p1->Rank() < p2->Rank();
}

// ---------------------------------------------------------------------------------------------
// Registration

bool InterfaceManager::registerNewInterface(RemoteInterface* theInterface)
{
    // Returns false for a null link or an identifier already known in either map; the caller owns
    // a rejected link and deletes it.
    if (!theInterface)
        return false;
    const bool autoWifi = setting("Interfaces/AutoConnectWifi");
    const bool autoBluetooth = setting("Interfaces/AutoConnectBluetooth");
    const bool autoUsb = setting("Interfaces/AutoConnectUsb");
    const QString id = theInterface->identifier();
    if (interfaceKnown(id))
        return false;
    const RemoteInterface::interfaceType kind = theInterface->type();
    // A Bluetooth link is announced to the device manager by its address before any serial is
    // known.
    if (kind == RemoteInterface::Bluetooth && devManager)
        devManager->addDeviceByBtAddress(id);
    UnconnectedRemoteInterfaces.insert(id, theInterface);
    // Links live on the worker thread, so their signals are queued to this thread;
    // UniqueConnection keeps a second registration from doubling each slot call.
    const auto unique = Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection);
    connect(theInterface, &RemoteInterface::didConnect, this, &InterfaceManager::interfaceConnected, unique);
    connect(theInterface, &RemoteInterface::didDisconnect, this,
            &InterfaceManager::InterfaceDisconnected, unique);
    connect(theInterface, &RemoteInterface::failedToConnect, this,
            &InterfaceManager::InterfaceFailedToConnect, unique);
    connect(theInterface, &RemoteInterface::receivedDataPending, this,
            &InterfaceManager::deliverReceivedData, unique);
    theInterface->setAutoConnect((kind == RemoteInterface::USB && autoUsb)
                                 || (kind == RemoteInterface::WLAN && autoWifi)
                                 || (kind == RemoteInterface::Bluetooth && autoBluetooth));
    // Handed to its thread only now: a thread still starting runs init() from its started
    // signal at once, and that init() must see the auto-connect choice and reach our slots.
    theInterface->registerWorkerThread(interfaceWorkerThread, id + QStringLiteral("_Thread"));
    // Queued, so init() runs on the worker thread after the thread change.
    QMetaObject::invokeMethod(theInterface, "init", Qt::QueuedConnection);
    return true;
}

void InterfaceManager::btInterfaceFound(QString name, quint64 address)
{
    qDebug() << "  new bt interface " << name << " address: " << address;
    // The model item is added once per address, even when a link for it already exists.
    if (!interfaceModel->getInterfaceItem(address))
        interfaceModel->prependItem(new InterfaceItem(address, name, blueman));
    // This check only saves building a link; registerNewInterface checks again by the link's own
    // identifier.
    if (interfaceKnown(QString::number(address, 16)))
        return;
    auto* link = new BTinterface(address, blueman);
    if (!registerNewInterface(link))
        link->deleteLater();
}

void InterfaceManager::registerBluetoothDevice(quint64 BtAddress, quint64 DeviceSerial)
{
    if (interfaceKnown(QString::number(BtAddress, 16)))
        return;
    auto* link = new BTinterface(BtAddress, blueman);
    // The serial is mapped at once, so tryConnectToDevice finds this link by serial before any
    // GetSerial reply.
    if (registerNewInterface(link))
        addDeviceInterfaceMap(link, DeviceSerial);
    else
        link->deleteLater();
}

// ---------------------------------------------------------------------------------------------
// Connection and identification

void InterfaceManager::interfaceConnected(QString Identifier)
{
    progress(QStringLiteral("Interface connected: ") + Identifier, 1.0);
    // Leaving lostUsbPorts makes a later failure of this port be reported again.
    lostUsbPorts.remove(Identifier);
    queryConnectedInterface(Identifier);
}

void InterfaceManager::queryConnectedInterface(QString Identifier)
{
    RemoteInterface* link = UnconnectedRemoteInterfaces.value(Identifier, nullptr);
    if (!link) {
        qCDebug(cvBT) << " Tried to query interface which was not found in unconnected interfaces: "
                      << Identifier;
        return;
    }
    // A link that reports connected but no longer is stays in the unconnected set, and no query is
    // sent.
    if (!link->isConnected())
        return;
    qDebug() << " interface " + Identifier + " connected.";
    ConnectedInterfaces.insert(Identifier, link);
    UnconnectedRemoteInterfaces.remove(Identifier);

    // The query is resent on its own timer until it is answered or gives up.
    auto* query = new GetSerial(Identifier);
    // The lambdas capture the raw query. sendSerialQuery and dropSerialQuery both check list
    // membership, so a signal from a query already dropped does nothing.
    connect(query, &Message::messageTimeout, this, [this, query] { sendSerialQuery(query); });
    connect(query, &Message::messageFailed, this, [this, query] { dropSerialQuery(query); });
    getSerialMessageList.append(query);
    query->setIsARetry(false);
    writeToInterface(Identifier, query->Compose());
    query->startRetryTimer();
}

void InterfaceManager::sendSerialQuery(GetSerial* query)
{
    // Also ignores a timeout of a query that is no longer listed, for example one dropped when its
    // link disconnected.
    if (!query->wantsToRetry() || !getSerialMessageList.contains(query))
        return;
    query->setIsARetry(true);
    writeToInterface(query->getInterfaceIdentifier(), query->Compose());
    query->startRetryTimer();
}

void InterfaceManager::dropSerialQuery(GetSerial* query)
{
    // removeOne fails for a query already dropped, which makes a second call a no-op.
    if (!getSerialMessageList.removeOne(query))
        return;
    const QString identifier = query->getInterfaceIdentifier();
    qDebug() << " Serial query given up on interface " << identifier;
    query->disconnect(this);
    query->discard();
    // Open but never identified, the link would stay connected to no device for good, as
    // nothing asks again: it is closed, and the next scan or connect asks anew.
    RemoteInterface* link = ConnectedInterfaces.value(identifier, nullptr);
    if (link && !InterfaceDeviceMap.contains(link)) {
        qDebug() << " Interface " << identifier << " did not tell its serial, closing it.";
        QMetaObject::invokeMethod(link, "doDisconnect", Qt::QueuedConnection);
    }
}

void InterfaceManager::dropSerialQueries(const QString& Identifier)
{
    // The loop runs over a copy, since it removes entries from the list.
    const QList<GetSerial*> queries = getSerialMessageList;
    for (GetSerial* query : queries) {
        if (query->getInterfaceIdentifier() != Identifier)
            continue;
        getSerialMessageList.removeOne(query);
        query->disconnect(this);
        query->discard();
    }
}

void InterfaceManager::checkPendingIdMessages(QString InterfaceIdentifier, QByteArray dataReceived)
{
    // Iterates a copy. dropSerialQuery below can remove entries, and the membership check skips
    // queries removed during the loop. Every query of the link tries the whole buffer, and the
    // first one that parses wins.
    const QList<GetSerial*> queries = getSerialMessageList;
    for (GetSerial* query : queries) {
        if (!getSerialMessageList.contains(query)
            || query->getInterfaceIdentifier() != InterfaceIdentifier)
            continue;
        if (query->tryToParse(dataReceived)) {
            qDebug() << "Got valid serial message add mappings, remove request";
            const quint64 serial = query->getDeviceSerial();
            qDebug() << " Current message serial number: " << serial;
            RemoteInterface* link = ConnectedInterfaces.value(InterfaceIdentifier, nullptr);
            // A reply from a link no longer connected is ignored, and the remaining queries are
            // still tried.
            if (!link)
                continue;
            addDeviceInterfaceMap(link, serial);
            const RemoteInterface::interfaceType kind = link->type();
            if (devManager) {
                devManager->addDeviceBySerial(
                    serial, kind == RemoteInterface::Bluetooth ? InterfaceIdentifier : QString());
                CorventeDevice* device = devManager->getDeviceBySerial(serial);
                if (kind == RemoteInterface::WLAN && device) {
                    connect(link, &RemoteInterface::newLinkQuality, device,
                            &CorventeDevice::newWifiLinkQuality, Qt::UniqueConnection);
                    if (auto* wifi = qobject_cast<WifiInterface*>(link))
                        connect(wifi, &WifiInterface::newPingTime, device,
                                &CorventeDevice::newPingTime, Qt::UniqueConnection);
                }
                devManager->setDeviceOnline(serial, true);
                device = devManager->getDeviceBySerial(serial);
                if (device) {
                    if (kind == RemoteInterface::Bluetooth) {
                        device->setBtAddress(InterfaceIdentifier);
                        device->setBtConnected(true);
                    } else if (kind == RemoteInterface::USB) {
                        device->setUsbConnected(true);
                    } else {
                        device->setWifiConnected(true);
                    }
                }
            }
            // Any further query of this link (an earlier connection's) is answered too.
            dropSerialQueries(InterfaceIdentifier);
            return;
        }
        // A failed query is dropped, which may close the link. One that still wants to retry is
        // resent at once on every chunk that does not answer it.
        if (query->failed()) {
            dropSerialQuery(query);
        } else if (query->wantsToRetry()) {
            query->setIsARetry(true);
            writeToInterface(query->getInterfaceIdentifier(), query->Compose());
            query->startRetryTimer();
        }
    }
}

void InterfaceManager::addDeviceInterfaceMap(RemoteInterface* theInterface, quint64 DeviceSerial)
{
    // DeviceInterfaceMap can hold several links for one serial without duplicates, while
    // InterfaceDeviceMap maps a link to one serial, the latest given.
    if (!DeviceInterfaceMap.contains(DeviceSerial, theInterface))
        DeviceInterfaceMap.insert(DeviceSerial, theInterface);
    InterfaceDeviceMap.insert(theInterface, DeviceSerial);
}

void InterfaceManager::removeInterfaceMap(RemoteInterface* theInterface, quint64 DeviceSerial)
{
    InterfaceDeviceMap.remove(theInterface);
    DeviceInterfaceMap.remove(DeviceSerial, theInterface);
}

// ---------------------------------------------------------------------------------------------
// Receive path

QByteArray* InterfaceManager::interfaceDataBuffer(QString Identifier)
{
    // Taking a reference to the hash slot lets a new entry be filled in place. The buffers are
    // owned here and freed on disconnect or destruction.
    QByteArray*& buffer = interfaceDataBuffers[Identifier];
    if (!buffer)
        buffer = new QByteArray;
    return buffer;
}

void InterfaceManager::logChunk(const QString& Identifier, const QByteArray& bytes, bool incoming)
{
    Store* store = Store::instance();
    if (writeLog)
        writeRaw(store->commLog(Identifier), bytes);
    // The combined log and the log for the direction are written independently; either, both or
    // neither may be on.
    if (incoming ? writeInLog : writeOutLog)
        writeRaw(incoming ? store->commLogIn(Identifier) : store->commLogOut(Identifier), bytes);
}

// With a known serial, the device's active messages are asked; before identification (serial 0),
// the link's GetSerial queries are. The first answer other than -1 is returned, and a -2 goes back
// unchanged; the caller stops cutting frames on it.
int InterfaceManager::pendingReplyEnd(quint64 DeviceSerial, const QString& Identifier,
                                      const QByteArray& buffer, int start) const
{
    QList<Message*> pending;
    if (DeviceSerial != 0) {
        if (const QList<Message*>* active =
                MessageLists::instance()->getActiveMessageList()->value(DeviceSerial, nullptr))
            pending = *active;
    } else {
        for (GetSerial* query : getSerialMessageList)
            if (query->getInterfaceIdentifier() == Identifier)
                pending.append(query);
    }
    for (const Message* message : qAsConst(pending)) {
        const int end = message->replyEndAt(buffer, start);
        if (end != -1)
            return end;
    }
    return -1;
}

bool InterfaceManager::transferDataFromInterface(QString InterfaceIdentifier, QByteArray Data)
{
    QMutexLocker locker(&DeviceDataBufferMutex);
    RemoteInterface* link = ConnectedInterfaces.value(InterfaceIdentifier, nullptr);
    // serial is 0 when the link is not connected or not yet identified, and that 0 goes out with
    // the raw bytes and frames.
    const quint64 serial = link ? InterfaceDeviceMap.value(link, 0) : 0;
    // Returns false for an empty chunk, before anything is logged or buffered.
    if (Data.isEmpty())
        return false;
    logChunk(InterfaceIdentifier, Data, true);
    if (devManager)
        emit devManager->receivedDataFromDevice(serial, Data);

    QByteArray* buffer = interfaceDataBuffer(InterfaceIdentifier);
    buffer->append(Data);
    // The identification check sees the whole buffer, including bytes kept from earlier chunks.
    checkPendingIdMessages(InterfaceIdentifier, *buffer);

    const int endTokenSize = Message::kEndStreamToken.size();
    // Frames are cut from a read position and the bytes in front of it go once at the end: a
    // burst of pages is not moved forward page by page.
    int from = 0;
    while (true) {
        // Taken afresh: a frame's handler may have emptied or dropped the buffer.
        buffer = interfaceDataBuffer(InterfaceIdentifier);
        const int start = buffer->indexOf(Message::kStartStreamToken, from);
        // Both searches start at the read position. A frame runs from that position to its end
        // token, so bytes in front of the start token go out as part of it. An end token found
        // before the next start token closes a frame without a start.
        int end = buffer->indexOf(Message::kEndStreamToken, from);
        if (start < 0 || end < 0)
            break;
        if (start < end) {
            // A data reply (a flash page, a com-test block) may hold the end token among its
            // bytes: the request that waits for it knows its length.
            const int known = pendingReplyEnd(serial, InterfaceIdentifier, *buffer, start);
            // A request that needs more bytes stops the cutting here, and the bytes wait for the
            // next chunk.
            if (known == -2)
                break;
            if (known >= 0)
                end = known;
        }
        // With an end token of length 2 found at index 10 and from at 0, the frame is bytes 0 to
        // 11, and the next search starts at 12.
        const int frameEnd = end + endTokenSize;
        const QByteArray frame = buffer->mid(from, frameEnd - from);
        from = frameEnd;
        if (devManager)
            emit devManager->receivedMessageFromDevice(serial, frame);
        // Nothing is appended meanwhile: a shorter buffer is one that a handler emptied.
        const QByteArray* now = interfaceDataBuffers.value(InterfaceIdentifier, nullptr);
        // When a handler replaced or shortened the buffer, cutting starts again from its
        // beginning.
        if (now != buffer || now->size() < from)
            from = 0;
    }
    buffer = interfaceDataBuffer(InterfaceIdentifier);
    // When every byte was consumed, the buffer is replaced by an empty array; otherwise only the
    // consumed front is removed, in one step.
    if (from >= buffer->size())
        *buffer = QByteArray(); // empty, so the next chunk is taken over without a copy
    else if (from > 0)
        buffer->remove(0, from);

    // Bytes that complete no frame (a live stream) do not pile up.
    if (buffer->size() > kReceiveBufferLimit)
        buffer->remove(0, buffer->size() - kReceiveBufferLimit);
    return true;
}

void InterfaceManager::deliverReceivedData(QString InterfaceIdentifier)
{
    // Looked up by name: the announcing link may be gone already (its bytes went with it).
    if (RemoteInterface* link = ConnectedInterfaces.value(InterfaceIdentifier, nullptr)) {
        // Taking the data lets the link announce again later.
        transferDataFromInterface(InterfaceIdentifier, link->takeReceivedData());
        return;
    }
    // Bytes of a link that is not (or no longer) connected belong to no request; taking them
    // lets the link announce again.
    if (RemoteInterface* link = UnconnectedRemoteInterfaces.value(InterfaceIdentifier, nullptr))
        link->takeReceivedData();
}

void InterfaceManager::clearDeviceDataBuffers(quint64 DeviceSerial)
{
    // Clears the buffer of every link mapped to the serial, creating an empty one where none
    // existed.
    const QList<RemoteInterface*> links = DeviceInterfaceMap.values(DeviceSerial);
    for (RemoteInterface* link : links)
        interfaceDataBuffer(link->identifier())->clear();
}

// ---------------------------------------------------------------------------------------------
// Writes

void InterfaceManager::writeToDevice(quint64 DeviceSerial, QByteArray Message)
{
    QList<RemoteInterface*> links;
    const QList<RemoteInterface*> mapped = DeviceInterfaceMap.values(DeviceSerial);
    // Only a link that is still the connected one under its identifier counts; a mapped Bluetooth
    // link that dropped is skipped.
    for (RemoteInterface* link : mapped)
        if (ConnectedInterfaces.value(link->identifier(), nullptr) == link)
            links.append(link);
    if (links.isEmpty()) {
        qCCritical(cvData) << " No interface to write to for device : "
                           << QString::number(DeviceSerial, 16);
        return;
    }
    // stable_sort keeps the map order among equal Ranks, so the choice between equal links stays
    // the same from call to call.
    std::stable_sort(links.begin(), links.end(), &InterfaceManager::RemoteInterfaceSlower);
    writeToInterface(links.first()->identifier(), Message);
}

void InterfaceManager::writeToInterface(QString InterfaceID, QByteArray Message)
{
    RemoteInterface* link = ConnectedInterfaces.value(InterfaceID, nullptr);
    if (!link) {
        qDebug() << " Interfacemanager was asked to write to nonexisting interface: " << InterfaceID;
        return;
    }
    // Sent and logged only when the link is connected; otherwise only the log line above is
    // written.
    link->send(Message);
    logChunk(InterfaceID, Message, false);
}

// ---------------------------------------------------------------------------------------------
// Connect and disconnect requests

void InterfaceManager::invokeConnect(RemoteInterface* theInterface)
{
    // connectBurst true resets the link's retry counter, so each requested connect gets the full
    // set of retries.
    QMetaObject::invokeMethod(theInterface, "doConnect", Qt::QueuedConnection, Q_ARG(bool, true));
}

void InterfaceManager::tryConnectToDevice(QString DeviceSerialString, QString BluetoothAddressStr,
                                          QString UsbPort)
{
    bool ok = false;
    const quint64 serial = Helper::quint64FromHexString(DeviceSerialString, &ok);
    qDebug() << "TryConnect, Serial: " + DeviceSerialString + " Bt: " + BluetoothAddressStr
                    + " Usb: " + UsbPort;
    // A serial that does not parse as hex only logs; nothing is tried.
    if (ok)
        tryConnectToDevice(serial, BluetoothAddressStr, UsbPort);
    else
        qDebug() << "TryConnect, No Device serial: " << DeviceSerialString;
}

void InterfaceManager::tryConnectToDevice(quint64 DeviceSerial, QString BluetoothAddressStr,
                                          QString UsbPort)
{
    // Connects every link mapped to the serial, plus the USB ports held off for it, which are
    // released and re-registered first.
    if (DeviceSerial != 0) {
        QStringList held;
        for (auto it = heldOffUsbPorts.cbegin(); it != heldOffUsbPorts.cend(); ++it)
            if (it.value() == DeviceSerial)
                held.append(it.key());
        QList<RemoteInterface*> links = DeviceInterfaceMap.values(DeviceSerial);
        links += releaseHeldOffUsbPorts(held);
        if (links.isEmpty()) {
            qDebug() << "TryConnect, Device has no interface " << QString::number(DeviceSerial, 16);
            return;
        }
        progress(QStringLiteral("Connecting device"), 2.0);
        for (RemoteInterface* link : qAsConst(links)) {
            // Each Bluetooth link calls getBtConnectionAttemptSemaphore before its connect is
            // queued.
            if (link->type() == RemoteInterface::Bluetooth)
                getBtConnectionAttemptSemaphore();
            invokeConnect(link);
        }
        return;
    }
    // Without a serial, unconnected links are matched case-insensitively by identifier against the
    // address or the port. An empty string matches nothing, and a copy of the map is walked.
    if (heldOffUsbPorts.contains(UsbPort))
        releaseHeldOffUsbPorts({UsbPort});
    const QMap<QString, RemoteInterface*> unconnected = UnconnectedRemoteInterfaces;
    for (auto it = unconnected.cbegin(); it != unconnected.cend(); ++it) {
        const QString id = it.key().toUpper();
        if ((!BluetoothAddressStr.isEmpty() && id == BluetoothAddressStr.toUpper())
            || (!UsbPort.isEmpty() && id == UsbPort.toUpper())) {
            progress(QStringLiteral("Connecting device"), 2.0);
            invokeConnect(it.value());
        }
    }
}

QList<RemoteInterface*> InterfaceManager::releaseHeldOffUsbPorts(const QStringList& portNames)
{
    // An empty list returns at once, without a scan.
    if (portNames.isEmpty())
        return {};
    // A connect request's outcome is reported, a failure too.
    for (const QString& port : portNames) {
        heldOffUsbPorts.remove(port);
        lostUsbPorts.remove(port);
    }
    // The scan registers the ports that are still listed.
    startScan();
    QList<RemoteInterface*> registered;
    // Returns only the ports found in the unconnected set after the scan; a port not registered is
    // left out.
    for (const QString& port : portNames)
        if (RemoteInterface* link = UnconnectedRemoteInterfaces.value(port, nullptr))
            registered.append(link);
    return registered;
}

void InterfaceManager::disconnectAllInterfacesOfDevice(QString DeviceSerialString)
{
    qDebug() << "Disonnect all Interfaces of device: " << DeviceSerialString;
    bool ok = false;
    const quint64 serial = Helper::quint64FromHexString(DeviceSerialString, &ok);
    if (!ok) {
        qDebug() << "DisconnectAllInterface, No Device serial: " << DeviceSerialString;
        return;
    }
    progress(QStringLiteral("Disconnecting device"), 2.0);
    const QList<RemoteInterface*> links = DeviceInterfaceMap.values(serial);
    for (RemoteInterface* link : links) {
        // A USB link is dropped when it disconnects; the scan must not bring it straight back.
        if (link->type() == RemoteInterface::USB)
            heldOffUsbPorts.insert(link->identifier(), serial);
        QMetaObject::invokeMethod(link, "doDisconnect", Qt::QueuedConnection);
    }
}

void InterfaceManager::connectAllInterfaces()
{
    const QMap<QString, RemoteInterface*> unconnected = UnconnectedRemoteInterfaces;
    for (RemoteInterface* link : unconnected)
        QMetaObject::invokeMethod(link, "doConnect", Qt::QueuedConnection, Q_ARG(bool, false));
}

void InterfaceManager::disconnectAllInterfaces()
{
    const QMap<QString, RemoteInterface*> connected = ConnectedInterfaces;
    for (RemoteInterface* link : connected)
        QMetaObject::invokeMethod(link, "doDisconnect", Qt::QueuedConnection);
}

void InterfaceManager::getBtConnectionAttemptSemaphore()
{
    qCDebug(cvBT) << " Aquiring BT connection attempt semaphore.";
    QTimer::singleShot(kBtAttemptReleaseMs, this, &InterfaceManager::releaseBtConnectionAttemptSemaphore);
    qCDebug(cvBT) << " BT connection attempt semaphore aquired.";
}

void InterfaceManager::releaseBtConnectionAttemptSemaphore()
{
    qCDebug(cvBT) << "releasing BT connection attempt semaphore";
    btConnectionAttemptSema->release();
}

// ---------------------------------------------------------------------------------------------
// Losing links

void InterfaceManager::InterfaceDisconnected(QString InterfaceIdentifier)
{
    qDebug() << " Interface did disconnect: " << InterfaceIdentifier;
    progress(QStringLiteral("Interface disconnected: ") + InterfaceIdentifier, -1.0);
    // Queries are dropped first, so no retry writes to the link while it is being removed.
    dropSerialQueries(InterfaceIdentifier);
    quint64 serial = 0;
    if (RemoteInterface* link = ConnectedInterfaces.value(InterfaceIdentifier, nullptr)) {
        const RemoteInterface::interfaceType kind = link->type();
        if (InterfaceDeviceMap.contains(link)) {
            serial = InterfaceDeviceMap.value(link);
            CorventeDevice* device = devManager ? devManager->getDeviceBySerial(serial) : nullptr;
            if (device) {
                if (kind == RemoteInterface::Bluetooth)
                    device->setBtConnected(false);
                else if (kind == RemoteInterface::USB)
                    device->setUsbConnected(false);
                else
                    device->setWifiConnected(false);
            }
            // A Bluetooth link keeps its serial mapping and returns to the unconnected set, so
            // writeToDevice skips it but tryConnectToDevice by serial still finds it.
            if (kind != RemoteInterface::Bluetooth)
                removeInterfaceMap(link, serial);
        }
        ConnectedInterfaces.remove(InterfaceIdentifier);
        if (kind == RemoteInterface::Bluetooth) {
            UnconnectedRemoteInterfaces.insert(InterfaceIdentifier, link);
        } else {
            if (kind == RemoteInterface::USB)
                lostUsbPorts.insert(InterfaceIdentifier);
            qDebug() << " deleteing connected interface: " << link;
            // closePort runs queued on the link's own thread; deleteLater is queued to that thread
            // as well, after it.
            QMetaObject::invokeMethod(link, [link] { link->closePort(); }, Qt::QueuedConnection);
            link->deleteLater();
            Store::instance()->closeCommLogs(InterfaceIdentifier);
        }
    }
    // A non-Bluetooth link that never connected is removed and deleted too.
    RemoteInterface* unconnected = UnconnectedRemoteInterfaces.value(InterfaceIdentifier, nullptr);
    if (unconnected && unconnected->type() != RemoteInterface::Bluetooth) {
        UnconnectedRemoteInterfaces.remove(InterfaceIdentifier);
        qDebug() << " deleteing unconnected interface: " << unconnected;
        unconnected->deleteLater();
    }
    // The bytes of a closed connection belong to no frame any more; every WiFi connection has a
    // link (and a buffer) of its own, so a kept buffer would never be used again.
    delete interfaceDataBuffers.take(InterfaceIdentifier);
    // With serial 0 (no identified link), the check returns without doing anything.
    checkDeviceStillConnected(serial);
}

void InterfaceManager::checkDeviceStillConnected(quint64 deviceSerial)
{
    qDebug() << "Checking if device: " + QString::number(deviceSerial, 16) + " is still connected.";
    if (deviceSerial == 0)
        return;
    bool online = false;
    const QList<RemoteInterface*> links = DeviceInterfaceMap.values(deviceSerial);
    for (RemoteInterface* link : links)
        online = online || ConnectedInterfaces.value(link->identifier(), nullptr) == link;
    if (devManager)
        devManager->setDeviceOnline(deviceSerial, online);
    // Emitted only for a nonzero serial, since serial 0 returns earlier.
    emit numberOfConnectedInterfacesChanged();
}

void InterfaceManager::InterfaceFailedToConnect(QString InterfaceIdentifier)
{
    if (lostUsbPorts.contains(InterfaceIdentifier))
        qDebug() << " Port of a lost interface cannot be opened again: " << InterfaceIdentifier;
    else
        progress(QStringLiteral("Interface failed to connect: ") + InterfaceIdentifier, -1.0);
    // A USB port that could not be opened (still held by another program or a closing link,
    // permissions not yet set after plugging) is forgotten, so the next scan tries it afresh;
    // kept, it would block its port name until the program restarts.
    RemoteInterface* link = UnconnectedRemoteInterfaces.value(InterfaceIdentifier, nullptr);
    // Only USB links are removed here; a Bluetooth or WiFi link stays registered after a failure.
    if (!link || link->type() != RemoteInterface::USB)
        return;
    UnconnectedRemoteInterfaces.remove(InterfaceIdentifier);
    link->deleteLater();
}

void InterfaceManager::removeAllInterfaces()
{
    // The keys are copied, since InterfaceDisconnected removes each one from ConnectedInterfaces.
    const QStringList identifiers = ConnectedInterfaces.keys();
    for (const QString& id : identifiers)
        InterfaceDisconnected(id);
}
