// Orientation filters and the quaternion processor.
//
// 1. Filter updates per second of Madgwick and Mahony, with and without magnetometer, over a
//    long synthetic IMU recording held in memory, next to a bare loop that reads the same input
//    and does a trivial sum (the baseline of the same run).
// 2. The whole quaternion processor (gyroscope offset compensation, magnetometer compensation,
//    Madgwick filter) over one hour of two sensors at 1000 Hz, stored on a temporary session:
//    wall time and peak resident memory, next to reading the same raw samples chunk by chunk.
//
// Run from a Release build: build-release/bench/bench_quaternion [millions of updates] [minutes]
#include "BenchSession.h"
#include "DSP/QuaternionProcessor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunk.h"
#include "DefaultSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr quint64 kLeft = 0xa1;
constexpr quint64 kRight = 0xb2;

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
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

void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// A running stride: swinging rates in deg/s, acceleration in g, field in microtesla.
double imu(quint64 n, int channel, double rate)
{
    const double t = double(n) / rate;
    const double phase = 2 * M_PI * 1.4 * t + channel;
    switch (channel / 3) {
    case 0:
        return 200.0 * std::sin(phase) + 3.0 * std::sin(17.0 * t);
    case 1:
        return (channel == 5 ? 1.0 : 0.0) + 0.8 * std::sin(2 * phase);
    default:
        return 30.0 * std::cos(0.1 * phase) - (channel == 8 ? 40.0 : 0.0);
    }
}

void line(const char* what, double s, double count, const char* unit, double baseline)
{
    std::printf("  %-44s %8.3f s %14.0f %s  (%.1f x the baseline time)\n", what, s, count / s, unit, s / baseline);
}

void fill(Track* track, quint32 count, const std::function<double(quint32)>& value)
{
    constexpr quint32 kBatch = 65536;
    QVector<quint32> numbers(kBatch);
    QVector<double> values(kBatch);
    for (quint32 done = 0; done < count;) {
        const quint32 batch = std::min(kBatch, count - done);
        for (quint32 i = 0; i < batch; ++i) {
            numbers[int(i)] = done + i;
            values[int(i)] = value(done + i);
        }
        track->addScalarSamples(numbers.constData(), values.constData(), int(batch));
        done += batch;
    }
    track->saveAndReleaseData();
}

quint64 readAll(Track* track, double* sum)
{
    quint64 samples = 0;
    for (TrackChunk* chunk : track->getTrackChunks()) {
        const quint32 min = chunk->getMinSample();
        const quint32 max = chunk->getMaxSample();
        track->requestData(min, max);
        const auto pairs = track->getScalarSamplePairs(min, max);
        track->releaseData(min, max);
        for (double v : pairs.second)
            *sum += v;
        samples += quint64(pairs.second.size());
    }
    return samples;
}

