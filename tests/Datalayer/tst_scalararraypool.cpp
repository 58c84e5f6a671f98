#include "Datalayer/ScalarArrayPool.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"

#include <QProcess>
#include <QtTest>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

// The arrays that released chunks leave for later loads: what is handed out, the budget, and
// the registry's pass that gives unused ones back to the system; and the spare arrays made
// ready in advance for chunks being begun.
class tst_ScalarArrayPool : public QObject
{
    Q_OBJECT
private slots:
    void init() { ScalarArrayPool::instance().clear(); }
    void takesOnlyArraysWithRoom();
    void keepsNoMoreThanItsBudget();
    void registryPassFreesWhatLoadsDidNotTake();

    void newChunkGetsReadyArrays();
    void releasedArraysComeBeforeSpares();
    void sparesKeepTheBudget();
    void clearFreesSparesToo();
    void registryPassFreesIdleSpares();
    void noSparesForSmallChunks();
    void stopsWhilePreparing();
    void processEndsWhilePreparing();

private:
    static constexpr size_t kChunk = 99968;

    static ScalarArrayPool::Arrays arrays(size_t capacity)
    {
        ScalarArrayPool::Arrays made;
        made.keys.reserve(capacity);
        made.values.reserve(capacity);
        return made;
    }
    // Every page of the array's storage is in memory.
    template <class T>
    static bool resident(const std::vector<T>& array)
    {
        const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
        const auto begin = uintptr_t(array.data()) & ~(page - 1);
        const auto end = uintptr_t(array.data() + array.capacity());
        std::vector<unsigned char> pages((end - begin + page - 1) / page);
        if (mincore(reinterpret_cast<void*>(begin), end - begin, pages.data()) != 0)
            return false;
        for (unsigned char p : pages) {
            if (!(p & 1))
                return false;
        }
        return true;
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

void tst_ScalarArrayPool::newChunkGetsReadyArrays()
{
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    // Nothing is ready for the first chunk; spares of its size are made for the next ones.
    QCOMPARE(pool.takeForNewChunk(kChunk).keys.capacity(), size_t(0));
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), ScalarArrayPool::kSpareArrays, 60000);
    QCOMPARE(pool.keptBytes(), ScalarArrayPool::kSpareArrays * kChunk * 12);

    ScalarArrayPool::Arrays ready = pool.takeForNewChunk(kChunk);
    QCOMPARE(ready.keys.capacity(), kChunk);
    QCOMPARE(ready.values.capacity(), kChunk);
    QVERIFY(ready.keys.empty() && ready.values.empty());
    QVERIFY(resident(ready.keys));
    QVERIFY(resident(ready.values));
    // The one taken is made again.
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), ScalarArrayPool::kSpareArrays, 60000);
}

void tst_ScalarArrayPool::releasedArraysComeBeforeSpares()
{
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    pool.takeForNewChunk(kChunk);
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), ScalarArrayPool::kSpareArrays, 60000);
    ScalarArrayPool::Arrays released = arrays(kChunk + 1);
    const quint32* storage = released.keys.data();
    pool.give(std::move(released));
    const ScalarArrayPool::Arrays taken = pool.takeForNewChunk(kChunk);
    QCOMPARE(taken.keys.data(), storage);
    QCOMPARE(pool.spareCount(), ScalarArrayPool::kSpareArrays);
}

void tst_ScalarArrayPool::sparesKeepTheBudget()
{
    // With the budget full of released arrays, only the room a chunk frees by taking one is
    // used for a spare, and nothing more is kept.
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    const size_t fit = ScalarArrayPool::kMaxKeptBytes / (kChunk * 12);
    for (size_t i = 0; i < fit; ++i)
        pool.give(arrays(kChunk));
    const size_t full = pool.keptBytes();
    QVERIFY(pool.takeForNewChunk(kChunk).keys.capacity() >= kChunk);
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), size_t(1), 60000);
    QCOMPARE(pool.keptBytes(), full);
    pool.give(arrays(kChunk));
    QCOMPARE(pool.keptBytes(), full);
    QVERIFY(pool.keptBytes() <= ScalarArrayPool::kMaxKeptBytes);
}

