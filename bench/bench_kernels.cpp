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

BENCHMARK_MAIN();
