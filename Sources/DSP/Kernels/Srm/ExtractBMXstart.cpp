#include "DSP/Kernels/Srm/ExtractBMXstart.h"

#include "DSP/Kernels/KernelNumerics.h"
#include "DSP/Kernels/KernelVectors.h"
#include "DSP/Kernels/StrideLength/findpeaks.h"

#include <cmath>
#include <vector>

namespace {

constexpr double kMinPeakHeight = 50.0;       // Nm
constexpr double kMinPeakProminence = 20.0;   // Nm
constexpr int32_t kMinPeakDistance = 10;      // samples
constexpr double kMinHalfRotationPower = 100.0; // W

} // namespace

void ExtractBMXstart_initialize()
{
    rt_InitInfAndNaN();
}

void ExtractBMXstart_terminate()
{
}

void ExtractBMXstart(const Array_real_T* t, const Array_real_T* cad, const Array_real_T* torque,
                     Array_real_T* tPowerAvgHalRot, Array_real_T* halfRotation, Array_real_T* powerAvgHalfRot)
{
    // Peaks are looked up in t and the power by position: only the common length is safe.
    const int32_t n = KernelNumerics::commonLength(t, cad, torque);

    // Rotation rate in rad/s times torque; formed where a mean needs it.
    const auto powerBmx = [&](int32_t i) { return cad->data[i] / 60.0 * 2.0 * M_PI * torque->data[i]; };

    const std::vector<int32_t> locs =
        findpeaks(torque->data, n, kMinPeakHeight, kMinPeakProminence, kMinPeakDistance).locs;

    std::vector<double> times, numbers, powers;
    const int32_t numberOfHalfRotations = static_cast<int32_t>(locs.size()) - 1;
    for (int32_t k = 0; k < numberOfHalfRotations; ++k) {
        // The peak sample between two half rotations counts in both means.
        const int32_t first = locs[k] - 1;
        const int32_t last = locs[k + 1] - 1;
        double sum = 0.0;
        for (int32_t i = first; i <= last; ++i)
            sum += powerBmx(i);
        times.push_back(t->data[first]);
        numbers.push_back(k + 1);
        powers.push_back(sum / (last - first + 1));
    }

    // The mask is taken once from the powers, then applied to all three outputs.
    std::vector<bool> indexHalfRotationsInvalid(powers.size());
    for (size_t k = 0; k < powers.size(); ++k)
        indexHalfRotationsInvalid[k] = powers[k] < kMinHalfRotationPower;

    KernelVectors::assignVector(tPowerAvgHalRot, times);
    KernelVectors::assignVector(halfRotation, numbers);
    KernelVectors::assignVector(powerAvgHalfRot, powers);
    KernelVectors::removeMarked(tPowerAvgHalRot, indexHalfRotationsInvalid);
    KernelVectors::removeMarked(halfRotation, indexHalfRotationsInvalid);
    KernelVectors::removeMarked(powerAvgHalfRot, indexHalfRotationsInvalid);
}
