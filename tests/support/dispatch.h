// Runs a command as the server does, while this (main) thread turns the loop
// so the command can reach the interface.
#pragma once

#include <functional>
#include <string>

#include "core/json.h"

namespace qbtest {

// On a worker thread. The reply, or null when the command answered nothing
// within 30 s. tookSeconds, when given: how long the command took to reply,
// timed on the worker.
QBJson dispatch(const std::string& text, double* tookSeconds = nullptr);

// As a command whose row runs on the main thread.
QBJson dispatchOnMain(const std::string& text);

// Runs on a worker while this (main) thread turns no loop, as a frozen main
// thread would: the result, waited for at most seconds (null past them).
QBJson whileMainFrozen(const std::function<QBJson()>& run, double seconds);

}  // namespace qbtest
