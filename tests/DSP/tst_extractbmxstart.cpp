/*
 * Tests the ExtractBMXstart kernel, which turns time, cadence and torque samples into one row per
 * half rotation: its opening time, its number and its mean power. The helpers build a torque
 * signal of peaks on a low base and pick, for each sample, a cadence whose power comes out as an
 * exact target value. They then run the kernel once and collect its three outputs. The data rows
 * pin the peak rules (height, prominence, distance, flat tops), the drop of weak half rotations,
 * and what happens when inputs are empty or of unequal length.
 */
#include "DSP/Kernels/KernelNumerics.h"
#include "DSP/Kernels/Srm/ExtractBMXstart.h"
#include "KernelRecords.h"

#include <QtTest>

#include <cmath>
#include <map>
#include <vector>

using Samples = std::vector<double>;
using Peaks = std::map<int, double>; // 1-based position -> torque

Q_DECLARE_METATYPE(Samples)
Q_DECLARE_METATYPE(Peaks)

namespace {

// Lies below the peak height of 50 that the rows establish, so no base sample is ever a peak and
// only the listed positions can open a half rotation.
constexpr double kBaseTorque = 10.0;

// Sample times: 0.5 s apart, so that a time is never mistaken for a position.
double timeAt(int position)
{
    // Position 1 is at 0.5 s and position 25 at 12.5 s.
    return 0.5 * position;
}

// Every sample is kBaseTorque except the 1-based positions in peaks, which must lie in 1..n.
Samples torqueSignal(int n, const Peaks& peaks)
{
    Samples torque(size_t(n), kBaseTorque);
    for (const auto& peak : peaks)
        torque[size_t(peak.first - 1)] = peak.second;
    return torque;
}

// The cadence that makes the kernel's power of a sample exactly `power` (NaN when none does).
double cadenceFor(double power, double torque)
{
    // Zero and NaN pass straight through: cadence 0 gives power 0, and a NaN cadence gives a NaN
    // power.
    if (power == 0.0 || rtIsNaN(power))
        return power;
    // This first guess inverts the formula, but rounding can leave its power one or more units in
    // the last place off the target.
    double cad = power * 60.0 / (2.0 * M_PI * torque);
    // Walks at most 64 adjacent doubles toward the target. If none gives the exact power the
    // result is NaN, and weakHalfRotationsAreDropped checks for that before it relies on a row.
    for (int step = 0; step < 64; ++step) {
        // The expression is evaluated in exactly this order, because another order can round to a
        // different double and break the exact equality.
        const double p = cad / 60.0 * 2.0 * M_PI * torque;
        if (p == power)
            return cad;
        cad = std::nextafter(cad, p < power ? rtInf : rtMinusInf);
    }
    return rtNaN;
}

struct Result
{
    // Hold the kernel's three outputs: opening times, half-rotation numbers and mean powers.
    Samples times, numbers, powers;
    // Stays true only if every one of the three outputs is one-dimensional, including when it is
    // empty.
    bool vectors = true;
};

Result run(const Samples& t, const Samples& cad, const Samples& torque)
{
    KernelRecords records;
    // The three outputs are separate records, filled by the kernel in the order times, numbers,
    // powers.
    Array_real_T* out[3] = {records.output(1), records.output(1), records.output(1)};
    // Initialize and terminate bracket every single call, so each run starts from a fresh kernel
    // state.
    ExtractBMXstart_initialize();
    ExtractBMXstart(records.input(t), records.input(cad), records.input(torque), out[0], out[1], out[2]);
    ExtractBMXstart_terminate();
    Result result;
    for (const Array_real_T* o : out)
        result.vectors = result.vectors && o->numDimensions == 1;
    result.times = KernelRecords::values(out[0]);
    result.numbers = KernelRecords::values(out[1]);
    result.powers = KernelRecords::values(out[2]);
    return result;
}

// A ride whose every sample delivers the given power.
Result ride(const Samples& torque, const Samples& power)
{
    // Times are 0.5, 1.0, 1.5, ... s. power must have at least as many entries as torque.
    Samples t, cad;
    for (size_t i = 0; i < torque.size(); ++i) {
        t.push_back(timeAt(int(i) + 1));
        cad.push_back(cadenceFor(power[i], torque[i]));
    }
    return run(t, cad, torque);
}

bool samePower(double a, double b)
{
    // Treats two NaNs as equal so that expected NaN means can be compared; otherwise the
    // comparison is exact, with no tolerance.
    return (rtIsNaN(a) && rtIsNaN(b)) || a == b;
}

} // namespace

