/*
 * Scans the speed series once, from left to right, for runs above the threshold and collects each
 * run that lasts long enough as a Sprint. It then writes the sprints column by column into the
 * output record, which resizeMatrix shapes and grows first.
 */
#include "DSP/Kernels/Football/DetectSprints/DetectSprints.h"

#include "DSP/Kernels/KernelNumerics.h"

#include <vector>

namespace {

constexpr int32_t kColumns = 5;

struct Sprint
{
    double first;
    double last;
    double maximum;
    double mean;
    double duration;
};

// Makes the record a rows x cols matrix with room for its elements.
void resizeMatrix(Array_real_T* array, int32_t rows, int32_t cols)
{
    // Read before the extents change, since EnsureCapacity carries over that many old elements.
    const int32_t oldNumel = KernelArrays::numel(array);
    if (array->numDimensions != 2) {
        KernelArrays::releaseExtents(array->size);
        array->size = KernelArrays::allocateExtents(2);
        array->numDimensions = 2;
    }
    array->size[0] = rows;
    array->size[1] = cols;
    KernelArrays::EnsureCapacity(array, oldNumel);
}

} // namespace

void DetectSprints_initialize()
{
    rt_InitInfAndNaN();
}

void DetectSprints_terminate()
{
}

void DetectSprints(const Array_real_T* V, double speed_t, double duration_t, double sf, Array_real_T* Sprints)
{
    const int32_t n = KernelNumerics::vectorLength(V);
    const double dt = 1.0 / sf;
    std::vector<Sprint> sprints;
    int32_t k = 0;
    while (k < n) {
        // The negated comparison makes a NaN speed, like one equal to speed_t, end or skip a run.
        if (!(V->data[k] > speed_t)) {
            ++k;
            continue;
        }
        const int32_t first = k;
        double maximum = V->data[k];
        double sum = 0.0;
        for (; k < n && V->data[k] > speed_t; ++k) {
            if (V->data[k] > maximum)
                maximum = V->data[k];
            sum += V->data[k];
        }
        const int32_t last = k - 1;
        // Duration counts intervals, not samples. V = {1, 5, 6, 4, 2} with speed_t 3 and sf 10
        // gives the run at indices 1..3, so first 2, last 4, maximum 6, mean 5 and duration 0.2; a
        // one-sample run lasts 0.
        const double duration = static_cast<double>(last - first) * dt;
        if (!(duration < duration_t))
            sprints.push_back({first + 1.0, last + 1.0, maximum, sum / static_cast<double>(last - first + 1),
                               duration});
    }

    const int32_t rows = static_cast<int32_t>(sprints.size());
    resizeMatrix(Sprints, rows, kColumns);
    for (int32_t r = 0; r < rows; ++r) {
        const Sprint& s = sprints[r];
        const double row[kColumns] = {s.first, s.last, s.maximum, s.mean, s.duration};
        for (int32_t c = 0; c < kColumns; ++c)
            Sprints->data[r + c * rows] = row[c];
    }
}
