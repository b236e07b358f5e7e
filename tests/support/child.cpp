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

#include "support/agent_process.h"

extern char** environ;

namespace qbtest {

bool inChild() { return std::getenv("QB_ACTIONS_CHILD") != nullptr; }

ChildRun runChild(const std::string& filter, const std::string& hide) {
  qbtest::TempDir out;
  std::string outputPath = out.path + "/output.txt";
  std::vector<std::string> strings;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("QUOBEL_AGENT_SOCKET=", 0) != 0) strings.push_back(*e);
  strings.push_back("QB_ACTIONS_CHILD=1");
  strings.push_back("QB_HIDE=" + hide);
  std::vector<char*> envp;
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filterArg = "--gtest_filter=" + filter;
  char* argv[] = {self.data(), filterArg.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  ChildRun run;
  if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid < 0) return run;
  int status = -1;
  bool ended = qbtest::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  run.passed = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::ifstream in(outputPath);
  run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

}  // namespace qbtest
