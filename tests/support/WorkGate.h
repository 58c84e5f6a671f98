#pragma once

#include <QMutex>
#include <QWaitCondition>

#include <memory>

// Named points where a test holds work midway, so that it meets the work there however fast or
// slow the machine is.
namespace WorkGate {
// Every thread of the global pool waits until the returned guard goes: pool work asked for
// meanwhile (a scan, an export's reads, a processing run) is queued and does not start.
std::shared_ptr<void> holdPool();
} // namespace WorkGate

// A point in work that the work waits at until the test opens it. The work calls pass() on its
// own thread; the test waits until the work arrived, acts, and opens the gate. Open from the
// start once opened (later passes go straight through); the destructor opens it too.
class Gate
{
public:
    Gate() = default;
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Work side: waits while the gate is shut.
    void pass();
    // Test side: whether work waits at the gate (or passed it once opened).
    bool reached() const;
    // Test side: keeps the event loop running until work reached the gate, for at most
    // `timeoutMs`.
    bool waitReached(int timeoutMs);
    void open();

private:
    mutable QMutex mutex;
    QWaitCondition opened;
    bool isOpen = false;
    int arrivals = 0;
};
