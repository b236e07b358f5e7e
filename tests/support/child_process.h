// Runs a case of this test binary in a child process, as a fresh app would
// start: with its own environment, so the agent's load-time installs see it.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace qbtest {

// This test binary started again with --gtest_filter=filter, its output
// (stdout and stderr) written to outputPath, and the parent's environment
// less the variables in drop and with set added. -1 when it cannot start.
pid_t spawnSelf(const std::string& filter, const std::vector<std::string>& drop,
                const std::map<std::string, std::string>& set, const std::string& outputPath);

struct SelfRun {
  bool finished = false;  // it ended within the time (else it was killed)
  int status = 0;         // the wait status
  std::string output;
  bool passed() const;
};
// spawnSelf, waited for at most seconds.
SelfRun runSelf(const std::string& filter, const std::vector<std::string>& drop,
                const std::map<std::string, std::string>& set, double seconds);

// The case a child runs (QB_CHILD_CASE), or "" outside a child.
std::string childCase();

struct ChildCaseRun {
  bool finished = false;
  int status = 0;  // the wait status
  std::string output;
};
// Runs this test binary with --gtest_filter=filter, the case in
// QB_CHILD_CASE and env added (the parent's QUOBEL_AGENT_SOCKET and
// QUOBEL_HEALTH_FILE left out, a fresh QUOBEL_SIM_HOME).
ChildCaseRun runChildCase(const std::string& filter, const std::string& caseName, std::map<std::string, std::string> env,
                  double seconds = 60);

// The health file's lines.
std::vector<std::string> lines(const std::string& path);

}  // namespace qbtest
