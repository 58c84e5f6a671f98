#include "Datalayer/ScalarArrayPool.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <system_error>

namespace {

constexpr size_t kPairBytes = sizeof(quint32) + sizeof(double);
// Pairs touched between two looks at whether the preparer is to stop.
constexpr size_t kTouchStep = size_t(64) << 10;

// The whole pages inside the array's storage go back to the system. Freed arrays of a chunk's
// size mostly sit inside the allocator's heap (glibc's mmap threshold rises past them after the
// first frees), where freeing leaves every touched page resident until the allocator reuses it.
template <class T>
void returnPages(const SampleArray<T>& array)
{
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = (std::uintptr_t(array.data()) + page - 1) & ~(page - 1);
    const auto end = std::uintptr_t(array.data() + array.capacity()) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void returnPages(const ScalarArrayPool::Arrays& arrays)
{
    returnPages(arrays.keys);
    returnPages(arrays.values);
}

// Frees arrays the pool lets go of, their pages given back first: no later allocation is to
// find them resident in the allocator's free memory. Called without the pool's lock.
void release(std::vector<ScalarArrayPool::Arrays>& arrays)
{
    for (const ScalarArrayPool::Arrays& each : arrays)
        returnPages(each);
    arrays.clear();
}

} // namespace

// Ends the preparing thread when the process ends; the pool itself stays, as chunks may still
// be released while other threads wind down.
struct ScalarArrayPool::ExitGuard
{
    ScalarArrayPool* pool;
    ~ExitGuard() { pool->closeForExit(); }
};

ScalarArrayPool& ScalarArrayPool::instance()
{
    static ScalarArrayPool* const pool = new ScalarArrayPool;
    static ExitGuard guard{pool};
    return *pool;
}

void ScalarArrayPool::give(Arrays&& arrays)
{
    if (arrays.keys.capacity() == 0 || arrays.values.capacity() == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (keptArrayBytes + spareBytes + preparingBytes + arrays.bytes() > kMaxKeptBytes)
        return;
    keptArrayBytes += arrays.bytes();
    kept.push_back(std::move(arrays));
}

ScalarArrayPool::Arrays ScalarArrayPool::take(size_t count)
{
    Arrays found;
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = kept.size(); i-- > 0;) {
        if (kept[i].keys.capacity() >= count && kept[i].values.capacity() >= count) {
            found = std::move(kept[i]);
            kept.erase(kept.begin() + std::ptrdiff_t(i));
            keptArrayBytes -= found.bytes();
            break;
        }
    }
    return found;
}

ScalarArrayPool::Arrays ScalarArrayPool::takeForNewChunk(size_t count)
{
    Arrays found = take(count);
    std::vector<Arrays> freed; // freed after the lock is let go
    const size_t bytes = count * kPairBytes;
    size_t toMake = 0;
    quint64 madeIn = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        chunkBegunSincePass = true;
        if (bytes < kMinSpareBytes || closed)
            return found;
        // Spares are of one size, the size chunks are begun with.
        const bool wanted = spareCapacity == count;
        if (!wanted) {
            dropSparesLocked(freed);
            spareCapacity = count;
        }
        if (found.keys.capacity() == 0 && !spares.empty()) {
            found = std::move(spares.back());
            spares.pop_back();
            spareBytes -= found.bytes();
        }
        // Chunks are begun faster than the spares cover (several tracks roll over at once):
        // one more is kept ready from now on.
        if (found.keys.capacity() == 0 && wanted)
            wantedSpares = std::min(kSpareArrays, wantedSpares + 1);
        // Released arrays of the size in the pool serve as well as spares.
        const size_t released = size_t(std::count_if(kept.cbegin(), kept.cend(), [count](const Arrays& arrays) {
            return arrays.keys.capacity() >= count && arrays.values.capacity() >= count;
        }));
        const size_t coming = untouched.size() + allocatingCount + (touchingCurrent ? 1 : 0);
        while (spares.size() + coming + released + toMake < wantedSpares
               && keptArrayBytes + spareBytes + preparingBytes + (toMake + 1) * bytes <= kMaxKeptBytes)
            ++toMake;
        preparingBytes += toMake * bytes;
        allocatingCount += toMake;
        madeIn = generation;
    }
    if (toMake == 0)
        return found;
    // Allocated here, untouched: that costs no page fault.
    std::vector<Arrays> made;
    try {
        made.resize(toMake);
        for (Arrays& arrays : made) {
            arrays.keys.reserve(count);
            arrays.values.reserve(count);
        }
    } catch (const std::bad_alloc&) {
        // Spares only save time: without memory for them the chunk is begun all the same.
        made.clear();
        std::lock_guard<std::mutex> lock(mutex);
        preparingBytes -= toMake * bytes;
        if (madeIn == generation)
            allocatingCount -= toMake;
        return found;
    }
    std::lock_guard<std::mutex> lock(mutex);
    preparingBytes -= toMake * bytes;
    if (madeIn != generation || closed)
        return found; // dropped meanwhile; `made` is freed after the lock is let go
    allocatingCount -= toMake;
    for (Arrays& arrays : made) {
        preparingBytes += arrays.bytes();
        untouched.push_back(std::move(arrays));
    }
    startPreparerLocked();
    wake.notify_one();
    return found;
}

