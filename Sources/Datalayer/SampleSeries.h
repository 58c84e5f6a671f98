#pragma once

#include <QtGlobal>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// An allocator whose resize() leaves new elements of plain types unwritten (class types are
// built as usual): the arrays of a chunk being read are sized, then every element is written
// by the decoding, and zeroing them first would write the whole chunk's memory once more.
template <class T>
struct UnwrittenAllocator : std::allocator<T>
{
    template <class U>
    struct rebind
    {
        using other = UnwrittenAllocator<U>;
    };
    UnwrittenAllocator() = default;
    template <class U>
    UnwrittenAllocator(const UnwrittenAllocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* at) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// The arrays a SampleSeries keeps its numbers and values in.
template <class T>
using SampleArray = std::vector<T, UnwrittenAllocator<T>>;

// Samples of one chunk, ordered by sample number: an ordered map kept as two sorted arrays.
// Samples arrive in ascending order almost always, so adding is an append; a number already
// present gets the new value, a number below the last one is inserted in place. Lookups are
// binary searches. Compared with a node-based map it needs a fraction of the memory and time
// (bench/bench_trackstorage.cpp measures both).
template <class V>
class SampleSeries
{
public:
    int size() const { return int(keys.size()); }
    bool isEmpty() const { return keys.empty(); }
    quint32 firstKey() const { return keys.front(); }
    quint32 lastKey() const { return keys.back(); }
    quint32 keyAt(int i) const { return keys[size_t(i)]; }
    const V& valueAt(int i) const { return values[size_t(i)]; }
    // The stored arrays, valid until the series changes.
    const quint32* keyData() const { return keys.data(); }
    const V* valueData() const { return values.data(); }

    // First position whose number is not below `key`; size() when there is none. Sample
    // numbers are nearly evenly spaced, so the search starts where the number would lie if
    // they were and widens from there: a lookup touches one or two cache lines instead of the
    // twenty of a plain binary search over a chunk.
    int lowerBound(quint32 key) const
    {
        const size_t n = keys.size();
        if (n == 0 || key <= keys.front())
            return 0;
        if (key > keys.back())
            return int(n);
        const quint64 span = quint64(keys.back()) - keys.front();
        const size_t guess = size_t((quint64(key) - keys.front()) * (n - 1) / span);
        size_t lo;
        size_t hi;
        if (keys[guess] < key) {
            // keys[lo - 1] < key; look right in growing steps.
            lo = guess + 1;
            for (size_t step = 1;; step *= 2) {
                const size_t probe = lo + step - 1;
                if (probe >= n || keys[probe] >= key) {
                    hi = qMin(probe, n);
                    break;
                }
                lo = probe + 1;
            }
        } else {
            // keys[hi] >= key; look left in growing steps.
            hi = guess;
            for (size_t step = 1;; step *= 2) {
                if (hi < step) {
                    lo = 0;
                    break;
                }
                const size_t probe = hi - step;
                if (keys[probe] < key) {
                    lo = probe + 1;
                    break;
                }
                hi = probe;
            }
        }
        return int(std::lower_bound(keys.begin() + lo, keys.begin() + hi, key) - keys.begin());
    }
    // First position whose number is above `key`.
    int upperBound(quint32 key) const
    {
        return key == 0xFFFFFFFFu ? size() : lowerBound(key + 1);
    }
    // Position of `key`, or -1.
    int indexOf(quint32 key) const
    {
        const int i = lowerBound(key);
        return i < size() && keyAt(i) == key ? i : -1;
    }

    // Stores `value` under `key`, replacing a value stored there; true when the key is new.
    bool insert(quint32 key, const V& value)
    {
        if (keys.empty() || key > keys.back()) {
            append(key, value);
            return true;
        }
        const int i = lowerBound(key);
        if (keys[size_t(i)] == key) {
            values[size_t(i)] = value;
            return false;
        }
        keys.insert(keys.begin() + i, key);
        values.insert(values.begin() + i, value);
        return true;
    }

