/*
 * Defines the shared non-finite constants, a hypotenuse that avoids overflow, a pivoted 3 x 3
 * solver and the common length of three sample vectors.
 */
#include "DSP/Kernels/KernelNumerics.h"

#include <cmath>
#include <limits>

const double rtNaN = -std::numeric_limits<double>::quiet_NaN();
const double rtInf = std::numeric_limits<double>::infinity();
const double rtMinusInf = -std::numeric_limits<double>::infinity();
const float rtNaNF = -std::numeric_limits<float>::quiet_NaN();
const float rtInfF = std::numeric_limits<float>::infinity();
const float rtMinusInfF = -std::numeric_limits<float>::infinity();

void rt_InitInfAndNaN()
{
}

double rt_hypotd_snf(double a, double b)
{
    a = std::fabs(a);
    b = std::fabs(b);
    // Dividing the smaller by the larger keeps the square at most 1, so nothing overflows: a =
    // 3e200 and b = 4e200 give 4e200 * sqrt(0.5625 + 1) = 5e200.
    if (a < b) {
        a /= b;
        return b * std::sqrt(a * a + 1.0);
    }
    if (a > b) {
        b /= a;
        return a * std::sqrt(b * b + 1.0);
    }
    // Reached when a equals b or either value is NaN, since every comparison with NaN is false.
    if (rtIsNaN(b))
        return b;
    return a * 1.4142135623730951;
}

namespace KernelNumerics {

void solve3x3(const double Ain[9], const double b[3], double y[3])
{
    double A[9];
    for (int i = 0; i < 9; ++i)
        A[i] = Ain[i];
    int r1 = 0;
    int r2 = 1;
    int r3 = 2;
    double maxval = std::fabs(A[0]);
    const double a21 = std::fabs(A[1]);
    if (a21 > maxval) {
        maxval = a21;
        r1 = 1;
        r2 = 0;
    }
    if (std::fabs(A[2]) > maxval) {
        r1 = 2;
        r2 = 1;
        r3 = 0;
    }
    // The elimination multipliers overwrite column 0 of the non-pivot rows; columns 1 and 2 sit at
    // offsets 3 and 6.
    A[r2] /= A[r1];
    A[r3] /= A[r1];
    A[r2 + 3] -= A[r2] * A[r1 + 3];
    A[r3 + 3] -= A[r3] * A[r1 + 3];
    A[r2 + 6] -= A[r2] * A[r1 + 6];
    A[r3 + 6] -= A[r3] * A[r1 + 6];
    if (std::fabs(A[r3 + 3]) > std::fabs(A[r2 + 3])) {
        const int t = r2;
        r2 = r3;
        r3 = t;
    }
    A[r3 + 3] /= A[r2 + 3];
    A[r3 + 6] -= A[r3 + 3] * A[r2 + 6];
    // Forward substitution through the stored multipliers fills y, then back substitution solves
    // in place from y[2] upwards.
    y[1] = b[r2] - b[r1] * A[r2];
    y[2] = (b[r3] - b[r1] * A[r3]) - y[1] * A[r3 + 3];
    y[2] /= A[r3 + 6];
    y[0] = b[r1] - y[2] * A[r1 + 6];
    y[1] -= y[2] * A[r2 + 6];
    y[1] /= A[r2 + 3];
    y[0] -= y[1] * A[r1 + 3];
    y[0] /= A[r1];
}

int32_t commonLength(const Array_real_T* x, const Array_real_T* y, const Array_real_T* z)
{
    int32_t n = vectorLength(x);
    const int32_t ny = vectorLength(y);
    const int32_t nz = vectorLength(z);
    if (ny < n)
        n = ny;
    if (nz < n)
        n = nz;
    return n;
}

} // namespace KernelNumerics
