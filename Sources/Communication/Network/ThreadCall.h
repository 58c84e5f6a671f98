#pragma once

#include <functional>

class QThread;

namespace ThreadCall {
// Runs `call` on `thread` and waits until it has run: directly when that is the current
// thread, otherwise queued to the application's main thread (the only other thread it
// serves). Gives up, without the call running afterwards, when the waiting thread is asked
// to stop (QThread::requestInterruption), so a shutdown that waits for it cannot deadlock.
// True when the call ran.
bool runOn(QThread* thread, const std::function<void()>& call);
} // namespace ThreadCall
