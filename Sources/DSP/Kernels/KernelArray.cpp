/*
 * Implements the untyped half of the array record: a saturating element count, zero-filled
 * allocation, extent allocation and the capacity growth that every typed resize ends in; the
 * header's templates call these with the size of their element type.
 */
#include "DSP/Kernels/KernelArray.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace KernelArrays {

namespace {
constexpr int32_t kMinimumCapacity = 16;
constexpr int32_t kLastDoublingCapacity = 1073741823;
} // namespace

int32_t numel(const int32_t* size, int32_t numDimensions)
{
    int64_t count = 1;
    for (int32_t i = 0; i < numDimensions; ++i) {
        // Products are taken in 64 bits so each step can be checked, and a negative extent can
        // push the count below the lower clamp.
        count *= size[i];
        if (count > std::numeric_limits<int32_t>::max())
            return std::numeric_limits<int32_t>::max();
        if (count < std::numeric_limits<int32_t>::min())
            return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(count);
}

// Kernels report no errors; a failed allocation ends the call the way operator new does.
void* allocateElements(int32_t count, int32_t elementSize)
{
    // An empty or negative request gives no buffer.
    if (count <= 0)
        return nullptr;
    void* buffer = std::calloc(static_cast<size_t>(count), static_cast<size_t>(elementSize));
    if (buffer == nullptr)
        throw std::bad_alloc();
    return buffer;
}

int32_t* allocateExtents(int32_t numDimensions)
{
    return numDimensions > 0 ? new int32_t[static_cast<size_t>(numDimensions)]() : nullptr;
}

void releaseExtents(int32_t* extents)
{
    delete[] extents;
}

void releaseBuffer(void* buffer)
{
    std::free(buffer);
}

void EnsureCapacity(Array__common* array, int32_t oldNumel, int32_t elementSize)
{
    const int32_t newNumel = numel(array->size, array->numDimensions);
    if (newNumel <= array->allocatedSize)
        return;
    int32_t capacity = array->allocatedSize < kMinimumCapacity ? kMinimumCapacity : array->allocatedSize;
    while (capacity < newNumel) {
        // 1073741823 is the largest value that doubles without overflowing int32; past it the
        // capacity goes straight to INT32_MAX. From allocatedSize 0 with 40 elements the steps are
        // 16, 32, 64.
        if (capacity > kLastDoublingCapacity) {
            capacity = std::numeric_limits<int32_t>::max();
            break;
        }
        capacity *= 2;
    }
    void* buffer = allocateElements(capacity, elementSize);
    if (array->data != nullptr) {
        // Never read past the old buffer, whatever count the caller claims.
        int32_t keep = oldNumel < array->allocatedSize ? oldNumel : array->allocatedSize;
        if (keep > 0)
            std::memcpy(buffer, array->data, static_cast<size_t>(keep) * static_cast<size_t>(elementSize));
        // A wrapper's buffer belongs to its caller and is left alone; from here on the record owns
        // the new buffer.
        if (array->canFreeData)
            releaseBuffer(array->data);
    }
    array->data = buffer;
    array->allocatedSize = capacity;
    array->canFreeData = true;
}

} // namespace KernelArrays
