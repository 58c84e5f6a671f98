#pragma once

// BMX start analysis: cuts a ride into half crank rotations, delimited by the peaks of the
// crank torque, and keeps every half rotation with a mean power of at least 100 W.
//
//   ExtractBMXstart_initialize();
//   InitArray_real_TExtractBMXstart(&tPowerAvgHalRot, 1); ... (halfRotation, powerAvgHalfRot)
//   ExtractBMXstart(t, cad, torque, tPowerAvgHalRot, halfRotation, powerAvgHalfRot);
//   DestroyArray_real_TExtractBMXstart(tPowerAvgHalRot); ...
//   ExtractBMXstart_terminate();
//
// t (any time unit), cad (rpm) and torque (Nm): one-dimensional records, one value per sample
// (read only; of unequal lengths only the common length counts). Torque peaks: height above
// 50, prominence at least 20, at least 11 samples apart. Half rotation k runs from peak k to
// peak k + 1, both samples included; its power is the mean of cad / 60 * 2 * pi * torque.
// The three outputs are aligned vectors: the time of the opening peak, the running number of
// the half rotation among all of them (1-based, so dropped ones leave gaps) and the mean power.
// A NaN mean is not below 100 W and stays.

#include "DSP/Kernels/KernelArray.h"

void ExtractBMXstart_initialize();
void ExtractBMXstart(const Array_real_T* t, const Array_real_T* cad, const Array_real_T* torque,
                     Array_real_T* tPowerAvgHalRot, Array_real_T* halfRotation, Array_real_T* powerAvgHalfRot);
void ExtractBMXstart_terminate();

KERNEL_ARRAY_PUBLIC_ROUTINES(ExtractBMXstart)
KERNEL_ARRAY_PUBLIC_INITARRAY(ExtractBMXstart)
