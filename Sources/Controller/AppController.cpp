/*
 * Schedules messages to devices and routes each device's replies back to the controller that owns
 * the message. All controllers share the per-device scheduled, active and listening lists from
 * MessageLists, and each controller's 3 ms timer sends only the queue heads it owns, so a device's
 * queue keeps its order across controllers. Only the first controller built with a device manager
 * receives its signals, and it fans each reply out to the owners of the matching messages.
 * Messages leave the lists through disposalHook, and an owed controller hears isIdle once every
 * scheduled and active list is empty.
 */
#include "Controller/AppController.h"

#include "Communication/Messages/Message.h"
#include "Controller/DeviceManager.h"
#include "Datalayer/CorventeDevice.h"
#include "Log/LoggingCategories.h"

#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QtDebug>

#include <algorithm>

// Guards the device-manager connections so that only one controller at a time holds them.
bool AppController::devManagerSlotsConnected = false;
AppController* AppController::routingController = nullptr;
// Every live controller, in construction order; announceIdle walks this list to find the
// controllers owed an idle notice.
QList<AppController*> AppController::controllers;
// Shared by all controllers: above zero while any controller parses a reply, and during that time
// messageFailed leaves disposal to the parse.
int AppController::replyDepth = 0;

namespace {
constexpr int kTickMs = 3;

const char* className(const QObject* object)
{
    return object ? object->metaObject()->className() : "none";
}

// Controllers owning a message of the list, each once, in list order.
QList<AppController*> ownersIn(const QList<Message*>& messages)
{
    QList<AppController*> owners;
    for (Message* message : messages) {
        AppController* owner = message->getController();
        if (owner && !owners.contains(owner))
            owners.append(owner);
    }
    return owners;
}
} // namespace

AppController::AppController(DeviceManager* devManager, MeasurementController* measurementController)
    : devManager(devManager)
    , measurementController(measurementController)
{
    controllers.append(this);
    MessageLists* lists = MessageLists::instance();
    // The three maps are shared by all controllers; this controller only keeps pointers to them.
    activeMessageList = lists->getActiveMessageList();
    scheduledMessageList = lists->getScheduledMessageList();
    listeningMessageList = lists->getListeningMessageList();

    scheduleTimer.setInterval(kTickMs);
    connect(&scheduleTimer, &QTimer::timeout, this, &AppController::sendScheduledMessages);
    scheduleTimer.start();

    // Only the first controller with a device manager connects to it; the others get replies
    // through that controller's checkPendingMessages and checkListeningMessages.
    if (!devManagerSlotsConnected && devManager) {
        devManagerSlotsConnected = true;
        routingController = this;
        connect(devManager, &DeviceManager::deviceDisconnected, this,
                &AppController::clearMessageLists, Qt::UniqueConnection);
        connect(devManager, &DeviceManager::receivedMessageFromDevice, this,
                &AppController::receivedMessageFromDevice, Qt::UniqueConnection);
        connect(devManager, &DeviceManager::receivedDataFromDevice, this,
                &AppController::receivedDataFromDevice, Qt::UniqueConnection);
    }

    // Worker thread handed to listening messages in addListeningMessage; it runs until the
    // destructor quits and joins it.
    liveParseThread = new QThread;
    liveParseThread->setObjectName(QStringLiteral("liveParseThread_")
                                   + QLatin1String(AppController::staticMetaObject.className()));
    liveParseThread->start(QThread::InheritPriority);
}

AppController::~AppController()
{
    controllers.removeOne(this);
    scheduleTimer.stop();
    // Messages of this controller must not outlive it in the shared lists.
    const QList<Message*> own = takeOwnMessages(true);
    for (Message* message : own) {
        message->disconnect(this);
        message->disposalHook();
    }
    // Giving up the routing role lets the next controller constructed connect to the device
    // manager.
    if (routingController == this) {
        routingController = nullptr;
        devManagerSlotsConnected = false;
    }
    liveParseThread->quit();
    // Joined before deletion, because a QThread must not be destroyed while it is still running.
    liveParseThread->wait();
    delete liveParseThread;
}

