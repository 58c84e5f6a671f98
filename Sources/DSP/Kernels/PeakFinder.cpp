#include "DSP/Kernels/PeakFinder.h"

#include "DSP/Kernels/KernelNumerics.h"

#include <algorithm>

namespace KernelPeaks {

namespace {

bool sameLevel(double a, double b)
{
    return a == b || (rtIsNaN(a) && rtIsNaN(b));
}

// The signal as the search sees it: +Inf samples are borders like NaN.
double searched(const double* y, int32_t i)
{
    return y[i] == rtInf ? rtNaN : y[i];
}

// 0-based starts of the levels entered from below and left downwards.
std::vector<int32_t> localMaxima(const double* y, int32_t n)
{
    std::vector<int32_t> maxima;
    double previous = rtNaN; // the border before the first sample
    int32_t i = 0;
    while (i < n) {
        const double level = searched(y, i);
        int32_t next = i + 1;
        while (next < n && sameLevel(searched(y, next), level))
            ++next;
        const double following = next < n ? searched(y, next) : rtNaN;
        // Comparisons with NaN are false: a level next to a border is never a maximum.
        if (previous < level && following < level)
            maxima.push_back(i);
        previous = level;
        i = next;
    }
    return maxima;
}

// For each position in `at` (ascending), the lowest value between it and the nearest strictly
// higher (or NaN) sample towards one side, the sample itself included. One monotone stack over
// the whole signal: each entry keeps the minimum of the stretch it closed.
std::vector<double> basesAt(const double* y, int32_t n, const std::vector<int32_t>& at, bool towardsStart)
{
    struct Entry
    {
        double value;
        double stretchMin;
    };
    std::vector<double> base(at.size());
    std::vector<Entry> stack;
    size_t next = towardsStart ? 0 : at.size();
    for (int32_t step = 0; step < n; ++step) {
        const int32_t i = towardsStart ? step : n - 1 - step;
        const double value = searched(y, i);
        double lowest = value;
        // A NaN pops nothing and is never popped: it ends every stretch that reaches it.
        if (!rtIsNaN(value)) {
            while (!stack.empty() && stack.back().value <= value) {
                lowest = std::min(lowest, stack.back().stretchMin);
                stack.pop_back();
            }
        }
        stack.push_back({value, lowest});
        if (towardsStart && next < at.size() && at[next] == i)
            base[next++] = lowest;
        else if (!towardsStart && next > 0 && at[next - 1] == i)
            base[--next] = lowest;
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

    // +Inf samples are peaks of their own, whatever the height and prominence rules.
    std::vector<int32_t> infinite;
    for (int32_t i = 0; i < n; ++i)
        if (y[i] == rtInf)
            infinite.push_back(i);

    std::vector<int32_t> kept;
    for (int32_t p : localMaxima(y, n))
        if (y[p] > minHeight)
            kept.push_back(p);

    if (minProminence && !kept.empty()) {
        const std::vector<double> left = basesAt(y, n, kept, true);
        const std::vector<double> right = basesAt(y, n, kept, false);
        std::vector<int32_t> prominent;
        for (size_t k = 0; k < kept.size(); ++k) {
            const double reference = std::max(left[k], right[k]);
            if (y[kept[k]] - reference >= *minProminence)
                prominent.push_back(kept[k]);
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
