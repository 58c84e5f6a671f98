/*
 * Holds the first thread that logs a message containing the needle. The installed handler passes
 * every message on to the handler it replaced, then on the first match signals `hit` and waits on
 * `open` until release() or for 60 seconds.
 */
#include "LogGate.h"

LogGate* LogGate::current = nullptr;

LogGate::LogGate(const QString& line) : needle(line)
{
    current = this;
    previous = qInstallMessageHandler(&LogGate::handle);
}

LogGate::~LogGate()
{
    release();
    qInstallMessageHandler(previous);
    current = nullptr;
}

void LogGate::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogGate* gate = current;
    if (gate && gate->previous)
        gate->previous(type, context, message);
    // Bounded: a test that never releases does not hang the pool for good.
    if (gate && message.contains(gate->needle) && !gate->held.fetchAndStoreOrdered(1)) {
        gate->hit.release();
        gate->open.tryAcquire(1, 60000);
    }
}
