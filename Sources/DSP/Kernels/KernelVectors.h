#pragma once

// Whole-record operations on double vector records that several kernels share.

#include "DSP/Kernels/KernelArray.h"

#include <vector>

namespace KernelVectors {

// Gives `to` the extents and the elements of `from` (a record without data counts as empty).
void copyRecord(const Array_real_T* from, Array_real_T* to);

// Removes the elements whose mask entry is true, keeping the order of the others; elements
// beyond the end of the mask remain. A row vector (1 x n) stays a row, anything else becomes
// a column of the remaining elements. The capacity is kept.
void removeMarked(Array_real_T* array, const std::vector<bool>& mask);

// Makes `array` a vector of the values (a column, or a row when it is a 1 x n record).
void assignVector(Array_real_T* array, const std::vector<double>& values);

} // namespace KernelVectors
