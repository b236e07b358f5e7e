/*
 * Runs the webdriver server as a child and looks after it from start to end. The constructor
 * spawns it and reads its stdout through a pipe up to the first newline, which gives the port;
 * stderr goes to a file that log() reads afresh on each call. running() also reaps the child, and
 * the destructor polls it after SIGTERM before turning to SIGKILL.
 */
#include "support/webdriver_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

namespace qbtest {

std::vector<std::string> appStarterEnvironment(const std::vector<std::string>& drop) {
  std::vector<std::string> env;
  std::string asan = "verify_asan_link_order=0";
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string name = kv.substr(0, kv.find('='));
    if (name == "QUOBEL_AGENT_SOCKET" || name == "XDG_RUNTIME_DIR") continue;
    if (std::find(drop.begin(), drop.end(), name) != drop.end()) continue;
    // Keeps the parent's own options: "ASAN_OPTIONS=" is 13 characters, so a value of a=1 becomes
    // a=1:verify_asan_link_order=0.
    if (name == "ASAN_OPTIONS") {
      asan = kv.substr(13) + ":" + asan;
      continue;
    }
    env.push_back(kv);
  }
  env.push_back("ASAN_OPTIONS=" + asan);
  return env;
}

WebDriverProcess::WebDriverProcess(std::vector<std::string> extra, const std::map<std::string, std::string>& env) {
  std::vector<std::string> words = {std::string(QB_BIN_DIR) + "/quobel", "webdriver", "--port", "0"};
  words.insert(words.end(), extra.begin(), extra.end());
  std::vector<char*> argv, envp;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> vars = appStarterEnvironment();
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  for (auto& e : vars) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end closed, a server that dies early ends the read below
  // instead of using up the 20 seconds.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    pid_ = -1;
    return;
  }
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[256];
    ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    said.append(chunk, size_t(n));
  }
  close(out[0]);
  size_t colon = said.rfind(':');
  if (said.rfind("listening http://127.0.0.1:", 0) == 0 && colon != std::string::npos) port_ = std::atoi(said.c_str() + colon + 1);
}

WebDriverProcess::~WebDriverProcess() {
  if (pid_ <= 0 || !running()) return;
  kill(pid_, SIGTERM);
  if (!waitFor([&] { return !running(); }, 20)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Remembers the exit because a child can be reaped only once; after that its pid may belong to
// another process.
bool WebDriverProcess::running() const {
  if (pid_ > 0 && !exited_ && waitpid(pid_, nullptr, WNOHANG) == pid_) exited_ = true;
  return pid_ > 0 && !exited_;
}

std::string WebDriverProcess::log() const {
  std::ifstream in(log_);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qbtest
