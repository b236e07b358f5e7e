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
#include "core/command_help.h"
#include "inspect/inspector.h"
#include "launcher.h"
#include "mcp.h"
#include "webdriver/server.h"

namespace {

// These three values are the contract with scripts. In the code here, 1 comes solely from
// sendCommand, for a reply that arrived but whose verdict is not "taken"; trouble in getting or
// reading a reply gives 2.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitFailed = 2;  // also every usage error

// Used both for an agent command and for wait-ready. The help texts spell out 30, 10 and 5 as
// plain text, so changing one of these constants means changing the text as well.
constexpr double kDefaultTimeout = 30;
constexpr double kDefaultLaunchWait = 10;
constexpr double kDefaultStopWait = 5;

// Returns the exit status so that a caller can print and leave in one statement, "return
// fail(...)". The message goes to standard error, which keeps standard output for replies and
// results.
int fail(const std::string& message) {
  std::cerr << "quobel: " << message << "\n";
  return kExitFailed;
}


// ---- help texts

constexpr const char* kUsage =
    "usage: quobel [--socket PATH] [--pretty] [--timeout S] COMMAND...\n"
    "       quobel [--socket PATH] [--pretty] [--timeout S] --retry-until-ok S COMMAND...\n"
    "       quobel launch [--socket PATH] [--home DIR] [--env K=V]... [--agent LIB] [--wait S] [--replace] [--] APP [ARGS...]\n"
    "       quobel stop [--socket PATH] [--wait S]\n"
    "       quobel [--socket PATH] wait-ready [--timeout S]\n"
    "       quobel mcp [--socket PATH] [[--] APP [ARGS...]]\n"
    "       quobel webdriver [--host ADDRESS] [--port N] [--base-path PATH] [--allow-remote]\n"
    "       quobel inspect [--port N] [--socket PATH | -- APP [ARGS...]]\n";

// The agent's commands, a line each from the table its hints are made of: the syntax, then what it does
// (on a line of its own below a long syntax).
void printCommandList(std::ostream& out) {
  // Both layouts start the description at the same column: two blanks of indent, 30 for the syntax
  // and one between make 33, which is the kColumn + 3 of the long form. A syntax of 12 characters
  // gets 18 blanks of padding; one of exactly 30 already goes on a line of its own.
  constexpr size_t kColumn = 30;
  for (const QBCommandHelp& c : QBCommandHelpTable) {
    std::string syntax = c.syntax;
    // This test also protects the subtraction below it: the sizes are unsigned, so a syntax longer
    // than kColumn would otherwise wrap around to a huge count of blanks.
    if (syntax.size() < kColumn)
      out << "  " << syntax << std::string(kColumn - syntax.size(), ' ') << " " << c.what << "\n";
    else
      out << "  " << syntax << "\n" << std::string(kColumn + 3, ' ') << c.what << "\n";
  }
}

// The socket path is worked out when the help is printed, so it shows what a command without
// --socket would use in the caller's present environment.
void printMainHelp(std::ostream& out) {
  out << kUsage
      << "\n"
         "Sends COMMAND, its words joined with single blanks, to the agent inside a running app and prints\n"
         "the agent's JSON reply on one line.\n"
         "\n"
         "commands:\n";
  printCommandList(out);
  out << "  Acting commands (tap, type, scroll, list, drag, longpress, action) also take the form\n"
         "  VERB @SCREEN ARGUMENT: refused, with nothing done, unless SCREEN names the current screen.\n"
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
         "Options come before COMMAND; every word from COMMAND on is sent as it is. A first word launch,\n"
         "stop, mcp, wait-ready, webdriver or inspect names one of quobel's own commands; to send such a word, or one\n"
         "that begins with '-', to the agent, put -- before it (quobel -- stop). After launch or mcp, --\n"
         "ends their options, before an APP that begins with '-'.\n"
         "\n"
         "exit status:\n"
         "  0  the reply has neither \"ok\": false nor an \"error\" key\n"
         "  1  the reply has \"ok\": false or an \"error\" key (the unknown-command reply has no \"ok\")\n"
         "  2  no connection, no reply in time, a reply that is not JSON (printed as it came), or a usage error\n";
}

// The library path shown is QB_DEFAULT_AGENT_LIB itself, whether or not $QUOBEL_AGENT_LIB is set;
// launchCommand takes its actual default from QBAgentLibrary().
void printLaunchHelp(std::ostream& out) {
  out << "usage: quobel launch [--socket PATH] [--home DIR] [--env K=V]... [--agent LIB] [--wait S] [--replace] [--] APP [ARGS...]\n"
         "\n"
         "Starts APP in a session of its own with the agent preloaded, waits until the agent answers \"ping\",\n"
         "then prints \"socket PATH\", \"pid PID\" and \"home DIR\". The app's output goes to PATH.log and its\n"
         "process id and start time to PATH.pid, for quobel stop; both are made owner-only, and a symbolic\n"
         "link or another user's file in their place is refused. Missing directories of PATH are made with\n"
         "mode 0700. Launches and stops at one PATH take turns: a later one waits until the earlier one is\n"
         "done. When an app launched earlier still runs at PATH, or another app's agent answers there,\n"
         "nothing is launched unless --replace is given.\n"
         "\n"
         "options:\n"
         "  --socket PATH  where the agent is to listen; default as for quobel (here: "
      << QBDefaultSocketPath()
      << ")\n"
         "  --home DIR     the app's home: a directory of yours (made when missing), kept when the app ends;\n"
         "                 default: a new /tmp/quobel-home-XXXXXX, removed once the app has ended (by\n"
         "                 quobel stop, or by the next launch or stop at PATH when the app ended itself)\n"
         "  --env K=V      add K=V to the app's environment; may be repeated\n"
         "  --agent LIB    the agent library to preload (default: $QUOBEL_AGENT_LIB, else\n"
         "                 "
      << QB_DEFAULT_AGENT_LIB
      << ")\n"
         "  --wait S       how long to wait for the agent's answer (default: 10)\n"
         "  --replace      first end the app launched earlier at PATH, as quobel stop does (SIGTERM, and\n"
         "                 SIGKILL after 5 s); where an agent that no launch at PATH recorded answers, the\n"
         "                 new app takes the socket, and that app keeps running but can no longer be\n"
         "                 reached there\n"
         "  -h, --help     print this help and exit\n"
         "\n"
         "exit status:\n"
         "  0  the app runs and its agent answers\n"
         "  2  the app could not be started, exited, or did not answer in time (it is then ended),\n"
         "     an app launched earlier still runs at PATH or another app's agent answers there (without\n"
         "     --replace), PATH is no socket, DIR is no directory of yours, or a usage error\n";
}

void printStopHelp(std::ostream& out) {
  out << "usage: quobel stop [--socket PATH] [--wait S]\n"
         "\n"
         "Ends the app that quobel launch started at PATH: sends SIGTERM to it and its process group,\n"
         "SIGKILL when it is still there after S seconds, then removes PATH.pid (and the home that launch\n"
         "made) and prints \"stopped PID\". Only a PATH.pid of your own is used, and only the process it\n"
         "names, started at the time it records, is signalled: a pid that another process has since taken\n"
         "is left alone. A PATH.pid whose app has ended is removed, with that home, and nothing is signalled.\n"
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
  // Decides how readOptions treats "=" and the next word: true demands a value in one of the two
  // forms, false refuses even an empty "--name=".
  bool takesValue;
};

// What readOptions found, with values still unchecked text. Repeated options are all kept: callers
// walk the list in order, so the last --socket wins while every --env counts.
struct Options {
  // Names come without the leading "--"; a flag has an empty value.
  std::vector<std::pair<std::string, std::string>> given;  // in command-line order
  // Counts from the start of the whole args vector, not from where reading began, and equals
  // args.size() when no word is left.
  size_t rest = 0;                                          // index of the first word that is no option
  // Callers need to know this as well as rest: main then sends even a word like "stop" to the
  // agent, and inspect accepts an APP only after it.
  bool dashDash = false;                                    // "--" ended the options
  // Reading goes on after -h, so a bad option later on the line is still a usage error. Callers
  // look at this before they check values or missing words.
  bool help = false;
};

// Reads the options at args[from..]: "--name VALUE", "--name=VALUE", "--flag", "-h", "--help", and "--"
// as their end. Stops at the first other word. On a usage error prints it and returns none.
std::optional<Options> readOptions(const std::vector<std::string>& args, size_t from,
                                   std::initializer_list<OptionDef> specs, const std::string& tool) {
  Options options;
  // Returns nullopt, which converts to this function's empty result, so each error below is a
  // single return statement.
  auto usageError = [&](const std::string& message) {
    std::cerr << tool << ": " << message << "\n" << "Try '" << tool << " --help' for more information.\n";
    return std::nullopt;
  };
  // Declared outside the loop because the place where reading stopped becomes rest.
  size_t i = from;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The "--" itself is skipped before leaving, so rest names the word after it: for "launch --
    // -x" read from index 1, rest is 2, the "-x".
    if (arg == "--") {
      options.dashDash = true;
      ++i;
      break;
    }
    if (arg == "-h" || arg == "--help") {
      options.help = true;
      continue;
    }
    // An empty word, a lone "-" and a word without a leading dash end the options and stay in the
    // rest. This is what lets main stop at a subcommand's name and leave the options behind it to
    // that subcommand.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg[1] != '-') return usageError("unknown option '" + arg + "'");
    size_t eq = arg.find('=');
    // Cuts at the first "=" only, so a value may hold more of them: in "--env=K=V" eq is 5, the
    // name is the 3 characters after the dashes, "env", and the value is "K=V".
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
      // Takes the next word whatever it looks like, even "--" or one that begins with a dash, and
      // moves i past it so that it is not read as an option itself.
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
  // strtod sets errno on overflow but does not clear it on success, so a value left from an
  // earlier call would make a good number look bad.
  errno = 0;
  double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
  // The empty test must come first, because end is still null then. The rest refuses "10s" (end
  // stops at the s), "1e999" (errno is set), "inf" and "nan" (strtod accepts both), and zero or
  // less.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v <= 0) {
    std::cerr << tool << ": --" << option << " needs a positive number of seconds, not '" << text << "'\n"
              << "Try '" << tool << " --help' for more information.\n";
    return std::nullopt;
  }
  return v;
}

