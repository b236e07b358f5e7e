// Runs a case of this test binary in a child process, as a fresh app would
// start: with its own environment, so the agent's load-time installs see it.
#pragma once

#include <map>
#include <string>

namespace healthtest {

// The case a child runs (QB_HEALTH_CASE), or "" outside a child.
std::string childCase();

struct ChildRun {
  bool finished = false;
  int status = 0;  // the wait status
  std::string output;
};
// Runs the test binary with --gtest_filter=filter and env added.
ChildRun runChild(const std::string& filter, const std::string& caseName, std::map<std::string, std::string> env,
                  double seconds = 60);

// The health file's lines.
std::vector<std::string> lines(const std::string& path);

}  // namespace healthtest
