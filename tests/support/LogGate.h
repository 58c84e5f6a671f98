#pragma once

#include <QAtomicInt>
#include <QSemaphore>
#include <QString>
#include <QtGlobal>

// Holds the first thread that logs a line containing `line` (a step of a processing run on the
// pool, say) until released or gone, so that a test acts while that work is certainly midway.
// Messages go on to the handler installed before. Enable the line's category first. One at a
// time.
class LogGate
{
public:
    explicit LogGate(const QString& line);
    ~LogGate();
    LogGate(const LogGate&) = delete;
    LogGate& operator=(const LogGate&) = delete;

    // A thread waits at the line (or passed it once released).
    bool reached() const { return hit.available() > 0; }
    void release() { open.release(1000); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    static LogGate* current;
    QString needle;
    QtMessageHandler previous = nullptr;
    QSemaphore hit;
    QSemaphore open;
    QAtomicInt held;
};
