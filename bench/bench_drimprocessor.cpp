// The running-kit processor over one running kit: an hour (by default) of two foot sensors at
// 1000 Hz, each with raw gyroscope and acceleration and its own ground-contact times (a contact
// every 1.2 s per foot, the feet alternating), and a split mark every 5 minutes, stored on a
// temporary session. Prints the wall time and peak resident memory of the whole processor
// (contact merge and trim, Mahony quaternions of both sensors, stride rate and flight time,
// split averages) next to the baseline of the same run: reading the same tracks chunk by chunk
// without computing anything. The kit steps without the quaternions are timed apart.
//
// Run from a Release build: build-release/bench/bench_drimprocessor [minutes]
#include "BenchSession.h"
#include "DSP/DrimProcessor.h"
#include "Datalayer/DrimKit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunk.h"
#include "DefaultSettings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QVector>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

long resting = 0;

constexpr quint64 kLeft = 0xa1;
constexpr quint64 kRight = 0xb2;
constexpr quint64 kKitId = 0x51;
constexpr double kRate = 1000.0;
const QDateTime kStart(QDate(2026, 5, 4), QTime(9, 0), Qt::UTC);

const Track::TrackIDs kRaw[] = { Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW,
                                 Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW };
const Track::TrackIDs kContacts[] = { Track::DSP_GROUND_CONTACT_TIME, Track::DSP_GROUND_CONTACT_TIME_TIME };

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

void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// A running stride: swinging rates in deg/s, acceleration in g.
double imu(quint32 n, int channel)
{
    const double t = double(n) / kRate;
    const double phase = 2 * M_PI * 0.83 * t + channel;
    if (channel < 3)
        return 200.0 * std::sin(phase) + 3.0 * std::sin(17.0 * t);
    return (channel == 5 ? 1.0 : 0.0) + 0.8 * std::sin(2 * phase);
}

