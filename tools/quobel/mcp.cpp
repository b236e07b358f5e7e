#include "mcp.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client.h"
#include "conveniences.h"
#include "launcher.h"

namespace {

using J = nlohmann::json;

// ---- the tools

constexpr double kReplyWait = 30;
constexpr double kStopWait = 5;  // for the app this server started to end when asked

// The patterns the schemas use; each has a native check here, so no regular expression engine runs on
// what a client sends.
constexpr const char* kOneLine = "^[^\\r\\n]*$";
// The set holds only space, CR and LF, so a tab passes. The + makes an empty string a misfit,
// which is why schemas using this pattern carry no minLength.
constexpr const char* kOneWord = "^[^ \\r\\n]+$";
constexpr const char* kNotIdForm = "^(?!id=)";

// Pairs the test for one pattern with the end of the sentence given when it fails. The text in
// needs must read on from "must", since misfit joins the two without changing either.
struct PatternCheck {
  bool (*fits)(std::string_view);
  const char* needs;  // completes "`name` must ..."
};

// Maps the pattern text itself to its check. A pattern put in a schema without an entry here makes
// misfit refuse strings tested against it, so add both together. The table is built at the first
// call and shared after that.
const std::map<std::string, PatternCheck>& patternChecks() {
  static const std::map<std::string, PatternCheck> checks = {
      {kOneLine, {[](std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }, "be one line"}},
      {kOneWord,
       {[](std::string_view s) { return !s.empty() && s.find_first_of(" \r\n") == std::string_view::npos; },
        "be one word, without blanks"}},
      {kNotIdForm,
       {[](std::string_view s) { return !s.starts_with("id="); },
        "not begin with id= unless `id` names the field (give the field's id as `id` instead)"}},
  };
  return checks;
}

// One line that may contain blanks. The pattern alone would accept an empty string, so minLength
// is what refuses it. Barring CR and LF keeps a value from splitting the command line it is put
// into.
J text(const char* description) {
  return {{"type", "string"}, {"minLength", 1}, {"pattern", kOneLine}, {"description", description}};
}
J word(const char* description) { return {{"type", "string"}, {"pattern", kOneWord}, {"description", description}}; }
// Both bounds are inclusive, and misfit enforces them before a line builder converts the value.
J integer(const char* description, long long min, long long max) {
  return {{"type", "integer"}, {"minimum", min}, {"maximum", max}, {"description", description}};
}
J number(const char* description, double min, double max) {
  return {{"type", "number"}, {"minimum", min}, {"maximum", max}, {"description", description}};
}
J flag(const char* description) { return {{"type", "boolean"}, {"description", description}}; }
// Builds a closed schema: additionalProperties is false, so misfit refuses a misspelt argument by
// name instead of dropping it. The required list is left out when it is empty.
J object(J properties = J::object(), J required = J::array()) {
  J schema = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

constexpr long long kMaxPixels = 1000000;
// Ten minutes. The command tool divides it by 1000 for its limit in seconds, which gives 600.
constexpr long long kMaxWaitMs = 600000;

std::string str(const J& args, const char* key) { return args.value(key, std::string()); }
bool has(const J& args, const char* key) { return args.contains(key); }
// A client may write a whole number as 300.0, which hasType accepts as an integer. Going through
// double and rounding makes both 300 and 300.0 come out as "300" on the command line. The schema
// bounds keep the value well within long long.
std::string integerText(const J& value) { return std::to_string(static_cast<long long>(std::llround(value.get<double>()))); }
// A command whose argument is one JSON object: the arguments as they came, compact.
std::string withJson(const char* verb, const J& args) { return std::string(verb) + " " + args.dump(); }
double plainWait(const J&) { return kReplyWait; }
// The agent's own limit in milliseconds and time for it to answer after it, never less than the usual wait.
std::function<double(const J&)> waitsFor(const char* key, double defaultMs) {
  // With timeout_ms 60000 the wait is 60000 / 1000 + 10 = 70 seconds. With the settle default of
  // 6000 the sum is 16, so the usual 30 applies. Without the extra 10 seconds the client side
  // could give up just as the agent reports its own timeout.
  return [key, defaultMs](const J& args) {
    return std::max(kReplyWait, (has(args, key) ? args[key].get<double>() : defaultMs) / 1000 + 10);
  };
}

std::vector<QBMcpTool> makeTools() {
  const J id = text("an element's id from the last affordances reading (or its tag, or its exact label)");
  const J holdMs = integer("how long the finger rests, in milliseconds (default 700)", 0, 10000);
  std::vector<QBMcpTool> tools = {
      {"ping", true,
       "Check that the agent in the app answers: its process id, version, display size, active state and hook counters.",
       object(), [](const J&) { return std::string("ping"); }, plainWait},
      {"screen", true,
       "Name the current screen: its key, built from the app's own types and navigation state, and where the key came from.",
       object(), [](const J&) { return std::string("screen"); }, plainWait},
      {"affordances", true,
       "Read what is in front: every element with its id, kind, label, actions and tier, with flags for its state "
       "(enabled false, selected, toggle, on_screen false, covered, a pager's page), plus the route and what is in "
       "front; read it before acting and again after each action. content=true adds the texts and values shown.",
       object({{"content", flag("also give the texts and values shown on the screen, each with where it is shown")}}),
       [](const J& a) { return std::string(a.value("content", false) ? "affordances content" : "affordances"); },
       plainWait},
      {"tap", true,
       "Tap one element as a person would, named by its id from the last affordances reading; refused, with the reason "
       "and nothing done, when it is off screen, covered or disabled.",
       object({{"id", id},
               {"screen", word("optional: the screen the id was read on; the tap is refused when another screen is current")}},
              {"id"}),
       [](const J& a) { return "tap " + (has(a, "screen") ? "@" + str(a, "screen") + " " : "") + str(a, "id"); },
       plainWait},
      {"type", true,
       "Type text into the field that has the focus, or into the field named by id; the field's content is replaced "
       "(empty text clears it).",
       [] {
         const J field = text("optional: the field's id from the last affordances reading");
         J schema = object({{"text", {{"type", "string"},
                                      {"pattern", kOneLine},
                                      {"description", "the text to type, one line; blanks at its ends are typed too"}}},
                            {"id", field}},
                           {"text"});
         // Without an id, a text beginning with id= would name a field itself. Each branch defines what it
         // requires, as strict validators ask.
         schema["anyOf"] = J::array({{{"properties", {{"id", field}}}, {"required", {"id"}}},
                                     {{"properties", {{"text", {{"type", "string"}, {"pattern", kNotIdForm}}}}}}});
         return schema;
       }(),
       [](const J& a) {
         // The agent takes the text from one character after the id; an empty text needs no separator.
         if (!has(a, "id")) return "type " + str(a, "text");
         return "type id=" + str(a, "id") + (str(a, "text").empty() ? "" : " " + str(a, "text"));
       },
       plainWait},
      {"keyboard", true,
       "Read the software keyboard: whether it is up, its frame in pixels and the id of the element that has the focus; "
       "hide=true puts it away as a person's Done key would (the focused field gives up the focus), for when it "
       "covers what is to be tapped.",
       object({{"hide", flag("put the keyboard away: the focused field gives up the focus")}}),
       [](const J& a) { return std::string(a.value("hide", false) ? "keyboard hide" : "keyboard"); }, plainWait},
      {"scroll", true,
       "Scroll a container by dx and dy pixels (positive dy brings what is further down into view); name the container "
       "or an element in it by id, or let the agent pick the one that fits the direction.",
       object({{"dx", integer("pixels to the right (negative: to the left)", -kMaxPixels, kMaxPixels)},
               {"dy", integer("pixels down (negative: up)", -kMaxPixels, kMaxPixels)},
               {"id", text("optional: the container's id, or the id of an element inside it")},
               {"mode", {{"type", "string"},
                         {"enum", {"page", "pixels"}},
                         {"description", "optional: page turns a pager a page at a time; pixels moves it by the distance"}}}},
              {"dx", "dy"}),
       [](const J& a) {
         std::string line = "scroll";
         if (has(a, "mode")) line += " mode=" + str(a, "mode");
         if (has(a, "id")) line += " " + str(a, "id");
         return line + " " + integerText(a["dx"]) + " " + integerText(a["dy"]);
       },
       plainWait},
      {"back", true,
       "Go back one step the way a person could (a shown back button, the back swipe, a sheet swiped down); refused, "
       "naming the app's own buttons, when only those would do it.",
       object(), [](const J&) { return std::string("back"); }, plainWait},
      {"settle", true,
       "Wait until the screen has stopped changing (no change, animation or transition for quiet_ms) or timeout_ms have "
       "passed; use it after an action before reading the screen.",
       object({{"quiet_ms", integer("how long nothing may change (default 120)", 0, kMaxWaitMs)},
               {"timeout_ms", integer("how long to wait at most (default 6000)", 0, kMaxWaitMs)}}),
       [](const J& a) {
         if (!has(a, "quiet_ms") && !has(a, "timeout_ms")) return std::string("settle");
         std::string quiet = has(a, "quiet_ms") ? integerText(a["quiet_ms"]) : "120";
         return "settle " + quiet + (has(a, "timeout_ms") ? " " + integerText(a["timeout_ms"]) : "");
       },
       waitsFor("timeout_ms", 6000)},
      {"waitroute", true,
       "Wait until the current screen's key contains route (a part of a key the screen tool gives), for at most "
       "timeout_ms (default 8000).",
       object({{"route", word("the text the screen key is to contain")},
               {"timeout_ms", integer("how long to wait at most (default 8000)", 0, kMaxWaitMs)}},
              {"route"}),
       [](const J& a) { return "waitroute " + str(a, "route") + (has(a, "timeout_ms") ? " " + integerText(a["timeout_ms"]) : ""); },
       waitsFor("timeout_ms", 8000)},
      {"list", true,
       "Read a whole list by scrolling it from end to end: every row's elements and texts, by the list's id.",
       object({{"id", text("the list's id from the last affordances reading")}}, {"id"}),
       [](const J& a) { return "list " + str(a, "id"); }, [](const J&) { return 120.0; }},
      {"drag", true,
       "Press an element, hold it for hold_ms, and drag it onto another element (to) or by dx and dy pixels, as a finger "
       "would move a slider, a row or a sheet.",
       [&] {
         const J to = text("the id of the element to drag onto");
         const J dx = number("pixels to the right", -kMaxPixels, kMaxPixels);
         const J dy = number("pixels down", -kMaxPixels, kMaxPixels);
         J schema = object({{"id", id}, {"to", to}, {"dx", dx}, {"dy", dy}, {"hold_ms", holdMs}}, {"id"});
         // Each branch defines what it requires, as strict validators ask.
         schema["oneOf"] = J::array({{{"properties", {{"to", to}}}, {"required", {"to"}}},
                                     {{"properties", {{"dx", dx}, {"dy", dy}}}, {"required", {"dx", "dy"}}}});
         return schema;
       }(),
       [](const J& a) { return withJson("drag", a); }, [](const J&) { return kReplyWait + 10; }},
      {"longpress", true, "Hold a finger on an element for hold_ms (default 700), then lift it.",
       object({{"id", id}, {"hold_ms", holdMs}}, {"id"}), [](const J& a) { return withJson("longpress", a); },
       [](const J&) { return kReplyWait + 10; }},
      {"action", true, "Perform one of an element's named accessibility actions, as its affordances list them.",
       object({{"id", id}, {"action", text("the action's name")}}, {"id", "action"}),
       [](const J& a) { return withJson("action", a); }, plainWait},
      {"deeplink", true,
       "Open a URL through the system, as a link tapped in another app would; only the app's own schemes, and web links "
       "while its network is not answered by fixtures, are opened.",
       object({{"url", word("the URL, with its scheme")}}, {"url"}), [](const J& a) { return "deeplink " + str(a, "url"); },
       plainWait},
      {"fixture", true,
       "Network capture: status; add MATCH [STATUS] [BODY] (a canned answer for URLs containing MATCH); clear; save; "
       "patch MATCH {\"field\": value} | clear; log [since SEQ PID]; hosts; record [off]; recorded SEQ PID; "
       "fields SEQ PID [\"path\", ...]; bodies [SEQ PID].",
       object({{"sub", {{"type", "string"},
                        {"enum", {"status", "add", "clear", "save", "patch", "log", "hosts", "record", "recorded", "fields",
                                  "bodies"}},
                        {"description", "the sub-command"}}},
               {"args", text("the sub-command's arguments, as in the description")}},
              {"sub"}),
       [](const J& a) {
         std::string sub = str(a, "sub");
         return (sub == "status" ? std::string("fixture") : "fixture " + sub) + (has(a, "args") ? " " + str(a, "args") : "");
       },
       plainWait},
      {"measure", true,
       "Measure the screen's design: for each node its box in pixels, colours, fonts and text metrics, drawing order "
       "and opacity.",
       object(), [](const J&) { return std::string("measure"); }, [](const J&) { return 45.0; }},
      {"dump", true,
       "Dump the screen as the agent reads it: a tree per window of scroll containers and elements, each with its "
       "id, class, bounds in pixels and text; paint=true gives the same tree with each text's painted opacity.",
       object({{"paint", flag("add each text node's painted opacity (\"paint\")")}}),
       [](const J& a) { return std::string(a.value("paint", false) ? "dump paint" : "dump"); },
       [](const J&) { return 45.0; }},
      {"command", true,
       "Send one agent command line as it is, for what has no tool of its own (history, route, locstats, guard, "
       "system_sheet, callsites all, ...).",
       object({{"line", text("the command line")},
               {"timeout_s", integer("optional: seconds to wait for the reply (default 30)", 1, kMaxWaitMs / 1000)}},
              {"line"}),
       [](const J& a) { return str(a, "line"); },
       [](const J& a) { return has(a, "timeout_s") ? a["timeout_s"].get<double>() : kReplyWait; }},
  };
  return tools;
}

// ---- argument checks

std::string named(const std::string& where) { return where.empty() ? "the arguments" : "`" + where + "`"; }

// Tells whether a JSON value has the type named in a schema. A type name not listed here matches
// nothing, so a typing slip in a schema refuses the value instead of letting it through.
bool hasType(const J& value, const std::string& type) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  if (type == "number") return value.is_number();
  if (type == "integer") {
    if (value.is_number_integer()) return true;
    if (!value.is_number_float()) return false;
    double v = value.get<double>();
    // A float counts as an integer when it has no fraction: 3.0 fits and 3.5 does not. The finite
    // test is needed because infinity equals its own floor.
    return std::isfinite(v) && v == std::floor(v);
  }
  return false;
}

std::string article(const std::string& type) { return (type == "object" || type == "integer" || type == "array") ? "an " : "a "; }

// Counts characters, not bytes, by skipping UTF-8 continuation bytes, whose top two bits are 10.
// An "é" takes two bytes but counts as one.
size_t codePoints(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string joined(const J& names, const char* separator) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : separator) + ("`" + n.get<std::string>() + "`");
  return out;
}

