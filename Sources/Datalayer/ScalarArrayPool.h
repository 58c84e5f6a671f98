#pragma once

#include "Datalayer/SampleSeries.h"

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// Arrays of released scalar chunks, kept for the next chunk that is loaded or begun: fresh
// memory costs a page fault per 4 KiB when first touched, far more than reading the file. Up to
// kMaxKeptBytes; the registry's unload pass frees what the loads since its last pass have not
// taken, so memory that no load wants goes back to the system within one pass interval.
//
// A chunk being begun also finds a few spare arrays of its size whose pages are in memory
// already: the thread that begins chunks allocates them (so the memory comes from and goes back
// to its allocator arena, as the chunk's own arrays would) and a thread of the pool's own
// touches them (sized to capacity, then emptied), so the page faults of fresh memory happen
// there and not on the thread that stores samples. Spares count in the budget; the registry's
// pass frees them too when no chunk was begun since the pass before. Arrays the pool frees give
// their pages back to the system first. Nothing here ever waits for that thread.
class ScalarArrayPool
{
public:
    static constexpr size_t kMaxKeptBytes = size_t(256) << 20;
    // Spares kept ready at most: a raw-data recording rolls nine tracks over to new chunks at once.
    static constexpr size_t kSpareArrays = 8;
    // Spares kept ready at first: one track finds one while the next is touched. Each chunk begun
    // that finds none ready raises the number by one, up to kSpareArrays, until the spares are
    // dropped; so memory is held ready only as far as the ingest has needed it.
    static constexpr size_t kFirstSpares = 2;
    // Smaller arrays fit into memory the allocator has touched already: no spares for them.
    static constexpr size_t kMinSpareBytes = size_t(64) << 10;

    struct Arrays
    {
        SampleArray<quint32> keys;
        SampleArray<double> values;
        size_t bytes() const { return keys.capacity() * sizeof(quint32) + values.capacity() * sizeof(double); }
    };

    static ScalarArrayPool& instance();
    ScalarArrayPool(const ScalarArrayPool&) = delete;
    ScalarArrayPool& operator=(const ScalarArrayPool&) = delete;

    // Keeps the arrays (emptied by the caller) while the budget allows.
    void give(Arrays&& arrays);
    // Arrays with room for `count` pairs, or empty ones.
    Arrays take(size_t count);
    // For a chunk being begun with room for `count` pairs: released arrays, else a spare of that
    // size, else empty ones; then the spares are topped up in the background.
    Arrays takeForNewChunk(size_t count);
    // Frees everything kept, the spares too; no spares are made until a chunk is begun again.
    void clear();
    // The registry's pass: frees the released arrays, and the spares when no chunk was begun
    // since the last pass.
    void freeUntaken();
    // Ends the preparing thread (it stops within one step of its work) and frees the spares.
    // The next chunk begun starts it again.
    void stopPreparer();
    size_t keptBytes() const;
    size_t spareCount() const;
    // The number of spares kept ready now.
    size_t wantedSpareCount() const;

private:
    struct ExitGuard;

    ScalarArrayPool() = default;
    // Frees the released arrays, and the spares too when `withSpares` or no chunk was begun
    // since the last pass (which then starts a new pass).
    void freeKept(bool withSpares);
    void startPreparerLocked();
    // Hands the spares and the arrays not yet touched to `freed`, and stops making spares.
    void dropSparesLocked(std::vector<Arrays>& freed);
    void prepare(quint64 run);
    bool touch(Arrays& arrays, quint64 run) const;
    void closeForExit();

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::vector<Arrays> kept;
    std::vector<Arrays> spares;
    // Allocated for spares, waiting for the preparer to touch them.
    std::vector<Arrays> untouched;
    size_t keptArrayBytes = 0;
    size_t spareBytes = 0;
    // Spares on their way: being allocated, waiting or being touched (for the budget).
    size_t preparingBytes = 0;
    // Of those, the ones that will become spares (dropping the spares drops them): being
    // allocated by callers and being touched.
    size_t allocatingCount = 0;
    bool touchingCurrent = false;
    // The size of the spares to make; 0: none wanted.
    size_t spareCapacity = 0;
    size_t wantedSpares = kFirstSpares;
    // Raised whenever the spares are dropped: arrays on their way since then are not kept.
    quint64 generation = 0;
    bool chunkBegunSincePass = false;
    bool closed = false;
    std::thread preparer;
    // A preparing thread runs while this is the number it was started with.
    std::atomic<quint64> preparerRun{0};
};
