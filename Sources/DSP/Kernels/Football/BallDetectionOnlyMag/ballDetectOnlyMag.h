#pragma once

// Ball possession from the magnetometer alone: the same measure as ballDetect (see there),
// with only the arguments it uses.
//
//   ballDetectOnlyMag_initialize();
//   InitArray_real_TballDetectOnlyMag(&samplesOut, 1); ... (ballpossession)
//   ballDetectOnlyMag(samplesIn, mag, unusedValue, sumWidth, samplesOut, ballpossession);
//   DestroyArray_real_TballDetectOnlyMag(samplesOut); ...
//   ballDetectOnlyMag_terminate();

#include "DSP/Kernels/KernelArray.h"

void ballDetectOnlyMag_initialize();
void ballDetectOnlyMag(const Array_real_T* samplesIn, const Array_real_T* mag, double unusedValue, double sumWidth,
                       Array_real_T* samplesOut, Array_real_T* ballpossession);
void ballDetectOnlyMag_terminate();

KERNEL_ARRAY_PUBLIC_ROUTINES(ballDetectOnlyMag)
KERNEL_ARRAY_PUBLIC_INITARRAY(ballDetectOnlyMag)
