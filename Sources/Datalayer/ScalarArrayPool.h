#pragma once

#include <QtGlobal>

#include <mutex>
#include <vector>

// Arrays of released scalar chunks, kept for the next chunk that is loaded or begun: fresh
// memory costs a page fault per 4 KiB when first touched, far more than reading the file. Up to
// kMaxKeptBytes; the registry's unload pass frees what the loads since its last pass have not
// taken, so memory that no load wants goes back to the system within one pass interval.
class ScalarArrayPool
{
public:
    static constexpr size_t kMaxKeptBytes = size_t(256) << 20;

    struct Arrays
    {
        std::vector<quint32> keys;
        std::vector<double> values;
        size_t bytes() const { return keys.capacity() * sizeof(quint32) + values.capacity() * sizeof(double); }
    };

    static ScalarArrayPool& instance();

    // Keeps the arrays (emptied by the caller) while the budget allows.
    void give(Arrays&& arrays);
    // Arrays with room for `count` pairs, or empty ones.
    Arrays take(size_t count);
    // Frees everything kept.
    void clear();
    size_t keptBytes() const;

private:
    mutable std::mutex mutex;
    std::vector<Arrays> kept;
    size_t bytesKept = 0;
};
