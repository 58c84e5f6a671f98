// The activity-kit processor over one kit of a day at 64 Hz (hip and backpack sensor with raw
// acceleration, about 5.5 M samples per axis; heart rate once a second, beat intervals, pressure
// every 2 s), stored on a temporary session. Prints each step's wall time and samples/s next to
// the baseline of the same run: reading the same raw samples chunk by chunk without computing
// anything. Then the whole pipeline of one kit through startProcessKit, with wall time and peak
// resident memory (the peak is reset before each phase).
//
// Run from a Release build: build-release/bench/bench_activity [hours]
#include "ActivityKitTesting.h"
#include "BenchSession.h"
#include "DSP/VeskaProcessor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VeskaKit.h"
#include "DefaultSettings.h"
#include "Helper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QVector>

#include <cmath>
#include <ctime>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

long resting = 0;

constexpr quint64 kKitId = 0x77;
constexpr quint64 kHip = ActivityKitTesting::kHip;
constexpr quint64 kBackpack = ActivityKitTesting::kBackpack;

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Processor time of the whole process (all its threads), in seconds: on a loaded machine the
// ratios of these mean more than those of wall time.
double processSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

long statusKB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Lets the next VmHWM reading show the peak of the coming phase only.
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// Walking with a pulse per step, the swing of the body and gravity, in g.
double acceleration(quint32 n, int axis)
{
    const double t = n / 64.0;
    const double swing = 0.3 * std::sin(2 * M_PI * 1.1 * t + axis);
    const double step = (n % 32 == 16) ? 0.8 : 0.0;
    return axis == 2 ? 1.0 + swing + step : swing + (axis == 0 ? step : 0.0);
}

void fill(Track* track, quint32 first, quint32 step, quint32 count, const std::function<double(quint32)>& value)
{
    constexpr quint32 kBatch = 65536;
    QVector<quint32> numbers(kBatch);
    QVector<double> values(kBatch);
    for (quint32 done = 0; done < count;) {
        const quint32 batch = std::min(kBatch, count - done);
        for (quint32 i = 0; i < batch; ++i) {
            numbers[int(i)] = first + (done + i) * step;
            values[int(i)] = value(done + i);
        }
        track->addScalarSamples(numbers.constData(), values.constData(), int(batch));
        done += batch;
    }
    track->saveAndReleaseData();
}

quint64 readAll(Track* track)
{
    quint64 samples = 0;
    double sum = 0.0;
    for (TrackChunk* chunk : track->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        track->requestData(min, max);
        const auto pairs = track->getScalarSamplePairs(min, max);
        track->releaseData(min, max);
        for (double v : pairs.second)
            sum += v;
        samples += quint64(pairs.second.size());
    }
    if (sum == 42.4242)
        std::printf(" ");
    return samples;
}

void line(const char* what, double s, quint64 samples)
{
    std::printf("  %-46s %8.2f s %14.0f samples/s\n", what, s, samples / s);
}

} // namespace

