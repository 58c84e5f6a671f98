#pragma once

// Ball possession from a magnetometer signal: how strongly the signal has changed within a
// short trailing window of samples.
//
//   ballDetect_initialize();
//   InitArray_real_TballDetect(&samplesOut, 1); InitArray_real_TballDetect(&ballpossession, 1);
//   ballDetect(samplesIn, unusedA, mag, unusedB, unusedValue, sumWidth, samplesOut, ballpossession);
//   DestroyArray_real_TballDetect(samplesOut); DestroyArray_real_TballDetect(ballpossession);
//   ballDetect_terminate();
//
// ballpossession(k) is the sum of |mag(j) - mag(j - 1)| over j = k - sumWidth ... k (fewer at
// the start; the first change counts as 0), kept as a running sum along the signal. It has as
// many elements as mag, one (0) for an empty mag. samplesOut is a copy of samplesIn.
// sumWidth is a whole number of zero or more. Other widths never reach outside the signal: the
// value leaving the window (at position k - sumWidth - 1, cut towards zero) is subtracted only
// when that position is an earlier sample, so a negative width gives a plain running total.
// The two unused arrays (which may be null) and the unused value are accepted and not read;
// ballDetectOnlyMag takes the magnetometer alone.

#include "DSP/Kernels/KernelArray.h"

void ballDetect_initialize();
void ballDetect(const Array_real_T* samplesIn, const Array_real_T* unusedA, const Array_real_T* mag,
                const Array_real_T* unusedB, double unusedValue, double sumWidth, Array_real_T* samplesOut,
                Array_real_T* ballpossession);
void ballDetect_terminate();

KERNEL_ARRAY_PUBLIC_ROUTINES(ballDetect)
KERNEL_ARRAY_PUBLIC_INITARRAY(ballDetect)
