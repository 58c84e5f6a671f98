#pragma once

// Pass detection entry point. It detects no passes yet: it drops the invalid ball contacts and
// returns a pass table of the final shape (K rows, 12 columns) that holds zeros except for a
// counting pattern in its first ten rows.
//
//   DetectPasses_initialize();
//   InitArray_real_TDetectPasses(&Passes, 2);
//   DetectPasses(BC, teams_ID, reserved, Passes);
//   DestroyArray_real_TDetectPasses(Passes);
//   DetectPasses_terminate();
//
// BC: ball contacts, one row per contact, four columns (column-major). Rows whose second column
// is 0 are no contacts and are removed in place; the rest keep their order and all columns.
// teams_ID (team identifiers, two columns) and reserved do not affect the result.
// Passes: K x 12 with K = 0 for no contacts, else the larger dimension of the remaining
// contacts matrix (4 for one to four contacts). Passes(r, c) = 12 * (r - 1) + (c - 1) for the
// first min(10, K) rows; the other rows are 0.

#include "DSP/Kernels/KernelArray.h"

void DetectPasses_initialize();
void DetectPasses(Array_real_T* BC, const Array_real_T* teams_ID, double reserved, Array_real_T* Passes);
void DetectPasses_terminate();

KERNEL_ARRAY_PUBLIC_ROUTINES(DetectPasses)
KERNEL_ARRAY_PUBLIC_INITARRAY(DetectPasses)
