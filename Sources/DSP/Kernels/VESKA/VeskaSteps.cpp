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
    const int32_t n = std::min(KernelNumerics::vectorLength(sampleNrIn), KernelNumerics::vectorLength(acc));
    const std::vector<int32_t> starts =
        SD != nullptr && SD->pd != nullptr ? VeskaCommon::epochStarts(n, fs) : std::vector<int32_t>();
    const int32_t epochs = starts.empty() ? 0 : static_cast<int32_t>(starts.size()) - 1;
    KernelArrays::ResizeVector(sampleNrOut, epochs, false);
    KernelArrays::ResizeVector(stepsPer2s, epochs, false);
    if (epochs == 0)
        return;

    std::vector<double> filtered(static_cast<size_t>(n));
    VeskaCommon::highPass(SD->pd->Num, acc->data, n, filtered.data());
    const Peaks steps = findpeaks(filtered.data(), n, kMinPeakHeight, std::nullopt, kMinStepInterval * fs);

    // Step positions ascend; each epoch takes those in [its start, next start).
    auto step = steps.locs.begin();
    for (int32_t i = 0; i < epochs; ++i) {
        step = std::lower_bound(step, steps.locs.end(), starts[i]);
        const auto end = std::lower_bound(step, steps.locs.end(), starts[i + 1]);
        stepsPer2s->data[i] = static_cast<double>(end - step);
        sampleNrOut->data[i] = sampleNrIn->data[starts[i] - 1];
        step = end;
    }
}
