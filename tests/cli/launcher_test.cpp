// The launcher end to end with the sample app and its agent: quobel launch and stop raced against each
// other, --replace, the homes launch makes, planted files, refused probes, and the MCP and WebDriver
// servers that start apps the same way, killed.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_support.h"
#include "support/agent_process.h"
#include "support/webdriver_process.h"

extern char** environ;

namespace {

using namespace qbcli;  // the CLI runner and file helpers
using qbtest::TempDir;
using qbtest::waitFor;

const std::string kSampleApp = QB_BIN_DIR "/quobel-sample-app";
constexpr uid_t kOtherUser = 65534;

// The pid that "ping" at socket reports, or 0 when nothing answers.
pid_t answeringPid(const std::string& socket) {
  auto reply = qbtest::command(socket, "ping", 5);
  return reply.is_object() && reply.contains("pid") && reply["pid"].is_number_integer() ? reply["pid"].get<pid_t>() : 0;
}

// The value launch printed after "NAME ", or "".
std::string printed(const Outcome& run, const std::string& name) {
  size_t at = run.out.find(name + " ");
  if (at == std::string::npos) return "";
  at += name.size() + 1;
  return run.out.substr(at, run.out.find('\n', at) - at);
}

// Apps launched here outlive quobel; as the subreaper this process inherits them, reaps them and reads
// how they ended. Whatever is left is killed at the end of each test.
class Launcher : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override {
    for (pid_t pid : apps) kill(-pid, SIGKILL);
    waitFor(allReaped, 10);
  }

  // Reaps the children that have ended; whether none is left.
  static bool allReaped() {
    pid_t got;
    while ((got = waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    return got < 0 && errno == ECHILD;
  }

  // quobel launch at socket with options, of app (default: the sample app); a launched app is remembered.
  Outcome launch(const std::vector<std::string>& options, std::vector<std::string> app = {kSampleApp}) {
    std::vector<std::string> args = {"launch", "--socket", socket};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--");
    args.insert(args.end(), app.begin(), app.end());
    Outcome run = runQuobel(args);
    if (run.code == 0) remember(std::atoi(printed(run, "pid").c_str()));
    return run;
  }

  void remember(pid_t pid) {
    std::lock_guard g(appsLock);
    apps.push_back(pid);
  }

  // The wait status of an app once it has ended (re-parented here), or none after 10 s.
  std::optional<int> reap(pid_t pid) {
    int status = 0;
    if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10)) return std::nullopt;
    std::erase(apps, pid);
    return status;
  }

  // Whether a child of this process still runs (an app a launch left behind), within a bound.
  bool childLeft() { return !waitFor(allReaped, 10); }

  std::string recordedPid() const {
    std::string text = readFile(socket + ".pid");
    return text.substr(0, text.find(' '));
  }

  TempDir dir;
  const std::string socket = dir.path + "/agent.sock";
  std::mutex appsLock;
  std::vector<pid_t> apps;
};

// The log of one launch of the wrapper below: its own start, once. A ThreadSanitizer build's agent preloaded
// into the uninstrumented shell reports a crash of its thread there before the exec, into the same log.
void expectOneStart(const std::string& log) {
#if defined(__SANITIZE_THREAD__)
  size_t starts = 0;
  for (size_t at = log.find("started"); at != std::string::npos; at = log.find("started", at + 1)) ++starts;
  EXPECT_EQ(starts, 1u) << log;
#else
  EXPECT_EQ(log, "started\n");
#endif
}

