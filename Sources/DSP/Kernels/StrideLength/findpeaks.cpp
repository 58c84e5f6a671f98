#include "DSP/Kernels/StrideLength/findpeaks.h"

#include "DSP/Kernels/KernelNumerics.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace {

// +Inf is a border like NaN everywhere but in the list of infinite peaks.
bool isBorder(double v)
{
    return rtIsNaN(v) || v == rtInf;
}

// First sample (0-based) of every level entered from a lower level and left towards a lower
// one. The signal is bracketed by borders, so the first and last levels never qualify.
std::vector<int32_t> localMaxima(const double* y, int32_t n)
{
    std::vector<int32_t> candidates;
    double before = rtNaN;  // level before the current one
    int32_t start = -1;     // first sample of the current level, -1 for the leading border
    double current = rtNaN; // value of the current level
    for (int32_t k = 0; k <= n; ++k) {
        const double v = k < n && !isBorder(y[k]) ? y[k] : rtNaN;
        const bool sameLevel = (rtIsNaN(v) && rtIsNaN(current)) || v == current;
        if (sameLevel)
            continue;
        // Comparisons with a border (NaN) are false.
        if (start >= 0 && current > before && v < current)
            candidates.push_back(start);
        before = current;
        current = v;
        start = k;
    }
    return candidates;
}

// Lowest value between each candidate and the nearest sample towards one end that is higher
// than it or a border (NaN), or the end of the signal. One pass with a stack of descending
// values; each entry carries the lowest value between it and the entry below it.
// step is +1 for the left sides (walking forwards), -1 for the right sides.
std::vector<double> sideBases(const double* y, int32_t n, const std::vector<int32_t>& candidates, int step)
{
    struct Entry
    {
        double value;
        double lowestBelow;
    };
    std::vector<Entry> stack;
    std::vector<double> bases(candidates.size(), rtInf);
    const int32_t count = static_cast<int32_t>(candidates.size());
    int32_t next = step > 0 ? 0 : count - 1;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t k = step > 0 ? i : n - 1 - i;
        const double v = y[k] == rtInf ? rtNaN : y[k];
        if (rtIsNaN(v)) {
            // Nothing behind a border is ever reached again.
            stack.clear();
            stack.push_back({v, rtInf});
        } else {
            double lowest = rtInf;
            while (!stack.empty() && stack.back().value <= v) {
                lowest = std::min(lowest, std::min(stack.back().value, stack.back().lowestBelow));
                stack.pop_back();
            }
            if (next >= 0 && next < count && candidates[next] == k) {
                bases[next] = lowest;
                next += step;
            }
            stack.push_back({v, lowest});
        }
    }
    return bases;
}

} // namespace

Peaks findpeaks(const double* y, int32_t n, double minHeight, std::optional<double> minProminence,
                double minDistance)
{
    std::vector<int32_t> kept;
    for (int32_t k : localMaxima(y, n))
        if (y[k] > minHeight)
            kept.push_back(k);

    if (minProminence) {
        const std::vector<double> left = sideBases(y, n, kept, +1);
        const std::vector<double> right = sideBases(y, n, kept, -1);
        std::vector<int32_t> prominent;
        for (size_t i = 0; i < kept.size(); ++i)
            if (y[kept[i]] - std::max(left[i], right[i]) >= *minProminence)
                prominent.push_back(kept[i]);
        kept.swap(prominent);
    }

    std::vector<int32_t> infinite;
    for (int32_t k = 0; k < n; ++k)
        if (y[k] == rtInf)
            infinite.push_back(k);
    std::vector<int32_t> peaks;
    peaks.reserve(kept.size() + infinite.size());
    std::merge(kept.begin(), kept.end(), infinite.begin(), infinite.end(), std::back_inserter(peaks));

    if (minDistance != 0.0 && peaks.size() > 1) {
        std::vector<size_t> order(peaks.size());
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return y[peaks[a]] > y[peaks[b]]; });
        std::vector<bool> removed(peaks.size(), false);
        for (size_t i : order) {
            if (removed[i])
                continue;
            const double position = peaks[i];
            for (size_t j = i; j-- > 0 && peaks[j] >= position - minDistance;)
                removed[j] = true;
            for (size_t j = i + 1; j < peaks.size() && peaks[j] <= position + minDistance; ++j)
                removed[j] = true;
        }
        std::vector<int32_t> survivors;
        for (size_t i = 0; i < peaks.size(); ++i)
            if (!removed[i])
                survivors.push_back(peaks[i]);
        peaks.swap(survivors);
    }

    Peaks result;
    result.pks.reserve(peaks.size());
    result.locs.reserve(peaks.size());
    for (int32_t k : peaks) {
        result.pks.push_back(y[k]);
        result.locs.push_back(k + 1);
    }
    return result;
}
