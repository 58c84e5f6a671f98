/*
 * Computes the eigen-decomposition of a real 3 x 3 column-major matrix by one of three paths
 * chosen in eig. Non-finite input yields NaN results. An exactly symmetric matrix goes through a
 * chain of LAPACK-style steps, and any other matrix goes to the LAPACK QZ routine zggev_ with the
 * identity as second matrix. The symmetric chain runs in a fixed order: xgehrd reduces a copy to
 * Hessenberg form with reflectors stored below the subdiagonal, xorghr rebuilds the orthogonal
 * factor from them, xhseqr iterates to real Schur form while accumulating into that factor, and
 * rsf2csf turns remaining 2 x 2 blocks into complex triangular form.
 */
#include "DSP/Kernels/MagnetoMeterCalibration/eig.h"

#include <algorithm>
#include <cmath>
#include <complex>

// The QZ branch of non-symmetric input uses reference LAPACK.
extern "C" void zggev_(const char* jobvl, const char* jobvr, const int* n, std::complex<double>* a,
                       const int* lda, std::complex<double>* b, const int* ldb,
                       std::complex<double>* alpha, std::complex<double>* beta,
                       std::complex<double>* vl, const int* ldvl, std::complex<double>* vr,
                       const int* ldvr, std::complex<double>* work, const int* lwork, double* rwork,
                       int* info, size_t jobvlLength, size_t jobvrLength);