// A port number, 0 to 65535, or none.
std::optional<int> readPort(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  long port = std::strtol(text.c_str(), &end, 10);
  // Empty text needs its own test: strtol leaves end at the terminating null there, which looks
  // like a complete number with the value 0. The range is checked while the value is still a long,
  // before it is narrowed to int.
  if (text.empty() || *end != '\0' || errno != 0 || port < 0 || port > 65535) return std::nullopt;
  return static_cast<int>(port);
}

// ---- commands

int sendCommand(const std::string& socket, const std::string& line, bool pretty, double timeout,
                std::optional<double> retry) {
  // Checked before any connection is made. A break can come from a quoted argument, since main
  // joins the words as they are.
  if (line.find_first_of("\r\n") != std::string::npos)
    return fail("the command must be one line; it holds a line break, so nothing was sent to " + socket);
  // With retry the same timeout is passed along beside the number of seconds to go on trying; the
  // two limits are separate.
  QBSendResult result = retry ? QBSendUntilOk(socket, line, timeout, *retry) : QBSendCommand(socket, line, timeout);
  if (result.status != QBSendStatus::replied) return fail(result.error);

  int code = kExitOk;
  // Starts as the reply's own text, so without --pretty it is printed as the agent wrote it, not
  // as the parser would write it again.
  std::string out = result.reply;
  try {
    // ordered_json keeps the keys in the agent's order; the plain json type would sort them, and
    // --pretty would then show them rearranged.
    auto reply = nlohmann::ordered_json::parse(result.reply);
    if (QBReplyVerdictOf(reply) != QBReplyVerdict::taken) code = kExitRefused;
    if (pretty) out = QBPrettyText(reply, QBColourOut());
  } catch (const nlohmann::json::exception&) {
    // An exception leaves the block before out is assigned, so this is still the raw reply. It
    // goes to standard output and the complaint to standard error.
    std::cout << out << "\n" << std::flush;
    return fail("the reply from " + socket + " is not JSON");
  }
  std::cout << out << "\n" << std::flush;
  // The flush above forces the text out, so that a failed write, on a full disk for example, shows
  // in the stream's state here. It outranks the verdict: a refused command whose reply could not
  // be written ends with 2, not 1.
  if (!std::cout) return fail("cannot write the reply");
  return code;
}

