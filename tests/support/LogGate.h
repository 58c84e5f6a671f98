#pragma once

#include <QAtomicInt>
#include <QSemaphore>
#include <QString>
#include <QtGlobal>

// Holds one pool thread at a log line of the activity processor until released, so that a
// test acts while a run is certainly in progress.
class LogGate
{
public:
    explicit LogGate(const QString& line) : needle(line)
    {
        current = this;
        previous = qInstallMessageHandler(&LogGate::handle);
    }
    ~LogGate()
    {
        release();
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    bool reached() const { return hit.available() > 0; }
    void release() { open.release(1000); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        LogGate* gate = current;
        if (gate && gate->previous)
            gate->previous(type, context, message);
        if (gate && message.contains(gate->needle) && !gate->held.fetchAndStoreOrdered(1)) {
            gate->hit.release();
            gate->open.tryAcquire(1, 60000);
        }
    }

    static inline LogGate* current = nullptr;
    QString needle;
    QtMessageHandler previous = nullptr;
    QSemaphore hit;
    QSemaphore open;
    QAtomicInt held;
};
