#include "Datalayer/SampleSeries.h"
#include "Datalayer/ScalarArrayPool.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackChunkRegistry.h"

#include <QProcess>
#include <QtTest>

#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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
    void releasedArraysServeAsSpares();
    void clearFreesSparesToo();
    void registryPassFreesIdleSpares();
    void noSparesForSmallChunks();
    void stopsWhilePreparing();
    void processEndsWhilePreparing();
    void unfilledRoomGoesBack();
    void sparesFollowTheNeed();
    void freedArraysLeaveMemory_data();
    void freedArraysLeaveMemory();
    void refusedThreadLeavesTheSparesUntouched();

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
    template <class Array>
    static bool resident(const Array& array)
    {
        return residentPages(array.data(), array.data() + array.capacity()) == pagesOf(array.data(), array.data() + array.capacity());
    }
    template <class T>
    static size_t pagesOf(const T* from, const T* to)
    {
        const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
        return ((uintptr_t(to) + page - 1) / page) - (uintptr_t(from) / page);
    }
    // The pages of [from, to) that are in memory.
    template <class T>
    static size_t residentPages(const T* from, const T* to)
    {
        const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
        const auto begin = uintptr_t(from) & ~(page - 1);
        const auto end = uintptr_t(to);
        std::vector<unsigned char> pages((end - begin + page - 1) / page);
        if (mincore(reinterpret_cast<void*>(begin), end - begin, pages.data()) != 0)
            return 0;
        return size_t(std::count_if(pages.cbegin(), pages.cend(), [](unsigned char p) { return p & 1; }));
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
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), ScalarArrayPool::kFirstSpares, 60000);
    QCOMPARE(pool.keptBytes(), ScalarArrayPool::kFirstSpares * kChunk * 12);

    ScalarArrayPool::Arrays ready = pool.takeForNewChunk(kChunk);
    QCOMPARE(ready.keys.capacity(), kChunk);
    QCOMPARE(ready.values.capacity(), kChunk);
    QVERIFY(ready.keys.empty() && ready.values.empty());
    QVERIFY(resident(ready.keys));
    QVERIFY(resident(ready.values));
    // The one taken is made again.
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), ScalarArrayPool::kFirstSpares, 60000);
}

void tst_ScalarArrayPool::releasedArraysComeBeforeSpares()
{
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    pool.takeForNewChunk(kChunk);
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), ScalarArrayPool::kFirstSpares, 60000);
    ScalarArrayPool::Arrays released = arrays(kChunk + 1);
    const quint32* storage = released.keys.data();
    pool.give(std::move(released));
    const ScalarArrayPool::Arrays taken = pool.takeForNewChunk(kChunk);
    QCOMPARE(taken.keys.data(), storage);
    QCOMPARE(pool.spareCount(), ScalarArrayPool::kFirstSpares);
}

void tst_ScalarArrayPool::sparesKeepTheBudget()
{
    // The budget full of released arrays too small for the chunk: no room for a spare until
    // loads take some, then only what fits is made, and nothing more is kept.
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    const size_t half = kChunk / 2;
    const size_t fit = ScalarArrayPool::kMaxKeptBytes / (half * 12);
    for (size_t i = 0; i < fit; ++i)
        pool.give(arrays(half));
    const size_t full = pool.keptBytes();
    QCOMPARE(pool.takeForNewChunk(kChunk).keys.capacity(), size_t(0));
    QCOMPARE(pool.spareCount(), size_t(0));
    QCOMPARE(pool.keptBytes(), full);
    QVERIFY(pool.take(half).keys.capacity() > 0);
    QVERIFY(pool.take(half).keys.capacity() > 0);
    QCOMPARE(pool.takeForNewChunk(kChunk).keys.capacity(), size_t(0));
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), size_t(1), 60000);
    const size_t withSpare = full - 2 * half * 12 + kChunk * 12;
    QCOMPARE(pool.keptBytes(), withSpare);
    pool.give(arrays(half));
    QCOMPARE(pool.keptBytes(), withSpare);
    QVERIFY(pool.keptBytes() <= ScalarArrayPool::kMaxKeptBytes);
}

