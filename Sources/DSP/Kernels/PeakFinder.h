#pragma once

// Peak finder of the kernels: local maxima of a signal filtered by height, prominence and
// distance.
//
//   1. Candidates: a run of equal values counts as one level, represented by its first sample;
//      a candidate is a level entered from a lower level and left towards a lower one. NaN and
//      +Inf samples are borders (no level next to them is a candidate), the first and the last
//      level never are, -Inf is an ordinary low value.
//   2. Height: value strictly greater than minHeight.
//   3. Prominence (when given): value minus the higher of the two bases, each base the lowest
//      value between the candidate and the nearest strictly higher sample (or NaN, or +Inf)
//      on that side, else the end of the signal; kept when at least minProminence.
//   4. Every +Inf sample is a peak as well, whatever the two rules above say.
//   5. Distance (when minDistance > 0): highest first (equal values by position), each
//      surviving peak removes every other peak within minDistance samples, both ends included.
// Runs in time linear in the number of samples plus the peaks' neighbours within the distance.

#include <cstdint>
#include <optional>
#include <vector>

namespace KernelPeaks {

struct Peaks
{
    std::vector<double> values;     // y at the peaks
    std::vector<int32_t> positions; // ascending, 1-based
};

Peaks findpeaks(const double* y, int32_t n, double minHeight, std::optional<double> minProminence,
                int32_t minDistance);

} // namespace KernelPeaks