// Launches at one socket at the same moment take turns. Without --replace one app runs and the others
// are refused naming it; with it each ends the one before, and the last one's app runs. Either way stop
// ends the app that answers, its log is its own, and no other app is left.
TEST_F(Launcher, ConcurrentLaunchesLeaveOneAppThatStopEnds) {
  const std::vector<std::string> app = {"/bin/sh", "-c", "echo started; exec " + kSampleApp};
  for (int round = 0; round < 6; ++round) {
    const bool replace = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + (replace ? " with --replace" : ""));
    std::vector<Outcome> runs(3);
    std::vector<std::thread> racers;
    for (auto& run : runs)
      racers.emplace_back([&] { run = launch(replace ? std::vector<std::string>{"--replace"} : std::vector<std::string>{}, app); });
    for (auto& t : racers) t.join();

    const std::string pid = recordedPid();
    std::vector<std::string> ended;  // the pids of apps launched and since replaced
    size_t won = 0;
    for (const auto& run : runs) {
      if (run.code != 0) {
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err, "quobel: an app launched earlier still runs at " + socket + " (pid " + pid + "); end it with " +
                               "quobel stop --socket " + socket + ", or pass --replace to end it and launch anew\n");
        continue;
      }
      ++won;
      if (printed(run, "pid") != pid) {
        ended.push_back(printed(run, "pid"));
      } else {
        EXPECT_TRUE(std::filesystem::is_directory(printed(run, "home")));
      }
    }
    ASSERT_EQ(won, replace ? runs.size() : 1u) << runs[0].err << runs[1].err << runs[2].err;
    ASSERT_EQ(ended.size(), won - 1);
    for (const auto& gone : ended) {
      auto status = reap(std::atoi(gone.c_str()));
      ASSERT_TRUE(status) << "a replaced app still runs";
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    }
    EXPECT_EQ(std::to_string(answeringPid(socket)), pid);
    expectOneStart(readFile(socket + ".log"));

    Outcome stop = runQuobel({"stop", "--socket", socket});
    EXPECT_EQ(stop.code, 0) << stop.err;
    EXPECT_EQ(stop.out, "stopped " + pid + "\n");
    auto status = reap(std::atoi(pid.c_str()));
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
    EXPECT_FALSE(exists(socket + ".pid"));
    for (const auto& run : runs) {
      if (run.code == 0) {
        EXPECT_FALSE(exists(printed(run, "home"))) << "a home launch made outlived its app";
      }
    }
    EXPECT_FALSE(childLeft()) << "a launch left an app running";
  }
}

TEST_F(Launcher, ReplaceEndsTheAppLaunchedEarlierThenLaunches) {
  Outcome first = launch({});
  ASSERT_EQ(first.code, 0) << first.err;
  const pid_t firstPid = std::atoi(printed(first, "pid").c_str());
  const std::string firstHome = printed(first, "home");

  Outcome second = launch({"--replace"});
  ASSERT_EQ(second.code, 0) << second.err;
  const pid_t secondPid = std::atoi(printed(second, "pid").c_str());
  EXPECT_NE(secondPid, firstPid);
  auto status = reap(firstPid);
  ASSERT_TRUE(status) << "the earlier app still runs";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
  EXPECT_FALSE(exists(firstHome));
  EXPECT_EQ(recordedPid(), std::to_string(secondPid));
  EXPECT_EQ(answeringPid(socket), secondPid);

  Outcome stop = runQuobel({"stop", "--socket", socket});
  EXPECT_EQ(stop.out, "stopped " + std::to_string(secondPid) + "\n") << stop.err;
  EXPECT_TRUE(reap(secondPid));
  EXPECT_FALSE(exists(printed(second, "home")));
}

