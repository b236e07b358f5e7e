#include "launcher.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client.h"

extern char** environ;

namespace {

// The agent refuses socket paths of this many bytes or more.
constexpr size_t kAgentPathMax = 104;
constexpr double kSocketProbeWait = 3;  // for an agent already at the socket
constexpr int kPollMs = 50;

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void pause(int ms) { ::poll(nullptr, 0, ms); }

// The fields of /proc/PID/stat after the parenthesised command name (which may itself hold blanks and
// parentheses), from the state on; empty when there is no such process.
std::vector<std::string> statFields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return {};
  size_t close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::vector<std::string> fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

// When the process started, in clock ticks since boot; none when it does not exist.
std::optional<unsigned long long> startTime(pid_t pid) {
  auto fields = statFields(pid);
  if (fields.size() < 20) return std::nullopt;  // the start time is the 22nd field, the 20th from the state
  return std::strtoull(fields[19].c_str(), nullptr, 10);
}

// What identifies a launched app: a pid alone may since have been given to another process.
struct AppId {
  pid_t pid = 0;
  unsigned long long start = 0;
};

// Alive, not yet reaped by its parent (a zombie has ended for our purposes), and still the process that
// started at id.start.
bool running(const AppId& id) {
  auto fields = statFields(id.pid);
  if (fields.size() < 20) return false;
  return fields[0] != "Z" && std::strtoull(fields[19].c_str(), nullptr, 10) == id.start;
}

// Signals the app's whole process group when it leads one (launch makes it do so), else the app alone.
int signalApp(pid_t pid, int sig) { return ::getpgid(pid) == pid ? ::kill(-pid, sig) : ::kill(pid, sig); }

bool waitGone(const AppId& id, Clock::time_point deadline) {
  while (running(id)) {
    if (Clock::now() >= deadline) return false;
    pause(kPollMs);
  }
  return true;
}

// Opens path for writing as a file of this user alone, emptied: a symbolic link, anything but a regular
// file, another user's file or one with other hard links is refused, so that a file planted in a shared
// directory cannot turn the write against another file. Returns the descriptor, or -1 with error set.
int openPrivate(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errno == ELOOP ? "refusing " + path + ": it is a symbolic link; remove it or name another socket"
                            : "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    why = "it belongs to user " + std::to_string(st.st_uid);
  } else if (st.st_nlink != 1) {
    why = "it has other hard links";
  } else if (::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0 ||
             ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    why = std::strerror(errno);
  }
  if (!why.empty()) {
    ::close(fd);
    *error = "refusing " + path + ": " + why + "; remove it or name another socket";
    return -1;
  }
  return fd;
}

// The app recorded in path. None with error empty: there is no such file. None with error set: the file
// is not to be trusted (not ours, not a regular file) or holds no "PID START" line.
std::optional<AppId> readPidFile(const std::string& path, std::string* error) {
  error->clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) *error = "cannot use " + path + ": " + (errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = "cannot use " + path + ": it is not a regular file";
  } else if (st.st_uid != ::getuid()) {
    *error = path + " belongs to user " + std::to_string(st.st_uid) + ", not to you";
  } else {
    char buf[128];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    if (n > 0) text.assign(buf, size_t(n));
  }
  ::close(fd);
  if (!error->empty()) return std::nullopt;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::istringstream in(text);
  long long pid = 0;
  unsigned long long start = 0;
  std::string extra;
  if (!(in >> pid >> start) || (in >> extra) || pid <= 1 || pid > INT32_MAX) {
    *error = path + " holds no process id and start time";
    return std::nullopt;
  }
  return AppId{static_cast<pid_t>(pid), start};
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Creates the missing directories of dir, each with mode 0700. Returns the error, or empty.
std::string makeDirs(const std::string& dir) {
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return "cannot create " + part + ": " + std::strerror(errno);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return "cannot use " + dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "cannot use " + dir + ": not a directory";
  return "";
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" + ::strsignal(WTERMSIG(status)) + ")";
  return "ended";
}

// The environment of the launched app: ours with each of sets put in (later ones win).
std::vector<std::string> appEnvironment(const std::vector<std::pair<std::string, std::string>>& sets) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& set : sets) {
    const std::string prefix = set.first + "=";
    std::erase_if(env, [&](const std::string& entry) { return entry.compare(0, prefix.size(), prefix) == 0; });
    env.push_back(prefix + set.second);
  }
  return env;
}