// Turns the command line into a QBLaunchRequest and prints where the app can be reached. The
// socket parameter is the one given before the word launch; a --socket after it replaces that.
int launchCommand(const std::vector<std::string>& args, size_t from, std::optional<std::string> socket) {
  const std::string tool = "quobel launch";
  auto options = readOptions(args, from, {{"socket", true}, {"home", true}, {"env", true}, {"agent", true}, {"wait", true}, {"replace", false}},
                             tool);
  if (!options) return kExitFailed;
  if (options->help) {
    printLaunchHelp(std::cout);
    return kExitOk;
  }
  // Stays none unless --home is given, because none asks QBLaunch for a new temporary home while a
  // value names a directory to keep.
  std::optional<std::string> home;
  std::string agent = QBAgentLibrary();
  double wait = kDefaultLaunchWait;
  bool replace = false;
  std::vector<std::pair<std::string, std::string>> extra;
  for (const auto& [name, value] : options->given) {
    if (name == "socket") socket = value;
    if (name == "replace") replace = true;
    if (name == "home") home = value;
    if (name == "agent") agent = value;
    if (name == "env") {
      size_t eq = value.find('=');
      // Splits at the first "=": "A=b=c" sets A to "b=c" and "A=" sets it to nothing, while "A"
      // and "=b" are refused.
      if (eq == 0 || eq == std::string::npos) {
        std::cerr << tool << ": --env needs KEY=VALUE, not '" << value << "'\n"
                  << "Try '" << tool << " --help' for more information.\n";
        return kExitFailed;
      }
      extra.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    }
    if (name == "wait") {
      auto s = readSeconds(name, value, tool);
      // readSeconds has already printed the usage error, so only the status is returned.
      if (!s) return kExitFailed;
      wait = *s;
    }
  }
  // Upholds the request's rule that app is not empty.
  if (options->rest == args.size()) {
    std::cerr << tool << ": no APP given\n" << "Try '" << tool << " --help' for more information.\n";
    return kExitFailed;
  }
  // searchPath and endWithLauncher keep their defaults: APP is looked up in PATH, and it outlives
  // this process, which exits as soon as the launch has been reported.
  QBLaunchRequest request;
  // Everything from APP on belongs to the app, words that look like options included: in "launch
  // app --home x" the --home goes to the app.
  request.app.assign(args.begin() + static_cast<std::ptrdiff_t>(options->rest), args.end());
  request.socket = socket;
  request.home = home;
  request.env = std::move(extra);
  request.agent = agent;
  request.waitSeconds = wait;
  request.replace = replace;
  std::string error;
  auto launched = QBLaunch(request, &error);
  if (!launched) return fail(error);
  std::cout << "socket " << launched->socket << "\npid " << launched->pid << "\nhome " << launched->home << "\n" << std::flush;
  return kExitOk;
}

