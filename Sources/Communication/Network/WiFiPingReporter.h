#pragma once

#include "Communication/Network/HostAddressMetaType.h"
#include "Communication/Network/WiFiToolReporter.h"

#include <QList>
#include <QMutex>
#include <QPair>
#include <QQueue>

// Pings every WiFi bridge that has a heartbeat connection with the system's "ping" and reports
// the mean round-trip time per bridge, once a second or once per pass, whichever is longer.
// Targets are added and removed from any thread; the changes apply, in the order they were
// made, at the start of the next pass. An address is pinged once per pass however often it
// was added.
class WiFiPingReporter : public WiFiToolReporter
{
    Q_OBJECT
public:
    static const quint32 kReportIntervalMs = 1000;
    static constexpr int kPingTimeoutMs = 30000;

    WiFiPingReporter();
    explicit WiFiPingReporter(QHostAddress target);

    void addTargetAddress(QHostAddress address);
    void removeTargetAddress(QHostAddress address);

    // The arguments "ping" runs with for a target: five echo requests 0.2 s apart, at most
    // 1 s for each reply.
    static QStringList pingArguments(const QHostAddress& target);
    // Mean of the reply times ("time=0.412 ms", "time=23.4 ms", "time=153 ms") in the output
    // of ping, in milliseconds; 0 when there is none.
    static double meanPingTime(const QString& output);

signals:
    void newPingTime(QHostAddress Host, double LinkQuality);

public slots:
    void init() override;
    void run() override;

private:
    void applyPendingChanges();

    // Worker thread only.
    QList<QHostAddress> TargetAddresses;
    QMutex listMutex;
    // Guarded by listMutex: true adds, false removes.
    QQueue<QPair<bool, QHostAddress>> pendingChanges;
};
