/*
 * Tests the magnetometer calibration kernel and its 3 by 3 eigen-decomposition. eig is checked on
 * symmetric, nonfinite and non-symmetric matrices. For symmetric input, its eigenvalue order and
 * eigenvector signs must match a reference LAPACK run of Hessenberg reduction followed by a Schur
 * decomposition. The calibration is fed points sampled over known rotated and offset ellipsoids,
 * optionally with seeded Gaussian noise, through calibrate. The fitted centre, radii, axes and
 * algebraic coefficients are then compared with the truth. Further cases cover deleted origin
 * samples, outliers, and degenerate and hyperbolic input.
 */
#include "DSP/Kernels/MagnetoMeterCalibration/eig.h"
#include "DSP/Kernels/MagnetoMeterCalibration/magnetometerCalibration.h"
#include "KernelRecords.h"

#include <QtTest>

#include <array>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

// Reference LAPACK, to check the order and signs of the eigen-decomposition.
extern "C" {
// Fortran routines take every argument by pointer and matrices in column-major order, which is why
// Matrix3 is column-major as well.
void dgehrd_(const int* n, const int* ilo, const int* ihi, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
void dorghr_(const int* n, const int* ilo, const int* ihi, double* a, const int* lda, const double* tau,
             double* work, const int* lwork, int* info);
// The two trailing size_t arguments carry the lengths of the job and compz character arguments, as
// Fortran compilers pass them.
void dhseqr_(const char* job, const char* compz, const int* n, const int* ilo, const int* ihi, double* h,
             const int* ldh, double* wr, double* wi, double* z, const int* ldz, double* work, const int* lwork,
             int* info, size_t jobLength, size_t compzLength);
}

using Matrix3 = std::array<double, 9>; // column-major

// Registered so that Matrix3 can serve as a data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Matrix3)

namespace {

struct Ellipsoid
{
    std::array<double, 3> centre;
    std::array<double, 3> radii;
    Matrix3 axes; // column k: unit axis of radii[k]
};

// Returns an orthonormal matrix whose columns serve as an ellipsoid's axes.
Matrix3 rotation(double yaw, double pitch, double roll)
{
    const double cy = std::cos(yaw), sy = std::sin(yaw);
    const double cp = std::cos(pitch), sp = std::sin(pitch);
    const double cr = std::cos(roll), sr = std::sin(roll);
    // Rz(yaw) * Ry(pitch) * Rx(roll), column-major
    return {cy * cp, sy * cp, -sp,
            cy * sp * sr - sy * cr, sy * sp * sr + cy * cr, cp * sr,
            cy * sp * cr + sy * sr, sy * sp * cr - cy * sr, cp * cr};
}

struct Samples
{
    std::vector<double> x, y, z;
};

// Points spread evenly over the ellipsoid's surface (Fibonacci sphere mapped through it),
// with optional Gaussian noise on each component.
Samples sampleEllipsoid(const Ellipsoid& e, int count, double noise = 0.0, unsigned seed = 1)
{
    std::mt19937 generator(seed);
    // normal_distribution requires a positive deviation even when noise is off; with noise 0 no
    // draw is ever made.
    std::normal_distribution<double> gauss(0.0, noise > 0.0 ? noise : 1.0);
    Samples s;
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        // h steps evenly from 1 - 1/count down to -(1 - 1/count), so count 2000 starts at 0.9995.
        const double h = 1.0 - 2.0 * (i + 0.5) / count;
        const double ring = std::sqrt(1.0 - h * h);
        // u is the unit-sphere point at height h, turned by the golden angle for each index.
        const double u[3] = {ring * std::cos(golden * i), ring * std::sin(golden * i), h};
        double p[3];
        for (int r = 0; r < 3; ++r) {
            p[r] = e.centre[r];
            for (int k = 0; k < 3; ++k)
                p[r] += e.axes[r + 3 * k] * e.radii[k] * u[k];
            if (noise > 0.0)
                p[r] += gauss(generator);
        }
        s.x.push_back(p[0]);
        s.y.push_back(p[1]);
        s.z.push_back(p[2]);
    }
    return s;
}

// Outputs of one calibration run, plus the input count left afterwards.
struct Fit
{
    double center[3];
    double radii[3];
    double axes[9];
    // Nine coefficients of the fitted quadric, in the order roundTripThroughAlgebraicForm
    // evaluates them.
    double algebraic[9];
    int remaining;
};

// The kernel may shrink its inputs in place, so their extents are read back after the call.
Fit calibrate(const Samples& s)
{
    KernelRecords records;
    Array_real_T* x = records.input(s.x);
    Array_real_T* y = records.input(s.y);
    Array_real_T* z = records.input(s.z);
    Fit fit{};
    // The kernel's initialize and terminate routines bracket every call.
    magnetometerCalibration_initialize();
    magnetometerCalibration(x, y, z, fit.center, fit.radii, fit.axes, fit.algebraic);
    magnetometerCalibration_terminate();
    // All three inputs shrink alike; -1 marks a mismatch.
    fit.remaining = x->size[0] == y->size[0] && y->size[0] == z->size[0] ? x->size[0] : -1;
    return fit;
}

// Each fitted radius must match a true radius, and its axis the true axis up to sign.
void compareWithTruth(const Fit& fit, const Ellipsoid& truth, double centreTolerance, double radiusTolerance,
                      double axisTolerance)
{
    // The centre is compared coordinate by coordinate and printed with 17 significant digits on
    // failure.
    for (int k = 0; k < 3; ++k)
        QVERIFY2(std::fabs(fit.center[k] - truth.centre[k]) < centreTolerance,
                 qPrintable(QString("centre %1: %2 vs %3").arg(k).arg(fit.center[k], 0, 'g', 17).arg(truth.centre[k])));
    bool used[3] = {false, false, false};
    // Each fitted radius is paired with an unused true radius within tolerance, so the fit may
    // report radii in any order. If none matches, QVERIFY2 returns before used is indexed with -1.
    for (int k = 0; k < 3; ++k) {
        int match = -1;
        for (int t = 0; t < 3; ++t)
            if (!used[t] && std::fabs(fit.radii[k] - truth.radii[t]) < radiusTolerance)
                match = t;
        QVERIFY2(match >= 0, qPrintable(QString("radius %1 = %2 matches no true radius").arg(k).arg(fit.radii[k], 0, 'g', 17)));
        used[match] = true;
        // Unit axes match up to sign when the absolute dot product is 1.
        double dot = 0.0;
        for (int r = 0; r < 3; ++r)
            dot += fit.axes[r + 3 * k] * truth.axes[r + 3 * match];
        QVERIFY2(std::fabs(std::fabs(dot) - 1.0) < axisTolerance,
                 qPrintable(QString("axis %1 off by %2").arg(k).arg(std::fabs(dot) - 1.0)));
    }
}

struct LapackSchur
{
    // Schur vectors from dhseqr, the real and imaginary parts of the eigenvalues, and dhseqr's
    // info.
    Matrix3 vectors;
    std::array<double, 3> values;
    std::array<double, 3> imaginary;
    int info;
};

LapackSchur lapackSchur(const Matrix3& m)
{
    // ilo 1 and ihi n cover the whole matrix, and lwork 64 is the workspace size passed to all
    // three calls.
    const int n = 3, one = 1, lwork = 64;
    Matrix3 h = m;
    double tau[2];
    double work[64];
    int info = 0;
    // dgehrd leaves the Hessenberg form in h, with the reflectors below its subdiagonal and their
    // scalars in tau.
    dgehrd_(&n, &one, &n, h.data(), &n, tau, work, &lwork, &info);
    LapackSchur result{};
    // dorghr needs those reflectors, so it works on a copy of h, which it turns into the
    // orthogonal Q.
    result.vectors = h;
    dorghr_(&n, &one, &n, result.vectors.data(), &n, tau, work, &lwork, &info);
    // Job "S" turns h into its Schur form, and compz "V" multiplies Q by the Schur vectors. For
    // symmetric m the Schur form is diagonal, so the columns are eigenvectors in LAPACK's order
    // and sign. Only dhseqr's info is kept.
    dhseqr_("S", "V", &n, &one, &n, h.data(), &n, result.values.data(), result.imaginary.data(),
            result.vectors.data(), &n, work, &lwork, &result.info, 1, 1);
    return result;
}

// Builds rot * diag(a, b, c) * rot', whose eigenvalues are a, b and c with the columns of rot as
// eigenvectors.
Matrix3 symmetricFrom(const Matrix3& rot, double a, double b, double c)
{
    Matrix3 m{};
    const double d[3] = {a, b, c};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[i + 3 * j] += rot[i + 3 * k] * d[k] * rot[j + 3 * k];
    // Rounding can leave m(i,j) and m(j,i) differing in the last bit, and copying the upper
    // triangle makes them bitwise equal.
    for (int i = 0; i < 3; ++i) // exactly symmetric
        for (int j = i + 1; j < 3; ++j)
            m[j + 3 * i] = m[i + 3 * j];
    return m;
}

} // namespace

