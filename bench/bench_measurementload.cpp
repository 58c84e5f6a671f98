// Measurements on a temporary session folder, each figure next to a baseline of the same run:
//   (a) the folder scan that finds every measurement file, against opening and reading the
//       same files raw
//   (b) loading one measurement's track data (track lists, tracks and chunk headers) and
//       unloading it again, against opening the same files and reading what the load reads
//       (whole list and track files, the 61-byte header of each chunk)
//
// Run from a Release build: build-release/bench/bench_measurementload [measurements] [devices]
#include "CorvenFactory.h"
#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr quint64 kBaseId = 0x100000;
constexpr int kTracksPerDevice = 10;
constexpr quint32 kSamplesPerTrack = 3 * 99968 / 2;

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

void line(const char* what, double ms, double baselineMs)
{
    std::printf("  %-52s %10.2f ms   (raw %8.2f ms, %.2f x)\n", what, ms, baselineMs, ms / baselineMs);
}

// Reads whole files, or only the first `limit` bytes of files with the ending `limitedEnding`.
qint64 readRaw(const QString& folder, const QString& ending, bool recursive, const QString& limitedEnding = {},
               qint64 limit = 0)
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files, recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString suffix = QFileInfo(file).suffix();
        if (!ending.isEmpty() && suffix != ending)
            continue;
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        bytes += (suffix == limitedEnding ? f.read(limit) : f.readAll()).size();
    }
    return bytes;
}

void writeSession(int measurements, int devices)
{
    for (int m = 0; m < measurements; ++m) {
        Measurement measurement(nullptr, kBaseId + quint64(m));
        measurement.setLabel(QStringLiteral("Lauf %1").arg(m));
        measurement.setSamplingRate(1000);
        measurement.setStartTime(QDateTime::currentDateTime());
        measurement.addVideoMapping(QUrl::fromLocalFile(QStringLiteral("/videos/run.mp4")));
        // Only the first measurement carries track data.
        if (m != 0)
            continue;
        for (int d = 0; d < devices; ++d) {
            for (int t = 0; t < kTracksPerDevice; ++t) {
                Track* track = measurement.AddTrackFromID(0xa00 + quint64(d), quint16(Track::MPU9250_ACC_X_RAW + t), 0);
                for (quint32 n = 0; n < kSamplesPerTrack; ++n)
                    track->addScalarSample(n, n * 0.5);
                track->saveAndReleaseData();
            }
        }
        measurement.saveAllTrackLists();
        measurement.unloadAllData();
    }
}

} // namespace

int main(int argc, char** argv)
{
    // A home of its own: the session settings written below never reach the user's.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));
    const int measurements = argc > 1 ? std::atoi(argv[1]) : 500;
    const int devices = argc > 2 ? std::atoi(argv[2]) : 8;

    QTemporaryDir tmp;
    CorvenHelper* helper = CorvenHelper::getInstance();
    helper->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(tmp.path()).toString());
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    QThread trackThread;
    CorvenFactory::instance()->registerWorkerThread(&trackThread, QStringLiteral("TrackThread"));
    trackThread.start();

    std::printf("Writing %d measurements, the first with %d devices x %d tracks x %u samples...\n", measurements,
                devices, kTracksPerDevice, kSamplesPerTrack);
    writeSession(measurements, devices);
    const QString data = CorvenHelper::getDataPath();

    // (a) Folder scan.
    QElapsedTimer timer;
    timer.start();
    const qint64 rawRecordBytes = readRaw(data, QStringLiteral("tsm"), false);
    const double rawScan = seconds(timer) * 1000;
    Measurement scanner;
    QList<Measurement*> found;
    QObject::connect(&scanner, &Measurement::loadedMeasurementFromDisk, [&found](Measurement* m) { found << m; });
    timer.restart();
    scanner.scanForFilesAndLoad();
    const double scan = seconds(timer) * 1000;
    std::printf("(a) folder scan, %d files, %lld bytes\n", int(found.size()), static_cast<long long>(rawRecordBytes));
    line("scan and read every measurement record", scan, rawScan);
    qDeleteAll(found);

    // (b) Track data of the first measurement.
    const QString folder = data + QString::number(kBaseId, 16);
    timer.restart();
    const qint64 rawDataBytes = readRaw(folder, QString(), true, QStringLiteral("tstc"), TrackChunk::kHeaderBytes);
    const double rawLoad = seconds(timer) * 1000;
    Measurement measurement(nullptr, kBaseId);
    timer.restart();
    measurement.loadMeasurementDataFromDisk();
    QCoreApplication::processEvents();
    const double load = seconds(timer) * 1000;
    std::printf("(b) track data: %d lists, %lld bytes read raw\n", devices, static_cast<long long>(rawDataBytes));
    line("load lists, tracks and chunk headers", load, rawLoad);
    timer.restart();
    measurement.unloadAllData();
    const double unload = seconds(timer) * 1000;
    std::printf("  %-52s %10.2f ms\n", "unload again", unload);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("  peak resident memory %ld MB\n", usage.ru_maxrss / 1024);

    trackThread.quit();
    trackThread.wait();
    return 0;
}
