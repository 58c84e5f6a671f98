/*
 * Tests the compensateMagnetoMeter kernel, which maps three-axis samples through an ellipsoid's
 * centre, radii and axes. The table cases check single samples by hand, and the last test feeds it
 * the centre, radii and axes that magnetometerCalibration fitted from generated points.
 * compensate() splits the samples into per-axis inputs, runs the kernel between its initialize and
 * terminate calls, and copies the results back only when all three outputs are 1 x n row records.
 * sameValue treats two NaNs as equal, so table rows can expect NaN.
 */
#include "DSP/Kernels/KernelNumerics.h"
#include "DSP/Kernels/MagnetoMeterCalibration/magnetometerCalibration.h"
#include "DSP/Kernels/MagnetoMeterCompensation/compensateMagnetoMeter.h"
#include "KernelRecords.h"

#include <QtTest>

#include <array>
#include <cmath>
#include <vector>

using Vector3 = std::array<double, 3>;
using Matrix3 = std::array<double, 9>; // column-major

Q_DECLARE_METATYPE(Vector3)
Q_DECLARE_METATYPE(Matrix3)

namespace {

const Matrix3 kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

struct Result
{
    // One compensated (x, y, z) per input sample; empty if the output shape check failed.
    std::vector<Vector3> samples;
    // True only when all three outputs are two-dimensional, one row high and as wide as the input.
    bool rowVectors = false;
};

Result compensate(const std::vector<Vector3>& in, const Vector3& centre, const Vector3& radii, const Matrix3& axes)
{
    std::vector<double> axis[3];
    for (const Vector3& v : in)
        for (int a = 0; a < 3; ++a)
            axis[a].push_back(v[a]);
    KernelRecords records;
    Array_real_T* out[3] = {records.output(2), records.output(2), records.output(2)};
    compensateMagnetoMeter_initialize();
    compensateMagnetoMeter(records.input(axis[0]), records.input(axis[1]), records.input(axis[2]), centre.data(),
                           radii.data(), axes.data(), out[0], out[1], out[2]);
    compensateMagnetoMeter_terminate();
    Result result;
    result.rowVectors = true;
    for (const Array_real_T* o : out)
        result.rowVectors = result.rowVectors && o->numDimensions == 2 && o->size[0] == 1
            && o->size[1] == int32_t(in.size());
    // Samples are read only after every output has passed the shape check, so a bad record is
    // never indexed.
    for (size_t k = 0; k < in.size() && result.rowVectors; ++k)
        result.samples.push_back({out[0]->data[k], out[1]->data[k], out[2]->data[k]});
    return result;
}

bool sameValue(double a, double b)
{
    // Absolute tolerance of 1e-12; NaN matches only NaN.
    return (rtIsNaN(a) && rtIsNaN(b)) || std::fabs(a - b) < 1e-12;
}

} // namespace

class tst_CompensateMagnetoMeter : public QObject
{
    Q_OBJECT
private slots:
    void compensation_data();
    void compensation();
    void noSamples();
    void calibratedEllipsoidBecomesSphere();
};

void tst_CompensateMagnetoMeter::compensation_data()
{
    QTest::addColumn<Vector3>("sample");
    QTest::addColumn<Vector3>("centre");
    QTest::addColumn<Vector3>("radii");
    QTest::addColumn<Matrix3>("axes");
    QTest::addColumn<Vector3>("expected");
    const double nan = rtNaN;
    QTest::newRow("equal radii only remove the centre")
        << Vector3{10, -20, 30} << Vector3{1, 2, 3} << Vector3{5, 5, 5} << kIdentity << Vector3{9, -22, 27};
    // Sample minus centre is (9, -22, 27); each component is scaled by the smallest radius over
    // its own, 2/2, 2/4 and 2/8, giving (9, -11, 6.75).
    QTest::newRow("radii 2, 4, 8 keep x, halve y, quarter z")
        << Vector3{10, -20, 30} << Vector3{1, 2, 3} << Vector3{2, 4, 8} << kIdentity << Vector3{9, -11, 6.75};
    QTest::newRow("a NaN radius makes the sample NaN")
        << Vector3{10, -20, 30} << Vector3{1, 2, 3} << Vector3{nan, 4, 8} << kIdentity << Vector3{nan, nan, nan};
    QTest::newRow("sample at the centre gives zero")
        << Vector3{1, 2, 3} << Vector3{1, 2, 3} << Vector3{2, 4, 8} << kIdentity << Vector3{0, 0, 0};
    QTest::newRow("sample at the centre gives zero even for a zero radius")
        << Vector3{1, 2, 3} << Vector3{1, 2, 3} << Vector3{0, 4, 8} << kIdentity << Vector3{0, 0, 0};
    QTest::newRow("a zero radius makes the sample NaN")
        << Vector3{10, -20, 30} << Vector3{1, 2, 3} << Vector3{0, 4, 8} << kIdentity << Vector3{nan, nan, nan};
    QTest::newRow("a NaN component spoils its whole sample")
        << Vector3{nan, -20, 30} << Vector3{1, 2, 3} << Vector3{2, 4, 8} << kIdentity << Vector3{nan, nan, nan};
    // Axes swapped: radius 2 along z, 4 along x, 8 along y.
    const Matrix3 swapped{0, 0, 1, 1, 0, 0, 0, 1, 0};
    // With the swapped axes, x is scaled by 2/4, y by 2/8 and z by 2/2, so (4, 8, 2) becomes (2,
    // 2, 2).
    QTest::newRow("axes decide which component is scaled")
        << Vector3{4, 8, 2} << Vector3{0, 0, 0} << Vector3{2, 4, 8} << swapped << Vector3{2, 2, 2};
}

