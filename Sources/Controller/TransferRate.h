#pragma once

#include <QtGlobal>

#include <deque>
#include <utility>

// Bytes received per second over the last few seconds, on a clock the caller gives in ms.
//
// What counts is data that arrived, not how fast one reply came once asked for: a link that
// delivers a burst quickly and then waits for the next request is as slow as its average.
// Until a full window has passed since start(), the rate is over the time since start().
class TransferRate
{
public:
    static constexpr qint64 kWindowMs = 3000;

    void start(qint64 nowMs);
    bool isStarted() const { return started; }
    void reset();
    void add(qint64 nowMs, qint64 bytes);
    // In kB (1024 bytes) per second; 0 before start() or at its very moment.
    double kBPerSecond(qint64 nowMs);

private:
    void dropOlderThan(qint64 fromMs);

    bool started = false;
    qint64 startMs = 0;
    qint64 bytesInWindow = 0;
    std::deque<std::pair<qint64, qint64>> arrivals; // (ms, bytes)
};
