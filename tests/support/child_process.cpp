/*
 * Starts the running executable again with a changed environment, waits for it and collects its
 * wait status and output. runChildCase() goes through runSelf(), which goes through spawnSelf().
 * The child writes to a file in a temporary directory, and the parent reads that file after the
 * child has been reaped.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/agent_process.h"

extern char** environ;

namespace qbtest {

std::string childCase() {
  const char* c = std::getenv("QB_CHILD_CASE");
  return c ? c : "";
}

pid_t spawnSelf(const std::string& filter, const std::vector<std::string>& drop,
                const std::map<std::string, std::string>& set, const std::string& outputPath) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Names are dropped before set is applied, so a name in both ends up with set's value.
  for (const std::string& name : drop) vars.erase(name);
  for (const auto& [k, v] : set) vars[k] = v;
  std::vector<std::string> strings;
  for (auto& [k, v] : vars) strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp points into strings, so strings must be complete here: a later push_back could move its
  // elements.
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filterArg = "--gtest_filter=" + filter;
  char* argv[] = {self.data(), filterArg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Descriptor 1 must be open on the file first; the copy shares its offset, so the two streams do
  // not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool SelfRun::passed() const { return finished && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

SelfRun runSelf(const std::string& filter, const std::vector<std::string>& drop,
                const std::map<std::string, std::string>& set, double seconds) {
  qbtest::TempDir out;
  std::string outputPath = out.path + "/output.txt";
  SelfRun run;
  pid_t pid = spawnSelf(filter, drop, set, outputPath);
  if (pid < 0) return run;
  // With WNOHANG, waitpid gives 0 while the child runs and its pid once it is reaped.
  run.finished = qbtest::waitFor([&] { return waitpid(pid, &run.status, WNOHANG) == pid; }, seconds);
  if (!run.finished) {
    kill(pid, SIGKILL);
    // Reaps the killed child, so no zombie stays behind and status shows SIGKILL.
    waitpid(pid, &run.status, 0);
  }
  std::ifstream in(outputPath);
  run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

ChildCaseRun runChildCase(const std::string& filter, const std::string& caseName, std::map<std::string, std::string> env,
                          double seconds) {
  qbtest::TempDir home;
  std::map<std::string, std::string> set = {{"QB_CHILD_CASE", caseName}, {"QUOBEL_SIM_HOME", home.path}};
  // Applied last, so env can replace even the case name or the home.
  for (auto& [k, v] : env) set[k] = v;
  SelfRun r = runSelf(filter, {"QUOBEL_AGENT_SOCKET", "QUOBEL_HEALTH_FILE"}, set, seconds);
  return {r.finished, r.status, std::move(r.output)};
}

std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace qbtest
