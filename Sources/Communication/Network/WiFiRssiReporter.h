#pragma once

#include "Communication/Network/WiFiToolReporter.h"

#include <QString>

// Reads the signal level of the host's own wireless interface from "iwconfig" every 5 s and
// reports it as a fraction (0 when no level could be read). Without a given interface name it
// finds the first "wl..." interface in "ip link show".
class WiFiRssiReporter : public WiFiToolReporter
{
    Q_OBJECT
public:
    static const quint32 kReportIntervalMs = 5000;
    static constexpr int kIwconfigTimeoutMs = 2500;
    static constexpr int kIpLinkTimeoutMs = 30000;

    explicit WiFiRssiReporter(QString interfaceName = QString());

    // Looks the wireless interface up with "ip link show"; false when none is found.
    bool tryToDetermineName();
    QString interfaceName() const { return InterfaceName; }

    // The first wireless interface name ("wlp3s0", "wlan0") in the output of "ip link show";
    // empty when there is none.
    static QString interfaceNameFromOutput(const QString& output);
    // "Signal level=60/100" in the output of iwconfig as 0.6; 0 when there is no such level
    // (a level in dBm, a missing interface) or its scale is 0.
    static double signalLevelFromOutput(const QString& output);

signals:
    void newLinkQuality(double LinkQuality);

public slots:
    void init() override;
    void run() override;

private:
    QString InterfaceName;
};