// The home launch made goes once its app has ended, however that is noticed; a home the user named stays.
TEST_F(Launcher, AHomeLaunchMadeGoesWithItsAppAndANamedOneStays) {
  struct Case {
    const char* name;
    bool named;
    bool endsItself;  // killed outside quobel, before the next launch or stop
    bool relaunch;    // noticed by a launch (else by a stop)
  };
  const Case cases[] = {
      {"stopped", false, false, false},
      {"ended itself, then stop", false, true, false},
      {"ended itself, then launch", false, true, true},
      {"named, stopped", true, false, false},
      {"named, ended itself, then launch", true, true, true},
  };
  const std::string named = dir.path + "/named/home";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options;
    if (c.named) options = {"--home", named};
    Outcome run = launch(options);
    ASSERT_EQ(run.code, 0) << run.err;
    const pid_t pid = std::atoi(printed(run, "pid").c_str());
    const std::string home = printed(run, "home");
    ASSERT_TRUE(std::filesystem::is_directory(home));
    if (c.named) {
      EXPECT_EQ(home, named);
      EXPECT_EQ(std::filesystem::status(named).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    }
    writeFile(home + "/mine", "kept?");
    if (c.endsItself) {
      ASSERT_EQ(kill(pid, SIGKILL), 0);
      ASSERT_TRUE(reap(pid));
    }
    std::string lastHome = home;
    if (c.relaunch) {
      Outcome again = launch(options);
      ASSERT_EQ(again.code, 0) << again.err;
      EXPECT_EQ(exists(home + "/mine"), c.named);
      lastHome = printed(again, "home");
      EXPECT_TRUE(std::filesystem::is_directory(lastHome));
    }
    Outcome stop = runQuobel({"stop", "--socket", socket});
    EXPECT_EQ(stop.code, c.endsItself && !c.relaunch ? 2 : 0) << stop.err;
    EXPECT_EQ(exists(home + "/mine"), c.named);
    EXPECT_EQ(exists(lastHome), c.named);
    EXPECT_FALSE(exists(socket + ".pid"));
    EXPECT_FALSE(childLeft());
  }
}

TEST_F(Launcher, AHomeMustBeADirectoryOfYours) {
  const std::string link = dir.path + "/link";
  ASSERT_EQ(symlink(dir.path.c_str(), link.c_str()), 0);
  // Another user's directory: one chowned away when root may do so, else the root's own.
  std::string others = "/";
  TempDir theirs;
  if (geteuid() == 0) {
    ASSERT_EQ(chown(theirs.path.c_str(), kOtherUser, kOtherUser), 0);
    others = theirs.path;
  }
  const uid_t othersUid = geteuid() == 0 ? kOtherUser : 0;
  struct Case {
    std::string home;
    std::string why;
  };
  const Case cases[] = {
      {"/etc/passwd", "is not a directory"},
      {link, "is a symbolic link"},
      {link + "/", "is a symbolic link"},
      {others, "belongs to user " + std::to_string(othersUid)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    Outcome run = launch({"--home", c.home});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "quobel: the home " + c.home + " " + c.why + "; nothing was launched; name a directory of your own\n");
    EXPECT_FALSE(exists(socket + ".pid"));
    EXPECT_FALSE(exists(socket + ".log"));
  }
  EXPECT_FALSE(childLeft());
}

// What is planted where launch keeps its pid file is refused, and nothing else is written beside it.
TEST_F(Launcher, APlantedPidFileIsRefusedAndLeavesNoLog) {
  const std::string pidFile = socket + ".pid";
  const std::string victim = dir.path + "/victim";
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string why;
  };
  const Case cases[] = {
      {"a symbolic link", [&] { ASSERT_EQ(symlink(victim.c_str(), pidFile.c_str()), 0); }, "it is a symbolic link"},
      {"a fifo", [&] { ASSERT_EQ(mkfifo(pidFile.c_str(), 0600), 0); }, "it is not a regular file"},
      {"a directory", [&] { ASSERT_EQ(mkdir(pidFile.c_str(), 0700), 0); }, "it is not a regular file"},
      {"another user's file",
       [&] {
         writeFile(pidFile, std::to_string(getpid()) + " " + startOf(getpid()) + "\n");
         ASSERT_EQ(chown(pidFile.c_str(), kOtherUser, kOtherUser), 0);
       },
       "it belongs to user 65534, not to you"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's file" && geteuid() != 0) {
      std::cout << "skipped: another user's pid file needs root to plant (chown)\n";
      continue;
    }
    writeFile(victim, "precious");
    c.plant();
    Outcome run = launch({});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "quobel: refusing " + pidFile + ": " + c.why + "; remove it or name another socket\n");
    EXPECT_FALSE(exists(socket + ".log"));
    EXPECT_EQ(readFile(victim), "precious");
    struct stat st {};
    EXPECT_EQ(lstat(pidFile.c_str(), &st), 0) << "the planted file was removed";
    std::filesystem::remove(pidFile);
  }
  EXPECT_FALSE(childLeft());
}

