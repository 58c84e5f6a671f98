#pragma once

#include "DSP/Kernels/VESKA/VeskaCounts.h"
#include "DSP/Kernels/VESKA/VeskaSteps.h"

// The process-wide working and coefficient records of the activity kernels, shared by every
// activity processor and kit task.
namespace VeskaKernels {

struct Records
{
    VeskaCountsPersistentData countsCoefficients;
    VeskaCountsStackData counts{&countsCoefficients};
    VeskaStepsPersistentData stepsTaps;
    VeskaStepsStackData steps{&stepsTaps};
};

// Filled on the first call, once for the process (the kernels only read them afterwards, from
// any thread), so that constructing a processor never writes records that a running kit reads.
const Records& records();

} // namespace VeskaKernels
