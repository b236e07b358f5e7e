#include "launcher.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client.h"

extern char** environ;

namespace {

// The agent refuses socket paths of this many bytes or more.
constexpr size_t kAgentPathMax = 104;
constexpr double kSocketProbeWait = 3;  // for an agent already at the socket
constexpr double kReplaceStopWait = 5;  // SIGTERM's time before SIGKILL for the app --replace ends
// How much longer than its own work a launch or stop waits for another one to let go of the pid file.
constexpr double kHeldWait = 10;
constexpr int kPollMs = 50;
constexpr const char* kHomePrefix = "/tmp/quobel-home-";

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

// Ends a recorded app: SIGTERM to it and its process group, SIGKILL when it is still there after
// waitSeconds. Returns why it could not be ended, or empty.
std::string endRecorded(const AppId& app, double waitSeconds) {
  if (signalApp(app.pid, SIGTERM) != 0) return std::strerror(errno);
  if (waitGone(app, after(waitSeconds))) return "";
  if (running(app)) signalApp(app.pid, SIGKILL);
  return waitGone(app, after(2)) ? "" : "it did not end, even after SIGKILL";
}

// "PID START", the form of a pid file's first line and of a run directory's owner.pid.
std::string idText(const AppId& id) { return std::to_string(id.pid) + " " + std::to_string(id.start); }

std::optional<AppId> parseId(const std::string& line) {
  std::istringstream in(line);
  long long pid = 0;
  unsigned long long start = 0;
  std::string extra;
  if (!(in >> pid >> start) || (in >> extra) || pid <= 1 || pid > INT32_MAX) return std::nullopt;
  return AppId{static_cast<pid_t>(pid), start};
}

// Up to 4 KiB of an open file, from its start.
std::string readSome(int fd) {
  char buf[4096];
  ssize_t n;
  do {
    n = ::pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Whether path names one of this user's directories that mkdtemp made from prefix + "XXXXXX": the name
// exactly so, a directory itself (no symbolic link) and this user's.
bool ourTempDir(const std::string& path, const std::string& prefix) {
  if (path.size() != prefix.size() + 6 || path.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < path.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(path[i]))) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

void removeTree(const std::string& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);  // a symbolic link inside is removed, never followed
}

// Removes a home that launch made; a path that is not such a home is left alone.
void removeMadeHome(const std::string& home) {
  if (ourTempDir(home, kHomePrefix)) removeTree(home);
}

// What a pid file records: the app, and the home its launch made for it (to go when the app has ended).
// The text is "PID START\n", then "home DIR\n" when launch made the home.
struct Record {
  AppId app;
  std::optional<std::string> madeHome;
};

std::string recordText(const Record& record) {
  return idText(record.app) + "\n" + (record.madeHome ? "home " + *record.madeHome + "\n" : "");
}

std::optional<Record> parseRecord(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  auto app = parseId(line);
  if (!app) return std::nullopt;
  Record record{*app, std::nullopt};
  if (std::getline(in, line)) {
    if (line.rfind("home ", 0) != 0 || line.size() == 5) return std::nullopt;
    record.madeHome = line.substr(5);
  }
  if (std::getline(in, line)) return std::nullopt;
  return record;
}

// A pid file while this process holds it. Every launch and stop at a socket takes its pid file's lock
// (flock, exclusive) before it looks at anything, and changes what is at the path only while it holds
// the lock of the file that is there; a file is made under another name, locked, and only then linked
// into place, so a file found at the path unlocked is never one still being written. The lock goes with
// the last descriptor (the app does not inherit one).
class HeldPidFile {
 public:
  HeldPidFile(std::string path, int fd, bool fresh) : path_(std::move(path)), fd_(fd), fresh_(fresh) {}
  HeldPidFile(HeldPidFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)), fresh_(o.fresh_) {}
  HeldPidFile& operator=(HeldPidFile&&) = delete;
  ~HeldPidFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  enum class Trouble {
    missing,    // there is no file (and create was not given)
    untrusted,  // why: "it is a symbolic link", "it is not a regular file", "it belongs to user N, not to you"
    held,       // another launch or stop still held it at the deadline
    failed,     // why: the system's error
  };

  // Holds the file at path, waiting until deadline while another launch or stop holds it. With create, a
  // missing file is made (fresh, empty). None with trouble (and why) set otherwise.
  static std::optional<HeldPidFile> hold(const std::string& path, bool create, Clock::time_point deadline,
                                         Trouble* trouble, std::string* why) {
    why->clear();
    *trouble = Trouble::failed;
    for (int round = 0; round < 100; ++round) {
      if (create) {
        std::string temp;
        int fd = makeLocked(path, &temp, why);
        if (fd < 0) return std::nullopt;
        int linked = ::link(temp.c_str(), path.c_str());
        int err = errno;
        ::unlink(temp.c_str());
        if (linked == 0) return HeldPidFile(path, fd, true);
        ::close(fd);
        if (err != EEXIST) {
          *why = std::strerror(err);
          return std::nullopt;
        }
      }
      int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        int err = errno;
        if (err == ENOENT && create) continue;  // removed since the link failed
        struct stat st {};
        if (err == ENOENT) *trouble = Trouble::missing;
        if (err == ELOOP) *trouble = Trouble::untrusted;
        *why = err == ELOOP ? "it is a symbolic link" : std::strerror(err);
        if (err == EACCES && ::lstat(path.c_str(), &st) == 0 && st.st_uid != ::getuid()) {
          *trouble = Trouble::untrusted;  // another user's file, that this user may not even read
          *why = "it belongs to user " + std::to_string(st.st_uid) + ", not to you";
        }
        return std::nullopt;
      }
      if (std::string bad = untrusted(fd); !bad.empty()) {
        ::close(fd);
        *trouble = Trouble::untrusted;
        *why = bad;
        return std::nullopt;
      }
      while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
          *why = std::strerror(errno);
          ::close(fd);
          return std::nullopt;
        }
        if (Clock::now() >= deadline) {
          ::close(fd);
          *trouble = Trouble::held;
          return std::nullopt;
        }
        pause(kPollMs);
      }
      struct stat held {}, now {};
      if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
          held.st_ino == now.st_ino)
        return HeldPidFile(path, fd, false);
      ::close(fd);  // replaced or removed while this waited: hold what is there now
    }
    *why = "it keeps being replaced";
    return std::nullopt;
  }

  bool fresh() const { return fresh_; }
  std::string text() const { return readSome(fd_); }

  // Puts a fresh file of this process's in place of the held one, whose record is done with.
  bool renew(std::string* why) {
    std::string temp;
    int fd = makeLocked(path_, &temp, why);
    if (fd < 0) return false;
    if (::rename(temp.c_str(), path_.c_str()) != 0) {
      *why = std::strerror(errno);
      ::unlink(temp.c_str());
      ::close(fd);
      return false;
    }
    ::close(fd_);
    fd_ = fd;
    fresh_ = true;
    return true;
  }

  // REQUIRES: fresh().
  bool write(const std::string& text, std::string* why) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *why = n < 0 ? std::strerror(errno) : "nothing was written";
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  void remove() { ::unlink(path_.c_str()); }

 private:
  // A new owner-only file beside path, locked, named in temp. Returns the descriptor or -1.
  static int makeLocked(const std::string& path, std::string* temp, std::string* why) {
    *temp = path + ".XXXXXX";
    int fd = ::mkostemp(temp->data(), O_CLOEXEC);
    if (fd < 0) {
      *why = std::strerror(errno);
      return -1;
    }
    ::flock(fd, LOCK_EX);  // nobody else has it yet
    return fd;
  }

  // Why the open file fd is not a pid file to trust, or empty.
  static std::string untrusted(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_uid != ::getuid()) return "it belongs to user " + std::to_string(st.st_uid) + ", not to you";
    return "";
  }

  std::string path_;
  int fd_;
  bool fresh_;
};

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

