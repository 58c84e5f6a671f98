#include "DSP/Kernels/MagnetoMeterCalibration/magnetometerCalibration.h"

#include "DSP/Kernels/MagnetoMeterCalibration/eig.h"

#include <cmath>
#include <complex>
#include <vector>

namespace {

// Samples farther than this from the first fit's mean radius (unit of the samples) take no
// part in the second fit.
constexpr double kRadiusOutlierLimit = 4.0;

constexpr int P = 9; // parameters of the quadric

// Solves the 9 x 9 system N*p = b (N column-major, overwritten) by LU decomposition with
// partial pivoting: the pivot is the first entry of largest magnitude on or below the
// diagonal; a column whose pivot is 0 stays unscaled and unswapped. The substitutions skip
// zero right-hand sides like DTRSV, so an all-zero system gives p = 0. Nothing is reported
// for a singular N.
void solveNormalEquations(double N[P * P], const double b[P], double p[P])
{
    int pivots[P];
    for (int j = 0; j < P; ++j) {
        pivots[j] = j;
        int best = j;
        double bestMagnitude = std::fabs(N[j + P * j]);
        for (int i = j + 1; i < P; ++i) {
            const double magnitude = std::fabs(N[i + P * j]);
            if (magnitude > bestMagnitude) {
                bestMagnitude = magnitude;
                best = i;
            }
        }
        if (N[best + P * j] != 0.0) {
            if (best != j) {
                pivots[j] = best;
                for (int k = 0; k < P; ++k)
                    std::swap(N[j + P * k], N[best + P * k]);
            }
            for (int i = j + 1; i < P; ++i)
                N[i + P * j] /= N[j + P * j];
        }
        // Rank-one update of the trailing block (DGER, skipping zero multipliers).
        for (int k = j + 1; k < P; ++k) {
            const double ujk = N[j + P * k];
            if (ujk != 0.0) {
                const double t = -ujk;
                for (int i = j + 1; i < P; ++i)
                    N[i + P * k] += N[i + P * j] * t;
            }
        }
    }
    for (int i = 0; i < P; ++i)
        p[i] = b[i];
    for (int j = 0; j < P; ++j)
        if (pivots[j] != j)
            std::swap(p[j], p[pivots[j]]);
    for (int k = 0; k < P; ++k) {
        if (p[k] != 0.0)
            for (int i = k + 1; i < P; ++i)
                p[i] -= p[k] * N[i + P * k];
    }
    for (int k = P - 1; k >= 0; --k) {
        if (p[k] != 0.0) {
            p[k] /= N[k + P * k];
            for (int i = 0; i < k; ++i)
                p[i] -= p[k] * N[i + P * k];
        }
    }
}

// C = A*B, or A*B' when transposeB is set (4 x 4, column-major).
void multiply4x4(const double A[16], const double B[16], bool transposeB, double C[16])
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += A[i + 4 * k] * (transposeB ? B[j + 4 * k] : B[k + 4 * j]);
            C[i + 4 * j] = sum;
        }
}

// Principal square root of the complex reciprocal of an eigenvalue.
creal_T radiusFromEigenvalue(const creal_T& lambda)
{
    std::complex<double> reciprocal;
    if (lambda.im == 0.0)
        reciprocal = {1.0 / lambda.re, 0.0};
    else
        reciprocal = 1.0 / std::complex<double>(lambda.re, lambda.im);
    const std::complex<double> root = std::sqrt(reciprocal);
    return {root.real(), root.imag()};
}

