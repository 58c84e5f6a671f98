/*
 * Tests the shared findpeaks routine. It takes a signal, a strict minimum height, an optional
 * minimum prominence and a minimum distance, and returns 1-based positions (locs) with their
 * values (pks). The table rows are grouped into candidate and height rules, prominence rules and
 * distance rules. Each row also checks that every reported value equals the signal at its
 * position. A last test compares the prominence filter against a sample-by-sample computation on a
 * long pseudo-random signal.
 */
#include "DSP/Kernels/KernelNumerics.h"
#include "DSP/Kernels/StrideLength/findpeaks.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

const double kInf = rtInf;
const double kNaN = rtNaN;

// A signal of n zeros with the given values at 1-based positions.
QVector<double> spikes(int n, const std::map<int, double>& values)
{
    // Positions are 1-based and must lie in 1..n.
    QVector<double> y(n, 0.0);
    for (const auto& [position, value] : values)
        y[position - 1] = value;
    return y;
}

} // namespace

// The peak finder that the ground-contact, step and cycling kernels share.
class tst_FindPeaks : public QObject
{
    Q_OBJECT
private slots:
    void peaks_data();
    void peaks();
    void longSignalMatchesNaiveProminence();
};

void tst_FindPeaks::peaks_data()
{
    QTest::addColumn<QVector<double>>("y");
    QTest::addColumn<double>("minHeight");
    // minProminence is NaN when no prominence rule applies; the test turns it into an empty
    // optional.
    QTest::addColumn<double>("minProminence"); // NaN: no prominence rule
    QTest::addColumn<double>("minDistance");
    QTest::addColumn<QVector<int>>("expected");

    // Candidates and height.
    QTest::newRow("empty signal") << QVector<double>{} << 0.0 << kNaN << 0.0 << QVector<int>{};
    QTest::newRow("one sample") << QVector<double>{5} << 0.0 << kNaN << 0.0 << QVector<int>{};
    QTest::newRow("single peak") << QVector<double>{0, 1, 3, 1, 0} << 0.0 << kNaN << 0.0 << QVector<int>{3};
    // A peak needs a lower or equal neighbour on each side, so the ends are excluded even when
    // higher than the rest.
    QTest::newRow("first and last samples are never peaks")
        << QVector<double>{5, 1, 2, 1, 5} << 0.0 << kNaN << 0.0 << QVector<int>{3};
    QTest::newRow("peak equal to the height is no peak") << QVector<double>{0, 0.5, 0} << 0.5 << kNaN << 0.0
                                                         << QVector<int>{};
    QTest::newRow("peak just above the height") << QVector<double>{0, 0.5000001, 0} << 0.5 << kNaN << 0.0
                                                << QVector<int>{2};
    QTest::newRow("flat top reported at its first sample")
        << QVector<double>{0, 2, 2, 2, 0} << 0.0 << kNaN << 0.0 << QVector<int>{2};
    // The plateau 2..2 never falls again before the end, so it is no peak.
    QTest::newRow("flat top running into the end is no peak")
        << QVector<double>{0, 1, 2, 2} << 0.0 << kNaN << 0.0 << QVector<int>{};
    QTest::newRow("shoulder before a rise is no peak")
        << QVector<double>{0, 2, 2, 3, 0} << 0.0 << kNaN << 0.0 << QVector<int>{4};
    // The 2 at position 2 is dropped because its right neighbour is NaN. The 3 at position 5 has
    // plain neighbours and stays.
    QTest::newRow("sample next to NaN is no candidate")
        << QVector<double>{0, 2, kNaN, 0, 3, 0} << 0.0 << kNaN << 0.0 << QVector<int>{5};
    QTest::newRow("samples on both sides of a NaN are no candidates")
        << QVector<double>{0, 3, kNaN, 5, 0} << 0.0 << kNaN << 0.0 << QVector<int>{};
    QTest::newRow("+Inf is a peak whatever the height")
        << QVector<double>{0, kInf, 0} << 10.0 << kNaN << 0.0 << QVector<int>{2};
    QTest::newRow("+Inf is a border for its neighbour")
        << QVector<double>{0, 5, kInf, 0} << 0.0 << kNaN << 0.0 << QVector<int>{3};
    // Adjacent +Inf samples are all reported, even one in the last position, which overrides the
    // rule on the ends.
    QTest::newRow("every +Inf sample is a peak")
        << QVector<double>{0, kInf, kInf, 0, kInf} << 0.0 << kNaN << 0.0 << QVector<int>{2, 3, 5};
    QTest::newRow("-Inf is an ordinary low value")
        << QVector<double>{-kInf, 3, -kInf} << 0.0 << kNaN << 0.0 << QVector<int>{2};
    // Any comparison with a NaN height is false, so only +Inf samples remain.
    QTest::newRow("NaN height keeps only +Inf") << QVector<double>{0, 3, 0, kInf} << kNaN << kNaN << 0.0
                                                << QVector<int>{4};

    // Prominence.
    QTest::newRow("prominence exactly the minimum is enough")
        << QVector<double>{0, 1, 0} << 0.0 << 1.0 << 0.0 << QVector<int>{2};
    // Peak 3 at position 2 has its right stretch ending at 4 and bottoming at 2.5. Its base is
    // max(0, 2.5) = 2.5 and its prominence is 0.5 < 1, so only position 4 is kept.
    QTest::newRow("higher reference base decides")
        << QVector<double>{0, 3, 2.5, 4, 0} << 0.0 << 1.0 << 0.0 << QVector<int>{4};
    // The 7 at position 4 has bases 4 (left, up to the 10) and 2 (right), so its prominence is 7 −
    // 4 = 3, just short of 3.01.
    QTest::newRow("prominence just short of the minimum is dropped")
        << QVector<double>{0, 10, 4, 7, 2, 10, 0} << 0.0 << 3.01 << 0.0 << QVector<int>{2, 6};
    // The equal 3 does not stop the stretch of the first peak, which runs on to the 4 and bottoms
    // at 0.5. That gives 3 − 0.5 = 2.5 ≥ 1.5. Had the 3 ended it, the base would be 2 and the
    // prominence 1.
    QTest::newRow("equal peak does not end a stretch")
        << QVector<double>{0, 3, 2, 3, 0.5, 4, 0} << 0.0 << 1.5 << 0.0 << QVector<int>{2, 4, 6};
    // The 4 at position 2 has its right side cut by the NaN at once, so its base is 4 itself and
    // its prominence is 0. The 6 has bases 3 and 0, so its prominence is 6 − 3 = 3 < 4.
    QTest::newRow("NaN ends a stretch") << QVector<double>{0, 4, kNaN, 3, 6, 0} << 0.0 << 4.0 << 0.0
                                        << QVector<int>{};
    QTest::newRow("base after NaN is the lowest value up to it")
        << QVector<double>{0, 4, kNaN, 3, 6, 0} << 0.0 << 3.0 << 0.0 << QVector<int>{5};
    QTest::newRow("+Inf ends a stretch like NaN but stays a peak")
        << QVector<double>{0, kInf, 3, 6, 0} << 0.0 << 4.0 << 0.0 << QVector<int>{2};
    // 2 − (−Inf) is +Inf, which exceeds any finite minimum.
    QTest::newRow("-Inf on both sides gives infinite prominence")
        << QVector<double>{-kInf, 2, -kInf} << 0.0 << 1e300 << 0.0 << QVector<int>{2};

    // Distance.
    QTest::newRow("peaks 200 apart keep only the higher")
        << spikes(500, {{100, 2}, {300, 3}}) << 0.5 << 1.0 << 200.0 << QVector<int>{300};
    QTest::newRow("equal peaks 200 apart keep the earlier")
        << spikes(500, {{100, 3}, {300, 3}}) << 0.5 << 1.0 << 200.0 << QVector<int>{100};
    QTest::newRow("peaks 201 apart both remain")
        << spikes(500, {{100, 2}, {301, 3}}) << 0.5 << 1.0 << 200.0 << QVector<int>{100, 301};
    QTest::newRow("highest peak removes both neighbours")
        << spikes(500, {{100, 5}, {250, 6}, {400, 5}}) << 0.5 << 1.0 << 200.0 << QVector<int>{250};
    // 100 removes 250, which no longer removes anything, and 400 is 300 from 100, so it stays.
    QTest::newRow("a removed peak removes nothing")
        << spikes(500, {{100, 6}, {250, 5}, {400, 4}}) << 0.5 << 1.0 << 200.0 << QVector<int>{100, 400};
    QTest::newRow("+Inf comes first in the distance order")
        << spikes(500, {{100, 10}, {150, kInf}}) << 0.5 << 1.0 << 200.0 << QVector<int>{150};
    // Twenty equal peaks 100 apart: taken in order of position, every other one survives.
    std::map<int, double> equal;
    // Spikes at 100, 200, ..., 2000 on a signal of 2100, so the last spike is not the final
    // sample.
    for (int i = 1; i <= 20; ++i)
        equal[100 * i] = 2.0;
    QVector<int> alternate;
    // Expects 100, 300, ..., 1900: each kept spike removes the next one, 100 away, but not the one
    // after, 200 away.
    for (int i = 1; i <= 20; i += 2)
        alternate.append(100 * i);
    QTest::newRow("equal peaks are taken in order of position")
        << spikes(2100, equal) << 0.5 << 1.0 << 150.0 << alternate;
    QTest::newRow("distance 0 keeps every peak")
        << QVector<double>{0, 1, 0, 1, 0} << 0.0 << kNaN << 0.0 << QVector<int>{2, 4};
    // A fractional distance is allowed; 2 apart exceeds 1.5.
    QTest::newRow("fractional distance 1.5 keeps peaks 2 apart")
        << QVector<double>{0, 1, 0, 2, 0} << 0.0 << kNaN << 1.5 << QVector<int>{2, 4};
    QTest::newRow("distance 2 removes the lower of peaks 2 apart")
        << QVector<double>{0, 1, 0, 2, 0} << 0.0 << kNaN << 2.0 << QVector<int>{4};
    // A high peak at 200 on a shoulder (prominence 0.5) lies within the distance of a lower,
    // prominent one at 100: it is dropped for its prominence before it could remove that one.
    QVector<double> shoulder = spikes(500, {{100, 2}, {200, 3}, {400, 4}});
    // Sets every position from 150 to 399 except 200 to 2.5. The 200 then has bases 0 (left) and
    // 2.5 (right, up to the 4).
    for (int position = 150; position < 400; ++position)
        if (position != 200)
            shoulder[position - 1] = 2.5;
    QTest::newRow("prominence runs before distance")
        << shoulder << 0.5 << 1.0 << 150.0 << QVector<int>{100, 400};
}

