/*
 * Checks the dynamicMagCompensation kernel, which takes three axis signals and writes three
 * compensated ones. compensate() wraps the axes as kernel inputs, reads the outputs only when all
 * three are one-dimensional, and empties its result if the kernel changed any input bit. Test
 * signals come from spiral(), a field of fixed strength turned through many directions, with
 * offsets, drift and outliers added. The cases expect constant and jumping offsets to be removed,
 * the last sample compensated like its neighbour, outliers compensated but not fitted, degenerate
 * input turned into zeros, and one set of output records reused across calls of different lengths.
 */
#include "DSP/Kernels/DynamicMagCompensation/dynamicMagCompensation.h"
#include "DSP/Kernels/KernelNumerics.h"
#include "KernelRecords.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct Signal
{
    std::vector<double> x, y, z;
    // All three axes have the same length, so x stands for it.
    size_t size() const { return x.size(); }
};

// A field of the given strength whose direction spirals once from +z to -z over the samples,
// as a sensor turned slowly through its orientations sees it.
Signal spiral(size_t count, double field, double turns = 6.0)
{
    Signal s;
    for (size_t i = 0; i < count; ++i) {
        // t runs over (0, 1) without touching the ends, and acos(1 − 2t) takes theta from near 0
        // to near pi. So z goes from +field toward −field while phi makes `turns` revolutions, and
        // every sample keeps magnitude field.
        const double t = (i + 0.5) / count;
        const double theta = std::acos(1.0 - 2.0 * t);
        const double phi = 2.0 * M_PI * turns * t;
        s.x.push_back(field * std::sin(theta) * std::cos(phi));
        s.y.push_back(field * std::sin(theta) * std::sin(phi));
        s.z.push_back(field * std::cos(theta));
    }
    return s;
}

struct Output
{
    std::vector<double> x, y, z;
    double norm(size_t k) const { return std::sqrt(x[k] * x[k] + y[k] * y[k] + z[k] * z[k]); }
};

Output compensate(const Signal& s)
{
    KernelRecords records;
    const Array_real_T* x = records.input(s.x);
    const Array_real_T* y = records.input(s.y);
    const Array_real_T* z = records.input(s.z);
    Array_real_T* xOut = records.output(1);
    Array_real_T* yOut = records.output(1);
    Array_real_T* zOut = records.output(1);
    dynamicMagCompensation(x, y, z, xOut, yOut, zOut);
    Output out;
    // Any output that is not one-dimensional leaves all three vectors empty, which the callers'
    // size checks catch.
    if (xOut->numDimensions == 1 && yOut->numDimensions == 1 && zOut->numDimensions == 1) {
        out.x = KernelRecords::values(xOut);
        out.y = KernelRecords::values(yOut);
        out.z = KernelRecords::values(zOut);
    }
    // The inputs are read only (compared bit for bit, NaN included).
    const size_t bytes = s.size() * sizeof(double);
    // memcmp wants real pointers even for no bytes, and empty inputs have none.
    if (bytes > 0 && (std::memcmp(x->data, s.x.data(), bytes) != 0 || std::memcmp(y->data, s.y.data(), bytes) != 0
        || std::memcmp(z->data, s.z.data(), bytes) != 0))
        out = Output{};
    return out;
}

} // namespace

class tst_DynamicMagCompensation : public QObject
{
    Q_OBJECT
private slots:
    void noSamples();
    void drifterWithJumps_data();
    void drifterWithJumps();
    void lastSampleIsCompensated_data();
    void lastSampleIsCompensated();
    void axisOutlierIsCompensatedButNotFitted();
    void degenerateSegmentsGiveZero_data();
    void degenerateSegmentsGiveZero();
    void outputsAreReusedAcrossChunks();
};

void tst_DynamicMagCompensation::noSamples()
{
    const Output out = compensate(Signal{});
    QVERIFY(out.x.empty() && out.y.empty() && out.z.empty());
}

void tst_DynamicMagCompensation::drifterWithJumps_data()
{
    QTest::addColumn<double>("drift");
    QTest::addColumn<double>("tolerance");
    QTest::newRow("constant offsets are removed") << 0.0 << 1e-9;
    QTest::newRow("offsets drifting by 1 are removed within the drift") << 1.0 << 1.0;
}

void tst_DynamicMagCompensation::drifterWithJumps()
{
    QFETCH(double, drift);
    QFETCH(double, tolerance);
    // Offset jumps that move the field magnitude by about 85, while every magnitude stays
    // within 100 of the mean and every axis within 100 of its segment's mean.
    const double field = 30.0;
    const size_t length = 6000;
    // Three segments of 6000 samples each, offset by (0, 0, 0), (110, 0, 0) and (−5, 8, 3).
    const double offsets[3][3] = {{0.0, 0.0, 0.0}, {110.0, 0.0, 0.0}, {-5.0, 8.0, 3.0}};
    const Signal turn = spiral(length, field);
    Signal s;
    for (const auto& o : offsets)
        for (size_t i = 0; i < length; ++i) {
            // d grows from 0 to just under drift across each segment; it is added to x and
            // subtracted from y.
            const double d = drift * double(i) / length; // slow drift along x and y
            s.x.push_back(turn.x[i] + o[0] + d);
            s.y.push_back(turn.y[i] + o[1] - d);
            s.z.push_back(turn.z[i] + o[2]);
        }
    const Output out = compensate(s);
    QCOMPARE(out.x.size(), s.size());
    // Away from the jumps every sample is the field alone (within the drift).
    for (size_t seg = 0; seg < 3; ++seg)
        for (size_t i = 200; i < length - 10; ++i) {
            const size_t k = seg * length + i;
            const double err = std::max({std::fabs(out.x[k] - turn.x[i]), std::fabs(out.y[k] - turn.y[i]),
                                         std::fabs(out.z[k] - turn.z[i])});
            QVERIFY2(err < tolerance, qPrintable(QString("segment %1 sample %2 off by %3").arg(seg).arg(i).arg(err)));
        }
}

