/*
 * Tests the SRM_CorrectCadence kernel on a cadence of 40 samples at times 1 ... 40, with two
 * magnet channels of event times and revolution periods. Each test builds the cadence with
 * cadence() and the channels as Channel literals. It then calls correct(), which holds all kernel
 * arrays in one KernelRecords, brackets the kernel call with initialize and terminate, and reads
 * back the three outputs and the four inputs, which the kernel edits in place. The table-driven
 * tests share the four columns made by addCadenceColumns() and read them back through
 * correctRow(). They judge the outputs with mismatch(), which allows a small relative error and
 * counts two NaNs as equal.
 */
#include "DSP/Kernels/KernelNumerics.h"
#include "DSP/Kernels/Srm/SRM_CorrectCadence.h"
#include "KernelRecords.h"

#include <QtTest>

#include <cmath>
#include <vector>

using Samples = std::vector<double>;

// One magnet channel: event times and revolution periods (ms).
struct Channel
{
    // Parallel arrays, one entry per event; inputsChangeInPlace shows the kernel removes events
    // with a zero period from both arrays.
    Samples t, period;
};

// Registering both types lets QTest::addColumn and QFETCH carry them through the data tables.
Q_DECLARE_METATYPE(Samples)
Q_DECLARE_METATYPE(Channel)

namespace {

// 40 cadence samples at times 1 ... 40 (dt = 1): an event at time tau falls on sample tau.
constexpr int kSamples = 40;

// Sample i holds time i, so an event time is also a 1-based sample number. The same list serves as
// the expected tCadCorrect output.
Samples cadenceTimes(int n = kSamples)
{
    Samples t;
    for (int i = 1; i <= n; ++i)
        t.push_back(i);
    return t;
}

// `base` everywhere, `value` on samples from ... to (1-based, inclusive).
Samples cadence(double base, int from = 0, int to = -1, double value = 0.0)
{
    // With the default from = 0 and to = -1 the loop is empty, so cadence(b) is constant. A range
    // needs from >= 1, because sample i is stored at index i - 1. Example: cadence(102, 10, 20,
    // 120) sets indices 9 ... 19 to 120.
    Samples c(kSamples, base);
    for (int i = from; i <= to; ++i)
        c[size_t(i - 1)] = value;
    return c;
}

// Magnet periods in ms of exact cadences: 60000 / period rpm.
constexpr double k80rpm = 750;
constexpr double k100rpm = 600;
constexpr double k120rpm = 500;
constexpr double k150rpm = 400;
constexpr double k300rpm = 200;
constexpr double k375rpm = 160;
// 640 ms gives 93.75 rpm, and 80 / 93.75 ≈ 0.853 is above the 102 / 120 = 0.85 ratio that the
// first correction row scales. So the rows using it test only the 80 rpm limit.
constexpr double k93_75rpm = 640;

// The kernel's three outputs, plus its inputs in the state the kernel left them.
struct Result
{
    Samples tCadCorrect, cadCorrect, magInterpol;
    Samples cad; // as the kernel left it
    Channel one, two;
};

// The in[] order is channel 1 times, channel 1 periods, channel 2 times, channel 2 periods, as the
// kernel takes them. cadIn and in[] are kept as named pointers so they can be read back after the
// call, since the kernel may shrink or rewrite them. Every output starts as a 1-D record.
Result correct(const Samples& tCad, const Samples& cad, const Channel& one, const Channel& two)
{
    KernelRecords records;
    Array_real_T* cadIn = records.input(cad);
    Array_real_T* in[4] = {records.input(one.t), records.input(one.period), records.input(two.t),
                           records.input(two.period)};
    Array_real_T* out[3] = {records.output(1), records.output(1), records.output(1)};
    SRM_CorrectCadence_initialize();
    SRM_CorrectCadence(records.input(tCad), cadIn, in[0], in[1], in[2], in[3], out[0], out[1], out[2]);
    SRM_CorrectCadence_terminate();
    Result r;
    r.tCadCorrect = KernelRecords::values(out[0]);
    r.cadCorrect = KernelRecords::values(out[1]);
    r.magInterpol = KernelRecords::values(out[2]);
    r.cad = KernelRecords::values(cadIn);
    r.one = {KernelRecords::values(in[0]), KernelRecords::values(in[1])};
    r.two = {KernelRecords::values(in[2]), KernelRecords::values(in[3])};
    return r;
}

// Table rows: the cadence at times 1 ... 40, the two channels and the expected output.
void addCadenceColumns()
{
    QTest::addColumn<Samples>("cad");
    QTest::addColumn<Channel>("one");
    QTest::addColumn<Channel>("two");
    QTest::addColumn<Samples>("expected");
}

// Only valid inside a data-driven test function, because QFETCH reads the current row. The times
// are always cadenceTimes().
Result correctRow()
{
    QFETCH(Samples, cad);
    QFETCH(Channel, one);
    QFETCH(Channel, two);
    return correct(cadenceTimes(), cad, one, two);
}

// Returns an empty string on a match, otherwise the first wrong 1-based sample. The tolerance is
// relative to the expected value, so an expected 0 must be met exactly. The negated <= makes a NaN
// on only one side a mismatch.
QString mismatch(const Samples& actual, const Samples& expected)
{
    if (actual.size() != expected.size())
        return QString("%1 samples instead of %2").arg(actual.size()).arg(expected.size());
    for (size_t k = 0; k < actual.size(); ++k) {
        const bool bothNaN = rtIsNaN(actual[k]) && rtIsNaN(expected[k]);
        if (!bothNaN && !(std::fabs(actual[k] - expected[k]) <= 1e-9 * std::fabs(expected[k])))
            return QString("sample %1: %2 instead of %3").arg(k + 1).arg(actual[k], 0, 'g', 17).arg(expected[k]);
    }
    return QString();
}

} // namespace

