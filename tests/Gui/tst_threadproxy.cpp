/*
 * Checks ThreadProxy through ProbeProxy, whose proxy instance creates a worker instance, forwards
 * the worker's valueChanged, and registers it as the worker object. On the proxy, bump queues the
 * same call to the worker and value reads the worker's counter. The tests call
 * registerWorkerThread, then start the thread, and expect Init to run once on the worker only, in
 * the worker's thread. A worker that is the proxy's child stays on the proxy's thread; a
 * parentless worker moves to the registered thread. Counters are atomics because the worker may
 * write them from another thread while the test thread reads them.
 */
#include "Gui/ThreadProxy.h"

#include <QAtomicInt>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

// A proxy/worker pair in the way the host-software updater builds one.
class ProbeProxy : public ThreadProxy
{
    Q_OBJECT
public:
    // childWorker: the worker is the proxy's child (and stays on the proxy's thread);
    // otherwise it has no parent and moves to the worker thread.
    ProbeProxy(QObject* parent, bool isProxy, bool childWorker = true) : ThreadProxy(parent)
    {
        // A worker instance stops here, so it never creates a worker of its own.
        if (!isProxy)
            return;
        setIsProxy(true);
        auto* worker = new ProbeProxy(childWorker ? this : nullptr, false);
        if (!childWorker)
            ownedWorker.reset(worker);
        // Forwarding lets spies on the proxy see every emission by the worker.
        connect(worker, &ProbeProxy::valueChanged, this, &ProbeProxy::valueChanged);
        registerWorkerObject(worker);
    }
    ~ProbeProxy() override
    {
        // The proxy is destroyed before the test's local QThread, so the worker's running thread
        // is quit and joined first; the worker is then not deleted while its thread still runs.
        if (ownedWorker && ownedWorker->thread() != QThread::currentThread()
            && ownedWorker->thread()->isRunning()) {
            ownedWorker->thread()->quit();
            ownedWorker->thread()->wait();
        }
    }

    ProbeProxy* worker() const { return static_cast<ProbeProxy*>(workerObject); }
    // On the proxy this reads the worker's counter; on the worker it reads its own.
    int value() const { return isProxy ? worker()->value() : m_value.loadAcquire(); }

    QAtomicInt initCount;
    QAtomicPointer<QThread> initThread{nullptr};
    QAtomicPointer<QThread> bumpThread{nullptr};

public slots:
    void Init()
    {
        initCount.ref();
        initThread.storeRelease(QThread::currentThread());
        // Init sets the value to 7; bump then increments it, e.g. 7 to 8.
        m_value.storeRelease(7);
        emit valueChanged();
    }
    void bump()
    {
        if (isProxy) {
            // Queued, so the worker's value changes only once its thread's event loop runs.
            QMetaObject::invokeMethod(worker(), "bump", Qt::QueuedConnection);
            return;
        }
        bumpThread.storeRelease(QThread::currentThread());
        m_value.ref();
        emit valueChanged();
    }

signals:
    void valueChanged();

private:
    QAtomicInt m_value{0};
    std::unique_ptr<ProbeProxy> ownedWorker;
};

class tst_ThreadProxy : public QObject
{
    Q_OBJECT

private slots:
    void newObjectIsAWorker()
    {
        ThreadProxy plain(nullptr);
        QVERIFY(!plain.getIsProxy());
        plain.setIsProxy(true);
        QVERIFY(plain.getIsProxy());
    }

    void registrationOnProxyStartsWorkerOnly()
    {
        QThread thread;
        ProbeProxy proxy(nullptr, true);
        QSignalSpy changed(&proxy, &ProbeProxy::valueChanged);
        proxy.registerWorkerThread(&thread, QStringLiteral("ProbeThread"));
        QCOMPARE(thread.objectName(), QStringLiteral("ProbeThread"));
        // A child cannot change thread: the worker stays here.
        QCOMPARE(proxy.worker()->thread(), QThread::currentThread());
        thread.start(QThread::InheritPriority);
        QTRY_COMPARE_WITH_TIMEOUT(proxy.worker()->initCount.loadAcquire(), 1, 10000);
        QCOMPARE(proxy.initCount.loadAcquire(), 0);
        // Delivered as a queued call to the worker's (the main) thread.
        QCOMPARE(proxy.worker()->initThread.loadAcquire(), QThread::currentThread());
        QCOMPARE(proxy.value(), 7);
        QCOMPARE(changed.count(), 1);
        proxy.bump();
        // Queued: nothing happens before control returns to the loop.
        QCOMPARE(proxy.value(), 7);
        QTRY_COMPARE_WITH_TIMEOUT(proxy.value(), 8, 10000);
        QCOMPARE(changed.count(), 2);
        // Processes pending events once more to show that no second Init arrives.
        QTest::qWait(0);
        QCOMPARE(proxy.worker()->initCount.loadAcquire(), 1);
        thread.quit();
        QVERIFY(thread.wait(10000));
    }

    void parentlessWorkerRunsOnWorkerThread()
    {
        QThread thread;
        ProbeProxy proxy(nullptr, true, false);
        QSignalSpy changed(&proxy, &ProbeProxy::valueChanged);
        proxy.registerWorkerThread(&thread, QStringLiteral("ProbeThread"));
        QCOMPARE(proxy.worker()->thread(), &thread);
        thread.start(QThread::InheritPriority);
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 10000);
        QCOMPARE(proxy.worker()->initThread.loadAcquire(), &thread);
        QCOMPARE(proxy.initCount.loadAcquire(), 0);
        QCOMPARE(proxy.value(), 7);
        proxy.bump();
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 10000);
        QCOMPARE(proxy.worker()->bumpThread.loadAcquire(), &thread);
        QCOMPARE(proxy.value(), 8);
    }

    void neverStartedThreadLeavesWorkerUninitialised()
    {
        QThread thread;
        ProbeProxy proxy(nullptr, true);
        proxy.registerWorkerThread(&thread, QStringLiteral("ProbeThread"));
        // Gives queued events 50 ms; with the thread never started, Init must not have run and the
        // value stays 0.
        QTest::qWait(50);
        QCOMPARE(proxy.worker()->initCount.loadAcquire(), 0);
        QCOMPARE(proxy.value(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_ThreadProxy)
#include "tst_threadproxy.moc"
