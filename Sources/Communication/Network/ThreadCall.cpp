/*
 * Makes a blocking cross-thread call. The call is posted to the application object, and the caller
 * polls a semaphore that is released when the queued call's last copy is destroyed, whether it ran
 * or was discarded. A mutex shared by the call and the waiter settles, at the moment of giving up,
 * whether the call has run.
 */
#include "Communication/Network/ThreadCall.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <memory>
#include <utility>

namespace {

// ran and abandoned are touched only under mutex; finished receives one release, from the single
// Release.
struct CallState
{
    QMutex mutex;
    QSemaphore finished;
    bool ran = false;
    bool abandoned = false;
};

// Releases the waiter when the last copy of the queued call goes, whether it ran or was dropped.
struct Release
{
    explicit Release(std::shared_ptr<CallState> state) : state(std::move(state)) {}
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    ~Release() { state->finished.release(); }
    std::shared_ptr<CallState> state;
};

} // namespace

namespace ThreadCall {

bool runOn(QThread* thread, const std::function<void()>& call)
{
    if (!thread || thread == QThread::currentThread()) {
        call();
        return true;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || thread != app->thread())
        return false;

    auto state = std::make_shared<CallState>();
    {
        auto release = std::make_shared<Release>(state);
        QMetaObject::invokeMethod(
            app,
            [release, call]() {
                QMutexLocker locker(&release->state->mutex);
                if (release->state->abandoned)
                    return;
                call();
                release->state->ran = true;
            },
            Qt::QueuedConnection);
    }
    QThread* waiting = QThread::currentThread();
    // Polls every 50 ms so an interruption request is noticed while waiting.
    while (!state->finished.tryAcquire(1, 50)) {
        if (waiting->isInterruptionRequested()) {
            // Waits for a call already running; one not yet started never runs.
            QMutexLocker locker(&state->mutex);
            state->abandoned = true;
            return state->ran;
        }
    }
    QMutexLocker locker(&state->mutex);
    return state->ran;
}

} // namespace ThreadCall
