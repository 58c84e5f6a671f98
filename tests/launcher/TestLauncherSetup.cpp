// Linked beside the program's own main.cpp into corven_testlauncher: before main runs, the
// USB scan is shown the ports named in CORVEN_LAUNCHER_SENSOR_PORTS (colon-separated) with the
// sensor's USB ids, and the probe test cases become known to the test runner.
#include "ProbeTestCase.h"
#include "SensorHost.h"

#include <QString>
#include <QStringList>

namespace {
const bool launcherPrepared = [] {
    const QString ports = qEnvironmentVariable("CORVEN_LAUNCHER_SENSOR_PORTS");
    SensorHost::listSensorPorts(ports.split(QLatin1Char(':'), Qt::SkipEmptyParts));
    ProbeTestCase::registerProbeTestCases();
    return true;
}();
} // namespace
