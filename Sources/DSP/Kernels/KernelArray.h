#pragma once

// The growable array record that every numeric kernel takes and returns, and the one
// implementation of its routines.
//
// Record layout (field order is fixed, kernels and the kernel bridge rely on it):
//   data           the elements, column-major: element (i, j) of an r-row matrix is data[i + j*r]
//   size           the extents, one per dimension
//   allocatedSize  capacity of data, in elements
//   numDimensions  number of extents in size
//   canFreeData    true when the record owns data and must release it
// The element count is the product of the extents; a record with no dimensions counts as one
// element. Index arrays (int32 records listing positions of a mask) hold 1-based positions.
//
// Ownership: Init, Create and CreateND make records that own their buffer; CreateWrapper and
// CreateWrapperND wrap a caller's buffer and never release it. Growing a wrapper beyond its
// buffer gives it a new buffer of its own; the caller's buffer is neither released nor
// referenced afterwards. Whoever holds the handle releases the record (Free / DestroyArray).
//
// Entry protocol of every kernel <k>:
//   1. <k>_initialize()  sets the non-finite constants (KernelNumerics.h) and fills a kernel's
//                        persistent coefficient record where it has one;
//   2. <k>(inputs..., outputs...)  input records are read (a kernel says when it shrinks one in
//                        place); output records are handed in empty (made by the kernel's public
//                        InitArray routine) and the kernel sets their extents and capacity;
//                        fixed-size outputs are caller buffers of the stated length;
//   3. <k>_terminate()   does nothing.
// The caller reads each output's data and element count and releases every record it made or
// received with the kernel's public DestroyArray routine.
//
// A kernel resizes a record by writing its extents, calling EnsureCapacity with the previous
// element count and then writing every element it later reads.
//
// Every kernel unit offers the routines under its own public names (for example
// DestroyArray_real_TdynamicMagCompensation); KERNEL_ARRAY_PUBLIC_ROUTINES and
// KERNEL_ARRAY_PUBLIC_INITARRAY below declare those names over this single implementation.

#include <cstdint>
#include <type_traits>

template <typename T>
struct KernelArray
{
    T* data;
    int32_t* size;
    int32_t allocatedSize;
    int32_t numDimensions;
    bool canFreeData;
};

// One byte per boolean element (0 or 1), as the record's contract says.
using boolean_T = unsigned char;

using Array_real_T = KernelArray<double>;
using Array_int32_T = KernelArray<int32_t>;
using Array_uint32_T = KernelArray<uint32_t>;
using Array_boolean_T = KernelArray<boolean_T>;
// Untyped view that the capacity routine works on. A kernel with its own fixed element record
// uses KernelArray<its record> as its Array_struct_T.
using Array__common = KernelArray<void>;

