// Numeric kernels, each on one chunk of 99968 samples, reported as "samples/s".
// The baseline pass computes the field magnitude of the same chunk: the least work any kernel
// does per sample, so the ratio to it shows a kernel's cost on any machine.
//
// To add a kernel: write a BM_<kernel> function that prepares its records outside the timed
// loop, runs the kernel once per iteration and calls reportSamples(state); register it with
// KERNEL_BENCHMARK.

#include "DSP/Kernels/DynamicMagCompensation/dynamicMagCompensation.h"
#include "DSP/Kernels/MagnetoMeterCalibration/magnetometerCalibration.h"
#include "DSP/Kernels/MagnetoMeterCompensation/compensateMagnetoMeter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

namespace {

constexpr int32_t kChunkSamples = 99968;

struct Chunk
{
    std::vector<double> x, y, z;
};

// A magnetometer turned slowly through its orientations (field 45), with a hard-iron offset
// that drifts, jumps once in the middle of the chunk, and a little noise.
const Chunk& magnetometerChunk()
{
    static const Chunk chunk = [] {
        Chunk c;
        std::mt19937 generator(42);
        std::normal_distribution<double> noise(0.0, 0.2);
        for (int32_t i = 0; i < kChunkSamples; ++i) {
            const double t = (i + 0.5) / kChunkSamples;
            const double theta = std::acos(1.0 - 2.0 * t);
            const double phi = 2.0 * M_PI * 40.0 * t;
            const double offset = (i < kChunkSamples / 2 ? 12.0 : 95.0) + 2.0 * t;
            c.x.push_back(45.0 * std::sin(theta) * std::cos(phi) + offset + noise(generator));
            c.y.push_back(45.0 * std::sin(theta) * std::sin(phi) - 7.0 + noise(generator));
            c.z.push_back(45.0 * std::cos(theta) + 30.0 + noise(generator));
        }
        return c;
    }();
    return chunk;
}

void reportSamples(benchmark::State& state)
{
    state.counters["samples/s"] =
        benchmark::Counter(kChunkSamples, benchmark::Counter::kIsIterationInvariantRate);
}

// Owned one-dimensional copies of the chunk's three axes.
struct AxisRecords
{
    Array_real_T* axes[3];
    explicit AxisRecords(const Chunk& chunk)
    {
        const int32_t n[1] = {kChunkSamples};
        const std::vector<double>* source[3] = {&chunk.x, &chunk.y, &chunk.z};
        for (int a = 0; a < 3; ++a) {
            axes[a] = KernelArrays::CreateND<double>(1, n);
            std::copy(source[a]->begin(), source[a]->end(), axes[a]->data);
        }
    }
    ~AxisRecords()
    {
        for (Array_real_T*& a : axes)
            KernelArrays::Free(&a);
    }
    AxisRecords(const AxisRecords&) = delete;
    AxisRecords& operator=(const AxisRecords&) = delete;
};

// Empty output records of the given number of dimensions.
struct OutputRecords
{
    Array_real_T* axes[3] = {nullptr, nullptr, nullptr};
    explicit OutputRecords(int32_t numDimensions)
    {
        for (Array_real_T*& a : axes)
            KernelArrays::Init(&a, numDimensions);
    }
    ~OutputRecords()
    {
        for (Array_real_T*& a : axes)
            KernelArrays::Free(&a);
    }
    OutputRecords(const OutputRecords&) = delete;
    OutputRecords& operator=(const OutputRecords&) = delete;
};

void BM_Baseline_FieldMagnitude(benchmark::State& state)
{
    const Chunk& chunk = magnetometerChunk();
    std::vector<double> magnitude(kChunkSamples);
    for (auto _ : state) {
        for (int32_t k = 0; k < kChunkSamples; ++k)
            magnitude[k] = std::sqrt(chunk.x[k] * chunk.x[k] + chunk.y[k] * chunk.y[k] + chunk.z[k] * chunk.z[k]);
        benchmark::DoNotOptimize(magnitude.data());
        benchmark::ClobberMemory();
    }
    reportSamples(state);
}

void BM_magnetometerCalibration(benchmark::State& state)
{
    const Chunk& chunk = magnetometerChunk();
    double center[3], radii[3], axes[9], algebraic[9];
    magnetometerCalibration_initialize();
    std::optional<AxisRecords> in;
    for (auto _ : state) {
        // The kernel shrinks its inputs in place: every run gets fresh copies, untimed.
        state.PauseTiming();
        in.reset();
        in.emplace(chunk);
        state.ResumeTiming();
        magnetometerCalibration(in->axes[0], in->axes[1], in->axes[2], center, radii, axes, algebraic);
        benchmark::DoNotOptimize(radii);
    }
    magnetometerCalibration_terminate();
    reportSamples(state);
}

void BM_dynamicMagCompensation(benchmark::State& state)
{
    AxisRecords in(magnetometerChunk());
    OutputRecords out(1);
    dynamicMagCompensation_initialize();
    for (auto _ : state) {
        dynamicMagCompensation(in.axes[0], in.axes[1], in.axes[2], out.axes[0], out.axes[1], out.axes[2]);
        benchmark::DoNotOptimize(out.axes[0]->data);
    }
    dynamicMagCompensation_terminate();
    reportSamples(state);
}

void BM_compensateMagnetoMeter(benchmark::State& state)
{
    AxisRecords in(magnetometerChunk());
    OutputRecords out(2);
    const double center[3] = {12.0, -7.0, 30.0};
    const double radii[3] = {44.0, 46.0, 45.0};
    const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    compensateMagnetoMeter_initialize();
    for (auto _ : state) {
        compensateMagnetoMeter(in.axes[0], in.axes[1], in.axes[2], center, radii, axes, out.axes[0], out.axes[1],
                               out.axes[2]);
        benchmark::DoNotOptimize(out.axes[0]->data);
    }
    compensateMagnetoMeter_terminate();
    reportSamples(state);
}

} // namespace