void tst_FindPeaks::peaks()
{
    QFETCH(QVector<double>, y);
    QFETCH(double, minHeight);
    QFETCH(double, minProminence);
    QFETCH(double, minDistance);
    QFETCH(QVector<int>, expected);

    // Maps the NaN marker of the data column to an absent prominence rule.
    const std::optional<double> prominence =
        std::isnan(minProminence) ? std::nullopt : std::optional<double>(minProminence);
    const Peaks peaks = findpeaks(y.constData(), y.size(), minHeight, prominence, minDistance);
    QCOMPARE(QVector<int>(peaks.locs.begin(), peaks.locs.end()), expected);
    QCOMPARE(peaks.pks.size(), peaks.locs.size());
    // locs are 1-based, so the value of location p is y[p − 1].
    for (size_t i = 0; i < peaks.locs.size(); ++i)
        QCOMPARE(peaks.pks[i], y[peaks.locs[i] - 1]);
}

void tst_FindPeaks::longSignalMatchesNaiveProminence()
{
    // The stack-based bases against the sides walked sample by sample, on a signal with many
    // peaks, plateaus, NaN gaps and equal heights.
    std::vector<double> y;
    // A fixed seed makes the signal the same on every run.
    quint32 state = 12345;
    for (int i = 0; i < 3000; ++i) {
        state = state * 1103515245u + 12345u;
        // r is in 0..22. About one sample in 23 is NaN, and the others are 0..6, so equal heights
        // and plateaus are common.
        const int r = int((state >> 16) % 23);
        y.push_back(r == 0 ? kNaN : double(r % 7));
    }
    // p is 0-based. Each side starts at the peak's own value, so a side blocked at once by a NaN
    // or a higher sample yields base = peak and prominence 0.
    const auto naiveProminence = [&](int p) {
        double left = y[size_t(p)], right = y[size_t(p)];
        for (int k = p - 1; k >= 0 && !std::isnan(y[size_t(k)]) && y[size_t(k)] <= y[size_t(p)]; --k)
            left = std::min(left, y[size_t(k)]);
        for (int k = p + 1; k < int(y.size()) && !std::isnan(y[size_t(k)]) && y[size_t(k)] <= y[size_t(p)]; ++k)
            right = std::min(right, y[size_t(k)]);
        return y[size_t(p)] - std::max(left, right);
    };
    // Height −1 lies below every value 0..6 and no prominence or distance rule applies, so this
    // returns every candidate.
    const Peaks all = findpeaks(y.data(), int32_t(y.size()), -1.0, std::nullopt, 0);
    // Guards that the signal really has enough peaks for the comparison to mean anything.
    QVERIFY(all.locs.size() > 100);
    for (double minimum : {1.0, 3.0, 5.0}) {
        std::vector<int32_t> expected;
        // p − 1 converts the 1-based location to the 0-based index that naiveProminence takes.
        for (int32_t p : all.locs)
            if (naiveProminence(p - 1) >= minimum)
                expected.push_back(p);
        const Peaks found = findpeaks(y.data(), int32_t(y.size()), -1.0, minimum, 0);
        QCOMPARE(found.locs, expected);
    }
}

QTEST_APPLESS_MAIN(tst_FindPeaks)
#include "tst_findpeaks.moc"
