#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimer>

class SimulatedSensor;

// Runs the program's own start-up path (the test launcher) with `--test <ids>
// --exit-after-test` in a process of its own, on the session the test prepared in its
// temporary home (SensorHost::prepare), while the caller's event loop keeps its simulated
// sensors answering.
namespace LauncherRun {

struct Result
{
    bool ended = false;
    int exitCode = -1;
    QString output;
};

// The offscreen platform, the sensors' ports listed with the sensor's USB ids, and the time and
// work scales of the test cases (see tests/launcher).
QProcessEnvironment environment(const QStringList& sensorPorts, double timeScale, double workScale);
// Shows the run's default-category debug lines on standard output and gives every test the
// time limit `timeLimitMs`.
void configureSettings(int timeLimitMs);
Result run(const QString& ids, const QProcessEnvironment& environment, int waitMs);
// The text of the one log file of the test class in the session's TestLog folder; empty when
// there is not exactly one.
QString testLog(const QString& sessionFolder, const QString& testName);

} // namespace LauncherRun

// Drives a simulated sensor's sampling in real time (base ticks per second times `rate`), from
// the elapsed time, so a busy event loop delays ticks but loses none, and a timed recording
// holds exactly the ticks of its window.
class SamplePacer : public QObject
{
    Q_OBJECT
public:
    SamplePacer(SimulatedSensor* sensor, double rate);
    ~SamplePacer() override;

private:
    void tick();

    SimulatedSensor* sensor;
    double rate;
    QTimer timer;
    qint64 startedMs = 0;
    double ticksDone = 0;
    qint64 lastMs = 0;
};
