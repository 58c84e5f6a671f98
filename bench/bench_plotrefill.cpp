// Refilling the plot page's series while it scrolls, through the plot back-end, each figure
// beside the bare read of the same samples in the same run:
//   (a) six line series (six tracks of 1000 Hz data), 50000-sample windows, one refill of all
//       six every 25 ms (the play pace) at positions spread over the whole recording:
//       p50 and p95 latency from the request to the last of the six series replaced with
//       exactly that window (only requests that were shown count), refills shown, and p50 and
//       p95 time from each request until every series shows that window or a newer one (every
//       request counts: a superseded one is answered by the newer window)
//   (b) the preview strip: one whole track thinned to one point per screen pixel
// and the peak memory of each part (the chunks read before are let go between the parts).
//
// Run from a Release build: build-release/bench/bench_plotrefill [hours] [tracks]
// (default 24 h and 6 tracks; fewer hours when the tracks would take more than 40 % of the
// memory available, as printed).
#include "BenchSession.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/PlotterBackend.h"
#include "Datalayer/PlotterBackendParameters.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <QtCharts/QLineSeries>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using namespace QtCharts;

namespace {

constexpr quint64 kMeasurement = 0x5e;
constexpr quint64 kDevice = 0xabc;
constexpr int kRate = 1000;
constexpr qint32 kWindow = 50000;
constexpr int kTicks = 400;
constexpr int kPaceMs = 25;
constexpr int kScreenPoints = 1920;
// Samples in memory take a 32-bit number and a double.
constexpr double kBytesPerSample = 12.0;

const Track::TrackIDs kTrackIds[] = {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
                                     Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW};

double availableBytes()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : meminfo.readAll().split('\n')) {
        if (line.startsWith("MemAvailable:"))
            return line.mid(13).trimmed().split(' ').first().toDouble() * 1024.0;
    }
    return 0;
}

// Peak resident memory of this process since the last resetPeak(), in bytes.
double peakBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() * 1024.0;
    }
    return 0;
}

void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// Lets go of every chunk in memory, as on a measurement just opened.
void releaseChunks(const std::vector<Track*>& tracks)
{
    for (Track* track : tracks) {
        for (TrackChunk* chunk : track->getLoadedTrackChunks())
            track->releaseChunk(chunk);
    }
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, size_t(std::ceil(p * double(values.size()))) - 1);
    return values[i];
}

void request(PlotterBackend& backend, QLineSeries* series, Track::TrackIDs track, qint32 left, qint32 right,
             quint32 step = 1)
{
    PlotterBackendParameters* p = backend.getParams();
    p->MeasurementIdStr = QString::number(kMeasurement, 16);
    p->DeviceIdStr = QString::number(kDevice, 16);
    p->trackId = quint16(track);
    p->series2D = {QVariant::fromValue(series)};
    p->rangeLeft = left;
    p->rangeRight = right;
    p->setDownsamplingFactor(step);
    backend.updateXYParallel(p);
}

