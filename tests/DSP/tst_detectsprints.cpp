/*
 * Checks the DetectSprints kernel. Each case builds a speed series from runs of repeated values,
 * passes it with the arguments 15, 1 and 20, and compares the result: one row per sprint, with
 * columns for first sample, last sample, maximum, mean and duration. Runs count only while the
 * speed is strictly above 15. The expected durations follow (samples − 1) / 20, so 21 samples last
 * exactly 1 s and 20 samples, at 0.95 s, fall short. A second test gives a one-dimensional output
 * and expects it reshaped into a 1 x 5 matrix.
 */
#include "DSP/Kernels/Football/DetectSprints/DetectSprints.h"
#include "DSP/Kernels/KernelNumerics.h"
#include "KernelRecords.h"

#include <QtTest>

#include <vector>

namespace {

// Speeds made of runs: each part repeats a value.
QVector<double> runs(std::initializer_list<std::pair<int, double>> parts)
{
    QVector<double> v;
    // For example, runs({{2, 0}, {3, 16}}) gives 0, 0, 16, 16, 16.
    for (const auto& [count, value] : parts)
        for (int i = 0; i < count; ++i)
            v.append(value);
    return v;
}

using Row = QVector<double>; // first, last, maximum, mean, duration

} // namespace

class tst_DetectSprints : public QObject
{
    Q_OBJECT
private slots:
    void sprints_data();
    void sprints();
    void oneDimensionalOutputBecomesMatrix();
};

void tst_DetectSprints::sprints_data()
{
    QTest::addColumn<QVector<double>>("speeds");
    QTest::addColumn<QVector<Row>>("expected");
    const double nan = rtNaN;

    // Five zeros, then 21 samples at 16: the run covers samples 6 to 26, counted from 1, and lasts
    // 20 / 20 = 1 s.
    QTest::newRow("21 samples above 15 last exactly 1 s and are a sprint")
        << runs({{5, 0}, {21, 16}, {5, 0}}) << QVector<Row>{{6, 26, 16, 16, 1.0}};
    QTest::newRow("20 samples last 0.95 s and are dropped") << runs({{5, 0}, {20, 16}, {5, 0}}) << QVector<Row>{};
    // The single 15 is not above 15, so two runs of 25 samples remain, each lasting 24 / 20 = 1.2
    // s.
    QTest::newRow("a speed equal to the threshold splits a run")
        << runs({{25, 16}, {1, 15}, {25, 17}})
        << QVector<Row>{{1, 25, 16, 16, 1.2}, {27, 51, 17, 17, 1.2}};
    QTest::newRow("runs around one slow sample are judged apart")
        << runs({{21, 16}, {1, 10}, {10, 16}}) << QVector<Row>{{1, 21, 16, 16, 1.0}};
    QTest::newRow("runs touch the first and the last sample")
        << runs({{21, 20}, {1, 0}, {30, 18}}) << QVector<Row>{{1, 21, 20, 20, 1.0}, {23, 52, 18, 18, 29 * 0.05}};
    // The NaN sample ends the first run at 21, and the second run starts at 23.
    QTest::newRow("NaN is not above the threshold")
        << runs({{21, 16}, {1, nan}, {21, 16}}) << QVector<Row>{{1, 21, 16, 16, 1.0}, {23, 43, 16, 16, 1.0}};
    QTest::newRow("no sample above the threshold gives 0 x 5") << runs({{40, 15}}) << QVector<Row>{};
    QTest::newRow("no speeds give 0 x 5") << QVector<double>{} << QVector<Row>{};
    QTest::newRow("every run too short gives 0 x 5")
        << runs({{10, 16}, {1, 0}, {19, 30}, {1, 0}, {3, 20}}) << QVector<Row>{};

    // Speeds 16, 17, ..., 36: highest 36, mean 26.
    QVector<double> rising = runs({{3, 0}});
    // Three zeros, then 16 to 36 at samples 4 to 24, then a zero: 21 samples with mean (16 + 36) /
    // 2 = 26.
    for (int s = 16; s <= 36; ++s)
        rising.append(s);
    rising.append(0);
    QTest::newRow("maximum and mean of a run") << rising << QVector<Row>{{4, 24, 36, 26, 1.0}};
}

void tst_DetectSprints::sprints()
{
    QFETCH(QVector<double>, speeds);
    QFETCH(QVector<Row>, expected);
    KernelRecords records;
    // An output record with 2 dimensions; oneDimensionalOutputBecomesMatrix passes 1 instead.
    Array_real_T* sprints = records.output(2);
    DetectSprints_initialize();
    DetectSprints(records.input(std::vector<double>(speeds.begin(), speeds.end())), 15.0, 1.0, 20.0, sprints);
    DetectSprints_terminate();

    QCOMPARE(sprints->numDimensions, 2);
    const int rows = expected.size();
    QCOMPARE(sprints->size[0], rows);
    QCOMPARE(sprints->size[1], 5);
    // Column by column: all starts, then all ends, maxima, means and durations.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 5; ++c)
            QVERIFY2(qFuzzyCompare(sprints->data[r + c * rows], expected[r][c]),
                     qPrintable(QString("row %1 column %2: %3").arg(r).arg(c).arg(sprints->data[r + c * rows], 0, 'g', 17)));
}

void tst_DetectSprints::oneDimensionalOutputBecomesMatrix()
{
    KernelRecords records;
    Array_real_T* sprints = records.output(1);
    const QVector<double> speeds = runs({{21, 16}});
    // Called without DetectSprints_initialize and DetectSprints_terminate, unlike sprints().
    DetectSprints(records.input(std::vector<double>(speeds.begin(), speeds.end())), 15.0, 1.0, 20.0, sprints);
    QCOMPARE(sprints->numDimensions, 2);
    QCOMPARE(sprints->size[0], 1);
    QCOMPARE(sprints->size[1], 5);
    // For a single row, the column-major data of the 1 x 5 table is the row itself.
    QCOMPARE(KernelRecords::values(sprints), (std::vector<double>{1, 21, 16, 16, 1.0}));
}

QTEST_APPLESS_MAIN(tst_DetectSprints)
#include "tst_detectsprints.moc"
