/*
 * Reads the body of a new session into the app or socket to use and the settings that go with it.
 * Both parts of the body are checked first and copied without their nulls, then each firstMatch
 * entry is laid over alwaysMatch. The merged candidates are tried in order, and the first one with
 * no mismatch is settled into the result. The later steps read values without checking their types
 * again, so they depend on that first check having run. The timeouts reader serves both this path
 * and the command that changes a running session's timeouts.
 */
#include "webdriver/capabilities.h"

#include <cctype>
#include <cmath>
#include <set>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using J = nlohmann::json;

constexpr double kMaxSafeInteger = 9007199254740991.0;  // 2^53 - 1
// These three limits bound how much of a client's body is worked through: the candidates, the
// app's arguments and its variables.
constexpr size_t kMaxFirstMatch = 64;
constexpr size_t kMaxArgs = 1024;
constexpr size_t kMaxEnv = 1024;

// Variables that the session itself sets for the agent.
constexpr std::string_view kSessionVariables[] = {"LD_PRELOAD", "QUOBEL_AGENT_SOCKET", "QUOBEL_SIM_HOME"};

// Gives a whole number from 0 to 2^53 - 1, or none. The checks are made on a double, which holds
// every integer of that range exactly: 500 and 500.0 both give 500, while 0.5, -1 and 2^53 are
// refused. The casts to long long come after the range check, because a larger value might not
// fit.
std::optional<long long> safeInteger(const J& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d) || d < 0 || d > kMaxSafeInteger || d != std::floor(d)) return std::nullopt;
  return v.is_number_unsigned() ? static_cast<long long>(v.get<unsigned long long>())
         : v.is_number_integer() ? v.get<long long>()
                                 : static_cast<long long>(d);
}

std::string quoted(const std::string& key) { return "'" + key + "'"; }

// Paths, arguments and variables end at their first NUL once they are used as C strings, so text
// with one inside is refused rather than cut short.
bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Checks one capability; an error for a value of the wrong shape or an unknown name.
std::optional<QBWDError> validate(const std::string& name, const J& value) {
  // Builds the error for a value of the wrong shape, so that each sentence names the capability
  // and what it needs.
  auto bad = [&](const std::string& needs) { return QBWDInvalidArgument("capability " + quoted(name) + " must be " + needs); };
  if (name == "acceptInsecureCerts" || name == "setWindowRect" || name == "strictFileInteractability" ||
      name == "webSocketUrl")
    return value.is_boolean() ? std::nullopt : std::optional(bad("a boolean"));
  if (name == "browserName" || name == "browserVersion" || name == "platformName")
    return value.is_string() ? std::nullopt : std::optional(bad("a string"));
  if (name == "pageLoadStrategy") {
    if (value == "none" || value == "eager" || value == "normal") return std::nullopt;
    return bad("\"none\", \"eager\" or \"normal\"");
  }
  if (name == "proxy") return value.is_object() ? std::nullopt : std::optional(bad("an object"));
  if (name == "unhandledPromptBehavior") {
    if (value.is_object()) return std::nullopt;
    static const std::set<std::string> behaviours = {"dismiss", "accept", "dismiss and notify", "accept and notify",
                                                     "ignore"};
    if (value.is_string() && behaviours.count(value.get<std::string>())) return std::nullopt;
    return bad("one of \"dismiss\", \"accept\", \"dismiss and notify\", \"accept and notify\", \"ignore\"");
  }
  if (name == "timeouts") {
    // The values are read here only to find errors. settle reads them again into the result once a
    // candidate has matched.
    QBWDTimeouts ignored;
    if (!value.is_object()) return bad("an object");
    return QBWDReadTimeouts(value, ignored);
  }
  if (name == "appium:app" || name == "quobel:socket") {
    if (!value.is_string() || value.get<std::string>().empty() || hasNul(value.get<std::string>()))
      return bad("a non-empty string");
    return std::nullopt;
  }
  if (name == "appium:processArguments") {
    if (!value.is_object()) return bad("an object with \"args\" (a list of strings) and \"env\" (an object of strings)");
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "args") {
        if (!it->is_array() || it->size() > kMaxArgs) return bad("an object whose \"args\" is a list of strings");
        for (const J& a : *it)
          if (!a.is_string() || hasNul(a.get<std::string>())) return bad("an object whose \"args\" is a list of strings");
      } else if (it.key() == "env") {
        if (!it->is_object() || it->size() > kMaxEnv) return bad("an object whose \"env\" is an object of strings");
        for (auto e = it->begin(); e != it->end(); ++e) {
          const std::string& key = e.key();
          // A variable is handed to a process as "name=value", so a name that is empty or has '='
          // in it could not be told apart from its value.
          if (key.empty() || key.find('=') != std::string::npos || hasNul(key) || !e->is_string() ||
              hasNul(e->get<std::string>()))
            return bad("an object whose \"env\" maps variable names (without '=') to strings");
          // A client's value for one of these would compete with the session's own, so the whole
          // request is refused instead of one value quietly winning.
          for (std::string_view own : kSessionVariables)
            if (key == own)
              return QBWDInvalidArgument("appium:processArguments may not set " + key +
                                         ": the session sets it for the agent");
        }
      } else {
        return bad("an object with only \"args\" and \"env\", not " + quoted(it.key()));
      }
    }
    return std::nullopt;
  }
  if (name == "appium:newCommandTimeout") {
    if (value.is_number() && std::isfinite(value.get<double>()) && value.get<double>() >= 0 &&
        value.get<double>() <= kMaxSafeInteger)
      return std::nullopt;
    return bad("a number of seconds, 0 or more");
  }
  // Under this endpoint's own prefix a misspelt name is an error, where the next line lets other
  // prefixed names through. This test must come first, since these names have a colon too.
  if (name.rfind("quobel:", 0) == 0)
    return QBWDInvalidArgument("unknown capability " + quoted(name) + ": this endpoint's own are quobel:socket");
  if (name.find(':') != std::string::npos) return std::nullopt;  // another vendor's, or an appium: one that does not apply
  return QBWDInvalidArgument("unknown capability " + quoted(name) +
                             "; the standard ones are acceptInsecureCerts, browserName, browserVersion, platformName, "
                             "pageLoadStrategy, proxy, setWindowRect, strictFileInteractability, timeouts, "
                             "unhandledPromptBehavior and webSocketUrl, and extension capabilities carry a prefix "
                             "(appium:app, quobel:socket)");
}

