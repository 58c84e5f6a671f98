#pragma once

// Activity counts: one count per two-second epoch of an acceleration block.
//
//   VeskaCountsPersistentData coefficients;           one of each for the whole process
//   VeskaCountsStackData SD{&coefficients};
//   VeskaCounts_initialize(&SD);                       fills the coefficients
//   InitArray_real_TVeskaCounts(&sampleNrOut, 1); InitArray_real_TVeskaCounts(&Counts, 1);
//   VeskaCounts(&SD, sampleNrIn, acc, 64.0, sampleNrOut, Counts);
//   DestroyArray_real_TVeskaCounts(...) for every record;  VeskaCounts_terminate();
//
// The acceleration passes a 129-tap high-pass (gravity and drift) and a 16th-order band-pass
// (half power 0.88 to 1.51 Hz at 64 samples per second), both from zero state in every call.
// Epochs start at positions 1, 1 + 2 fs, 1 + 4 fs, ...; the count of an epoch is the sum of
// the absolute filter outputs from its first sample up to and including the next epoch's
// first (2 fs + 1 samples), and sampleNrOut holds the sample number of its first sample.
// Samples after the last epoch start are not counted (the caller overlaps its blocks), so a
// block of fewer than 2 fs + 1 samples gives two empty outputs. sampleNrIn and acc are read up
// to the shorter of the two. Calls only read SD and may run concurrently.

#include "DSP/Kernels/KernelArray.h"
#include "DSP/Kernels/VESKA/VeskaCommon.h"

struct VeskaCountsPersistentData
{
    double Num[VeskaCommon::kHighPassTaps]; // high-pass FIR taps
    double B[17];                           // band-pass numerator
    double A[17];                           // band-pass denominator, A[0] = 1
};

struct VeskaCountsStackData
{
    VeskaCountsPersistentData* pd;
};

void VeskaCounts_initialize(VeskaCountsStackData* SD);
void VeskaCounts(const VeskaCountsStackData* SD, const Array_real_T* sampleNrIn, const Array_real_T* acc, double fs,
                 Array_real_T* sampleNrOut, Array_real_T* Counts);
void VeskaCounts_terminate();

KERNEL_ARRAY_PUBLIC_ROUTINES(VeskaCounts)
KERNEL_ARRAY_PUBLIC_INITARRAY(VeskaCounts)