class tst_MagnetometerCalibration : public QObject
{
    Q_OBJECT
private slots:
    void symmetricEig_data();
    void symmetricEig();
    void symmetricEigMatchesLapackOnRandomMatrices();
    void eigOfNonFiniteMatrix();
    void eigOfNonSymmetricMatrix();
    void noiseFreeEllipsoidIsRecovered_data();
    void noiseFreeEllipsoidIsRecovered();
    void noisyEllipsoidWithinNoise();
    void roundTripThroughAlgebraicForm();
    void originSamplesAreDeleted();
    void farSamplesLeaveTheSecondFit();
    void degenerateInput_data();
    void degenerateInput();
    void hyperboloidGivesZeroRadius();
};

void tst_MagnetometerCalibration::symmetricEig_data()
{
    QTest::addColumn<Matrix3>("m");
    QTest::newRow("positive definite, rotated") << symmetricFrom(rotation(0.3, -0.7, 1.1), 4e-4, 2.5e-4, 1e-4);
    QTest::newRow("indefinite") << symmetricFrom(rotation(1.2, 0.4, -0.2), 3.0, -1.0, 0.5);
    // A repeated eigenvalue leaves its eigenvectors free within a plane, so only the comparison
    // with LAPACK fixes them.
    QTest::newRow("two equal eigenvalues") << symmetricFrom(rotation(-0.5, 0.9, 0.1), 2.0, 2.0, 7.0);
    QTest::newRow("already diagonal") << Matrix3{3, 0, 0, 0, 1, 0, 0, 0, 2};
    QTest::newRow("tridiagonal") << Matrix3{2, 1, 0, 1, 2, 1, 0, 1, 2};
    // Entries near 1e-4: the inverse squares of 50, 40 and 55.
    QTest::newRow("magnetometer-like scale") << symmetricFrom(rotation(2.0, -0.1, 0.6), 1.0 / 2500, 1.0 / 1600, 1.0 / 3025);
    QTest::newRow("zero matrix") << Matrix3{};
    // Entries below 4 eps take the block standardisation's near-equal branch.
    QTest::newRow("tiny entries") << Matrix3{1e-17, 0.5e-17, 0, 0.5e-17, 1.2e-17, 0, 0, 0, 3e-17};
}