// QBStop takes a plain path, so the default socket is filled in here, whereas launchCommand hands
// an absent socket on for QBLaunch to settle.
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
  // Refused before QBStop is called, so a mistaken "stop app" does not end whatever runs at the
  // default socket.
  if (options->rest != args.size()) {
    std::cerr << tool << ": unexpected argument '" << args[options->rest] << "'\n"
              << "Try '" << tool << " --help' for more information.\n";
    return kExitFailed;
  }
  std::string error;
  auto stopped = QBStop(socket ? *socket : QBDefaultSocketPath(), wait, &error);
  if (!stopped) return fail(error);
  std::cout << "stopped " << *stopped << "\n";
  return kExitOk;
}

// The words that name a subcommand of quobel itself rather than a command for the agent. Each takes the
// arguments after its word and the --socket given before it.
struct Subcommand {
  const char* name;
  // Gets the whole args vector with from as the index just after the subcommand's word, and
  // returns the exit status of the process.
  int (*run)(const std::vector<std::string>& args, size_t from, std::optional<std::string> socket);
};
int mcpCommand(const std::vector<std::string>& args, size_t from, std::optional<std::string> socket) {
  auto options = readOptions(args, from, {{"socket", true}}, "quobel mcp");
  if (!options) return kExitFailed;
  // The comma operator prints the help first and then makes kExitOk the returned value.
  if (options->help) return QBMcpHelp(std::cout), kExitOk;
  // The name is not looked at because socket is the one option in the list above; a second option
  // would need a test here as in the other commands.
  for (const auto& [name, value] : options->given) socket = value;
  // An absent socket is passed as an empty string. The words left over, possibly none, become the
  // APP and its arguments.
  return QBMcpServe(socket.value_or(""), {args.begin() + std::ptrdiff_t(options->rest), args.end()});
}