// Each xxx_data slot fills the table that QtTest then runs its namesake slot over, one row at a
// time.
class tst_SRM_CorrectCadence : public QObject
{
    Q_OBJECT
private slots:
    void correction_data();
    void correction();
    void magnetCadence_data();
    void magnetCadence();
    void inputsChangeInPlace();
    void tooFewSamples_data();
    void tooFewSamples();
};

// First row traced: the mean over samples 10 ... 20 is 102, and the magnet gives 60000 / 500 = 120
// rpm. The ratio 0.85 scales each sample by 120 / 102, giving 120. The rows with ratios 0.75 and
// 1.25 lie outside the range and are left unchanged.
void tst_SRM_CorrectCadence::correction_data()
{
    addCadenceColumns();
    // An empty channel has no events and corrects nothing.
    const Channel none;

    QTest::newRow("0.85 of the magnet cadence is scaled by 1 / 0.85")
        << cadence(102) << Channel{{10, 20}, {k120rpm, k120rpm}} << none
        << cadence(102, 10, 20, 102 / (102.0 / 120.0));
    QTest::newRow("0.75 of the magnet cadence is left") << cadence(90) << Channel{{10, 20}, {k120rpm, k120rpm}}
                                                        << none << cadence(90);
    QTest::newRow("1.25 of the magnet cadence is left") << cadence(150) << Channel{{10, 20}, {k120rpm, k120rpm}}
                                                        << none << cadence(150);
    QTest::newRow("a mean of exactly 80 rpm is left") << cadence(80) << Channel{{10, 20}, {k93_75rpm, k93_75rpm}}
                                                      << none << cadence(80);
    QTest::newRow("a mean just above 80 rpm is scaled")
        << cadence(80.5) << Channel{{10, 20}, {k93_75rpm, k93_75rpm}} << none << cadence(80.5, 10, 20, 93.75);
    QTest::newRow("the mean covers the interval, both events' samples included")
        << cadence(100, 10, 10, 111) << Channel{{10, 20}, {k100rpm, k100rpm}} << none
        << [] {
               // mean (111 + 10 * 100) / 11 = 101: everything scaled by 100 / 101
               Samples c = cadence(100, 11, 20, 100 / (1111.0 / 11 / 100));
               // Index 9 is sample 10: 111 × 100 / 101 ≈ 109.9.
               c[9] = 111 / (1111.0 / 11 / 100);
               return c;
           }();
    QTest::newRow("events out of time order are left") << cadence(102) << Channel{{20, 10}, {k120rpm, k120rpm}}
                                                       << none << cadence(102);
    QTest::newRow("one event corrects nothing") << cadence(102) << Channel{{10}, {k120rpm}} << none << cadence(102);
    QTest::newRow("the other channel still corrects")
        << cadence(102) << Channel{{10}, {k120rpm}} << Channel{{25, 35}, {k120rpm, k120rpm}}
        << cadence(102, 25, 35, 120);
    QTest::newRow("zero periods vanish and their neighbours form one interval")
        << cadence(102) << Channel{{10, 15, 20}, {k120rpm, 0, k120rpm}} << none << cadence(102, 10, 20, 120);
    // Interval 10 ... 20 has mean 110 and aims at 120 rpm. Interval 20 ... 30 aims at the mean of
    // its two events' rpm, (120 + 150) / 2 = 135. Sample 20 ends at 135, not 120.
    QTest::newRow("a shared boundary sample takes the later interval's value")
        << cadence(110) << Channel{{10, 20, 30}, {k120rpm, k120rpm, k150rpm}} << none
        << [] {
               Samples c = cadence(110, 10, 19, 120);
               for (int i = 20; i <= 30; ++i)
                   c[size_t(i - 1)] = 135;
               return c;
           }();
    QTest::newRow("channel 2 works on the result of channel 1")
        << cadence(102) << Channel{{10, 20}, {k120rpm, k120rpm}} << Channel{{15, 25}, {k120rpm, k120rpm}}
        << [] {
               // after channel 1: 120 on 10-20; channel 2 sees (6 * 120 + 5 * 102) / 11 on 15-25
               const double factor = 1230.0 / 11 / 120;
               Samples c = cadence(102, 10, 14, 120);
               for (int i = 15; i <= 20; ++i)
                   c[size_t(i - 1)] = 120 / factor;
               for (int i = 21; i <= 25; ++i)
                   c[size_t(i - 1)] = 102 / factor;
               return c;
           }();
    // The event at 0.5 lies before sample 1, so the interval is clipped to samples 1 ... 10.
    QTest::newRow("an interval from before the first sample starts at sample 1")
        << cadence(102) << Channel{{0.5, 10}, {k120rpm, k120rpm}} << none << cadence(102, 1, 10, 120);
    QTest::newRow("an interval past the last sample ends there")
        << cadence(102) << Channel{{35, 55}, {k120rpm, k120rpm}} << none << cadence(102, 35, 40, 120);
    // Both events lie after time 40, so no sample falls inside and nothing changes.
    QTest::newRow("an interval wholly past the samples is left")
        << cadence(102) << Channel{{45, 55}, {k120rpm, k120rpm}} << none << cadence(102);
    QTest::newRow("an event time that is not a number is left")
        << cadence(102) << Channel{{rtNaN, 20}, {k120rpm, k120rpm}} << none << cadence(102);
}

