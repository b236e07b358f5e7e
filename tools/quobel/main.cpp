// quobel: sends one command to the agent inside an app and prints its reply; launches and stops such apps.
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client.h"
#include "conveniences.h"
#include "mcp.h"

// POSIX leaves it to the program to declare this variable; appEnvironment copies the list it
// points to.
extern char** environ;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitFailed = 2;  // also every usage error

// The agent refuses socket paths of this many bytes or more.
constexpr size_t kAgentPathMax = 104;
// The help texts write these defaults out as plain numbers, so a change here needs the same change
// there.
constexpr double kDefaultTimeout = 30;
constexpr double kDefaultLaunchWait = 10;
constexpr double kDefaultStopWait = 5;
constexpr double kSocketProbeWait = 3;  // for an agent already at the socket
constexpr int kPollMs = 50;

using Clock = std::chrono::steady_clock;

// Returns the exit status so that commands can end with "return fail(...)".
int fail(const std::string& message) {
  std::cerr << "quobel: " << message << "\n";
  return kExitFailed;
}

Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void pause(int ms) { ::poll(nullptr, 0, ms); }

// An empty QUOBEL_AGENT_LIB counts as unset. launchCommand starts from this value, and --agent
// replaces it.
std::string agentLibrary() {
  if (const char* v = std::getenv("QUOBEL_AGENT_LIB"); v && *v) return v;
  return QB_DEFAULT_AGENT_LIB;
}

// ---- help texts

constexpr const char* kUsage =
    "usage: quobel [--socket PATH] [--pretty] [--timeout S] COMMAND...\n"
    "       quobel [--socket PATH] [--pretty] [--timeout S] --retry-until-ok S COMMAND...\n"
    "       quobel launch [--socket PATH] [--home DIR] [--env K=V]... [--agent LIB] [--wait S] [--replace] -- APP [ARGS...]\n"
    "       quobel stop [--socket PATH] [--wait S]\n"
    "       quobel [--socket PATH] wait-ready [--timeout S]\n"
    "       quobel mcp [--socket PATH] [-- APP [ARGS...]]\n";

// Takes the stream as an argument and works out the default socket path at the time of the call,
// so the help shows the path that the current environment leads to.
void printMainHelp(std::ostream& out) {
  out << kUsage
      << "\n"
         "Sends COMMAND, its words joined with single blanks, to the agent inside a running app and prints\n"
         "the agent's JSON reply on one line.\n"
         "\n"
         "options:\n"
         "  --socket PATH  the agent's socket; default $QUOBEL_AGENT_SOCKET, else\n"
         "                 $XDG_RUNTIME_DIR/quobel/agent.sock, else /tmp/quobel-UID/agent.sock\n"
         "                 (here: "
      << QBDefaultSocketPath()
      << ")\n"
         "  --pretty       print the reply indented, coloured when standard output is a terminal\n"
         "  --timeout S    give up when no reply came within S seconds (default: 30)\n"
         "  --retry-until-ok S\n"
         "                 send COMMAND again while the agent refuses it (\"ok\": false), for up to S seconds\n"
         "  -h, --help     print this help and exit\n"
         "\n"
         "Options come before COMMAND; every word from COMMAND on is sent as it is. Put -- before a\n"
         "command that begins with '-' or is the word launch or stop.\n"
         "\n"
         "exit status:\n"
         "  0  the reply has neither \"ok\": false nor an \"error\" key\n"
         "  1  the reply has \"ok\": false or an \"error\" key (the unknown-command reply has no \"ok\")\n"
         "  2  no connection, no reply in time, a reply that is not JSON (printed as it came), or a usage error\n";
}