// Checks a value against the schema keywords used in this document and returns the first problem
// as a sentence, or nothing when it fits. It calls itself for properties and for anyOf and oneOf
// branches. A keyword it does not handle is ignored, so a new one in a tool's schema has no effect
// until it is added here. The where argument is the name to blame, empty for the arguments as a
// whole.
std::optional<std::string> misfit(const J& schema, const J& value, const std::string& where) {
  // The type goes first, so a value of the wrong kind is reported as such. The later blocks still
  // test the value's own kind, because a branch schema may have no type at all.
  if (auto type = schema.find("type"); type != schema.end() && !hasType(value, *type))
    return named(where) + " must be " + article(*type) + type->get<std::string>();
  if (auto choices = schema.find("enum"); choices != schema.end()) {
    // Compares whole JSON values, so the string "1" does not match the number 1.
    if (std::find(choices->begin(), choices->end(), value) == choices->end()) {
      std::string list;
      for (const auto& c : *choices) list += (list.empty() ? "" : ", ") + (c.is_string() ? c.get<std::string>() : c.dump());
      return named(where) + " must be one of: " + list;
    }
  }
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    // The sentence is worded for a minimum of one character, the only minimum the schemas set. A
    // larger one would need other words.
    if (auto min = schema.find("minLength"); min != schema.end() && codePoints(s) < min->get<size_t>())
      return named(where) + " must not be empty";
    if (auto pattern = schema.find("pattern"); pattern != schema.end()) {
      auto check = patternChecks().find(pattern->get<std::string>());
      // A pattern without a native check refuses the value, so a forgotten table entry shows at
      // the first call that uses it instead of silently dropping the rule.
      if (check == patternChecks().end()) return named(where) + " has a pattern this server cannot check";
      if (!check->second.fits(s)) return named(where) + " must " + check->second.needs;
    }
  }
  if (value.is_number()) {
    double v = value.get<double>();
    auto min = schema.find("minimum"), max = schema.find("maximum");
    // Bounds are inclusive, and a missing one leaves that side open. For a hold_ms of 10001 the
    // sentence is "`hold_ms` must be from 0 to 10000".
    if ((min != schema.end() && v < min->get<double>()) || (max != schema.end() && v > max->get<double>()))
      return named(where) + " must be from " + (min != schema.end() ? min->dump() : "-inf") + " to " +
             (max != schema.end() ? max->dump() : "inf");
  }
  if (value.is_object()) {
    const J properties = schema.value("properties", J::object());
    // Missing keys are reported before unknown ones, so a misspelt required argument is first
    // reported as the required name being absent.
    for (const auto& key : schema.value("required", J::array()))
      if (!value.contains(key.get<std::string>())) return "`" + key.get<std::string>() + "` is required";
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto property = properties.find(it.key());
      if (property == properties.end()) {
        // An absent additionalProperties counts as true. Branch schemas rely on this: they name
        // only the keys they care about, and the others pass there because the outer object has
        // already checked them.
        if (schema.value("additionalProperties", true) == false) {
          std::string takes;
          for (auto p = properties.begin(); p != properties.end(); ++p) takes += (takes.empty() ? "" : ", ") + p.key();
          return "`" + it.key() + "` is not an argument of this tool" +
                 (takes.empty() ? " (it takes none)" : " (it takes " + takes + ")");
        }
        continue;
      }
      // The key alone is passed down as the name, not a path. That is enough for the flat
      // arguments of these tools; in a nested object the sentence would name just the innermost
      // key.
      if (auto why = misfit(*property, it.value(), it.key())) return why;
    }
  }
  if (auto any = schema.find("anyOf"); any != schema.end()) {
    std::optional<std::string> last;
    // Stops at the first branch that fits, leaving last empty. If none fits, last holds the final
    // branch's sentence, so the branch with the most helpful message belongs at the end. For the
    // type tool, text "id=7" without an id fails both branches and gets the one about id=.
    for (const auto& branch : *any)
      if (!(last = misfit(branch, value, where))) break;
    if (last) return last;
  }
  if (auto one = schema.find("oneOf"); one != schema.end()) {
    size_t fitting = 0;
    std::string choices;
    // All branches are tried, since a second fit is as wrong as none. The choices come from each
    // branch's required list, which for drag reads "`to`; or `dx` and `dy`", so a branch without
    // that list would add an empty choice.
    for (const auto& branch : *one) {
      if (!misfit(branch, value, where)) ++fitting;
      choices += (choices.empty() ? "" : "; or ") + joined(branch.value("required", J::array()), " and ");
    }
    if (fitting != 1) return named(where) + " must give exactly one of: " + choices;
  }
  return std::nullopt;
}