// Also checks that the time output is the input times unchanged.
void tst_SRM_CorrectCadence::correction()
{
    QFETCH(Samples, expected);
    const Result r = correctRow();
    const QString problem = mismatch(r.cadCorrect, expected);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(r.tCadCorrect, cadenceTimes());
}

// The magInterpol output: magnet rpm interpolated linearly between the events of both channels,
// merged by time. At 80 rpm or below it replaces nothing; above 300 it gives 0. Row "values above
// 300": 300 at 20 to 375 at 30 rises 7.5 per sample, so sample 21 is 307.5 and becomes 0.
void tst_SRM_CorrectCadence::magnetCadence_data()
{
    addCadenceColumns();
    const double nan = rtNaN;

    QTest::newRow("the magnet cadence replaces the cadence between the first and the last event")
        << cadence(50) << Channel{{10, 20}, {k100rpm, k100rpm}} << Channel{{30}, {k100rpm}}
        << cadence(50, 10, 30, 100);
    QTest::newRow("a magnet cadence of exactly 80 rpm replaces nothing")
        << cadence(50) << Channel{{10, 20}, {k80rpm, k80rpm}} << Channel{{30}, {k80rpm}} << cadence(50);
    QTest::newRow("interpolation is linear between events of both channels")
        << cadence(50) << Channel{{10}, {k100rpm}} << Channel{{20}, {k120rpm}} << [] {
               Samples c = cadence(50);
               for (int i = 10; i <= 20; ++i)
                   c[size_t(i - 1)] = 100 + 2.0 * (i - 10);
               return c;
           }();
    QTest::newRow("at repeated times the last row starts the interval")
        << cadence(50) << Channel{{10}, {k100rpm}} << Channel{{10, 20}, {k120rpm, k120rpm}}
        << cadence(50, 10, 20, 120);
    QTest::newRow("values above 300 rpm become 0, 300 stays")
        << cadence(50) << Channel{{10, 20}, {k300rpm, k300rpm}} << Channel{{30}, {k375rpm}} << [] {
               Samples c = cadence(50, 10, 20, 300);
               for (int i = 21; i <= 30; ++i)
                   c[size_t(i - 1)] = 0; // 307.5 ... 375
               return c;
           }();
    // 50 rpm with a sample that is not a number (5) and one above 300 rpm (35).
    Samples spoiled = cadence(50);
    spoiled[4] = nan;
    spoiled[34] = 400;
    Samples zeroed = cadence(50, 10, 20, 100);
    zeroed[4] = 0;
    zeroed[34] = 0;
    QTest::newRow("cadence that is not a number or above 300 becomes 0")
        << spoiled << Channel{{10, 20}, {k100rpm, k100rpm}} << Channel{{20}, {k100rpm}} << zeroed;
    // Channel 2's only event has period 0, so it vanishes and leaves that channel empty. The
    // expected output then keeps even the NaN and the 400.
    QTest::newRow("a channel without events leaves an unchanged copy")
        << spoiled << Channel{{10, 20}, {k100rpm, k100rpm}} << Channel{{20}, {0}} << spoiled;
    QTest::newRow("an event time that is not a number spoils the interpolation")
        << cadence(50) << Channel{{10, nan}, {k100rpm, k100rpm}} << Channel{{20}, {k100rpm}} << cadence(50);
}

