/*
 * Drives one classic Bluetooth link to a sensor. It builds the serial-port service record, creates
 * the socket through createSocket(), and turns the socket's state changes into didConnect,
 * didDisconnect and failedToConnect. Every method except init() does nothing, or reports
 * unconnected, while socket is null, so init() must run first. doConnect starts an attempt and
 * sets connectionAttemptRunning; btSocketStateChanged and attemptFailed then retry at once,
 * counting in tryReconnectCounter. stateChanges and the two-entry state history are shared by
 * these slots, to tell a refused attempt from a real disconnect. Received bytes go from the
 * socket's readyRead through portReadyRead to handOnChunk.
 */
#include "BTinterface.h"

#include "Communication/Blueman.h"
#include "Communication/RfcommSocket.h"
#include "CorvenHelper.h"
#include "Log/LoggingCategories.h"

#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>

namespace {
// The link's Identifier is made here, so it is whatever text StringFromBTaddress makes of the
// address; every signal the link emits carries that text.
QString hexAddress(quint64 address)
{
    return CorvenHelper::StringFromBTaddress(QBluetoothAddress(address));
}

// List-valued service attributes must be a QBluetoothServiceInfo::Sequence; this wraps a brace
// list of values into one.
QBluetoothServiceInfo::Sequence sequence(std::initializer_list<QVariant> items)
{
    return QBluetoothServiceInfo::Sequence(QList<QVariant>(items));
}
} // namespace

BTinterface::BTinterface(quint64 address, Blueman* manager)
    : BtAddress(address)
    , blueman(manager)
    , Identifier(hexAddress(address))
{
}

BTinterface::~BTinterface() = default; // the socket is a child of the link

QBluetoothServiceInfo BTinterface::serialPortService(quint64 address)
{
    // The same SerialPort UUID is used both as the only service class and as the service id.
    const QVariant serialPort = QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::SerialPort));
    QBluetoothServiceInfo service;
    service.setAttribute(QBluetoothServiceInfo::ServiceClassIds,
                         sequence({ serialPort }));
    service.setAttribute(QBluetoothServiceInfo::ServiceId, serialPort);

    const auto l2cap = sequence({ QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::L2cap)) });
    // The RFCOMM descriptor carries its channel as a quint8 after the UUID; with L2CAP in front of
    // it, this describes RFCOMM channel 1 over L2CAP.
    const auto rfcomm = sequence({ QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::Rfcomm)),
                                   QVariant::fromValue(quint8(1)) });
    service.setAttribute(QBluetoothServiceInfo::ProtocolDescriptorList,
                         sequence({ QVariant::fromValue(l2cap), QVariant::fromValue(rfcomm) }));
    // A single UUID, not a sequence.
    service.setAttribute(QBluetoothServiceInfo::BrowseGroupList,
                         QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::PublicBrowseGroup)));
    // Binds the record to the peer's address, which is what connectToService dials.
    service.setDevice(QBluetoothDeviceInfo(QBluetoothAddress(address), QString(), 1));
    return service;
}

BtSocket* BTinterface::createSocket()
{
    return new RfcommSocket(this);
}

void BTinterface::constructSocket(quint64 address)
{
    // The record is built once per socket and kept in remoteService, so each later doConnect
    // reuses it.
    remoteService = serialPortService(address);
    socket = createSocket();
    connect(socket, &BtSocket::stateChanged, this, &BTinterface::btSocketStateChanged);
    connect(socket, &BtSocket::errorOccurred, this, &BTinterface::btSocketError);
}

// beginInit() decides whether this call may go on; when it refuses, no socket is created and the
// link stays inert.
void BTinterface::init()
{
    if (!beginInit())
        return;
    constructSocket(BtAddress);
    // readyRead is wired here rather than in constructSocket, next to the state and error signals
    // already connected there.
    connect(socket, &BtSocket::readyRead, this, &BTinterface::portReadyRead);
    // Only links registered with auto-connect start an attempt here; the others wait for a
    // doConnect call.
    if (autoConnect)
        doConnect(false);
    qCDebug(cvBT) << "BtInterface constructed with address: " << Identifier;
}

// Always returns true; the outcome comes later through the signals. connectBurst true resets the
// retry counter, so a requested connect gets the full retries, while the retries themselves pass
// false and keep counting.
bool BTinterface::doConnect(bool connectBurst)
{
    if (!socket)
        return true;
    connectionAttemptRunning = true;
    if (connectBurst)
        tryReconnectCounter = 0;
    if (blueman)
        blueman->powerOn();
    qCDebug(cvBT) << "BTinterface, do connect attempt " << tryReconnectCounter + 1
                  << ", socket state: " << socket->state();
    const QBluetoothSocket::SocketState state = socket->state();
    if (state != QBluetoothSocket::ConnectedState && state != QBluetoothSocket::ConnectingState) {
        qCDebug(cvBT) << "Connecting BT: " << Identifier;
        // Any stateChanged emitted from inside connectToService raises stateChanges, so an
        // unchanged count after the call means the socket never moved.
        const quint32 changesBefore = stateChanges;
        socket->connectToService(remoteService, QIODevice::ReadWrite);
        // Without an adapter the socket refuses at once and stays Unconnected without a state
        // change; that attempt has failed all the same.
        if (stateChanges == changesBefore && socket->state() == QBluetoothSocket::UnconnectedState
            && connectionAttemptRunning) {
            attemptFailed();
            return true;
        }
    }
    // A socket already connected (for example, when doConnect is called twice) ends the attempt
    // here, since no state change will come to end it.
    if (socket->state() == QBluetoothSocket::ConnectedState) {
        // Nothing left to attempt; a later drop must not count as a failed attempt.
        connectionAttemptRunning = false;
        qCDebug(cvBT) << "Device connected: " << Identifier;
    }
    return true;
}