void printLaunchHelp(std::ostream& out) {
  out << "usage: quobel launch [--socket PATH] [--home DIR] [--env K=V]... [--agent LIB] [--wait S] [--replace] [--] APP [ARGS...]\n"
         "\n"
         "Starts APP in a session of its own with the agent preloaded, waits until the agent answers \"ping\",\n"
         "then prints \"socket PATH\", \"pid PID\" and \"home DIR\". The app's output goes to PATH.log and its\n"
         "process id and start time to PATH.pid, for quobel stop; both are made owner-only, and a symbolic\n"
         "link or another user's file in their place is refused. Missing directories of PATH are made with\n"
         "mode 0700. When another app's agent already answers at PATH, nothing is launched unless --replace\n"
         "is given.\n"
         "\n"
         "options:\n"
         "  --socket PATH  where the agent is to listen; default as for quobel (here: "
      << QBDefaultSocketPath()
      << ")\n"
         "  --home DIR     the app's home directory (default: a new /tmp/quobel-home-XXXXXX)\n"
         "  --env K=V      add K=V to the app's environment; may be repeated\n"
         "  --agent LIB    the agent library to preload (default: $QUOBEL_AGENT_LIB, else\n"
         "                 "
      << QB_DEFAULT_AGENT_LIB
      << ")\n"
         "  --wait S       how long to wait for the agent's answer (default: 10)\n"
         "  --replace      launch even when another app's agent answers at PATH: the new app takes the\n"
         "                 socket, and the other app keeps running but can no longer be reached there\n"
         "  -h, --help     print this help and exit\n"
         "\n"
         "exit status:\n"
         "  0  the app runs and its agent answers\n"
         "  2  the app could not be started, exited, or did not answer in time (it is then ended),\n"
         "     an app launched earlier still runs at PATH, another app's agent answers there, PATH is\n"
         "     no socket, or a usage error\n";
}

void printStopHelp(std::ostream& out) {
  out << "usage: quobel stop [--socket PATH] [--wait S]\n"
         "\n"
         "Ends the app that quobel launch started at PATH: sends SIGTERM to it and its process group,\n"
         "SIGKILL when it is still there after S seconds, then removes PATH.pid and prints \"stopped PID\".\n"
         "Only a PATH.pid of your own is used, and only the process it names, started at the time it\n"
         "records, is signalled: a pid that another process has since taken is left alone.\n"
         "\n"
         "options:\n"
         "  --socket PATH  the app's socket; default as for quobel (here: "
      << QBDefaultSocketPath()
      << ")\n"
         "  --wait S       how long SIGTERM has before SIGKILL (default: 5)\n"
         "  -h, --help     print this help and exit\n"
         "\n"
         "exit status:\n"
         "  0  the app has ended\n"
         "  2  nothing runs at PATH, PATH.pid is not to be trusted, the app could not be ended, or a usage\n"
         "     error\n";
}

// ---- options

struct OptionDef {
  const char* name;  // without the leading "--"
  bool takesValue;
};

// What readOptions found. The callers walk given in order, so a repeated option's last value wins,
// except for --env, whose values add up.
struct Options {
  std::vector<std::pair<std::string, std::string>> given;  // in command-line order
  // Equal to args.size() when no words are left; callers must test for that before they use it as
  // an index.
  size_t rest = 0;                                          // index of the first word that is no option
  bool dashDash = false;                                    // "--" ended the options
  // Seeing the help option does not end the reading, so a wrong option after it is still reported
  // as a usage error.
  bool help = false;
};

// Reads the options at args[from..]: "--name VALUE", "--name=VALUE", "--flag", "-h", "--help", and "--"
// as their end. Stops at the first other word. On a usage error prints it and returns none.
std::optional<Options> readOptions(const std::vector<std::string>& args, size_t from,
                                   std::initializer_list<OptionDef> specs, const std::string& tool) {
  Options options;
  // Prints the message and hands back nullopt, so each error can be returned in one statement.
  auto usageError = [&](const std::string& message) {
    std::cerr << tool << ": " << message << "\n" << "Try '" << tool << " --help' for more information.\n";
    return std::nullopt;
  };
  size_t i = from;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The "--" itself is consumed: rest then points at the word after it, and dashDash records
    // that it was there.
    if (arg == "--") {
      options.dashDash = true;
      ++i;
      break;
    }
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      continue;
    }
    // An empty word and a lone "-" are ordinary words and end the options like any other.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg[1] != '-') return usageError("unknown option '" + arg + "'");
    // Splits at the first "=", so "--env=K=V" gives the name "env" and the value "K=V". For
    // "--socket=/a", eq is 8 and the name is the 6 characters from index 2.
    size_t eq = arg.find('=');
    std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionDef* option = nullptr;
    for (const auto& s : specs)
      if (name == s.name) option = &s;
    if (!option) return usageError("unknown option '--" + name + "'");
    if (!option->takesValue) {
      if (eq != std::string::npos) return usageError("option '--" + name + "' takes no value");
      options.given.emplace_back(name, "");
    } else if (eq != std::string::npos) {
      options.given.emplace_back(name, arg.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      // Takes the next word whatever it looks like: in "--wait --replace" the value is
      // "--replace", which readSeconds then rejects.
      options.given.emplace_back(name, args[++i]);
    } else {
      return usageError("option '--" + name + "' needs a value");
    }
  }
  options.rest = i;
  return options;
}

