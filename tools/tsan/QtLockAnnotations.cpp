// Qt is not built with the thread sanitizer, so it cannot see QMutex, QWaitCondition,
// QSemaphore, the hand-over of a QtConcurrent task, a queued call or a deferred delete: data
// handed over through them shows as racing. These definitions take the place of Qt's exported
// functions for every caller outside Qt (the dynamic linker finds them before Qt's), tell the
// sanitizer what happens and call Qt's own. Linked into thread sanitizer builds only.
// CORVEN_TSAN_QT_UNANNOTATED=1 turns the annotations off, to compare.
#if defined(__SANITIZE_THREAD__)

#include <QFutureInterfaceBase>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QWaitCondition>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

namespace {

template<typename Function>
Function qtFunction(const char *symbol)
{
    void *address = dlsym(RTLD_NEXT, symbol);
    if (!address)
        qFatal("QtLockAnnotations: %s not found", symbol);
    return reinterpret_cast<Function>(address);
}

// Qt's own function of that mangled name, looked up once.
#define QT_FUNCTION(type, symbol) static const auto qt = qtFunction<type>(symbol)

const bool annotating = !qEnvironmentVariableIsSet("CORVEN_TSAN_QT_UNANNOTATED");

unsigned mutexFlags(const QMutex *mutex)
{
    return mutex->isRecursive() ? __tsan_mutex_write_reentrant : 0;
}

void preLock(QMutex *mutex, unsigned flags = 0)
{
    if (annotating)
        __tsan_mutex_pre_lock(mutex, mutexFlags(mutex) | flags);
}

void postLock(QMutex *mutex, unsigned flags = 0)
{
    if (annotating)
        __tsan_mutex_post_lock(mutex, mutexFlags(mutex) | flags, 0);
}

void preUnlock(QMutex *mutex)
{
    if (annotating)
        __tsan_mutex_pre_unlock(mutex, 0);
}

void postUnlock(QMutex *mutex)
{
    if (annotating)
        __tsan_mutex_post_unlock(mutex, 0);
}

void release(const void *address)
{
    if (annotating)
        __tsan_release(const_cast<void *>(address));
}

void acquire(const void *address)
{
    if (annotating)
        __tsan_acquire(const_cast<void *>(address));
}

// The state a task shares with every future of it.
const void *futureState(const QFutureInterfaceBase *future)
{
    return &future->resultStoreBase();
}

} // namespace

// --- QMutex, also behind QMutexLocker and QRecursiveMutex

QMutex::~QMutex()
{
    QT_FUNCTION(void (*)(QMutex *), "_ZN6QMutexD2Ev");
    if (annotating)
        __tsan_mutex_destroy(this, 0);
    qt(this);
}

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    QT_FUNCTION(void (*)(QMutex *), "_ZN6QMutex4lockEv");
    preLock(this);
    qt(this);
    postLock(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    QT_FUNCTION(bool (*)(QMutex *, int), "_ZN6QMutex7tryLockEi");
    preLock(this, __tsan_mutex_try_lock);
    const bool locked = qt(this, timeout);
    postLock(this, __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed));
    return locked;
}

void QMutex::unlock() noexcept
{
    QT_FUNCTION(void (*)(QMutex *), "_ZN6QMutex6unlockEv");
    // Announced first: another thread may take the lock the moment Qt lets it go.
    preUnlock(this);
    qt(this);
    postUnlock(this);
}

// --- QWaitCondition: the wait lets the mutex go and takes it again inside Qt