std::string heldElsewhere(const std::string& socket, double waited) {
  return "another quobel launch or stop at " + socket + " was still at work after " + QBSecondsText(waited) + " s; ";
}

// Why home, named by the caller, cannot be the app's: it must be a directory of this user's itself, not a
// symbolic link to one. A missing one is fine (launch makes it). Empty when it can.
std::string homeRefusal(const std::string& home) {
  struct stat st {};
  if (home.empty()) return "the home directory is empty; nothing was launched; name a directory of your own";
  std::string itself = home;  // "link/" would name what the link points to
  while (itself.size() > 1 && itself.back() == '/') itself.pop_back();
  if (::lstat(itself.c_str(), &st) != 0) {
    if (errno == ENOENT) return "";
    return "cannot use the home " + home + ": " + std::strerror(errno);
  }
  std::string why = S_ISLNK(st.st_mode)      ? "is a symbolic link"
                    : !S_ISDIR(st.st_mode)   ? "is not a directory"
                    : st.st_uid != ::getuid() ? "belongs to user " + std::to_string(st.st_uid)
                                              : "";
  if (why.empty()) return "";
  return "the home " + home + " " + why + "; nothing was launched; name a directory of your own";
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

// Who listens at a socket path, as a connection there shows it: the connect's error (0 when it connected)
// and, once connected, the listener's process and user.
struct Listener {
  int error = 0;
  pid_t pid = 0;
  long uid = -1;
};

Listener listenerAt(const std::string& path) {
  Listener found;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return {errno, 0, -1};
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS &&
      errno != EAGAIN) {
    found.error = errno;
  } else {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
      found.pid = cred.pid;
      found.uid = long(cred.uid);
    }
  }
  ::close(fd);
  return found;
}