// A positive, finite number of seconds; prints a usage error and returns none otherwise.
std::optional<double> readSeconds(const std::string& option, const std::string& text, const std::string& tool) {
  char* end = nullptr;
  errno = 0;
  // strtod is skipped for an empty text, so end is still null there; the test below checks for
  // empty before it reads *end.
  double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
  // Each part refuses another kind of input: *end trailing text such as "5s", errno a value out of
  // range, isfinite the words "inf" and "nan" that strtod accepts, and the last one zero and
  // negative numbers.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v <= 0) {
    std::cerr << tool << ": --" << option << " needs a positive number of seconds, not '" << text << "'\n"
              << "Try '" << tool << " --help' for more information.\n";
    return std::nullopt;
  }
  return v;
}

// ---- processes and files

// The fields of /proc/PID/stat after the parenthesised command name (which may itself hold blanks and
// parentheses), from the state on; empty when there is no such process.
std::vector<std::string> statFields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return {};
  // The last parenthesis is the one that closes the name: in "12 (a) b) S 1", searching from the
  // front would stop inside the name "a) b".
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
  // The state is field 3 and sits at index 0, so field 22 sits at index 19.
  return std::strtoull(fields[19].c_str(), nullptr, 10);
}

// What identifies a launched app: a pid alone may since have been given to another process.
struct AppId {
  pid_t pid = 0;
  // In the unit of /proc/PID/stat, clock ticks since boot, so it can be compared for equality with
  // what running reads later. launchCommand stores 0 when it could not read the time.
  unsigned long long start = 0;
};

// Alive, not yet reaped by its parent (a zombie has ended for our purposes), and still the process that
// started at id.start.
bool running(const AppId& id) {
  // One read supplies both the state and the start time, so the two belong to the same process
  // even when the pid changes hands between calls.
  auto fields = statFields(id.pid);
  if (fields.size() < 20) return false;
  return fields[0] != "Z" && std::strtoull(fields[19].c_str(), nullptr, 10) == id.start;
}

// Signals the app's whole process group when it leads one (launch makes it do so), else the app alone.
int signalApp(pid_t pid, int sig) { return ::getpgid(pid) == pid ? ::kill(-pid, sig) : ::kill(pid, sig); }

// Polls /proc because quobel stop is not the app's parent and cannot wait for it. The state is
// looked at before the deadline, so an app that has already ended counts as gone even when no time
// is left.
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
  // O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps the open from hanging
  // on a FIFO. O_TRUNC is left out on purpose: the file may be emptied only after the checks below
  // have passed.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = errno == ELOOP ? "refusing " + path + ": it is a symbolic link; remove it or name another socket"
                            : "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  // The checks use the open descriptor, not the path, so the file that is examined is the one that
  // will be written. The branch that changes the mode, empties the file and restores blocking
  // writes comes last, after the type, owner and link count were accepted.
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "it is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    why = "it belongs to user " + std::to_string(st.st_uid);
  } else if (st.st_nlink != 1) {
    // With a second name, emptying and writing this file would also change what is seen under that
    // other name.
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
    // ENOENT alone leaves error empty. stopCommand relies on this to tell "nothing is running"
    // from a file that it must not use.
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
    // 127 bytes are enough for a well-formed record: 10 digits of pid, a blank, 20 digits of start
    // time and a newline make 32.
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
  // A pid of 1 or less is refused because kill gives such numbers other meanings: 0 is the
  // caller's own group and -1 every process it may signal. Reading extra rejects a line with more
  // than the two numbers.
  if (!(in >> pid >> start) || (in >> extra) || pid <= 1 || pid > INT32_MAX) {
    *error = path + " holds no process id and start time";
    return std::nullopt;
  }
  return AppId{static_cast<pid_t>(pid), start};
}

// Carries on after a short write and after an interrupting signal. When it returns false,
// launchCommand reads errno for the message, so nothing may come between the failed write and that
// read.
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
  // Each "/" after the first character, and the end of the string, completes a prefix to create:
  // "/run/a/b" tries "/run", "/run/a" and "/run/a/b" in turn.
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    // EEXIST is passed over, so directories that are already there keep their mode.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return "cannot create " + part + ": " + std::strerror(errno);
  }
  struct stat st {};
  // mkdir also reports EEXIST for a plain file of that name, so the final path is checked to be a
  // directory.
  if (::stat(dir.c_str(), &st) != 0) return "cannot use " + dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "cannot use " + dir + ": not a directory";
  return "";
}