namespace MagnetoMeterCalibration {

namespace {

// Matrix order; the 9-element arrays, the Mat3 index formula and the loop bounds of the helpers
// assume 3.
constexpr int N = 3;
// Machine constants of the LAPACK routines: unit roundoff 2^-52 ('P'), safe minimum
// 2^-1022 and its ratio to the roundoff 2^-970.
constexpr double kUlp = 2.220446049250313e-16;
constexpr double kSafeMinimum = 2.2250738585072014e-308;
constexpr double kSafeMinOverEps = 1.0020841800044864e-292;
constexpr double kInvSafeMinOverEps = 9.9792015476736e+291;
// Iteration budget of xhseqr for the active block; its loop counter runs from 0 up to this value
// inclusive.
constexpr int kMaxIterationsPerEigenvalue = 30;

using Complex = std::complex<double>;

// 1-based element access into a column-major 3 x 3 matrix, so the LAPACK loops read as
// written.
template <typename T>
struct Mat3
{
    // Non-owning pointer to element (1,1); the view is copied by value and its const operator()
    // still writes through the pointer.
    T* a;
    // Example: (2, 3) maps to index 1 + 3*2 = 7.
    T& operator()(int row, int col) const { return a[(row - 1) + N * (col - 1)]; }
};

// DNRM2: absolute value of a single element, scaled sum of squares otherwise.
double xnrm2(int n, const double* x, int inc)
{
    if (n < 1)
        return 0.0;
    if (n == 1)
        return std::fabs(x[0]);
    // scale holds the largest magnitude so far and ssq the sum of squares divided by scale
    // squared, so the accumulated terms stay near 1 instead of overflowing or underflowing.
    double scale = 0.0;
    double ssq = 1.0;
    for (int k = 0; k < n; ++k) {
        const double v = x[k * inc];
        if (v != 0.0) {
            const double a = std::fabs(v);
            // A new maximum rescales the sum. For x = [3, 4]: after 3, scale 3 and ssq 1; then a =
            // 4 gives r = 0.75, ssq = 1 + 0.5625 = 1.5625, scale 4, and the result is 4 * 1.25 =
            // 5.
            if (scale < a) {
                const double r = scale / a;
                ssq = 1.0 + ssq * r * r;
                scale = a;
            } else {
                const double r = a / scale;
                ssq += r * r;
            }
        }
    }
    return scale * std::sqrt(ssq);
}

// DLARFG: elementary reflector H with H*[alpha; x] = [beta; 0]; returns tau, overwrites
// alpha with beta and x with the reflector vector.
double xzlarfg(int n, double& alpha, double* x, int inc)
{
    if (n <= 1)
        return 0.0;
    double xnorm = xnrm2(n - 1, x, inc);
    // x already zero: H is the identity (tau 0) and alpha is left unchanged.
    if (xnorm == 0.0)
        return 0.0;
    // beta takes the sign opposite to alpha, so alpha - beta adds magnitudes instead of
    // cancelling.
    double beta = -std::copysign(rt_hypotd_snf(alpha, xnorm), alpha);
    int knt = 0;
    // The loop rescales at most 20 times and knt records how many, so beta can be scaled back
    // afterwards.
    if (std::fabs(beta) < kSafeMinOverEps) {
        // Tiny vector: rescale until beta is representable without loss.
        do {
            ++knt;
            for (int k = 0; k < n - 1; ++k)
                x[k * inc] *= kInvSafeMinOverEps;
            beta *= kInvSafeMinOverEps;
            alpha *= kInvSafeMinOverEps;
        } while (std::fabs(beta) < kSafeMinOverEps && knt < 20);
        xnorm = xnrm2(n - 1, x, inc);
        beta = -std::copysign(rt_hypotd_snf(alpha, xnorm), alpha);
    }
    // Example: alpha 3, x = [4] gives beta -5, tau = (-5 - 3) / -5 = 1.6, and x is scaled by 1 /
    // (3 + 5) to 0.5.
    const double tau = (beta - alpha) / beta;
    const double scale = 1.0 / (alpha - beta);
    for (int k = 0; k < n - 1; ++k)
        x[k * inc] *= scale;
    // Only beta is scaled back; tau and the scaled x are ratios and do not depend on the
    // rescaling.
    for (int k = 0; k < knt; ++k)
        beta *= kSafeMinOverEps;
    alpha = beta;
    return tau;
}

// DLARF from the left: C := (I - tau*v*v') * C, C rows r0..r0+m-1, columns c0..c0+n-1
// (1-based), v of length m.
void applyReflectorLeft(const Mat3<double>& A, int r0, int m, int c0, int n, const double* v, double tau)
{
    // tau 0 means H is the identity, so C is left untouched.
    if (tau == 0.0)
        return;
    // For each column j, w = v'C(:, j) and then C(:, j) -= tau*w*v; columns with w = 0 are
    // skipped.
    for (int j = 0; j < n; ++j) {
        double w = 0.0;
        for (int i = 0; i < m; ++i)
            w += A(r0 + i, c0 + j) * v[i];
        if (w != 0.0) {
            const double t = -tau * w;
            for (int i = 0; i < m; ++i)
                A(r0 + i, c0 + j) += v[i] * t;
        }
    }
}

// DLARF from the right: C := C * (I - tau*v*v'), v of length n.
void applyReflectorRight(const Mat3<double>& A, int r0, int m, int c0, int n, const double* v, double tau)
{
    if (tau == 0.0)
        return;
    // w = C*v summed over the n columns; the three-entry buffer limits m to at most 3.
    double w[N] = {0.0, 0.0, 0.0};
    for (int j = 0; j < n; ++j) {
        const double t = v[j];
        for (int i = 0; i < m; ++i)
            w[i] += t * A(r0 + i, c0 + j);
    }
    // Each column j with v(j) non-zero gets C(:, j) -= tau*v(j)*w.
    for (int j = 0; j < n; ++j) {
        if (v[j] != 0.0) {
            const double t = -tau * v[j];
            for (int i = 0; i < m; ++i)
                A(r0 + i, c0 + j) += w[i] * t;
        }
    }
}

// DGEHD2 with ilo = 1, ihi = 3: Hessenberg form in the upper part, reflector vectors below
// the subdiagonal.
void xgehrd(double a[9], double tau[N - 1])
{
    const Mat3<double> A{a};
    // With N = 3 only i = 1 builds a non-trivial reflector (length 2); for i = 2 the length is 1
    // and xzlarfg returns tau 0.
    for (int i = 1; i <= N - 1; ++i) {
        const int rows = N - i;
        double alpha = A(i + 1, i);
        // The start row is clamped to N so the pointer stays inside the array when i = 2; xzlarfg
        // reads nothing through it when rows is 1.
        tau[i - 1] = xzlarfg(rows, alpha, &A(i + 2 <= N ? i + 2 : N, i), 1);
        // Setting the subdiagonal to 1 makes the column from row i+1 down the full reflector
        // vector with its implicit leading 1; the stored beta is restored afterwards.
        A(i + 1, i) = 1.0;
        double v[N];
        for (int k = 0; k < rows; ++k)
            v[k] = A(i + 1 + k, i);
        // H is applied from the right to columns i+1..N of every row, then from the left to rows
        // i+1..N, forming H*A*H.
        applyReflectorRight(A, 1, N, i + 1, rows, v, tau[i - 1]);
        applyReflectorLeft(A, i + 1, rows, i + 1, N - i, v, tau[i - 1]);
        A(i + 1, i) = alpha;
    }
}

// DORGHR (through DORG2R): the orthogonal matrix of the Hessenberg reduction.
void xorghr(const double a[9], const double tau[N - 1], double q[9])
{
    const Mat3<const double> A{a};
    const Mat3<double> Q{q};
    for (int k = 0; k < 9; ++k)
        q[k] = 0.0;
    // Row and column 1 of the factor are those of the identity because the reduction starts at ilo
    // = 1.
    Q(1, 1) = 1.0;
    // Reflector vectors move one column to the right.
    for (int j = N; j >= 2; --j)
        for (int i = j + 1; i <= N; ++i)
            Q(i, j) = A(i, j - 1);
    // DORG2R on the trailing (N-1) x (N-1) block, which holds N-1 reflectors.
    const int m = N - 1;
    // Number of reflectors in the trailing block.
    const int kk = N - 1;
    // The reflectors are applied last first, building Q = H(1)*...*H(kk) one column at a time from
    // the right.
    for (int i = kk; i >= 1; --i) {
        const int row = i + 1; // position of the block element (i, i) in Q
        // Columns to the right of the current one exist only for i < m; the last reflector has
        // nothing to update.
        if (i < m) {
            Q(row, row) = 1.0;
            double v[N];
            for (int r = 0; r < m - i + 1; ++r)
                v[r] = Q(row + r, row);
            applyReflectorLeft(Q, row, m - i + 1, row + 1, m - i, v, tau[i - 1]);
        }
        // The column becomes that of H(i): -tau*v below the diagonal, 1 - tau on it and zeros
        // above within the block.
        for (int r = row + 1; r <= N; ++r)
            Q(r, row) *= -tau[i - 1];
        Q(row, row) = 1.0 - tau[i - 1];
        // Starts at row 2 because row 1 lies outside the trailing block.
        for (int r = 2; r < row; ++r)
            Q(r, row) = 0.0;
    }
}

// DLANV2: Schur factorisation of the real 2 x 2 block [a b; c d], standardised; returns the
// eigenvalues and the rotation (cs, sn).
void xdlanv2(double& a, double& b, double& c, double& d, double& rt1r, double& rt1i, double& rt2r,
             double& rt2i, double& cs, double& sn)
{
    const double multpl = 4.0;
    // Already upper triangular: identity rotation.
    if (c == 0.0) {
        cs = 1.0;
        sn = 0.0;
    } else if (b == 0.0) {
        cs = 0.0;
        sn = 1.0;
        const double temp = d;
        d = a;
        a = temp;
        b = -c;
        c = 0.0;
    } else if ((a - d) == 0.0 && std::copysign(1.0, b) != std::copysign(1.0, c)) {
        cs = 1.0;
        sn = 0.0;
    } else {
        const double temp = a - d;
        double p = 0.5 * temp;
        const double bcmax = std::fmax(std::fabs(b), std::fabs(c));
        const double bcmis = std::fmin(std::fabs(b), std::fabs(c)) * std::copysign(1.0, b) * std::copysign(1.0, c);
        const double scale = std::fmax(std::fabs(p), bcmax);
        // z is the scaled discriminant p^2 + bc; dividing by scale keeps the products in range.
        double z = (p / scale) * p + (bcmax / scale) * bcmis;
        // A discriminant of at least four roundoffs is taken as clearly real.
        if (z >= multpl * kUlp) {
            // Real eigenvalues.
            z = p + std::copysign(std::sqrt(scale) * std::sqrt(z), p);
            // Example: [3 1; 1 1] gives p = 1, scale 1, z = 2, then z = 1 + sqrt(2) = 2.414, a =
            // 3.414 and d = 1 - 1/2.414 = 0.586, the eigenvalues 2 plus and minus sqrt(2).
            a = d + z;
            d = d - (bcmax / z) * bcmis;
            const double tau = rt_hypotd_snf(c, z);
            cs = z / tau;
            sn = c / tau;
            b = b - c;
            c = 0.0;
        } else {
            // Complex or nearly equal real eigenvalues: make the diagonal elements equal.
            const double sigma = b + c;
            // The rotation is chosen so that both diagonal elements become equal.
            const double tau = rt_hypotd_snf(sigma, temp);
            cs = std::sqrt(0.5 * (1.0 + std::fabs(sigma) / tau));
            sn = -(p / (tau * cs)) * std::copysign(1.0, sigma);
            const double aa = a * cs + b * sn;
            const double bb = -a * sn + b * cs;
            const double cc = c * cs + d * sn;
            const double dd = -c * sn + d * cs;
            a = aa * cs + cc * sn;
            b = bb * cs + dd * sn;
            c = -aa * sn + cc * cs;
            d = -bb * sn + dd * cs;
            // The rotated diagonal is equal up to rounding, so both take the mean.
            const double mid = 0.5 * (a + d);
            a = mid;
            d = mid;
            // With b and c of the same sign the eigenvalues are real and a second rotation,
            // composed into (cs, sn), makes the block triangular; with opposite signs the complex
            // pair remains.
            if (c != 0.0) {
                if (b != 0.0) {
                    if (std::copysign(1.0, b) == std::copysign(1.0, c)) {
                        // Real eigenvalues: reduce to upper triangular form.
                        const double sab = std::sqrt(std::fabs(b));
                        const double sac = std::sqrt(std::fabs(c));
                        p = std::copysign(sab * sac, c);
                        const double t = 1.0 / std::sqrt(std::fabs(b + c));
                        a = mid + p;
                        d = mid - p;
                        b = b - c;
                        c = 0.0;
                        const double cs1 = sab * t;
                        const double sn1 = sac * t;
                        const double cs2 = cs * cs1 - sn * sn1;
                        sn = cs * sn1 + sn * cs1;
                        cs = cs2;
                    }
                } else {
                    // b = 0 after the rotation: the same quarter-turn swap as the second branch,
                    // composed into the rotation.
                    b = -c;
                    c = 0.0;
                    const double t = cs;
                    cs = -sn;
                    sn = t;
                }
            }
        }
    }
    rt1r = a;
    rt2r = d;
    // Imaginary parts plus and minus sqrt(|b|)*sqrt(|c|) arise only when the block remains 2 x 2,
    // where b and c have opposite signs.
    if (c == 0.0) {
        rt1i = 0.0;
        rt2i = 0.0;
    } else {
        rt1i = std::sqrt(std::fabs(b)) * std::sqrt(std::fabs(c));
        rt2i = -rt1i;
    }
}

// DROT on two strided vectors.
void rotate(double* x, double* y, int n, int inc, double cs, double sn)
{
    // Each pair becomes (cs*x + sn*y, cs*y - sn*x); inc selects whether the rotation acts on rows
    // or on columns.
    for (int k = 0; k < n; ++k) {
        const double tx = x[k * inc];
        const double ty = y[k * inc];
        x[k * inc] = cs * tx + sn * ty;
        y[k * inc] = cs * ty - sn * tx;
    }
}

// DLAHQR (LAPACK 3.1 form) with Schur form and Schur vectors wanted, ilo = iloz = 1,
// ihi = ihiz = 3; z holds the orthogonal matrix of the reduction on entry.
void xhseqr(double h[9], double z[9])
{
    const Mat3<double> H{h};
    const Mat3<double> Z{z};
    const int ilo = 1;
    const int ihi = N;
    // For N = 3 this loop never runs; only H(3,1) is cleared by the next step.
    for (int j = ilo; j <= ihi - 3; ++j) {
        H(j + 2, j) = 0.0;
        H(j + 3, j) = 0.0;
    }
    if (ilo <= ihi - 2)
        H(ihi, ihi - 2) = 0.0;
    const int nh = ihi - ilo + 1;
    // Absolute threshold below which a subdiagonal element counts as negligible, whatever its
    // neighbours are.
    const double smlnum = kSafeMinimum * (static_cast<double>(nh) / kUlp);
    const int i1 = 1;
    const int i2 = N;

    // i is the bottom row of the active block; each pass splits off a 1 x 1 or 2 x 2 block at the
    // bottom and moves i above it.
    int i = ihi;
    while (i >= ilo) {
        int l = ilo;
        bool converged = false;
        for (int its = 0; its <= kMaxIterationsPerEigenvalue; ++its) {
            // Look for a single small subdiagonal element.
            int k;
            // Scans upward for a negligible H(k, k-1); when none is found, k ends at l.
            for (k = i; k > l; --k) {
                if (std::fabs(H(k, k - 1)) <= smlnum)
                    break;
                double tst = std::fabs(H(k - 1, k - 1)) + std::fabs(H(k, k));
                // A zero diagonal pair borrows its neighbouring subdiagonals to form a scale.
                if (tst == 0.0) {
                    if (k - 2 >= ilo)
                        tst += std::fabs(H(k - 1, k - 2));
                    if (k + 1 <= ihi)
                        tst += std::fabs(H(k + 1, k));
                }
                // Ahues-Tisseur conservative deflation criterion.
                if (std::fabs(H(k, k - 1)) <= kUlp * tst) {
                    const double ab = std::fmax(std::fabs(H(k, k - 1)), std::fabs(H(k - 1, k)));
                    const double ba = std::fmin(std::fabs(H(k, k - 1)), std::fabs(H(k - 1, k)));
                    const double aa = std::fmax(std::fabs(H(k, k)), std::fabs(H(k - 1, k - 1) - H(k, k)));
                    const double bb = std::fmin(std::fabs(H(k, k)), std::fabs(H(k - 1, k - 1) - H(k, k)));
                    const double s = aa + ab;
                    if (ba * (ab / s) <= std::fmax(smlnum, kUlp * (bb * (aa / s))))
                        break;
                }
            }
            // Rows l..i form an unreduced block; zeroing H(l, l-1) makes the split exact.
            l = k;
            if (l > ilo)
                H(l, l - 1) = 0.0;
            // l == i leaves one eigenvalue and l == i-1 a 2 x 2 block; either ends the iterations
            // for this block.
            if (l >= i - 1) {
                converged = true;
                break;
            }

            double h11, h12, h21, h22;
            // At iterations 10 and 20 the shifts come from subdiagonal magnitudes, taken at the
            // top of the block (10) or at its bottom (20); other iterations use the trailing 2 x 2
            // block.
            if (its == 10) {
                const double s = std::fabs(H(l + 1, l)) + std::fabs(H(l + 2, l + 1));
                h11 = 0.75 * s + H(l, l);
                h12 = -0.4375 * s;
                h21 = s;
                h22 = h11;
            } else if (its == 20) {
                const double s = std::fabs(H(i, i - 1)) + std::fabs(H(i - 1, i - 2));
                h11 = 0.75 * s + H(i, i);
                h12 = -0.4375 * s;
                h21 = s;
                h22 = h11;
            } else {
                h11 = H(i - 1, i - 1);
                h21 = H(i, i - 1);
                h12 = H(i - 1, i);
                h22 = H(i, i);
            }
            double rt1r, rt1i, rt2r, rt2i;
            // The shift block is divided by the sum s of its magnitudes before the determinant is
            // formed, and the shifts are multiplied back by s.
            const double s = std::fabs(h11) + std::fabs(h12) + std::fabs(h21) + std::fabs(h22);
            if (s == 0.0) {
                rt1r = rt1i = rt2r = rt2i = 0.0;
            } else {
                h11 /= s;
                h21 /= s;
                h12 /= s;
                h22 /= s;
                const double tr = (h11 + h22) / 2.0;
                const double det = (h11 - tr) * (h22 - tr) - h12 * h21;
                const double rtdisc = std::sqrt(std::fabs(det));
                // det >= 0 means a complex pair tr plus and minus i*rtdisc, used as both shifts.
                if (det >= 0.0) {
                    rt1r = tr * s;
                    rt2r = rt1r;
                    rt1i = rtdisc * s;
                    rt2i = -rt1i;
                } else {
                    // Real shifts: use only the one closer to h22.
                    rt1r = tr + rtdisc;
                    rt2r = tr - rtdisc;
                    if (std::fabs(rt1r - h22) <= std::fabs(rt2r - h22)) {
                        rt1r *= s;
                        rt2r = rt1r;
                    } else {
                        rt2r *= s;
                        rt1r = rt2r;
                    }
                    rt1i = rt2i = 0.0;
                }
            }

            // Look for two consecutive small subdiagonal elements.
            double v[3];
            int m;
            // v is the scaled first column of (H - s1)(H - s2). With N = 3 a double-shift step
            // happens only for i = 3 and l = 1, so m starts and stops at 1.
            for (m = i - 2; m >= l; --m) {
                double h21s = H(m + 1, m);
                double sc = std::fabs(H(m, m) - rt2r) + std::fabs(rt2i) + std::fabs(h21s);
                h21s = H(m + 1, m) / sc;
                v[0] = h21s * H(m, m + 1) + (H(m, m) - rt1r) * ((H(m, m) - rt2r) / sc) - rt1i * (rt2i / sc);
                v[1] = h21s * (H(m, m) + H(m + 1, m + 1) - rt1r - rt2r);
                v[2] = h21s * H(m + 2, m + 1);
                // Normalising by the 1-norm keeps v in range; the reflector does not depend on its
                // scale.
                sc = std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]);
                v[0] /= sc;
                v[1] /= sc;
                v[2] /= sc;
                if (m == l)
                    break;
                const double h00 = std::fabs(H(m, m - 1)) * (std::fabs(v[1]) + std::fabs(v[2]));
                const double h01 = kUlp * std::fabs(v[0])
                    * (std::fabs(H(m - 1, m - 1)) + std::fabs(H(m, m)) + std::fabs(H(m + 1, m + 1)));
                if (h00 <= h01)
                    break;
            }

            // Double-shift QR step.
            for (int kk = m; kk <= i - 1; ++kk) {
                const int nr = std::min(3, i - kk + 1);
                if (kk > m)
                    for (int r = 0; r < nr; ++r)
                        v[r] = H(kk + r, kk - 1);
                double alpha = v[0];
                const double t1 = xzlarfg(nr, alpha, &v[1], 1);
                v[0] = alpha;
                // After the first step the bulge column kk-1 gets beta and zeros below it.
                if (kk > m) {
                    H(kk, kk - 1) = v[0];
                    H(kk + 1, kk - 1) = 0.0;
                    if (kk < i - 1)
                        H(kk + 2, kk - 1) = 0.0;
                } else if (m > l) {
                    H(kk, kk - 1) = -H(kk, kk - 1);
                }
                // t2 and t3 are tau times the reflector entries, so each update subtracts
                // sum*tau*v without forming the matrix.
                const double v2 = v[1];
                const double t2 = t1 * v2;
                if (nr == 3) {
                    const double v3 = v[2];
                    const double t3 = t1 * v3;
                    for (int j = kk; j <= i2; ++j) {
                        const double sum = H(kk, j) + v2 * H(kk + 1, j) + v3 * H(kk + 2, j);
                        H(kk, j) -= sum * t1;
                        H(kk + 1, j) -= sum * t2;
                        H(kk + 2, j) -= sum * t3;
                    }
                    // Right application stops at row kk+3 (capped at i); lower rows are zero in
                    // these columns.
                    for (int j = i1; j <= std::min(kk + 3, i); ++j) {
                        const double sum = H(j, kk) + v2 * H(j, kk + 1) + v3 * H(j, kk + 2);
                        H(j, kk) -= sum * t1;
                        H(j, kk + 1) -= sum * t2;
                        H(j, kk + 2) -= sum * t3;
                    }
                    // All N rows of Z are updated so that the Schur vectors follow every
                    // transformation.
                    for (int j = 1; j <= N; ++j) {
                        const double sum = Z(j, kk) + v2 * Z(j, kk + 1) + v3 * Z(j, kk + 2);
                        Z(j, kk) -= sum * t1;
                        Z(j, kk + 1) -= sum * t2;
                        Z(j, kk + 2) -= sum * t3;
                    }
                } else if (nr == 2) {
                    for (int j = kk; j <= i2; ++j) {
                        const double sum = H(kk, j) + v2 * H(kk + 1, j);
                        H(kk, j) -= sum * t1;
                        H(kk + 1, j) -= sum * t2;
                    }
                    for (int j = i1; j <= i; ++j) {
                        const double sum = H(j, kk) + v2 * H(j, kk + 1);
                        H(j, kk) -= sum * t1;
                        H(j, kk + 1) -= sum * t2;
                    }
                    for (int j = 1; j <= N; ++j) {
                        const double sum = Z(j, kk) + v2 * Z(j, kk + 1);
                        Z(j, kk) -= sum * t1;
                        Z(j, kk + 1) -= sum * t2;
                    }
                }
            }
        }
        // On reaching the iteration limit the outer loop stops, and rows 1..i keep their current
        // values.
        if (!converged)
            break; // iteration limit: leave the rest as it is
        if (l == i - 1) {
            // A 2 x 2 block has split off: standardise it and apply the rotation.
            double rt1r, rt1i, rt2r, rt2i, cs, sn;
            // Standardises the split block in place and returns the rotation, which is then
            // applied to the rest of H and to Z.
            xdlanv2(H(i - 1, i - 1), H(i - 1, i), H(i, i - 1), H(i, i), rt1r, rt1i, rt2r, rt2i, cs, sn);
            // Columns right of the block exist only when i < 3.
            if (i2 > i)
                rotate(&H(i - 1, i + 1), &H(i, i + 1), i2 - i, N, cs, sn);
            // Rows above the block: one row when i = 3, none when i = 2.
            rotate(&H(i1, i - 1), &H(i1, i), i - i1 - 1, 1, cs, sn);
            rotate(&Z(1, i - 1), &Z(1, i), N, 1, cs, sn);
        }
        // Continues with the block above the one just split off.
        i = l - 1;
    }
    // Below the first subdiagonal the Schur form is zero.
    H(3, 1) = 0.0;
}

