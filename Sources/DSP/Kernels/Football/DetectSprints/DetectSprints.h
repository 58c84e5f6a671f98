#pragma once

// Sprints in a speed series: maximal runs of consecutive samples above a speed threshold that
// last at least a minimum duration.
//
//   DetectSprints_initialize();
//   InitArray_real_TDetectSprints(&Sprints, 2);
//   DetectSprints(V, speed_t, duration_t, sf, Sprints);   once per block, output reused
//   DestroyArray_real_TDetectSprints(Sprints);
//   DetectSprints_terminate();
//
// V: one-dimensional record of n speeds (read only). Sprints becomes a K x 5 matrix, stored
// column by column, one row per sprint in order of time: first and last position of the run
// in V (counted from 1), its highest speed, its mean speed and its duration
// (last - first) / sf. A speed equal to speed_t (or NaN) is not above it; a run whose
// duration is below duration_t is dropped. A series without any sample above the threshold
// gives a 0 x 5 matrix.

#include "DSP/Kernels/KernelArray.h"

void DetectSprints_initialize();
void DetectSprints(const Array_real_T* V, double speed_t, double duration_t, double sf, Array_real_T* Sprints);
void DetectSprints_terminate();

KERNEL_ARRAY_PUBLIC_ROUTINES(DetectSprints)
KERNEL_ARRAY_PUBLIC_INITARRAY(DetectSprints)
