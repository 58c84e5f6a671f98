#pragma once

// Numeric conventions shared by every kernel: the non-finite constants, the complex element
// type and the small dense solvers that several kernels use.
//
// Kernels use IEEE double arithmetic, compare thresholds strictly and treat every ordered
// comparison with NaN as false. The mean of an empty array is 0/0 (NaN); a sum over an empty
// range is 0. Kernels report no errors: degenerate input shows up as NaN or infinity.

#include "DSP/Kernels/KernelArray.h"

#include <cstdint>

struct creal_T
{
    double re;
    double im;
};

// Quiet NaN with the sign bit set (0xFFF8000000000000, single 0xFFC00000), +Inf and -Inf.
// They are constant-initialised when the program loads, so kernels on several threads never
// write them; rt_InitInfAndNaN only keeps the initialise entry points' contract.
extern const double rtNaN;
extern const double rtInf;
extern const double rtMinusInf;
extern const float rtNaNF;
extern const float rtInfF;
extern const float rtMinusInfF;

void rt_InitInfAndNaN();

inline bool rtIsNaN(double value)
{
    return value != value;
}

inline bool rtIsInf(double value)
{
    return value == rtInf || value == rtMinusInf;
}

// sqrt(a^2 + b^2) without overflow; NaN when either is NaN.
double rt_hypotd_snf(double a, double b);

namespace KernelNumerics {

// Solves the 3 x 3 system A*y = b (A column-major) by Gaussian elimination with partial
// pivoting: a later row becomes the pivot row only when its entry is strictly larger in
// absolute value. Singular systems give infinities or NaN.
void solve3x3(const double A[9], const double b[3], double y[3]);

// Element count of a vector record: the length the kernels walk.
inline int32_t vectorLength(const Array_real_T* array)
{
    const int32_t n = KernelArrays::numel(array);
    return n > 0 && array->data != nullptr ? n : 0;
}

// Common length of three sample vectors; the shortest one decides, so that input of unequal
// lengths is never read past its end.
int32_t commonLength(const Array_real_T* x, const Array_real_T* y, const Array_real_T* z);

} // namespace KernelNumerics
