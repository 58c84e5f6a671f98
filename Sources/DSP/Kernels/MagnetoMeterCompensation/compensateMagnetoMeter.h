#pragma once

// Static magnetometer compensation: applies a stored ellipsoid calibration (centre, radii,
// axes as magnetometerCalibration produces them). The centre moves to the origin and the
// samples are rescaled along the ellipsoid's axes so that it becomes a sphere whose radius is
// the smallest radius.
//
//   compensateMagnetoMeter_initialize();
//   InitArray_real_TcompensateMagnetoMeter(&xC, 2); ... (yC, zC)
//   compensateMagnetoMeter(x, y, z, e_center, e_radii, e_eigenvecs, xC, yC, zC);
//   DestroyArray_real_TcompensateMagnetoMeter(xC); ...
//   compensateMagnetoMeter_terminate();
//
// x, y, z: one-dimensional records of equal length n (read only). xC, yC, zC become 1 x n
// records; element j belongs to input sample j. A zero radius makes every output that
// receives a non-zero contribution NaN; NaN input propagates to its own sample.

#include "DSP/Kernels/KernelArray.h"

void compensateMagnetoMeter_initialize();
void compensateMagnetoMeter(const Array_real_T* x, const Array_real_T* y, const Array_real_T* z,
                            const double e_center[3], const double e_radii[3], const double e_eigenvecs[9],
                            Array_real_T* xC, Array_real_T* yC, Array_real_T* zC);
void compensateMagnetoMeter_terminate();

KERNEL_ARRAY_PUBLIC_ROUTINES(compensateMagnetoMeter)
KERNEL_ARRAY_PUBLIC_INITARRAY(compensateMagnetoMeter)
