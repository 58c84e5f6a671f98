/*
 * Removes a stored ellipsoid calibration from magnetometer samples. compensateMagnetoMeter builds
 * one column-major 3 x 3 matrix, comp = E * diag(rMin / r) * E', from the axes E and radii r with
 * the helpers below. It then subtracts the centre from each sample and multiplies the result by
 * comp. The matrix is built once per call and shared by all samples.
 */
#include "DSP/Kernels/MagnetoMeterCompensation/compensateMagnetoMeter.h"

#include "DSP/Kernels/KernelNumerics.h"

namespace {

// Inverse of diag(r) by Gaussian elimination, column by column.
void inverseRadii(const double r[3], double inverse[9])
{
    const double diagonal[9] = {r[0], 0.0, 0.0, 0.0, r[1], 0.0, 0.0, 0.0, r[2]};
    for (int col = 0; col < 3; ++col) {
        double unit[3] = {0.0, 0.0, 0.0};
        unit[col] = 1.0;
        KernelNumerics::solve3x3(diagonal, unit, &inverse[3 * col]);
    }
}

// Smallest radius, ignoring NaN (NaN only when all three are NaN).
double smallestRadius(const double r[3])
{
    double smallest = rtNaN;
    for (int k = 0; k < 3; ++k)
        if (!rtIsNaN(r[k]) && (rtIsNaN(smallest) || r[k] < smallest))
            smallest = r[k];
    return smallest;
}

// Column-major product C = A * B. C must not share storage with A or B, because C is written while
// A and B are still being read.
void multiply3x3(const double A[9], const double B[9], double C[9])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            C[i + 3 * j] = A[i] * B[3 * j] + A[i + 3] * B[3 * j + 1] + A[i + 6] * B[3 * j + 2];
}

} // namespace

void compensateMagnetoMeter_initialize()
{
    rt_InitInfAndNaN();
}

void compensateMagnetoMeter_terminate()
{
}

void compensateMagnetoMeter(const Array_real_T* x, const Array_real_T* y, const Array_real_T* z,
                            const double e_center[3], const double e_radii[3], const double e_eigenvecs[9],
                            Array_real_T* xC, Array_real_T* yC, Array_real_T* zC)
{
    // comp = E * (inv(diag(r)) * rMin) * E'
    double scaled[9];
    inverseRadii(e_radii, scaled);
    const double rMin = smallestRadius(e_radii);
    // Scaling by the smallest radius leaves that axis unchanged. For example, radii {2, 4, 4} give
    // the diagonal {1, 0.5, 0.5}, so with E the identity a centred sample (4, 4, 0) becomes (4, 2,
    // 0).
    for (double& value : scaled)
        value *= rMin;
    double transposed[9];
    // Transpose of the axes, E'. With it, comp rescales each ellipsoid axis direction by its
    // diagonal entry.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            transposed[i + 3 * j] = e_eigenvecs[j + 3 * i];
    double product[9];
    multiply3x3(e_eigenvecs, scaled, product);
    double comp[9];
    multiply3x3(product, transposed, comp);

    // The outputs take the common length of the three inputs, so every index j below lies within
    // all of them.
    const int32_t n = KernelNumerics::commonLength(x, y, z);
    Array_real_T* outputs[3] = {xC, yC, zC};
    for (Array_real_T* out : outputs)
        KernelArrays::ResizeVector(out, n, true);
    for (int32_t j = 0; j < n; ++j) {
        const double s[3] = {x->data[j] - e_center[0], y->data[j] - e_center[1], z->data[j] - e_center[2]};
        double result[3] = {0.0, 0.0, 0.0};
        // A centred component of exactly 0 contributes nothing, even against NaN or infinity.
        for (int k = 0; k < 3; ++k)
            if (s[k] != 0.0)
                for (int i = 0; i < 3; ++i)
                    result[i] += comp[i + 3 * k] * s[k];
        for (int i = 0; i < 3; ++i)
            outputs[i]->data[j] = result[i];
    }
}
