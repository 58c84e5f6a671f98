/*
 * Wraps ballDetect for callers that have only a magnetometer record. It passes null for the two
 * arrays ballDetect never reads, so sumWidth and the outputs behave exactly as in ballDetect.
 */
#include "DSP/Kernels/Football/BallDetectionOnlyMag/ballDetectOnlyMag.h"

#include "DSP/Kernels/Football/BallDetection/ballDetect.h"
#include "DSP/Kernels/KernelNumerics.h"

void ballDetectOnlyMag_initialize()
{
    rt_InitInfAndNaN();
}

void ballDetectOnlyMag_terminate()
{
}

void ballDetectOnlyMag(const Array_real_T* samplesIn, const Array_real_T* mag, double unusedValue, double sumWidth,
                       Array_real_T* samplesOut, Array_real_T* ballpossession)
{
    // One measure, two argument lists.
    ballDetect(samplesIn, nullptr, mag, nullptr, unusedValue, sumWidth, samplesOut, ballpossession);
}