void tst_CompensateMagnetoMeter::compensation()
{
    QFETCH(Vector3, sample);
    QFETCH(Vector3, centre);
    QFETCH(Vector3, radii);
    QFETCH(Matrix3, axes);
    QFETCH(Vector3, expected);
    // The sample travels with a neighbour that must not be disturbed by it.
    const Result result = compensate({sample, centre}, centre, radii, axes);
    QVERIFY(result.rowVectors);
    for (int k = 0; k < 3; ++k) {
        QVERIFY2(sameValue(result.samples[0][k], expected[k]),
                 qPrintable(QString("component %1: %2 vs %3").arg(k).arg(result.samples[0][k]).arg(expected[k])));
        QCOMPARE(result.samples[1][k], 0.0);
    }
}

void tst_CompensateMagnetoMeter::noSamples()
{
    // Even with no samples, the kernel must return three row records, each 1 x 0.
    const Result result = compensate({}, {0, 0, 0}, {1, 1, 1}, kIdentity);
    QVERIFY(result.rowVectors); // three 1 x 0 records
    QVERIFY(result.samples.empty());
}

void tst_CompensateMagnetoMeter::calibratedEllipsoidBecomesSphere()
{
    // Samples on a rotated, offset ellipsoid, calibrated and compensated: a sphere of the
    // smallest radius around the origin.
    const double radii[3] = {40.0, 55.0, 47.0};
    const double centre[3] = {12.0, -7.0, 30.0};
    const double c = std::cos(0.6), s = std::sin(0.6);
    // Columns of an orthonormal rotation: a turn of 0.6 rad about z combined with a tilt whose
    // cosine is 0.8 and sine 0.6.
    const Matrix3 axes{c, s, 0, -s * 0.8, c * 0.8, 0.6, s * 0.6, -c * 0.6, 0.8};
    std::vector<Vector3> samples;
    const int count = 1500;
    for (int i = 0; i < count; ++i) {
        const double h = 1.0 - 2.0 * (i + 0.5) / count;
        const double ring = std::sqrt(1.0 - h * h);
        const double phi = M_PI * (3.0 - std::sqrt(5.0)) * i;
        const double u[3] = {ring * std::cos(phi), ring * std::sin(phi), h};
        Vector3 p;
        for (int r = 0; r < 3; ++r) {
            p[r] = centre[r];
            for (int k = 0; k < 3; ++k)
                p[r] += axes[r + 3 * k] * radii[k] * u[k];
        }
        samples.push_back(p);
    }
    std::vector<double> axis[3];
    for (const Vector3& v : samples)
        for (int a = 0; a < 3; ++a)
            axis[a].push_back(v[a]);
    KernelRecords records;
    Vector3 eCentre, eRadii;
    Matrix3 eAxes;
    // Required by the kernel's signature; the test does not check it.
    double algebraic[9];
    magnetometerCalibration_initialize();
    magnetometerCalibration(records.input(axis[0]), records.input(axis[1]), records.input(axis[2]), eCentre.data(),
                            eRadii.data(), eAxes.data(), algebraic);

    const Result result = compensate(samples, eCentre, eRadii, eAxes);
    QVERIFY(result.rowVectors);
    for (const Vector3& v : result.samples) {
        const double r = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Every compensated sample must lie at the smallest radius, 40, from the origin, to within
        // 1e-8.
        QVERIFY2(std::fabs(r - 40.0) < 1e-8, qPrintable(QString::number(r, 'g', 17)));
    }
}

QTEST_APPLESS_MAIN(tst_CompensateMagnetoMeter)
#include "tst_compensatemagnetometer.moc"
