/*
 * Tests the VeskaCounts kernel, which turns numbered acceleration samples into one count per
 * complete 2-s epoch, each tagged with the sample number where its epoch starts. One coefficient
 * block, m_coefficients, is first filled with 0xff bytes and then set up by VeskaCounts_initialize
 * in initTestCase, through m_sd, which points at it. Every later test runs the kernel through
 * run() with that shared state, so initTestCase must come first. The tests check the frequency
 * response of the coefficient tables and compare against golden reference cases. They also check
 * the epoch count rule, the effect of samples after the last epoch, the settled value for constant
 * input, and that runs never change the coefficients.
 */
#include "DSP/Kernels/VESKA/VeskaCounts.h"
#include "GoldenTable.h"
#include "KernelRecords.h"

#include <QtTest>

#include <cmath>
#include <complex>
#include <cstring>

namespace {

// run() leaves both vectors empty when either kernel output is not one-dimensional.
struct Output
{
    std::vector<double> sampleNrOut, counts;
};

// Gain of b/a at f Hz for 64 samples per second.
double gain(const double* b, int nb, const double* a, int na, double f)
{
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / 64.0);
    std::complex<double> num = 0.0, den = 0.0, power = 1.0;
    // Runs to the longer of the two lengths, so numerator and denominator may differ in size.
    // power is stepped in the increment, so term k uses z^k.
    for (int k = 0; k < std::max(nb, na); ++k, power *= z) {
        if (k < nb)
            num += b[k] * power;
        if (k < na)
            den += a[k] * power;
    }
    return std::abs(num) / std::abs(den);
}

} // namespace

class tst_VeskaCounts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void filterResponses();
    void golden_data();
    void golden();
    void epochs_data();
    void epochs();
    void uncountedTailChangesNothing();
    void constantInputSettlesToTheGainAtZeroHertz();
    void callsLeaveTheCoefficientsAlone();

private:
    Output run(const std::vector<double>& sampleNrIn, const std::vector<double>& acc, double fs);

    GoldenTable m_golden;
    VeskaCountsPersistentData m_coefficients;
    // Holds the address of m_coefficients, so the kernel reads and writes exactly the block the
    // tests inspect.
    VeskaCountsStackData m_sd{&m_coefficients};
};

// VeskaCounts_terminate follows every call; the persistent data in m_coefficients stays in place
// between calls.
Output tst_VeskaCounts::run(const std::vector<double>& sampleNrIn, const std::vector<double>& acc,
                                             double fs)
{
    KernelRecords records;
    Array_real_T* sampleNrOut = records.output(1);
    Array_real_T* counts = records.output(1);
    VeskaCounts(&m_sd, records.input(sampleNrIn), records.input(acc), fs, sampleNrOut, counts);
    VeskaCounts_terminate();
    if (sampleNrOut->numDimensions != 1 || counts->numDimensions != 1)
        return {};
    return {KernelRecords::values(sampleNrOut), KernelRecords::values(counts)};
}

void tst_VeskaCounts::initTestCase()
{
    // The non-zero fill means the tests see only values that initialize writes, not values left at
    // zero by construction.
    std::memset(&m_coefficients, 0xff, sizeof m_coefficients);
    VeskaCounts_initialize(&m_sd);
    QVERIFY2(m_golden.load("veskacounts.golden"), qPrintable(m_golden.error()));
}