// Why an app should not be launched at path, or empty. The agent listens only where there is nothing
// or a socket; a socket where something listens belongs to another app unless replace is given.
std::string checkSocketPath(const std::string& path, bool replace) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "";
  const char* kind = S_ISLNK(st.st_mode) ? "a symbolic link" : S_ISDIR(st.st_mode) ? "a directory"
                     : S_ISREG(st.st_mode) ? "a regular file" : S_ISSOCK(st.st_mode) ? nullptr : "not a socket";
  if (kind)
    return path + " is " + kind + ", and the agent listens only at a socket; nothing was launched; remove it or " +
           "name another socket with --socket";
  if (replace) return "";
  const std::string outcome = "; nothing was launched; ";
  const std::string take = "pass --replace to take the socket from it";
  QBSendResult ping = QBSendCommand(path, "ping", kSocketProbeWait);
  auto reply = nlohmann::json::parse(ping.status == QBSendStatus::replied ? ping.reply : "", nullptr, false);
  auto field = [&](const char* key) { return reply.is_object() && reply.contains(key) ? reply[key] : nlohmann::json(); };
  if (field("pid").is_number_integer())
    return "another app's agent answers at " + path + " (pid " + std::to_string(field("pid").get<long long>()) + ")" +
           outcome + "end that app first, or " + take;
  // No agent of this user's answered: who listens, or why nothing could connect.
  Listener listener = listenerAt(path);
  if (ping.status == QBSendStatus::cannotConnect) {
    if (listener.error == 0 || listener.error == ECONNREFUSED || listener.error == ENOENT) return "";  // nobody listens any more
    return "cannot connect to " + path + " (" + std::strerror(listener.error) + "; the socket belongs to user " +
           std::to_string(st.st_uid) + ")" + outcome + "name another socket with --socket";
  }
  const std::string who = listener.uid < 0 ? "" : " (pid " + std::to_string(listener.pid) + ", user " +
                                                      std::to_string(listener.uid) + ")";
  if (field("error").is_string())
    return "the agent at " + path + who + " refused launch's \"ping\": " + field("error").get<std::string>() + outcome +
           "end that app first, or name another socket with --socket";
  if (ping.status == QBSendStatus::failed)
    return "something listens at " + path + who + " but refused launch's \"ping\" (" + ping.error + ")" + outcome +
           "end it first, or " + take;
  return "something listens at " + path + who + " but did not answer \"ping\" as an agent within " +
         QBSecondsText(kSocketProbeWait) + " s" + outcome + take;
}

