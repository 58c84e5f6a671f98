#pragma once

#include <QString>

#include <functional>

// Runs the body of a pool task so that no exception leaves it. QtConcurrent keeps an escaped
// exception and rethrows it (as QUnhandledException) in whoever waits on the task next, often a
// destructor, which ends the program. Returns the reason of a failure, logged with the task's
// name; empty when the work returned.
QString runAtTaskEdge(const char* task, const std::function<void()>& work);