// ---- the app launched for the session

volatile std::sig_atomic_t gStop = 0;
// The write end of the pipe that wakes the reader of the input: a stop signal, or output that broke.
int gWake = -1;
// The launched app's process group, for the signal handler: a client that gives up on a call in progress
// signals the server and kills it soon after, and the app must not outlive it.
std::atomic<pid_t> gAppGroup{0};
// The signal handler reads this atomic. A version that took a lock could deadlock if the signal
// arrived while the lock was held, so the build fails where it would not be lock-free.
static_assert(std::atomic<pid_t>::is_always_lock_free);

void wakeReader() {
  if (gWake >= 0) (void)!::write(gWake, "!", 1);
}

void onStopSignal(int) {
  const int saved = errno;
  gStop = 1;
  if (pid_t group = gAppGroup.load(); group > 0) ::kill(-group, SIGTERM);
  wakeReader();
  errno = saved;
}

class Session {
 public:
  Session(std::string socket, std::vector<std::string> app) : socket_(std::move(socket)), app_(std::move(app)) {}
  // Covers an early exit from the serving function. After an explicit end() it does nothing more,
  // because end() clears the pid and the directory.
  ~Session() { end(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Launches the app when one was given; a failure is kept and given as every tool's answer.
  void start() {
    if (app_.empty()) {
      if (socket_.empty()) socket_ = QBDefaultSocketPath();
      return;
    }
    // Descendants of the app that outlive it are re-parented to this process, so that they can be reaped.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string error;
    auto dir = QBMakeRunDirectory("mcp", &error);
    if (!dir) {
      failure_ = error;
      return;
    }
    dir_ = *dir;
    if (socket_.empty()) socket_ = dir_ + "/agent.sock";
    if (::mkdir((dir_ + "/home").c_str(), 0700) != 0) {
      failure_ = "cannot make the app's home in " + dir_ + ": " + std::strerror(errno);
      return;
    }
    QBLaunchRequest request;
    request.app = app_;
    request.socket = socket_;
    request.home = dir_ + "/home";
    request.endWithLauncher = true;  // this thread serves until the end: a server killed takes its app along
    auto launched = QBLaunch(request, &error);
    if (!launched) {
      failure_ = app_[0] + " could not be started with the agent: " + error;
      return;
    }
    pid_ = launched->pid;
    gAppGroup = pid_;  // launch makes the app lead a session, and so a process group, of its own
  }

  // Ends the app and removes what was made for it. REQUIRES: no call is in flight.
  void end() {
    std::lock_guard hold(lock_);
    gAppGroup = 0;
    if (pid_ > 0 && !exit_) {
      // As quobel stop ends it; an app that will not end in time loses its whole group.
      std::string error;
      if (!QBStop(socket_, kStopWait, &error)) {
        std::cerr << "quobel mcp: " << error << "\n";
        ::kill(-pid_, SIGKILL);  // our child, not yet reaped: its pid is not anyone else's
      }
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_) exit_ = status;
    }
    pid_ = -1;
    reapOrphans();
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
      dir_.clear();
    }
  }