QList<Message*> AppController::takeOwnMessages(bool withListening)
{
    QList<MessageLists::DeviceLists*> maps{scheduledMessageList, activeMessageList};
    if (withListening)
        maps.append(listeningMessageList);
    QList<Message*> taken;
    for (MessageLists::DeviceLists* map : qAsConst(maps)) {
        for (QList<Message*>* list : qAsConst(*map)) {
            // Iterates a copy because matching messages are removed from the live list inside the
            // loop.
            const QList<Message*> messages = *list;
            for (Message* message : messages) {
                if (message->getController() != this)
                    continue;
                list->removeOne(message);
                taken.append(message);
            }
        }
    }
    return taken;
}

// ---------------------------------------------------------------------------------------------
// Lists

QList<Message*>* AppController::deviceList(MessageLists::DeviceLists* map, quint64 DeviceSerial,
                                           const char* createdLine)
{
    // operator[] inserts a null pointer for an unknown serial, and that pointer is replaced at
    // once by a new list, so every lookup leaves a list for that serial and these getters never
    // return null.
    QList<Message*>*& list = (*map)[DeviceSerial];
    if (!list) {
        qDebug() << createdLine << DeviceSerial;
        list = new QList<Message*>;
    }
    return list;
}

QList<Message*>* AppController::scheduledMessages(quint64 DeviceSerial)
{
    return deviceList(scheduledMessageList, DeviceSerial, " Created new scheduled message list for device: ");
}

QList<Message*>* AppController::activeMessages(quint64 DeviceSerial)
{
    return deviceList(activeMessageList, DeviceSerial, " Created new active message list for device: ");
}

QList<Message*>* AppController::listeningMessages(quint64 DeviceSerial)
{
    return deviceList(listeningMessageList, DeviceSerial, " Created new message list for device: ");
}

int AppController::numberOfScheduledMessages()
{
    QMutexLocker locker(&scheduledMessageMutex);
    // Counts every controller's messages on every device, so announceIdle waits until the whole
    // store is empty.
    int count = 0;
    for (const QList<Message*>* list : qAsConst(*scheduledMessageList))
        count += list->size();
    return count;
}

quint64 AppController::numberOfActiveMessages()
{
    QMutexLocker locker(&activeMessageMutex);
    quint64 count = 0;
    for (const QList<Message*>* list : qAsConst(*activeMessageList))
        count += quint64(list->size());
    return count;
}

void AppController::updateNumberOfTasks()
{
    // Sums remaining iterations rather than messages: one active message with 2 iterations left
    // and one scheduled message with 3 emit 5. The sum is capped at INT_MAX for the int signal.
    quint64 sum = 0;
    {
        // Locks scheduled before active, the same order FlushAllMessages uses.
        QMutexLocker scheduledLocker(&scheduledMessageMutex);
        QMutexLocker activeLocker(&activeMessageMutex);
        for (const QList<Message*>* list : qAsConst(*activeMessageList))
            for (Message* message : *list)
                sum += message->iterationsLeft();
        for (const QList<Message*>* list : qAsConst(*scheduledMessageList))
            for (Message* message : *list)
                sum += message->iterationsLeft();
    }
    emit numberOfMessagesChanged(int(qMin<quint64>(sum, quint64(INT_MAX))));
}

// Does nothing here; announceIdle calls it just before emitting isIdle.
void AppController::idleHook() {}

void AppController::checkIdle()
{
    idleOwed = true;
    announceIdle();
}

void AppController::owesIdle(const Message* message)
{
    // Only marks the owner; the caller announces once the lists are cleared.
    if (AppController* owner = message->getController())
        owner->idleOwed = true;
}

