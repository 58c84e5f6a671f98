#include "Datalayer/ScalarArrayPool.h"

ScalarArrayPool& ScalarArrayPool::instance()
{
    static ScalarArrayPool pool;
    return pool;
}

void ScalarArrayPool::give(Arrays&& arrays)
{
    if (arrays.keys.capacity() == 0 || arrays.values.capacity() == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (bytesKept + arrays.bytes() > kMaxKeptBytes)
        return;
    bytesKept += arrays.bytes();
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
            bytesKept -= found.bytes();
            break;
        }
    }
    return found;
}

void ScalarArrayPool::clear()
{
    std::vector<Arrays> freed; // freed after the lock is let go
    std::lock_guard<std::mutex> lock(mutex);
    freed.swap(kept);
    bytesKept = 0;
}

size_t ScalarArrayPool::keptBytes() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return bytesKept;
}
