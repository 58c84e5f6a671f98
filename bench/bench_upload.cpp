// End-to-end upload of a recording from a simulated sensor over a pseudo-terminal, through the
// program's own road (USB link on the link thread, interface manager, device manager, command
// engine, upload and measurement controllers, tracks saved to disk), next to the raw byte rate
// of the same kind of pseudo-terminal measured in the same run: the sensor side writes the same
// number of bytes as fast as it can and a serial port on the host side reads them.
//
// A second baseline is a bare client on the same terminal that asks for the same bursts of 40
// pages one after another and only counts the bytes: the share of the raw rate that the round
// trip of each request leaves to any client of this protocol.
//
// The sensor runs on a thread of its own, as a real sensor is a device of its own. Each upload
// without communication logs also prints what each thread of the process used: CPU time and
// time spent waiting for a CPU (on a loaded machine the threads share what the scheduler gives).
//
// Run from a Release build: build-release/bench/bench_upload [pages]
#include "BenchSession.h"
#include "DefaultSettings.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/UploadController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/ScalarArrayPool.h"
#include "Datalayer/Track.h"
#include "NotificationHub.h"
#include "SensorHost.h"
#include "SimulatedSensor.h"
#include "SimulatedSensorPty.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int kPageSize = 2048;
constexpr quint64 kMeasurement = 0xbe4c;
constexpr int kTimeoutMs = 600000;
// A page reply: "<msg>", number, "<SndFlashPage>", 2048 bytes, "</msg>\r\n".
constexpr qint64 kFrameBytes = 5 + 1 + 14 + kPageSize + 8;
// A raw-data recording: nine axes every tick, pressure and temperature every tenth.
const QVector<SimulatedTrack> kTracks = {
    {Track::MPU9250_ACC_X_RAW, 1, 1, 0, 2}, {Track::MPU9250_ACC_Y_RAW, 1, 1, 0, 2},
    {Track::MPU9250_ACC_Z_RAW, 1, 1, 0, 2}, {Track::MPU9250_GYR_X_RAW, 1, 1, 0, 2},
    {Track::MPU9250_GYR_Y_RAW, 1, 1, 0, 2}, {Track::MPU9250_GYR_Z_RAW, 1, 1, 0, 2},
    {Track::MPU9250_MAG_X_RAW, 1, 1, 0, 2}, {Track::MPU9250_MAG_Y_RAW, 1, 1, 0, 2},
    {Track::MPU9250_MAG_Z_RAW, 1, 1, 0, 2}, {Track::MS5637_PRESS, 10, 1, 0, 4},
    {Track::MS5637_TEMP, 10, 1, 0, 4},
};

// The sensor and its pseudo-terminal, made and used on the sensor's own thread.
class SensorSide : public QObject
{
public:
    void create()
    {
        sensor = std::make_unique<SimulatedSensor>();
        pty = std::make_unique<SimulatedSensorPty>(sensor.get());
    }
    void destroy()
    {
        pty.reset();
        sensor.reset();
    }
    template <typename F>
    void run(F f)
    {
        QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection);
    }

    std::unique_ptr<SimulatedSensor> sensor;
    std::unique_ptr<SimulatedSensorPty> pty;
};

// Per thread of this process (by name): CPU time and time spent waiting for a CPU, in ns, from
// /proc/self/task/*/schedstat.
struct ThreadTimes
{
    qint64 cpu = 0;
    qint64 waited = 0;
};
QMap<QString, ThreadTimes> threadTimes()
{
    QMap<QString, ThreadTimes> times;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        QFile stat(tasks.filePath(tid + "/schedstat"));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = stat.readAll().simplified().split(' ');
        if (fields.size() < 2)
            continue;
        ThreadTimes& t = times[QString::fromUtf8(comm.readAll().trimmed())];
        t.cpu += fields.at(0).toLongLong();
        t.waited += fields.at(1).toLongLong();
    }
    return times;
}