// The directories that an earlier process of this user made from prefix + "XXXXXX" and left behind when
// it died: their owner.pid names a process that has ended. One without a readable owner.pid is kept.
void removeStaleRunDirs(const std::string& prefix) {
  const std::string parent = parentOf(prefix);
  DIR* dir = ::opendir(parent.c_str());
  if (!dir) return;
  const std::string stem = prefix.substr(parent.size() + 1);
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(dir)) {
    const std::string path = parent + "/" + entry->d_name;
    if (std::string(entry->d_name).rfind(stem, 0) != 0 || !ourTempDir(path, prefix)) continue;
    int fd = ::open((path + "/owner.pid").c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    std::optional<AppId> owner;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()) {
      std::string text = readSome(fd);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      owner = parseId(text);
    }
    ::close(fd);
    if (owner && !running(*owner)) stale.push_back(path);
  }
  ::closedir(dir);
  for (const auto& path : stale) removeTree(path);
}

}  // namespace

std::string QBDescribeStatus(int status) { return describeStatus(status); }

bool QBAppRunning(pid_t pid, unsigned long long start) { return running(AppId{pid, start}); }

std::string QBAgentLibrary() {
  if (const char* v = std::getenv("QUOBEL_AGENT_LIB"); v && *v) return v;
  return QB_DEFAULT_AGENT_LIB;
}

