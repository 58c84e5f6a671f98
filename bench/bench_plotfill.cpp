// Filling line series from a stored multi-million-sample track through the plot back-end, each
// figure next to a baseline of the same run:
//   (a) the whole track, thinned to about 2000 points as the page's automatic downsampling
//       does, against reading the same range from the track alone
//   (b) the whole track at every sample, against the point building alone
//   (c) scrolling: 64 series refilled with 1000-sample windows at once, against the window reads
//
// Run from a Release build: build-release/bench/bench_plotfill [samples]
#include "BenchSession.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/LinePointBuilder.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/PlotterBackend.h"
#include "Datalayer/PlotterBackendParameters.h"
#include "Datalayer/Track.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QtCharts/QLineSeries>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using namespace QtCharts;

namespace {

constexpr quint64 kMeasurement = 0x5e;
constexpr quint64 kDevice = 0xabc;
constexpr quint32 kScreenPoints = 2000;
constexpr int kScrollSeries = 64;
constexpr int kWindow = 1000;

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

void line(const char* what, double perSecond, const char* unit, double baseline = 0)
{
    if (baseline > 0)
        std::printf("  %-52s %14.0f %-10s (%.2f x baseline)\n", what, perSecond, unit, perSecond / baseline);
    else
        std::printf("  %-52s %14.0f %s\n", what, perSecond, unit);
}

// The shortest of three runs, in seconds: this machine is shared, so the quietest run counts.
template <class Run>
double best(Run run)
{
    double shortest = 0;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        const double s = seconds(t);
        shortest = i == 0 ? s : std::min(shortest, s);
    }
    return shortest;
}

// Waits for the pool and delivers the results to the series.
void settle()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void requestLine(PlotterBackend& backend, QLineSeries* series, quint32 step, qint32 left = 0, qint32 right = 0)
{
    PlotterBackendParameters* p = backend.getParams();
    p->MeasurementIdStr = QString::number(kMeasurement, 16);
    p->DeviceIdStr = QString::number(kDevice, 16);
    p->trackId = Track::MPU9250_ACC_X_RAW;
    p->series2D = {QVariant::fromValue(series)};
    p->setDownsamplingFactor(step);
    p->rangeLeft = left;
    p->rangeRight = right;
    // Gap handling on, as the preview strip asks for it.
    p->correctGapsAfterSecs = 1;
    p->gapCorrectionValue = -1;
    backend.updateXYParallel(p);
}

} // namespace

int main(int argc, char** argv)
{
    BenchSession session;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    session.start();
    const quint32 samples = argc > 1 ? quint32(QByteArray(argv[1]).toULong()) : 5000000u;

    MeasurementController controller;
    auto* measurement = new Measurement(nullptr, kMeasurement);
    measurement->setSamplingRate(1000);
    if (!controller.addMeasurementOnHostToList(measurement)) {
        std::fprintf(stderr, "the measurement was not listed\n");
        return 1;
    }
    Track* track = measurement->AddTrackFromID(kDevice, Track::MPU9250_ACC_X_RAW, 0);
    // A gap of 2 s every 100000 samples.
    quint32 n = 0;
    for (quint32 i = 0; i < samples; ++i, ++n) {
        if (i && i % 100000 == 0)
            n += 2000;
        track->addScalarSample(n, std::sin(i * 0.001));
    }
    // Saved as an upload or a processing would leave it: unloading drops unsaved samples.
    if (!track->saveToDisk())
        std::fprintf(stderr, "the track could not be saved\n");
    const quint32 last = track->getMaxSampleNumber();
    std::printf("plot fill of one track: %u samples, sample numbers 0 to %u, %d pool threads\n", samples, last,
                QThreadPool::globalInstance()->maxThreadCount());

    PlotterBackend backend(&controller);
    QLineSeries series;

    // Every chunk in memory first, as after the page's first fill.
    track->getScalarSamplePairs(0, last);

    // (a) the whole track thinned to about one point per screen pixel.
    {
        const double read = samples / best([&] { track->getScalarSamplePairs(0, last); });
        const quint32 step = std::max<quint32>(1, samples / kScreenPoints);
        const double fill = samples / best([&] {
            requestLine(backend, &series, step);
            settle();
        });
        std::printf("(a) whole track, every %u-th sample -> %d points\n", step, series.count());
        line("read of the range alone", read, "samples/s");
        line("fill, samples covered", fill, "samples/s", read);
    }

    // (b) every sample.
    {
        const auto pairs = track->getScalarSamplePairs(0, last);
        LinePointBuilder builder;
        builder.right = last;
        builder.rate = 1000;
        builder.gapAfterSecs = 1;
        builder.gapValue = -1;
        const double build = samples / best([&] { builder.build(pairs.first, pairs.second); });
        const double fill = samples / best([&] {
            requestLine(backend, &series, 1);
            settle();
        });
        // Every sample, and a gap marker on either side of each gap.
        const qint64 gaps = samples > 0 ? qint64((samples - 1) / 100000) : 0;
        const qint64 expected = qint64(samples) + 2 * gaps;
        std::printf("(b) whole track, every sample -> %d points (%s)\n", series.count(),
                    series.count() == expected ? "every sample drawn" : "SAMPLES MISSING");
        line("point building alone", build, "points/s");
        line("fill (read, build, hand over, replace)", fill, "points/s", build);
    }

    // (c) scrolling: many series, small windows, all at once.
    {
        std::vector<std::unique_ptr<QLineSeries>> many;
        for (int i = 0; i < kScrollSeries; ++i)
            many.push_back(std::make_unique<QLineSeries>());
        const quint32 stride = std::max<quint32>(1, (last - kWindow) / kScrollSeries);
        const double readTime = best([&] {
            for (int i = 0; i < kScrollSeries; ++i)
                track->getScalarSamplePairs(i * stride, i * stride + kWindow - 1);
        });
        const double fillTime = best([&] {
            for (int i = 0; i < kScrollSeries; ++i)
                requestLine(backend, many[size_t(i)].get(), 1, qint32(i * stride), qint32(i * stride + kWindow - 1));
            settle();
        });
        qint64 points = 0;
        for (const auto& s : many)
            points += s->count();
        std::printf("(c) %d series, %d-sample windows -> %lld points\n", kScrollSeries, kWindow, points);
        line("window reads alone, one thread", kScrollSeries * kWindow / readTime, "samples/s");
        line("fills in parallel", points / fillTime, "points/s", kScrollSeries * kWindow / readTime);
    }

    controller.getMeasurementsOnHostModel()->clear();
    measurement->unloadAllData();
    delete measurement;
    return 0;
}