void tst_MagnetometerCalibration::symmetricEig()
{
    QFETCH(Matrix3, m);
    creal_T V[9];
    creal_T D[9];
    MagnetoMeterCalibration::eig(m.data(), V, D);

    double scale = 0.0;
    for (double v : m)
        scale = std::max(scale, std::fabs(v));
    // The tolerance is relative to the largest entry, and the 1e-300 floor keeps it positive for
    // the zero matrix.
    const double tol = 1e-13 * std::max(scale, 1e-300);
    for (int k = 0; k < 9; ++k) {
        QCOMPARE(V[k].im, 0.0);
        QCOMPARE(D[k].im, 0.0);
        // Index k is on the diagonal exactly when k % 4 == 0, that is at 0, 4 and 8 in a
        // column-major 3 by 3.
        if (k % 4 != 0)
            QCOMPARE(D[k].re, 0.0);
    }
    // M*V = V*D and V'V = I
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double mv = 0.0, vtv = 0.0;
            for (int k = 0; k < 3; ++k) {
                mv += m[i + 3 * k] * V[k + 3 * j].re;
                vtv += V[k + 3 * i].re * V[k + 3 * j].re;
            }
            // Residual of entry (i, j): (M V)(i,j) against V(i,j) times eigenvalue j.
            QVERIFY2(std::fabs(mv - V[i + 3 * j].re * D[4 * j].re) < 10 * tol, qPrintable(QString("M*V(%1,%2)").arg(i).arg(j)));
            QVERIFY(std::fabs(vtv - (i == j ? 1.0 : 0.0)) < 1e-14);
        }
    // Order and signs are those of reference LAPACK's DGEHRD, DORGHR and DHSEQR.
    const LapackSchur ref = lapackSchur(m);
    QCOMPARE(ref.info, 0);
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(ref.imaginary[k], 0.0);
        QVERIFY2(std::fabs(D[4 * k].re - ref.values[k]) < tol,
                 qPrintable(QString("eigenvalue %1: %2 vs LAPACK %3").arg(k).arg(D[4 * k].re, 0, 'g', 17).arg(ref.values[k], 0, 'g', 17)));
    }
    // The elementwise comparison also pins each vector's sign, which the residual and
    // orthogonality checks allow to flip.
    for (int k = 0; k < 9; ++k)
        QVERIFY2(std::fabs(V[k].re - ref.vectors[k]) < 1e-12,
                 qPrintable(QString("vector element %1: %2 vs LAPACK %3").arg(k).arg(V[k].re).arg(ref.vectors[k])));
}