// Real-to-complex Schur form: every 2 x 2 block with a non-zero subdiagonal element is made
// upper triangular by a complex rotation, applied to T and the Schur vectors U.
void rsf2csf(const double t[9], const double u[9], Complex T[9], Complex U[9])
{
    for (int k = 0; k < 9; ++k) {
        T[k] = t[k];
        U[k] = u[k];
    }
    const Mat3<Complex> Tm{T};
    const Mat3<Complex> Um{U};
    // Works upward from the bottom and treats only exactly non-zero subdiagonal elements.
    for (int m = N; m >= 2; --m) {
        if (Tm(m, m - 1) == 0.0)
            continue;
        const Complex a = Tm(m - 1, m - 1);
        const Complex b = Tm(m - 1, m);
        const Complex c = Tm(m, m - 1);
        const Complex d = Tm(m, m);
        const Complex half = 0.5 * (a - d);
        // mu1 is an eigenvalue of the block, 0.5(a+d) plus sqrt(((a-d)/2)^2 + bc), minus d;
        // rotating by (mu1, c) zeroes T(m, m-1).
        const Complex mu1 = 0.5 * (a + d) + std::sqrt(half * half + b * c) - d;
        // r is the 2-norm of (mu1, c), which makes G unitary.
        const double r = rt_hypotd_snf(std::abs(mu1), std::abs(c));
        const Complex cr = mu1 / r;
        const Complex s = c / r;
        // G = [conj(cr) s; -s cr]
        for (int j = m - 1; j <= N; ++j) {
            const Complex x = Tm(m - 1, j);
            const Complex y = Tm(m, j);
            Tm(m - 1, j) = std::conj(cr) * x + s * y;
            Tm(m, j) = -s * x + cr * y;
        }
        // T(1:m, k) := T(1:m, k) * G', U(:, k) := U(:, k) * G'
        const auto rotateColumns = [&](const Mat3<Complex>& A, int rows) {
            for (int j = 1; j <= rows; ++j) {
                const Complex x = A(j, m - 1);
                const Complex y = A(j, m);
                A(j, m - 1) = x * cr + y * std::conj(s);
                A(j, m) = -x * std::conj(s) + y * std::conj(cr);
            }
        };
        // T needs rows 1..m only, since below row m these columns are zero; U needs every row.
        rotateColumns(Tm, m);
        rotateColumns(Um, N);
        // Sets the eliminated element to exact zero instead of leaving rounding residue.
        Tm(m, m - 1) = 0.0;
    }
}

