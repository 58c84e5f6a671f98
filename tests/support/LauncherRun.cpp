/*
 * Starts the test launcher in a child process with offscreen software rendering and the sensor
 * ports and scales in its environment. It waits for the process's finished signal while the
 * caller's event loop keeps the simulated sensors serving, then reads the test's log file.
 * SamplePacer turns elapsed wall-clock time into sampling ticks for one simulated sensor. A 10 ms
 * timer drives it, and so does the sensor itself through its catch-up callback.
 */
#include "LauncherRun.h"

#include "Datalayer/SessionLock.h"
#include "SimulatedSensor.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

namespace LauncherRun {

QProcessEnvironment environment(const QStringList& sensorPorts, double timeScale, double workScale)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // The ports are joined with ':', so {"a", "b"} becomes "a:b".
    environment.insert(QStringLiteral("CORVEN_LAUNCHER_SENSOR_PORTS"), sensorPorts.join(QLatin1Char(':')));
    environment.insert(QStringLiteral("CORVEN_LAUNCHER_TIME_SCALE"), QString::number(timeScale));
    environment.insert(QStringLiteral("CORVEN_LAUNCHER_WORK_SCALE"), QString::number(workScale));
    return environment;
}

void configureSettings(int timeLimitMs)
{
    TestSupport::setSetting("Logging/WriteLogToStdOut", true);
    // Rules apply in order and later ones win: all debug and info output is turned off, then
    // default-category debug is turned back on.
    TestSupport::setSetting("Logging/LoggingFilter", QStringLiteral("*.debug=false\n*.info=false\ndefault.debug=true"));
    TestSupport::setSetting("Testing/TestTimeoutMs", QString::number(timeLimitMs));
}

// A launcher that never starts gives ended false and exitCode -1 with no output. A timed-out one
// is killed and returns its output with the same defaults.
Result run(const QString& ids, const QProcessEnvironment& environment, int waitMs)
{
    Result result;
    // The program takes the session: a scan of it by this test before is over.
    SessionLock::release();
    // QSignalSpy can only record the finished() arguments once their types are registered
    // metatypes.
    qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(CORVEN_TESTLAUNCHER_PATH), {QStringLiteral("--test"), ids, QStringLiteral("--exit-after-test")});
    if (!program.waitForStarted(30000))
        return result;
    QSignalSpy finished(&program, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    // The caller's sensors answer from this event loop meanwhile.
    if (!finished.wait(waitMs)) {
        program.kill();
        program.waitForFinished(10000);
        result.output = QString::fromLocal8Bit(program.readAll());
        return result;
    }
    // A crash leaves ended false, while the exit code is still read.
    result.ended = program.exitStatus() == QProcess::NormalExit;
    result.exitCode = program.exitCode();
    result.output = QString::fromLocal8Bit(program.readAll());
    return result;
}

QString testLog(const QString& sessionFolder, const QString& testName)
{
    const QDir folder(sessionFolder + QStringLiteral("/TestLog"));
    // Matches "<testName>_*log.log".
    const QStringList logs = folder.entryList({testName + QStringLiteral("_*log.log")}, QDir::Files);
    if (logs.size() != 1)
        return QString();
    QFile log(folder.filePath(logs.first()));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(log.readAll());
}

} // namespace LauncherRun

// Both time marks start at construction. The catch-up callback lets the sensor request the ticks
// due right away, between timer firings.
SamplePacer::SamplePacer(SimulatedSensor* sensor, double rate)
    : sensor(sensor)
    , rate(rate)
{
    startedMs = QDateTime::currentMSecsSinceEpoch();
    lastMs = startedMs;
    connect(&timer, &QTimer::timeout, this, &SamplePacer::tick);
    timer.start(10);
    sensor->setSamplingCatchUp([this]() { tick(); });
}

SamplePacer::~SamplePacer()
{
    // Cleared so that the sensor no longer calls into a pacer that is gone.
    sensor->setSamplingCatchUp({});
}

void SamplePacer::tick()
{
    // The base frequency changes with each set-up: the ticks due follow the current one.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 spanMs = now - lastMs;
    // The fractional remainder carries over between calls. At 200 Hz with rate 1, 25 ms gives 5
    // ticks. At 100 Hz, 12 ms gives 1.2, so one tick runs and 0.2 is kept.
    ticksDone += double(spanMs) * double(sensor->baseFrequency()) * rate / 1000.0;
    lastMs = now;
    const int whole = int(ticksDone);
    if (whole > 0) {
        ticksDone -= whole;
        // A late timer delivers a batch: the sensor's timed start and stop still fall between
        // the ticks where their time does.
        sensor->runSamples(whole, spanMs);
    }
}