void tst_MagnetometerCalibration::symmetricEigMatchesLapackOnRandomMatrices()
{
    std::mt19937 generator(2024);
    std::uniform_real_distribution<double> entry(-1.0, 1.0);
    // Every third round scales the entries by 1e-4 and shrinks the eigenvalue tolerance with them,
    // while the vector tolerance stays at 1e-10 because unit vectors do not scale.
    for (int round = 0; round < 2000; ++round) {
        Matrix3 m;
        for (int i = 0; i < 3; ++i)
            for (int j = i; j < 3; ++j)
                m[i + 3 * j] = m[j + 3 * i] = entry(generator) * (round % 3 == 0 ? 1e-4 : 1.0);
        creal_T V[9];
        creal_T D[9];
        MagnetoMeterCalibration::eig(m.data(), V, D);
        const LapackSchur ref = lapackSchur(m);
        const double scale = round % 3 == 0 ? 1e-4 : 1.0;
        for (int k = 0; k < 3; ++k)
            QVERIFY2(std::fabs(D[4 * k].re - ref.values[k]) < 1e-13 * scale, qPrintable(QString("round %1").arg(round)));
        for (int k = 0; k < 9; ++k)
            QVERIFY2(std::fabs(V[k].re - ref.vectors[k]) < 1e-10, qPrintable(QString("round %1 element %2: %3 vs %4")
                                                                                   .arg(round).arg(k).arg(V[k].re).arg(ref.vectors[k])));
    }
}

