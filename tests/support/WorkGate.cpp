/*
 * holdPool() fills every thread of the global pool with a task that blocks until its guard is
 * released. Gate is a mutex and wait-condition barrier that work threads pass and the test opens.
 */
#include "WorkGate.h"

#include <QFuture>
#include <QList>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

std::shared_ptr<void> WorkGate::holdPool()
{
    auto gate = std::make_shared<QSemaphore>();
    QSemaphore started;
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    auto tasks = std::make_shared<QList<QFuture<void>>>();
    for (int i = 0; i < threads; ++i)
        *tasks << QtConcurrent::run(QThreadPool::globalInstance(), [gate, &started]() {
            started.release();
            gate->acquire();
        });
    // Waits until every task runs, so the pool is full when the guard is returned. `started` is
    // captured by reference, which holds only because this wait outlives every release().
    started.acquire(threads);
    // The guard owns no object. Its deleter releases all tasks and waits for them, and the
    // captured `gate` keeps the semaphore alive until then.
    return std::shared_ptr<void>(gate.get(), [gate, tasks, threads](void*) {
        gate->release(threads);
        for (QFuture<void>& task : *tasks)
            task.waitForFinished();
    });
}

Gate::~Gate()
{
    open();
}

void Gate::pass()
{
    QMutexLocker lock(&mutex);
    // Counted before waiting, so reached() is already true while the work is blocked here.
    ++arrivals;
    while (!isOpen)
        opened.wait(&mutex);
}

bool Gate::reached() const
{
    QMutexLocker lock(&mutex);
    return arrivals > 0;
}

bool Gate::waitReached(int timeoutMs)
{
    // QTest::qWaitFor processes events between checks.
    return QTest::qWaitFor([this]() { return reached(); }, timeoutMs);
}

void Gate::open()
{
    QMutexLocker lock(&mutex);
    isOpen = true;
    opened.wakeAll();
}
