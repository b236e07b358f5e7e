// This test binary run again in a child process with one test selected,
// for start-up behaviour and process-wide state (a hidden symbol, a frozen
// main thread) that must not leak into the other tests.
#pragma once

#include <string>

namespace qbtest {

// Whether this process is such a child (QB_ACTIONS_CHILD is set).
bool inChild();

struct ChildRun {
  bool passed = false;
  std::string output;
};

// Runs the tests the filter selects in a child, with QB_HIDE=hide in its
// environment; waits at most 60 s (then kills it).
ChildRun runChild(const std::string& filter, const std::string& hide);

}  // namespace qbtest
