// Linked beside the program's own main.cpp into corven_testlauncher: before main runs, the
// USB scan is shown the ports named in CORVEN_LAUNCHER_SENSOR_PORTS (colon-separated) with the
// sensor's USB ids, and the probe test cases become known to the test runner.
// CORVEN_LAUNCHER_TIME_SCALE shrinks the link intervals and the test cases' fixed waits,
// CORVEN_LAUNCHER_WORK_SCALE their repetitions and data volumes (both default to 1);
// CORVEN_LAUNCHER_LINK_SCALE, when set, scales the link intervals in place of the time scale.
// The edition screens load the stored measurements, belts and kits when they start; what an
// edition's window does not load (the test edition's loads none), the launcher loads in its
// place once the event loop runs. A second load of the same list would overlap the window's.
// The program starts its tests 3000 ms after launch; the launcher holds that start back, in
// steps of the same 3000 ms, until every listed sensor is online.
#include "Communication/LinkTiming.h"
#include "Controller/DeviceManager.h"
#include "CorvenHelper.h"
#include "ProbeTestCase.h"
#include "SensorHost.h"
#include "Test/TestCase.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTimerEvent>
#include <QWindow>

namespace {
double scaleFromEnvironment(const char* name)
{
    bool ok = false;
    const double value = qEnvironmentVariable(name).toDouble(&ok);
    return ok && value > 0 ? value : 1.0;
}

// The lists the edition's main window loads itself when it starts.
QStringList loadedByTheWindow(int edition)
{
    switch (edition) {
    case CorvenHelper::VESKA: return {"measurementController", "hrBeltModel", "kitModel"};
    case CorvenHelper::MERKA:
    case CorvenHelper::KOLVAR:
    case CorvenHelper::DRIM: return {"measurementController", "kitModel"};
    case CorvenHelper::VORDANE: return {"hrBeltModel", "kitModel"};
    default: return {};
    }
}

void loadStoredItemsAsTheScreensDo()
{
    QTimer::singleShot(0, [] {
        const QStringList loaded = loadedByTheWindow(CorvenHelper::getInstance()->getSelectedApp());
        const QWindowList windows = QGuiApplication::topLevelWindows();
        for (QWindow* window : windows) {
            QQmlEngine* engine = qmlEngine(window);
            if (!engine)
                continue;
            for (const char* name : {"measurementController", "hrBeltModel", "kitModel"}) {
                if (loaded.contains(QLatin1String(name)))
                    continue;
                QObject* target = engine->rootContext()->contextProperty(QLatin1String(name)).value<QObject*>();
                if (target)
                    QMetaObject::invokeMethod(target, "reloadStorables");
            }
            return;
        }
    });
}
Q_COREAPP_STARTUP_FUNCTION(loadStoredItemsAsTheScreensDo)

// On a loaded machine a sensor that is listed and answering may not be online 3000 ms after
// launch, and a test case then starts without it. The program arms that start as a single-shot
// timer before its event loop runs; a single-shot timer repeats until it has fired, so a timer
// event of it that is swallowed here comes again 3000 ms later. Nothing else is held, and the
// hold ends after a minute whatever the sensors do, so a sensor that never comes online still
// fails the run as it would without the launcher.
class TestStartHold : public QObject
{
public:
    explicit TestStartHold(int sensorCount) : sensorCount(sensorCount) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Timer || qstrcmp(watched->metaObject()->className(), "QSingleShotTimer") != 0)
            return false;
        if (!isTestStart(watched, static_cast<QTimerEvent*>(event)->timerId()))
            return false;
        if (sensorsOnline() || ++holds > kMaxHolds) {
            QCoreApplication::instance()->removeEventFilter(this);
            deleteLater();
            return false;
        }
        qDebug() << "Launcher: test start held until the listed sensors are online, hold" << holds;
        return true;
    }

private:
    static constexpr int kTestStartDelayMs = 3000;
    static constexpr int kMaxHolds = 20;

    static bool isTestStart(QObject* timer, int timerId)
    {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(timer->thread());
        if (!dispatcher)
            return false;
        const QList<QAbstractEventDispatcher::TimerInfo> timers = dispatcher->registeredTimers(timer);
        for (const QAbstractEventDispatcher::TimerInfo& info : timers) {
            if (info.timerId == timerId)
                return info.interval == kTestStartDelayMs;
        }
        return false;
    }

    bool sensorsOnline() const
    {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        for (QWindow* window : windows) {
            QQmlEngine* engine = qmlEngine(window);
            if (!engine)
                continue;
            auto* devices = qobject_cast<DeviceManager*>(
                engine->rootContext()->contextProperty(QStringLiteral("devManager")).value<QObject*>());
            return devices && devices->getConnectedDeviceSerials().size() >= sensorCount;
        }
        return false;
    }

    const int sensorCount;
    int holds = 0;
};

void holdTestStartForListedSensors()
{
    const int sensorCount =
        qEnvironmentVariable("CORVEN_LAUNCHER_SENSOR_PORTS").split(QLatin1Char(':'), Qt::SkipEmptyParts).size();
    if (sensorCount > 0)
        QCoreApplication::instance()->installEventFilter(new TestStartHold(sensorCount));
}
Q_COREAPP_STARTUP_FUNCTION(holdTestStartForListedSensors)

const bool launcherPrepared = [] {
    const QString ports = qEnvironmentVariable("CORVEN_LAUNCHER_SENSOR_PORTS");
    SensorHost::listSensorPorts(ports.split(QLatin1Char(':'), Qt::SkipEmptyParts));
    ProbeTestCase::registerProbeTestCases();
    const double timeScale = scaleFromEnvironment("CORVEN_LAUNCHER_TIME_SCALE");
    // The link intervals may have a scale of their own (CORVEN_LAUNCHER_LINK_SCALE).
    const bool ownLinkScale = qEnvironmentVariableIsSet("CORVEN_LAUNCHER_LINK_SCALE");
    LinkTiming::setTimeScaleForTests(ownLinkScale ? scaleFromEnvironment("CORVEN_LAUNCHER_LINK_SCALE") : timeScale);
    TestCase::setScalesForTests(timeScale, scaleFromEnvironment("CORVEN_LAUNCHER_WORK_SCALE"));
    return true;
}();
} // namespace
