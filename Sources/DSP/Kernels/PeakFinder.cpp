#include "DSP/Kernels/PeakFinder.h"

#include "DSP/Kernels/KernelNumerics.h"

#include <algorithm>

namespace KernelPeaks {

namespace {

bool sameLevel(double a, double b)
{
    return a == b || (rtIsNaN(a) && rtIsNaN(b));
}

// 0-based starts of the levels entered from below and left downwards.
std::vector<int32_t> localMaxima(const std::vector<double>& y)
{
    std::vector<int32_t> maxima;
    const int32_t n = static_cast<int32_t>(y.size());
    double previous = rtNaN; // the border before the first sample
    int32_t i = 0;
    while (i < n) {
        const double level = y[i];
        int32_t next = i + 1;
        while (next < n && sameLevel(y[next], level))
            ++next;
        const double following = next < n ? y[next] : rtNaN;
        // Comparisons with NaN are false: a level next to a border is never a maximum.
        if (previous < level && following < level)
            maxima.push_back(i);
        previous = level;
        i = next;
    }
    return maxima;
}

// For every sample, the lowest value between it and the nearest strictly higher (or NaN)
// sample towards one side, the sample itself included. One monotone stack: each entry keeps
// the minimum of the stretch it closed.
std::vector<double> bases(const std::vector<double>& y, bool towardsStart)
{
    const int32_t n = static_cast<int32_t>(y.size());
    std::vector<double> base(y.size());
    std::vector<double> stretchMin(y.size());
    std::vector<int32_t> stack;
    for (int32_t step = 0; step < n; ++step) {
        const int32_t i = towardsStart ? step : n - 1 - step;
        double lowest = y[i];
        // A NaN pops nothing and is never popped: it ends every stretch that reaches it.
        if (!rtIsNaN(lowest)) {
            while (!stack.empty() && y[stack.back()] <= y[i]) {
                lowest = std::min(lowest, stretchMin[stack.back()]);
                stack.pop_back();
            }
        }
        stretchMin[i] = lowest;
        base[i] = lowest;
        stack.push_back(i);
    }
    return base;
}

} // namespace

Peaks findpeaks(const double* y, int32_t n, double minHeight, std::optional<double> minProminence,
                int32_t minDistance)
{
    Peaks result;
    if (y == nullptr || n <= 0)
        return result;

    // +Inf samples are peaks of their own; for the search they become borders.
    std::vector<double> searched(y, y + n);
    std::vector<int32_t> infinite;
    for (int32_t i = 0; i < n; ++i) {
        if (y[i] == rtInf) {
            infinite.push_back(i);
            searched[i] = rtNaN;
        }
    }

    std::vector<int32_t> kept;
    for (int32_t p : localMaxima(searched))
        if (searched[p] > minHeight)
            kept.push_back(p);

    if (minProminence && !kept.empty()) {
        const std::vector<double> left = bases(searched, true);
        const std::vector<double> right = bases(searched, false);
        std::vector<int32_t> prominent;
        for (int32_t p : kept) {
            const double reference = std::max(left[p], right[p]);
            if (searched[p] - reference >= *minProminence)
                prominent.push_back(p);
        }
        kept.swap(prominent);
    }

    std::vector<int32_t> peaks(kept.size() + infinite.size());
    std::merge(kept.begin(), kept.end(), infinite.begin(), infinite.end(), peaks.begin());

    if (minDistance > 0 && peaks.size() > 1) {
        std::vector<size_t> order(peaks.size());
        for (size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return y[peaks[a]] > y[peaks[b]]; });
        std::vector<bool> removed(peaks.size(), false);
        for (size_t k : order) {
            if (removed[k])
                continue;
            for (size_t j = k; j > 0 && peaks[k] - peaks[j - 1] <= minDistance; --j)
                removed[j - 1] = true;
            for (size_t j = k + 1; j < peaks.size() && peaks[j] - peaks[k] <= minDistance; ++j)
                removed[j] = true;
        }
        std::vector<int32_t> survivors;
        for (size_t k = 0; k < peaks.size(); ++k)
            if (!removed[k])
                survivors.push_back(peaks[k]);
        peaks.swap(survivors);
    }

    for (int32_t p : peaks) {
        result.values.push_back(y[p]);
        result.positions.push_back(p + 1);
    }
    return result;
}

} // namespace KernelPeaks
