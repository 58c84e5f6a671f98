#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include <pthread.h>

// The recursive lock of a track's chunk list, which the track's chunks share. It is taken for
// every sample added or read, so it costs one plain mutex's lock and unlock: the owning thread
// is kept beside it, and a thread that holds the lock already only counts. Use it with
// std::lock_guard or std::unique_lock.
class ChunkListMutex
{
public:
    void lock()
    {
        const std::uintptr_t self = currentThread();
        if (owner.load(std::memory_order_relaxed) == self) {
            ++depth;
            return;
        }
        mutex.lock();
        owner.store(self, std::memory_order_relaxed);
        depth = 1;
    }
    bool try_lock()
    {
        const std::uintptr_t self = currentThread();
        if (owner.load(std::memory_order_relaxed) == self) {
            ++depth;
            return true;
        }
        if (!mutex.try_lock())
            return false;
        owner.store(self, std::memory_order_relaxed);
        depth = 1;
        return true;
    }
    bool tryLock() { return try_lock(); }
    // Only by the thread that holds it.
    void unlock()
    {
        if (--depth > 0)
            return;
        owner.store(0, std::memory_order_relaxed);
        mutex.unlock();
    }

private:
    // The thread's control block, as pthread_self() gives it, without the call.
    static std::uintptr_t currentThread()
    {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
        return std::uintptr_t(__builtin_thread_pointer());
#else
        return std::uintptr_t(pthread_self());
#endif
    }

    std::mutex mutex;
    // Another thread can read the owner while it changes, but never finds its own id there
    // unless it stored it itself: it cleared the owner before letting the mutex go.
    std::atomic<std::uintptr_t> owner{0};
    unsigned depth = 0;
};
