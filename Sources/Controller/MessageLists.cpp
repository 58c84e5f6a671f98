/*
 * Creates the single MessageLists on the first call, using double-checked locking; later calls
 * only read the atomic pointer.
 */
#include "MessageLists.h"

#include <QMutex>
#include <QMutexLocker>

QAtomicPointer<MessageLists> MessageLists::m_Instance;

MessageLists* MessageLists::instance()
{
    // The lock is taken only while no instance exists.
    MessageLists* lists = m_Instance.loadAcquire();
    if (!lists) {
        static QMutex creationMutex;
        QMutexLocker locker(&creationMutex);
        // Checked again under the lock, since another thread may have created the instance while
        // this one waited.
        lists = m_Instance.loadAcquire();
        if (!lists) {
            lists = new MessageLists();
            // The release store pairs with the acquire loads, so any thread that sees the pointer
            // also sees the finished object.
            m_Instance.storeRelease(lists);
        }
    }
    return lists;
}