    // Stores `value` under a `key` above lastKey() (the caller checks).
    void append(quint32 key, const V& value)
    {
        keys.push_back(key);
        values.push_back(value);
    }
    // Stores n pairs of rising keys above lastKey() (the caller checks).
    void append(const quint32* newKeys, const V* newValues, int n)
    {
        if (n == 1) { // cheaper than a range insert
            append(*newKeys, *newValues);
            return;
        }
        keys.insert(keys.end(), newKeys, newKeys + n);
        values.insert(values.end(), newValues, newValues + n);
    }

    bool remove(quint32 key)
    {
        const int i = indexOf(key);
        if (i < 0)
            return false;
        keys.erase(keys.begin() + i);
        values.erase(values.begin() + i);
        return true;
    }

    // Removes the positions [from, to).
    void removeRange(int from, int to)
    {
        keys.erase(keys.begin() + from, keys.begin() + to);
        values.erase(values.begin() + from, values.begin() + to);
    }

    // Hands the arrays over, emptied with their capacity kept; the series is left empty.
    void releaseStorage(SampleArray<quint32>& outKeys, SampleArray<V>& outValues)
    {
        outKeys = std::move(keys);
        outValues = std::move(values);
        keys = {};
        values = {};
        outKeys.clear();
        outValues.clear();
    }
    // Takes empty arrays to fill (their capacity saves allocating and touching new memory).
    void adoptStorage(SampleArray<quint32>&& newKeys, SampleArray<V>&& newValues)
    {
        if (!keys.empty())
            return;
        keys = std::move(newKeys);
        values = std::move(newValues);
        keys.clear();
        values.clear();
    }

    void reserve(int n)
    {
        keys.reserve(size_t(n));
        values.reserve(size_t(n));
    }

    // Gives the whole pages of the arrays' unused room back to the system; the capacity stays
    // (those pages read as zeros when written again). For arrays touched to their capacity in
    // advance whose series is no longer written to.
    void releaseUnusedPages()
    {
        releaseTail(keys);
        releaseTail(values);
    }

    // Takes pairs in any order, as a stored map may hold them; of equal numbers the one given
    // last wins, as when the pairs are inserted one by one. Pairs in strictly descending
    // order, as a stored map lists them, are only reversed.
    void assign(SampleArray<quint32>&& newKeys, SampleArray<V>&& newValues)
    {
        const size_t n = newKeys.size();
        bool ascending = true;
        bool descending = true;
        for (size_t i = 1; i < n && (ascending || descending); ++i) {
            ascending = ascending && newKeys[i - 1] < newKeys[i];
            descending = descending && newKeys[i - 1] > newKeys[i];
        }
        if (ascending || descending) {
            if (!ascending) {
                std::reverse(newKeys.begin(), newKeys.end());
                std::reverse(newValues.begin(), newValues.end());
            }
            keys = std::move(newKeys);
            values = std::move(newValues);
            return;
        }
        std::vector<size_t> order(n);
        for (size_t i = 0; i < n; ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&newKeys](size_t a, size_t b) { return newKeys[a] < newKeys[b]; });
        keys.clear();
        values.clear();
        keys.reserve(n);
        values.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const size_t from = order[i];
            if (!keys.empty() && keys.back() == newKeys[from])
                values.back() = std::move(newValues[from]);
            else {
                keys.push_back(newKeys[from]);
                values.push_back(std::move(newValues[from]));
            }
        }
    }

    // Takes pairs already in strictly ascending order (the caller checked).
    void assignAscending(SampleArray<quint32>&& newKeys, SampleArray<V>&& newValues)
    {
        keys = std::move(newKeys);
        values = std::move(newValues);
    }

private:
    template <class T>
    static void releaseTail(const SampleArray<T>& array)
    {
        const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
        const auto begin = (std::uintptr_t(array.data() + array.size()) + page - 1) & ~(page - 1);
        const auto end = std::uintptr_t(array.data() + array.capacity()) & ~(page - 1);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }

    SampleArray<quint32> keys;
    SampleArray<V> values;
};
