#include "DSP/Kernels/KernelNumerics.h"
#include "DSP/Kernels/StrideLength/findpeaks.h"
#include "DSP/Kernels/StrideLength/gctCalc.h"
#include "GoldenTable.h"
#include "KernelRecords.h"

#include <QtTest>

#include <cmath>

namespace {

struct Inputs
{
    std::vector<double> t, accX, accY, accZ, gonioY;
};

struct Steps
{
    std::vector<double> tToeOff, tImpact, gct;
    bool oneDimensional = false;
};

Steps run(const Inputs& in)
{
    KernelRecords records;
    Array_real_T* out[3] = {records.output(1), records.output(1), records.output(1)};
    gctCalc_initialize();
    gctCalc(records.input(in.t), records.input(in.accX), records.input(in.accY), records.input(in.accZ),
            records.input(in.gonioY), out[0], out[1], out[2]);
    gctCalc_terminate();
    Steps steps;
    steps.oneDimensional = out[0]->numDimensions == 1 && out[1]->numDimensions == 1 && out[2]->numDimensions == 1;
    steps.tToeOff = KernelRecords::values(out[0]);
    steps.tImpact = KernelRecords::values(out[1]);
    steps.gct = KernelRecords::values(out[2]);
    return steps;
}

// Three impacts along x, 500 samples apart, at 1000 samples per second; the angle is 0.
Inputs threeImpacts(int n = 3600, int first = 1300)
{
    Inputs in;
    for (int k = 0; k < n; ++k) {
        double x = 0.0;
        for (int centre : {first, first + 500, first + 1000})
            x += 3.0 * std::exp(-std::pow((k - centre) / 12.0, 2));
        in.t.push_back(5000.0 + k);
        in.accX.push_back(x);
        in.accY.push_back(0.0);
        in.accZ.push_back(0.0);
        in.gonioY.push_back(0.0);
    }
    return in;
}

} // namespace

class tst_GctCalc : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void golden_data();
    void golden();
    void shortBlocks_data();
    void shortBlocks();
    void angleOpensSteps_data();
    void angleOpensSteps();
    void shrunkWindows_data();
    void shrunkWindows();
    void unequalLengthsUseTheShortest();

private:
    GoldenTable m_golden;
};

void tst_GctCalc::initTestCase()
{
    QVERIFY2(m_golden.load("gctcalc.golden"), qPrintable(m_golden.error()));
}

void tst_GctCalc::golden_data()
{
    m_golden.addCaseRows();
}

void tst_GctCalc::golden()
{
    QFETCH(QString, name);
    Inputs in{m_golden.values(name, "t"), m_golden.values(name, "accX"), m_golden.values(name, "accY"),
              m_golden.values(name, "accZ"), m_golden.values(name, "gonioY")};
    // The low-pass is one direct-form difference equation, as the reference computes it; any
    // other arrangement of the terms drifts far beyond this tolerance.
    const std::vector<double> contact =
        GctCalc::contactSignal(in.accX.data(), in.accY.data(), in.accZ.data(), int32_t(in.t.size()));
    const QString contactMismatch = GoldenTable::mismatch(contact, m_golden.values(name, "contact"), 1e-12);
    QVERIFY2(contactMismatch.isEmpty(), qPrintable("contact signal: " + contactMismatch));

    const Steps steps = run(in);
    QVERIFY(steps.oneDimensional);
    QCOMPARE(steps.tToeOff, m_golden.values(name, "tToeOff"));
    QCOMPARE(steps.tImpact, m_golden.values(name, "tImpact"));
    QCOMPARE(steps.gct, m_golden.values(name, "gct"));
}

void tst_GctCalc::shortBlocks_data()
{
    QTest::addColumn<int>("samples");
    QTest::newRow("no samples") << 0;
    QTest::newRow("one sample") << 1;
    QTest::newRow("100 samples") << 100;
}

void tst_GctCalc::shortBlocks()
{
    QFETCH(int, samples);
    // Strong alternating input that would give peaks in a longer block.
    Inputs in;
    for (int k = 0; k < samples; ++k) {
        in.t.push_back(k);
        in.accX.push_back(k % 2 == 0 ? 0.0 : 50.0);
        in.accY.push_back(0.0);
        in.accZ.push_back(0.0);
        in.gonioY.push_back(k % 2 == 0 ? -100.0 : 100.0);
    }
    const Steps steps = run(in);
    QVERIFY(steps.oneDimensional);
    QVERIFY(steps.tToeOff.empty() && steps.tImpact.empty() && steps.gct.empty());
    const std::vector<double> contact = GctCalc::contactSignal(in.accX.data(), in.accY.data(), in.accZ.data(), samples);
    QCOMPARE(contact, std::vector<double>(100, 0.0));
}

