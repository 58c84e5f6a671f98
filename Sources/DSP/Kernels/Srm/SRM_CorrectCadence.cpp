#include "DSP/Kernels/Srm/SRM_CorrectCadence.h"

#include "DSP/Kernels/KernelNumerics.h"
#include "DSP/Kernels/KernelVectors.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kMinCadence = 80.0;          // rpm; strictly above to count
constexpr double kMaxRelativeDeviation = 0.2; // strictly below to correct
constexpr double kMaxInterpolatedCadence = 300.0;

struct MagnetChannel
{
    const double* time = nullptr;
    std::vector<double> cadence; // rpm, one per event
    int32_t events() const { return static_cast<int32_t>(cadence.size()); }
};

// Drops the events with period 0 from both arrays and converts the periods (ms) to rpm.
MagnetChannel prepareChannel(Array_real_T* tmagPeriod, Array_real_T* magPeriod)
{
    const int32_t periods = KernelNumerics::vectorLength(magPeriod);
    std::vector<bool> invalidmagPeriodIndex(static_cast<size_t>(periods));
    for (int32_t i = 0; i < periods; ++i)
        invalidmagPeriodIndex[i] = magPeriod->data[i] == 0.0;
    KernelVectors::removeMarked(magPeriod, invalidmagPeriodIndex);
    KernelVectors::removeMarked(tmagPeriod, invalidmagPeriodIndex);

    MagnetChannel channel;
    channel.time = tmagPeriod->data;
    // An event needs both its time and its period.
    const int32_t events =
        std::min(KernelNumerics::vectorLength(tmagPeriod), KernelNumerics::vectorLength(magPeriod));
    for (int32_t i = 0; i < events; ++i)
        channel.cadence.push_back(1000.0 / magPeriod->data[i] * 60.0);
    return channel;
}

struct Row
{
    double time;
    double cadence;
};

// Ascending, NaN after every number.
bool before(double a, double b)
{
    return a < b || (!rtIsNaN(a) && rtIsNaN(b));
}

// Linear interpolation of the cadence over the time column at q; rows sorted by time.
double interpolate(const std::vector<Row>& rows, double q)
{
    if (rtIsNaN(q) || q < rows.front().time || q > rows.back().time)
        return rtNaN;
    // The last row whose time is not after q starts the interval.
    const auto after = std::upper_bound(rows.begin(), rows.end(), q,
                                        [](double value, const Row& row) { return value < row.time; });
    const size_t low = static_cast<size_t>(after - rows.begin()) - 1;
    if (low + 1 == rows.size())
        return rows[low].cadence;
    const Row& a = rows[low];
    const Row& b = rows[low + 1];
    const double r = (q - a.time) / (b.time - a.time);
    if (r == 0.0)
        return a.cadence;
    if (r == 1.0)
        return b.cadence;
    if (a.cadence == b.cadence)
        return a.cadence;
    return (1.0 - r) * a.cadence + r * b.cadence;
}

// Puts the merged magnet cadence of both channels into magInterpol where it exceeds 80 rpm.
void insertMagnetCadence(const MagnetChannel& one, const MagnetChannel& two, const double* tCad, int32_t n,
                         Array_real_T* magInterpol)
{
    std::vector<Row> comb;
    for (const MagnetChannel* channel : {&one, &two})
        for (int32_t i = 0; i < channel->events(); ++i)
            comb.push_back({channel->time[i], channel->cadence[i]});
    std::stable_sort(comb.begin(), comb.end(), [](const Row& a, const Row& b) {
        if (before(a.time, b.time))
            return true;
        if (before(b.time, a.time))
            return false;
        return before(a.cadence, b.cadence);
    });
    const bool timesValid = !rtIsNaN(comb.back().time); // NaN times sort last

    for (int32_t k = 0; k < n; ++k) {
        const double magInterpolComb = timesValid ? interpolate(comb, tCad[k]) : rtNaN;
        if (magInterpolComb > kMinCadence)
            magInterpol->data[k] = magInterpolComb;
    }
    const int32_t length = KernelNumerics::vectorLength(magInterpol);
    for (int32_t k = 0; k < length; ++k) {
        double& value = magInterpol->data[k];
        if (rtIsNaN(value) || value > kMaxInterpolatedCadence)
            value = 0.0;
    }
}

// One pass over the intervals between consecutive events of a channel: reads cadIn, writes
// the scaled samples into cadOut (a later interval overwrites a shared boundary sample).
void correctionPass(const MagnetChannel& channel, const double* cadIn, double* cadOut, int32_t n, double dt)
{
    for (int32_t i = 0; i + 1 < channel.events(); ++i) {
        double startIndex = std::floor(channel.time[i] / dt);
        double endIndex = std::floor(channel.time[i + 1] / dt);
        if (rtIsNaN(startIndex) || rtIsNaN(endIndex))
            continue;
        // Only the samples that exist: an interval reaching past either end is cut there.
        startIndex = std::max(startIndex, 1.0);
        endIndex = std::min(endIndex, double(n));
        if (startIndex > endIndex)
            continue; // mean of nothing: NaN, never above 80
        const int32_t first = static_cast<int32_t>(startIndex) - 1;
        const int32_t last = static_cast<int32_t>(endIndex) - 1;
        double sum = 0.0;
        for (int32_t k = first; k <= last; ++k)
            sum += cadIn[k];
        const double meanCadMag = sum / (last - first + 1);
        const double x = (channel.cadence[i] + channel.cadence[i + 1]) * 0.5;
        if (meanCadMag > kMinCadence && std::fabs(1.0 - meanCadMag / x) < kMaxRelativeDeviation) {
            const double correctionCactor = meanCadMag / x;
            for (int32_t k = first; k <= last; ++k)
                cadOut[k] = cadIn[k] / correctionCactor;
        }
    }
}

} // namespace

void SRM_CorrectCadence_initialize()
{
    rt_InitInfAndNaN();
}

void SRM_CorrectCadence_terminate()
{
}

void SRM_CorrectCadence(const Array_real_T* tCad, Array_real_T* cad, Array_real_T* tmagPeriod1,
                        Array_real_T* magPeriod1, Array_real_T* tmagPeriod2, Array_real_T* magPeriod2,
                        Array_real_T* tCadCorrect, Array_real_T* cadCorrect, Array_real_T* magInterpol)
{
    const int32_t timeSamples = KernelNumerics::vectorLength(tCad);
    const int32_t n = std::min(timeSamples, KernelNumerics::vectorLength(cad));
    const double dt = timeSamples >= 2 ? tCad->data[1] - tCad->data[0] : rtNaN;

    const MagnetChannel one = prepareChannel(tmagPeriod1, magPeriod1);
    const MagnetChannel two = prepareChannel(tmagPeriod2, magPeriod2);

    KernelVectors::copyRecord(cad, magInterpol);
    if (one.events() >= 1 && two.events() >= 1)
        insertMagnetCadence(one, two, tCad->data, n, magInterpol);

    KernelVectors::copyRecord(cad, cadCorrect);
    correctionPass(one, cad->data, cadCorrect->data, n, dt);
    if (n > 0)
        std::copy(cadCorrect->data, cadCorrect->data + n, cad->data);
    correctionPass(two, cad->data, cadCorrect->data, n, dt);

    KernelVectors::copyRecord(tCad, tCadCorrect);
}