void tst_ScalarArrayPool::releasedArraysServeAsSpares()
{
    // Released arrays a chunk can take count as spares: none are made while they last.
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    for (size_t i = 0; i < ScalarArrayPool::kFirstSpares + 1; ++i)
        pool.give(arrays(kChunk));
    QVERIFY(pool.takeForNewChunk(kChunk).keys.capacity() >= kChunk);
    QCOMPARE(pool.keptBytes(), ScalarArrayPool::kFirstSpares * kChunk * 12);
    QVERIFY(pool.takeForNewChunk(kChunk).keys.capacity() >= kChunk);
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), size_t(1), 60000);
    QCOMPARE(pool.keptBytes(), ScalarArrayPool::kFirstSpares * kChunk * 12);
}

void tst_ScalarArrayPool::clearFreesSparesToo()
{
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    pool.takeForNewChunk(kChunk);
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), ScalarArrayPool::kFirstSpares, 60000);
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
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), ScalarArrayPool::kFirstSpares, 60000);
    pool.give(arrays(kChunk));
    // A chunk was begun since the last pass: the spares stay, the released arrays go.
    registry->releaseIdleChunks(TrackChunk::currentTimeMs());
    QCOMPARE(pool.spareCount(), ScalarArrayPool::kFirstSpares);
    QCOMPARE(pool.keptBytes(), ScalarArrayPool::kFirstSpares * kChunk * 12);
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
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), ScalarArrayPool::kFirstSpares, 60000);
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

void tst_ScalarArrayPool::unfilledRoomGoesBack()
{
    // A chunk begun with a spare and left partly filled gives the pages of its unfilled room
    // back; its samples stay, and it can still grow.
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    pool.takeForNewChunk(kChunk);
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), ScalarArrayPool::kFirstSpares, 60000);
    ScalarArrayPool::Arrays spare = pool.takeForNewChunk(kChunk);
    QCOMPARE(spare.values.capacity(), kChunk);
    SampleSeries<double> series;
    series.adoptStorage(std::move(spare.keys), std::move(spare.values));
    for (quint32 n = 0; n < 1000; ++n)
        series.append(n, n * 0.5);
    const double* values = series.valueData();
    QCOMPARE(residentPages(values, values + kChunk), pagesOf(values, values + kChunk));
    series.releaseUnusedPages();
    QCOMPARE(series.valueData(), values); // the same storage
    QVERIFY(residentPages(values, values + kChunk) <= pagesOf(values, values + 1000) + 1);
    series.append(5000, 1.5);
    QCOMPARE(series.size(), 1001);
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(series.valueAt(i), i * 0.5);
    QCOMPARE(series.valueAt(1000), 1.5);
}

void tst_ScalarArrayPool::sparesFollowTheNeed()
{
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    TrackChunkRegistry* registry = TrackChunkRegistry::getInstance();
    registry->releaseIdleChunks(TrackChunk::currentTimeMs());
    // One track: each chunk finds a spare ready, and no more are kept than at first.
    pool.takeForNewChunk(kChunk);
    for (int chunk = 0; chunk < 5; ++chunk) {
        QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), ScalarArrayPool::kFirstSpares, 60000);
        QCOMPARE(pool.takeForNewChunk(kChunk).keys.capacity(), kChunk);
    }
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), ScalarArrayPool::kFirstSpares, 60000);
    QCOMPARE(pool.wantedSpareCount(), ScalarArrayPool::kFirstSpares);
    QCOMPARE(pool.keptBytes(), ScalarArrayPool::kFirstSpares * kChunk * 12);
    // Many tracks rolling over at once find none ready after the first: more are kept from now on.
    std::vector<ScalarArrayPool::Arrays> begun;
    for (size_t track = 0; track < 2 * ScalarArrayPool::kSpareArrays; ++track)
        begun.push_back(pool.takeForNewChunk(kChunk));
    QVERIFY(pool.wantedSpareCount() > ScalarArrayPool::kFirstSpares);
    QVERIFY(pool.wantedSpareCount() <= ScalarArrayPool::kSpareArrays);
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), pool.wantedSpareCount(), 60000);
    // The registry's pass finds the spares idle: they go, and the next ingest starts small again.
    registry->releaseIdleChunks(TrackChunk::currentTimeMs());
    registry->releaseIdleChunks(TrackChunk::currentTimeMs());
    QCOMPARE(pool.spareCount(), size_t(0));
    pool.takeForNewChunk(kChunk);
    QCOMPARE(pool.wantedSpareCount(), ScalarArrayPool::kFirstSpares);
    QTRY_COMPARE_WITH_TIMEOUT(pool.spareCount(), ScalarArrayPool::kFirstSpares, 60000);
}