// A pid file records the home its launch made; stop removes that home only when it is one launch makes:
// a directory of the user's own, named as launch names them.
TEST_F(Launcher, StopRemovesOnlyAHomeThatLaunchMakes) {
  const std::string victim = dir.path + "/victim";
  auto madeName = [] {
    std::string name = "/tmp/quobel-home-XXXXXX";
    EXPECT_NE(mkdtemp(name.data()), nullptr);
    return name;
  };
  struct Case {
    const char* name;
    std::function<std::string()> plant;  // the home to record
    bool removed;
  };
  const Case cases[] = {
      {"one launch made", madeName, true},
      {"a directory elsewhere", [&] { return victim; }, false},
      {"a path that climbs out", [&] { return std::string("/tmp/quobel-home-../..") + victim; }, false},
      {"a symbolic link named as launch names homes",
       [&] {
         std::string name = madeName();
         rmdir(name.c_str());
         EXPECT_EQ(symlink(victim.c_str(), name.c_str()), 0);
         return name;
       },
       false},
      {"another user's directory",
       [&] {
         std::string name = madeName();
         EXPECT_EQ(chown(name.c_str(), kOtherUser, kOtherUser), 0);
         return name;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "another user's directory" && geteuid() != 0) {
      std::cout << "skipped: another user's directory needs root to plant (chown)\n";
      continue;
    }
    ASSERT_TRUE(std::filesystem::create_directories(victim));
    writeFile(victim + "/file", "precious");
    const std::string home = c.plant();
    const bool planted = std::filesystem::exists(std::filesystem::symlink_status(home));
    // The recorded app has ended: its start time is not this process's.
    writeFile(socket + ".pid", std::to_string(getpid()) + " " + std::to_string(std::atoll(startOf(getpid()).c_str()) + 1) +
                                   "\nhome " + home + "\n");
    Outcome stop = runQuobel({"stop", "--socket", socket});
    EXPECT_EQ(stop.code, 2);
    EXPECT_NE(stop.err.find("has ended, and its pid is now another process's"), std::string::npos) << stop.err;
    EXPECT_FALSE(exists(socket + ".pid"));
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(home)), planted && !c.removed);
    EXPECT_EQ(readFile(victim + "/file"), "precious");
    std::error_code ignored;
    if (home.rfind("/tmp/quobel-home-", 0) == 0 && home.size() == 23) std::filesystem::remove_all(home, ignored);
    std::filesystem::remove_all(victim);
  }
}