// "name" gives ".", "/name" gives "/", and "/a/b" gives "/a". The result is never empty, so
// makeDirs always has something to check.
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Turns a waitpid status into words that continue a sentence after the app's name.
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
  for (const auto& [key, value] : sets) {
    // Old entries are removed rather than left in front of the new one, since a lookup would find
    // the first. The "=" is part of the comparison, so setting HOME leaves HOMEPATH alone.
    std::erase_if(env, [&](const std::string& entry) { return entry.compare(0, key.size() + 1, key + "=") == 0; });
    env.push_back(key + "=" + value);
  }
  return env;
}

// Why an app should not be launched at path, or empty. The agent listens only where there is nothing
// or a socket; a socket where an agent answers belongs to another app unless replace is given.
std::string checkSocketPath(const std::string& path, bool replace) {
  struct stat st {};
  // Nothing at the path is fine, as the agent will create the socket. lstat looks at a link
  // itself, so a link to a socket is reported below as a symbolic link.
  if (::lstat(path.c_str(), &st) != 0) return "";
  const char* kind = S_ISLNK(st.st_mode) ? "a symbolic link" : S_ISDIR(st.st_mode) ? "a directory"
                     : S_ISREG(st.st_mode) ? "a regular file" : S_ISSOCK(st.st_mode) ? nullptr : "not a socket";
  if (kind)
    return path + " is " + kind + ", and the agent listens only at a socket; nothing was launched; remove it or " +
           "name another socket with --socket";
  // Comes after the check of the file type: replace takes over a socket, but does not excuse a
  // directory or a regular file.
  if (replace) return "";
  QBSendResult ping = QBSendCommand(path, "ping", kSocketProbeWait);
  if (ping.status == QBSendStatus::cannotConnect) return "";  // a socket nobody listens on any more
  if (ping.status == QBSendStatus::replied) {
    auto reply = nlohmann::json::parse(ping.reply, nullptr, false);
    // Only a reply that carries a whole-number pid counts as an agent's. Any other reply, a
    // timeout and a broken exchange all end at the last message of this function.
    auto pid = reply.is_object() ? reply.find("pid") : reply.end();
    if (pid != reply.end() && pid->is_number_integer())
      return "another app's agent answers at " + path + " (pid " + std::to_string(pid->get<long long>()) +
             "); nothing was launched; end that app first, or pass --replace to take the socket from it";
  }
  return "something listens at " + path + " but did not answer \"ping\" as an agent within " +
         QBSecondsText(kSocketProbeWait) + " s; nothing was launched; pass --replace to take the socket from it";
}

// ---- commands

int sendCommand(const std::string& socket, const std::string& line, bool pretty, double timeout,
                std::optional<double> retry) {
  // A newline marks the end of a command on the socket, so a line break inside one would cut it
  // short.
  if (line.find_first_of("\r\n") != std::string::npos)
    return fail("the command must be one line; it holds a line break, so nothing was sent to " + socket);
  QBSendResult result = retry ? QBSendUntilOk(socket, line, timeout, *retry) : QBSendCommand(socket, line, timeout);
  if (result.status != QBSendStatus::replied) return fail(result.error);

  // Both refused and failed verdicts lead to status 1. Status 2 is for the cases where no usable
  // JSON reply was obtained or it could not be printed.
  int code = kExitOk;
  // Without --pretty the reply is printed exactly as received; the parsed form serves only for the
  // verdict.
  std::string out = result.reply;
  try {
    auto reply = nlohmann::ordered_json::parse(result.reply);
    if (QBReplyVerdictOf(reply) != QBReplyVerdict::taken) code = kExitRefused;
    if (pretty) out = QBPrettyText(reply, QBColourOut());
  } catch (const nlohmann::json::exception&) {
    // The text is still printed, so that the user sees what came back, before the error sets the
    // exit status.
    std::cout << out << "\n" << std::flush;
    return fail("the reply from " + socket + " is not JSON");
  }
  std::cout << out << "\n" << std::flush;
  // Checked after the flush, so that output lost to a full disk gives a failing status instead of
  // a silent success.
  if (!std::cout) return fail("cannot write the reply");
  return code;
}