int webdriverCommand(const std::vector<std::string>& args, size_t from, std::optional<std::string> socket) {
  const std::string tool = "quobel webdriver";
  auto options = readOptions(args, from, {{"host", true}, {"port", true}, {"base-path", true}, {"allow-remote", false}}, tool);
  if (!options) return kExitFailed;
  if (options->help) return QBWDHelp(std::cout), kExitOk;
  // The option list above has no socket, so a value here was given before the word webdriver. It
  // is refused rather than silently ignored.
  if (socket) return fail("--socket does not apply to webdriver: a session names its app in its capabilities");
  // Options that are not given keep the defaults QBWDServerOptions sets.
  QBWDServerOptions server;
  for (const auto& [name, value] : options->given) {
    if (name == "host") server.host = value;
    if (name == "base-path") server.basePath = value;
    if (name == "allow-remote") server.allowRemote = true;
    if (name == "port") {
      auto port = readPort(value);
      if (!port) return fail("--port takes 0 to 65535, not '" + value + "'");
      server.port = *port;
    }
  }
  if (options->rest != args.size()) return fail("webdriver takes no argument '" + args[options->rest] + "'");
  return QBWDServe(server);
}

int inspectCommand(const std::vector<std::string>& args, size_t from, std::optional<std::string> socket) {
  auto options = readOptions(args, from, {{"socket", true}, {"port", true}}, "quobel inspect");
  if (!options) return kExitFailed;
  if (options->help) return QBInspectHelp(std::cout), kExitOk;
  QBInspectOptions inspect;
  inspect.socket = socket;
  for (const auto& [name, value] : options->given) {
    if (name == "socket") inspect.socket = value;
    if (name == "port") {
      auto port = readPort(value);
      if (!port) return fail("--port takes 0 to 65535, not '" + value + "'");
      inspect.port = *port;
    }
  }
  // Without this, "inspect app" would start a program from a stray word. "inspect -- app" is
  // accepted, and "inspect --" alone leaves app empty.
  if (options->rest != args.size() && !options->dashDash)
    return fail("inspect takes -- before the APP to start, not '" + args[options->rest] + "'");
  inspect.app.assign(args.begin() + std::ptrdiff_t(options->rest), args.end());
  return QBInspectServe(inspect);
}

