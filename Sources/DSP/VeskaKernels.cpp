/*
 * Fills one function-local Records with both kernels' initialisers on first use and returns it as
 * a const reference.
 */
#include "DSP/VeskaKernels.h"

namespace VeskaKernels {

namespace {
Records* makeRecords()
{
    static Records filled;
    VeskaSteps_initialize(&filled.steps);
    VeskaCounts_initialize(&filled.counts);
    return &filled;
}
} // namespace

const Records& records()
{
    static Records* const shared = makeRecords();
    return *shared;
}

} // namespace VeskaKernels