bool QWaitCondition::wait(QMutex *mutex, QDeadlineTimer deadline)
{
    QT_FUNCTION(bool (*)(QWaitCondition *, QMutex *, QDeadlineTimer),
                "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    preUnlock(mutex);
    postUnlock(mutex);
    const bool woken = qt(this, mutex, deadline);
    preLock(mutex);
    postLock(mutex);
    return woken;
}

bool QWaitCondition::wait(QMutex *mutex, unsigned long time)
{
    QT_FUNCTION(bool (*)(QWaitCondition *, QMutex *, unsigned long), "_ZN14QWaitCondition4waitEP6QMutexm");
    preUnlock(mutex);
    postUnlock(mutex);
    const bool woken = qt(this, mutex, time);
    preLock(mutex);
    postLock(mutex);
    return woken;
}

// --- QSemaphore: what a thread did before release() happens before what follows an acquire

void QSemaphore::release(int n)
{
    QT_FUNCTION(void (*)(QSemaphore *, int), "_ZN10QSemaphore7releaseEi");
    ::release(this);
    qt(this, n);
}

void QSemaphore::acquire(int n)
{
    QT_FUNCTION(void (*)(QSemaphore *, int), "_ZN10QSemaphore7acquireEi");
    qt(this, n);
    ::acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    QT_FUNCTION(bool (*)(QSemaphore *, int), "_ZN10QSemaphore10tryAcquireEi");
    const bool acquired = qt(this, n);
    if (acquired)
        ::acquire(this);
    return acquired;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    QT_FUNCTION(bool (*)(QSemaphore *, int, int), "_ZN10QSemaphore10tryAcquireEii");
    const bool acquired = qt(this, n, timeout);
    if (acquired)
        ::acquire(this);
    return acquired;
}

// --- QtConcurrent tasks: started before they run (the task asks isCanceled() first), finished
// before a wait for them returns

void QFutureInterfaceBase::reportStarted()
{
    QT_FUNCTION(void (*)(QFutureInterfaceBase *), "_ZN20QFutureInterfaceBase13reportStartedEv");
    ::release(futureState(this));
    qt(this);
}

bool QFutureInterfaceBase::isCanceled() const
{
    QT_FUNCTION(bool (*)(const QFutureInterfaceBase *), "_ZNK20QFutureInterfaceBase10isCanceledEv");
    const bool canceled = qt(this);
    ::acquire(futureState(this));
    return canceled;
}

void QFutureInterfaceBase::reportFinished()
{
    QT_FUNCTION(void (*)(QFutureInterfaceBase *), "_ZN20QFutureInterfaceBase14reportFinishedEv");
    ::release(futureState(this));
    qt(this);
}

bool QFutureInterfaceBase::isFinished() const
{
    QT_FUNCTION(bool (*)(const QFutureInterfaceBase *), "_ZNK20QFutureInterfaceBase10isFinishedEv");
    const bool finished = qt(this);
    if (finished)
        ::acquire(futureState(this));
    return finished;
}

void QFutureInterfaceBase::waitForFinished()
{
    QT_FUNCTION(void (*)(QFutureInterfaceBase *), "_ZN20QFutureInterfaceBase15waitForFinishedEv");
    qt(this);
    ::acquire(futureState(this));
}

void QFutureInterfaceBase::waitForResult(int resultIndex)
{
    QT_FUNCTION(void (*)(QFutureInterfaceBase *, int), "_ZN20QFutureInterfaceBase13waitForResultEi");
    qt(this, resultIndex);
    ::acquire(futureState(this));
}

// --- Queued calls and deferred deletes: what came before invokeMethod() or deleteLater()
// happens before the object's next event

bool QMetaObject::invokeMethod(QObject *object, const char *member, Qt::ConnectionType type,
                               QGenericReturnArgument ret, QGenericArgument a0, QGenericArgument a1,
                               QGenericArgument a2, QGenericArgument a3, QGenericArgument a4,
                               QGenericArgument a5, QGenericArgument a6, QGenericArgument a7,
                               QGenericArgument a8, QGenericArgument a9)
{
    QT_FUNCTION(bool (*)(QObject *, const char *, Qt::ConnectionType, QGenericReturnArgument,
                         QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                         QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                         QGenericArgument, QGenericArgument),
                "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument"
                "16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    ::release(object);
    return qt(object, member, type, ret, a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);
}

bool QMetaObject::invokeMethodImpl(QObject *object, QtPrivate::QSlotObjectBase *slot,
                                   Qt::ConnectionType type, void *ret)
{
    QT_FUNCTION(bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *),
                "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBase"
                "EN2Qt14ConnectionTypeEPv");
    ::release(object);
    return qt(object, slot, type, ret);
}

void QObject::deleteLater()
{
    QT_FUNCTION(void (*)(QObject *), "_ZN7QObject11deleteLaterEv");
    ::release(this);
    qt(this);
}

// Any event: reading the event's type here would itself race with Qt's hand-over of the event.
bool QObject::event(QEvent *event)
{
    QT_FUNCTION(bool (*)(QObject *, QEvent *), "_ZN7QObject5eventEP6QEvent");
    ::acquire(this);
    return qt(this, event);
}

#endif
