/*
 * Runs an app as a child process with the agent library preloaded, and talks to it over a Unix
 * socket in a temporary directory. The constructor prepares the environment, forks, and pings
 * until the agent answers, the child ends or time runs out. command() sends one line through
 * roundTrip(), which opens a new connection for each call. exited_ records that the child has been
 * reaped, and both waitExit() and the destructor depend on it to avoid waiting for that process id
 * again.
 */
#include "support/agent_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

extern char** environ;

namespace qbtest {

namespace {
// A steady clock, so deadlines do not move when the system time is changed.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
}  // namespace

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
  char tmpl[] = "/tmp/qbtest-XXXXXX";
  char* p = mkdtemp(tmpl);
  path = p ? p : "/tmp";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The fallback path is the shared directory itself and must never be removed. The error code
  // keeps a failed removal from throwing out of the destructor.
  if (path != "/tmp") std::filesystem::remove_all(path, ec);
}

bool waitFor(const std::function<bool()>& done, double seconds) {
  double deadline = now() + seconds;
  while (!done()) {
    if (now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Gives nothing only when no connection could be made; after that the reply may be empty or
// partial.
std::optional<std::string> roundTrip(const std::string& socketPath, const std::string& bytes, double timeoutSeconds) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return std::nullopt;
  }
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the test
    // process.
    ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += size_t(n);
  }
  std::string reply;
  double deadline = now() + timeoutSeconds;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The deadline covers the whole reply, not each read, so the wait shrinks with every chunk.
    // Less than a millisecond left rounds to zero and ends the loop.
    int left = int((deadline - now()) * 1000);
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    reply.append(buf, size_t(n));
  }
  close(fd);
  return reply;
}

// The pointer refers into the reply, so the caller must keep that object alive and unchanged while
// using it.
const nlohmann::ordered_json* affordance(const nlohmann::ordered_json& reply, const std::string& id) {
  for (const nlohmann::ordered_json& e : reply["affordances"])
    if (e["id"] == id) return &e;
  return nullptr;
}

nlohmann::ordered_json command(const std::string& socketPath, const std::string& line, double timeoutSeconds) {
  auto raw = roundTrip(socketPath, line + "\n", timeoutSeconds);
  if (!raw) return nlohmann::ordered_json();
  // Parsing without exceptions: malformed text gives a discarded value, which fails is_object()
  // just as the null value above does.
  return nlohmann::ordered_json::parse(*raw, nullptr, false);
}

AgentProcess::AgentProcess(std::map<std::string, std::string> env, std::string binary, std::vector<std::string> args) {
  socket_ = dir_.path + "/agent.sock";
  logPath_ = dir_.path + "/app.log";
  if (binary.empty()) binary = std::string(QB_BIN_DIR) + "/quobel-sample-app";
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  vars.erase("QUOBEL_MOCK_ALL");
  vars.erase("QUOBEL_OFFLINE");
  std::string preload = QB_AGENT_LIB;
  // Under the sanitizers their runtime must come first in the preload list.
  if (const char* first = std::getenv("QB_TEST_PRELOAD"); first && *first) preload = std::string(first) + ":" + preload;
  vars["LD_PRELOAD"] = preload;
#if defined(__SANITIZE_ADDRESS__)
  // The preloaded agent comes before the sanitizer's runtime in the load order.
  vars["ASAN_OPTIONS"] = (vars.count("ASAN_OPTIONS") ? vars["ASAN_OPTIONS"] + ":" : "") + "verify_asan_link_order=0";
#endif
  vars["QUOBEL_AGENT_SOCKET"] = socket_;
  vars["QUOBEL_SIM_HOME"] = home_.path;
  // The caller's entries go in last, so they can replace even the values set above.
  for (auto& [k, v] : env) {
    if (v == "\x01unset")
      vars.erase(k);
    else
      vars[k] = v;
  }
  std::vector<std::string> envStrings;
  for (auto& [k, v] : vars) envStrings.push_back(k + "=" + v);
  // These are pointers into envStrings, which must not change before execve.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{binary};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    execve(argv[0], argv.data(), envp.data());
    // Reached only if execve fails; _exit skips the exit handlers inherited from the test process.
    _exit(127);
  }
  ready_ = waitFor(
      [&] {
        if (exited_) return true;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          exited_ = true;
          return true;
        }
        auto r = command(socket_, "ping", 2);
        return r.is_object() && r.value("ok", false);
      },
      20);
  // The wait also succeeds when the child has ended, which does not count as ready.
  if (exited_) ready_ = false;
}

AgentProcess::~AgentProcess() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
}

// Returns the raw wait status, to be read with macros such as WIFEXITED. It is empty on timeout,
// or if the exit was already collected.
std::optional<int> AgentProcess::waitExit(double seconds) {
  if (exited_) return std::nullopt;
  std::optional<int> result;
  waitFor(
      [&] {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          exited_ = true;
          result = status;
          return true;
        }
        return false;
      },
      seconds);
  return result;
}

std::string AgentProcess::log() const {
  std::ifstream in(logPath_);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace qbtest
