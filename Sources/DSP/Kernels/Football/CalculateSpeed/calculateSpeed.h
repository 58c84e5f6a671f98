#pragma once

// Speed and heading from positions in the plane sampled at a fixed rate.
//
//   calculateSpeed_initialize();
//   InitArray_real_TcalculateSpeed(&V, 1); InitArray_real_TcalculateSpeed(&A, 1);
//   calculateSpeed(X, Y, sf, V, A);   once per block, outputs reused
//   DestroyArray_real_TcalculateSpeed(V); DestroyArray_real_TcalculateSpeed(A);
//   calculateSpeed_terminate();
//
// X, Y: one-dimensional records of n positions (read only; unequal lengths are read up to the
// shorter); sf: sampling rate in Hz. Both coordinates pass a fifth-order low-pass (cut-off
// 0.05 of Nyquist, fixed whatever sf is) forwards and backwards; the smoothed positions are
// differentiated sample to sample. V gets n - 1 speeds (position units per second x 3.6, so
// km/h for metres), smoothed again the same way; A gets n - 1 headings in degrees,
// counter-clockwise from the positive x axis, from 0 up to 360 (NaN where the position does
// not change). The zero-phase filter extends each series by 15 samples at both ends, so blocks
// of fewer than 17 positions give two empty outputs.

#include "DSP/Kernels/KernelArray.h"

void calculateSpeed_initialize();
void calculateSpeed(const Array_real_T* X, const Array_real_T* Y, double sf, Array_real_T* V, Array_real_T* A);
void calculateSpeed_terminate();

KERNEL_ARRAY_PUBLIC_ROUTINES(calculateSpeed)
KERNEL_ARRAY_PUBLIC_INITARRAY(calculateSpeed)