void tst_MagnetometerCalibration::eigOfNonFiniteMatrix()
{
    for (double bad : {rtNaN, rtInf, rtMinusInf}) {
        Matrix3 m{1, 0, 0, 0, 1, 0, 0, 0, 1};
        // Index 5 is row 2, column 1, so the matrix also stops being symmetric.
        m[5] = bad;
        creal_T V[9];
        creal_T D[9];
        MagnetoMeterCalibration::eig(m.data(), V, D);
        // Every vector element and every diagonal eigenvalue must be NaN, and every other entry of
        // D exactly 0 with zero imaginary parts.
        for (int k = 0; k < 9; ++k) {
            QVERIFY(rtIsNaN(V[k].re));
            QCOMPARE(V[k].im, 0.0);
            QCOMPARE(D[k].im, 0.0);
            QVERIFY(k % 4 == 0 ? rtIsNaN(D[k].re) : D[k].re == 0.0);
        }
    }
}

void tst_MagnetometerCalibration::eigOfNonSymmetricMatrix()
{
    // A rotation about z by 0.5 rad and a stretch: eigenvalues 2, e^(+-0.5i).
    const double c = std::cos(0.5), s = std::sin(0.5);
    // The columns are (c, s, 0), (-s, c, 0) and (0, 0, 2): a rotation block in x and y, and 2 on
    // z.
    const Matrix3 m{c, s, 0, -s, c, 0, 0, 0, 2};
    creal_T V[9];
    creal_T D[9];
    MagnetoMeterCalibration::eig(m.data(), V, D);
    using C = std::complex<double>;
    std::vector<C> values;
    for (int k = 0; k < 3; ++k) {
        const C lambda(D[4 * k].re, D[4 * k].im);
        values.push_back(lambda);
        double norm = 0.0;
        for (int i = 0; i < 3; ++i) {
            const C vi(V[i + 3 * k].re, V[i + 3 * k].im);
            norm += std::norm(vi);
            C mv = 0.0;
            for (int j = 0; j < 3; ++j)
                mv += m[i + 3 * j] * C(V[j + 3 * k].re, V[j + 3 * k].im);
            // Each complex pair must satisfy M v = lambda v, with v of unit length.
            QVERIFY(std::abs(mv - vi * lambda) < 1e-13);
        }
        QVERIFY(std::fabs(norm - 1.0) < 1e-14);
    }
    // The three expected values lie far apart, so found reaches 3 only when each is matched once.
    int found = 0;
    for (const C& expected : {C(2.0, 0.0), C(c, s), C(c, -s)})
        for (const C& v : values)
            found += std::abs(v - expected) < 1e-14 ? 1 : 0;
    QCOMPARE(found, 3);
}

void tst_MagnetometerCalibration::noiseFreeEllipsoidIsRecovered_data()
{
    QTest::addColumn<double>("cx");
    QTest::addColumn<double>("cy");
    QTest::addColumn<double>("cz");
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("c");
    QTest::addColumn<Matrix3>("axes");
    QTest::newRow("rotated, offset") << 12.5 << -30.0 << 8.0 << 48.0 << 41.0 << 55.0 << rotation(0.4, -0.3, 0.8);
    QTest::newRow("axis aligned") << -5.0 << 2.0 << 20.0 << 30.0 << 45.0 << 38.0 << rotation(0, 0, 0);
    QTest::newRow("large offset") << 150.0 << -90.0 << 60.0 << 52.0 << 49.0 << 47.0 << rotation(-1.0, 0.5, 2.0);
    // Radii within 1 of each other make the fitted eigenvalues close.
    QTest::newRow("nearly a sphere") << 3.0 << 4.0 << -7.0 << 50.0 << 50.5 << 49.5 << rotation(0.7, 0.7, 0.7);
}

void tst_MagnetometerCalibration::noiseFreeEllipsoidIsRecovered()
{
    QFETCH(double, cx);
    QFETCH(double, cy);
    QFETCH(double, cz);
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, c);
    QFETCH(Matrix3, axes);
    const Ellipsoid truth{{cx, cy, cz}, {a, b, c}, axes};
    const Fit fit = calibrate(sampleEllipsoid(truth, 2000));
    // No noise-free sample is removed, so all 2000 remain.
    QCOMPARE(fit.remaining, 2000);
    compareWithTruth(fit, truth, 1e-9, 1e-9, 1e-9);
}