void AppController::announceIdle()
{
    // This controller goes first, then each other owed controller in construction order.
    QList<QPointer<AppController>> owed;
    if (idleOwed)
        owed << this;
    for (AppController* controller : qAsConst(controllers))
        if (controller != this && controller->idleOwed)
            owed << controller;
    const QPointer<AppController> self(this);
    for (const QPointer<AppController>& controller : qAsConst(owed)) {
        // Gone, or told already by an announcement a handler started.
        if (!self || !controller || !controller->idleOwed)
            continue;
        // As soon as any message is scheduled or active, the rest stay owed and are told by a
        // later announcement; a handler that schedules new work also stops the loop here.
        if (numberOfScheduledMessages() != 0 || numberOfActiveMessages() != 0)
            return;
        controller->idleOwed = false;
        controller->idleHook();
        qDebug() << " Appcontroller " << controller->metaObject()->className() << " is idle ";
        emit controller->isIdle();
    }
}

// ---------------------------------------------------------------------------------------------
// Scheduling and sending

bool AppController::scheduleMessage(Message* message, bool flushOldCommands)
{
    if (!message)
        return false;
    // The controller is set before any check, so a message rejected below still names this
    // controller.
    message->setController(this);
    // Every burst of an upload passes here and in the send below: lines built only when shown.
    if (QLoggingCategory::defaultCategory()->isDebugEnabled())
        qDebug() << " schedule message " << className(message) << " for controller "
                 << metaObject()->className();
    const quint64 serial = message->getDeviceSerial();
    CorventeDevice* device = devManager ? devManager->getDeviceBySerial(serial) : nullptr;
    // For an unknown or offline device nothing is queued, and the message is not disposed of here.
    if (!device)
        return false;
    if (!device->getOnline()) {
        qDebug() << "Device with serial " << QString::number(serial, 16)
                 << " unknown or offline for message: " << message->getCommandToken();
        return false;
    }
    if (flushOldCommands) {
        // Dropped without an outcome; their timers stop so nothing reports on them later.
        QList<Message*> dropped;
        // This device's queues are emptied whatever controller owns their messages; the new
        // message is skipped in case it was already queued.
        dropped << *scheduledMessages(serial) << *activeMessages(serial);
        scheduledMessages(serial)->clear();
        activeMessages(serial)->clear();
        for (Message* old : qAsConst(dropped))
            if (old != message)
                old->discard();
        devManager->clearDeviceDataBuffers(serial);
    }
    // Appended to the device's shared queue; sendScheduledMessages sends it once it reaches the
    // head and an active slot is free.
    scheduledMessages(serial)->append(message);
    updateNumberOfTasks();
    return true;
}

void AppController::sendScheduledMessages()
{
    // The keys include every serial that any scheduledMessages lookup has created, even those with
    // empty queues.
    const QList<quint64> serials = scheduledMessageList->keys();
    for (quint64 serial : serials) {
        const QList<Message*> active = *activeMessages(serial);
        for (Message* message : active) {
            // Each tick resends the active messages that ask for a retry, whichever controller
            // owns them; sendMessageAndListenForAnswer keeps the original owner.
            if (message->getController() && message->wantsToRetry())
                sendMessageAndListenForAnswer(message, true);
        }
        QList<Message*>* queue = scheduledMessages(serial);
        // At most maxActiveMessages replies are awaited per device; otherwise the queue waits.
        if (activeMessages(serial)->size() >= maxActiveMessages || queue->isEmpty())
            continue;
        Message* head = queue->first();
        // A head owned by another controller blocks this one: that controller's timer sends it, so
        // the device's queue keeps its order.
        if (head->getController() != this)
            continue;
        sendMessageAndListenForAnswer(head, false);
        removeScheduledMessage(head);
        // A device that went offline in between gets nothing; the message ends here, and
        // whoever waits for the device's queue to run empty must still hear of it.
        if (!activeMessages(serial)->contains(head)) {
            head->disposalHook();
            updateNumberOfTasks();
            checkIdle();
        }
    }
}

