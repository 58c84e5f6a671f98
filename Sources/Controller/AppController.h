#pragma once

#include "Controller/MessageLists.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

class DeviceManager;
class MeasurementController;
class Message;
class ParseBtleScan;
class QThread;

// The command engine that every device controller derives from. Messages are queued per
// device on the process-wide MessageLists, so all controllers share one queue per device and
// at most one request per device is pending at a time. Each controller ticks every 3 ms: it
// re-sends the pending requests whose retry is due and sends the head of a device's queue when
// it owns that head. Replies and raw chunks enter through the first controller created, which
// hands each to the controller that owns the device's pending request or stream parser. When
// a handled reply leaves no device with queued or pending work, isIdle() follows.
// Every controller whose message ended since the last idle is told, whichever controller's
// message was the last to go: a controller that waits for its own isIdle() never waits on
// another controller's traffic for ever. Messages dropped because their device went away
// count as ended too.
//
// A controller never deletes a message it scheduled: the engine disposes of it after its
// answer, its failure or abort, or when its device goes offline.
// Everything here runs on the main thread; stream parsers live on the controller's parse
// thread but are fed from the main thread.
class AppController : public QObject
{
    Q_OBJECT
public:
    AppController(DeviceManager* devManager, MeasurementController* measurementController);
    ~AppController() override;

    // Queues the message for its device; false (message left with the caller) when the device
    // is unknown or offline. With flushOldCommands the device's queued and pending messages are
    // dropped first, and the bytes its links hold are discarded.
    bool scheduleMessage(Message* message, bool flushOldCommands);
    // Sends at once and makes the message pending, beside any other pending message.
    void sendMessageAndListenForAnswer(Message* message, bool isARetry);
    // Writes the message once; no retry, no list.
    void sendMessage(Message* message);

    void checkPendingMessages(quint64 DeviceSerial, const QByteArray& data);
    void checkListeningMessages(quint64 DeviceSerial, const QByteArray& data);

    quint64 getMessagesDone() const { return messagesDone; }
    quint64 getMessagesFailed() const { return messagesFailed; }
    quint64 getMessagesTimedOut() const { return messagesTimedOut; }
    quint64 getMessagesAborted() const { return messagesAborted; }

    // Common device actions.
    Q_INVOKABLE void requestDeviceStateQml(QString DeviceSerialString);
    quint64 generateNewMeasurement();
    // A new scan-report parser for the device, forwarding its belts; added to no list.
    ParseBtleScan* getBtleScan(quint64 DeviceSerial);

public slots:
    virtual void receivedMessageFromDevice(quint64 DeviceSerial, QByteArray dataReceived);
    virtual void receivedDataFromDevice(quint64 DeviceSerial, QByteArray dataReceived);
    virtual void messageDone(quint64 DeviceSerial);
    virtual void messageFailed(quint64 DeviceSerial);
    virtual void messageAborted(quint64 DeviceSerial);
    virtual void messageTimeout(quint64 DeviceSerial);

    void removeListeningMessage(Message* message);
    void clearMessageLists(quint64 DeviceSerial);
    void clearMessageList(QList<Message*>* list);
    void FlushAllMessages();

    // Common device actions; serial texts are hexadecimal.
    void requestDeviceState(quint64 DeviceSerial);
    void requestDecaConfig(quint64 DeviceSerial);
    void requestDeviceFirmware(quint64 DeviceSerial);
    void requestBluetoothAddress(quint64 DeviceSerial);
    void scheduleFwRevDependentInitialQueries(quint64 DeviceSerial, QString firmware);
    void rebootAllDevicesToFirmware();
    void powerOffAllDevices();
    void deleteMeasurementsOnAllDevices();
    void storeSettings();
    void storeSettings(QString DeviceSerialString);
    void setFeature(int featureIndex, bool value);
    void setDeviceFeature(QString DeviceSerialString, int featureIndex, bool value);
    void setDecaRole(QString DeviceSerialString, bool isAnchor);
    void setPowerManager(int powerManager);
    void requestEventLog();
    void deleteEventLog();
    void startBtleScanning();

signals:
    void HeartBeltFound(QString BtAddress, QString ConnType, qint8 Rssi, QString Name);
    void numberOfMessagesChanged(int numberOfMessages);
    void isIdle();

protected slots:
    // The tick: due resends, then the head of each device's queue that this controller owns.
    void sendScheduledMessages();

protected:
    virtual void updateNumberOfTasks();
    virtual void idleHook();

    void addListeningMessage(Message* message);
    void removeScheduledMessage(Message* message);
    void removeActiveMessage(Message* message);
    // Queued and pending messages of every device and every controller.
    int numberOfScheduledMessages();
    quint64 numberOfActiveMessages();
    // After one of this controller's messages ended: when no device has queued or pending
    // work, runs idleHook() and emits isIdle() on this and every other controller owed one.
    void checkIdle();
    // Takes this controller's own messages out of the queued and pending lists (and the
    // listening lists when asked) and returns them; the caller disposes of them.
    QList<Message*> takeOwnMessages(bool withListening);

    static bool devManagerSlotsConnected;
    DeviceManager* devManager;
    MeasurementController* measurementController;
    int maxActiveMessages = 1;
    quint64 messagesDone = 0;
    quint64 messagesFailed = 0;
    quint64 messagesTimedOut = 0;
    quint64 messagesAborted = 0;
    MessageLists::DeviceLists* activeMessageList;
    MessageLists::DeviceLists* scheduledMessageList;
    MessageLists::DeviceLists* listeningMessageList;
    QMutex scheduledMessageMutex;
    QMutex activeMessageMutex;
    QTimer scheduleTimer;
    QThread* liveParseThread = nullptr;

private:
    // The device's list in the map, created empty on first access.
    static QList<Message*>* deviceList(MessageLists::DeviceLists* map, quint64 DeviceSerial,
                                       const char* createdLine);
    QList<Message*>* scheduledMessages(quint64 DeviceSerial);
    QList<Message*>* activeMessages(quint64 DeviceSerial);
    QList<Message*>* listeningMessages(quint64 DeviceSerial);
    void checkPendingMessagesPrivate(quint64 DeviceSerial, const QByteArray& data);
    void checkListeningMessagesPrivate(quint64 DeviceSerial, const QByteArray& data);
    void connectMessageSlots(Message* message);
    // A pending message that failed outside a reply (its last retry timed out) is disposed of
    // once its failure handlers have run; the device's queue then moves on.
    void disposeFailedMessage(Message* message);
    // Queues a message of a common action; a refused one is deleted.
    void scheduleOrDrop(Message* message, bool flushOldCommands = false);
    QList<quint64> connectedDevices() const;
    static bool online(DeviceManager* devices, quint64 DeviceSerial);
    // The message's owner is owed an isIdle().
    static void owesIdle(const Message* message);
    // Emits isIdle() on the controllers owed one, this first, while the store stays empty;
    // a handler that queues new work leaves the rest owed until the next idle.
    void announceIdle();

    // A message of this controller ended since its last isIdle().
    bool idleOwed = false;
    // Every controller alive, in order of creation.
    static QList<AppController*> controllers;

    // The controller that receives the device manager's frames, chunks and disconnects.
    static AppController* routingController;
    // Nonzero while a controller handles a reply frame.
    static int replyDepth;
};