void tst_MagnetometerCalibration::noisyEllipsoidWithinNoise()
{
    const Ellipsoid truth{{20.0, -10.0, 35.0}, {45.0, 52.0, 40.0}, rotation(0.2, 0.9, -0.4)};
    const double noise = 0.3;
    // The fixed seed makes the noise, and so the tolerances' margin, repeatable.
    const Fit fit = calibrate(sampleEllipsoid(truth, 5000, noise, 7));
    // The centre comes out well within the noise; the algebraic fit biases the radii a little.
    compareWithTruth(fit, truth, noise / 3, noise, 1e-3);
}

void tst_MagnetometerCalibration::roundTripThroughAlgebraicForm()
{
    const Ellipsoid truth{{-4.0, 9.0, 1.5}, {35.0, 28.0, 31.0}, rotation(1.1, -0.2, 0.3)};
    const Samples s = sampleEllipsoid(truth, 500);
    const Fit fit = calibrate(s);
    const double* p = fit.algebraic;
    for (size_t i = 0; i < s.x.size(); ++i) {
        const double x = s.x[i], y = s.y[i], z = s.z[i];
        // Evaluates the fitted quadric at each sample, which must give 1 on the fitted surface.
        const double q = p[0] * x * x + p[1] * y * y + p[2] * z * z + 2 * p[3] * x * y + 2 * p[4] * x * z
            + 2 * p[5] * y * z + 2 * p[6] * x + 2 * p[7] * y + 2 * p[8] * z;
        QVERIFY(std::fabs(q - 1.0) < 1e-10);
    }
}

void tst_MagnetometerCalibration::originSamplesAreDeleted()
{
    const Ellipsoid truth{{10.0, 10.0, 10.0}, {40.0, 45.0, 50.0}, rotation(0.1, 0.2, 0.3)};
    Samples s = sampleEllipsoid(truth, 600);
    // The positions are taken before any insert. After the first two inserts the third lands at
    // index 600, two before the end.
    for (size_t at : {size_t(0), size_t(250), s.x.size()}) {
        s.x.insert(s.x.begin() + long(at), 0.0);
        s.y.insert(s.y.begin() + long(at), 0.0);
        // -0.0 equals 0.0, so this sample must also count as being at the origin.
        s.z.insert(s.z.begin() + long(at), -0.0);
    }
    // A sample with only one component 0 stays.
    s.x.push_back(0.0);
    s.y.push_back(truth.centre[1]);
    s.z.push_back(truth.centre[2] + truth.radii[2]);
    const Fit fit = calibrate(s);
    // 604 samples, less the three at the origin, leaves 601.
    QCOMPARE(fit.remaining, 601);
}

void tst_MagnetometerCalibration::farSamplesLeaveTheSecondFit()
{
    const Ellipsoid truth{{5.0, -5.0, 12.0}, {44.0, 47.0, 50.0}, rotation(0.5, 0.1, -0.6)};
    const Samples clean = sampleEllipsoid(truth, 3000);
    Samples spoiled = clean;
    // Ten samples 20 units outside the surface along a radial direction.
    for (int i = 0; i < 10; ++i) {
        // The outliers are copied from indices 0, 300, ..., 2700.
        const size_t k = size_t(i) * 300;
        const double dx = clean.x[k] - truth.centre[0], dy = clean.y[k] - truth.centre[1], dz = clean.z[k] - truth.centre[2];
        const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
        spoiled.x.push_back(clean.x[k] + 20.0 * dx / r);
        spoiled.y.push_back(clean.y[k] + 20.0 * dy / r);
        spoiled.z.push_back(clean.z[k] + 20.0 * dz / r);
    }
    const Fit fit = calibrate(spoiled);
    // All 3010 samples remain, so the outliers stay in the inputs.
    QCOMPARE(fit.remaining, 3010);
    // The first fit is pulled by the outliers; the second one only sees the surface.
    compareWithTruth(fit, truth, 1e-8, 1e-8, 1e-8);
}