#define KERNEL_BENCHMARK(function) BENCHMARK(function)->Unit(benchmark::kMillisecond)

KERNEL_BENCHMARK(BM_Baseline_FieldMagnitude);
KERNEL_BENCHMARK(BM_magnetometerCalibration);
KERNEL_BENCHMARK(BM_dynamicMagCompensation);
KERNEL_BENCHMARK(BM_compensateMagnetoMeter);

// ---- Cycling, football and heat-map kernels ----

#include "DSP/Kernels/Football/BallDetection/ballDetect.h"
#include "DSP/Kernels/Football/BallDetectionOnlyMag/ballDetectOnlyMag.h"
#include "DSP/Kernels/Football/DetectPasses/DetectPasses.h"
#include "DSP/Kernels/Srm/ExtractBMXstart.h"
#include "DSP/Kernels/Srm/SRM_CorrectCadence.h"
#include "DSP/heatmap/GradientPalette.h"
#include "DSP/heatmap/HeatMapper.h"

namespace {

// Owned one-dimensional copy of a sample vector, released with the holder.
struct VectorRecord
{
    Array_real_T* record;
    explicit VectorRecord(const std::vector<double>& values)
    {
        const int32_t n[1] = {int32_t(values.size())};
        record = KernelArrays::CreateND<double>(1, n);
        std::copy(values.begin(), values.end(), record->data);
    }
    ~VectorRecord() { KernelArrays::Free(&record); }
    VectorRecord(const VectorRecord&) = delete;
    VectorRecord& operator=(const VectorRecord&) = delete;
};

// A crank recorded at 500 Hz: cadence swinging around 110 rpm, torque peaking twice per
// revolution, and the two magnet channels firing once per revolution each, half a turn apart.
struct CrankChunk
{
    std::vector<double> t, cad, torque;
    std::vector<double> tMag[2], magPeriod[2];
};

const CrankChunk& crankChunk()
{
    static const CrankChunk chunk = [] {
        CrankChunk c;
        std::mt19937 generator(7);
        std::normal_distribution<double> noise(0.0, 1.5);
        const double dt = 0.002;
        double angle = 0.0;
        for (int32_t i = 0; i < kChunkSamples; ++i) {
            const double time = (i + 1) * dt;
            const double cadence = 110.0 + 10.0 * std::sin(2.0 * M_PI * time / 30.0);
            const double previous = angle;
            angle += cadence / 60.0 * 2.0 * M_PI * dt;
            c.t.push_back(time);
            c.cad.push_back(cadence + noise(generator));
            c.torque.push_back(20.0 + 100.0 * std::fabs(std::sin(angle)) + noise(generator));
            for (int channel = 0; channel < 2; ++channel) {
                const double offset = channel * M_PI;
                if (std::floor((angle + offset) / (2.0 * M_PI)) > std::floor((previous + offset) / (2.0 * M_PI))) {
                    c.tMag[channel].push_back(time);
                    c.magPeriod[channel].push_back(60000.0 / cadence);
                }
            }
        }
        return c;
    }();
    return chunk;
}

void BM_ExtractBMXstart(benchmark::State& state)
{
    const CrankChunk& chunk = crankChunk();
    VectorRecord t(chunk.t), cad(chunk.cad), torque(chunk.torque);
    OutputRecords out(1);
    ExtractBMXstart_initialize();
    for (auto _ : state) {
        ExtractBMXstart(t.record, cad.record, torque.record, out.axes[0], out.axes[1], out.axes[2]);
        benchmark::DoNotOptimize(out.axes[2]->data);
    }
    ExtractBMXstart_terminate();
    reportSamples(state);
}

void BM_SRM_CorrectCadence(benchmark::State& state)
{
    const CrankChunk& chunk = crankChunk();
    VectorRecord tCad(chunk.t);
    OutputRecords out(1);
    std::optional<VectorRecord> cad, tMag1, mag1, tMag2, mag2;
    SRM_CorrectCadence_initialize();
    for (auto _ : state) {
        // The kernel changes the cadence and the magnet arrays in place: fresh copies, untimed.
        state.PauseTiming();
        cad.reset();
        cad.emplace(chunk.cad);
        tMag1.reset();
        tMag1.emplace(chunk.tMag[0]);
        mag1.reset();
        mag1.emplace(chunk.magPeriod[0]);
        tMag2.reset();
        tMag2.emplace(chunk.tMag[1]);
        mag2.reset();
        mag2.emplace(chunk.magPeriod[1]);
        state.ResumeTiming();
        SRM_CorrectCadence(tCad.record, cad->record, tMag1->record, mag1->record, tMag2->record, mag2->record,
                           out.axes[0], out.axes[1], out.axes[2]);
        benchmark::DoNotOptimize(out.axes[1]->data);
    }
    SRM_CorrectCadence_terminate();
    reportSamples(state);
}

// One ball contact per sample (time, player, x, y); every tenth is no contact.
std::vector<double> ballContacts()
{
    std::vector<double> bc(size_t(kChunkSamples) * 4);
    for (int32_t i = 0; i < kChunkSamples; ++i) {
        bc[size_t(i)] = i * 0.05;
        bc[size_t(i) + kChunkSamples] = i % 10 == 0 ? 0.0 : 1 + i % 22;
        bc[size_t(i) + 2 * size_t(kChunkSamples)] = std::fmod(i * 0.37, 105.0);
        bc[size_t(i) + 3 * size_t(kChunkSamples)] = std::fmod(i * 0.23, 68.0);
    }
    return bc;
}

void BM_DetectPasses(benchmark::State& state)
{
    const std::vector<double> contacts = ballContacts();
    double teams[4] = {1, 1, 2, 2};
    Array_real_T* teamsId = KernelArrays::CreateWrapper(teams, 2, 2);
    Array_real_T* passes = nullptr;
    InitArray_real_TDetectPasses(&passes, 2);
    Array_real_T* bc = nullptr;
    DetectPasses_initialize();
    for (auto _ : state) {
        // The kernel drops the invalid contacts in place: a fresh table every run, untimed.
        state.PauseTiming();
        KernelArrays::Free(&bc);
        bc = KernelArrays::Create<double>(kChunkSamples, 4);
        std::copy(contacts.begin(), contacts.end(), bc->data);
        state.ResumeTiming();
        DetectPasses(bc, teamsId, 20.0, passes);
        benchmark::DoNotOptimize(passes->data);
    }
    DetectPasses_terminate();
    KernelArrays::Free(&bc);
    KernelArrays::Free(&passes);
    KernelArrays::Free(&teamsId);
    reportSamples(state);
}

std::vector<double> sampleNumbers()
{
    std::vector<double> samples(static_cast<size_t>(kChunkSamples));
    for (int32_t i = 0; i < kChunkSamples; ++i)
        samples[size_t(i)] = i + 1;
    return samples;
}

void BM_ballDetect(benchmark::State& state)
{
    VectorRecord samples(sampleNumbers()), mag(magnetometerChunk().x), unused(std::vector<double>{0.0});
    OutputRecords out(1);
    ballDetect_initialize();
    for (auto _ : state) {
        ballDetect(samples.record, unused.record, mag.record, unused.record, 0.0, 10.0, out.axes[0], out.axes[1]);
        benchmark::DoNotOptimize(out.axes[1]->data);
    }
    ballDetect_terminate();
    reportSamples(state);
}

void BM_ballDetectOnlyMag(benchmark::State& state)
{
    VectorRecord samples(sampleNumbers()), mag(magnetometerChunk().x);
    OutputRecords out(1);
    ballDetectOnlyMag_initialize();
    for (auto _ : state) {
        ballDetectOnlyMag(samples.record, mag.record, 0.0, 10.0, out.axes[0], out.axes[1]);
        benchmark::DoNotOptimize(out.axes[1]->data);
    }
    ballDetectOnlyMag_terminate();
    reportSamples(state);
}

// One chunk of player positions on a 105 x 68 pitch image (one pixel per metre): counted,
// then the whole picture redrawn.
void BM_HeatMapper(benchmark::State& state)
{
    std::vector<QPoint> positions;
    std::mt19937 generator(3);
    std::normal_distribution<double> x(52.0, 20.0), y(34.0, 12.0);
    for (int32_t i = 0; i < kChunkSamples; ++i)
        positions.emplace_back(int(x(generator)), int(y(generator)));
    GradientPalette palette(256);
    palette.setColorAt(0.0, Qt::blue);
    palette.setColorAt(0.5, Qt::green);
    palette.setColorAt(1.0, Qt::red);
    QImage image(105, 68, QImage::Format_ARGB32);
    for (auto _ : state) {
        HeatMapper mapper(&image, &palette, 5, 200);
        for (const QPoint& p : positions)
            mapper.addPoint(p.x(), p.y());
        mapper.redraw();
        benchmark::DoNotOptimize(image.constBits());
    }
    reportSamples(state);
}

} // namespace