// Runs the Schur chain on M. D keeps only the diagonal of the complex Schur form and V holds the
// Schur vectors, so any part of T above the diagonal is not returned.
void symmetricEig(const double M[9], creal_T V[9], creal_T D[9])
{
    // Works on a copy because xgehrd overwrites its input.
    double h[9];
    for (int k = 0; k < 9; ++k)
        h[k] = M[k];
    double tau[N - 1];
    xgehrd(h, tau);
    double z[9];
    xorghr(h, tau, z);
    xhseqr(h, z);
    Complex T[9];
    Complex U[9];
    rsf2csf(h, z, T, U);
    for (int k = 0; k < 9; ++k) {
        V[k] = {U[k].real(), U[k].imag()};
        D[k] = {0.0, 0.0};
    }
    for (int k = 0; k < N; ++k)
        D[k * (N + 1)] = {T[k * (N + 1)].real(), T[k * (N + 1)].imag()};
}

// Real parts NaN throughout V and on the diagonal of D; imaginary parts and the rest of D are
// zero.
void fillNaN(creal_T V[9], creal_T D[9])
{
    for (int k = 0; k < 9; ++k) {
        V[k] = {rtNaN, 0.0};
        D[k] = {0.0, 0.0};
    }
    for (int k = 0; k < N; ++k)
        D[k * (N + 1)] = {rtNaN, 0.0};
}