void ScalarArrayPool::clear()
{
    freeKept(true);
}

void ScalarArrayPool::freeUntaken()
{
    freeKept(false);
}

void ScalarArrayPool::freeKept(bool withSpares)
{
    std::vector<Arrays> freed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        freed.swap(kept);
        keptArrayBytes = 0;
        if (withSpares || !chunkBegunSincePass)
            dropSparesLocked(freed);
        if (!withSpares)
            chunkBegunSincePass = false;
    }
    release(freed);
}

void ScalarArrayPool::dropSparesLocked(std::vector<Arrays>& freed)
{
    for (Arrays& arrays : spares)
        freed.push_back(std::move(arrays));
    spares.clear();
    spareBytes = 0;
    for (Arrays& arrays : untouched) {
        preparingBytes -= arrays.bytes();
        freed.push_back(std::move(arrays));
    }
    untouched.clear();
    allocatingCount = 0;
    touchingCurrent = false;
    spareCapacity = 0;
    wantedSpares = kFirstSpares;
    ++generation;
}

void ScalarArrayPool::stopPreparer()
{
    std::thread ending;
    std::vector<Arrays> freed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        preparerRun.fetch_add(1);
        ending = std::move(preparer);
        dropSparesLocked(freed);
        wake.notify_all();
    }
    if (ending.joinable())
        ending.join();
    release(freed);
}

void ScalarArrayPool::closeForExit()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
    }
    stopPreparer();
}

size_t ScalarArrayPool::keptBytes() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return keptArrayBytes + spareBytes + preparingBytes;
}

size_t ScalarArrayPool::spareCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return spares.size();
}

size_t ScalarArrayPool::wantedSpareCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return wantedSpares;
}

void ScalarArrayPool::startPreparerLocked()
{
    if (preparer.joinable())
        return;
    // A thread of an earlier run may still finish its step; it ends without keeping anything.
    try {
        preparer = std::thread(&ScalarArrayPool::prepare, this, preparerRun.load());
    } catch (const std::system_error&) {
        // The system refuses a thread: the arrays serve untouched, their pages fault where the
        // samples are stored, as without spares.
        for (Arrays& arrays : untouched) {
            preparingBytes -= arrays.bytes();
            spareBytes += arrays.bytes();
            spares.push_back(std::move(arrays));
        }
        untouched.clear();
    }
}

void ScalarArrayPool::prepare(quint64 run)
{
    pthread_setname_np(pthread_self(), "ArrayPreparer");
    std::unique_lock<std::mutex> lock(mutex);
    while (preparerRun.load() == run) {
        if (untouched.empty()) {
            wake.wait(lock);
            continue;
        }
        Arrays arrays = std::move(untouched.back());
        untouched.pop_back();
        const quint64 madeIn = generation;
        const size_t bytes = arrays.bytes();
        touchingCurrent = true;
        lock.unlock();
        const bool touched = touch(arrays, run);
        lock.lock();
        preparingBytes -= bytes;
        if (madeIn == generation)
            touchingCurrent = false;
        if (touched && preparerRun.load() == run && madeIn == generation && spares.size() < kSpareArrays) {
            spareBytes += bytes;
            spares.push_back(std::move(arrays));
        } else {
            lock.unlock();
            returnPages(arrays);
            arrays = {};
            lock.lock();
        }
    }
}

namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// One write per page of the array's storage brings the page into memory (the system clears it
// then), without writing the rest of it. The whole pages of the range are asked for in one call
// first, which costs far less than a fault per page (on a virtual machine about half);
// systems before Linux 5.14 refuse it and the writes fault them in as before.
template <class T>
void touchPages(SampleArray<T>& array, size_t from, size_t to)
{
    static const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    static const size_t perPage = std::max<size_t>(1, size_t(page) / sizeof(T));
    T* data = array.data();
    const auto begin = (std::uintptr_t(data + from) + page - 1) & ~(page - 1);
    const auto end = std::uintptr_t(data + to) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    for (size_t i = from; i < to; i += perPage)
        data[i] = T();
    if (to > from)
        data[to - 1] = T();
}

} // namespace

// Sizes the arrays up to their capacity step by step, writing every page once, then empties
// them: the pages stay in memory and nothing beyond size() is ever read. No allocation happens
// here. False when told to stop.
bool ScalarArrayPool::touch(Arrays& arrays, quint64 run) const
{
    const size_t capacity = std::min(arrays.keys.capacity(), arrays.values.capacity());
    for (size_t size = 0; size < capacity;) {
        if (preparerRun.load(std::memory_order_relaxed) != run)
            return false;
        const size_t from = size;
        size = std::min(capacity, size + kTouchStep);
        arrays.keys.resize(size);
        arrays.values.resize(size);
        touchPages(arrays.keys, from, size);
        touchPages(arrays.values, from, size);
    }
    arrays.keys.clear();
    arrays.values.clear();
    return true;
}