// Least-squares quadric through the m samples (x, y, z), its centre, radii and axes.
void ellipsoid_fit(const double* x, const double* y, const double* z, int32_t m, double center[3],
                   creal_T radii[3], creal_T evecs[9], double v[9])
{
    // Normal equations of the design matrix with rows
    // [x^2, y^2, z^2, 2xy, 2xz, 2yz, 2x, 2y, 2z]: N = D'D, b = D'1.
    double N[P * P] = {};
    double b[P] = {};
    for (int32_t i = 0; i < m; ++i) {
        const double xi = x[i];
        const double yi = y[i];
        const double zi = z[i];
        const double row[P] = {xi * xi, yi * yi, zi * zi, 2.0 * xi * yi, 2.0 * xi * zi,
                               2.0 * yi * zi, 2.0 * xi, 2.0 * yi, 2.0 * zi};
        for (int c = 0; c < P; ++c) {
            b[c] += row[c];
            for (int r = 0; r <= c; ++r)
                N[r + P * c] += row[r] * row[c];
        }
    }
    for (int c = 0; c < P; ++c)
        for (int r = c + 1; r < P; ++r)
            N[r + P * c] = N[c + P * r];
    solveNormalEquations(N, b, v);

    // Algebraic form A = [p1 p4 p5 p7; p4 p2 p6 p8; p5 p6 p3 p9; p7 p8 p9 -1].
    const double A[16] = {v[0], v[3], v[4], v[6], v[3], v[1], v[5], v[7],
                          v[4], v[5], v[2], v[8], v[6], v[7], v[8], -1.0};
    const double negA3[9] = {-A[0], -A[1], -A[2], -A[4], -A[5], -A[6], -A[8], -A[9], -A[10]};
    const double rhs[3] = {v[6], v[7], v[8]};
    KernelNumerics::solve3x3(negA3, rhs, center);

    // Translate to the centre: R = T*A*T' with T the identity whose fourth row is [c 1].
    const double T[16] = {1, 0, 0, center[0], 0, 1, 0, center[1], 0, 0, 1, center[2], 0, 0, 0, 1};
    double TA[16];
    multiply4x4(T, A, false, TA);
    double R[16];
    multiply4x4(TA, T, true, R);
    double M[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            M[i + 3 * j] = R[i + 4 * j] / -R[15];

    creal_T D[9];
    MagnetoMeterCalibration::eig(M, evecs, D);
    for (int k = 0; k < 3; ++k)
        radii[k] = radiusFromEigenvalue(D[k * 4]);
}

} // namespace

void magnetometerCalibration_initialize()
{
    rt_InitInfAndNaN();
}

void magnetometerCalibration_terminate()
{
}

void magnetometerCalibration(Array_real_T* x, Array_real_T* y, Array_real_T* z, double e_center[3],
                             double e_radii[3], double e_eigenvecs[9], double e_algebraic[9])
{
    // Drop samples at the origin (all three components exactly 0), in place.
    const int32_t n = KernelNumerics::commonLength(x, y, z);
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double xi = x->data[i];
        const double yi = y->data[i];
        const double zi = z->data[i];
        if (std::sqrt(xi * xi + yi * yi + zi * zi) == 0.0)
            continue;
        x->data[m] = xi;
        y->data[m] = yi;
        z->data[m] = zi;
        ++m;
    }
    KernelArrays::ResizeVector(x, m, false);
    KernelArrays::ResizeVector(y, m, false);
    KernelArrays::ResizeVector(z, m, false);

    creal_T radii[3];
    creal_T axes[9];
    ellipsoid_fit(x->data, y->data, z->data, m, e_center, radii, axes, e_algebraic);

    // Keep the samples close to the first fit's mean radius.
    std::vector<double> r(static_cast<size_t>(m));
    double sum = 0.0;
    for (int32_t i = 0; i < m; ++i) {
        const double dx = x->data[i] - e_center[0];
        const double dy = y->data[i] - e_center[1];
        const double dz = z->data[i] - e_center[2];
        r[i] = std::sqrt(dx * dx + dy * dy + dz * dz);
        sum += r[i];
    }
    const double meanRadius = sum / m;
    std::vector<double> x2;
    std::vector<double> y2;
    std::vector<double> z2;
    x2.reserve(r.size());
    y2.reserve(r.size());
    z2.reserve(r.size());
    for (int32_t i = 0; i < m; ++i) {
        if (std::fabs(meanRadius - r[i]) < kRadiusOutlierLimit) {
            x2.push_back(x->data[i]);
            y2.push_back(y->data[i]);
            z2.push_back(z->data[i]);
        }
    }

    ellipsoid_fit(x2.data(), y2.data(), z2.data(), static_cast<int32_t>(x2.size()), e_center, radii, axes,
                  e_algebraic);
    for (int k = 0; k < 3; ++k)
        e_radii[k] = radii[k].re;
    for (int k = 0; k < 9; ++k)
        e_eigenvecs[k] = axes[k].re;
}
