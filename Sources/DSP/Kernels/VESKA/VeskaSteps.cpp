/*
 * Counts steps per epoch: beginEpochs supplies the block, epochs and high-passed acceleration.
 * findpeaks finds the steps in that signal, and one ascending sweep assigns each step to the epoch
 * it falls in. VeskaSteps_initialize must fill the taps first.
 */
#include "DSP/Kernels/VESKA/VeskaSteps.h"

#include "DSP/Kernels/KernelNumerics.h"
#include "DSP/Kernels/StrideLength/findpeaks.h"

#include <algorithm>
#include <vector>

namespace {

constexpr double kMinPeakHeight = 0.25;
// Minimum distance between steps, in seconds.
constexpr double kMinStepInterval = 0.25;

} // namespace

void VeskaSteps_initialize(VeskaStepsStackData* SD)
{
    rt_InitInfAndNaN();
    if (SD != nullptr && SD->pd != nullptr)
        VeskaCommon::fillHighPassTaps(SD->pd->Num);
}

void VeskaSteps_terminate()
{
}

void VeskaSteps(const VeskaStepsStackData* SD, const Array_real_T* sampleNrIn, const Array_real_T* acc, double fs,
                Array_real_T* sampleNrOut, Array_real_T* stepsPer2s)
{
    const double* taps = SD != nullptr && SD->pd != nullptr ? SD->pd->Num : nullptr;
    const VeskaCommon::EpochBlock block = VeskaCommon::beginEpochs(taps, sampleNrIn, acc, fs, sampleNrOut, stepsPer2s);
    if (block.epochs() == 0)
        return;
    // The minimum peak distance is in samples: fs / 4, so 16 at 64 samples per second.
    const Peaks steps =
        findpeaks(block.highPassed.data(), block.n, kMinPeakHeight, std::nullopt, kMinStepInterval * fs);

    // Step positions ascend; each epoch takes those in [its start, next start).
    auto step = steps.locs.begin();
    for (int32_t i = 0; i < block.epochs(); ++i) {
        // Each search resumes where the previous epoch ended. Peak positions count from 1, like
        // the starts. With starts 1, 129, 257 and peaks at 5, 129, 200, 300, the epochs get 1 and
        // 2, and the peak at 300 is not counted.
        step = std::lower_bound(step, steps.locs.end(), block.starts[i]);
        const auto end = std::lower_bound(step, steps.locs.end(), block.starts[i + 1]);
        stepsPer2s->data[i] = static_cast<double>(end - step);
        step = end;
    }
}