// A capabilities object with its nulls left out and "appium:options" spread into appium: keys, each
// checked; or the error.
std::variant<J, QBWDError> validated(const J& object, const std::string& where) {
  if (!object.is_object()) return QBWDInvalidArgument(where + " must be an object");
  J out = J::object();
  // Adds one checked capability to out. A null counts as not given, so it is neither checked nor
  // seen as a duplicate.
  auto put = [&](const std::string& name, const J& value) -> std::optional<QBWDError> {
    if (value.is_null()) return std::nullopt;
    if (auto error = validate(name, value)) return error;
    // The same name can arrive twice, as "appium:app" and as "app" inside appium:options.
    // Whichever is read second finds the first already in out.
    if (out.contains(name))
      return QBWDInvalidArgument(where + " gives " + quoted(name) + " both itself and inside appium:options");
    out[name] = value;
    return std::nullopt;
  };
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == "appium:options" && !it->is_null()) {
      if (!it->is_object()) return QBWDInvalidArgument("capability 'appium:options' must be an object");
      for (auto o = it->begin(); o != it->end(); ++o) {
        // A name without a colon gets the prefix, so "app" becomes "appium:app"; a name that
        // already has one is kept as it is.
        std::string name = o.key().find(':') == std::string::npos ? "appium:" + o.key() : o.key();
        if (auto error = put(name, o.value())) return *error;
      }
      continue;
    }
    if (auto error = put(it.key(), it.value())) return *error;
  }
  return out;
}

// Why this endpoint cannot give what the candidate asks for, or none when it matches.
std::optional<std::string> mismatch(const J& caps) {
  // The values have passed validate, so the strings and booleans below can be read without a type
  // check. Only the first reason found is given for a candidate.
  if (auto p = caps.find("platformName"); p != caps.end()) {
    std::string name = p->get<std::string>();
    std::string lower;
    // Letter case does not matter: "iOS", "ios" and "IOS" all match. The cast to unsigned char is
    // needed because tolower is undefined for negative char values.
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "ios") return "platformName is '" + name + "', and this endpoint drives iOS apps";
  }
  // An empty browserName counts as asking for no browser, and likewise an empty proxy object below
  // asks for nothing. A browserVersion is a mismatch whatever its text.
  if (auto b = caps.find("browserName"); b != caps.end() && !b->get<std::string>().empty())
    return "browserName is '" + b->get<std::string>() + "', and this endpoint drives apps, no browser";
  if (caps.contains("browserVersion")) return "browserVersion is given, and this endpoint drives apps, no browser";
  if (caps.value("setWindowRect", false)) return "setWindowRect is true, and the app's window is the screen";
  if (caps.value("webSocketUrl", false)) return "webSocketUrl is true, and this endpoint has no WebDriver BiDi";
  if (auto p = caps.find("proxy"); p != caps.end() && !p->empty())
    return "a proxy is given, and this endpoint sets none (the agent's fixtures answer the app's network)";
  return std::nullopt;
}

