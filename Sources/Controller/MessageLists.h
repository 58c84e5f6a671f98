#pragma once

#include <QAtomicPointer>
#include <QList>
#include <QMap>
#include <QRecursiveMutex>

class Message;

// Per-device message lists that every command-engine controller shares: the messages waiting
// to be sent, the ones sent and awaiting their answer, and the stream parsers that read a
// device's raw bytes. One instance per process, created on first use and never deleted.
// The maps have no lock of their own: every engine operation runs on the main thread.
class MessageLists
{
public:
    using DeviceLists = QMap<quint64, QList<Message*>*>;

    static MessageLists* instance();

    DeviceLists* getActiveMessageList() { return &activeMessageList; }
    DeviceLists* getScheduledMessageList() { return &scheduledMessageList; }
    DeviceLists* getListeningMessageList() { return &listeningMessageList; }
    QRecursiveMutex* getActiveMessageMutex() { return &activeMessageMutex; }
    QRecursiveMutex* getScheduledMessageMutex() { return &scheduledMessageMutex; }
    QRecursiveMutex* getListeningMessageMutex() { return &listeningMessageMutex; }

private:
    MessageLists() = default;

    QRecursiveMutex activeMessageMutex;
    QRecursiveMutex scheduledMessageMutex;
    QRecursiveMutex listeningMessageMutex;
    static QAtomicPointer<MessageLists> m_Instance;
    DeviceLists activeMessageList;
    DeviceLists scheduledMessageList;
    DeviceLists listeningMessageList;
};