void AppController::sendMessageAndListenForAnswer(Message* message, bool isARetry)
{
    // A resend stays with the controller that sent the message first.
    if (!isARetry || !message->getController())
        message->setController(this);
    message->setIsARetry(isARetry);
    const quint64 serial = message->getDeviceSerial();
    // Such a message never joins the active list, so sendScheduledMessages disposes of it right
    // after the send.
    if (serial == 0)
        return; // link-addressed messages go out through the interface manager
    if (!online(devManager, serial)) {
        qDebug() << "Device with serial " << QString::number(serial, 16)
                 << " unknown or offline for message: " << message->getCommandToken();
        return;
    }
    QList<Message*>* active = activeMessages(serial);
    // Slots are connected once per message, on its first send; retries reuse them.
    if (!message->slotsConnected()) {
        connectMessageSlots(message);
        message->setSlotsConnected(true);
    }
    const QByteArray frame = message->Compose();
    devManager->writeToDevice(serial, frame);
    if (QLoggingCategory::defaultCategory()->isDebugEnabled())
        qDebug() << "Message " << message << " " << message->getCommandToken()
                 << " was written to device ";
    // The retry timer starts only after the frame is written; a retry finds the message already
    // active and does not append it twice.
    message->startRetryTimer();
    if (!active->contains(message))
        active->append(message);
}

void AppController::sendMessage(Message* message)
{
    // Fire-and-forget: no retry timer and no active entry, so no reply reaches this message
    // through checkPendingMessages.
    const QByteArray frame = message->Compose();
    if (devManager)
        devManager->writeToDevice(message->getDeviceSerial(), frame);
    qDebug() << "Message " << message << " " << message->getCommandToken()
             << " was written to device ";
}

void AppController::connectMessageSlots(Message* message)
{
    connect(message, &Message::messageDone, this, &AppController::messageDone, Qt::UniqueConnection);
    connect(message, &Message::messageFailed, this, &AppController::messageFailed,
            Qt::UniqueConnection);
    connect(message, &Message::messageAborted, this, &AppController::messageAborted,
            Qt::UniqueConnection);
    connect(message, &Message::messageTimeout, this, &AppController::messageTimeout,
            Qt::UniqueConnection);
}

bool AppController::online(DeviceManager* devices, quint64 DeviceSerial)
{
    if (!devices)
        return false;
    const CorventeDevice* device = devices->getDeviceBySerial(DeviceSerial);
    return device && device->getOnline();
}

// ---------------------------------------------------------------------------------------------
// Outcomes

void AppController::messageDone(quint64 DeviceSerial)
{
    Q_UNUSED(DeviceSerial)
    ++messagesDone;
    qDebug() << " Appcontroller, message " << sender() << " done.";
}

void AppController::messageFailed(quint64 DeviceSerial)
{
    Q_UNUSED(DeviceSerial)
    ++messagesFailed;
    qDebug() << " Appcontroller, message " << sender() << " failed.";
    // A failure while a reply is handled is disposed of by that handling.
    if (replyDepth == 0)
        if (auto* message = qobject_cast<Message*>(sender()))
            disposeFailedMessage(message);
}

void AppController::messageAborted(quint64 DeviceSerial)
{
    Q_UNUSED(DeviceSerial)
    ++messagesAborted;
    qDebug() << " Appcontroller, message " << sender() << " aborted.";
}

void AppController::messageTimeout(quint64 DeviceSerial)
{
    Q_UNUSED(DeviceSerial)
    ++messagesTimedOut;
    qDebug() << " Appcontroller, message " << sender() << " timeout.";
}

