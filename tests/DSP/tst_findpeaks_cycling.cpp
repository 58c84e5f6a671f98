/*
 * Tests findpeaks through a second table that passes the prominence as a std::optional and the
 * distance as an integer count of samples. Each row gives a signal, the strict height, the
 * prominence rule and the distance, together with the 1-based positions expected. The check also
 * confirms that the reported values are the signal's values at those positions. A long
 * pseudo-random signal then cross-checks the prominence filter against a stretch-by-stretch walk.
 */
#include "DSP/Kernels/KernelNumerics.h"
#include "DSP/Kernels/StrideLength/findpeaks.h"

#include <QtTest>

#include <algorithm>
#include <optional>
#include <vector>

using Samples = std::vector<double>;
using Positions = std::vector<int32_t>;

// These declarations let QFETCH and the data columns carry these types.
Q_DECLARE_METATYPE(Samples)
Q_DECLARE_METATYPE(Positions)
Q_DECLARE_METATYPE(std::optional<double>)

class tst_PeakFinder : public QObject
{
    Q_OBJECT
private slots:
    void peaks_data();
    void peaks();
    void longSignalMatchesNaiveProminence();
};

void tst_PeakFinder::peaks_data()
{
    QTest::addColumn<Samples>("y");
    QTest::addColumn<double>("height");
    QTest::addColumn<std::optional<double>>("prominence");
    QTest::addColumn<int>("distance");
    QTest::addColumn<Positions>("expected");
    const double nan = rtNaN;
    const double inf = rtInf;
    // An empty optional means no prominence rule.
    const std::optional<double> none;

    QTest::newRow("empty signal") << Samples{} << 0.0 << none << 0 << Positions{};
    QTest::newRow("single sample") << Samples{5} << 0.0 << none << 0 << Positions{};
    QTest::newRow("first and last samples are never peaks") << Samples{5, 1, 5} << 0.0 << none << 0 << Positions{};
    QTest::newRow("flat top peaks at its first sample") << Samples{0, 3, 3, 3, 0} << 0.0 << none << 0 << Positions{2};
    // The 3, 3 plateau rises to 4 rather than falling, so only position 4 is a peak.
    QTest::newRow("a plateau that rises again is no peak") << Samples{0, 3, 3, 4, 0} << 0.0 << none << 0 << Positions{4};
    // The 2 equals the height and fails the strict test; the 3 passes.
    QTest::newRow("height must be exceeded") << Samples{0, 2, 0, 3, 0} << 2.0 << none << 0 << Positions{4};
    QTest::newRow("samples next to a NaN are never peaks") << Samples{0, 3, nan, 5, 0} << 0.0 << none << 0
                                                          << Positions{};
    // The 3 at position 2 is below the height and also bordered by the +Inf. The +Inf is kept
    // despite a prominence minimum of 100, since its prominence is infinite.
    QTest::newRow("+Inf is a peak of its own and a border")
        << Samples{0, 3, inf, 2, 0} << 10.0 << std::optional<double>(100.0) << 0 << Positions{3};
    QTest::newRow("-Inf is an ordinary low value") << Samples{-inf, 3, -inf} << 0.0 << none << 0 << Positions{2};
    // The 7 has bases 4 and 2, and the higher one, 4, gives exactly 3, which meets the minimum.
    QTest::newRow("prominence takes the higher base")
        << Samples{0, 10, 4, 7, 2, 10, 0} << 0.0 << std::optional<double>(3.0) << 0 << Positions{2, 4, 6};
    QTest::newRow("prominence just short is dropped")
        << Samples{0, 10, 4, 7, 2, 10, 0} << 0.0 << std::optional<double>(3.01) << 0 << Positions{2, 6};
    // The equal 5s do not end each other's stretches, so every peak reaches a base of 0 and a
    // prominence of 5. Otherwise the middle peak would have base 3 and prominence 2.
    QTest::newRow("equal heights do not end a stretch")
        << Samples{0, 5, 1, 5, 3, 5, 0} << 0.0 << std::optional<double>(5.0) << 0 << Positions{2, 4, 6};
    // The 5 borders the NaN and is no candidate. The 8 has bases 5 (left, stopped by the NaN) and
    // 1, giving 3 < 4. The 9 has bases 1 and 0, giving 8.
    QTest::newRow("a NaN ends a stretch")
        << Samples{0, nan, 5, 8, 1, 9, 0} << 0.0 << std::optional<double>(4.0) << 0 << Positions{6};
    // Peaks 2 apart fall within a distance of 2, and the lower one goes.
    QTest::newRow("distance keeps the higher") << Samples{0, 5, 0, 6, 0} << 0.0 << none << 2 << Positions{4};
    QTest::newRow("distance keeps the earlier of equals") << Samples{0, 6, 0, 6, 0} << 0.0 << none << 2
                                                          << Positions{2};
    QTest::newRow("one more sample keeps both") << Samples{0, 6, 0, 0, 6, 0} << 0.0 << none << 2 << Positions{2, 5};
    // 6 removes 5. The removed 5 does not remove 4, and 4 is 4 samples from the 6, so it stays.
    QTest::newRow("a removed peak removes nothing")
        << Samples{0, 6, 0, 5, 0, 4, 0} << 0.0 << none << 2 << Positions{2, 6};
    // The +Inf outranks the 9 three samples away and removes it.
    QTest::newRow("+Inf wins the distance rule") << Samples{0, 9, 0, 0, inf, 0} << 0.0 << none << 5
                                                  << Positions{5};
}