// Checks that path can be started and, when it cannot, puts the reason in why; on success why is
// left alone.
bool executableFile(const std::string& path, std::string* why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *why = "there is no file " + path;
    return false;
  }
  // Directories usually carry the execute bit too, so access alone would let one pass.
  if (!S_ISREG(st.st_mode)) {
    *why = path + " is not a regular file";
    return false;
  }
  if (::access(path.c_str(), X_OK) != 0) {
    *why = path + " is not executable";
    return false;
  }
  return true;
}

// Turns the matched candidate into the result. Exactly one of app and socket is set on success:
// giving both is "invalid argument", giving neither is "session not created".
std::variant<QBWDCapabilities, QBWDError> settle(const J& caps) {
  QBWDCapabilities out;
  out.matched = caps;
  // Reading starts from the defaults, so {"implicit": 500} changes that one timeout and leaves
  // script at 30000 and pageLoad at 300000.
  if (auto t = caps.find("timeouts"); t != caps.end())
    if (auto error = QBWDReadTimeouts(*t, out.timeouts)) return *error;
  if (auto n = caps.find("appium:newCommandTimeout"); n != caps.end()) out.newCommandTimeout = n->get<double>();
  bool hasApp = caps.contains("appium:app"), hasSocket = caps.contains("quobel:socket");
  if (hasApp && hasSocket)
    return QBWDInvalidArgument("give appium:app to start an app, or quobel:socket to attach to one, not both");
  if (!hasApp && !hasSocket)
    return QBWDError{"session not created",
                     "no app to drive: give appium:app (the path of the app's executable, started with the agent "
                     "for the session) or quobel:socket (the socket of an app launched with the agent)"};
  if (caps.contains("appium:processArguments") && !hasApp)
    return QBWDInvalidArgument("appium:processArguments applies to an app the session starts (appium:app)");
  if (hasSocket) {
    out.socket = caps["quobel:socket"].get<std::string>();
    return out;
  }
  std::string app = caps["appium:app"].get<std::string>();
  // validate has refused an empty string, so app[0] is there to read. An address with a scheme and
  // a relative path both end here.
  if (app.find("://") != std::string::npos || app[0] != '/')
    return QBWDError{"session not created", "appium:app must be the absolute path of an executable file on this "
                                            "machine, not '" + app.substr(0, 256) + "'; nothing is fetched or unpacked"};
  std::string why;
  if (!executableFile(app, &why))
    return QBWDError{"session not created", "appium:app cannot be started: " + why};
  out.app = app;
  if (auto p = caps.find("appium:processArguments"); p != caps.end()) {
    for (const J& a : p->value("args", J::array())) out.args.push_back(a.get<std::string>());
    const J env = p->value("env", J::object());
    for (auto e = env.begin(); e != env.end(); ++e) out.env.emplace_back(e.key(), e->get<std::string>());
  }
  return out;
}

}  // namespace

