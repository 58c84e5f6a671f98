/*
 * Tests the calculateSpeed kernel, which turns X and Y position samples and a sample rate into a
 * speed series V and a heading series A in degrees. Each test builds positions from the golden
 * table, a straight line or a constant, and passes them through run(), which brackets the kernel
 * call with its initialize and terminate calls and copies both output records into plain vectors.
 * The checks cover output length, values along straight runs, exact headings on the axes, and how
 * zero motion and a NaN affect the results. The golden table is loaded once in initTestCase and
 * supplies both the case rows and the expected values.
 */
#include "DSP/Kernels/Football/CalculateSpeed/calculateSpeed.h"
#include "DSP/Kernels/KernelNumerics.h"
#include "GoldenTable.h"
#include "KernelRecords.h"

#include <QtTest>

#include <cmath>

namespace {

// Speed and heading from one kernel call; oneDimensional is true only when both output records
// came back with one dimension.
struct Result
{
    std::vector<double> V, A;
    bool oneDimensional = false;
};

// The records object owns every input and output buffer, so the values are copied out before it is
// destroyed on return; initialize must come before the kernel call and terminate after it.
Result run(const std::vector<double>& X, const std::vector<double>& Y, double sf)
{
    KernelRecords records;
    Array_real_T* V = records.output(1);
    Array_real_T* A = records.output(1);
    calculateSpeed_initialize();
    calculateSpeed(records.input(X), records.input(Y), sf, V, A);
    calculateSpeed_terminate();
    return {KernelRecords::values(V), KernelRecords::values(A), V->numDimensions == 1 && A->numDimensions == 1};
}

// n positions moving by (dx, dy) per sample from the origin.
void line(int n, double dx, double dy, std::vector<double>& X, std::vector<double>& Y)
{
    X.clear();
    Y.clear();
    for (int k = 0; k < n; ++k) {
        // Each position is k times the step rather than a running sum, so every sample lies
        // exactly on the line with no build-up of rounding error.
        X.push_back(k * dx);
        Y.push_back(k * dy);
    }
}

} // namespace

class tst_CalculateSpeed : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void golden_data();
    void golden();
    void blockLength_data();
    void blockLength();
    void straightRuns_data();
    void straightRuns();
    void exactHeadings_data();
    void exactHeadings();
    void standingStill();
    void nanSpoilsTheBlock();

private:
    GoldenTable m_golden;
};

void tst_CalculateSpeed::initTestCase()
{
    // If the table fails to load, the whole test case stops here, because every golden row depends
    // on it.
    QVERIFY2(m_golden.load("calculatespeed.golden"), qPrintable(m_golden.error()));
}

void tst_CalculateSpeed::golden_data()
{
    m_golden.addCaseRows();
}

void tst_CalculateSpeed::golden()
{
    QFETCH(QString, name);
    const Result result =
        run(m_golden.values(name, "X"), m_golden.values(name, "Y"), m_golden.values(name, "sf").at(0));
    QVERIFY(result.oneDimensional);
    const QString speed = GoldenTable::mismatch(result.V, m_golden.values(name, "V"), 1e-12);
    QVERIFY2(speed.isEmpty(), qPrintable("V: " + speed));
    // Cases without an A column check only the speed.
    if (m_golden.has(name, "A")) {
        const QString heading = GoldenTable::mismatch(result.A, m_golden.values(name, "A"), 1e-12);
        QVERIFY2(heading.isEmpty(), qPrintable("A: " + heading));
    }
}

void tst_CalculateSpeed::blockLength_data()
{
    QTest::addColumn<int>("positions");
    QTest::addColumn<int>("expected");
    QTest::newRow("no positions give nothing") << 0 << 0;
    QTest::newRow("one position gives nothing") << 1 << 0;
    // Together these rows expect one value fewer than there are positions, and no values at all
    // below 17 positions.
    QTest::newRow("16 positions are too few to extend") << 16 << 0;
    QTest::newRow("17 positions give 16 values") << 17 << 16;
    QTest::newRow("100 positions give 99 values") << 100 << 99;
}

void tst_CalculateSpeed::blockLength()
{
    QFETCH(int, positions);
    QFETCH(int, expected);
    std::vector<double> X, Y;
    line(positions, 0.3, 0.4, X, Y);
    const Result result = run(X, Y, 20.0);
    QVERIFY(result.oneDimensional);
    QCOMPARE(int(result.V.size()), expected);
    QCOMPARE(int(result.A.size()), expected);

    // Unequal lengths: the shorter coordinate decides.
    Y.resize(Y.size() / 2);
    const Result uneven = run(X, Y, 20.0);
    // For 100 positions, Y is cut to 50, so 49 values are expected; for 17 positions, Y is cut to
    // 8, so none are expected.
    QCOMPARE(uneven.V.size(), Y.size() >= 17 ? Y.size() - 1 : size_t(0));
}