// Each slot is data-driven, with one row per rule of the peak detection or of the power filter.
class tst_ExtractBMXstart : public QObject
{
    Q_OBJECT
private slots:
    void halfRotationsFollowTorquePeaks_data();
    void halfRotationsFollowTorquePeaks();
    void weakHalfRotationsAreDropped_data();
    void weakHalfRotationsAreDropped();
    void degenerateInputGivesNothing_data();
    void degenerateInputGivesNothing();
};

void tst_ExtractBMXstart::halfRotationsFollowTorquePeaks_data()
{
    QTest::addColumn<Samples>("torque");
    QTest::addColumn<Samples>("openingPeaks"); // positions of the peaks that open a half rotation

    // The peak at 25 has its higher neighbours at 10 and 40 and the shelf of 50 on both sides, so
    // its base is max(50, 50) = 50 and its prominence is 70 − 50 = 20.
    Peaks plateau; // a peak of 70 on a shelf of 50 between two peaks of 80: prominence 20
    plateau[10] = 80;
    for (int i = 11; i < 40; ++i)
        plateau[i] = 50;
    plateau[40] = 80;
    // The copy is taken before position 25 is set, so justShort gets 69.99 there: a prominence of
    // 19.99.
    Peaks justShort = plateau;
    plateau[25] = 70;
    justShort[25] = 69.99;

    // A half rotation runs from one kept peak to the next, so zero or one peak gives no row at
    // all.
    QTest::newRow("no peak") << torqueSignal(60, {}) << Samples{};
    QTest::newRow("one peak") << torqueSignal(60, {{20, 80}}) << Samples{};
    QTest::newRow("two peaks make one half rotation") << torqueSignal(60, {{15, 80}, {40, 80}}) << Samples{15};
    // The height test is strict: 50 fails and 50.001 passes.
    QTest::newRow("a peak of exactly 50 is no peak")
        << torqueSignal(60, {{10, 80}, {25, 50}, {40, 80}}) << Samples{10};
    QTest::newRow("a peak just above 50 is one")
        << torqueSignal(60, {{10, 80}, {25, 50.001}, {40, 80}}) << Samples{10, 25};
    QTest::newRow("prominence of exactly 20 counts") << torqueSignal(60, plateau) << Samples{10, 25};
    QTest::newRow("prominence just below 20 does not") << torqueSignal(60, justShort) << Samples{10};
    // Peaks 10 apart are too close and the higher one, at 30, survives. It opens 30..50. Peaks 11
    // apart, in the next row, both survive.
    QTest::newRow("peaks 10 apart keep the higher")
        << torqueSignal(60, {{20, 80}, {30, 90}, {50, 80}}) << Samples{30};
    QTest::newRow("equal peaks 10 apart keep the earlier")
        << torqueSignal(60, {{20, 80}, {30, 80}, {50, 80}}) << Samples{20};
    QTest::newRow("peaks 11 apart both stay") << torqueSignal(60, {{20, 80}, {31, 80}}) << Samples{20};
    // The plateau at 20..22 counts once, at its first sample, and pairs with 45 to open at 20.
    QTest::newRow("a flat top peaks at its first sample")
        << torqueSignal(60, {{20, 80}, {21, 80}, {22, 80}, {45, 80}}) << Samples{20};
}

void tst_ExtractBMXstart::halfRotationsFollowTorquePeaks()
{
    QFETCH(Samples, torque);
    QFETCH(Samples, openingPeaks);
    // 500 W everywhere: every half rotation stays, with exactly that mean.
    const Result result = ride(torque, Samples(torque.size(), 500.0));
    QVERIFY(result.vectors);
    Samples times, numbers;
    // Expected numbers run 1, 2, 3, ... because at 500 W no half rotation is dropped. Times are
    // those of the opening peaks.
    for (size_t k = 0; k < openingPeaks.size(); ++k) {
        times.push_back(timeAt(int(openingPeaks[k])));
        numbers.push_back(double(k + 1));
    }
    QCOMPARE(result.times, times);
    QCOMPARE(result.numbers, numbers);
    QCOMPARE(result.powers, Samples(openingPeaks.size(), 500.0));
}

