#pragma once

// Step counts: the number of steps in each two-second epoch of an acceleration block.
//
//   VeskaStepsPersistentData taps;                     one of each for the whole process
//   VeskaStepsStackData SD{&taps};
//   VeskaSteps_initialize(&SD);                        fills the taps
//   InitArray_real_TVeskaSteps(&sampleNrOut, 1); InitArray_real_TVeskaSteps(&stepsPer2s, 1);
//   VeskaSteps(&SD, sampleNrIn, acc, 64.0, sampleNrOut, stepsPer2s);
//   DestroyArray_real_TVeskaSteps(...) for every record;  VeskaSteps_terminate();
//
// The acceleration passes the activity counts' 129-tap high-pass (from zero state in every
// call); every peak of the result higher than 0.25 that is more than fs / 4 samples away from
// any higher peak is a step. Epochs start as the activity counts' do (positions 1, 1 + 2 fs,
// ...; sampleNrOut equals theirs); an epoch counts the steps from its first sample up to, not
// including, the next epoch's first, so a step on an epoch's first sample counts once, in the
// epoch that starts there. Steps after the last epoch start are not counted; a block of fewer
// than 2 fs + 1 samples gives two empty outputs. sampleNrIn and acc are read up to the shorter
// of the two. Calls only read SD and may run concurrently.

#include "DSP/Kernels/KernelArray.h"
#include "DSP/Kernels/VESKA/VeskaCommon.h"

struct VeskaStepsPersistentData
{
    double Num[VeskaCommon::kHighPassTaps]; // high-pass FIR taps
};

struct VeskaStepsStackData
{
    VeskaStepsPersistentData* pd;
};

void VeskaSteps_initialize(VeskaStepsStackData* SD);
void VeskaSteps(const VeskaStepsStackData* SD, const Array_real_T* sampleNrIn, const Array_real_T* acc, double fs,
                Array_real_T* sampleNrOut, Array_real_T* stepsPer2s);
void VeskaSteps_terminate();

KERNEL_ARRAY_PUBLIC_ROUTINES(VeskaSteps)
KERNEL_ARRAY_PUBLIC_INITARRAY(VeskaSteps)
