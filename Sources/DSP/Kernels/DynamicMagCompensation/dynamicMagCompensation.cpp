#include "DSP/Kernels/DynamicMagCompensation/dynamicMagCompensation.h"

#include "DSP/Kernels/KernelNumerics.h"

#include <cmath>
#include <vector>

namespace {

// All limits are in the unit of the samples; every comparison is strict.
constexpr double kMagnitudeOutlierLimit = 100.0;
constexpr int32_t kMovingAverageLength = 100;
constexpr double kMovingAverageCoefficient = 0.01;
constexpr int32_t kDifferenceLag = 25;
constexpr double kPaddingValue = 1.0;
constexpr double kJumpThreshold = 15.0;
constexpr double kInlierLimit = 100.0;

// Causal moving average of the field magnitude, starting from a zero state.
std::vector<double> smoothedMagnitude(const double* x, const double* y, const double* z, int32_t n)
{
    std::vector<double> raw(static_cast<size_t>(n));
    double sum = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        raw[k] = std::sqrt(x[k] * x[k] + y[k] * y[k] + z[k] * z[k]);
        sum += raw[k];
    }
    // Gross outliers take the mean magnitude (computed once, before any replacement).
    const double mean = sum / n;
    for (int32_t k = 0; k < n; ++k)
        if (std::fabs(raw[k] - mean) > kMagnitudeOutlierLimit)
            raw[k] = mean;

    std::vector<double> filtered(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        const int32_t taps = k + 1 < kMovingAverageLength ? k + 1 : kMovingAverageLength;
        double acc = 0.0;
        for (int32_t j = 0; j < taps; ++j)
            acc += kMovingAverageCoefficient * raw[k - j];
        filtered[k] = acc;
    }
    return filtered;
}

// Segment boundaries, 1-based: 1, every rising edge of the jump mask, n + 25.
std::vector<int32_t> calibrationPoints(const std::vector<double>& rFilt, int32_t n)
{
    // d(k) = R(k - 25) - R(k) for k = 1..n+25, where R outside 1..n counts as the padding value.
    const auto R = [&](int32_t position) {
        return position >= 1 && position <= n ? rFilt[position - 1] : kPaddingValue;
    };
    const int32_t length = n + kDifferenceLag;
    std::vector<bool> jump(static_cast<size_t>(length) + 1, false); // 1-based
    for (int32_t k = 1; k <= length; ++k)
        jump[k] = std::fabs(R(k - kDifferenceLag) - R(k)) > kJumpThreshold;

    std::vector<int32_t> points{1};
    // Only jumps inside the samples start a segment: the end padding would otherwise put a
    // boundary at position n whenever the field exceeds 16, leaving the last sample a
    // one-sample segment without a fit.
    for (int32_t k = 1; k + 1 <= n; ++k)
        if (!jump[k] && jump[k + 1])
            points.push_back(k);
    points.push_back(length);
    return points;
}

// Least-squares sphere centre of the inliers of samples [first, last] (0-based, inclusive).
void sphereCentre(const double* x, const double* y, const double* z, int32_t first, int32_t last,
                  double centre[3])
{
    const double* axes[3] = {x, y, z};
    const int32_t count = last - first + 1;
    double segmentMean[3];
    for (int a = 0; a < 3; ++a) {
        double sum = 0.0;
        for (int32_t k = first; k <= last; ++k)
            sum += axes[a][k];
        segmentMean[a] = sum / count;
    }
    std::vector<int32_t> inliers;
    inliers.reserve(static_cast<size_t>(count));
    for (int32_t k = first; k <= last; ++k)
        if (std::fabs(x[k] - segmentMean[0]) < kInlierLimit && std::fabs(y[k] - segmentMean[1]) < kInlierLimit
            && std::fabs(z[k] - segmentMean[2]) < kInlierLimit)
            inliers.push_back(k);
    const double m = static_cast<double>(inliers.size());

    double mu[3];
    for (int a = 0; a < 3; ++a) {
        double sum = 0.0;
        for (int32_t k : inliers)
            sum += axes[a][k];
        mu[a] = sum / m;
    }
    double A[9];
    double B[3];
    for (int j = 0; j < 3; ++j) {
        for (int l = j; l < 3; ++l) {
            double sum = 0.0;
            for (int32_t k : inliers)
                sum += axes[j][k] * (axes[l][k] - mu[l]);
            A[j + 3 * l] = 2.0 * (sum / m);
            A[l + 3 * j] = A[j + 3 * l];
        }
        double sum = 0.0;
        for (int32_t k : inliers)
            sum += (x[k] * x[k] + y[k] * y[k] + z[k] * z[k]) * (axes[j][k] - mu[j]);
        B[j] = sum / m;
    }
    KernelNumerics::solve3x3(A, B, centre);
}

} // namespace

void dynamicMagCompensation_initialize()
{
    rt_InitInfAndNaN();
}

void dynamicMagCompensation_terminate()
{
}

void dynamicMagCompensation(const Array_real_T* x, const Array_real_T* y, const Array_real_T* z,
                            Array_real_T* xOut, Array_real_T* yOut, Array_real_T* zOut)
{
    const int32_t n = KernelNumerics::commonLength(x, y, z);
    Array_real_T* outputs[3] = {xOut, yOut, zOut};
    for (Array_real_T* out : outputs) {
        KernelArrays::ResizeVector(out, n, false);
        for (int32_t k = 0; k < n; ++k)
            out->data[k] = 0.0;
    }
    if (n == 0)
        return;

    const std::vector<double> rFilt = smoothedMagnitude(x->data, y->data, z->data, n);
    const std::vector<int32_t> points = calibrationPoints(rFilt, n);

    // Boundaries belong to both neighbouring segments; the later segment wins.
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const int32_t start = points[i];
        const int32_t stop = points[i + 1] < n ? points[i + 1] : n;
        if (stop < start)
            continue;
        double centre[3];
        sphereCentre(x->data, y->data, z->data, start - 1, stop - 1, centre);
        for (int32_t k = start - 1; k <= stop - 1; ++k) {
            xOut->data[k] = x->data[k] - centre[0];
            yOut->data[k] = y->data[k] - centre[1];
            zOut->data[k] = z->data[k] - centre[2];
        }
    }

    for (Array_real_T* out : outputs)
        for (int32_t k = 0; k < n; ++k)
            if (rtIsNaN(out->data[k]))
                out->data[k] = 0.0;
}
