/*
 * Tests the step kernel by feeding it synthetic acceleration blocks and checking how many steps it
 * counts per epoch and which sample number it reports for each epoch. Each impulse is placed so
 * that, after the high-pass filter, its peak lands at a chosen 1-based position. Epochs are 128
 * samples long, and a block of n samples gives (n - 1) / 128 of them. One persistent tap block is
 * initialised once in initTestCase and reaches every VeskaSteps call through m_sd, so each test
 * depends on that first step. A second test checks that the taps equal the counts kernel's and
 * that the epoch numbers agree with the counts golden table.
 */
#include "DSP/Kernels/VESKA/VeskaCounts.h"
#include "DSP/Kernels/VESKA/VeskaSteps.h"
#include "GoldenTable.h"
#include "KernelRecords.h"

#include <QtTest>

#include <cstring>

namespace {

// The kernel's two outputs copied into plain vectors. Both are empty when run() finds an output
// that is not one-dimensional.
struct Output
{
    std::vector<double> sampleNrOut, steps;
};

// The high-pass turns an impulse at position q into a peak of 0.99 times its height at
// position q + 64, with small negative values around it.
constexpr int kFilterDelay = 64;

} // namespace

class tst_VeskaSteps : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void stepsPerEpoch_data();
    void stepsPerEpoch();
    void sharesTheCountsEpochsAndTaps();

private:
    // Runs the kernel once on the given block and returns its outputs, or an empty Output when
    // either output has a different shape.
    Output run(const std::vector<double>& sampleNrIn, const std::vector<double>& acc, double fs);

    // Filter state that every call shares. It is filled by VeskaSteps_initialize in initTestCase
    // and must not be reset between tests.
    VeskaStepsPersistentData m_taps;
    // Holds the address of m_taps. That address stays valid because both members live as long as
    // the test object.
    VeskaStepsStackData m_sd{&m_taps};
};

Output tst_VeskaSteps::run(const std::vector<double>& sampleNrIn, const std::vector<double>& acc, double fs)
{
    KernelRecords records;
    Array_real_T* sampleNrOut = records.output(1);
    Array_real_T* steps = records.output(1);
    // The shared m_sd is passed in, so this call uses the taps set in initTestCase.
    VeskaSteps(&m_sd, records.input(sampleNrIn), records.input(acc), fs, sampleNrOut, steps);
    // A wrong shape yields empty vectors, so the comparisons that follow fail instead of reading
    // an unexpected layout.
    if (sampleNrOut->numDimensions != 1 || steps->numDimensions != 1)
        return {};
    return {KernelRecords::values(sampleNrOut), KernelRecords::values(steps)};
}

void tst_VeskaSteps::initTestCase()
{
    VeskaSteps_initialize(&m_sd);
}

void tst_VeskaSteps::stepsPerEpoch_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<QVector<int>>("peaks"); // positions of the filtered peaks, from 1
    QTest::addColumn<double>("height");      // of the impulses
    QTest::addColumn<QVector<double>>("expected");
    QTest::newRow("128 samples give no epoch") << 128 << QVector<int>{100} << 0.6 << QVector<double>{};
    QTest::newRow("129 samples give one epoch") << 129 << QVector<int>{100} << 0.6 << QVector<double>{1};
    QTest::newRow("no peak above 0.25 gives zeros") << 400 << QVector<int>{100, 200} << 0.2 << QVector<double>{0, 0, 0};
    // Epoch 1 covers positions 129 to 256, so the peak at 250 counts there and the one at 266 is
    // dropped as too close.
    QTest::newRow("peaks 16 apart are one step, the earlier")
        << 400 << QVector<int>{250, 266} << 0.6 << QVector<double>{0, 1, 0};
    // At 17 apart, 267 falls in epoch 2 (positions 257 to 384) and counts as its own step.
    QTest::newRow("peaks 17 apart are two steps")
        << 400 << QVector<int>{250, 267} << 0.6 << QVector<double>{0, 1, 1};
    QTest::newRow("a step on an epoch's first sample counts once, in the epoch starting there")
        << 400 << QVector<int>{129} << 0.6 << QVector<double>{0, 1, 0};
    QTest::newRow("a step on the sample before an epoch start stays in the earlier epoch")
        << 400 << QVector<int>{128} << 0.6 << QVector<double>{1, 0, 0};
    // 300 samples make two epochs (299 / 128 = 2). A peak at 257 would open a third epoch, so it
    // is not counted in this block.
    QTest::newRow("a step on the last epoch start is left to the next block")
        << 300 << QVector<int>{257} << 0.6 << QVector<double>{0, 0};
    // Traced: 80 and 110 fall in epoch 0, 140 and 170 in epoch 1, 300 in epoch 2 (257 to 384), 400
    // and 500 in epoch 3 (385 to 512), 530 and 560 in epoch 4.
    QTest::newRow("steps in every epoch")
        << 700 << QVector<int>{80, 110, 140, 170, 300, 400, 500, 530, 560} << 0.6 << QVector<double>{2, 2, 1, 2, 2};
}

void tst_VeskaSteps::stepsPerEpoch()
{
    QFETCH(int, samples);
    QFETCH(QVector<int>, peaks);
    QFETCH(double, height);
    QFETCH(QVector<double>, expected);
    std::vector<double> sampleNr, acc(size_t(samples), 0.0);
    // Sample numbers start at 7000 and step by 2, so epoch i must report 7000 + 256·i, which
    // differs from its index.
    for (int k = 0; k < samples; ++k)
        sampleNr.push_back(7000 + 2 * k);
    for (int p : peaks)
        acc[size_t(p - 1 - kFilterDelay)] = height;
    const Output out = run(sampleNr, acc, 64.0);
    QCOMPARE(QVector<double>(out.steps.begin(), out.steps.end()), expected);
    QCOMPARE(int(out.sampleNrOut.size()), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(out.sampleNrOut[i], sampleNr[size_t(i * 128)]);
}

void tst_VeskaSteps::sharesTheCountsEpochsAndTaps()
{
    VeskaCountsPersistentData coefficients;
    VeskaCountsStackData countsSd{&coefficients};
    VeskaCounts_initialize(&countsSd);
    // After each kernel's own initialize, the Num arrays of the two persistent blocks must match
    // byte for byte.
    QVERIFY(std::memcmp(coefficients.Num, m_taps.Num, sizeof m_taps.Num) == 0);

    GoldenTable golden;
    QVERIFY2(golden.load("veskacounts.golden"), qPrintable(golden.error()));
    for (const QString& name : golden.cases()) {
        const std::vector<double> nr = golden.values(name, "sampleNrIn");
        const double fs = golden.values(name, "fs").at(0);
        // Only the epoch sample numbers are compared with the counts table. For steps, only the
        // length is checked.
        const Output out = run(nr, golden.values(name, "acc"), fs);
        QCOMPARE(out.sampleNrOut, golden.values(name, "sampleNrOut"));
        QCOMPARE(out.steps.size(), out.sampleNrOut.size());
    }
}

QTEST_APPLESS_MAIN(tst_VeskaSteps)
#include "tst_veskasteps.moc"