void tst_ScalarArrayPool::clearFreesSparesToo()
{
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    pool.takeForNewChunk(kChunk);
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), ScalarArrayPool::kSpareArrays, 60000);
    pool.clear();
    QCOMPARE(pool.spareCount(), size_t(0));
    QCOMPARE(pool.keptBytes(), size_t(0));
    // Nothing is made ready again until a chunk is begun.
    QCOMPARE(pool.take(kChunk).keys.capacity(), size_t(0));
    QCOMPARE(pool.takeForNewChunk(kChunk).keys.capacity(), size_t(0));
}

void tst_ScalarArrayPool::registryPassFreesIdleSpares()
{
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    TrackChunkRegistry* registry = TrackChunkRegistry::getInstance();
    registry->releaseIdleChunks(TrackChunk::currentTimeMs());
    pool.takeForNewChunk(kChunk);
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), ScalarArrayPool::kSpareArrays, 60000);
    pool.give(arrays(kChunk));
    // A chunk was begun since the last pass: the spares stay, the released arrays go.
    registry->releaseIdleChunks(TrackChunk::currentTimeMs());
    QCOMPARE(pool.spareCount(), ScalarArrayPool::kSpareArrays);
    QCOMPARE(pool.keptBytes(), ScalarArrayPool::kSpareArrays * kChunk * 12);
    // None since: the spares go as well.
    registry->releaseIdleChunks(TrackChunk::currentTimeMs());
    QCOMPARE(pool.spareCount(), size_t(0));
    QCOMPARE(pool.keptBytes(), size_t(0));
}

void tst_ScalarArrayPool::noSparesForSmallChunks()
{
    // Arrays of a few pages come from memory the allocator has touched already.
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    const size_t small = ScalarArrayPool::kMinSpareBytes / 12 - 1;
    QCOMPARE(pool.takeForNewChunk(small).keys.capacity(), size_t(0));
    pool.give(arrays(small));
    QCOMPARE(pool.takeForNewChunk(small).keys.capacity(), small);
    QCOMPARE(pool.spareCount(), size_t(0));
    QCOMPARE(pool.keptBytes(), size_t(0));
}

void tst_ScalarArrayPool::stopsWhilePreparing()
{
    // Large spares take a while to touch: the preparer is stopped in the middle of one.
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    const size_t large = ScalarArrayPool::kMaxKeptBytes / 12 / 3;
    pool.takeForNewChunk(large);
    QTRY_VERIFY_WITH_TIMEOUT(pool.keptBytes() > 0, 60000); // counted while it is being made
    pool.stopPreparer();
    QCOMPARE(pool.spareCount(), size_t(0));
    QCOMPARE(pool.keptBytes(), size_t(0));
    // The next chunk begun starts it again.
    pool.takeForNewChunk(kChunk);
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), ScalarArrayPool::kSpareArrays, 60000);
    pool.stopPreparer();
    QCOMPARE(pool.keptBytes(), size_t(0));
}

void tst_ScalarArrayPool::processEndsWhilePreparing()
{
    // The process ends while the preparer touches large spares: it ends promptly and cleanly.
    if (qEnvironmentVariableIsSet("POOL_EXIT_CHILD")) {
        ScalarArrayPool& pool = ScalarArrayPool::instance();
        pool.takeForNewChunk(ScalarArrayPool::kMaxKeptBytes / 12 / 3);
        QTRY_VERIFY_WITH_TIMEOUT(pool.keptBytes() > 0, 60000);
        std::exit(7);
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("POOL_EXIT_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("processEndsWhilePreparing")});
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 7);
}

QTEST_GUILESS_MAIN(tst_ScalarArrayPool)
#include "tst_scalararraypool.moc"