void printLine(const char* what, double ms, double baselineMs)
{
    std::printf("  %-46s %9.2f ms   (bare read %8.2f ms, %.2f x)\n", what, ms, baselineMs,
                baselineMs > 0 ? ms / baselineMs : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    BenchSession session;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    session.start();
    double hours = argc > 1 ? QByteArray(argv[1]).toDouble() : 24.0;
    const int trackCount = std::max(1, std::min(6, argc > 2 ? QByteArray(argv[2]).toInt() : 6));
    const double budget = availableBytes() * 0.4;
    const double needed = hours * 3600 * kRate * trackCount * kBytesPerSample;
    if (argc <= 1 && budget > 0 && needed > budget) {
        const double fit = std::floor(budget / (3600.0 * kRate * trackCount * kBytesPerSample));
        std::printf("note: %.0f h of %d tracks need %.1f GB; %.1f GB available to this run, so %.0f h are used\n",
                    hours, trackCount, needed / 1e9, budget / 1e9, fit);
        hours = std::max(1.0, fit);
    }
    const quint32 samples = quint32(hours * 3600 * kRate);

    MeasurementController controller;
    auto* measurement = new Measurement(nullptr, kMeasurement);
    measurement->setSamplingRate(kRate);
    if (!controller.addMeasurementOnHostToList(measurement)) {
        std::fprintf(stderr, "the measurement was not listed\n");
        return 1;
    }
    std::vector<Track*> tracks;
    {
        std::vector<quint32> numbers(100000);
        std::vector<double> values(100000);
        for (int t = 0; t < trackCount; ++t) {
            Track* track = measurement->AddTrackFromID(kDevice, quint16(kTrackIds[t]), 0);
            for (quint32 from = 0; from < samples; from += quint32(numbers.size())) {
                const int count = int(std::min<quint32>(quint32(numbers.size()), samples - from));
                for (int k = 0; k < count; ++k) {
                    numbers[size_t(k)] = from + quint32(k);
                    values[size_t(k)] = std::sin((from + k) * 0.001 + t);
                }
                track->addScalarSamples(numbers.data(), values.data(), count);
            }
            // Stored data: the last chunk is saved as well, so every chunk can leave memory.
            if (!track->saveToDisk())
                std::printf("warning: track %d not saved\n", t);
            tracks.push_back(track);
        }
    }
    const quint32 last = samples - 1;
    std::printf("plot refill: %d tracks of %.1f h at %d Hz (%u samples each), %d pool threads\n", trackCount, hours,
                kRate, samples, QThreadPool::globalInstance()->maxThreadCount());

    PlotterBackend backend(&controller);
    std::vector<std::unique_ptr<QLineSeries>> series;
    for (int t = 0; t < trackCount; ++t)
        series.push_back(std::make_unique<QLineSeries>());

    // Window centres spread over the whole recording.
    std::vector<qint32> centres;
    for (int i = 0; i < kTicks; ++i)
        centres.push_back(qint32(kWindow / 2 + quint64(last - kWindow - 2) * quint64(i) / (kTicks - 1)));

    // Baseline: the bare read of the six windows, one after another on this thread.
    std::vector<double> bare;
    for (qint32 c : centres) {
        QElapsedTimer t;
        t.start();
        for (Track* track : tracks)
            track->getScalarSamplePairs(quint32(c - kWindow / 2), quint32(c + kWindow / 2));
        bare.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("peak memory while writing and bare reading: %.2f GB\n", peakBytes() / 1e9);
    // The refills start from the files, as the bare reads did.
    releaseChunks(tracks);
    resetPeak();

    // (a) refills at the play pace.
    std::vector<QElapsedTimer> issued(kTicks);
    std::vector<int> delivered(kTicks, 0);
    std::vector<double> latency;
    // Per series, the ticks not yet answered by that window or a newer one start here.
    std::vector<size_t> unanswered(size_t(trackCount), 0);
    std::vector<int> answered(kTicks, 0);
    std::vector<double> answerLatency;
    for (int t = 0; t < trackCount; ++t) {
        QObject::connect(series[size_t(t)].get(), &QXYSeries::pointsReplaced, [&, t] {
            QLineSeries* s = series[size_t(t)].get();
            if (s->count() == 0)
                return;
            // The right neighbour lies one sample beyond the window: it names the tick.
            const qint32 right = qint32(s->at(s->count() - 1).x()) - 1;
            const auto it = std::find(centres.begin(), centres.end(), right - kWindow / 2);
            if (it == centres.end())
                return;
            const size_t tick = size_t(it - centres.begin());
            if (++delivered[tick] == trackCount)
                latency.push_back(issued[tick].nsecsElapsed() / 1e6);
            for (size_t& k = unanswered[size_t(t)]; k <= tick; ++k) {
                if (++answered[k] == trackCount)
                    answerLatency.push_back(issued[k].nsecsElapsed() / 1e6);
            }
        });
    }
    int tick = 0;
    QTimer pace;
    pace.setInterval(kPaceMs);
    pace.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        if (tick >= kTicks) {
            pace.stop();
            QThreadPool::globalInstance()->waitForDone();
            QTimer::singleShot(200, &app, &QCoreApplication::quit);
            return;
        }
        issued[size_t(tick)].start();
        const qint32 c = centres[size_t(tick)];
        for (int t = 0; t < trackCount; ++t)
            request(backend, series[size_t(t)].get(), kTrackIds[t], c - kWindow / 2, c + kWindow / 2);
        ++tick;
    });
    pace.start();
    app.exec();
    const int shown = int(latency.size());
    std::printf("(a) %d refills of %d series, %d-sample windows, one every %d ms\n", kTicks, trackCount, kWindow,
                kPaceMs);
    printLine("refill latency p50", percentile(latency, 0.50), percentile(bare, 0.50));
    printLine("refill latency p95 (goal: below 25 ms)", percentile(latency, 0.95), percentile(bare, 0.95));
    std::printf("  %-46s %9d of %d\n", "refills shown (others superseded by newer)", shown, kTicks);
    printLine("answered by that or a newer window p50", percentile(answerLatency, 0.50), percentile(bare, 0.50));
    printLine("answered by that or a newer window p95", percentile(answerLatency, 0.95), percentile(bare, 0.95));
    std::printf("  %-46s %9d of %d\n", "requests answered", int(answerLatency.size()), kTicks);
    std::printf("  %-46s %9.2f GB\n", "peak memory while refilling", peakBytes() / 1e9);
    releaseChunks(tracks);
    resetPeak();

    // (b) the preview strip over the whole first track.
    {
        const quint32 step = std::max<quint32>(1, samples / kScreenPoints);
        // Read before and after the fill; the lower one, so that neither side pays alone for
        // memory first touched.
        // Each from the files: the chunks it brings into memory are let go after it.
        auto bareRead = [&] {
            QElapsedTimer read;
            read.start();
            tracks.front()->getScalarSamplePairs(0, last);
            const double ms = read.nsecsElapsed() / 1e6;
            releaseChunks(tracks);
            return ms;
        };
        double readMs = bareRead();
        resetPeak();
        QLineSeries preview;
        bool done = false;
        QObject::connect(&preview, &QXYSeries::pointsReplaced, [&] { done = true; });
        QElapsedTimer fill;
        fill.start();
        request(backend, &preview, kTrackIds[0], 0, qint32(last), step);
        while (!done)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double fillMs = fill.nsecsElapsed() / 1e6;
        const double fillPeak = peakBytes();
        readMs = std::min(readMs, bareRead());
        std::printf("(b) preview of one whole track, every %u-th sample -> %d points\n", step, preview.count());
        printLine("preview refill", fillMs, readMs);
        std::printf("  %-46s %9.2f GB\n", "peak memory while previewing", fillPeak / 1e9);
    }

    controller.getMeasurementsOnHostModel()->clear();
    measurement->unloadAllData();
    delete measurement;
    return 0;
}
