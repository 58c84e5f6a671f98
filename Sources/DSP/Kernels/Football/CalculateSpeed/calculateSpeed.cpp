#include "DSP/Kernels/Football/CalculateSpeed/calculateSpeed.h"

#include "DSP/Kernels/KernelNumerics.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Fifth-order Butterworth low-pass at 0.05 of Nyquist, and its steady state for a constant
// input of 1 (the state that lets a constant pass without a transient).
constexpr int kOrder = 5;
constexpr double kB[kOrder + 1] = {2.3409914930890008e-06, 1.1704957465445004e-05, 2.3409914930890008e-05,
                                   2.3409914930890008e-05, 1.1704957465445004e-05, 2.3409914930890008e-06};
constexpr double kA[kOrder + 1] = {1.0, -4.491830965077048, 8.09405541782665, -7.312081280150386,
                                   3.3110475619884006, -0.6011158228598389};
constexpr double kZi[kOrder] = {0.9999976589984179, -3.491845010990777, 4.602186996839283, -2.709917693152263,
                                0.6011181638452673};

// Samples of odd extension at each end of a series before the zero-phase filter.
constexpr int32_t kPad = 15;
// The shortest block: the speed series (one fewer) must still be padded.
constexpr int32_t kMinimumPositions = kPad + 2;

constexpr double kMetresPerSecondToKmh = 3.6;
constexpr double kDegreesPerRadian = 57.29577951308232;

// One pass in transposed direct form from the steady state scaled by initial, in place.
void filterPass(std::vector<double>& x, double initial)
{
    double s[kOrder];
    for (int j = 0; j < kOrder; ++j)
        s[j] = kZi[j] * initial;
    for (double& v : x) {
        const double in = v;
        const double out = kB[0] * in + s[0];
        for (int j = 1; j < kOrder; ++j)
            s[j - 1] = s[j] + kB[j] * in - kA[j] * out;
        s[kOrder - 1] = kB[kOrder] * in - kA[kOrder] * out;
        v = out;
    }
}

// Zero-phase low-pass of x (at least kPad + 1 samples): odd extension by kPad samples at both
// ends, a forward and a backward pass, each from the steady state of its first sample.
std::vector<double> filtfilt(const double* x, int32_t m)
{
    std::vector<double> e(static_cast<size_t>(m + 2 * kPad));
    for (int32_t i = 0; i < kPad; ++i) {
        e[i] = 2.0 * x[0] - x[kPad - i];
        e[kPad + m + i] = 2.0 * x[m - 1] - x[m - 2 - i];
    }
    std::copy(x, x + m, e.begin() + kPad);
    filterPass(e, e.front());
    std::reverse(e.begin(), e.end());
    filterPass(e, e.front());
    std::reverse(e.begin(), e.end());
    return std::vector<double>(e.begin() + kPad, e.begin() + kPad + m);
}

} // namespace

void calculateSpeed_initialize()
{
    rt_InitInfAndNaN();
}

void calculateSpeed_terminate()
{
}

void calculateSpeed(const Array_real_T* X, const Array_real_T* Y, double sf, Array_real_T* V, Array_real_T* A)
{
    const int32_t n = std::min(KernelNumerics::vectorLength(X), KernelNumerics::vectorLength(Y));
    const int32_t count = n >= kMinimumPositions ? n - 1 : 0;
    KernelArrays::ResizeVector(V, count, false);
    KernelArrays::ResizeVector(A, count, false);
    if (count == 0)
        return;

    const double dt = 1.0 / sf;
    const std::vector<double> xf = filtfilt(X->data, n);
    const std::vector<double> yf = filtfilt(Y->data, n);
    std::vector<double> speed(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const double vx = (xf[i + 1] - xf[i]) / dt;
        const double vy = (yf[i + 1] - yf[i]) / dt;
        speed[i] = std::sqrt(vx * vx + vy * vy);
    }
    const std::vector<double> smoothed = filtfilt(speed.data(), count);
    for (int32_t i = 0; i < count; ++i)
        V->data[i] = smoothed[i] * kMetresPerSecondToKmh;

    for (int32_t i = 0; i < count; ++i) {
        const double dx = xf[i + 1] - xf[i];
        const double dy = yf[i + 1] - yf[i];
        // arctan gives -90..90; the rules below, applied in this order, turn it into 0..360.
        // A movement along -x (dy exactly 0) keeps arctan's -0.
        double angle = std::atan(dy / dx) * kDegreesPerRadian;
        if (angle >= 0.0 && dy < 0.0)
            angle += 180.0;
        if (angle < 0.0 && dy <= 0.0) {
            angle += 90.0;
            angle += 270.0;
        }
        if (angle < 0.0 && dy > 0.0)
            angle += 180.0;
        A->data[i] = angle;
    }
}
