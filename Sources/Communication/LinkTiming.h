#pragma once

// Intervals of the device links (presence checks, heartbeats, ping passes, message retries)
// that are seconds in production. Tests shrink them all through one factor; production
// keeps 1.0.
class LinkTiming
{
public:
    // Test-only: multiplies every link interval by `factor`.
    static void setTimeScaleForTests(double factor);
    // `ms` times the current factor, at least 1 ms.
    static int scaled(int ms);
};
