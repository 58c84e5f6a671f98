#include "DSP/Kernels/StrideLength/gctCalc.h"

#include "DSP/Kernels/KernelNumerics.h"
#include "DSP/Kernels/StrideLength/findpeaks.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kMeanBefore = 1000;
constexpr int32_t kMeanAfter = 999;
constexpr double kDeadBand = 0.2;
constexpr int32_t kDelay = 100;
constexpr double kMinPeakHeight = 0.5;
constexpr double kMinPeakProminence = 1.0;
constexpr double kMinPeakDistance = 200.0;
constexpr double kAngleLimit = -40.0;

// Ninth-order Butterworth low-pass at 0.02 of Nyquist. The stored numerator is slightly off
// the design (gain 0.99984 at 0 Hz); results depend on these exact values.
constexpr int kOrder = 9;
constexpr double kB[kOrder + 1] = {2.4924506902834764e-14, 2.2432056212551288e-13, 8.972822485020515e-13,
                                   2.0936585798381202e-12, 3.1404878697571803e-12, 3.1404878697571803e-12,
                                   2.0936585798381202e-12, 8.972822485020515e-13,  2.2432056212551288e-13,
                                   2.4924506902834764e-14};
constexpr double kA[kOrder + 1] = {1.0,
                                   -8.638170761068245,
                                   33.17057831213684,
                                   -74.31762635302638,
                                   107.06181512946358,
                                   -102.84292853607218,
                                   65.87341340442093,
                                   -27.129788182619425,
                                   6.519050671921054,
                                   -0.696343685143409};

// One difference equation over all ten coefficient pairs (direct form I, zero initial state).
// The filter is numerically sensitive: the order of the terms is part of its result.
std::vector<double> lowPass(const std::vector<double>& x)
{
    const int32_t n = static_cast<int32_t>(x.size());
    std::vector<double> y(x.size());
    for (int32_t k = 0; k < n; ++k) {
        const int32_t taps = std::min(k, kOrder);
        double acc = 0.0;
        for (int32_t j = 0; j <= taps; ++j)
            acc += kB[j] * x[k - j];
        for (int32_t j = 1; j <= taps; ++j)
            acc -= kA[j] * y[k - j];
        y[k] = acc;
    }
    return y;
}

// Mean of y over positions k - 1000 ... k + 999, shrunk at the ends of the block. Each window
// is summed afresh in position order (no running sum, so rounding never accumulates along the
// block); only the positions of peaks need it.
double movingMean(const double* y, int32_t n, int32_t k)
{
    const int32_t first = std::max(0, k - kMeanBefore);
    const int32_t last = std::min(n - 1, k + kMeanAfter);
    double sum = 0.0;
    for (int32_t i = first; i <= last; ++i)
        sum += y[i];
    return sum / static_cast<double>(last - first + 1);
}

} // namespace

namespace GctCalc {

std::vector<double> contactSignal(const double* accX, const double* accY, const double* accZ, int32_t n)
{
    if (n <= kDelay)
        return std::vector<double>(kDelay, 0.0);
    std::vector<double> magnitude(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k)
        magnitude[k] = std::sqrt((accX[k] * accX[k] + accY[k] * accY[k]) + accZ[k] * accZ[k]);
    const std::vector<double> low = lowPass(magnitude);
    std::vector<double> z(static_cast<size_t>(n), 0.0);
    for (int32_t k = 0; k < n - kDelay; ++k) {
        double change = std::fabs(magnitude[k + 1] - magnitude[k]);
        if (change < kDeadBand)
            change = 0.0;
        z[k] = (change + change) + low[k + kDelay];
    }
    return z;
}

} // namespace GctCalc

void gctCalc_initialize()
{
    rt_InitInfAndNaN();
}

void gctCalc_terminate()
{
}

void gctCalc(const Array_real_T* t, const Array_real_T* accXER, const Array_real_T* accYER,
             const Array_real_T* accZER, const Array_real_T* gonioY, Array_real_T* tToeOff,
             Array_real_T* tImpact, Array_real_T* gct)
{
    using KernelNumerics::vectorLength;
    const int32_t n = std::min({vectorLength(t), vectorLength(accXER), vectorLength(accYER), vectorLength(accZER),
                                vectorLength(gonioY)});
    struct Step
    {
        double tToeOff;
        double tImpact;
        double groundContactTime;
    };
    std::vector<Step> steps;
    if (n > kDelay) {
        const std::vector<double> z = GctCalc::contactSignal(accXER->data, accYER->data, accZER->data, n);
        const Peaks peaks = findpeaks(z.data(), n, kMinPeakHeight, kMinPeakProminence, kMinPeakDistance);
        for (size_t i = 0; i + 1 < peaks.locs.size(); ++i) {
            const int32_t p = peaks.locs[i] - 1;
            const int32_t next = peaks.locs[i + 1] - 1;
            if (gonioY->data[p] - movingMean(gonioY->data, n, p) < kAngleLimit)
                steps.push_back({t->data[p], t->data[next], t->data[next] - t->data[p]});
        }
    }

    const int32_t m = static_cast<int32_t>(steps.size());
    Array_real_T* outputs[3] = {tToeOff, tImpact, gct};
    for (Array_real_T* out : outputs)
        KernelArrays::ResizeVector(out, m, false);
    for (int32_t i = 0; i < m; ++i) {
        tToeOff->data[i] = steps[i].tToeOff;
        tImpact->data[i] = steps[i].tImpact;
        gct->data[i] = steps[i].groundContactTime;
    }
}
