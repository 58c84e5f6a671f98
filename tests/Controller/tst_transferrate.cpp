#include "Controller/TransferRate.h"

#include <QtTest>

namespace {
struct Arrival
{
    qint64 atMs;
    qint64 bytes;
};
} // namespace

Q_DECLARE_METATYPE(QVector<Arrival>)

// The upload speed shown to the operator: data received per second over the last seconds,
// whatever the pattern in which the link delivers it.
class tst_TransferRate : public QObject
{
    Q_OBJECT
private slots:
    void rate_data()
    {
        QTest::addColumn<bool>("started");
        QTest::addColumn<QVector<Arrival>>("arrivals");
        QTest::addColumn<qint64>("nowMs");
        QTest::addColumn<double>("kBPerSecond");
        const auto burst = [](qint64 fromMs, qint64 toMs, int pages) {
            QVector<Arrival> out;
            for (int i = 0; i < pages; ++i)
                out.append({fromMs + (toMs - fromMs) * i / qMax(1, pages - 1), 2048});
            return out;
        };
        QTest::newRow("not started: nothing counts") << false << QVector<Arrival>{{100, 4096}} << qint64(1000) << 0.0;
        QTest::newRow("at the start itself: 0") << true << QVector<Arrival>{{0, 4096}} << qint64(0) << 0.0;
        // 40 pages within 0.27 s, then nothing until 1 s: 80 kB in 1 s, not 80 kB in 0.27 s.
        QTest::newRow("a quick burst counts over the time since the start")
            << true << burst(10, 270, 40) << qint64(1000) << 80.0;
        QTest::newRow("a burst right after the start: over the time since the start")
            << true << burst(10, 270, 40) << qint64(400) << 200.0;
        // 5 kB every 100 ms for 10 s: the last 3 s hold 30 of them.
        QVector<Arrival> steady;
        for (qint64 ms = 100; ms <= 10000; ms += 100)
            steady.append({ms, 5 * 1024});
        QTest::newRow("steady 50 kB/s over the last 3 s") << true << steady << qint64(10000) << 50.0;
        QTest::newRow("data older than 3 s drop out")
            << true << QVector<Arrival>{{500, 300 * 1024}, {3600, 30 * 1024}} << qint64(4000) << 10.0;
        QTest::newRow("a stalled link falls to 0 within 3 s")
            << true << QVector<Arrival>{{1000, 100 * 1024}} << qint64(4000) << 0.0;
        QTest::newRow("nothing received yet") << true << QVector<Arrival>{} << qint64(2000) << 0.0;
    }

    void rate()
    {
        QFETCH(bool, started);
        QFETCH(QVector<Arrival>, arrivals);
        QFETCH(qint64, nowMs);
        QFETCH(double, kBPerSecond);
        TransferRate rate;
        if (started)
            rate.start(0);
        for (const Arrival& a : arrivals)
            rate.add(a.atMs, a.bytes);
        QCOMPARE(rate.kBPerSecond(nowMs) + 1.0, kBPerSecond + 1.0);
    }

    // A new run counts only its own data, over its own time.
    void startForgetsTheEarlierRun()
    {
        TransferRate rate;
        rate.start(0);
        rate.add(500, 1000 * 1024);
        rate.start(10000);
        QVERIFY(rate.isStarted());
        rate.add(10500, 10 * 1024);
        QCOMPARE(rate.kBPerSecond(11000), 10.0);
        rate.reset();
        QVERIFY(!rate.isStarted());
        QCOMPARE(rate.kBPerSecond(11000), 0.0);
    }
};

QTEST_APPLESS_MAIN(tst_TransferRate)
#include "tst_transferrate.moc"
