/*
 * Runs a task's work and turns any exception into a failure reason that is logged with the task's
 * name, so the task itself returns normally.
 */
#include "TaskEdge.h"

#include "Log/LoggingCategories.h"

#include <QtDebug>

#include <exception>
#include <new>

QString runAtTaskEdge(const char* task, const std::function<void()>& work)
{
    QString reason;
    try {
        work();
        return reason;
    } catch (const std::bad_alloc&) {
        reason = QStringLiteral("out of memory");
    } catch (const std::exception& e) {
        reason = QString::fromLocal8Bit(e.what());
    } catch (...) {
        reason = QStringLiteral("unknown error");
    }
    // An exception whose what() is empty still gives a nonempty reason, so callers can test for
    // failure with isEmpty().
    if (reason.isEmpty())
        reason = QStringLiteral("unknown error");
    qCCritical(cvThreading).noquote() << QLatin1String(task) << "failed:" << reason;
    return reason;
}