  const std::string& socket() const { return socket_; }

  // Why the app could not be started, or empty.
  const std::string& failure() const { return failure_; }

  // How the launched app ended ("the app A was killed by signal 9 (Killed)"), or empty while it runs or
  // when none was launched. graceSeconds: how long to look for an end that is under way (a dying app
  // closes its connections a moment before it can be reaped).
  std::string ended(double graceSeconds = 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(graceSeconds);
    for (;;) {
      {
        std::lock_guard hold(lock_);
        reapOrphans();
        if (pid_ <= 0) return "";
        if (exit_) return "the app " + app_[0] + " " + QBDescribeStatus(*exit_);
      }
      if (std::chrono::steady_clock::now() >= until) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  // Descendants of the app that outlive it are re-parented here too: reap them all, noting the app's end.
  // REQUIRES: lock_ held.
  void reapOrphans() {
    // Without a launched app this process has no children to collect.
    if (app_.empty()) return;
    int status = 0;
    pid_t gone;
    // Collects children that have already ended and does not block: waitpid gives 0 while the
    // remaining ones still run and -1 when there are none.
    while ((gone = ::waitpid(-1, &status, WNOHANG)) > 0)
      if (gone == pid_) exit_ = status;
  }

  std::string socket_;
  std::vector<std::string> app_;
  std::string dir_;
  std::string failure_;
  std::mutex lock_;  // guards pid_ and exit_ once calls run
  pid_t pid_ = -1;
  // The raw wait status, set once the app has been reaped. While it is empty and pid_ is positive,
  // the app is taken to be running.
  std::optional<int> exit_;
};

// ---- one tool call

J textContent(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

// A tool's failure is an ordinary result marked isError, not a JSON-RPC error, so the model gets
// the sentence as content and can act on it.
J toolError(const std::string& sentence) {
  return {{"content", J::array({textContent(sentence)})}, {"isError", true}};
}

// Skips tools that are not built, as tools/list does, so a tool that is not listed cannot be
// called by name either. The pointer stays valid because the table is static and never changed.
const QBMcpTool* findTool(const std::string& name) {
  for (const auto& tool : QBMcpTools())
    if (tool.built && tool.name == name) return &tool;
  return nullptr;
}

constexpr const char* kRelaunch = "; start the MCP server again to relaunch it";

// The tool's result, or none when cancelFd cancelled the exchange (a cancelled request gets no answer).
std::optional<J> callTool(Session& session, const QBMcpTool& tool, const J& args, int cancelFd) {
  if (auto why = QBMcpMisfit(tool.schema, args)) return toolError(*why + "; nothing was sent to the app");
  if (!session.failure().empty()) return toolError(session.failure());
  if (std::string gone = session.ended(); !gone.empty()) return toolError(gone + "; nothing was sent" + kRelaunch);
  const std::string line = tool.line(args);
  const double wait = tool.replyWait(args);
  QBSendResult sent = QBSendCommand(session.socket(), line, wait, cancelFd);
  if (sent.status == QBSendStatus::cancelled) return std::nullopt;
  if (sent.status != QBSendStatus::replied) {
    const bool broke = sent.status == QBSendStatus::failed || sent.status == QBSendStatus::cannotConnect;
    if (std::string gone = session.ended(broke ? 0.5 : 0); !gone.empty())
      return toolError(gone + (sent.sent ? " during the call; the command may or may not have run" : "; nothing was sent") +
                       kRelaunch);
    if (sent.status == QBSendStatus::cannotConnect)
      return toolError("no agent answers: " + sent.error +
                       "; start the app with the agent (quobel launch, or quobel mcp -- APP) and call again");
    if (sent.status == QBSendStatus::timedOut)
      return toolError("no reply from the agent within " + QBSecondsText(wait) +
                       " s; the app may be frozen or the command still running, so read the screen before repeating it");
    return toolError(sent.error + "; the command may or may not have run, so read the screen before repeating it");
  }
  J reply = J::parse(sent.reply, nullptr, false);
  if (reply.is_discarded())
    return toolError("the agent's reply is not JSON: " + sent.reply.substr(0, 200));
  if (QBReplyVerdictOf(reply) == QBReplyVerdict::taken)
    return J{{"content", J::array({textContent(sent.reply)})}, {"isError", false}};
  std::string sentence = reply.contains("error") && reply["error"].is_string() ? reply["error"].get<std::string>()
                                                                                 : "the agent refused " + tool.name;
  // The sentence first, for the model; the whole reply after it, for the ids and keys that come with it.
  return J{{"content", J::array({textContent(sentence), textContent(sent.reply)})}, {"isError", true}};
}

// ---- the protocol

constexpr const char* kVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
// Bounds the memory held for a line that has not ended yet, 16777216 bytes; the serving loop
// applies it.
constexpr size_t kMaxMessage = 16 * 1024 * 1024;

constexpr const char* kInstructions =
    "Drive the app as a person would: read the screen with affordances, act on one element at a time by its id "
    "with the action tools listed, let the screen settle, then read it again. A refused action did nothing; its "
    "sentence says why and what a person would do instead. An action that got no reply, or whose reply says "
    "\"running\": true (the app did not finish it in time), may still take effect: read the screen before "
    "repeating it. The command tool sends any other agent command.";

J errorReply(const J& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

J resultReply(const J& id, J result) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; }

// Standard output: one whole message a line, one writer at a time. A write that fails (the client is
// gone) breaks it for good and wakes the reader, which then ends the server.
class Output {
 public:
  void write(const J& message) {
    const std::string text = message.dump(-1, ' ', false, J::error_handler_t::replace) + "\n";
    std::lock_guard hold(lock_);
    for (size_t done = 0; !broken_ && done < text.size();) {
      ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        broken_ = true;
        wakeReader();
      }
    }
  }
  bool broken() {
    std::lock_guard hold(lock_);
    return broken_;
  }

 private:
  std::mutex lock_;
  bool broken_ = false;
};

// The tool calls in flight, each on a thread of its own: the agent runs readings at once and queues
// acting commands itself, so nothing here waits for another call. Each call's exchange with the agent
// watches a pipe of its own; a byte in it closes the call's connection, which ends the agent's wait.
class Calls {
 public:
  static constexpr size_t kMaxInFlight = 32;

  Calls(Session& session, Output& out) : session_(session), out_(out) {}
  ~Calls() { endAll(); }
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  // Starts the call; its result is written when it ends. An error reply when it cannot start.
  std::optional<J> start(const J& id, const QBMcpTool& tool, J args) {
    // Threads of answered calls are joined here, once the lock is let go.
    struct Joiner {
      std::vector<std::thread> threads;
      ~Joiner() {
        for (auto& t : threads) t.join();
      }
    } ended;
    std::lock_guard hold(lock_);
    ended.threads.swap(ended_);
    const std::string key = id.dump();
    if (inFlight_.count(key))
      return errorReply(id, -32600, "invalid request: the id " + key + " is already taken by a call in flight");
    if (inFlight_.size() >= kMaxInFlight)
      return errorReply(id, -32000, "server busy: " + std::to_string(kMaxInFlight) +
                                        " tool calls are in flight; nothing was sent to the app; call again once "
                                        "one of them has answered");
    auto call = std::make_unique<Call>();
    if (::pipe2(call->cancel, O_CLOEXEC | O_NONBLOCK) != 0)
      return errorReply(id, -32603, std::string("internal error: cannot make a pipe: ") + std::strerror(errno));
    const int cancelFd = call->cancel[0];
    try {
      // The thread finds its entry under lock_, so it is in place before the thread looks.
      call->thread = std::thread([this, key, id, &tool, args = std::move(args), cancelFd] {
        run(key, id, tool, args, cancelFd);
      });
    } catch (const std::system_error& error) {
      return errorReply(id, -32603, std::string("internal error: cannot start the call: ") + error.what());
    }
    inFlight_.emplace(key, std::move(call));
    return std::nullopt;
  }

  // Ends the call's wait; it gets no answer. An id not in flight (unknown, or answered) is ignored.
  void cancel(const J& id) {
    std::lock_guard hold(lock_);
    if (auto it = inFlight_.find(id.dump()); it != inFlight_.end()) it->second->stop();
  }

  // Cancels every call in flight and waits until they have all ended.
  void endAll() {
    std::unique_lock hold(lock_);
    for (auto& [key, call] : inFlight_) call->stop();
    idle_.wait(hold, [&] { return inFlight_.empty(); });
    std::vector<std::thread> ended;
    ended.swap(ended_);
    hold.unlock();
    for (auto& t : ended) t.join();
  }

 private:
  struct Call {
    int cancel[2] = {-1, -1};
    bool cancelled = false;
    std::thread thread;
    void stop() {
      cancelled = true;
      (void)!::write(cancel[1], "!", 1);
    }
    ~Call() {
      for (int fd : cancel)
        if (fd >= 0) ::close(fd);
    }
  };

  void run(const std::string& key, const J& id, const QBMcpTool& tool, const J& args, int cancelFd) {
    std::optional<J> reply;
    try {
      if (std::optional<J> result = callTool(session_, tool, args, cancelFd)) reply = resultReply(id, std::move(*result));
    } catch (const std::exception& error) {  // a fault of this server's own must not end it
      reply = errorReply(id, -32603, std::string("internal error: ") + error.what());
    }
    std::unique_ptr<Call> call;
    {
      std::lock_guard hold(lock_);
      auto it = inFlight_.find(key);
      call = std::move(it->second);
      inFlight_.erase(it);
      ended_.push_back(std::move(call->thread));
      // A cancel that came after the reply was read still withholds it.
      if (call->cancelled) reply.reset();
      if (inFlight_.empty()) idle_.notify_all();  // endAll joins this thread, so the write below is waited for
    }
    if (reply) out_.write(*reply);
  }

  Session& session_;
  Output& out_;
  std::mutex lock_;
  std::condition_variable idle_;
  std::map<std::string, std::unique_ptr<Call>> inFlight_;  // by the request's id, as JSON text
  std::vector<std::thread> ended_;                          // threads of answered calls, to be joined
};

// Lists the methods that must be answered. It must match the methods handled in answer(), because
// one missing here would be silently ignored when sent without an id.
bool isRequestMethod(const std::string& method) {
  return method == "initialize" || method == "ping" || method == "tools/list" || method == "tools/call";
}

// The answer to one message, or none when it needs none (a notification, a response) or comes later (a
// tool call, from its own thread).
std::optional<J> answer(Calls& calls, const std::string& text) {
  J message = J::parse(text, nullptr, false);
  if (message.is_discarded()) return errorReply(nullptr, -32700, "parse error: the message is not JSON");
  if (message.is_array()) return errorReply(nullptr, -32600, "invalid request: batches are not supported; send one message a line");
  if (!message.is_object()) return errorReply(nullptr, -32600, "invalid request: a message must be a JSON object");
  auto method = message.find("method");
  auto id = message.find("id");
  const bool hasId = id != message.end();
  if (method == message.end()) {
    if (hasId && (message.contains("result") || message.contains("error"))) return std::nullopt;  // a response
    return errorReply(hasId && (id->is_string() || id->is_number()) ? *id : J(nullptr), -32600,
                      "invalid request: no method");
  }
  if (message.value("jsonrpc", J()) != "2.0")
    return errorReply(hasId && (id->is_string() || id->is_number()) ? *id : J(nullptr), -32600,
                      "invalid request: \"jsonrpc\" must be \"2.0\"");
  if (!method->is_string()) return errorReply(hasId && (id->is_string() || id->is_number()) ? *id : J(nullptr), -32600,
                                              "invalid request: \"method\" must be a string");
  const std::string name = *method;
  if (!hasId) {
    if (isRequestMethod(name)) return errorReply(nullptr, -32600, "invalid request: " + name + " needs an id");
    if (name == "notifications/cancelled") {
      const J params = message.value("params", J::object());
      if (params.is_object() && params.contains("requestId")) calls.cancel(params["requestId"]);
    }
    return std::nullopt;  // notifications need no answer
  }
  if (!id->is_string() && !id->is_number_integer())
    return errorReply(nullptr, -32600, "invalid request: the id must be a string or an integer");
  const J params = message.value("params", J::object());
  if (!params.is_object()) return errorReply(*id, -32602, "invalid params: \"params\" must be an object");

  if (name == "initialize") {
    std::string version = kVersions[0];
    if (auto asked = params.find("protocolVersion"); asked != params.end() && asked->is_string())
      for (const char* v : kVersions)
        if (*asked == v) version = v;
    return resultReply(*id, {{"protocolVersion", version},
                             {"capabilities", {{"tools", {{"listChanged", false}}}}},
                             {"serverInfo", {{"name", "quobel"}, {"version", QB_CLI_VERSION}}},
                             {"instructions", kInstructions}});
  }
  if (name == "ping") return resultReply(*id, J::object());
  if (name == "tools/list") {
    J tools = J::array();
    for (const auto& tool : QBMcpTools())
      if (tool.built)
        tools.push_back({{"name", tool.name}, {"description", tool.description}, {"inputSchema", tool.schema}});
    return resultReply(*id, {{"tools", tools}});
  }
  if (name == "tools/call") {
    auto toolName = params.find("name");
    if (toolName == params.end() || !toolName->is_string())
      return errorReply(*id, -32602, "invalid params: tools/call needs the tool's \"name\"");
    const QBMcpTool* tool = findTool(*toolName);
    if (!tool) return errorReply(*id, -32602, "unknown tool: " + toolName->get<std::string>());
    J args = params.value("arguments", J::object());
    if (args.is_null()) args = J::object();
    return calls.start(*id, *tool, std::move(args));
  }
  return errorReply(*id, -32601, "method not found: " + name);
}

}  // namespace

const std::vector<QBMcpTool>& QBMcpTools() {
  static const std::vector<QBMcpTool> tools = makeTools();
  return tools;
}

// The entry point for callers outside this namespace. The empty name makes a problem with the
// whole value read "the arguments must ...".
std::optional<std::string> QBMcpMisfit(const nlohmann::json& schema, const nlohmann::json& value) {
  return misfit(schema, value, "");
}

int QBMcpServe(const std::string& socket, const std::vector<std::string>& app) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::cerr << "quobel: cannot make a pipe: " << std::strerror(errno) << "\n";
    return 1;
  }
  gWake = wake[1];
  struct sigaction stop {};
  stop.sa_handler = onStopSignal;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  Session session(socket, app);
  session.start();
  Output out;
  Calls calls(session, out);

  std::string pending;
  bool skipping = false;  // inside a message longer than the bound, until its end
  char chunk[65536];
  while (!gStop && !out.broken()) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents) continue;  // the loop's condition says why it woke
    ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    pending.append(chunk, static_cast<size_t>(n));
    size_t at = 0;
    for (size_t end; !gStop && (end = pending.find('\n', at)) != std::string::npos; at = end + 1) {
      if (skipping) {
        skipping = false;
        continue;
      }
      std::string line = pending.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      std::optional<J> reply;
      try {
        reply = answer(calls, line);
      } catch (const std::exception& error) {  // a fault of this server's own must not end it
        reply = errorReply(nullptr, -32603, std::string("internal error: ") + error.what());
      }
      if (reply) out.write(*reply);
    }
    pending.erase(0, at);
    if (pending.size() > kMaxMessage) {
      pending.clear();
      if (!skipping) out.write(errorReply(nullptr, -32600, "invalid request: the message is longer than 16 MiB"));
      skipping = true;
    }
  }
  // The client is gone or said stop: nobody waits for the calls in flight any more.
  calls.endAll();
  session.end();
  return 0;  // the wake pipe stays open: a late signal may still write to it
}

