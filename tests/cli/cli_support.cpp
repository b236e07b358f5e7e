/*
 * Runs the quobel program as a child process for the tests and hands back its two output streams
 * and exit code. The child gets an environment built from scratch, an empty standard input and one
 * pipe per stream; both pipes are drained until they close or the time is up, and then the child
 * is reaped. Small helpers read, write and look for files, and one reads a process's start time
 * from /proc.
 */
#include "cli/cli_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qbcli {

const std::string kQuobel = QB_BIN_DIR "/quobel";

// Returns a default Outcome if the pipes cannot be made. The exit code is set only on a normal
// exit, so a child ended by a signal leaves the default.
Outcome runQuobel(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  std::vector<std::string> envText;
  for (const char* keep : {"PATH", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = std::getenv(keep)) envText.push_back(std::string(keep) + "=" + v);
  // An app it launches has the agent preloaded, which the sanitizer's link-order check would refuse.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Placed after the caller's own options, so that it wins over an earlier setting of the same
  // flag.
  envText.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<std::string> argText = {kQuobel};
  argText.insert(argText.end(), args.begin(), args.end());
  // These pointers reach into the strings above, so neither vector may change from here until the
  // spawn.
  std::vector<char*> argv, envp;
  for (auto& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, kQuobel.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or the reads below would never see the end of the output.
  close(out[1]);
  close(err[1]);
  Outcome run;
  EXPECT_EQ(spawned, 0) << std::strerror(spawned);
  if (spawned == 0) {
    // Bounded: a quobel that hangs is killed and fails the test instead of holding it up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Both pipes are watched together, because a child blocked on one full pipe would never finish
    // the other.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << "quobel did not finish within 60 s";
        break;
      }
      if (poll(fds, 2, int(left.count())) < 0 && errno != EINTR) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, size_t(n));
        } else if (n == 0 || errno != EINTR) {
          // poll skips negative descriptors; the pipe itself is closed at the end.
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
  }
  close(out[0]);
  close(err[0]);
  return run;
}

// A file that cannot be opened gives "", just like an empty one.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string startOf(pid_t pid) {
  std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
  // The process name may itself hold spaces and parentheses, so fields are counted from the last
  // ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  // The first field after the name is the third of the line, so the twentieth read gives field 22,
  // the start time.
  for (int i = 0; i < 20 && rest >> field; ++i) {
  }
  return field;
}

}  // namespace qbcli