// What each thread used during an upload: threads that ended meanwhile (a page decoder) are
// counted by the caller's snapshot taken before they end.
void printThreadTimes(const QMap<QString, ThreadTimes>& before, const QMap<QString, ThreadTimes>& after)
{
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const ThreadTimes was = before.value(it.key());
        const double cpu = double(it->cpu - was.cpu) / 1e6;
        const double waited = double(it->waited - was.waited) / 1e6;
        if (cpu >= 1 || waited >= 1)
            std::printf("      %-16s cpu %7.1f ms, waited for a cpu %7.1f ms\n", qPrintable(it.key()), cpu, waited);
    }
}

// Resident memory now and at its peak so far, in MB, from /proc/self/status.
QPair<double, double> residentMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    QPair<double, double> mb{0, 0};
    if (!status.open(QIODevice::ReadOnly))
        return mb;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && fields.at(0) == "VmRSS:")
            mb.first = fields.at(1).toDouble() / 1024.0;
        else if (fields.size() >= 2 && fields.at(0) == "VmHWM:")
            mb.second = fields.at(1).toDouble() / 1024.0;
    }
    return mb;
}

double seconds(qint64 ns)
{
    return double(ns) / 1e9;
}

// Runs the event loop until `until` holds (checked after every event) or the time is up.
bool spin(const std::function<bool()>& until, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    QTimer wake; // so that the time limit is seen without other events
    wake.start(50);
    while (!until()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Bytes from the sensor side straight to a serial port on the host side, in blocks as large
// as a burst of pages, the next block asked for while the one before is still on its way.
double rawBytesPerSecond(SensorSide& side, qint64 total)
{
    QSerialPort port(side.pty->slavePath());
    if (!port.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray block(40 * int(kFrameBytes), 'x');
    qint64 received = 0;
    qint64 sent = 0;
    const auto sendBlock = [&]() {
        sent += block.size();
        QMetaObject::invokeMethod(side.sensor.get(), [&side, block]() { side.sensor->sendRaw(block); });
    };
    QObject::connect(&port, &QSerialPort::readyRead, [&]() {
        received += port.readAll().size();
        if (sent < total && sent - received < block.size())
            sendBlock();
    });
    QElapsedTimer t;
    t.start();
    sendBlock();
    sendBlock();
    if (!spin([&]() { return received >= sent && sent >= total; }, kTimeoutMs))
        return 0;
    const double rate = double(received) / seconds(t.nsecsElapsed());
    port.close();
    return rate;
}

// The same bursts a bare client asks for: one "<GetFlashPages>" request of 40 pages, the next
// one written as soon as the last reply's bytes are in, no frame cut, nothing decoded or stored,
// all on one thread. What the request round trips leave of the raw rate; bytes per second.
double requestReplyBytesPerSecond(SensorSide& side, quint32 firstPage, int pages)
{
    QSerialPort port(side.pty->slavePath());
    if (!port.open(QIODevice::ReadWrite))
        return 0;
    constexpr int kBurst = 40;
    qint64 received = 0;
    qint64 expected = 0;
    int asked = 0;
    quint8 number = 0;
    const auto ask = [&]() {
        const int n = qMin(kBurst, pages - asked);
        const quint32 from = firstPage + quint32(asked);
        QByteArray request = QByteArrayLiteral("<msg>") + char(number) + QByteArrayLiteral("<GetFlashPages>")
                             + SimulatedFlash::Address::fromLinear(from).toPayload()
                             + SimulatedFlash::Address::fromLinear(from + quint32(n) - 1).toPayload()
                             + QByteArrayLiteral("</msg>\r\n");
        number = quint8(number + n);
        asked += n;
        expected += qint64(n) * kFrameBytes;
        port.write(request);
    };
    QObject::connect(&port, &QSerialPort::readyRead, [&]() {
        received += port.readAll().size();
        if (received >= expected && asked < pages)
            ask();
    });
    QElapsedTimer t;
    t.start();
    ask();
    if (!spin([&]() { return received >= expected && asked >= pages; }, kTimeoutMs))
        return 0;
    const double rate = double(received) / seconds(t.nsecsElapsed());
    port.close();
    return rate;
}

// Records `runs` measurements of at least `pages` data pages each; their page counts, in order.
QList<int> record(SensorSide& side, int pages, int runs)
{
    QList<int> recorded;
    side.run([&]() {
        SimulatedSensor& sensor = *side.sensor;
        const auto pagesOf = [&sensor](quint64 id) {
            const SimulatedRecorder::Measurement* m = sensor.recorder().measurement(id);
            return int(m->lastPage - m->headerPage);
        };
        // A first recording tells how many ticks fill a page.
        const quint32 probeTicks = 20000;
        sensor.recordMeasurement(kMeasurement + quint64(runs), kTracks, 100, probeTicks);
        const quint32 ticks = quint32(double(probeTicks) * (pages + 10) / pagesOf(kMeasurement + quint64(runs)));
        for (int i = 0; i < runs; ++i) {
            sensor.recordMeasurement(kMeasurement + quint64(i), kTracks, 100, ticks);
            recorded << pagesOf(kMeasurement + quint64(i));
        }
    });
    return recorded;
}

// One upload through the program's road, from the request to the controller's uploadDone
// (the data stored); its duration in seconds, 0 when it failed.
double upload(UploadController* uploads, MeasurementController* measurements, quint64 id, bool showThreads)
{
    const quint64 serial = SimulatedSensor::kDefaultSerial;
    Measurement measurement(nullptr, id);
    measurement.addDeviceToMeasurement(serial);
    measurement.saveToDisk();
    measurements->addMeasurementOnHostToList(&measurement);

    bool done = false;
    bool failed = false;
    QMap<QString, ThreadTimes> atDone;
    const QMetaObject::Connection onDone = QObject::connect(uploads, &UploadController::uploadDone, [&]() {
        done = true;
        atDone = threadTimes(); // while the upload's decoder thread is still there
    });
    const QMetaObject::Connection onAbort =
        QObject::connect(uploads, &UploadController::uploadAborted, [&failed]() { failed = true; });
    const QMap<QString, ThreadTimes> before = threadTimes();
    QElapsedTimer t;
    t.start();
    uploads->uploadMeasurement(&measurement);
    const bool ended = spin([&]() { return done || failed; }, kTimeoutMs);
    const double elapsed = seconds(t.nsecsElapsed());
    QObject::disconnect(onDone);
    QObject::disconnect(onAbort);
    // The last progress report, before the measurement goes.
    spin([uploads]() { return !uploads->isProgressReportRunning(); }, 1000);
    measurements->getMeasurementsOnHostModel()->clear();
    if (!ended || !done) {
        std::fprintf(stderr, "upload did not finish\n");
        return 0;
    }
    if (showThreads)
        printThreadTimes(before, atDone);
    return elapsed;
}

// The best rate in pages/s of `runs` uploads of the recordings from `firstId` on, with the
// communication logs on or off; 0 when an upload failed.
double uploads(SensorSide& side, const QList<int>& pages, quint64 firstId, bool commLogs)
{
    for (const char* key : {"Logging/WriteCommLog", "Logging/WriteInCommLog", "Logging/WriteOutCommLog"})
        Helper::getInstance()->setSetting(key, commLogs);
    SensorHost::listSensorPorts({side.pty->slavePath()});
    auto measurements = std::make_unique<MeasurementController>();
    auto host = std::make_unique<SensorHost>();
    CorvenHelper::getInstance()->setDevicesModel(host->devices);
    auto controller = std::make_unique<UploadController>(host->manager, measurements.get(), nullptr, nullptr);
    double best = 0;
    if (!spin([&]() { return host->manager->getDeviceOnline(SimulatedSensor::kDefaultSerial); }, 10000)) {
        std::fprintf(stderr, "sensor did not connect\n");
    } else {
        for (int i = 0; i < pages.size(); ++i) {
            const double elapsed = upload(controller.get(), measurements.get(), firstId + quint64(i), !commLogs);
            if (elapsed <= 0) {
                best = 0;
                break;
            }
            const QPair<double, double> memory = residentMemory();
            std::printf("  %s, run %d: %d pages in %.3f s%s; resident %.1f MB (peak so far %.1f MB), released "
                        "chunk arrays kept %.1f MB\n",
                        commLogs ? "communication logs on" : "logs off", i + 1, pages.at(i), elapsed,
                        commLogs ? "" : " (its threads above)", memory.first, memory.second,
                        double(ScalarArrayPool::instance().keptBytes()) / 1e6);
            best = qMax(best, pages.at(i) / elapsed);
        }
    }
    controller.reset();
    CorvenHelper::getInstance()->setDevicesModel(nullptr);
    host.reset();
    measurements.reset();
    SensorHost::listSensorPorts({});
    return best;
}

void printRate(const char* what, double pagesPerSecond)
{
    std::printf("  %-34s %8.0f pages/s  %7.2f MB/s page data  %7.2f MB/s on the link\n", what, pagesPerSecond,
                pagesPerSecond * kPageSize / 1e6, pagesPerSecond * double(kFrameBytes) / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    BenchSession session;
    QCoreApplication app(argc, argv);
    session.start();
    setupDefaultSettings();
    Helper::getInstance()->setSetting("selectedApp", 0);
    const int pages = argc > 1 ? QByteArray(argv[1]).toInt() : 5000;
    constexpr int kRuns = 3;

    QThread sensorThread;
    sensorThread.setObjectName(QStringLiteral("sensor"));
    SensorSide side;
    side.moveToThread(&sensorThread);
    sensorThread.start();
    side.run([&side]() { side.create(); });
    const QList<int> recorded = record(side, pages, 2 * kRuns);

    // The raw rate first: the program's link holds the port exclusively once it is open.
    double raw = 0;
    for (int i = 0; i < kRuns; ++i)
        raw = qMax(raw, rawBytesPerSecond(side, qint64(recorded.first()) * kFrameBytes));
    quint32 firstPage = 0;
    side.run([&]() { firstPage = side.sensor->recorder().measurement(kMeasurement)->headerPage + 1; });
    double bare = 0;
    for (int i = 0; i < kRuns; ++i)
        bare = qMax(bare, requestReplyBytesPerSecond(side, firstPage, recorded.first()));
    const double withoutLogs = uploads(side, recorded.mid(0, kRuns), kMeasurement, false);
    const double withLogs = uploads(side, recorded.mid(kRuns), kMeasurement + kRuns, true);

    side.run([&side]() { side.destroy(); });
    sensorThread.quit();
    sensorThread.wait();
    if (withoutLogs <= 0 || withLogs <= 0 || bare <= 0)
        return 1;

    std::printf("upload of %d data pages (%.1f MB of page data, %.1f MB on the link), best of %d runs\n",
                recorded.first(), double(recorded.first()) * kPageSize / 1e6,
                double(recorded.first()) * double(kFrameBytes) / 1e6, kRuns);
    printRate("end to end:", withoutLogs);
    printRate("end to end, communication logs on:", withLogs);
    printRate("raw pseudo-terminal:", raw / double(kFrameBytes));
    printRate("bare request-reply client:", bare / double(kFrameBytes));
    std::printf("  end to end / raw: %.2f (with communication logs %.2f)\n", withoutLogs * double(kFrameBytes) / raw,
                withLogs * double(kFrameBytes) / raw);
    std::printf("  bare request-reply client / raw: %.2f; end to end / bare client: %.2f\n", bare / raw,
                withoutLogs * double(kFrameBytes) / bare);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("  peak memory: %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
