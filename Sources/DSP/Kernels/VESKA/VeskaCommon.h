#pragma once

// Pieces shared by the activity-count and step kernels: their 129-tap high-pass filter and
// their two-second epochs.

#include "DSP/Kernels/KernelArray.h"

#include <cstdint>
#include <vector>

namespace VeskaCommon {

constexpr int32_t kHighPassTaps = 129;

// Writes the taps of the linear-phase high-pass (gain 0.032 at 0 Hz, about 0.956 above 3 Hz at
// 64 samples per second; delay 64 samples).
void fillHighPassTaps(double taps[kHighPassTaps]);

// y(k) = sum over j of taps(j) * x(k - j), x taken as 0 before the first sample; n outputs.
void highPass(const double taps[kHighPassTaps], const double* x, int32_t n, double* y);

// Epoch starts over positions 1 ... n, counted from 1 and truncated to whole positions: the
// evenly spaced range 1, 1 + 2 fs, 1 + 4 fs, ... up to n (a last start that misses n by a
// rounding error becomes n). Empty for n < 1 and for a sampling rate that is not finite or
// gives epochs shorter than one sample.
std::vector<int32_t> epochStarts(int32_t n, double fs);

// One block of an epoch kernel: its samples (read up to the shorter input), epoch starts and
// high-passed acceleration.
struct EpochBlock
{
    int32_t n = 0;
    std::vector<int32_t> starts;
    std::vector<double> highPassed;
    int32_t epochs() const { return starts.empty() ? 0 : static_cast<int32_t>(starts.size()) - 1; }
};

// Sizes both outputs to the block's epochs and labels each epoch with the sample number of its
// first sample; high-passes acc with taps when there is an epoch. Without taps (a working
// record without coefficients) the block has no epochs.
EpochBlock beginEpochs(const double* taps, const Array_real_T* sampleNrIn, const Array_real_T* acc, double fs,
                       Array_real_T* sampleNrOut, Array_real_T* perEpoch);

} // namespace VeskaCommon
