#pragma once

// Peak finder shared by the ground-contact and step kernels.
//
// Candidates are local maxima: runs of equal values count as one level, represented by its
// first sample; a candidate is a level entered from a lower level and left towards a lower
// one. NaN and +Inf samples are borders, so the first and last levels and levels next to a
// border are never candidates; -Inf is an ordinary low value. Candidates must be higher than
// minHeight (equal is not enough) and, when a prominence is given, at least that prominent:
// the value minus the higher of the lowest values on either side up to the nearest higher
// sample or border (equal samples do not end a side). Every +Inf sample is a peak as well.
// With a minimum distance, the highest peaks (+Inf first, equal values in position order)
// remove every other peak within +/- minDistance positions, both ends included.

#include <cstdint>
#include <optional>
#include <vector>

struct Peaks
{
    std::vector<double> pks;  // values of the peaks (+Inf for infinite peaks)
    std::vector<int32_t> locs; // their positions, counted from 1, ascending
};

// y has n samples; minDistance 0 means no distance rule.
Peaks findpeaks(const double* y, int32_t n, double minHeight, std::optional<double> minProminence,
                double minDistance);