// Accepts connections at path and closes each at once, as an agent that refuses the peer without a word.
class Slammer {
 public:
  explicit Slammer(const std::string& path) {
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    EXPECT_EQ(listen(listen_, 8), 0);
    thread_ = std::thread([this] {
      for (int fd; (fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) close(fd);
    });
  }
  ~Slammer() {
    shutdown(listen_, SHUT_RDWR);  // ends the accept
    thread_.join();
    close(listen_);
  }

 private:
  int listen_ = -1;
  std::thread thread_;
};

// The sample app with its agent, run as another user with its socket in a directory of that user's.
pid_t startAsOtherUser(const std::string& dir) {
  const std::string agent = QB_AGENT_LIB;
  std::vector<std::string> env = qbtest::appStarterEnvironment();
  env.push_back("LD_PRELOAD=" + agent);
  env.push_back("QUOBEL_AGENT_SOCKET=" + dir + "/agent.sock");
  env.push_back("QUOBEL_SIM_HOME=" + dir);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string app = kSampleApp;
  char* argv[] = {app.data(), nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(126);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  return pid;
}

// A probe that something refuses is said to be refused, with who listens and what it answered.
TEST_F(Launcher, AProbeThatIsRefusedSaysSoAndWhoListens) {
  {
    Slammer slammer(socket);
    Outcome run = launch({});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err.rfind("quobel: something listens at " + socket + " (pid " + std::to_string(getpid()) + ", user " +
                                std::to_string(geteuid()) + ") but refused launch's \"ping\" (",
                            0),
              0u)
        << run.err;
    EXPECT_NE(run.err.find("; nothing was launched; end it first, or pass --replace to take the socket from it\n"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(exists(socket + ".pid"));
  }
  if (geteuid() != 0) {
    std::cout << "skipped: an agent of another user needs root to start (setuid)\n";
    return;
  }
  // The agent answers only its own user: as root this process reaches its socket, and is refused.
  TempDir theirs;
  ASSERT_EQ(chown(theirs.path.c_str(), kOtherUser, kOtherUser), 0);
  const std::string foreign = theirs.path + "/agent.sock";
  const pid_t app = startAsOtherUser(theirs.path);
  ASSERT_GT(app, 0);
  remember(app);
  ASSERT_TRUE(waitFor([&] { return exists(foreign); }, 20)) << "the other user's app did not listen";
  Outcome run = runQuobel({"launch", "--socket", foreign, "--", kSampleApp});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "quobel: the agent at " + foreign + " (pid " + std::to_string(app) +
                         ", user 65534) refused launch's \"ping\": refused: this agent answers only the user 65534 its "
                         "app runs as, and the peer runs as user 0; nothing was run; nothing was launched; end that app "
                         "first, or name another socket with --socket\n");
  EXPECT_FALSE(exists(foreign + ".pid"));
}

// ---- servers that start apps

// The directories named prefix + "XXXXXX" under /tmp whose owner.pid names pid.
std::vector<std::string> runDirsOf(const std::string& prefix, pid_t pid) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
    const std::string path = entry.path().string();
    if (path.rfind(prefix, 0) == 0 && readFile(path + "/owner.pid").rfind(std::to_string(pid) + " ", 0) == 0)
      found.push_back(path);
  }
  return found;
}

// A server that starts the sample app: quobel mcp reading a pipe, or quobel webdriver with a session.
class AppServer {
 public:
  virtual ~AppServer() = default;
  virtual pid_t pid() const = 0;
  virtual const char* kind() const = 0;  // of its run directories: /tmp/quobel-KIND-XXXXXX
  virtual void end() = 0;                // the ordinary way
};

