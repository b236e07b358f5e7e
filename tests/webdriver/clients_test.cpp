// Real W3C WebDriver clients against `quobel webdriver` and the sample app, each running a short suite of
// its own: Selenium's Python bindings (Debian's python3-selenium, under Debian's interpreter) and webdriverio
// (which ./run installs with npm into the build tree). A client that is missing skips its case with the
// reason, and fails it under CI, which installs both.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/agent_process.h"
#include "support/webdriver_process.h"

namespace {

const std::string kSampleApp = QB_BIN_DIR "/quobel-sample-app";
const std::string kSuites = QB_SOURCE_DIR "/tests/webdriver";
constexpr double kSuiteLimitS = 100;  // below the case's own ctest limit, so that the output is shown

struct Ran {
  bool finished = false;  // else killed at the limit
  int status = 0;         // the wait status
  std::string output;     // its stdout and stderr
  bool passed() const { return finished && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Runs a program in a process group of its own, in dir, with the environment apps are started with;
// waits at most seconds, then kills the group.
Ran run(std::vector<std::string> words, const std::string& dir, double seconds) {
  Ran ran;
  qbtest::TempDir out;
  const std::string log = out.path + "/output.txt";
  std::vector<char*> argv, envp;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = qbtest::appStarterEnvironment();
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    ran.output = words[0] + " could not be started: " + std::strerror(spawned);
    return ran;
  }
  ran.finished = qbtest::waitFor([&] { return waitpid(pid, &ran.status, WNOHANG) == pid; }, seconds);
  if (!ran.finished) {
    kill(-pid, SIGKILL);
    waitpid(pid, &ran.status, 0);
  }
  std::ifstream in(log);
  ran.output = std::string(std::istreambuf_iterator<char>(in), {});
  if (!ran.finished) ran.output += "\n(killed after " + std::to_string(int(seconds)) + " s)";
  return ran;
}

// Why a client cannot run here, or none.
std::optional<std::string> missingSelenium() {
  if (access(QB_DEBIAN_PYTHON, X_OK) != 0) return std::string(QB_DEBIAN_PYTHON " is not installed");
  Ran probe = run({QB_DEBIAN_PYTHON, "-c", "import selenium"}, "/", 30);
  if (!probe.passed()) return "Debian's " QB_DEBIAN_PYTHON " cannot import selenium (apt-get install python3-selenium): " + probe.output;
  return std::nullopt;
}

std::optional<std::string> missingWebdriverio() {
  if (std::string(QB_NODE).empty()) return std::string("node was not found when the build was configured");
  if (access(QB_WD_CLIENT_DIR "/node_modules/webdriverio/package.json", F_OK) != 0)
    return std::string("webdriverio is not in " QB_WD_CLIENT_DIR ": ./run test installs it with npm, which could not reach the registry");
  return std::nullopt;
}

// The count after the last `mark` in a runner's output, when what follows it shows the run passed (holds
// `then`); 0 otherwise.
int countAfter(const std::string& output, const std::string& mark, const std::string& then) {
  size_t at = output.rfind(mark);
  if (at == std::string::npos || output.find(then, at) == std::string::npos) return 0;
  return std::atoi(output.c_str() + at + mark.size());
}

struct Summary {
  std::string mark, then;  // the runner's count of tests run follows mark; then shows none failed
};

// Runs the client's suite against a fresh server: passed when the client exits 0 having run a test or more.
void expectSuitePasses(const std::optional<std::string>& missing, std::vector<std::string> command, const std::string& dir,
                       const Summary& summary) {
  if (missing) {
    if (std::getenv("CI")) FAIL() << *missing << "; CI installs the client, so its suite must run there";
    GTEST_SKIP() << *missing;
  }
  qbtest::WebDriverProcess server;
  ASSERT_GT(server.port(), 0) << server.log();
  command.push_back(server.url());
  command.push_back(kSampleApp);
  Ran ran = run(command, dir, kSuiteLimitS);
  EXPECT_TRUE(ran.passed() && countAfter(ran.output, summary.mark, summary.then) > 0)
      << ran.output << "\n--- the server's log:\n" << server.log();
  EXPECT_TRUE(server.running()) << server.log();
}

TEST(WebDriverClients, SeleniumPythonBindings) {
  expectSuitePasses(missingSelenium(), {QB_DEBIAN_PYTHON, kSuites + "/suite.py"}, kSuites,
                    {"\nRan ", "\n\nOK"});
}

TEST(WebDriverClients, Webdriverio) {
  // The suite imports webdriverio as a user's would, from the node_modules beside it.
  auto missing = missingWebdriverio();
  const std::string suite = QB_WD_CLIENT_DIR "/suite.mjs";
  if (!missing) std::filesystem::copy_file(kSuites + "/suite.mjs", suite, std::filesystem::copy_options::overwrite_existing);
  expectSuitePasses(missing, {QB_NODE, suite}, QB_WD_CLIENT_DIR, {"\n# pass ", "\n# fail 0\n"});
}

}  // namespace