// The gains the filter design promises, from the tables the kernel actually uses.
void tst_VeskaCounts::filterResponses()
{
    // The 129-tap Num table must be symmetric about tap 64, which makes it a linear-phase FIR
    // filter.
    const VeskaCountsPersistentData& c = m_coefficients;
    for (int k = 0; k < 129; ++k)
        QCOMPARE(c.Num[k], c.Num[128 - k]);
    const double one = 1.0;
    const auto highPass = [&](double f) { return gain(c.Num, 129, &one, 1, f); };
    const auto bandPass = [&](double f) { return gain(c.B, 17, c.A, 17, f); };
    const auto both = [&](double f) { return highPass(f) * bandPass(f); };

    QVERIFY(std::fabs(highPass(0) - 0.032) < 0.001);
    QVERIFY(std::fabs(highPass(0.34) - 0.5) < 0.005);
    QVERIFY(std::fabs(highPass(0.44) - 0.707) < 0.005);
    // Pass band from 0.5 Hz: the ripple must stay between 0.81 and 1.045.
    for (double f = 0.5; f <= 32.0; f += 0.01)
        QVERIFY2(highPass(f) > 0.81 && highPass(f) < 1.045, qPrintable(QString::number(f)));
    for (int f = 3; f <= 32; ++f)
        QVERIFY2(std::fabs(highPass(f) - 0.956) < 0.003, qPrintable(QString::number(f)));

    QVERIFY(std::fabs(bandPass(0) - 0.56) < 0.005);
    QVERIFY(std::fabs(bandPass(4) - 0.85) < 0.005);
    for (double f = 8.0; f <= 32.0; f += 0.01)
        QVERIFY2(bandPass(f) < 0.05, qPrintable(QString::number(f)));

    // peak and peakAt come from a first pass. from and to are the lowest and highest frequencies
    // at or above peak / √2. lowest is the minimum found below 1 Hz.
    struct Band
    {
        double peak = 0, peakAt = 0, from = 0, to = 0, lowest = 1e9, lowestAt = 0;
    };
    // Steps of 0.001 Hz over 0 ... 32 Hz: about 32001 evaluations per pass, and two passes.
    const auto band = [](const std::function<double(double)>& g) {
        Band b;
        for (double f = 0; f <= 32.0; f += 0.001)
            if (g(f) > b.peak) {
                b.peak = g(f);
                b.peakAt = f;
            }
        for (double f = 0; f <= 32.0; f += 0.001) {
            if (g(f) >= b.peak / std::sqrt(2.0)) {
                // from == 0 marks "not yet set", so the first frequency that reaches the limit
                // sets it, and each later one moves to.
                if (b.from == 0)
                    b.from = f;
                b.to = f;
            }
            if (f < 1.0 && g(f) < b.lowest) {
                b.lowest = g(f);
                b.lowestAt = f;
            }
        }
        return b;
    };
    const Band bp = band(bandPass);
    QVERIFY(std::fabs(bp.peak - 8.15) < 0.005 && std::fabs(bp.peakAt - 1.2) < 0.01);
    QVERIFY(std::fabs(bp.from - 0.88) < 0.005 && std::fabs(bp.to - 1.51) < 0.005);
    QVERIFY(std::fabs(bp.lowest - 0.50) < 0.005 && std::fabs(bp.lowestAt - 0.3) < 0.05);
    // The product of both filters must keep its peak near 1.23 Hz and a band of about 0.86 ...
    // 1.79 Hz.
    const Band combined = band(both);
    QVERIFY(std::fabs(combined.peak - 7.81) < 0.005 && std::fabs(combined.peakAt - 1.23) < 0.01);
    QVERIFY(std::fabs(combined.from - 0.86) < 0.005 && std::fabs(combined.to - 1.79) < 0.005);
}

void tst_VeskaCounts::golden_data()
{
    // Rows come from veskacounts.golden, loaded in initTestCase, so the file must load before this
    // runs.
    m_golden.addCaseRows();
}

void tst_VeskaCounts::golden()
{
    QFETCH(QString, name);
    const Output out =
        run(m_golden.values(name, "sampleNrIn"), m_golden.values(name, "acc"), m_golden.values(name, "fs").at(0));
    // Sample numbers must match exactly; only the counts get a tolerance.
    QCOMPARE(out.sampleNrOut, m_golden.values(name, "sampleNrOut"));
    // The reference filters sum their terms in another order.
    const QString counts = GoldenTable::mismatch(out.counts, m_golden.values(name, "Counts"), 1e-9);
    QVERIFY2(counts.isEmpty(), qPrintable(counts));
}