// Has a --timeout of its own, which must follow the word: "quobel --timeout 5 wait-ready" is
// refused in main, "quobel wait-ready --timeout 5" is taken.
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
  if (options->rest != args.size()) return fail("wait-ready takes no argument '" + args[options->rest] + "'");
  return QBWaitReady(socket ? *socket : QBDefaultSocketPath(), timeout);
}

// A word listed here no longer reaches the agent unless "--" precedes it, so a new entry takes
// that word away from the agent's commands. kUsage and the main help name these words separately
// and need the same addition.
constexpr Subcommand kSubcommands[] = {
    {"launch", launchCommand},
    {"stop", stopCommand},
    {"mcp", mcpCommand},
    {"webdriver", webdriverCommand},
    {"wait-ready", waitReadyCommand},
    {"inspect", inspectCommand},
};

// Points into the constant table, so the result stays valid; null means that the word is for the
// agent.
const Subcommand* findSubcommand(const std::string& word) {
  for (const Subcommand& s : kSubcommands)
    if (word == s.name) return &s;
  return nullptr;
}

}  // namespace

// Reads the options before the first plain word, then takes one of two ways: a subcommand's word
// hands the remaining arguments to its function, anything else is joined into one line for
// sendCommand.
int main(int argc, char** argv) {
  // Leaves out the program's name, so index 0 is the first argument in all code that works with
  // args.
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto options = readOptions(args, 0, {{"socket", true}, {"pretty", false}, {"timeout", true}, {"retry-until-ok", true}},
                             "quobel");
  if (!options) return kExitFailed;
  if (options->help) {
    printMainHelp(std::cout);
    return kExitOk;
  }
  std::optional<std::string> socket;
  bool pretty = false;
  // Left empty rather than preset to a default, so that the code below can tell whether the option
  // was given and refuse it for a subcommand.
  std::optional<double> timeout, retry;
  for (const auto& [name, value] : options->given) {
    // Stores the result and tests whether there is one, not whether the number is zero;
    // readSeconds has already refused zero.
    if (name == "retry-until-ok" && !(retry = readSeconds(name, value, "quobel"))) return kExitFailed;
    if (name == "socket") socket = value;
    if (name == "pretty") pretty = true;
    if (name == "timeout") {
      timeout = readSeconds(name, value, "quobel");
      if (!timeout) return kExitFailed;
    }
  }
  // Reached by "quobel" and by "quobel --" alike; past this point args[options->rest] exists.
  if (options->rest == args.size()) {
    std::cerr << "quobel: no command given\n" << kUsage << "Try 'quobel --help' for more information.\n";
    return kExitFailed;
  }
  const std::string& first = args[options->rest];
  // Only a subcommand is refused: "quobel --retry-until-ok 5 stop" fails here, while "quobel
  // --retry-until-ok 5 -- stop" sends stop to the agent.
  if (retry && !options->dashDash && findSubcommand(first))
    return fail("--retry-until-ok does not apply to " + first);
  if (const Subcommand* sub = options->dashDash ? nullptr : findSubcommand(first)) {
    if (pretty || timeout) {
      std::cerr << "quobel: --pretty and --timeout do not apply to " << first << "\n"
                << "Try 'quobel " << first << " --help' for more information.\n";
      return kExitFailed;
    }
    // Skips the subcommand's own word: for "--socket /s stop --wait 2" rest is 2 and the
    // subcommand reads from 3, with /s passed as socket.
    return sub->run(args, options->rest + 1, socket);
  }

  // The shell's quoting is not kept: "tap" followed by the single argument "OK now" is sent as
  // "tap OK now", the same line as three separate words would give.
  std::string line;
  for (size_t i = options->rest; i < args.size(); ++i) {
    if (i > options->rest) line += ' ';
    line += args[i];
  }
  return sendCommand(socket ? *socket : QBDefaultSocketPath(), line, pretty, timeout.value_or(kDefaultTimeout), retry);
}
