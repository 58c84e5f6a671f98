#pragma once

#include <mutex>

// The recursive lock of a track's chunk list, which the track's chunks share. It is taken for
// every sample added or read, so it is the standard library's recursive mutex, several times
// cheaper than Qt's recursive QMutex. Use it with std::lock_guard or std::unique_lock.
class ChunkListMutex
{
public:
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }
    bool tryLock() { return mutex.try_lock(); }
    bool try_lock() { return mutex.try_lock(); }

private:
    std::recursive_mutex mutex;
};
