#pragma once

#include <QObject>
#include <QString>

class QThread;

// Base of objects that exist twice: a proxy on the main thread, which the rest of the program
// holds, and a worker of the same class registered with a named worker thread. The subclass
// builds the worker in its proxy constructor, forwards the worker's signals and delegates calls.
class ThreadProxy : public QObject
{
    Q_OBJECT
public:
    explicit ThreadProxy(QObject* parent = nullptr);

    // On a proxy: passed on to the worker. On a worker: names the thread, runs the slot `Init()`
    // when it starts and moves the object there (an object with a parent stays where it is).
    virtual void registerWorkerThread(QThread* workerThread, QString ThreadName);
    virtual void connectSignals();

    Q_INVOKABLE void registerWorkerObject(ThreadProxy* workerObject);

    bool getIsProxy() const { return isProxy; }
    void setIsProxy(bool value) { isProxy = value; }

protected:
    bool isProxy = false;
    ThreadProxy* workerObject = nullptr;
    QThread* workerThread = nullptr;
};