// Works in a fixed order: options, the checks that can refuse a launch, the files, the fork, the
// exec's report, the pid file, and at last the pings. Each failure undoes what the steps before it
// made, apart from the directories and the log, which remain. On success the app keeps running
// after this process has ended.
int launchCommand(const std::vector<std::string>& args, size_t from, std::optional<std::string> socket) {
  const std::string tool = "quobel launch";
  auto options = readOptions(args, from, {{"socket", true}, {"home", true}, {"env", true}, {"agent", true}, {"wait", true}, {"replace", false}},
                             tool);
  if (!options) return kExitFailed;
  if (options->help) {
    printLaunchHelp(std::cout);
    return kExitOk;
  }
  std::optional<std::string> home;
  std::string agent = agentLibrary();
  double wait = kDefaultLaunchWait;
  bool replace = false;
  std::vector<std::pair<std::string, std::string>> extra;
  for (const auto& [name, value] : options->given) {
    // Replaces a --socket given before the word launch, so the option nearer to the subcommand
    // wins.
    if (name == "socket") socket = value;
    if (name == "replace") replace = true;
    if (name == "home") home = value;
    if (name == "agent") agent = value;
    if (name == "env") {
      size_t eq = value.find('=');
      // Refuses an empty key, but "K=" passes and sets K to an empty value.
      if (eq == 0 || eq == std::string::npos) {
        std::cerr << tool << ": --env needs KEY=VALUE, not '" << value << "'\n"
                  << "Try '" << tool << " --help' for more information.\n";
        return kExitFailed;
      }
      extra.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    }
    if (name == "wait") {
      auto s = readSeconds(name, value, tool);
      if (!s) return kExitFailed;
      wait = *s;
    }
  }
  if (options->rest == args.size()) {
    std::cerr << tool << ": no APP given\n" << "Try '" << tool << " --help' for more information.\n";
    return kExitFailed;
  }
  const std::vector<std::string> app(args.begin() + static_cast<std::ptrdiff_t>(options->rest), args.end());

  bool fallback = false;
  const std::string path = socket ? *socket : QBDefaultSocketPath(&fallback);
  if (path.empty()) return fail("the socket path is empty");
  // The limit itself is already too long: 103 bytes pass and 104 are refused.
  if (path.size() >= kAgentPathMax)
    return fail("the socket path " + path + " is " + std::to_string(path.size()) + " bytes long; the agent takes at most " +
                std::to_string(kAgentPathMax - 1));
  // Tested here because a library that cannot be preloaded would not stop the app from starting:
  // the loader only warns, and the failure would show up as an agent that stays silent until the
  // wait is over.
  if (::access(agent.c_str(), R_OK) != 0) return fail("cannot use the agent library " + agent + ": " + std::strerror(errno));

  const std::string dir = parentOf(path);
  if (std::string error = makeDirs(dir); !error.empty()) return fail(error);
  if (fallback) {
    // A fixed name under /tmp could have been made by another user to catch our socket.
    struct stat st {};
    // The mask 022 finds write permission for the group or for others. lstat makes a link fail the
    // directory test, even when it leads to a directory of this user.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022))
      return fail(dir + " is not a private directory of this user; remove it or name another socket with --socket");
  }

  const std::string pidPath = path + ".pid";
  const std::string logPath = path + ".log";
  std::string pidError;
  // A record of an app that has ended does not block the launch. pidError is not reported here,
  // because openPrivate below either empties the same file or refuses it with its own message.
  if (auto old = readPidFile(pidPath, &pidError); old && running(*old))
    return fail("an app launched earlier still runs at " + path + " (pid " + std::to_string(old->pid) +
                "); end it with quobel stop --socket " + path);
  // Asked before the home directory and the files are made, so that a refusal leaves the log and
  // the pid file of the other app untouched.
  if (std::string error = checkSocketPath(path, replace); !error.empty()) return fail(error);

  bool madeHome = false;
  if (!home) {
    // mkdtemp writes the final name into this array, so it has to be writable and cannot be a
    // pointer to a literal.
    char tmpl[] = "/tmp/quobel-home-XXXXXX";
    if (!::mkdtemp(tmpl)) return fail(std::string("cannot create a home directory under /tmp: ") + std::strerror(errno));
    home = tmpl;
    madeHome = true;
  }
  // Every failure from here on goes through this, so that a home directory made above does not
  // stay behind.
  auto failLaunch = [&](const std::string& message) {
    if (madeHome) ::rmdir(home->c_str());  // only while the app left it empty
    return fail(message);
  };

  std::string fileError;
  int log = openPrivate(logPath, &fileError);
  if (log < 0) return failLaunch(fileError);
  // Opened before the fork, although the pid is not known yet: a file that cannot be used then
  // stops the launch while there is no app to end.
  int pidFile = openPrivate(pidPath, &fileError);
  if (pidFile < 0) {
    ::close(log);
    return failLaunch(fileError);
  }
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Tells a failed exec from a successful one. Both ends close on exec, so a successful start
  // gives the parent an end of file, while a failure sends the child's errno through the pipe.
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
  // The user's --env entries come after the three set here, and appEnvironment lets later ones
  // win, so they can override even LD_PRELOAD.
  sets.insert(sets.end(), extra.begin(), extra.end());
  std::vector<std::string> env = appEnvironment(sets);
  // These arrays point into the strings of env and appArgs, which must not change or go away
  // before the exec. They are built before the fork, so the child has no strings to prepare.
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> appArgs = app;
  for (auto& a : appArgs) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child inherits the log, the pid file and the pipe. Their close-on-exec flags keep them out
  // of the app, except for the copies that dup2 makes as its standard streams.
  pid_t pid = ::fork();
  if (pid < 0) return failBeforeStart(std::string("cannot start ") + app[0] + ": " + std::strerror(errno));
  if (pid == 0) {
    // The app gets a session of its own so that it outlives this process and its terminal.
    ::setsid();
    ::dup2(devNull, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execvpe(argv[0], argv.data(), envp.data());
    // Reached only when the exec failed. errno is saved at once, before another call can change
    // it.
    int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(log);
  ::close(devNull);
  // Read before the exec's report: the start time is the fork's, and the app cannot have been reaped.
  const AppId launched{pid, startTime(pid).value_or(0)};
  // Reading 0 bytes means that the exec closed the pipe, and a full int is the errno of a failed
  // exec. The parent's own write end had to be closed above, or this read would never see the end
  // of file.
  int execError = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // The child has already left through _exit, so waitpid only collects it, and the empty pid file
  // is removed with it.
  if (got == static_cast<ssize_t>(sizeof execError)) {
    ::waitpid(pid, nullptr, 0);
    ::close(pidFile);
    ::unlink(pidPath.c_str());
    return failLaunch("cannot start " + app[0] + ": " + std::strerror(execError));
  }

  // For failures after the app has started. SIGKILL cannot be ignored, so the waitpid that follows
  // does not hang on an app that ignores gentler signals, and it leaves no zombie.
  auto endApp = [&] {
    signalApp(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::unlink(pidPath.c_str());
  };
  // Written only after the exec is known to have worked. A line such as "1234 567890" is what
  // readPidFile takes apart again for quobel stop.
  bool written = writeAll(pidFile, std::to_string(pid) + " " + std::to_string(launched.start) + "\n");
  // Saved before close, which may set errno itself.
  int err = errno;
  // A close can be the first to report a write error. It counts only when the write seemed to
  // work, so that the earlier reason is kept.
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
  const auto deadline = after(wait);
  // Remembered only for the timeout message, to explain that the socket answered, but from another
  // app.
  std::optional<long long> otherPid;
  for (;;) {
    int status = 0;
    // With WNOHANG this returns 0 while the app runs, so each round notices an app that has ended
    // instead of waiting out the whole time. The call also reaps it, so endApp is not needed here.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ::unlink(pidPath.c_str());
      return failLaunch(app[0] + " " + describeStatus(status) + " before its agent answered at " + path +
                        "; its output is in " + logPath);
    }
    // Serves both as the loop's end and as the time limit of the next ping, so one slow answer
    // cannot exceed the wait by much.
    double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0) {
      endApp();
      std::string other = otherPid ? " (pid " + std::to_string(*otherPid) + " answers there)" : "";
      return failLaunch("the agent in " + app[0] + " (pid " + std::to_string(pid) + ") did not answer at " + path +
                        " within " + QBSecondsText(wait) + " s" + other + "; the app was ended; its output is in " +
                        logPath);
    }
    QBSendResult ping = QBSendCommand(path, "ping", left);
    if (ping.status == QBSendStatus::replied) {
      auto reply = nlohmann::json::parse(ping.reply, nullptr, false);
      auto ok = reply.is_object() ? reply.find("ok") : reply.end();
      if (ok != reply.end() && *ok == true) {
        auto answered = reply.find("pid");
        // A reply with "ok": true but without a whole-number pid is accepted as this app's. When a
        // pid is given it must be the child's; otherwise the loop goes on until the new agent has
        // taken the socket.
        if (answered == reply.end() || !answered->is_number_integer() || answered->get<long long>() == pid) break;
        otherPid = answered->get<long long>();
      }
    }
    pause(kPollMs);
  }
  // One "name value" pair a line, so that a script can pick out the path, the pid and the home
  // directory.
  std::cout << "socket " << path << "\npid " << pid << "\nhome " << *home << "\n" << std::flush;
  return kExitOk;
}

// Knows the app only through its pid file, since launch ran in another process. It signals only
// while pid and start time both match, asks with SIGTERM first, and removes the file once the app
// is gone.
int stopCommand(const std::vector<std::string>& args, size_t from, std::optional<std::string> socket) {
  const std::string tool = "quobel stop";
  auto options = readOptions(args, from, {{"socket", true}, {"wait", true}}, tool);
  if (!options) return kExitFailed;
  if (options->help) {
    printStopHelp(std::cout);
    return kExitOk;
  }
  double wait = kDefaultStopWait;
  for (const auto& [name, value] : options->given) {
    if (name == "socket") socket = value;
    if (name == "wait") {
      auto s = readSeconds(name, value, tool);
      if (!s) return kExitFailed;
      wait = *s;
    }
  }
  if (options->rest != args.size()) {
    std::cerr << tool << ": unexpected argument '" << args[options->rest] << "'\n"
              << "Try '" << tool << " --help' for more information.\n";
    return kExitFailed;
  }
  const std::string path = socket ? *socket : QBDefaultSocketPath();
  const std::string pidPath = path + ".pid";
  std::string error;
  auto app = readPidFile(pidPath, &error);
  // An empty error means that there is no pid file; a set one means that the file exists but may
  // not be used. Neither case sends a signal.
  if (!app && error.empty()) return fail("nothing is running at " + path + " (no " + pidPath + ")");
  if (!app) return fail(error + "; nothing was signalled");
  const std::string pid = std::to_string(app->pid);
  // The record is stale, so it is removed here and a later stop reports simply that there is no
  // file.
  if (!running(*app)) {
    ::unlink(pidPath.c_str());
    auto now = startTime(app->pid);
    // A process with the same pid but another start time is a different one, and the message says
    // so to explain why it was left alone.
    std::string what = now && *now != app->start ? " has ended, and its pid is now another process's" : " has ended";
    return fail("nothing is running at " + path + " (pid " + pid + what + "; " + pidPath + " was removed)");
  }
  if (signalApp(app->pid, SIGTERM) != 0)
    return fail("cannot stop pid " + pid + " at " + path + ": " + std::strerror(errno));
  if (!waitGone(*app, after(wait))) {
    // Checked again right before the signal, because the app may have ended since waitGone last
    // looked and its pid must not be signalled then.
    if (running(*app)) signalApp(app->pid, SIGKILL);
    // SIGKILL takes effect quickly but not at once, hence 2 more seconds. The pid file stays when
    // the app survives them, so stop can be tried again.
    if (!waitGone(*app, after(2))) return fail("pid " + pid + " at " + path + " did not end, even after SIGKILL");
  }
  ::unlink(pidPath.c_str());
  std::cout << "stopped " << pid << "\n";
  return kExitOk;
}

// The words that name a subcommand of quobel itself rather than a command for the agent. Each takes the
// arguments after its word and the --socket given before it.
struct Subcommand {
  const char* name;
  // Returns the exit status of the whole program. from is the index of the first word after the
  // subcommand's name.
  int (*run)(const std::vector<std::string>& args, size_t from, std::optional<std::string> socket);
};
int mcpCommand(const std::vector<std::string>& args, size_t from, std::optional<std::string> socket) {
  auto options = readOptions(args, from, {{"socket", true}}, "quobel mcp");
  if (!options) return kExitFailed;
  if (options->help) return QBMcpHelp(std::cout), kExitOk;
  // The name needs no test, since socket is the one option that readOptions was told to accept
  // here.
  for (const auto& [name, value] : options->given) socket = value;
  // The words after the options are passed on as the app and its arguments, and the list may be
  // empty. Without --socket the path goes on as an empty string, so the default is not worked out
  // here, unlike in the other subcommands.
  return QBMcpServe(socket.value_or(""), {args.begin() + std::ptrdiff_t(options->rest), args.end()});
}

// Reads its own --timeout after the subcommand's name; main refuses one that is given before it.
int waitReadyCommand(const std::vector<std::string>& args, size_t from, std::optional<std::string> socket) {
  const std::string tool = "quobel wait-ready";
  auto options = readOptions(args, from, {{"socket", true}, {"timeout", true}}, tool);
  if (!options) return kExitFailed;
  if (options->help) return QBWaitReadyHelp(std::cout), kExitOk;
  double timeout = kDefaultTimeout;
  for (const auto& [name, value] : options->given) {
    if (name == "socket") socket = value;
    if (name == "timeout") {
      auto s = readSeconds(name, value, tool);
      if (!s) return kExitFailed;
      timeout = *s;
    }
  }
  // Checked before any ping is sent, so a mistyped option such as "timeout" without its dashes is
  // reported at once.
  if (options->rest != args.size()) return fail("wait-ready takes no argument '" + args[options->rest] + "'");
  return QBWaitReady(socket ? *socket : QBDefaultSocketPath(), timeout);
}

// A new entry here is all that main needs to route a word to its function. The word can then reach
// the agent as a command only after "--".
constexpr Subcommand kSubcommands[] = {
    {"launch", launchCommand},
    {"stop", stopCommand},
    {"mcp", mcpCommand},
    {"wait-ready", waitReadyCommand},
};

// Compares whole words, case included. Null means that the word starts a command for the agent.
const Subcommand* findSubcommand(const std::string& word) {
  for (const Subcommand& s : kSubcommands)
    if (word == s.name) return &s;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The reading stops at the first word that is no option, so options after a subcommand's name
  // are left for that subcommand to read.
  auto options = readOptions(args, 0, {{"socket", true}, {"pretty", false}, {"timeout", true}, {"retry-until-ok", true}},
                             "quobel");
  if (!options) return kExitFailed;
  if (options->help) {
    printMainHelp(std::cout);
    return kExitOk;
  }
  std::optional<std::string> socket;
  bool pretty = false;
  // Kept as optionals rather than preset to the defaults, so that an option that was given can be
  // told from one that was not when a subcommand has to refuse it.
  std::optional<double> timeout, retry;
  for (const auto& [name, value] : options->given) {
    if (name == "retry-until-ok" && !(retry = readSeconds(name, value, "quobel"))) return kExitFailed;
    if (name == "socket") socket = value;
    if (name == "pretty") pretty = true;
    if (name == "timeout") {
      timeout = readSeconds(name, value, "quobel");
      if (!timeout) return kExitFailed;
    }
  }
  if (options->rest == args.size()) {
    std::cerr << "quobel: no command given\n" << kUsage << "Try 'quobel --help' for more information.\n";
    return kExitFailed;
  }
  const std::string& first = args[options->rest];
  // After "--" the word is a command for the agent, even when it equals a subcommand's name:
  // "quobel -- stop" sends "stop" to the socket.
  if (retry && !options->dashDash && findSubcommand(first))
    return fail("--retry-until-ok does not apply to " + first);
  if (const Subcommand* sub = options->dashDash ? nullptr : findSubcommand(first)) {
    // These two shape the reply to a single command, so they are refused here rather than silently
    // ignored. The --socket given before the subcommand is passed on.
    if (pretty || timeout) {
      std::cerr << "quobel: --pretty and --timeout do not apply to " << first << "\n"
                << "Try 'quobel " << first << " --help' for more information.\n";
      return kExitFailed;
    }
    return sub->run(args, options->rest + 1, socket);
  }

  // Joins the words with single blanks, so the shell's quoting is not kept: the two arguments "a"
  // and "b c" are sent as "a b c".
  std::string line;
  for (size_t i = options->rest; i < args.size(); ++i) {
    if (i > options->rest) line += ' ';
    line += args[i];
  }
  // The default path and timeout are filled in only here, once it is clear that the words are a
  // command for the agent.
  return sendCommand(socket ? *socket : QBDefaultSocketPath(), line, pretty, timeout.value_or(kDefaultTimeout), retry);
}
