// Linked beside the program's own main.cpp into corven_testlauncher: before main runs, the
// USB scan is shown the ports named in CORVEN_LAUNCHER_SENSOR_PORTS (colon-separated) with the
// sensor's USB ids, and the probe test cases become known to the test runner.
// CORVEN_LAUNCHER_TIME_SCALE shrinks the link intervals and the test cases' fixed waits,
// CORVEN_LAUNCHER_WORK_SCALE their repetitions and data volumes (both default to 1).
// The edition screens load the stored measurements, belts and kits when they start; until
// those screens exist, the launcher does it in their place once the event loop runs.
#include "Communication/LinkTiming.h"
#include "ProbeTestCase.h"
#include "SensorHost.h"
#include "Test/TestCase.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWindow>

namespace {
double scaleFromEnvironment(const char* name)
{
    bool ok = false;
    const double value = qEnvironmentVariable(name).toDouble(&ok);
    return ok && value > 0 ? value : 1.0;
}

void loadStoredItemsAsTheScreensDo()
{
    QTimer::singleShot(0, [] {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        for (QWindow* window : windows) {
            QQmlEngine* engine = qmlEngine(window);
            if (!engine)
                continue;
            for (const char* name : {"measurementController", "hrBeltModel", "kitModel"}) {
                QObject* target = engine->rootContext()->contextProperty(QLatin1String(name)).value<QObject*>();
                if (target)
                    QMetaObject::invokeMethod(target, "reloadStorables");
            }
            return;
        }
    });
}
Q_COREAPP_STARTUP_FUNCTION(loadStoredItemsAsTheScreensDo)

const bool launcherPrepared = [] {
    const QString ports = qEnvironmentVariable("CORVEN_LAUNCHER_SENSOR_PORTS");
    SensorHost::listSensorPorts(ports.split(QLatin1Char(':'), Qt::SkipEmptyParts));
    ProbeTestCase::registerProbeTestCases();
    const double timeScale = scaleFromEnvironment("CORVEN_LAUNCHER_TIME_SCALE");
    LinkTiming::setTimeScaleForTests(timeScale);
    TestCase::setScalesForTests(timeScale, scaleFromEnvironment("CORVEN_LAUNCHER_WORK_SCALE"));
    return true;
}();
} // namespace