void tst_ExtractBMXstart::weakHalfRotationsAreDropped_data()
{
    QTest::addColumn<Samples>("power"); // per sample
    QTest::addColumn<Samples>("numbers");
    QTest::addColumn<Samples>("powers");

    // Peaks at 11, 31, 51, 71 and 91: half rotations 11-31, 31-51, 51-71, 71-91.
    const auto power = [](std::map<int, double> changes, double base) {
        Samples p(100, base);
        for (const auto& c : changes)
            p[size_t(c.first - 1)] = c.second;
        return p;
    };
    // The half rotation 51..71 holds 21 samples. One of them at 99 W gives a mean of (20·100 +
    // 99)/21 < 100, so number 3 goes and numbers 1, 2, 4 keep their original values.
    QTest::newRow("exactly 100 W stays, just below goes, the numbers keep their gaps")
        << power({{60, 99.0}}, 100.0) << Samples{1, 2, 4} << Samples{100, 100, 100};
    // Sample 31 ends 11..31 and opens 31..51. Each of those has 21 samples, so each mean is
    // 2520/21 = 120. The other half rotations average 0 and are dropped.
    QTest::newRow("the peak sample counts in both half rotations it closes and opens")
        << power({{31, 2520.0}}, 0.0) << Samples{1, 2} << Samples{120, 120};
    // The NaN at sample 60 makes the mean of 51..71 NaN, and it is kept. The all-zero half
    // rotations are not.
    QTest::newRow("a cadence that is not a number keeps its half rotation")
        << power({{60, rtNaN}}, 0.0) << Samples{3} << Samples{rtNaN};
    QTest::newRow("a ride below 100 W everywhere gives nothing") << power({}, 99.0) << Samples{} << Samples{};
}

void tst_ExtractBMXstart::weakHalfRotationsAreDropped()
{
    QFETCH(Samples, power);
    QFETCH(Samples, numbers);
    QFETCH(Samples, powers);
    // Five peaks give four half rotations, numbered 1..4.
    const Samples torque = torqueSignal(100, {{11, 80}, {31, 80}, {51, 80}, {71, 80}, {91, 80}});
    // Confirms every target power is reachable exactly; otherwise the expected means in the rows
    // would not hold.
    for (size_t i = 0; i < power.size(); ++i)
        QVERIFY2(samePower(cadenceFor(power[i], torque[i]) / 60.0 * 2.0 * M_PI * torque[i], power[i]),
                 "no cadence gives the power exactly");
    const Result result = ride(torque, power);
    QVERIFY(result.vectors);
    QCOMPARE(result.numbers, numbers);
    Samples times;
    // Number k opens at position 11 + 20(k − 1); for example, number 4 opens at 71, which is 35.5
    // s.
    for (double number : numbers)
        times.push_back(timeAt(11 + 20 * (int(number) - 1)));
    QCOMPARE(result.times, times);
    QCOMPARE(result.powers.size(), powers.size());
    // Compared one by one with samePower so NaN means can match. The message shows the actual
    // value to 17 significant digits.
    for (size_t k = 0; k < powers.size(); ++k)
        QVERIFY2(samePower(result.powers[k], powers[k]), qPrintable(QString::number(result.powers[k], 'g', 17)));
}

void tst_ExtractBMXstart::degenerateInputGivesNothing_data()
{
    QTest::addColumn<Samples>("t");
    QTest::addColumn<Samples>("cad");
    QTest::addColumn<Samples>("torque");
    QTest::newRow("empty input") << Samples{} << Samples{} << Samples{};
    QTest::newRow("a single sample") << Samples{0.5} << Samples{100} << Samples{80};
    Samples t30;
    for (int i = 1; i <= 30; ++i)
        t30.push_back(timeAt(i));
    // The second peak lies beyond the time base: only the samples all three cover count.
    QTest::newRow("a shorter time base cuts the ride")
        << t30 << Samples(60, 100.0) << torqueSignal(60, {{15, 80}, {40, 80}});
    QTest::newRow("a shorter cadence cuts the ride")
        << Samples(60, 1.0) << Samples(30, 100.0) << torqueSignal(60, {{15, 80}, {40, 80}});
}

void tst_ExtractBMXstart::degenerateInputGivesNothing()
{
    QFETCH(Samples, t);
    QFETCH(Samples, cad);
    QFETCH(Samples, torque);
    // Calls run directly, since ride would derive equal-length time and cadence inputs from the
    // torque.
    const Result result = run(t, cad, torque);
    // Even empty outputs must be one-dimensional.
    QVERIFY(result.vectors);
    QVERIFY(result.times.empty());
    QVERIFY(result.numbers.empty());
    QVERIFY(result.powers.empty());
}

// No application object is created, since these tests need no event loop.
QTEST_APPLESS_MAIN(tst_ExtractBMXstart)
#include "tst_extractbmxstart.moc"
