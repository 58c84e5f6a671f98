/*
 * Runs ballDetect and ballDetectOnlyMag on the same signal and checks that they agree: the ball
 * possession output is a running sum of absolute magnitude changes over a window of sumWidth
 * preceding samples, and samplesOut repeats the samples given. Each data row gives a magnitude
 * signal, a width and the expected possession series, while the samples themselves are made up in
 * the test. Each kernel call is made between its initialize and terminate calls.
 */
#include "DSP/Kernels/Football/BallDetection/ballDetect.h"
#include "DSP/Kernels/Football/BallDetectionOnlyMag/ballDetectOnlyMag.h"
#include "DSP/Kernels/KernelNumerics.h"
#include "KernelRecords.h"

#include <QtTest>

#include <vector>

using Samples = std::vector<double>;

Q_DECLARE_METATYPE(Samples)

namespace {

// The two outputs of a kernel, copied out of its arrays.
struct Result
{
    Samples samplesOut, ballpossession;
};

// The other inputs are fixed values that the expected rows do not depend on.
Result viaBallDetect(const Samples& samples, const Samples& mag, double sumWidth)
{
    KernelRecords records;
    // Both output arrays come from the same records object, which owns them until values copies
    // them out below.
    Array_real_T* out[2] = {records.output(1), records.output(1)};
    ballDetect_initialize();
    ballDetect(records.input(samples), records.input({1, 2, 3}), records.input(mag), records.input({4}), 9.0,
               sumWidth, out[0], out[1]);
    ballDetect_terminate();
    return {KernelRecords::values(out[0]), KernelRecords::values(out[1])};
}

Result viaOnlyMag(const Samples& samples, const Samples& mag, double sumWidth)
{
    KernelRecords records;
    // Same output setup as viaBallDetect, so the two results can be compared directly.
    Array_real_T* out[2] = {records.output(1), records.output(1)};
    ballDetectOnlyMag_initialize();
    ballDetectOnlyMag(records.input(samples), records.input(mag), 9.0, sumWidth, out[0], out[1]);
    ballDetectOnlyMag_terminate();
    return {KernelRecords::values(out[0]), KernelRecords::values(out[1])};
}

} // namespace

class tst_BallDetect : public QObject
{
    Q_OBJECT
private slots:
    void possessionWindow_data();
    void possessionWindow();
};

void tst_BallDetect::possessionWindow_data()
{
    QTest::addColumn<Samples>("mag");
    QTest::addColumn<double>("sumWidth");
    QTest::addColumn<Samples>("expected");
    const Samples rising{0, 1, 3, 6, 10};
    // The absolute changes are |2 - 5| = 3, |2 - 2| = 0 and |7 - 2| = 5. The first sample has no
    // predecessor, so its value is 0.
    QTest::newRow("width 0 gives each absolute change, the first 0") << Samples{5, 2, 2, 7} << 0.0
                                                                    << Samples{0, 3, 0, 5};
    // The changes of rising are 0, 1, 2, 3 and 4, so the last entry is 4 + 3 + 2 = 9.
    QTest::newRow("width 2 sums the current and two preceding changes") << rising << 2.0
                                                                        << Samples{0, 1, 3, 6, 9};
    QTest::newRow("a window wider than the signal sums everything") << rising << 10.0
                                                                     << Samples{0, 1, 3, 6, 10};
    QTest::newRow("a constant signal gives zeros") << Samples(6, 4.5) << 1.0 << Samples(6, 0.0);
    // Even with no input there is one output value, 0.
    QTest::newRow("an empty signal gives one zero") << Samples{} << 2.0 << Samples{0};
    QTest::newRow("a single sample gives zero") << Samples{7} << 0.0 << Samples{0};
    // Widths that are no whole number of zero or more never reach outside the signal.
    QTest::newRow("a negative width gives the running total") << rising << -3.0 << Samples{0, 1, 3, 6, 10};
    // rtNaN is the kernels' own not-a-number value.
    QTest::newRow("a width that is not a number gives the running total") << rising << double(rtNaN)
                                                                          << Samples{0, 1, 3, 6, 10};
}

void tst_BallDetect::possessionWindow()
{
    QFETCH(Samples, mag);
    QFETCH(double, sumWidth);
    QFETCH(Samples, expected);
    Samples samples;
    // Samples 1000, 1003, 1006 and so on are all different, so any reordering or change in
    // samplesOut shows up.
    for (size_t k = 0; k < mag.size(); ++k)
        samples.push_back(1000.0 + 3.0 * k);
    const Result full = viaBallDetect(samples, mag, sumWidth);
    QCOMPARE(full.ballpossession, expected);
    QCOMPARE(full.samplesOut, samples);
    const Result onlyMag = viaOnlyMag(samples, mag, sumWidth);
    // The magnitude-only kernel must give exactly what the full kernel gives.
    QCOMPARE(onlyMag.ballpossession, full.ballpossession);
    QCOMPARE(onlyMag.samplesOut, full.samplesOut);
}

QTEST_APPLESS_MAIN(tst_BallDetect)
#include "tst_balldetect.moc"