void filters(quint64 total)
{
    // 2 M samples (33 min at 1000 Hz, 144 MB of input), walked again until the total is reached.
    const double rate = 1000.0;
    const quint64 recording = 2000000;
    std::vector<double> in(size_t(recording) * 9);
    for (quint64 n = 0; n < recording; ++n) {
        for (int c = 0; c < 9; ++c)
            in[size_t(n * 9 + quint64(c))] = imu(n, c, rate) * (c < 3 ? M_PI / 180 : 1.0);
    }
    const quint64 count = std::max<quint64>(recording, total / recording * recording);
    std::printf("Filter updates over %llu samples at 1000 Hz (a recording of %llu samples), one core\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(recording));

    QElapsedTimer t;
    t.start();
    double sum = 0;
    for (quint64 pass = 0; pass < count / recording; ++pass) {
        for (const double* s = in.data(); s != in.data() + in.size(); s += 9)
            sum += s[0] * s[3] + s[1] * s[4] + s[2] * s[5] + s[6] + s[7] + s[8];
    }
    const double baseline = seconds(t);
    std::printf("  %-44s %8.3f s %14.0f samples/s  (checksum %g)\n", "baseline: bare loop over the input", baseline,
                count / baseline, sum);

    const struct
    {
        const char* name;
        int algo;
        bool mag;
    } cases[] = {{"Madgwick with magnetometer", Processor::QUAT_MADGWICK, true},
                 {"Madgwick without magnetometer", Processor::QUAT_MADGWICK, false},
                 {"Mahony with magnetometer", Processor::QUAT_MAHONY, true},
                 {"Mahony without magnetometer", Processor::QUAT_MAHONY, false}};
    for (const auto& c : cases) {
        QuaternionProcessor p;
        p.sampleFreq = rate;
        t.restart();
        for (quint64 pass = 0; pass < count / recording; ++pass) {
            for (const double* s = in.data(); s != in.data() + in.size(); s += 9) {
                const double mx = c.mag ? s[6] : 0.0;
                const double my = c.mag ? s[7] : 0.0;
                const double mz = c.mag ? s[8] : 0.0;
                if (c.algo == Processor::QUAT_MADGWICK)
                    p.MadgwickAHRSupdate(s[0], s[1], s[2], s[3], s[4], s[5], mx, my, mz);
                else
                    p.MahonyAHRSupdate(s[0], s[1], s[2], s[3], s[4], s[5], mx, my, mz);
            }
        }
        const double elapsed = seconds(t);
        line(c.name, elapsed, double(count), "updates/s", baseline);
        if (!std::isfinite(p.q0))
            std::printf("  (the state is not finite)\n");
    }
}

void processor(int minutes)
{
    const double rate = 1000.0;
    const quint32 count = quint32(minutes) * 60 * 1000;
    auto measurement = std::make_unique<Measurement>(nullptr, 0x5e);
    measurement->setMeasurementType(3);
    measurement->setSamplingRate(quint16(rate));
    const Track::TrackIDs raw[] = {Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW,
                                   Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
    QElapsedTimer t;
    t.start();
    for (quint64 serial : {kLeft, kRight}) {
        measurement->addDeviceToMeasurement(serial);
        for (int c = 0; c < 6; ++c)
            fill(measurement->AddTrackFromID(serial, raw[c], 0), count,
                 [c, rate, serial](quint32 n) { return imu(n + quint32(serial), c, rate); });
    }
    measurement->saveToDisk();
    measurement->unloadAllData();
    measurement->loadMeasurementDataFromDisk();
    std::printf("Quaternion processor over %d min of two sensors at 1000 Hz: %u samples per axis "
                "(stored in %.1f s)\n",
                minutes, count, seconds(t));

    t.restart();
    double sum = 0;
    quint64 read = 0;
    for (quint64 serial : {kLeft, kRight}) {
        for (Track::TrackIDs id : raw)
            read += readAll(measurement->getDeviceTrack(serial, id), &sum);
    }
    const double baseline = seconds(t);
    std::printf("  %-44s %8.3f s %14.0f samples/s\n", "baseline: read the 12 raw axes", baseline, read / baseline);

    resetPeak();
    const long before = statusKB("VmRSS:");
    t.restart();
    QuaternionProcessor run;
    run.setAttribute(QStringLiteral("quatAlgo"), int(Processor::QUAT_MADGWICK));
    run.setInputMeasurement(measurement.get());
    run.startProcessing();
    const double s = seconds(t);
    line("whole processor, both sensors", s, 2.0 * count, "samples/s", baseline);
    std::printf("  resident before %ld MB, peak during the run %ld MB (one axis of one sensor: %.0f MB)\n",
                before / 1024, statusKB("VmHWM:") / 1024, count * 12.0 / 1048576.0);
    Track* out = measurement->getDeviceTrack(kRight, Track::DSP_QUAT_MADGWICK);
    std::printf("  %u quaternions written for the second sensor\n", out ? out->getNumberOfSamples() : 0u);
    measurement->unloadAllData();
}

} // namespace

int main(int argc, char** argv)
{
    BenchSession bench;
    QCoreApplication app(argc, argv);
    bench.start();
    setupDefaultSettings();
    const quint64 millions = argc > 1 ? QByteArray(argv[1]).toULongLong() : 20;
    const int minutes = argc > 2 ? QByteArray(argv[2]).toInt() : 60;
    filters(millions * 1000000ull);
    processor(minutes);
    return 0;
}
