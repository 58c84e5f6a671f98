#pragma once

// Cadence correction of a cycling recording from two crank-magnet channels. Between two
// consecutive events of a channel the cadence samples are scaled so that their mean matches
// the magnet cadence, when that mean is above 80 rpm and within 20 % of the magnet cadence;
// channel 1 first, channel 2 on its result.
//
//   SRM_CorrectCadence_initialize();
//   InitArray_real_TSRM_CorrectCadence(&tCadCorrect, 1); ... (cadCorrect, magInterpol)
//   SRM_CorrectCadence(tCad, cad, tmagPeriod1, magPeriod1, tmagPeriod2, magPeriod2,
//                      tCadCorrect, cadCorrect, magInterpol);
//   DestroyArray_real_TSRM_CorrectCadence(tCadCorrect); ...
//   SRM_CorrectCadence_terminate();
//
// tCad: equally spaced sample times (dt = tCad(2) - tCad(1)); time tau belongs to sample
// number floor(tau / dt), 1-based. cad: cadence in rpm. tmagPeriodN / magPeriodN: event times
// and revolution periods in ms of magnet channel N.
// Changed in place: cad holds the result of the channel-1 pass; events with period 0 are
// removed from both arrays of their channel. Pass copies where the inputs must stay.
// Outputs: tCadCorrect (copy of tCad), cadCorrect (corrected cadence), magInterpol (cadence
// with the magnet cadence of both channels, interpolated at tCad, put in wherever it exceeds
// 80 rpm; NaN and values above 300 become 0 - only when both channels have events).
// An interval reaching outside the samples is taken over the samples it covers; one that
// covers none, or whose bounds are not numbers, is left uncorrected. With fewer than two
// cadence samples dt is not a number and nothing is corrected.

#include "DSP/Kernels/KernelArray.h"

void SRM_CorrectCadence_initialize();
void SRM_CorrectCadence(const Array_real_T* tCad, Array_real_T* cad, Array_real_T* tmagPeriod1,
                        Array_real_T* magPeriod1, Array_real_T* tmagPeriod2, Array_real_T* magPeriod2,
                        Array_real_T* tCadCorrect, Array_real_T* cadCorrect, Array_real_T* magInterpol);
void SRM_CorrectCadence_terminate();

KERNEL_ARRAY_PUBLIC_ROUTINES(SRM_CorrectCadence)
KERNEL_ARRAY_PUBLIC_INITARRAY(SRM_CorrectCadence)