void BTinterface::doDisconnect()
{
    qCDebug(cvBT) << "Do disconnect: " << Identifier;
    if (socket)
        socket->disconnectFromService();
}

void BTinterface::closePort()
{
    if (socket)
        socket->disconnectFromService();
}

void BTinterface::write(QByteArray Message)
{
    if (socket)
        socket->write(Message);
}

bool BTinterface::isConnected()
{
    const QBluetoothSocket::SocketState state = socket ? socket->state() : QBluetoothSocket::UnconnectedState;
    qCDebug(cvBT) << " Btinterface is connected, state: " << state;
    return state == QBluetoothSocket::ConnectedState;
}

quint32 BTinterface::bytesAvailable()
{
    // A link without a socket reports 0.
    return socket ? quint32(socket->bytesAvailable()) : 0;
}

bool BTinterface::isPaired()
{
    return blueman && blueman->isPaired(BtAddress);
}

void BTinterface::portReadyRead()
{
    // readyRead is emitted before the bytes are taken, so its receivers see only the identifier.
    emit readyRead(Identifier);
    readData();
}

void BTinterface::readData()
{
    if (socket)
        handOnChunk(socket->readAll());
}

void BTinterface::btSocketStateChanged(QBluetoothSocket::SocketState state)
{
    // Counted before anything else, so doConnect and the queued error check see every change,
    // including ones that happen during a retry started below.
    ++stateChanges;
    if (cvBT().isDebugEnabled()) {
        const QString peer = socket ? socket->peerAddress().toString() : QString();
        qCDebug(cvBT) << "========== BT INTERFACE: " << peer;
        qCDebug(cvBT) << "Socket state changed for address:" << peer;
        qCDebug(cvBT) << "New socket state: " << state;
    }
    // The history moves first: a retry started below changes the state again from within.
    const QBluetoothSocket::SocketState previous = socketState_n1;
    const QBluetoothSocket::SocketState beforePrevious = socketState_n2;
    socketState_n2 = socketState_n1;
    socketState_n1 = state;

    // didConnect fires only on the step into Connected, not on a repeated Connected report.
    if (state == QBluetoothSocket::ConnectedState) {
        connectionAttemptRunning = false;
        if (previous != QBluetoothSocket::ConnectedState)
            emit didConnect(Identifier);
    } else if (state == QBluetoothSocket::UnconnectedState) {
        // Closed through Closing, or dropped straight away (an aborted socket skips Closing).
        if (previous == QBluetoothSocket::ConnectedState
            || (beforePrevious == QBluetoothSocket::ConnectedState && previous == QBluetoothSocket::ClosingState))
            emit didDisconnect(Identifier);
        else if (connectionAttemptRunning)
            attemptFailed();
    }
}

// Only logs here. The close is queued, so it runs after the socket's own error handling; if
// stateChanges has not moved by then and the socket still sits in Connecting or ServiceLookup, the
// disconnect produces the Unconnected step that btSocketStateChanged counts as a failed attempt.
void BTinterface::btSocketError(QBluetoothSocket::SocketError error)
{
    qCDebug(cvBT) << "BT socket error for " << Identifier << ": " << error << socket->errorString();
    // A socket that failed while connecting may stay in that state. Looked at once the socket
    // has finished its own handling: when it has not moved since, closing it turns the failure
    // into the Unconnected state that the retry rule counts.
    const quint32 changesAtError = stateChanges;
    QMetaObject::invokeMethod(
        this,
        [this, changesAtError] {
            const QBluetoothSocket::SocketState state = socket->state();
            if (stateChanges == changesAtError
                && (state == QBluetoothSocket::ConnectingState || state == QBluetoothSocket::ServiceLookupState))
                socket->disconnectFromService();
        },
        Qt::QueuedConnection);
}

void BTinterface::attemptFailed()
{
    // The counter stops at 255 instead of wrapping to 0.
    const quint8 made = tryReconnectCounter;
    tryReconnectCounter = made < 255 ? made + 1 : made;
    // With a maximum of 3 and a counter of 0 after a burst, failures at made = 0, 1 and 2 each
    // retry, and the failure at made = 3 emits failedToConnect: four attempts in all. The retry
    // runs nested inside this call.
    if (made < maxReconnectAttempts) {
        doConnect(false);
        qCDebug(cvBT) << "retrying connect " << tryReconnectCounter;
    } else {
        connectionAttemptRunning = false;
        emit failedToConnect(Identifier);
    }
}