int main(int argc, char** argv)
{
    BenchSession bench;
    QCoreApplication app(argc, argv);
    bench.start();
    setupDefaultSettings();
    // The program at rest, before any samples: what the peak of the run is measured above.
    resting = statusKB("VmRSS:");
    const int hours = argc > 1 ? QByteArray(argv[1]).toInt() : 24;
    const quint32 raw = quint32(hours) * 3600 * 64;

    auto measurement = ActivityKitTesting::makeMeasurement(0x5e, QDateTime(QDate(2026, 3, 1), QTime(0, 0)),
                                                           qint64(hours) * 3600);
    Helper::getInstance()->setSetting(QStringLiteral("VESKA/PreferTargetValues"), false);
    VeskaKit* kit = ActivityKitTesting::addKit(measurement.get(), kKitId, kHip, kBackpack);
    QElapsedTimer t;
    t.start();
    const Track::TrackIDs axes[] = {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
    for (quint64 serial : {kHip, kBackpack}) {
        for (int a = 0; a < 3; ++a)
            fill(measurement->AddTrackFromID(serial, axes[a], 0), 0, 1, raw,
                 [a](quint32 n) { return acceleration(n, a); });
    }
    fill(measurement->AddTrackFromID(kHip, Track::BLE_HEARTRATE, 0), 0, 64, raw / 64,
         [](quint32 k) { return 90.0 + 30.0 * std::sin(k / 600.0); });
    fill(measurement->AddTrackFromID(kHip, Track::BLE_RR_INTERVAL, 0), 0, 48, raw / 48,
         [](quint32 k) { return 750.0 + 40.0 * std::sin(k / 7.0); });
    fill(measurement->AddTrackFromID(kHip, Track::MS5637_PRESS, 0), 0, 128, raw / 128,
         [](quint32 k) { return 950.0 + std::sin(k / 900.0); });
    ActivityKitTesting::store(measurement.get());
    // From here on as after a restart: the stored tracks, their chunks read on demand.
    measurement->loadMeasurementDataFromDisk();
    std::printf("Activity kit of %d h at 64 Hz: %u raw samples per axis, 6 axes (stored in %.1f s)\n", hours, raw,
                seconds(t));

    // Baseline: the same raw samples read chunk by chunk.
    double cpu = processSeconds();
    t.restart();
    quint64 read = 0;
    for (quint64 serial : {kHip, kBackpack}) {
        for (Track::TrackIDs id : axes)
            read += readAll(measurement->getDeviceTrack(serial, id));
    }
    const double baseline = seconds(t);
    const double baselineCpu = processSeconds() - cpu;
    line("baseline: read the 6 raw axes", baseline, read);

    // The steps one by one, as the pipeline runs them.
    VeskaProcessor processor;
    processor.setInputMeasurement(measurement.get());
    const quint64 hr = raw / 64;
    const quint64 twoSecond = raw / 128;
    const struct
    {
        const char* name;
        quint64 samples;
        std::function<void()> run;
    } steps[] = {
        {"backpack magnitude and counts", 3ull * raw, [&] { processor.calcCountsBackpack(kit, false); }},
        {"hip counts of 3 axes", 3ull * raw, [&] { processor.calcHipCounts(kit, false); }},
        {"hip magnitude, steps, smoothing", 3ull * raw, [&] { processor.calcHipSteps(kit, false); }},
        {"heart rate 2-s mean", hr, [&] { processor.calcHrAverage2s(kHip); }},
        {"heart rate gap filling", twoSecond, [&] { processor.calcInterpolatedHeartrate2s(kHip); }},
        {"heart rate above rest", twoSecond, [&] { processor.calcRelativeHr(kit); }},
        {"resting heart rate", twoSecond, [&] { processor.calcRestingHeartRate(kit); }},
        {"heart-rate zones", twoSecond, [&] { processor.calcHeartRateZones(kHip, kit); }},
        {"heart-rate variability", raw / 48, [&] { processor.calcHeartRateVariability(kit); }},
        {"pressure median and smoothing", twoSecond, [&] { processor.calcFilteredPressure(kit); }},
        {"altitude", twoSecond, [&] { processor.calcAboveSeaLevel(kit); }},
        {"height differences", twoSecond, [&] { processor.calcHeightDifferences(kit); }},
        {"2-s classes", twoSecond, [&] { processor.calcClass2s(kit); }},
        {"speed and distance", twoSecond, [&] { processor.calcSpeedAndDistance(kit); }},
        {"resting energy, 60-s classes and energy", twoSecond,
         [&] {
             processor.calcRestingEnergyExpenditure(kit);
             processor.calcClass60sAndEnergyExpenditure(kit, Track::DSP_VESKA_COUNTS_RELEVANT);
         }},
        {"one-minute statistics", twoSecond, [&] { processor.calcOneMinuteAverages(kit, false); }},
        {"one-hot classes and energy", twoSecond / 30, [&] { processor.calcMinutesPerActivityClass(kit); }},
        {"days, hours and daily statistics", twoSecond,
         [&] {
             processor.calcDayChange(kHip);
             processor.calcDailyStats(kit);
         }},
    };
    double total = 0.0;
    cpu = processSeconds();
    for (const auto& step : steps) {
        t.restart();
        step.run();
        const double s = seconds(t);
        total += s;
        line(step.name, s, step.samples);
    }
    const double totalCpu = processSeconds() - cpu;
    std::printf("  %-46s %8.2f s (%.1f times the baseline read)\n", "all steps", total, total / baseline);
    std::printf("  processor time: %.2f s against %.2f s for the read (%.2f x)\n", totalCpu, baselineCpu,
                totalCpu / baselineCpu);

    // The whole pipeline of the kit, forced, as a run does it.
    resetPeak();
    const long before = statusKB("VmRSS:");
    t.restart();
    VeskaProcessor run;
    run.setInputMeasurement(measurement.get());
    run.startProcessKit(true, QString::number(kKitId, 16));
    const double s = seconds(t);
    line("whole pipeline of one kit (startProcessKit)", s, 6ull * raw);
    const long peak = statusKB("VmHWM:");
    // The raw size of the input: the values of the 6 axes, 8 bytes each.
    const double input = 6.0 * raw * 8.0 / 1048576.0;
    std::printf("  resident before %ld MB, peak during the run %ld MB (raw samples of one axis: %.0f MB)\n",
                before / 1024, peak / 1024, raw * 12.0 / 1048576.0);
    std::printf("  peak above the resting %ld MB: %.0f MB, %.2f x the raw axes' %.0f MB\n", resting / 1024,
                (peak - resting) / 1024.0, (peak - resting) / 1024.0 / input, input);
    measurement->unloadAllData();
    return 0;
}