void AppController::disposeFailedMessage(Message* message)
{
    // Deferred, so that every handler of the failure (a derived controller's policy) has run.
    const QPointer<Message> failed(message);
    QMetaObject::invokeMethod(
        this,
        [this, failed] {
            // Pending only if the message still exists, still reports failure and was still
            // active; removeOne both tests and removes.
            const bool pending = failed && failed->failed()
                                 && activeMessages(failed->getDeviceSerial())->removeOne(failed.data());
            if (!pending) {
                // Already gone with a flush, a disconnect or a reply. A flush tells no one, so
                // the controllers owed an idle hear it here.
                announceIdle();
                return;
            }
            failed->disposalHook();
            updateNumberOfTasks();
            checkIdle();
            // Its active slot is free now, so the next head may go out at once instead of on the
            // next tick.
            sendScheduledMessages();
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Routing

void AppController::receivedMessageFromDevice(quint64 DeviceSerial, QByteArray dataReceived)
{
    if (DeviceSerial == 0)
        return;
    checkPendingMessages(DeviceSerial, dataReceived);
}

void AppController::checkPendingMessages(quint64 DeviceSerial, const QByteArray& data)
{
    // Owners are taken from a snapshot, and each owner then looks only at its own messages on this
    // device.
    const QList<Message*> active = *activeMessages(DeviceSerial);
    const QList<AppController*> owners = ownersIn(active);
    for (AppController* owner : owners) {
        // Every received piece passes here: the line is built only when it is shown.
        if (QLoggingCategory::defaultCategory()->isDebugEnabled()) {
            const auto owned = std::find_if(active.cbegin(), active.cend(),
                                            [owner](Message* m) { return m->getController() == owner; });
            // owned is always found, since owner came from this same snapshot.
            qDebug() << " controller " << metaObject()->className() << " check message: " << className(*owned);
        }
        owner->checkPendingMessagesPrivate(DeviceSerial, data);
    }
}

void AppController::checkPendingMessagesPrivate(quint64 DeviceSerial, const QByteArray& data)
{
    QList<Message*> disposal;
    QList<Message*> reschedule;
    // Raised around the parse loop only, so failures emitted while replies are parsed are gathered
    // into disposal instead of being disposed of twice.
    ++replyDepth;
    const QList<Message*> active = *activeMessages(DeviceSerial);
    for (Message* message : active) {
        if (message->getController() != this || message->getDeviceSerial() != DeviceSerial)
            continue;
        if (QLoggingCategory::defaultCategory()->isDebugEnabled())
            qDebug() << " controller " << metaObject()->className() << " check message: " << className(message);
        // An aborting message is disposed of without seeing the reply.
        if (message->wantsToAbort()) {
            disposal.append(message);
        } else if (message->tryToParse(data)) {
            if (message->done())
                disposal.append(message);
            else if (message->reschedule())
                reschedule.append(message);
        }
        // A message that reports failure leaves with this reply, whether it failed during this
        // parse or before it.
        if (message->failed() && !disposal.contains(message))
            disposal.append(message);
    }
    --replyDepth;

    // A handler that ran during the parse may have cleared the lists already.
    for (Message* message : qAsConst(disposal))
        if (activeMessages(DeviceSerial)->removeOne(message))
            message->disposalHook();
    for (Message* message : qAsConst(reschedule)) {
        if (!activeMessages(DeviceSerial)->removeOne(message))
            continue;
        // Goes to the back of the device's queue, behind anything scheduled meanwhile.
        if (!scheduleMessage(message, false))
            message->disposalHook(); // its device went offline meanwhile
    }
    updateNumberOfTasks();
    checkIdle();
    // The freed active slots are filled right away.
    sendScheduledMessages();
}

void AppController::receivedDataFromDevice(quint64 DeviceSerial, QByteArray dataReceived)
{
    if (DeviceSerial == 0)
        return;
    checkListeningMessages(DeviceSerial, dataReceived);
}

void AppController::checkListeningMessages(quint64 DeviceSerial, const QByteArray& data)
{
    const QList<AppController*> owners = ownersIn(*listeningMessages(DeviceSerial));
    for (AppController* owner : owners)
        owner->checkListeningMessagesPrivate(DeviceSerial, data);
}

void AppController::checkListeningMessagesPrivate(quint64 DeviceSerial, const QByteArray& data)
{
    const QList<Message*> listening = *listeningMessages(DeviceSerial);
    for (Message* message : listening) {
        if (!listeningMessages(DeviceSerial)->contains(message))
            continue; // removed by an earlier parser's handler
        if (message->getController() == this && message->getDeviceSerial() == DeviceSerial)
            message->tryToParseStream(data);
        if (message->done())
            removeListeningMessage(message);
    }
}

void AppController::addListeningMessage(Message* message)
{
    message->setController(this);
    // Each listening message is given the controller's shared parse thread.
    message->registerWorkerThread(liveParseThread, QStringLiteral("liveParsingThread"));
    if (cvThreading().isDebugEnabled())
        qCDebug(cvThreading) << "liveParsingThread: " << liveParseThread;
    QList<Message*>* list = listeningMessages(message->getDeviceSerial());
    // Adding the same message twice leaves one entry.
    if (!list->contains(message))
        list->append(message);
}

void AppController::removeListeningMessage(Message* message)
{
    if (!message)
        return;
    QList<Message*>* list = listeningMessages(message->getDeviceSerial());
    // Only a message that was listed is disposed of, so a second removal does nothing.
    if (!list->removeOne(message))
        return;
    message->disposalHook();
    updateNumberOfTasks();
}

// ---------------------------------------------------------------------------------------------
// Clearing

void AppController::clearMessageLists(quint64 DeviceSerial)
{
    qDebug() << " Clearing message lists: " << QString::number(DeviceSerial, 16);
    // Owners are marked before clearing, while the messages are still there to name them.
    for (const Message* message : *activeMessages(DeviceSerial))
        owesIdle(message);
    for (const Message* message : *scheduledMessages(DeviceSerial))
        owesIdle(message);
    clearMessageList(activeMessages(DeviceSerial));
    // Listening messages are dropped too, but their owners are not marked as owed.
    clearMessageList(listeningMessages(DeviceSerial));
    clearMessageList(scheduledMessages(DeviceSerial));
    updateNumberOfTasks();
    // The owners of the dropped messages may be waiting for the store to run empty.
    announceIdle();
}

void AppController::clearMessageList(QList<Message*>* list)
{
    qDebug() << " deleting all elements of list: " << list;
    while (!list->isEmpty()) {
        // Taken out before disposalHook, so the list never holds a disposed message; messages are
        // disposed of in reverse order.
        Message* last = list->takeLast();
        qDebug() << " remove message: " << last << " from list " << list;
        last->disposalHook();
    }
}

void AppController::FlushAllMessages()
{
    // Taken out under the locks, disposed of after them: a disposal's handler may count again.
    QList<Message*> scheduled;
    QList<Message*> active;
    {
        QMutexLocker scheduledLocker(&scheduledMessageMutex);
        QMutexLocker activeLocker(&activeMessageMutex);
        // Listening lists are left alone; only the scheduled and active messages of every device
        // are flushed.
        for (QList<Message*>* list : qAsConst(*scheduledMessageList)) {
            scheduled << *list;
            list->clear();
        }
        for (QList<Message*>* list : qAsConst(*activeMessageList)) {
            active << *list;
            list->clear();
        }
    }
    for (const Message* message : qAsConst(scheduled))
        owesIdle(message);
    for (const Message* message : qAsConst(active))
        owesIdle(message);
    clearMessageList(&scheduled);
    clearMessageList(&active);
    updateNumberOfTasks();
    announceIdle();
}

// Removes without disposing: the caller still holds the message, as sendScheduledMessages does
// right after sending it.
void AppController::removeScheduledMessage(Message* message)
{
    {
        QMutexLocker locker(&scheduledMessageMutex);
        scheduledMessages(message->getDeviceSerial())->removeOne(message);
    }
    updateNumberOfTasks();
}

void AppController::removeActiveMessage(Message* message)
{
    qDebug() << "Message " << className(message) << " done, remove from active list. Controller: "
             << metaObject()->className();
    // Disposes only when the message was active, so a second removal only recounts and rechecks
    // idle.
    if (activeMessages(message->getDeviceSerial())->removeOne(message))
        message->disposalHook();
    updateNumberOfTasks();
    checkIdle();
}