class McpAppServer : public AppServer {
 public:
  McpAppServer() {
    int in[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    input_ = in[1];
    std::vector<std::string> words = {qbcli::kQuobel, "mcp", "--", kSampleApp};
    std::vector<std::string> env = qbtest::appStarterEnvironment();
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int devNull = open("/dev/null", O_WRONLY);
      dup2(in[0], 0);
      dup2(devNull, 1);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
  }
  ~McpAppServer() override {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) waitFor([&] { return waitpid(pid_, nullptr, WNOHANG) != 0; }, 20);
  }
  pid_t pid() const override { return pid_; }
  const char* kind() const override { return "mcp"; }
  void end() override {
    close(input_);  // the input closes: the server ends its app and removes its directory
    input_ = -1;
    EXPECT_TRUE(waitFor([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 20));
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

class WebDriverAppServer : public AppServer {
 public:
  WebDriverAppServer() {
    httplib::Client client("127.0.0.1", process_.port());
    client.set_read_timeout(60);
    nlohmann::json caps = {{"capabilities", {{"alwaysMatch", {{"platformName", "iOS"}, {"appium:app", kSampleApp}}}}}};
    auto created = client.Post("/session", caps.dump(), "application/json");
    EXPECT_TRUE(created && created->status == 200) << (created ? created->body : "no reply") << process_.log();
    if (created) session_ = nlohmann::json::parse(created->body, nullptr, false)["value"].value("sessionId", "");
  }
  pid_t pid() const override { return process_.pid(); }
  const char* kind() const override { return "wd"; }
  void end() override {
    httplib::Client client("127.0.0.1", process_.port());
    auto deleted = client.Delete(("/session/" + session_).c_str());
    EXPECT_TRUE(deleted && deleted->status == 200);
  }

 private:
  qbtest::WebDriverProcess process_;
  std::string session_;
};

// A server killed outright takes its app along (the app ends with the process that started it), and the
// run directory it could not remove is removed by the next start of its kind; the directories that are
// not such leftovers stay.
TEST_F(Launcher, AKilledServersAppEndsAndItsDirectoryGoesAtTheNextStart) {
  const std::function<std::unique_ptr<AppServer>()> servers[] = {
      [] { return std::make_unique<McpAppServer>(); },
      [] { return std::make_unique<WebDriverAppServer>(); },
  };
  const std::string victim = dir.path + "/victim";
  for (const auto& make : servers) {
    auto killed = make();
    const std::string prefix = std::string("/tmp/quobel-") + killed->kind() + "-";
    SCOPED_TRACE(prefix);
    std::vector<std::string> dirs;
    std::string pidText;
    ASSERT_TRUE(waitFor(
        [&] {
          dirs = runDirsOf(prefix, killed->pid());
          pidText = dirs.size() == 1 ? readFile(dirs[0] + "/agent.sock.pid") : "";
          return !pidText.empty();
        },
        20));
    const std::string runDir = dirs[0];
    const pid_t app = std::atoi(pidText.c_str());
    remember(app);
    ASSERT_TRUE(waitFor([&] { return answeringPid(runDir + "/agent.sock") == app; }, 20));
    EXPECT_EQ(std::filesystem::status(runDir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);

    ASSERT_EQ(kill(killed->pid(), SIGKILL), 0);
    auto status = reap(app);  // re-parented here once its server is gone
    ASSERT_TRUE(status) << "the app outlived its server";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
    killed.reset();
    EXPECT_TRUE(exists(runDir));

    // Beside the leftover: directories of a live owner, of no known owner, of another user, and a link.
    auto plant = [&](const std::string& owner) {
      std::string path = prefix + "XXXXXX";
      EXPECT_NE(mkdtemp(path.data()), nullptr);
      if (!owner.empty()) writeFile(path + "/owner.pid", owner);
      return path;
    };
    const std::string deadOwner = std::to_string(getpid()) + " " + std::to_string(std::atoll(startOf(getpid()).c_str()) + 1) + "\n";
    std::vector<std::string> kept = {plant(std::to_string(getpid()) + " " + startOf(getpid()) + "\n"), plant("")};
    if (geteuid() == 0) {
      kept.push_back(plant(deadOwner));
      ASSERT_EQ(chown(kept.back().c_str(), kOtherUser, kOtherUser), 0);
    } else {
      std::cout << "skipped: another user's leftover needs root to plant (chown)\n";
    }
    ASSERT_TRUE(std::filesystem::create_directories(victim));
    writeFile(victim + "/owner.pid", deadOwner);
    kept.push_back(plant(""));
    std::filesystem::remove(kept.back());
    ASSERT_EQ(symlink(victim.c_str(), kept.back().c_str()), 0);

    auto next = make();
    std::vector<std::string> nextDirs;
    EXPECT_TRUE(waitFor([&] { return (nextDirs = runDirsOf(prefix, next->pid())).size() == 1; }, 20));
    EXPECT_FALSE(exists(runDir)) << "the killed server's directory is still there";
    for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path))) << path;
    EXPECT_TRUE(exists(victim + "/owner.pid"));
    next->end();
    for (const auto& path : nextDirs) EXPECT_TRUE(waitFor([&] { return !exists(path); }, 10)) << path;
    for (const auto& path : kept) std::filesystem::remove_all(path);
    std::filesystem::remove_all(victim);
  }
}

}  // namespace