// Why an app should not be launched at path, or empty. The agent listens only where there is nothing
// or a socket; a socket where an agent answers belongs to another app unless replace is given.
std::string checkSocketPath(const std::string& path, bool replace) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "";
  const char* kind = S_ISLNK(st.st_mode) ? "a symbolic link" : S_ISDIR(st.st_mode) ? "a directory"
                     : S_ISREG(st.st_mode) ? "a regular file" : S_ISSOCK(st.st_mode) ? nullptr : "not a socket";
  if (kind)
    return path + " is " + kind + ", and the agent listens only at a socket; nothing was launched; remove it or " +
           "name another socket with --socket";
  if (replace) return "";
  QBSendResult ping = QBSendCommand(path, "ping", kSocketProbeWait);
  if (ping.status == QBSendStatus::cannotConnect) return "";  // a socket nobody listens on any more
  if (ping.status == QBSendStatus::replied) {
    auto reply = nlohmann::json::parse(ping.reply, nullptr, false);
    auto pid = reply.is_object() ? reply.find("pid") : reply.end();
    if (pid != reply.end() && pid->is_number_integer())
      return "another app's agent answers at " + path + " (pid " + std::to_string(pid->get<long long>()) +
             "); nothing was launched; end that app first, or pass --replace to take the socket from it";
  }
  return "something listens at " + path + " but did not answer \"ping\" as an agent within " +
         QBSecondsText(kSocketProbeWait) + " s; nothing was launched; pass --replace to take the socket from it";
}


}  // namespace

std::string QBDescribeStatus(int status) { return describeStatus(status); }

bool QBAppRunning(pid_t pid, unsigned long long start) { return running(AppId{pid, start}); }

std::string QBAgentLibrary() {
  if (const char* v = std::getenv("QUOBEL_AGENT_LIB"); v && *v) return v;
  return QB_DEFAULT_AGENT_LIB;
}

