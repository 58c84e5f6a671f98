#include "LinkTiming.h"

#include <QtGlobal>

#include <atomic>

namespace {
// Links and reporters read it from their own threads.
std::atomic<double> timeScale { 1.0 };
} // namespace

void LinkTiming::setTimeScaleForTests(double factor)
{
    timeScale.store(factor > 0 ? factor : 1.0);
}

int LinkTiming::scaled(int ms)
{
    return qMax(1, int(ms * timeScale.load()));
}