void tst_CalculateSpeed::straightRuns_data()
{
    QTest::addColumn<double>("dx");
    QTest::addColumn<double>("dy");
    QTest::addColumn<double>("sf");
    QTest::addColumn<double>("speed");
    QTest::addColumn<double>("heading");
    // A step of 1 per sample at 20 Hz is 20 per second, which is 72 after the factor 3.6; a step
    // of (0.3, 0.4) is 0.5 per sample, which gives 36; 0.5 at 10 Hz gives 18.
    QTest::newRow("1 per sample along y at 20 Hz is 72 km/h heading 90") << 0.0 << 1.0 << 20.0 << 72.0 << 90.0;
    QTest::newRow("along -y heads 270") << 0.0 << -1.0 << 20.0 << 72.0 << 270.0;
    // Each heading is atan2 mapped into 0 to 360 degrees, so the quadrant decides whether it is
    // added to or subtracted from 180 or 360.
    QTest::newRow("first quadrant") << 0.3 << 0.4 << 20.0 << 36.0 << std::atan2(0.4, 0.3) * 180 / M_PI;
    QTest::newRow("second quadrant") << -0.3 << 0.4 << 20.0 << 36.0 << 180 - std::atan2(0.4, 0.3) * 180 / M_PI;
    QTest::newRow("third quadrant") << -0.3 << -0.4 << 20.0 << 36.0 << 180 + std::atan2(0.4, 0.3) * 180 / M_PI;
    QTest::newRow("fourth quadrant") << 0.3 << -0.4 << 20.0 << 36.0 << 360 - std::atan2(0.4, 0.3) * 180 / M_PI;
    QTest::newRow("the rate scales the speed, not the filter") << 0.5 << 0.0 << 10.0 << 18.0 << 0.0;
}

void tst_CalculateSpeed::straightRuns()
{
    QFETCH(double, dx);
    QFETCH(double, dy);
    QFETCH(double, sf);
    QFETCH(double, speed);
    QFETCH(double, heading);
    std::vector<double> X, Y;
    line(1000, dx, dy, X, Y);
    const Result result = run(X, Y, sf);
    QCOMPARE(result.V.size(), size_t(999));
    // Both coordinates pass the same linear filter, so the heading holds along the whole run;
    // the speed settles once the end transients (two filter passes each) have died away.
    for (size_t i = 0; i < result.A.size(); ++i)
        QVERIFY2(std::fabs(result.A[i] - heading) < 1e-6,
                 qPrintable(QString("A[%1] = %2").arg(i).arg(result.A[i], 0, 'g', 17)));
    // Skips 300 values at each end, where the filter transients still affect the speed.
    for (size_t i = 300; i + 300 < result.V.size(); ++i)
        QVERIFY2(std::fabs(result.V[i] - speed) < 1e-3,
                 qPrintable(QString("V[%1] = %2").arg(i).arg(result.V[i], 0, 'g', 17)));
}

void tst_CalculateSpeed::exactHeadings_data()
{
    QTest::addColumn<double>("dx");
    QTest::addColumn<double>("dy");
    QTest::addColumn<double>("heading");
    QTest::newRow("dx 0 and dy > 0 give 90") << 0.0 << 1.0 << 90.0;
    QTest::newRow("dx 0 and dy < 0 give 270") << 0.0 << -1.0 << 270.0;
    QTest::newRow("dy 0 and dx > 0 give 0") << 1.0 << 0.0 << 0.0;
    // arctan(-0) is -0, which none of the quadrant rules moves.
    QTest::newRow("dy 0 and dx < 0 give -0, not 180") << -1.0 << 0.0 << -0.0;
}

void tst_CalculateSpeed::exactHeadings()
{
    QFETCH(double, dx);
    QFETCH(double, dy);
    QFETCH(double, heading);
    // A coordinate that stays 0 stays exactly 0 through the filter.
    std::vector<double> X, Y;
    line(60, dx, dy, X, Y);
    const Result result = run(X, Y, 20.0);
    // 60 positions give 59 headings.
    QCOMPARE(result.A.size(), size_t(59));
    for (double a : result.A) {
        QCOMPARE(a, heading);
        // QCOMPARE counts -0.0 and 0.0 as equal, so the sign bit is checked separately to tell the
        // dx < 0 row apart from the dx > 0 row.
        QCOMPARE(std::signbit(a), std::signbit(heading));
    }
}

void tst_CalculateSpeed::standingStill()
{
    const std::vector<double> zero(40, 0.0);
    const Result result = run(zero, zero, 20.0);
    // With no motion the speed is exactly zero, while every heading is expected to be NaN.
    QCOMPARE(result.V, std::vector<double>(39, 0.0));
    QCOMPARE(result.A.size(), size_t(39));
    for (double a : result.A)
        QVERIFY(std::isnan(a));
}

void tst_CalculateSpeed::nanSpoilsTheBlock()
{
    std::vector<double> X, Y;
    line(80, 0.3, 0.4, X, Y);
    // A single NaN halfway through X is expected to turn every speed value into NaN, not just the
    // ones near index 50.
    X[50] = rtNaN;
    const Result result = run(X, Y, 20.0);
    QCOMPARE(result.V.size(), size_t(79));
    for (double v : result.V)
        QVERIFY(std::isnan(v));
}

QTEST_APPLESS_MAIN(tst_CalculateSpeed)
#include "tst_calculatespeed.moc"
