#include "Datalayer/ScalarArrayPool.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"

#include <QtTest>

// The arrays that released chunks leave for later loads: what is handed out, the budget, and
// the registry's pass that gives unused ones back to the system.
class tst_ScalarArrayPool : public QObject
{
    Q_OBJECT
private slots:
    void init() { ScalarArrayPool::instance().clear(); }
    void takesOnlyArraysWithRoom();
    void keepsNoMoreThanItsBudget();
    void registryPassFreesWhatLoadsDidNotTake();

private:
    static ScalarArrayPool::Arrays arrays(size_t capacity)
    {
        ScalarArrayPool::Arrays made;
        made.keys.reserve(capacity);
        made.values.reserve(capacity);
        return made;
    }
};

void tst_ScalarArrayPool::takesOnlyArraysWithRoom()
{
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    pool.give(arrays(0)); // nothing to keep
    QCOMPARE(pool.keptBytes(), size_t(0));
    pool.give(arrays(100));
    pool.give(arrays(1000));
    QCOMPARE(pool.keptBytes(), size_t(1100 * 12));
    QVERIFY(pool.take(2000).keys.capacity() == 0);
    const ScalarArrayPool::Arrays big = pool.take(500);
    QVERIFY(big.keys.capacity() >= 1000 && big.values.capacity() >= 1000);
    QVERIFY(big.keys.empty() && big.values.empty());
    QCOMPARE(pool.keptBytes(), size_t(100 * 12));
    QVERIFY(pool.take(100).keys.capacity() >= 100);
    QCOMPARE(pool.keptBytes(), size_t(0));
    QVERIFY(pool.take(1).keys.capacity() == 0);
}

void tst_ScalarArrayPool::keepsNoMoreThanItsBudget()
{
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    const size_t perChunk = 99968;
    const size_t fit = ScalarArrayPool::kMaxKeptBytes / (perChunk * 12);
    for (size_t i = 0; i < fit + 3; ++i)
        pool.give(arrays(perChunk));
    QCOMPARE(pool.keptBytes(), fit * perChunk * 12);
    QVERIFY(pool.keptBytes() <= ScalarArrayPool::kMaxKeptBytes);
}

void tst_ScalarArrayPool::registryPassFreesWhatLoadsDidNotTake()
{
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    pool.give(arrays(4096));
    QVERIFY(pool.keptBytes() > 0);
    TrackChunkRegistry::getInstance()->releaseIdleChunks(TrackChunk::currentTimeMs());
    QCOMPARE(pool.keptBytes(), size_t(0));
}

QTEST_GUILESS_MAIN(tst_ScalarArrayPool)
#include "tst_scalararraypool.moc"