std::optional<std::string> QBMakeRunDirectory(const std::string& kind, std::string* error) {
  const std::string prefix = "/tmp/quobel-" + kind + "-";
  removeStaleRunDirs(prefix);
  std::string dir = prefix + "XXXXXX";
  if (!::mkdtemp(dir.data())) {
    *error = "cannot make a directory for the app under /tmp: " + std::string(std::strerror(errno));
    return std::nullopt;
  }
  const AppId self{::getpid(), startTime(::getpid()).value_or(0)};
  const std::string owner = dir + "/owner.pid";
  int fd = ::open(owner.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const std::string text = idText(self) + "\n";
  bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int err = errno;
  if (fd >= 0 && ::close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (!written) {
    removeTree(dir);
    *error = "cannot write " + owner + ": " + std::strerror(err);
    return std::nullopt;
  }
  return dir;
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
  if (request.home)
    if (std::string why = homeRefusal(*request.home); !why.empty()) return fail(why);

  const std::string dir = parentOf(path);
  if (std::string why = makeDirs(dir); !why.empty()) return fail(why);
  if (fallback) {
    // A fixed name under /tmp could have been made by another user to catch our socket.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022))
      return fail(dir + " is not a private directory of this user; remove it or name another socket with --socket");
  }

  // Held until the app's agent answers or the launch has failed: a launch or stop at the same socket
  // meanwhile waits, then finds this launch's app or nothing.
  const std::string pidPath = path + ".pid";
  const std::string logPath = path + ".log";
  std::string why;
  HeldPidFile::Trouble trouble;
  auto held = HeldPidFile::hold(pidPath, true, after(request.waitSeconds + kHeldWait), &trouble, &why);
  if (!held && trouble == HeldPidFile::Trouble::held)
    return fail(heldElsewhere(path, request.waitSeconds + kHeldWait) + "nothing was launched");
  if (!held && trouble == HeldPidFile::Trouble::untrusted)
    return fail("refusing " + pidPath + ": " + why + "; remove it or name another socket");
  if (!held) return fail("cannot use " + pidPath + ": " + why + "; nothing was launched");
  if (!held->fresh()) {
    // An earlier launch's record: its app is ended (with replace) or has ended; its made home goes too.
    auto old = parseRecord(held->text());
    if (old && running(old->app)) {
      const std::string pid = std::to_string(old->app.pid);
      if (!request.replace)
        return fail("an app launched earlier still runs at " + path + " (pid " + pid + "); end it with quobel stop --socket " +
                    path + ", or pass --replace to end it and launch anew");
      if (std::string stuck = endRecorded(old->app, kReplaceStopWait); !stuck.empty())
        return fail("cannot end pid " + pid + ", launched earlier at " + path + ": " + stuck + "; nothing was launched");
    }
    if (old && old->madeHome) removeMadeHome(*old->madeHome);
    if (!held->renew(&why)) return fail("cannot replace " + pidPath + ": " + why);
  }
  // From here on the pid file at the path is this launch's own: every failure removes it.
  auto failHeld = [&](const std::string& message) {
    held->remove();
    return fail(message);
  };
  if (std::string refusal = checkSocketPath(path, request.replace); !refusal.empty()) return failHeld(refusal);

  std::optional<std::string> home = request.home;
  bool madeHome = false;
  if (!home) {
    std::string tmpl = std::string(kHomePrefix) + "XXXXXX";
    if (!::mkdtemp(tmpl.data()))
      return failHeld(std::string("cannot create a home directory under /tmp: ") + std::strerror(errno));
    home = tmpl;
    madeHome = true;
  } else if (std::string made = makeDirs(*home); !made.empty()) {
    return failHeld(made);
  }
  auto failLaunch = [&](const std::string& message) {
    if (madeHome) removeTree(*home);
    return failHeld(message);
  };

  std::string fileError;
  int log = openPrivate(logPath, &fileError);
  if (log < 0) return failLaunch(fileError);
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int report[2];
  auto failBeforeStart = [&](const std::string& message) {
    ::close(log);
    if (devNull >= 0) ::close(devNull);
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
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return failBeforeStart(std::string("cannot start ") + app[0] + ": " + std::strerror(errno));
  }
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
    return failLaunch("cannot start " + app[0] + ": " + std::strerror(execError));
  }

  auto endApp = [&] {
    signalApp(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  };
  const Record record{launched, madeHome ? home : std::nullopt};
  if (!held->write(recordText(record), &why)) {
    endApp();
    return failLaunch("cannot write " + pidPath + ": " + why);
  }

  // Poll "ping" until the agent of this very app answers; a reply from another pid is an older app still
  // holding the socket.
  const auto deadline = after(request.waitSeconds);
  std::optional<long long> otherPid;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return failLaunch(app[0] + " " + describeStatus(status) + " before its agent answered at " + path +
                        "; its output is in " + logPath);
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
  HeldPidFile::Trouble trouble;
  auto held = HeldPidFile::hold(pidPath, false, after(waitSeconds + kHeldWait), &trouble, &why);
  if (!held && trouble == HeldPidFile::Trouble::missing) return fail("nothing is running at " + path + " (no " + pidPath + ")");
  if (!held && trouble == HeldPidFile::Trouble::held)
    return fail(heldElsewhere(path, waitSeconds + kHeldWait) + "nothing was signalled");
  if (!held) return fail("cannot use " + pidPath + ": " + why + "; nothing was signalled");
  auto record = parseRecord(held->text());
  if (!record) return fail(pidPath + " holds no process id and start time; nothing was signalled");
  const AppId& app = record->app;
  const std::string pid = std::to_string(app.pid);
  auto forget = [&] {
    if (record->madeHome) removeMadeHome(*record->madeHome);
    held->remove();
  };
  if (!running(app)) {
    forget();
    auto now = startTime(app.pid);
    std::string what = now && *now != app.start ? " has ended, and its pid is now another process's" : " has ended";
    return fail("nothing is running at " + path + " (pid " + pid + what + "; " + pidPath + " was removed)");
  }
  if (std::string stuck = endRecorded(app, waitSeconds); !stuck.empty())
    return fail("cannot stop pid " + pid + " at " + path + ": " + stuck);
  forget();
  return app.pid;
}