std::optional<QBLaunchedApp> QBLaunch(const QBLaunchRequest& request, std::string* error) {
  auto fail = [&](const std::string& message) -> std::optional<QBLaunchedApp> {
    *error = message;
    return std::nullopt;
  };
  const std::vector<std::string>& app = request.app;
  if (app.empty() || app[0].empty()) return fail("no app given");
  const std::string agent = request.agent.empty() ? QBAgentLibrary() : request.agent;
  bool fallback = false;
  const std::string path = request.socket ? *request.socket : QBDefaultSocketPath(&fallback);
  if (path.empty()) return fail("the socket path is empty");
  if (path.size() >= kAgentPathMax)
    return fail("the socket path " + path + " is " + std::to_string(path.size()) + " bytes long; the agent takes at most " +
                std::to_string(kAgentPathMax - 1));
  if (::access(agent.c_str(), R_OK) != 0) return fail("cannot use the agent library " + agent + ": " + std::strerror(errno));

  const std::string dir = parentOf(path);
  if (std::string why = makeDirs(dir); !why.empty()) return fail(why);
  if (fallback) {
    // A fixed name under /tmp could have been made by another user to catch our socket.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022))
      return fail(dir + " is not a private directory of this user; remove it or name another socket with --socket");
  }

  const std::string pidPath = path + ".pid";
  const std::string logPath = path + ".log";
  std::string pidError;
  if (auto old = readPidFile(pidPath, &pidError); old && running(*old))
    return fail("an app launched earlier still runs at " + path + " (pid " + std::to_string(old->pid) +
                "); end it with quobel stop --socket " + path);
  if (std::string why = checkSocketPath(path, request.replace); !why.empty()) return fail(why);

  std::optional<std::string> home = request.home;
  bool madeHome = false;
  if (!home) {
    char tmpl[] = "/tmp/quobel-home-XXXXXX";
    if (!::mkdtemp(tmpl)) return fail(std::string("cannot create a home directory under /tmp: ") + std::strerror(errno));
    home = tmpl;
    madeHome = true;
  }
  auto failLaunch = [&](const std::string& message) {
    if (madeHome) ::rmdir(home->c_str());  // only while the app left it empty
    return fail(message);
  };

  std::string fileError;
  int log = openPrivate(logPath, &fileError);
  if (log < 0) return failLaunch(fileError);
  int pidFile = openPrivate(pidPath, &fileError);
  if (pidFile < 0) {
    ::close(log);
    return failLaunch(fileError);
  }
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int report[2];
  auto failBeforeStart = [&](const std::string& message) {
    ::close(log);
    ::close(pidFile);
    ::unlink(pidPath.c_str());
    return failLaunch(message);
  };
  if (devNull < 0 || ::pipe2(report, O_CLOEXEC) != 0) return failBeforeStart(std::string("cannot start: ") + std::strerror(errno));

  std::vector<std::pair<std::string, std::string>> sets = {
      {"LD_PRELOAD", agent}, {"QUOBEL_AGENT_SOCKET", path}, {"QUOBEL_SIM_HOME", *home}};
  sets.insert(sets.end(), request.env.begin(), request.env.end());
  std::vector<std::string> env = appEnvironment(sets);
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> appArgs = app;
  for (auto& a : appArgs) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t launcher = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) return failBeforeStart(std::string("cannot start ") + app[0] + ": " + std::strerror(errno));
  if (pid == 0) {
    // The app gets a session of its own so that it outlives this process and its terminal; it starts
    // with no signal blocked or ignored, whatever this process's threads had.
    ::setsid();
    if (request.endWithLauncher) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != launcher) ::_exit(127);  // the launcher ended before the setting took
    }
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(devNull, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    if (request.searchPath) ::execvpe(argv[0], argv.data(), envp.data());
    else ::execve(argv[0], argv.data(), envp.data());
    int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(log);
  ::close(devNull);
  // Read before the exec's report: the start time is the fork's, and the app cannot have been reaped.
  const AppId launched{pid, startTime(pid).value_or(0)};
  int execError = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    ::waitpid(pid, nullptr, 0);
    ::close(pidFile);
    ::unlink(pidPath.c_str());
    return failLaunch("cannot start " + app[0] + ": " + std::strerror(execError));
  }

  auto endApp = [&] {
    signalApp(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::unlink(pidPath.c_str());
  };
  bool written = writeAll(pidFile, std::to_string(pid) + " " + std::to_string(launched.start) + "\n");
  int err = errno;
  if (::close(pidFile) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) {
    endApp();
    return failLaunch("cannot write " + pidPath + ": " + std::strerror(err));
  }

  // Poll "ping" until the agent of this very app answers; a reply from another pid is an older app still
  // holding the socket.
  const auto deadline = after(request.waitSeconds);
  std::optional<long long> otherPid;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ::unlink(pidPath.c_str());
      return failLaunch(app[0] + " " + describeStatus(status) + " before its agent answered at " + path +
                        "; its output is in " + logPath);
    }
    double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0) {
      endApp();
      std::string other = otherPid ? " (pid " + std::to_string(*otherPid) + " answers there)" : "";
      return failLaunch("the agent in " + app[0] + " (pid " + std::to_string(pid) + ") did not answer at " + path +
                        " within " + QBSecondsText(request.waitSeconds) + " s" + other +
                        "; the app was ended; its output is in " + logPath);
    }
    QBSendResult ping = QBSendCommand(path, "ping", left);
    if (ping.status == QBSendStatus::replied) {
      auto reply = nlohmann::json::parse(ping.reply, nullptr, false);
      auto ok = reply.is_object() ? reply.find("ok") : reply.end();
      if (ok != reply.end() && *ok == true) {
        auto answered = reply.find("pid");
        if (answered == reply.end() || !answered->is_number_integer() || answered->get<long long>() == pid) break;
        otherPid = answered->get<long long>();
      }
    }
    pause(kPollMs);
  }
  return QBLaunchedApp{pid, launched.start, path, *home, madeHome};
}

std::optional<pid_t> QBStop(const std::string& path, double waitSeconds, std::string* error) {
  auto fail = [&](const std::string& message) -> std::optional<pid_t> {
    *error = message;
    return std::nullopt;
  };
  const std::string pidPath = path + ".pid";
  std::string why;
  auto app = readPidFile(pidPath, &why);
  if (!app && why.empty()) return fail("nothing is running at " + path + " (no " + pidPath + ")");
  if (!app) return fail(why + "; nothing was signalled");
  const std::string pid = std::to_string(app->pid);
  if (!running(*app)) {
    ::unlink(pidPath.c_str());
    auto now = startTime(app->pid);
    std::string what = now && *now != app->start ? " has ended, and its pid is now another process's" : " has ended";
    return fail("nothing is running at " + path + " (pid " + pid + what + "; " + pidPath + " was removed)");
  }
  if (signalApp(app->pid, SIGTERM) != 0)
    return fail("cannot stop pid " + pid + " at " + path + ": " + std::strerror(errno));
  if (!waitGone(*app, after(waitSeconds))) {
    if (running(*app)) signalApp(app->pid, SIGKILL);
    if (!waitGone(*app, after(2))) return fail("pid " + pid + " at " + path + " did not end, even after SIGKILL");
  }
  ::unlink(pidPath.c_str());
  return app->pid;
}