void fill(Track* track, quint32 count, const std::function<quint32(quint32)>& number,
          const std::function<double(quint32)>& value)
{
    constexpr quint32 kBatch = 65536;
    QVector<quint32> numbers(kBatch);
    QVector<double> values(kBatch);
    for (quint32 done = 0; done < count;) {
        const quint32 batch = std::min(kBatch, count - done);
        for (quint32 i = 0; i < batch; ++i) {
            numbers[int(i)] = number(done + i);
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
    if (!track)
        return 0;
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

void line(const char* what, double s, double baseline)
{
    std::printf("  %-52s %8.3f s  (%.1f x the baseline time)\n", what, s, s / baseline);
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
    Helper::getInstance()->setSetting("selectedApp", 3);
    const int minutes = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 60;
    const quint32 count = quint32(minutes) * 60 * 1000;

    auto measurement = std::make_unique<Measurement>(nullptr, 0x5e);
    measurement->setMeasurementType(3);
    measurement->setSamplingRate(quint16(kRate));
    measurement->setStartTime(kStart);
    // The run window: the whole recording but its first and last second.
    measurement->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_START_TIME), kStart.addSecs(1));
    measurement->setAttribute(QString::number(Measurement::ATTR_DRIM_RUN_STOP_TIME),
                              kStart.addSecs(qint64(minutes) * 60 - 1));
    DrimKit kit(kKitId);
    kit.setKitAttribute(DrimKit::ATTR_LEFT_SERIAL, QString::number(kLeft, 16));
    kit.setKitAttribute(DrimKit::ATTR_RIGHT_SERIAL, QString::number(kRight, 16));
    if (!measurement->copyKitToMeasurement(&kit)) {
        std::printf("the kit could not be copied into the run\n");
        return 1;
    }

    QElapsedTimer t;
    t.start();
    const quint32 contacts = count / 1200;
    for (quint64 serial : { kLeft, kRight }) {
        measurement->addDeviceToMeasurement(serial);
        for (int c = 0; c < 6; ++c)
            fill(measurement->AddTrackFromID(serial, kRaw[c], 0), count, [](quint32 n) { return n; },
                 [c, serial](quint32 n) { return imu(n + quint32(serial), c); });
        // Left contacts at 1000 + 1200 k (250 ms), right ones 600 ms later (240 ms).
        const quint32 offset = serial == kLeft ? 1000 : 1600;
        const double length = serial == kLeft ? 250 : 240;
        fill(measurement->AddTrackFromID(serial, Track::DSP_GROUND_CONTACT_TIME, 0), contacts,
             [](quint32 i) { return i + 1; }, [length, serial](quint32 i) { return length + double((i + serial) % 7); });
        fill(measurement->AddTrackFromID(serial, Track::DSP_GROUND_CONTACT_TIME_TIME, 0), contacts,
             [](quint32 i) { return i + 1; }, [offset](quint32 i) { return double(offset + 1200 * i); });
    }
    Track* tags = measurement->AddTrackFromID(kKitId, Track::USER_TAG_ONE, 0);
    for (quint32 mark = 1100; mark < count; mark += 300000)
        tags->AddVariantMapSample(mark, { { QStringLiteral("split"), mark } });
    tags->saveAndReleaseData();
    measurement->saveToDisk();
    measurement->unloadAllData();
    measurement->loadMeasurementDataFromDisk();
    std::printf("Running-kit processor over %d min of two foot sensors at 1000 Hz: %u samples per axis, "
                "%u contacts per foot (stored in %.1f s)\n",
                minutes, count, contacts, seconds(t));

    double cpu = processSeconds();
    t.restart();
    double sum = 0;
    quint64 read = 0;
    for (quint64 serial : { kLeft, kRight }) {
        for (Track::TrackIDs id : kRaw)
            read += readAll(measurement->getDeviceTrack(serial, id), &sum);
        for (Track::TrackIDs id : kContacts)
            read += readAll(measurement->getDeviceTrack(serial, id), &sum);
    }
    const double baseline = seconds(t);
    const double baselineCpu = processSeconds() - cpu;
    std::printf("  %-52s %8.3f s  %.0f samples/s (checksum %g)\n", "baseline: read the 12 raw axes and 4 contact tracks",
                baseline, double(read) / baseline, sum);

    resetPeak();
    const long before = statusKB("VmRSS:");
    cpu = processSeconds();
    t.restart();
    DrimProcessor run;
    run.setInputMeasurement(measurement.get());
    run.startProcessing();
    const double whole = seconds(t);
    const double wholeCpu = processSeconds() - cpu;
    line("whole processor, one kit (with the quaternions)", whole, baseline);
    std::printf("  processor time: %.3f s against %.3f s for the read (%.2f x)\n", wholeCpu, baselineCpu,
                wholeCpu / baselineCpu);
    const long peak = statusKB("VmHWM:");
    // The raw size of the input: the values of the 12 axes, 8 bytes each.
    const double input = 12.0 * count * 8.0 / 1048576.0;
    std::printf("  resident before %ld MB, peak during the run %ld MB (one axis of one sensor: %.0f MB)\n",
                before / 1024, peak / 1024, count * 12.0 / 1048576.0);
    std::printf("  peak above the resting %ld MB: %.0f MB, %.2f x the raw axes' %.0f MB\n", resting / 1024,
                (peak - resting) / 1024.0, (peak - resting) / 1024.0 / input, input);

    auto* processed = qobject_cast<DrimKit*>(measurement->getKit(kKitId));
    t.restart();
    run.calcStrideRateFlightRatio(processed);
    run.calcSplitBasedAverages(processed);
    line("stride rate, flight time and splits alone", seconds(t), baseline);

    const auto samples = [&measurement](quint64 device, Track::TrackIDs id) {
        Track* track = measurement->getDeviceTrack(device, id);
        return track ? track->getNumberOfSamples() : 0u;
    };
    std::printf("  written: %u Mahony quaternions for the right foot, %u stride rates, %u split rows\n",
                samples(kRight, Track::DSP_QUAT_MAHONY), samples(kKitId, Track::DSP_STRIDE_RATE),
                samples(kKitId, Track::DSP_SPLIT_BASED_AVERAGES));
    measurement->unloadAllData();
    qDeleteAll(*measurement->getKitList());
    measurement->getKitList()->clear();
    return 0;
}