void tst_MagnetometerCalibration::degenerateInput_data()
{
    QTest::addColumn<QVector<double>>("x");
    QTest::addColumn<QVector<double>>("y");
    QTest::addColumn<QVector<double>>("z");
    // Set for rows that end with no samples left, where the algebraic coefficients must be zero
    // and the centre, radii and axes all NaN.
    QTest::addColumn<bool>("algebraicZero");
    QTest::newRow("no samples") << QVector<double>{} << QVector<double>{} << QVector<double>{} << true;
    QTest::newRow("all samples at the origin") << QVector<double>(5, 0.0) << QVector<double>(5, 0.0)
                                               << QVector<double>(5, 0.0) << true;
    QTest::newRow("all samples equal") << QVector<double>(50, 3.0) << QVector<double>(50, -4.0)
                                       << QVector<double>(50, 12.0) << false;
    QVector<double> withNaN(40, 1.0);
    withNaN[17] = rtNaN;
    QTest::newRow("a NaN sample") << withNaN << QVector<double>(40, 2.0) << QVector<double>(40, 3.0) << false;
    QVector<double> withInf(40, 1.0);
    withInf[3] = rtInf;
    QTest::newRow("an infinite sample") << QVector<double>(40, 2.0) << withInf << QVector<double>(40, 3.0) << false;
}

void tst_MagnetometerCalibration::degenerateInput()
{
    QFETCH(QVector<double>, x);
    QFETCH(QVector<double>, y);
    QFETCH(QVector<double>, z);
    QFETCH(bool, algebraicZero);
    Samples s{std::vector<double>(x.begin(), x.end()), std::vector<double>(y.begin(), y.end()),
              std::vector<double>(z.begin(), z.end())};
    const Fit fit = calibrate(s);
    // Only rows with nothing left can be checked this exactly; the others only have their radii
    // checked.
    if (algebraicZero) {
        QCOMPARE(fit.remaining, 0);
        for (double p : fit.algebraic)
            QCOMPARE(p, 0.0);
        for (double c : fit.center)
            QVERIFY(rtIsNaN(c));
        for (double r : fit.radii)
            QVERIFY(rtIsNaN(r));
        for (double v : fit.axes)
            QVERIFY(rtIsNaN(v));
    } else {
        // No usable ellipsoid: no radius is a finite positive length.
        for (double r : fit.radii)
            QVERIFY2(rtIsNaN(r) || rtIsInf(r) || r == 0.0, qPrintable(QString::number(r)));
    }
}

void tst_MagnetometerCalibration::hyperboloidGivesZeroRadius()
{
    // x^2/30^2 + y^2/40^2 - z^2/20^2 = 1 around (2, 3, 4): one negative eigenvalue.
    Samples s;
    // A 40 by 20 grid: t goes around the waist, and u runs from -1 to 1 in 19 steps along the
    // sheet.
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 20; ++j) {
            const double t = 2 * M_PI * i / 40, u = -1.0 + 2.0 * j / 19;
            s.x.push_back(2 + 30 * std::cosh(u) * std::cos(t));
            s.y.push_back(3 + 40 * std::cosh(u) * std::sin(t));
            s.z.push_back(4 + 20 * std::sinh(u));
        }
    const Fit fit = calibrate(s);
    int zeros = 0;
    for (double r : fit.radii)
        zeros += r == 0.0 ? 1 : 0;
    // Exactly one radius is expected to be 0, and the other two not.
    QCOMPARE(zeros, 1);
}

// No application object is needed.
QTEST_APPLESS_MAIN(tst_MagnetometerCalibration)
#include "tst_magnetometercalibration.moc"