namespace KernelArrays {

// Element count of a record: product of the extents, 1 when it has no dimensions.
// Saturates at INT32_MAX instead of overflowing.
int32_t numel(const int32_t* size, int32_t numDimensions);

template <typename T>
int32_t numel(const KernelArray<T>* array)
{
    return numel(array->size, array->numDimensions);
}

// Makes data large enough for the element count given by the current extents: capacity grows
// from max(allocatedSize, 16) by doubling (capped at INT32_MAX), the new buffer is
// zero-filled, the first oldNumel elements are carried over and an owned old buffer is
// released. A record already large enough is left alone (shrinking keeps the capacity).
void EnsureCapacity(Array__common* array, int32_t oldNumel, int32_t elementSize);

template <typename T>
void EnsureCapacity(KernelArray<T>* array, int32_t oldNumel)
{
    static_assert(std::is_trivially_copyable<T>::value, "kernel elements are plain records");
    Array__common view{array->data, array->size, array->allocatedSize, array->numDimensions,
                       array->canFreeData};
    EnsureCapacity(&view, oldNumel, static_cast<int32_t>(sizeof(T)));
    array->data = static_cast<T*>(view.data);
    array->allocatedSize = view.allocatedSize;
    array->canFreeData = view.canFreeData;
}

// Untyped parts of the routines below, shared by every element type. Element buffers are
// zero-filled; a failed allocation throws std::bad_alloc like operator new.
int32_t* allocateExtents(int32_t numDimensions);
void releaseExtents(int32_t* extents);
void* allocateElements(int32_t count, int32_t elementSize);
void releaseBuffer(void* buffer);

// New owned record with numDimensions extents all 0, data null, capacity 0.
template <typename T>
void Init(KernelArray<T>** handle, int32_t numDimensions)
{
    auto* array = new KernelArray<T>;
    array->data = nullptr;
    array->numDimensions = numDimensions;
    array->size = allocateExtents(numDimensions);
    array->allocatedSize = 0;
    array->canFreeData = true;
    *handle = array;
}

// Releases the record behind the handle (and its buffer when owned) and nulls the handle.
template <typename T>
void Free(KernelArray<T>** handle)
{
    if (handle == nullptr || *handle == nullptr)
        return;
    KernelArray<T>* array = *handle;
    if (array->data != nullptr && array->canFreeData)
        releaseBuffer(array->data);
    releaseExtents(array->size);
    delete array;
    *handle = nullptr;
}

// Owned record with the given extents and a zero-filled buffer of their product.
template <typename T>
KernelArray<T>* CreateND(int32_t numDimensions, const int32_t* extents)
{
    KernelArray<T>* array = nullptr;
    Init(&array, numDimensions);
    for (int32_t i = 0; i < numDimensions; ++i)
        array->size[i] = extents[i];
    const int32_t count = numel(array) > 0 ? numel(array) : 0;
    array->data = static_cast<T*>(allocateElements(count, sizeof(T)));
    array->allocatedSize = count;
    return array;
}

template <typename T>
KernelArray<T>* Create(int32_t rows, int32_t cols)
{
    const int32_t extents[2] = {rows, cols};
    return CreateND<T>(2, extents);
}

// Record over the caller's buffer; it never releases that buffer.
template <typename T>
KernelArray<T>* CreateWrapperND(T* buffer, int32_t numDimensions, const int32_t* extents)
{
    KernelArray<T>* array = nullptr;
    Init(&array, numDimensions);
    for (int32_t i = 0; i < numDimensions; ++i)
        array->size[i] = extents[i];
    array->data = buffer;
    array->allocatedSize = numel(array) > 0 ? numel(array) : 0;
    array->canFreeData = false;
    return array;
}

template <typename T>
KernelArray<T>* CreateWrapper(T* buffer, int32_t rows, int32_t cols)
{
    const int32_t extents[2] = {rows, cols};
    return CreateWrapperND(buffer, 2, extents);
}

// Makes the record a vector of n elements and ensures its capacity (elements past the old
// count are not cleared). A record with no dimensions gains one; a two-dimensional record
// becomes a row vector 1 x n when rowVector is set, else a column n x 1; further extents
// become 1.
template <typename T>
void ResizeVector(KernelArray<T>* array, int32_t n, bool rowVector)
{
    const int32_t oldNumel = numel(array);
    if (array->numDimensions < 1) {
        releaseExtents(array->size);
        array->size = allocateExtents(1);
        array->numDimensions = 1;
    }
    for (int32_t i = 0; i < array->numDimensions; ++i)
        array->size[i] = 1;
    if (array->numDimensions >= 2 && rowVector)
        array->size[1] = n;
    else
        array->size[0] = n;
    EnsureCapacity(array, oldNumel);
}

} // namespace KernelArrays

// Declares a kernel's public array routines over the shared implementation, for example
// KERNEL_ARRAY_PUBLIC_ROUTINES(gctCalc) gives Create_real_TgctCalc, CreateND_real_TgctCalc,
// CreateWrapper_real_TgctCalc, CreateWrapperND_real_TgctCalc and DestroyArray_real_TgctCalc.
#define KERNEL_ARRAY_PUBLIC_ROUTINES(kernel)                                                     \
    inline Array_real_T* Create_real_T##kernel(int32_t rows, int32_t cols)                       \
    {                                                                                            \
        return KernelArrays::Create<double>(rows, cols);                                         \
    }                                                                                            \
    inline Array_real_T* CreateND_real_T##kernel(int32_t numDimensions, const int32_t* size)     \
    {                                                                                            \
        return KernelArrays::CreateND<double>(numDimensions, size);                              \
    }                                                                                            \
    inline Array_real_T* CreateWrapper_real_T##kernel(double* data, int32_t rows, int32_t cols)  \
    {                                                                                            \
        return KernelArrays::CreateWrapper(data, rows, cols);                                    \
    }                                                                                            \
    inline Array_real_T* CreateWrapperND_real_T##kernel(double* data, int32_t numDimensions,     \
                                                        const int32_t* size)                     \
    {                                                                                            \
        return KernelArrays::CreateWrapperND(data, numDimensions, size);                         \
    }                                                                                            \
    inline void DestroyArray_real_T##kernel(Array_real_T* array)                                 \
    {                                                                                            \
        KernelArrays::Free(&array);                                                              \
    }

// InitArray_real_T<kernel>: an empty owned double record for a kernel output.
#define KERNEL_ARRAY_PUBLIC_INITARRAY(kernel)                                                    \
    inline void InitArray_real_T##kernel(Array_real_T** pArray, int32_t numDimensions)           \
    {                                                                                            \
        KernelArrays::Init(pArray, numDimensions);                                               \
    }