// An epoch is 2 × fs samples. An epoch starting at s gives a count only if s + 2·fs < n. So 128
// samples give none and 129 give one. With fs 32 and 300 samples the starts are 0, 64, 128 and
// 192, giving 4.
void tst_VeskaCounts::epochs_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<double>("fs");
    QTest::addColumn<int>("expected");
    QTest::newRow("no samples") << 0 << 64.0 << 0;
    QTest::newRow("128 samples give no count") << 128 << 64.0 << 0;
    QTest::newRow("129 samples give one count") << 129 << 64.0 << 1;
    QTest::newRow("257 samples give two counts") << 257 << 64.0 << 2;
    QTest::newRow("300 samples give two counts") << 300 << 64.0 << 2;
    QTest::newRow("fs 32 epochs are 64 samples") << 300 << 32.0 << 4;
    QTest::newRow("fs 0 gives nothing") << 300 << 0.0 << 0;
    QTest::newRow("negative fs gives nothing") << 300 << -64.0 << 0;
    QTest::newRow("NaN fs gives nothing") << 300 << double(NAN) << 0;
    QTest::newRow("infinite fs gives nothing") << 300 << double(INFINITY) << 0;
}

void tst_VeskaCounts::epochs()
{
    QFETCH(int, samples);
    QFETCH(double, fs);
    QFETCH(int, expected);
    std::vector<double> sampleNr, zero(size_t(samples), 0.0);
    for (int k = 0; k < samples; ++k)
        sampleNr.push_back(1000 + 3 * k);
    const Output out = run(sampleNr, zero, fs);
    QCOMPARE(int(out.counts.size()), expected);
    QCOMPARE(int(out.sampleNrOut.size()), expected);
    for (int i = 0; i < expected; ++i) {
        // Each count is tagged with the input sample number at its epoch start. For example, epoch
        // 1 at fs 64 gives 1000 + 3 × 128 = 1384. All-zero acceleration must give zero counts.
        QCOMPARE(out.sampleNrOut[i], sampleNr[size_t(i * 2 * fs)]);
        QCOMPARE(out.counts[i], 0.0);
    }
}

void tst_VeskaCounts::uncountedTailChangesNothing()
{
    // Samples after the last epoch start are not counted; the filters only look back.
    const std::vector<double> nr = m_golden.values("walking", "sampleNrIn");
    const std::vector<double> acc = m_golden.values("walking", "acc");
    // 300 and 257 samples both give two epochs, starting at 0 and 128.
    const Output full = run({nr.begin(), nr.begin() + 300}, {acc.begin(), acc.begin() + 300}, 64.0);
    const Output cut = run({nr.begin(), nr.begin() + 257}, {acc.begin(), acc.begin() + 257}, 64.0);
    QCOMPARE(full.counts, cut.counts);
    QCOMPARE(full.sampleNrOut, cut.sampleNrOut);
    // Unequal input lengths: the shorter decides.
    const Output uneven = run({nr.begin(), nr.begin() + 257}, {acc.begin(), acc.begin() + 300}, 64.0);
    QCOMPARE(uneven.counts, cut.counts);
}

// 64 × 120 = 7680 samples. The starts 128k with 128k + 128 < 7680 are k = 0 ... 58: 59 counts.
void tst_VeskaCounts::constantInputSettlesToTheGainAtZeroHertz()
{
    const int samples = 64 * 120;
    std::vector<double> nr, acc(samples, 1.0);
    for (int k = 0; k < samples; ++k)
        nr.push_back(k);
    const Output out = run(nr, acc, 64.0);
    QCOMPARE(int(out.counts.size()), 59);
    const double one = 1.0;
    // The settled count is taken as 129 times the product of both filters' gains at 0 Hz. The
    // first count must exceed five times that, which shows the start-up transient.
    const double settled = 129 * gain(m_coefficients.Num, 129, &one, 1, 0)
        * gain(m_coefficients.B, 17, m_coefficients.A, 17, 0);
    QVERIFY2(std::fabs(out.counts.back() - settled) < 1e-6 * settled, qPrintable(QString::number(out.counts.back())));
    QVERIFY2(out.counts.front() > 5 * settled, qPrintable(QString::number(out.counts.front())));
}

void tst_VeskaCounts::callsLeaveTheCoefficientsAlone()
{
    // Compares every byte of the block before and after a full run.
    const VeskaCountsPersistentData before = m_coefficients;
    run(m_golden.values("walking", "sampleNrIn"), m_golden.values("walking", "acc"), 64.0);
    QVERIFY(std::memcmp(&before, &m_coefficients, sizeof before) == 0);
}

QTEST_APPLESS_MAIN(tst_VeskaCounts)
#include "tst_veskacounts.moc"
