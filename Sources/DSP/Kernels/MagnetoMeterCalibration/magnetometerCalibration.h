#pragma once

// Magnetometer ellipsoid calibration: fits an ellipsoid to magnetometer samples taken while
// the sensor is turned through many orientations, drops the samples far from it and fits
// again.
//
//   magnetometerCalibration_initialize();
//   magnetometerCalibration(x, y, z, e_center, e_radii, e_eigenvecs, e_algebraic);
//   magnetometerCalibration_terminate();
//   DestroyArray_real_TmagnetometerCalibration(x); ... (y, z)
//
// x, y, z: one-dimensional records of equal length, in the unit of the samples. Samples whose
// three components are all 0 are deleted from all three in place, so they may come back
// shorter. Outputs are caller buffers, always written:
//   e_center     3 doubles, the ellipsoid centre (the offset to subtract)
//   e_radii      3 doubles, the radii; 0 marks an axis whose fitted quadric is not an ellipsoid
//   e_eigenvecs  9 doubles, column-major 3 x 3; column k is the unit axis of e_radii[k]
//   e_algebraic  9 doubles p1..p9 of p1 x^2 + p2 y^2 + p3 z^2 + 2 p4 xy + 2 p5 xz + 2 p6 yz
//                + 2 p7 x + 2 p8 y + 2 p9 z = 1
// Radii and axes keep the order and signs of the eigen-solver (eig.h). Degenerate input
// (no samples left, all samples equal, non-finite values) gives NaN, infinite or zero radii.

#include "DSP/Kernels/KernelArray.h"
#include "DSP/Kernels/KernelNumerics.h"

void magnetometerCalibration_initialize();
void magnetometerCalibration(Array_real_T* x, Array_real_T* y, Array_real_T* z, double e_center[3],
                             double e_radii[3], double e_eigenvecs[9], double e_algebraic[9]);
void magnetometerCalibration_terminate();

KERNEL_ARRAY_PUBLIC_ROUTINES(magnetometerCalibration)