void tst_DynamicMagCompensation::lastSampleIsCompensated_data()
{
    QTest::addColumn<double>("field");
    QTest::addColumn<int>("count");
    QTest::newRow("field 40, 500 samples") << 40.0 << 500;
    QTest::newRow("field 40, 126 samples") << 40.0 << 126;
    QTest::newRow("field 10, one segment") << 10.0 << 500;
    QTest::newRow("field 80, boundary near the start") << 80.0 << 3000;
}

void tst_DynamicMagCompensation::lastSampleIsCompensated()
{
    QFETCH(double, field);
    QFETCH(int, count);
    // The field turns about the origin, so the compensated samples keep the field strength.
    const Signal s = spiral(size_t(count), field, 1.0);
    const Output out = compensate(s);
    QCOMPARE(out.x.size(), s.size());
    const size_t last = s.size() - 1;
    QVERIFY2(std::fabs(out.norm(last) - field) < 1e-6 * field,
             qPrintable(QString("last sample %1 instead of %2").arg(out.norm(last)).arg(field)));
    // The last sample shares its segment's centre with its neighbour.
    QVERIFY(std::fabs((s.x[last] - out.x[last]) - (s.x[last - 1] - out.x[last - 1])) < 1e-9);
    // The first 150 samples are skipped when there are more than 150, so the 126-sample case
    // checks every sample.
    for (size_t k = s.size() > 150 ? 150 : 0; k < s.size(); ++k)
        QVERIFY2(std::fabs(out.norm(k) - field) < 1e-6 * field, qPrintable(QString("sample %1").arg(k)));
}

void tst_DynamicMagCompensation::axisOutlierIsCompensatedButNotFitted()
{
    Signal s = spiral(2000, 30.0, 3.0);
    for (size_t k = 0; k < s.size(); ++k) {
        s.x[k] += 7.0;
        s.y[k] -= 4.0;
    }
    s.x[1000] += 150.0; // 100 or more off the segment's mean: left out of the fit
    s.z[1500] += 250.0; // also a magnitude outlier
    const Output out = compensate(s);
    QCOMPARE(out.x.size(), s.size());
    // Sample 999 and the outlier at 1000 are both shifted by the fitted x offset of 7, so the
    // outlier is compensated like its neighbours.
    QVERIFY(std::fabs(out.x[999] - (s.x[999] - 7.0)) < 1e-9);
    QVERIFY(std::fabs(out.x[1000] - (s.x[1000] - 7.0)) < 1e-9);
    // z carries no offset, so its outlier comes through unchanged, and y at the same sample still
    // gets its 4 added back.
    QVERIFY(std::fabs(out.z[1500] - s.z[1500]) < 1e-9);
    QVERIFY(std::fabs(out.y[1500] - (s.y[1500] + 4.0)) < 1e-9);
}

void tst_DynamicMagCompensation::degenerateSegmentsGiveZero_data()
{
    QTest::addColumn<double>("badValue");
    QTest::addColumn<int>("count");
    QTest::newRow("one sample") << 0.0 << 1;
    // Constant axes, whether 300 samples or one, give zero output throughout.
    QTest::newRow("all samples equal") << 0.0 << 300;
    QTest::newRow("a NaN sample") << double(rtNaN) << 300;
}

void tst_DynamicMagCompensation::degenerateSegmentsGiveZero()
{
    QFETCH(double, badValue);
    QFETCH(int, count);
    Signal s;
    s.x.assign(size_t(count), 3.0);
    s.y.assign(size_t(count), -2.0);
    s.z.assign(size_t(count), 9.0);
    // Only the NaN row alters the signal, setting one y sample in the middle.
    if (rtIsNaN(badValue))
        s.y[size_t(count) / 2] = badValue;
    const Output out = compensate(s);
    QCOMPARE(out.x.size(), s.size());
    for (size_t k = 0; k < s.size(); ++k) {
        QCOMPARE(out.x[k], 0.0);
        QCOMPARE(out.y[k], 0.0);
        QCOMPARE(out.z[k], 0.0);
    }
}

void tst_DynamicMagCompensation::outputsAreReusedAcrossChunks()
{
    KernelRecords outputs;
    // One set of output records serves every call, while the inputs are fresh for each chunk.
    Array_real_T* out[3] = {outputs.output(1), outputs.output(1), outputs.output(1)};
    // Initialized once for the whole sequence of calls and terminated after it.
    dynamicMagCompensation_initialize();
    // The lengths grow, shrink to 40 and then 0, then grow past the first. Each output must report
    // exactly the new length, with allocated room at least as large.
    for (int count : {1000, 40, 0, 3000}) {
        const Signal s = spiral(size_t(count), 25.0, 2.0);
        KernelRecords inputs;
        dynamicMagCompensation(inputs.input(s.x), inputs.input(s.y), inputs.input(s.z), out[0], out[1], out[2]);
        for (const Array_real_T* o : out) {
            QCOMPARE(o->numDimensions, 1);
            QCOMPARE(o->size[0], count);
            QVERIFY(o->allocatedSize >= count);
        }
    }
    dynamicMagCompensation_terminate();
}

QTEST_APPLESS_MAIN(tst_DynamicMagCompensation)
#include "tst_dynamicmagcompensation.moc"
