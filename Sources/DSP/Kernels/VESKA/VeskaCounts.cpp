/*
 * Turns a block of acceleration into one activity count per epoch. VeskaCounts_initialize must
 * fill the shared Num, B and A before any call. Each call then takes the block, epochs and
 * high-passed signal from beginEpochs, band-passes that signal in place, and sums its absolute
 * values over each epoch. The filters start from zero in every call, so nothing carries from block
 * to block.
 */
#include "DSP/Kernels/VESKA/VeskaCounts.h"

#include "DSP/Kernels/KernelNumerics.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kBandPassLength = 17;

constexpr double kB[kBandPassLength] = {
    0.026322080157116706, -0.059520556068408066, -0.021561409941166045, 0.14916586324714823,
    -0.08969318312541544, -0.08658059524249229,  0.1387654973632769,    -0.049700258381816985,
    -0.04174494466431896, 0.044539046665446634,  0.002924879613282702,  -0.0028279830564098764,
    -0.050435504271554805, 0.048804833939798266, 0.021632585557943004,  -0.04635083103764264,
    0.016263497231440067};
constexpr double kA[kBandPassLength] = {
    1.0,                  -4.988363675834873,   8.470770562878412,    -2.5717924532306684,
    -8.707353931556629,   9.249740550488667,    -0.20232732882532467, -2.7058075008997644,
    -1.1363483463044877,  2.1027037549761465,   -0.030881057250623567, -0.8336389456309288,
    0.6330001775317023,   -0.6598928494101074,  0.6456184761310146,   -0.3334983659549694,
    0.06807629010013413};

// Band-pass in transposed direct form from zero state, in place. The coefficients are
// normalised by a leading denominator other than 1 first; the stored table has 1.
void bandPass(const VeskaCountsPersistentData& pd, std::vector<double>& x)
{
    // Local copies let normalisation change the coefficients without writing to the persistent
    // data that every call reads.
    double b[kBandPassLength];
    double a[kBandPassLength];
    std::copy(pd.B, pd.B + kBandPassLength, b);
    std::copy(pd.A, pd.A + kBandPassLength, a);
    const double a0 = a[0];
    // Normalisation is skipped when a0 is not finite, is zero, or already equals 1, which the
    // stored table does.
    if (std::isfinite(a0) && a0 != 0.0 && a0 != 1.0) {
        for (int j = 0; j < kBandPassLength; ++j)
            b[j] /= a0;
        for (int j = 1; j < kBandPassLength; ++j)
            a[j] /= a0;
        a[0] = 1.0;
    }
    // The delay line starts at zero in each call, so a block never depends on the one before it.
    double s[kBandPassLength - 1] = {};
    for (double& v : x) {
        const double in = v;
        // The output uses the oldest state before any state is updated.
        const double out = b[0] * in + s[0];
        // Ascending j reads s[j] before it is overwritten in the next pass. Each state takes the
        // following one plus this sample's numerator term minus the feedback on the output.
        for (int j = 1; j < kBandPassLength - 1; ++j)
            s[j - 1] = s[j] + b[j] * in - a[j] * out;
        s[kBandPassLength - 2] = b[kBandPassLength - 1] * in - a[kBandPassLength - 1] * out;
        v = out;
    }
}

} // namespace

void VeskaCounts_initialize(VeskaCountsStackData* SD)
{
    rt_InitInfAndNaN();
    // Without persistent data no coefficients are written; VeskaCounts then passes null taps and
    // produces empty outputs.
    if (SD == nullptr || SD->pd == nullptr)
        return;
    VeskaCommon::fillHighPassTaps(SD->pd->Num);
    std::copy(kB, kB + kBandPassLength, SD->pd->B);
    std::copy(kA, kA + kBandPassLength, SD->pd->A);
}

void VeskaCounts_terminate()
{
}

void VeskaCounts(const VeskaCountsStackData* SD, const Array_real_T* sampleNrIn, const Array_real_T* acc, double fs,
                 Array_real_T* sampleNrOut, Array_real_T* Counts)
{
    // Null SD or pd gives null taps, which beginEpochs turns into zero epochs.
    const double* taps = SD != nullptr && SD->pd != nullptr ? SD->pd->Num : nullptr;
    VeskaCommon::EpochBlock block = VeskaCommon::beginEpochs(taps, sampleNrIn, acc, fs, sampleNrOut, Counts);
    if (block.epochs() == 0)
        return;
    std::vector<double>& filtered = block.highPassed;
    // At least one epoch means taps were found, so SD and pd are non-null here.
    bandPass(*SD->pd, filtered);

    // Both ends belong to the epoch: its last sample is also the next epoch's first.
    for (int32_t i = 0; i < block.epochs(); ++i) {
        double sum = 0.0;
        // Positions count from 1 and both ends are included: at fs 64 the starts 1 and 129 sum
        // filtered[0] through filtered[128], 129 samples.
        for (int32_t k = block.starts[i]; k <= block.starts[i + 1]; ++k)
            sum += std::fabs(filtered[k - 1]);
        Counts->data[i] = sum;
    }
}
