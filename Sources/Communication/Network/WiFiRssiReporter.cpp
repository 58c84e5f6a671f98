/*
 * Reads the wireless signal level by running iwconfig on the worker thread on every timer tick and
 * emits it as a fraction. When no interface name was given, init looks one up once with "ip link
 * show".
 */
#include "WiFiRssiReporter.h"

#include "Communication/LinkTiming.h"

#include <QRegularExpression>
#include <QtDebug>

WiFiRssiReporter::WiFiRssiReporter(QString interfaceName)
    : WiFiToolReporter(" error occured with wifi rssi reporter process: ")
    , InterfaceName(std::move(interfaceName))
{
}

void WiFiRssiReporter::init()
{
    if (InterfaceName.isEmpty())
        tryToDetermineName();
    startReporting(LinkTiming::scaled(kReportIntervalMs));
}

bool WiFiRssiReporter::tryToDetermineName()
{
    QProcess process;
    const QString output = runTool(&process, QStringLiteral("ip"),
                                   {QStringLiteral("link"), QStringLiteral("show")}, kIpLinkTimeoutMs);
    const QString name = interfaceNameFromOutput(output);
    if (name.isEmpty()) {
        qDebug() << "could not find interface name.";
        return false;
    }
    InterfaceName = name;
    qDebug() << "found interface name: " << InterfaceName;
    return true;
}

QString WiFiRssiReporter::interfaceNameFromOutput(const QString& output)
{
    // The whole name: "wlp3s0", not just its head "wlp3".
    static const QRegularExpression wirelessName(QStringLiteral("\\b(wl[a-z]+\\d+[a-z0-9]*)\\b"));
    return wirelessName.match(output).captured(1);
}

double WiFiRssiReporter::signalLevelFromOutput(const QString& output)
{
    static const QRegularExpression level(QStringLiteral("Signal level=((\\d{1,})/(\\d{1,}))"));
    const QRegularExpressionMatch match = level.match(output);
    if (!match.hasMatch())
        return 0.0;
    // Group 1 holds the whole fraction and is not used; groups 2 and 3 are numerator and
    // denominator, e.g. 45 / 70 ≈ 0.643.
    const double value = match.captured(2).toDouble();
    const double scale = match.captured(3).toDouble();
    return scale > 0 ? value / scale : 0.0;
}

void WiFiRssiReporter::run()
{
    QStringList arguments;
    if (!InterfaceName.isEmpty())
        arguments << InterfaceName;
    const QString output = runTool(scanProcess, QStringLiteral("iwconfig"), arguments, kIwconfigTimeoutMs);
    // Emitted on every run, so a failed read reports 0 rather than nothing.
    emit newLinkQuality(signalLevelFromOutput(output));
}
