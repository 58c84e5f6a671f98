#include "ThreadProxy.h"

#include <QThread>

ThreadProxy::ThreadProxy(QObject* parent) : QObject(parent) {}

void ThreadProxy::registerWorkerThread(QThread* workerThread, QString ThreadName)
{
    if (isProxy) {
        if (workerObject)
            workerObject->registerWorkerThread(workerThread, ThreadName);
        return;
    }
    this->workerThread = workerThread;
    workerThread->setObjectName(ThreadName);
    // By name: every subclass has its own `Init()` slot. Across threads the call is queued to
    // the thread this object lives on.
    connect(workerThread, SIGNAL(started()), this, SLOT(Init()));
    // Qt refuses to move an object that has a parent; such a worker runs on its parent's thread.
    if (!parent())
        moveToThread(workerThread);
}

void ThreadProxy::connectSignals() {}

void ThreadProxy::registerWorkerObject(ThreadProxy* workerObject)
{
    this->workerObject = workerObject;
}
