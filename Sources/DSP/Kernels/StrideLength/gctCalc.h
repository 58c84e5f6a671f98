#pragma once

// Ground-contact time: finds the steps of a foot-worn sensor in one block of samples.
//
//   gctCalc_initialize();
//   InitArray_real_TgctCalc(&tToeOff, 1); ... (tImpact, gct)
//   gctCalc(t, accXER, accYER, accZER, gonioY, tToeOff, tImpact, gct);   once per block
//   DestroyArray_real_TgctCalc(tToeOff); ...
//   gctCalc_terminate();
//
// Inputs (read only), one-dimensional records of n samples each: the time base t (sample
// numbers, so the outputs are sample numbers and sample counts), the earth-referenced
// acceleration and the goniometry angle about y. Input of unequal lengths is read up to the
// shortest.
//
// A contact signal is built from the acceleration magnitude: a ninth-order low-pass of it,
// advanced by 100 samples to undo the filter's delay, plus twice its sample-to-sample change
// where that change is at least 0.2. Its peaks (higher than 0.5, prominence at least 1, at
// least 201 samples apart) are paired: each peak at which the angle minus its moving mean
// over 2000 samples is below -40 opens a step that the next peak closes. The outputs get one
// value per step: the time of the opening peak, the time of the closing one and their
// difference. Blocks of 100 samples or fewer give no steps.

#include "DSP/Kernels/KernelArray.h"

#include <vector>

void gctCalc_initialize();
void gctCalc(const Array_real_T* t, const Array_real_T* accXER, const Array_real_T* accYER,
             const Array_real_T* accZER, const Array_real_T* gonioY, Array_real_T* tToeOff,
             Array_real_T* tImpact, Array_real_T* gct);
void gctCalc_terminate();

KERNEL_ARRAY_PUBLIC_ROUTINES(gctCalc)
KERNEL_ARRAY_PUBLIC_INITARRAY(gctCalc)

namespace GctCalc {

// The contact signal of n samples (100 zeros when n <= 100) whose peaks gctCalc pairs.
std::vector<double> contactSignal(const double* accX, const double* accY, const double* accZ, int32_t n);

} // namespace GctCalc
