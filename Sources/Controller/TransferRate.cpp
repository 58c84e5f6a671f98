/*
 * Sums byte arrivals stamped on the caller's ms clock over a sliding window; add() appends and
 * trims, and kBPerSecond() trims, then divides by the shorter of the window and the time since
 * start().
 */
#include "Controller/TransferRate.h"

void TransferRate::start(qint64 nowMs)
{
    reset();
    started = true;
    startMs = nowMs;
}

void TransferRate::reset()
{
    started = false;
    startMs = 0;
    bytesInWindow = 0;
    arrivals.clear();
}

void TransferRate::add(qint64 nowMs, qint64 bytes)
{
    if (!started || bytes <= 0)
        return;
    arrivals.emplace_back(nowMs, bytes);
    bytesInWindow += bytes;
    dropOlderThan(nowMs - kWindowMs);
}

double TransferRate::kBPerSecond(qint64 nowMs)
{
    if (!started)
        return 0;
    dropOlderThan(nowMs - kWindowMs);
    // E.g. 6144 bytes 1500 ms after start: 6 kB over 1.5 s gives 4 kB/s.
    const qint64 spanMs = qMin(kWindowMs, nowMs - startMs);
    if (spanMs <= 0)
        return 0;
    return double(bytesInWindow) / 1024.0 / (double(spanMs) / 1000.0);
}

void TransferRate::dropOlderThan(qint64 fromMs)
{
    // An arrival exactly kWindowMs old already falls outside the window.
    while (!arrivals.empty() && arrivals.front().first <= fromMs) {
        bytesInWindow -= arrivals.front().second;
        arrivals.pop_front();
    }
}