// Only the interpolated magnet cadence is checked here; the correction test covers cadCorrect.
void tst_SRM_CorrectCadence::magnetCadence()
{
    QFETCH(Samples, expected);
    const Result r = correctRow();
    const QString problem = mismatch(r.magInterpol, expected);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void tst_SRM_CorrectCadence::inputsChangeInPlace()
{
    // cad keeps the channel-1 result, the final result also has channel 2's correction, and the
    // zero-period events are gone from both arrays of their channel.
    const Result r = correct(cadenceTimes(), cadence(102), Channel{{10, 12, 20}, {k120rpm, 0, k120rpm}},
                             Channel{{25, 30, 35}, {k120rpm, k120rpm, 0}});
    // Channel 1's sample 12 has a zero period and is dropped, so 10 ... 20 is one interval. The
    // ratio 102 / 120 = 0.85 sets it to 120. Channel 2 keeps 25 and 30 and scales 25 ... 30 the
    // same way, but only into the final result.
    QCOMPARE(r.cad, cadence(102, 10, 20, 120));
    QCOMPARE(r.one.t, Samples({10, 20}));
    QCOMPARE(r.one.period, Samples({k120rpm, k120rpm}));
    QCOMPARE(r.two.t, Samples({25, 30}));
    QCOMPARE(r.two.period, Samples({k120rpm, k120rpm}));
    Samples expected = cadence(102, 10, 20, 120);
    for (int i = 25; i <= 30; ++i)
        expected[size_t(i - 1)] = 120;
    QCOMPARE(r.cadCorrect, expected);
}

// Each row gives fewer than two cadence times.
void tst_SRM_CorrectCadence::tooFewSamples_data()
{
    QTest::addColumn<Samples>("tCad");
    QTest::addColumn<Samples>("cad");
    QTest::newRow("no samples") << Samples{} << Samples{};
    QTest::newRow("a single sample") << Samples{1} << Samples{102};
    QTest::newRow("more cadence than times") << Samples{1} << Samples{102, 102, 102};
}

void tst_SRM_CorrectCadence::tooFewSamples()
{
    QFETCH(Samples, tCad);
    QFETCH(Samples, cad);
    // Without a sample period nothing is corrected; the magnet cadence still fills in at tCad.
    const Result r = correct(tCad, cad, Channel{{1, 2}, {k120rpm, k120rpm}}, Channel{{1, 3}, {k120rpm, k120rpm}});
    QCOMPARE(r.cadCorrect, cad);
    QCOMPARE(r.tCadCorrect, tCad);
    Samples expected = cad;
    // Both channels have an event at time 1 with 500 ms = 120 rpm, so only the sample at tCad[0]
    // takes the magnet value. Extra cadence samples keep their values. An empty tCad gets no
    // replacement.
    if (!tCad.empty())
        expected[0] = 120;
    QCOMPARE(r.magInterpol, expected);
}

// The tests need no QApplication, so the appless main suffices.
QTEST_APPLESS_MAIN(tst_SRM_CorrectCadence)
#include "tst_srmcorrectcadence.moc"
