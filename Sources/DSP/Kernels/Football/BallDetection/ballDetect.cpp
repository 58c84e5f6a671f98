/*
 * Computes ball possession from a magnetometer record as a trailing-window sum of absolute changes
 * between neighbouring samples, and copies samplesIn to samplesOut. Calls go between
 * ballDetect_initialize and ballDetect_terminate.
 */
#include "DSP/Kernels/Football/BallDetection/ballDetect.h"

#include "DSP/Kernels/KernelNumerics.h"
#include "DSP/Kernels/KernelVectors.h"

#include <cmath>
#include <vector>

void ballDetect_initialize()
{
    rt_InitInfAndNaN();
}

void ballDetect_terminate()
{
}

void ballDetect(const Array_real_T* samplesIn, const Array_real_T* unusedA, const Array_real_T* mag,
                const Array_real_T* unusedB, double unusedValue, double sumWidth, Array_real_T* samplesOut,
                Array_real_T* ballpossession)
{
    (void)unusedA;
    (void)unusedB;
    (void)unusedValue;

    const int32_t n = KernelNumerics::vectorLength(mag);
    // 1-based positions; an empty signal still has its one zero change.
    std::vector<double> magFilter(static_cast<size_t>(n > 0 ? n : 1), 0.0);
    // magFilter[0] keeps 0, so the loop fills the changes from the second sample on.
    for (int32_t k = 1; k < n; ++k)
        magFilter[k] = std::fabs(mag->data[k] - mag->data[k - 1]);

    // Running sum: rounding accumulates along the signal, as the measure is defined.
    std::vector<double> possession(magFilter.size());
    double s = 0.0;
    for (size_t k = 1; k <= magFilter.size(); ++k) {
        s += magFilter[k - 1];
        // Example with sumWidth 2: at k = 4, leaving is 1, so magFilter[0] is dropped and the sum
        // covers positions 2 to 4.
        if (double(k) > sumWidth + 1.0) {
            const double leaving = std::trunc(double(k) - sumWidth - 1.0);
            if (leaving >= 1.0 && leaving < double(k))
                s -= magFilter[static_cast<size_t>(leaving) - 1];
        }
        possession[k - 1] = s;
    }

    // ballpossession gets one element per entry of magFilter, which is n, or 1 when mag is empty.
    KernelVectors::assignVector(ballpossession, possession);
    KernelVectors::copyRecord(samplesIn, samplesOut);
}