std::optional<QBWDError> QBWDReadTimeouts(const J& value, QBWDTimeouts& timeouts) {
  if (!value.is_object()) return QBWDInvalidArgument("timeouts must be an object");
  // Works on a copy that is stored only after the last key has been read. A bad value therefore
  // leaves the caller's timeouts as they were, and keys that are not given keep their present
  // values.
  QBWDTimeouts read = timeouts;
  auto badValue = [](const std::string& key) {
    return QBWDInvalidArgument("timeout " + quoted(key) + " must be an integer number of milliseconds from 0 to 2^53-1");
  };
  // The older form names one timeout: {"type": "implicit", "ms": 500}.
  if (value.contains("type") || value.contains("ms")) {
    if (value.size() != 2 || !value.contains("type") || !value["type"].is_string() || !value.contains("ms"))
      return QBWDInvalidArgument("timeouts of the older form are {\"type\": \"implicit\", \"ms\": 500}");
    std::string type = value["type"];
    // The older form writes this name with a space.
    if (type == "page load") type = "pageLoad";
    // Rewrites {"type": "implicit", "ms": 500} as {"implicit": 500} and reads that with the same
    // checks. The new object has a single key, so a type of "type" or "ms" fails the size check
    // above instead of recursing again.
    return QBWDReadTimeouts(J{{type, value["ms"]}}, timeouts);
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    // Null is allowed for script alone, where it means no limit. For pageLoad and implicit it is
    // no integer and gives an error.
    if (key == "script" && it->is_null()) {
      read.script = std::nullopt;
      continue;
    }
    std::optional<long long> ms = safeInteger(*it);
    if (key == "script" || key == "pageLoad" || key == "implicit") {
      if (!ms) return badValue(key);
      if (key == "script") read.script = *ms;
      if (key == "pageLoad") read.pageLoad = *ms;
      if (key == "implicit") read.implicit = *ms;
      continue;
    }
    return QBWDInvalidArgument("unknown timeout " + quoted(key) + "; the timeouts are script, pageLoad and implicit");
  }
  timeouts = read;
  return std::nullopt;
}

// A script timeout without a limit is written as null, the same value that QBWDReadTimeouts takes
// for it.
J QBWDTimeoutsJson(const QBWDTimeouts& t) {
  return {{"script", t.script ? J(*t.script) : J(nullptr)}, {"pageLoad", t.pageLoad}, {"implicit", t.implicit}};
}

std::variant<QBWDCapabilities, QBWDError> QBWDProcessCapabilities(const J& body) {
  if (!body.is_object()) return QBWDInvalidArgument("the new session's body must be a JSON object");
  auto capabilities = body.find("capabilities");
  if (capabilities == body.end() || !capabilities->is_object())
    return QBWDInvalidArgument("the new session's body needs \"capabilities\": {\"alwaysMatch\": {...}, \"firstMatch\": [...]}");
  J always = J::object();
  if (auto a = capabilities->find("alwaysMatch"); a != capabilities->end() && !a->is_null()) {
    auto v = validated(*a, "alwaysMatch");
    if (auto* error = std::get_if<QBWDError>(&v)) return *error;
    always = std::get<J>(v);
  }
  // Without a firstMatch there is still one candidate, an empty object, so alwaysMatch is tried on
  // its own. An empty list given by the client is an error instead.
  J first = J::array({J::object()});
  if (auto f = capabilities->find("firstMatch"); f != capabilities->end() && !f->is_null()) {
    if (!f->is_array() || f->empty()) return QBWDInvalidArgument("firstMatch must be a list of at least one object");
    if (f->size() > kMaxFirstMatch)
      return QBWDInvalidArgument("firstMatch holds " + std::to_string(f->size()) + " candidates; at most " +
                                 std::to_string(kMaxFirstMatch) + " are read");
    first = J::array();
    for (size_t i = 0; i < f->size(); ++i) {
      // Every entry is checked before any is matched, so a malformed last candidate fails the
      // request even when the first would have matched. The index goes into the error's sentence.
      auto v = validated((*f)[i], "firstMatch[" + std::to_string(i) + "]");
      if (auto* error = std::get_if<QBWDError>(&v)) return *error;
      first.push_back(std::get<J>(v));
    }
  }
  std::vector<J> merged;
  for (size_t i = 0; i < first.size(); ++i) {
    J candidate = always;
    for (auto it = first[i].begin(); it != first[i].end(); ++it) {
      // A name on both sides is an error even when the two values are equal; firstMatch never
      // overrides alwaysMatch.
      if (always.contains(it.key()))
        return QBWDInvalidArgument("capability " + quoted(it.key()) + " is in both alwaysMatch and firstMatch[" +
                                   std::to_string(i) + "]");
      candidate[it.key()] = it.value();
    }
    merged.push_back(std::move(candidate));
  }
  std::string reasons;
  for (size_t i = 0; i < merged.size(); ++i) {
    std::optional<std::string> why = mismatch(merged[i]);
    // The search ends at the first match, and an error from settle is returned as it is, without
    // trying later candidates.
    if (!why) return settle(merged[i]);
    // Collects why each candidate failed. With two of them the text reads "firstMatch[0]: …;
    // firstMatch[1]: …", while a single one needs no index.
    reasons += (reasons.empty() ? "" : "; ") + (merged.size() > 1 ? "firstMatch[" + std::to_string(i) + "]: " : "") + *why;
  }
  return QBWDError{"session not created", "no capabilities match: " + reasons};
}
