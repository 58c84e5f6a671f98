#pragma once

#include <atomic>

// Takes one from a count that other threads change without a lock, in one atomic step, unless
// it is 0 already: a surplus release never wraps the count around.
template <class T>
void decrementAboveZero(std::atomic<T>& count)
{
    T value = count.load();
    while (value > 0 && !count.compare_exchange_weak(value, value - 1)) {
    }
}