KERNEL_BENCHMARK(BM_ExtractBMXstart);
KERNEL_BENCHMARK(BM_SRM_CorrectCadence);
KERNEL_BENCHMARK(BM_DetectPasses);
KERNEL_BENCHMARK(BM_ballDetect);
KERNEL_BENCHMARK(BM_ballDetectOnlyMag);
KERNEL_BENCHMARK(BM_HeatMapper);



// Ground contact, UWB speed, sprints, activity counts and steps, each at its sampling rate:
// ground contact at 1000 Hz (also one hour of one foot, fed chunk by chunk as the processing
// step does), UWB speed and sprints at 20 Hz, counts and steps at 64 Hz.

#include "DSP/Kernels/Football/CalculateSpeed/calculateSpeed.h"
#include "DSP/Kernels/Football/DetectSprints/DetectSprints.h"
#include "DSP/Kernels/StrideLength/gctCalc.h"
#include "DSP/Kernels/VESKA/VeskaCounts.h"
#include "DSP/Kernels/VESKA/VeskaSteps.h"

namespace {

constexpr int32_t kFootSamplesPerHour = 3600 * 1000;

struct FootSignal
{
    std::vector<double> t, accX, accY, accZ, gonioY;
};

// A running foot at 1000 Hz: a stride every 720 samples with a sharp impact and a softer
// push-off, noise on every axis, the angle swinging with the stride.
const FootSignal& footSignal()
{
    static const FootSignal signal = [] {
        FootSignal s;
        std::mt19937 generator(7);
        std::normal_distribution<double> noise(0.0, 0.06);
        for (int32_t k = 0; k < kFootSamplesPerHour; ++k) {
            const double phase = (k % 720) / 720.0;
            const double impact = 3.5 * std::exp(-std::pow((phase - 0.25) / 0.012, 2));
            const double pushOff = 2.2 * std::exp(-std::pow((phase - 0.62) / 0.03, 2));
            s.t.push_back(k);
            s.accX.push_back(impact + 0.6 * pushOff + noise(generator));
            s.accY.push_back(0.4 * pushOff + noise(generator));
            s.accZ.push_back(0.8 * impact + 0.5 * pushOff + noise(generator));
            s.gonioY.push_back(10.0 + 60.0 * std::sin(2.0 * M_PI * (phase - 0.5)) + 5.0 * noise(generator));
        }
        return s;
    }();
    return signal;
}

// One-dimensional records over parts of caller buffers (never released with them).
struct Wrappers
{
    std::vector<Array_real_T*> records;
    Array_real_T* wrap(const std::vector<double>& values, size_t offset, int32_t count)
    {
        const int32_t extent[1] = {count};
        records.push_back(KernelArrays::CreateWrapperND(const_cast<double*>(values.data()) + offset, 1, extent));
        return records.back();
    }
    ~Wrappers()
    {
        for (Array_real_T*& record : records)
            KernelArrays::Free(&record);
    }
};

void reportSampleCount(benchmark::State& state, int64_t samples)
{
    state.counters["samples/s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsIterationInvariantRate);
}

// Runs gctCalc on [offset, offset + count) of the foot signal.
void gctCalcOnPart(const FootSignal& foot, size_t offset, int32_t count, OutputRecords& out)
{
    Wrappers in;
    gctCalc(in.wrap(foot.t, offset, count), in.wrap(foot.accX, offset, count), in.wrap(foot.accY, offset, count),
            in.wrap(foot.accZ, offset, count), in.wrap(foot.gonioY, offset, count), out.axes[0], out.axes[1],
            out.axes[2]);
}

void BM_gctCalc(benchmark::State& state)
{
    const FootSignal& foot = footSignal();
    OutputRecords out(1);
    gctCalc_initialize();
    for (auto _ : state) {
        gctCalcOnPart(foot, 0, kChunkSamples, out);
        benchmark::DoNotOptimize(out.axes[2]->data);
    }
    gctCalc_terminate();
    reportSamples(state);
    state.counters["steps"] = KernelArrays::numel(out.axes[0]);
}

void BM_gctCalc_OneHourPerFoot(benchmark::State& state)
{
    const FootSignal& foot = footSignal();
    OutputRecords out(1);
    gctCalc_initialize();
    for (auto _ : state) {
        for (int32_t offset = 0; offset < kFootSamplesPerHour; offset += kChunkSamples) {
            gctCalcOnPart(foot, size_t(offset), std::min(kChunkSamples, kFootSamplesPerHour - offset), out);
            benchmark::DoNotOptimize(out.axes[2]->data);
        }
    }
    gctCalc_terminate();
    reportSampleCount(state, kFootSamplesPerHour);
}

// A player on the pitch at 20 Hz, in metres, with 5 cm of measurement noise.
void BM_calculateSpeed(benchmark::State& state)
{
    std::mt19937 generator(11);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::vector<double> x, y;
    for (int32_t k = 0; k < kChunkSamples; ++k) {
        x.push_back(50.0 + 30.0 * std::sin(0.01 * k) + noise(generator));
        y.push_back(30.0 + 20.0 * std::sin(0.013 * k + 1.0) + noise(generator));
    }
    Wrappers in;
    Array_real_T* X = in.wrap(x, 0, kChunkSamples);
    Array_real_T* Y = in.wrap(y, 0, kChunkSamples);
    OutputRecords out(1);
    calculateSpeed_initialize();
    for (auto _ : state) {
        calculateSpeed(X, Y, 20.0, out.axes[0], out.axes[1]);
        benchmark::DoNotOptimize(out.axes[0]->data);
    }
    calculateSpeed_terminate();
    reportSamples(state);
}

// Speed in km/h at 20 Hz crossing the 15 km/h threshold every few seconds.
void BM_DetectSprints(benchmark::State& state)
{
    std::mt19937 generator(13);
    std::normal_distribution<double> noise(0.0, 0.5);
    std::vector<double> v;
    for (int32_t k = 0; k < kChunkSamples; ++k)
        v.push_back(12.0 + 8.0 * std::sin(2.0 * M_PI * k / 400.0) + noise(generator));
    Wrappers in;
    Array_real_T* V = in.wrap(v, 0, kChunkSamples);
    OutputRecords out(2);
    DetectSprints_initialize();
    for (auto _ : state) {
        DetectSprints(V, 15.0, 1.0, 20.0, out.axes[0]);
        benchmark::DoNotOptimize(out.axes[0]->data);
    }
    DetectSprints_terminate();
    reportSamples(state);
    state.counters["sprints"] = out.axes[0]->size[0];
}

// Walking at 64 Hz: acceleration magnitude in g with a 1.8 Hz step rhythm.
struct HipSignal
{
    std::vector<double> sampleNr, acc;
    HipSignal()
    {
        std::mt19937 generator(17);
        std::normal_distribution<double> noise(0.0, 0.05);
        for (int32_t k = 0; k < kChunkSamples; ++k) {
            const double t = k / 64.0;
            sampleNr.push_back(k);
            acc.push_back(1.0 + 0.4 * std::sin(2.0 * M_PI * 1.8 * t) + 0.1 * std::sin(2.0 * M_PI * 0.9 * t)
                          + noise(generator));
        }
    }
};

// Runs kernel(sampleNrIn, acc, sampleNrOut, perEpoch) on the hip chunk; returns the steps or
// counts of the last run, summed.
template <typename Kernel>
double runOnHipChunk(benchmark::State& state, Kernel kernel)
{
    const HipSignal hip;
    Wrappers in;
    Array_real_T* sampleNr = in.wrap(hip.sampleNr, 0, kChunkSamples);
    Array_real_T* acc = in.wrap(hip.acc, 0, kChunkSamples);
    OutputRecords out(1);
    for (auto _ : state) {
        kernel(sampleNr, acc, out.axes[0], out.axes[1]);
        benchmark::DoNotOptimize(out.axes[1]->data);
    }
    reportSamples(state);
    double total = 0.0;
    for (int32_t i = 0; i < KernelArrays::numel(out.axes[1]); ++i)
        total += out.axes[1]->data[i];
    return total;
}

void BM_VeskaCounts(benchmark::State& state)
{
    VeskaCountsPersistentData coefficients;
    VeskaCountsStackData sd{&coefficients};
    VeskaCounts_initialize(&sd);
    runOnHipChunk(state, [&](Array_real_T* sampleNr, Array_real_T* acc, Array_real_T* sampleNrOut,
                             Array_real_T* counts) { VeskaCounts(&sd, sampleNr, acc, 64.0, sampleNrOut, counts); });
    VeskaCounts_terminate();
}

void BM_VeskaSteps(benchmark::State& state)
{
    VeskaStepsPersistentData taps;
    VeskaStepsStackData sd{&taps};
    VeskaSteps_initialize(&sd);
    state.counters["steps"] =
        runOnHipChunk(state, [&](Array_real_T* sampleNr, Array_real_T* acc, Array_real_T* sampleNrOut,
                                 Array_real_T* steps) { VeskaSteps(&sd, sampleNr, acc, 64.0, sampleNrOut, steps); });
    VeskaSteps_terminate();
}

} // namespace

KERNEL_BENCHMARK(BM_gctCalc);
KERNEL_BENCHMARK(BM_gctCalc_OneHourPerFoot);
KERNEL_BENCHMARK(BM_calculateSpeed);
KERNEL_BENCHMARK(BM_DetectSprints);
KERNEL_BENCHMARK(BM_VeskaCounts);
KERNEL_BENCHMARK(BM_VeskaSteps);


BENCHMARK_MAIN();