void tst_ScalarArrayPool::freedArraysLeaveMemory_data()
{
    QTest::addColumn<bool>("byRegistryPass");
    QTest::newRow("clear") << false;
    QTest::newRow("registry pass, not taken since the last") << true;
}

void tst_ScalarArrayPool::freedArraysLeaveMemory()
{
    // Arrays of a chunk's size sit inside the allocator's heap once its mmap threshold has risen
    // past them (as it does after the first such arrays are freed), where freeing them keeps
    // their pages resident: the pool gives them back when it lets the arrays go.
    QFETCH(bool, byRegistryPass);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    const size_t capacity = 4 * kChunk;
    ScalarArrayPool::Arrays touched = arrays(capacity);
    touched.keys.resize(capacity, 1);
    touched.values.resize(capacity, 1.0);
    touched.keys.clear();
    touched.values.clear();
    const double* values = touched.values.data();
    std::vector<char> after(64 << 10, 'x'); // keeps the arrays off the top of the heap
    QCOMPARE(residentPages(values, values + capacity), pagesOf(values, values + capacity));
    pool.give(std::move(touched));
    if (byRegistryPass)
        TrackChunkRegistry::getInstance()->releaseIdleChunks(TrackChunk::currentTimeMs());
    else
        pool.clear();
    QCOMPARE(pool.keptBytes(), size_t(0));
    QVERIFY2(residentPages(values, values + capacity) <= 4,
             qPrintable(QString::number(residentPages(values, values + capacity))));
    QCOMPARE(after.back(), 'x');
}

void tst_ScalarArrayPool::refusedThreadLeavesTheSparesUntouched()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers need more address space than the limit leaves");
#endif
    // The thread sanitizer's run time, also when only the library is built with it, ends a
    // child that starts a thread after the fork of a process with threads.
    if (dlsym(RTLD_DEFAULT, "__tsan_init"))
        QSKIP("the thread sanitizer does not let a forked child start threads");
    // A child process whose address space has room for the spares but not for a thread's stack.
    // The preparing thread ends first: a child has no copy of it to join.
    ScalarArrayPool& pool = ScalarArrayPool::instance();
    pool.stopPreparer();
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        std::ifstream statm("/proc/self/statm");
        size_t pages = 0;
        statm >> pages;
        const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(4) << 20);
        const rlimit limit{room, room};
        if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(10);
        // Stacks of the parent's threads are kept for reuse: threads that never end take them,
        // until a thread needs new memory and is refused.
        std::mutex hold;
        hold.lock();
        std::vector<std::thread> holders;
        holders.reserve(512);
        bool refused = false;
        while (!refused && holders.size() < holders.capacity()) {
            try {
                holders.emplace_back([&hold] { hold.lock(); });
            } catch (const std::system_error&) {
                refused = true;
            }
        }
        if (!refused)
            _exit(77);
        try {
            ScalarArrayPool::Arrays first = pool.takeForNewChunk(kChunk);
            if (first.keys.capacity() != 0)
                _exit(11);
            if (pool.spareCount() != ScalarArrayPool::kFirstSpares)
                _exit(12);
            ScalarArrayPool::Arrays next = pool.takeForNewChunk(kChunk);
            _exit(next.keys.capacity() >= kChunk && next.values.capacity() >= kChunk ? 0 : 13);
        } catch (...) {
            _exit(20);
        }
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        QSKIP("the address-space limit did not refuse a thread");
    QCOMPARE(WEXITSTATUS(status), 0);
}

QTEST_GUILESS_MAIN(tst_ScalarArrayPool)
#include "tst_scalararraypool.moc"
