/*
 * Copies, filters and refills double vector records. Each routine ends in a resize through
 * KernelArrays, so that the record's extents and capacity match the elements written, and a row
 * vector stays a row vector.
 */
#include "DSP/Kernels/KernelVectors.h"

#include "DSP/Kernels/KernelNumerics.h"

#include <algorithm>

namespace KernelVectors {

namespace {

bool isRow(const Array_real_T* array)
{
    return array->numDimensions == 2 && array->size[0] == 1;
}

} // namespace

void copyRecord(const Array_real_T* from, Array_real_T* to)
{
    const int32_t n = KernelNumerics::vectorLength(from);
    const int32_t oldNumel = KernelArrays::numel(to);
    if (to->numDimensions != from->numDimensions) {
        KernelArrays::releaseExtents(to->size);
        to->size = KernelArrays::allocateExtents(from->numDimensions);
        to->numDimensions = from->numDimensions;
    }
    for (int32_t d = 0; d < from->numDimensions; ++d)
        to->size[d] = from->size[d];
    if (n == 0 && to->numDimensions > 0)
        to->size[0] = 0; // extents that promise elements the source does not hold
    KernelArrays::EnsureCapacity(to, oldNumel);
    if (n > 0)
        std::copy(from->data, from->data + n, to->data);
}

void removeMarked(Array_real_T* array, const std::vector<bool>& mask)
{
    const int32_t n = KernelNumerics::vectorLength(array);
    int32_t kept = 0;
    for (int32_t k = 0; k < n; ++k)
        if (size_t(k) >= mask.size() || !mask[size_t(k)])
            array->data[kept++] = array->data[k];
    KernelArrays::ResizeVector(array, kept, isRow(array));
}

void assignVector(Array_real_T* array, const std::vector<double>& values)
{
    // Resizing first gives data room for every value before the copy.
    KernelArrays::ResizeVector(array, static_cast<int32_t>(values.size()), isRow(array));
    std::copy(values.begin(), values.end(), array->data);
}

} // namespace KernelVectors
