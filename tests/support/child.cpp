/*
 * Runs selected tests in a copy of this binary, marked by an environment variable that inChild()
 * looks for.
 */
#include "support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/child_process.h"

extern char** environ;

namespace qbtest {

bool inChild() { return std::getenv("QB_ACTIONS_CHILD") != nullptr; }

ChildRun runChild(const std::string& filter, const std::string& hide) {
  // A child killed after 60 s has finished false, so passed() is false.
  SelfRun r = runSelf(filter, {"QUOBEL_AGENT_SOCKET"}, {{"QB_ACTIONS_CHILD", "1"}, {"QB_HIDE", hide}}, 60);
  return {r.passed(), std::move(r.output)};
}

}  // namespace qbtest