// With the identity as B, the generalised problem M*x = lambda*B*x is the ordinary eigenproblem.
void generalEig(const double M[9], creal_T V[9], creal_T D[9])
{
    Complex a[9];
    Complex b[9];
    for (int k = 0; k < 9; ++k) {
        a[k] = M[k];
        // Indices 0, 4 and 8 (k % 4 == 0) are the diagonal.
        b[k] = (k % (N + 1) == 0) ? 1.0 : 0.0;
    }
    Complex alpha[N];
    Complex beta[N];
    // Left eigenvectors are not requested ("N"), so vl has one element and leading dimension 1.
    Complex vl[1];
    Complex vr[9];
    // A fixed workspace of 64 complex entries is passed as lwork, and rwork has the 8N entries
    // zggev requires.
    Complex work[64];
    double rwork[8 * N];
    const int n = N;
    const int one = 1;
    const int lwork = 64;
    int info = 0;
    // The trailing 1, 1 are the hidden Fortran lengths of the strings jobvl and jobvr.
    zggev_("N", "V", &n, a, &n, b, &n, alpha, beta, vl, &one, vr, &n, work, &lwork, rwork, &info, 1, 1);
    // A non-zero info gives the same NaN result as non-finite input.
    if (info != 0) {
        fillNaN(V, D);
        return;
    }
    for (int k = 0; k < 9; ++k)
        D[k] = {0.0, 0.0};
    for (int col = 0; col < N; ++col) {
        // Each eigenvalue is alpha/beta from the pencil form.
        const Complex lambda = alpha[col] / beta[col];
        D[col * (N + 1)] = {lambda.real(), lambda.imag()};
        // Repeated hypot builds the 2-norm. Entries 3 and 4i give hypot(0, 3) = 3 and then
        // hypot(3, 4) = 5, so the column becomes 0.6 and 0.8i.
        double norm = 0.0;
        for (int row = 0; row < N; ++row)
            norm = rt_hypotd_snf(norm, std::abs(vr[row + N * col]));
        for (int row = 0; row < N; ++row) {
            const Complex e = vr[row + N * col] / norm;
            V[row + N * col] = {e.real(), e.imag()};
        }
    }
}

} // namespace

void eig(const double M[9], creal_T V[9], creal_T D[9])
{
    // Any NaN or infinity sends M straight to the NaN result.
    bool finite = true;
    for (int k = 0; k < 9; ++k)
        finite = finite && std::isfinite(M[k]);
    if (!finite) {
        fillNaN(V, D);
        return;
    }
    // The three pairs below and above the diagonal are compared exactly, so a difference of one
    // rounding step sends M to the QZ path.
    bool symmetric = true;
    for (int col = 0; col < N; ++col)
        for (int row = col + 1; row < N; ++row)
            symmetric = symmetric && M[row + N * col] == M[col + N * row];
    if (symmetric)
        symmetricEig(M, V, D);
    else
        generalEig(M, V, D);
}

} // namespace MagnetoMeterCalibration