void tst_GctCalc::angleOpensSteps_data()
{
    QTest::addColumn<QVector<double>>("angles"); // high-passed angle at each of the three peaks
    QTest::addColumn<int>("farOffset");          // from the first peak, 0 for none
    QTest::addColumn<double>("farAngle");        // angle placed there
    QTest::addColumn<QVector<int>>("opening");   // peaks that open a step, by index
    QTest::newRow("angle exactly -40 at the first peak gives no step")
        << QVector<double>{-40, 0, 0} << 0 << 0.0 << QVector<int>{};
    QTest::newRow("angle just below -40 opens a step") << QVector<double>{-40.001, 0, 0} << 0 << 0.0 << QVector<int>{0};
    QTest::newRow("NaN angle fails the test") << QVector<double>{rtNaN, 0, 0} << 0 << 0.0 << QVector<int>{};
    QTest::newRow("consecutive steps share a peak") << QVector<double>{-50, -50, 0} << 0 << 0.0 << QVector<int>{0, 1};
    QTest::newRow("the last peak never opens a step") << QVector<double>{0, 0, -50} << 0 << 0.0 << QVector<int>{};
    // The mean runs over 1000 samples before the sample and 999 after: -4000 in the window
    // lowers the mean by 2 and lifts -41 above the limit.
    QTest::newRow("1000 samples before the peak are in its window")
        << QVector<double>{-41, 0, 0} << -1000 << -4000.0 << QVector<int>{};
    QTest::newRow("1001 samples before the peak are not")
        << QVector<double>{-41, 0, 0} << -1001 << -4000.0 << QVector<int>{0};
    QTest::newRow("999 samples after the peak are in its window")
        << QVector<double>{-41, 0, 0} << 999 << -4000.0 << QVector<int>{};
    QTest::newRow("1000 samples after the peak are not")
        << QVector<double>{-41, 0, 0} << 1000 << -4000.0 << QVector<int>{0};
}

void tst_GctCalc::angleOpensSteps()
{
    QFETCH(QVector<double>, angles);
    QFETCH(int, farOffset);
    QFETCH(double, farAngle);
    QFETCH(QVector<int>, opening);
    Inputs in = threeImpacts();
    const int32_t n = int32_t(in.t.size());
    const std::vector<double> contact = GctCalc::contactSignal(in.accX.data(), in.accY.data(), in.accZ.data(), n);
    const Peaks peaks = findpeaks(contact.data(), n, 0.5, 1.0, 200.0);
    QCOMPARE(peaks.locs.size(), size_t(3));

    // The angle at a peak p is a and at p + 1 it is -a: every window holds both or neither
    // of them, so they add exactly 0 to its sum and the high-passed angle at p is a plus
    // what the far angle contributes.
    for (int i = 0; i < 3; ++i) {
        const int p = peaks.locs[i] - 1;
        in.gonioY[p] = angles[i];
        in.gonioY[p + 1] = -angles[i];
    }
    if (farOffset != 0)
        in.gonioY[peaks.locs[0] - 1 + farOffset] = farAngle;
    const Steps steps = run(in);
    Steps expected;
    for (int i : opening) {
        const double open = in.t[peaks.locs[i] - 1];
        const double close = in.t[peaks.locs[i + 1] - 1];
        expected.tToeOff.push_back(open);
        expected.tImpact.push_back(close);
        expected.gct.push_back(close - open);
    }
    QCOMPARE(steps.tToeOff, expected.tToeOff);
    QCOMPARE(steps.tImpact, expected.tImpact);
    QCOMPARE(steps.gct, expected.gct);
}

void tst_GctCalc::shrunkWindows_data()
{
    QTest::addColumn<int>("peak");      // the peak that gets the angle -41
    QTest::addColumn<double>("share");  // of the window's length, as -angle at the first sample
    QTest::addColumn<bool>("opens");
    QTest::newRow("window shrunk at the start, mean -1") << 0 << 1.0 << false;
    QTest::newRow("window shrunk at the start, mean -0.5") << 0 << 0.5 << true;
    QTest::newRow("window shrunk at both ends, mean -1") << 1 << 1.0 << false;
    QTest::newRow("window shrunk at both ends, mean -0.5") << 1 << 0.5 << true;
}

void tst_GctCalc::shrunkWindows()
{
    QFETCH(int, peak);
    QFETCH(double, share);
    QFETCH(bool, opens);
    // 1800 samples: the first peak's window starts at the block's first sample, the second
    // one's covers the whole block. The mean divides by the samples the window really has.
    Inputs in = threeImpacts(1800, 300);
    const int32_t n = int32_t(in.t.size());
    const std::vector<double> contact = GctCalc::contactSignal(in.accX.data(), in.accY.data(), in.accZ.data(), n);
    const Peaks peaks = findpeaks(contact.data(), n, 0.5, 1.0, 200.0);
    QCOMPARE(peaks.locs.size(), size_t(3));
    const int p = peaks.locs[peak] - 1;
    const int window = std::min(n - 1, p + 999) - std::max(0, p - 1000) + 1;
    QVERIFY(window < 2000);
    in.gonioY[p] = -41.0;
    in.gonioY[p + 1] = 41.0;
    in.gonioY[0] = -share * window;
    const Steps steps = run(in);
    QCOMPARE(steps.tToeOff, opens ? std::vector<double>{in.t[p]} : std::vector<double>{});
}

void tst_GctCalc::unequalLengthsUseTheShortest()
{
    const QString name = "running";
    const Inputs full{m_golden.values(name, "t"), m_golden.values(name, "accX"), m_golden.values(name, "accY"),
                      m_golden.values(name, "accZ"), m_golden.values(name, "gonioY")};
    const size_t shortest = full.t.size() - 900;
    Inputs cut = full;
    for (std::vector<double>* v : {&cut.t, &cut.accX, &cut.accY, &cut.accZ, &cut.gonioY})
        v->resize(shortest);
    const Steps expected = run(cut);
    QVERIFY(!expected.tToeOff.empty());

    Inputs uneven = full;
    uneven.gonioY.resize(shortest);
    const Steps steps = run(uneven);
    QCOMPARE(steps.tToeOff, expected.tToeOff);
    QCOMPARE(steps.tImpact, expected.tImpact);
}

QTEST_APPLESS_MAIN(tst_GctCalc)
#include "tst_gctcalc.moc"
