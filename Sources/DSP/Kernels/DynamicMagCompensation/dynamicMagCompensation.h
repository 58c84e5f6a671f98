#pragma once

// Dynamic magnetometer compensation: removes the slowly changing offset of a magnetometer
// signal without a calibration recording. The samples are cut into segments where the
// smoothed field magnitude jumps; a sphere is fitted to each segment and its centre is
// subtracted from the segment's samples.
//
//   dynamicMagCompensation_initialize();   (optional: the kernel needs no constants)
//   InitArray_real_TdynamicMagCompensation(&xOut, 1); ... (yOut, zOut)
//   dynamicMagCompensation(x, y, z, xOut, yOut, zOut);   once per chunk, outputs reused
//   DestroyArray_real_TdynamicMagCompensation(xOut); ...
//   dynamicMagCompensation_terminate();
//
// x, y, z: one-dimensional records of equal length n (read only). Each output gets exactly n
// elements, element k belonging to input sample k, and no element is NaN (a segment without a
// usable sphere fit gives 0). A singular sphere system (all inliers in one plane) can give very
// large or infinite values, which are passed on.

#include "DSP/Kernels/KernelArray.h"

void dynamicMagCompensation_initialize();
void dynamicMagCompensation(const Array_real_T* x, const Array_real_T* y, const Array_real_T* z,
                            Array_real_T* xOut, Array_real_T* yOut, Array_real_T* zOut);
void dynamicMagCompensation_terminate();

KERNEL_ARRAY_PUBLIC_ROUTINES(dynamicMagCompensation)
KERNEL_ARRAY_PUBLIC_INITARRAY(dynamicMagCompensation)
