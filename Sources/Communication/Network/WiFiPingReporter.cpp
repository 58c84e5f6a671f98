/*
 * Keeps the ping targets on the worker thread and changes them only through a locked queue, which
 * run() drains before each pass. Each pass pings the targets one after another with the system
 * tool, blocking the thread, and emits the mean reply time for each.
 */
#include "WiFiPingReporter.h"

#include "Communication/LinkTiming.h"

#include <QMutexLocker>
#include <QRegularExpression>

WiFiPingReporter::WiFiPingReporter() : WiFiToolReporter(" error occured with wifi ping reporter process: ")
{
}

WiFiPingReporter::WiFiPingReporter(QHostAddress target) : WiFiPingReporter()
{
    TargetAddresses.append(target);
}

void WiFiPingReporter::init()
{
    startReporting(LinkTiming::scaled(kReportIntervalMs));
}

void WiFiPingReporter::addTargetAddress(QHostAddress address)
{
    QMutexLocker locker(&listMutex);
    // Only queued here; the target list itself is read and written on the worker thread alone.
    pendingChanges.enqueue(qMakePair(true, address));
}

void WiFiPingReporter::removeTargetAddress(QHostAddress address)
{
    QMutexLocker locker(&listMutex);
    pendingChanges.enqueue(qMakePair(false, address));
}

void WiFiPingReporter::applyPendingChanges()
{
    QMutexLocker locker(&listMutex);
    while (!pendingChanges.isEmpty()) {
        const QPair<bool, QHostAddress> change = pendingChanges.dequeue();
        // Changes apply in order: adding then removing the same address leaves it absent, removing
        // then adding leaves it present.
        if (!change.first)
            TargetAddresses.removeAll(change.second);
        else if (!TargetAddresses.contains(change.second))
            TargetAddresses.append(change.second);
    }
}

QStringList WiFiPingReporter::pingArguments(const QHostAddress& target)
{
    // An IPv4-mapped address is pinged as IPv4; any other address as it is (ping handles IPv6).
    bool isV4 = false;
    const quint32 v4 = target.toIPv4Address(&isV4);
    const QString host = isV4 ? QHostAddress(v4).toString() : target.toString();
    return {host, QStringLiteral("-c"), QStringLiteral("5"), QStringLiteral("-i"), QStringLiteral(".2"),
            QStringLiteral("-W"), QStringLiteral("1")};
}

double WiFiPingReporter::meanPingTime(const QString& output)
{
    // A reply written as "time<1 ms" does not match and is not counted.
    static const QRegularExpression replyTime(QStringLiteral("time=(\\d+(?:\\.\\d+)?)\\s*ms"));
    double sum = 0;
    int count = 0;
    QRegularExpressionMatchIterator it = replyTime.globalMatch(output);
    while (it.hasNext()) {
        bool ok = false;
        const double time = it.next().captured(1).toDouble(&ok);
        if (ok) {
            sum += time;
            ++count;
        }
    }
    // Example: "time=0.412 ms" and "time=23.4 ms" give (0.412 + 23.4) / 2 = 11.906.
    return count > 0 ? sum / count : 0.0;
}

void WiFiPingReporter::run()
{
    applyPendingChanges();
    const QList<QHostAddress> targets = TargetAddresses;
    for (const QHostAddress& target : targets) {
        // Checked between targets, so a stop still waits for the ping already running, up to its
        // time-out.
        if (isStopping())
            return;
        const QString output = runTool(scanProcess, QStringLiteral("ping"), pingArguments(target),
                                       kPingTimeoutMs);
        // A target that gave no reply is reported with 0.
        emit newPingTime(target, meanPingTime(output));
    }
}