void tst_PeakFinder::peaks()
{
    QFETCH(Samples, y);
    QFETCH(double, height);
    QFETCH(std::optional<double>, prominence);
    QFETCH(int, distance);
    QFETCH(Positions, expected);
    const Peaks found = findpeaks(y.data(), int32_t(y.size()), height, prominence, distance);
    QCOMPARE(found.locs, expected);
    QCOMPARE(found.pks.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
        QCOMPARE(found.pks[k], y[size_t(expected[k] - 1)]);
}

void tst_PeakFinder::longSignalMatchesNaiveProminence()
{
    // The stack-based bases against the stretches walked sample by sample, on a signal with
    // many peaks, plateaus, NaN gaps and equal heights.
    Samples y;
    quint32 state = 12345;
    for (int i = 0; i < 3000; ++i) {
        state = state * 1103515245u + 12345u;
        const int r = int((state >> 16) % 23);
        y.push_back(r == 0 ? rtNaN : double(r % 7));
    }
    const auto naiveProminence = [&](int p) {
        double left = y[size_t(p)], right = y[size_t(p)];
        for (int k = p - 1; k >= 0 && !rtIsNaN(y[size_t(k)]) && y[size_t(k)] <= y[size_t(p)]; --k)
            left = std::min(left, y[size_t(k)]);
        for (int k = p + 1; k < int(y.size()) && !rtIsNaN(y[size_t(k)]) && y[size_t(k)] <= y[size_t(p)]; ++k)
            right = std::min(right, y[size_t(k)]);
        return y[size_t(p)] - std::max(left, right);
    };
    // Height −1 is below every value, so every candidate is returned for filtering.
    const Peaks all = findpeaks(y.data(), int32_t(y.size()), -1.0, std::nullopt, 0);
    QVERIFY(all.locs.size() > 100);
    for (double minimum : {1.0, 3.0, 5.0}) {
        Positions expected;
        for (int32_t p : all.locs)
            if (naiveProminence(p - 1) >= minimum)
                expected.push_back(p);
        const Peaks found = findpeaks(y.data(), int32_t(y.size()), -1.0, minimum, 0);
        QCOMPARE(found.locs, expected);
    }
}

QTEST_APPLESS_MAIN(tst_PeakFinder)
#include "tst_findpeaks_cycling.moc"