void QBMcpHelp(std::ostream& out) {
  out << "usage: quobel mcp [--socket PATH] [[--] APP [ARGS...]]\n"
         "\n"
         "Serves the Model Context Protocol on standard input and output, one JSON-RPC message a line, with\n"
         "one tool per command family of the agent. Each tool call sends one command to the agent and gives\n"
         "its JSON reply as text; a refusal is a tool error carrying the agent's sentence.\n"
         "\n"
         "Tool calls run at once, each on its own connection to the agent (which queues acting commands\n"
         "itself), at most 32 in flight: a call past that is refused with a JSON-RPC error. A call named by\n"
         "notifications/cancelled has its connection closed, which ends its wait in the agent, and gets no\n"
         "answer. When the input closes, the calls in flight are ended the same way and the server exits.\n"
         "\n"
         "With APP, the app is started with the agent first (as quobel launch does, its socket and home in\n"
         "a new /tmp/quobel-mcp-XXXXXX unless --socket names the socket) and ended when the input closes,\n"
         "or with the server if it is killed; the next start removes what a killed server left in /tmp.\n"
         "\n"
         "options:\n"
         "  --socket PATH  the agent's socket; default as for quobel (here: "
      << QBDefaultSocketPath()
      << ")\n"
         "  -h, --help     print this help and exit\n"
         "\n"
         "A client's configuration runs it as: command \"quobel\", arguments [\"mcp\", \"--\", \"APP\"].\n"
         "\n"
         "exit status:\n"
         "  0  the input closed, or SIGTERM, SIGINT or SIGHUP ended the server\n"
         "  1  the server could not set itself up (no pipe could be made)\n"
         "  2  a usage error\n";
}
