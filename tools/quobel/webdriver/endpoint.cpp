/*
 * Turns one WebDriver request into one reply. handle splits the path, reads a POST body into a
 * JSON object and answers /status, /session and /session/{id} itself; other paths go through a
 * static route table to a command function. Before that function runs, the session is found by its
 * id and its command lock is taken, so commands of one session run one at a time. Ending a session
 * takes the same lock and so waits for a running command. Errors leave through errorReply, results
 * through valueReply, and a thrown std::exception becomes an unknown error.
 */
#include "webdriver/endpoint.h"

#include <exception>
#include <string_view>
#include <vector>

#include "webdriver/commands.h"

namespace {

using J = nlohmann::json;

// A route: the path's segments, ":" standing for a variable part; the first variable of a session's
// route is the session id. command null with unsupported set: a W3C command this endpoint does not do.
struct Route {
  const char* method;
  std::vector<std::string_view> segments;
  QBWDCommand command = nullptr;
  // A row with a null command must set this: handle passes it to QBWDUnsupported, whose
  // std::string parameter cannot be built from a null pointer.
  const char* unsupported = nullptr;
};

constexpr const char* kNoBrowser = "the app is native: there is no browser, page history, cookie, frame or script";

const std::vector<Route>& routes() {
  // Built once, on the first call, and kept for the life of the process, so the Route pointer
  // handle takes from it stays valid. Each row begins with "session" and ":", which is why handle
  // can read params[0] without a check. One path may have several rows that differ in method.
  static const std::vector<Route> table = {
      {"GET", {"session", ":", "timeouts"}, QBWDGetTimeouts},
      {"POST", {"session", ":", "timeouts"}, QBWDSetTimeouts},
      {"POST", {"session", ":", "url"}, QBWDNavigate},
      {"GET", {"session", ":", "url"}, nullptr, "the app has no current URL; a deep link is opened with POST …/url"},
      {"POST", {"session", ":", "back"}, QBWDBack},
      {"POST", {"session", ":", "forward"}, nullptr, "the app has no forward: only back, as a person goes back"},
      {"POST", {"session", ":", "refresh"}, nullptr, kNoBrowser},
      {"GET", {"session", ":", "title"}, QBWDTitle},
      {"GET", {"session", ":", "window"}, QBWDWindowHandle},
      {"POST", {"session", ":", "window"}, QBWDSwitchWindow},
      {"DELETE", {"session", ":", "window"}, nullptr, "the app's window is not closed alone: end the session"},
      {"GET", {"session", ":", "window", "handles"}, QBWDWindowHandles},
      {"POST", {"session", ":", "window", "new"}, nullptr, "the app has one window, the screen"},
      {"GET", {"session", ":", "window", "rect"}, QBWDWindowRect},
      {"POST", {"session", ":", "window", "rect"}, nullptr, "the app's window is the screen: it is not moved or sized"},
      {"POST", {"session", ":", "window", "maximize"}, nullptr, "the app's window is the screen: it is not moved or sized"},
      {"POST", {"session", ":", "window", "minimize"}, nullptr, "the app's window is the screen: it is not moved or sized"},
      {"POST", {"session", ":", "window", "fullscreen"}, nullptr, "the app's window is the screen: it is not moved or sized"},
      {"POST", {"session", ":", "frame"}, nullptr, kNoBrowser},
      {"POST", {"session", ":", "frame", "parent"}, nullptr, kNoBrowser},
      {"GET", {"session", ":", "element", "active"}, QBWDActiveElement},
      {"POST", {"session", ":", "element"}, QBWDFindElement},
      {"POST", {"session", ":", "elements"}, QBWDFindElements},
      {"POST", {"session", ":", "element", ":", "element"}, QBWDFindFromElement},
      {"POST", {"session", ":", "element", ":", "elements"}, QBWDFindAllFromElement},
      {"GET", {"session", ":", "element", ":", "shadow"}, nullptr, kNoBrowser},
      {"GET", {"session", ":", "element", ":", "selected"}, QBWDElementSelected},
      {"GET", {"session", ":", "element", ":", "attribute", ":"}, QBWDElementAttribute},
      {"GET", {"session", ":", "element", ":", "property", ":"}, QBWDElementProperty},
      {"GET", {"session", ":", "element", ":", "css", ":"}, nullptr, "the app's elements have no CSS"},
      {"GET", {"session", ":", "element", ":", "text"}, QBWDElementText},
      {"GET", {"session", ":", "element", ":", "name"}, QBWDElementName},
      {"GET", {"session", ":", "element", ":", "rect"}, QBWDElementRect},
      {"GET", {"session", ":", "element", ":", "enabled"}, QBWDElementEnabled},
      {"GET", {"session", ":", "element", ":", "displayed"}, QBWDElementDisplayed},
      {"GET", {"session", ":", "element", ":", "computedrole"}, QBWDElementRole},
      {"GET", {"session", ":", "element", ":", "computedlabel"}, QBWDElementLabel},
      {"POST", {"session", ":", "element", ":", "click"}, QBWDElementClick},
      {"POST", {"session", ":", "element", ":", "clear"}, QBWDElementClear},
      {"POST", {"session", ":", "element", ":", "value"}, QBWDElementSendKeys},
      {"GET", {"session", ":", "element", ":", "screenshot"}, QBWDElementScreenshot},
      {"GET", {"session", ":", "source"}, QBWDSource},
      {"POST", {"session", ":", "execute", "sync"}, QBWDExecute},
      {"POST", {"session", ":", "execute", "async"}, QBWDExecute},
      {"GET", {"session", ":", "cookie"}, nullptr, kNoBrowser},
      {"POST", {"session", ":", "cookie"}, nullptr, kNoBrowser},
      {"DELETE", {"session", ":", "cookie"}, nullptr, kNoBrowser},
      {"GET", {"session", ":", "cookie", ":"}, nullptr, kNoBrowser},
      {"DELETE", {"session", ":", "cookie", ":"}, nullptr, kNoBrowser},
      {"POST", {"session", ":", "actions"}, QBWDPerformActions},
      {"DELETE", {"session", ":", "actions"}, QBWDReleaseActions},
      {"POST", {"session", ":", "alert", "dismiss"}, QBWDAlertDismiss},
      {"POST", {"session", ":", "alert", "accept"}, QBWDAlertAccept},
      {"GET", {"session", ":", "alert", "text"}, QBWDAlertText},
      {"POST", {"session", ":", "alert", "text"}, QBWDAlertSendText},
      {"GET", {"session", ":", "screenshot"}, QBWDScreenshot},
      {"POST", {"session", ":", "print"}, nullptr, kNoBrowser},
      {"POST", {"session", ":", "appium", "device", "hide_keyboard"}, QBWDHideKeyboard},
      {"GET", {"session", ":", "appium", "device", "is_keyboard_shown"}, QBWDKeyboardShown},
  };
  return table;
}

// The HTTP status follows from the error's code alone, so callers choose a code and never a
// number: "invalid session id" gives 404.
QBWDReply errorReply(const QBWDError& error) { return {QBWDStatusOf(error.code), QBWDErrorBody(error)}; }
QBWDReply valueReply(J value) { return {200, J{{"value", std::move(value)}}}; }

// Splits at "/" and drops empty parts, so leading, trailing and doubled slashes make no
// difference: "/session//ab/url/" gives "session", "ab", "url". Nothing is percent-decoded here.
std::vector<std::string> segmentsOf(const std::string& path) {
  std::vector<std::string> out;
  size_t at = 0;
  // at may equal the size, after a trailing slash or for an empty path; that pass adds nothing and
  // moves at past the end.
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) out.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

// The lengths must be equal, so a pattern never matches just the beginning of a longer path.
// Literal parts are compared exactly, case included.
bool matches(const std::vector<std::string_view>& pattern, const std::vector<std::string>& path,
             std::vector<std::string>* params) {
  if (pattern.size() != path.size()) return false;
  std::vector<std::string> found;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == ":") found.push_back(path[i]);
    else if (pattern[i] != path[i]) return false;
  }
  // Written only on a full match, so a failed try leaves the caller's list as it was. A null
  // params asks for the yes or no alone.
  if (params) *params = std::move(found);
  return true;
}

std::string shown(const std::string& path) { return "'" + (path.size() > 200 ? path.substr(0, 200) + "…" : path) + "'"; }

}  // namespace

// Counts open brackets in one pass without recursion. With depth 1, "[[" reaches level 2 and
// returns true, while "[][]" falls back to 0 between the pairs and returns false.
bool QBWDNestsDeeper(const std::string& text, int depth) {
  int level = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the escaped character, so the quote in \" does not end the string and brackets after
      // it still count as text.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      if (++level > depth) return true;
    } else if (c == ']' || c == '}') {
      // A stray closing bracket can take the level below zero; such text is not valid JSON, and
      // the parse in handle refuses it.
      --level;
    }
  }
  return false;
}

QBWDReply QBWDEndpoint::handle(const std::string& method, const std::string& path, const std::string& bodyText) {
  try {
    const std::vector<std::string> segments = segmentsOf(path);
    // Stays an empty object for methods other than POST, whose body text is ignored, and for a
    // POST with a blank body, so commands can look up keys in it without checking its type.
    J body = J::object();
    if (method == "POST" && bodyText.find_first_not_of(" \t\r\n") != std::string::npos) {
      // Measured on the raw text, before the parse builds any values: 64 open levels pass and the
      // 65th is refused.
      if (QBWDNestsDeeper(bodyText, kMaxDepth))
        return errorReply(QBWDInvalidArgument("the body nests arrays and objects deeper than " + std::to_string(kMaxDepth)));
      // With exceptions turned off, a syntax error comes back as a discarded value, which is
      // answered as an invalid argument instead of reaching the catch below as an unknown error.
      body = J::parse(bodyText, nullptr, false);
      if (body.is_discarded()) return errorReply(QBWDInvalidArgument("the body is not JSON"));
      if (!body.is_object()) return errorReply(QBWDInvalidArgument("the body must be a JSON object"));
    }

    // The routes without a session of their own.
    if (segments == std::vector<std::string>{"status"}) {
      if (method != "GET") return errorReply({"unknown method", method + " is no method of /status; use GET"});
      return valueReply({{"ready", true},
                         {"message", "ready: " + std::to_string(sessions_.count()) + " of at most " +
                                         std::to_string(QBWDSessions::kMaxSessions) + " sessions run"},
                         {"build", {{"version", QB_CLI_VERSION}}}});
    }
    if (segments == std::vector<std::string>{"session"}) {
      if (method != "POST") return errorReply({"unknown method", method + " is no method of /session; use POST"});
      auto created = sessions_.create(body);
      if (auto* error = std::get_if<QBWDError>(&created)) return errorReply(*error);
      const auto& session = std::get<std::shared_ptr<QBWDSession>>(created);
      // What the session is, as W3C lists it, with what the client asked for.
      J caps = session->capabilities().matched;
      // Assignments here overwrite whatever the client's matched capabilities held under the same
      // key; the lines with value() keep the client's entry and fill in a default only where it is
      // missing.
      caps["platformName"] = "iOS";
      caps["quobel:socket"] = session->socket();
      caps["timeouts"] = QBWDTimeoutsJson(session->timeouts);
      // Agrees with the route table, where POST window/rect is unsupported.
      caps["setWindowRect"] = false;
      caps["acceptInsecureCerts"] = caps.value("acceptInsecureCerts", false);
      caps["pageLoadStrategy"] = caps.value("pageLoadStrategy", "normal");
      caps["strictFileInteractability"] = caps.value("strictFileInteractability", false);
      // The default is wrapped in J so that value() returns the client's entry as JSON of whatever
      // type it has, not only as a string.
      caps["unhandledPromptBehavior"] = caps.value("unhandledPromptBehavior", J("dismiss and notify"));
      caps["proxy"] = J::object();
      return valueReply({{"sessionId", session->id()}, {"capabilities", caps}});
    }
    if (segments.size() == 2 && segments[0] == "session") {
      if (method == "DELETE") {
        // Removed before the lock is taken, so the id is given up at once, while end waits until a
        // command still holding the lock has returned.
        auto session = sessions_.remove(segments[1]);
        if (!session) return errorReply({"invalid session id", "no session has the id " + shown(segments[1])});
        std::lock_guard turn(session->commandLock());
        session->end();
        return valueReply(nullptr);
      }
      if (method == "GET") {
        auto session = sessions_.find(segments[1]);
        if (!session) return errorReply({"invalid session id", "no session has the id " + shown(segments[1])});
        // Gives the matched capabilities as stored, without the entries that the reply to POST
        // /session adds to its own copy.
        return valueReply(session->capabilities().matched);
      }
      return errorReply({"unknown method", method + " is no method of " + shown(path)});
    }

    const Route* route = nullptr;
    bool pathKnown = false;
    std::vector<std::string> params;
    // Goes on after a path that matches with another method, since a later row may have the right
    // one. pathKnown keeps the two failures apart: PUT on a session's url is an unknown method
    // (405), GET on a path in no row an unknown command (404).
    for (const Route& r : routes()) {
      if (!matches(r.segments, segments, nullptr)) continue;
      pathKnown = true;
      if (method == r.method) {
        route = &r;
        matches(r.segments, segments, &params);
        break;
      }
    }
    if (!route && pathKnown) return errorReply({"unknown method", method + " is no method of " + shown(path)});
    if (!route) return errorReply({"unknown command", "no WebDriver command is " + method + " " + shown(path)});
    auto session = sessions_.find(params[0]);
    if (!session) return errorReply({"invalid session id", "no session has the id " + shown(params[0])});
    // Checked after the session lookup, so an unsupported command with a wrong id is answered with
    // invalid session id.
    if (!route->command) return errorReply(QBWDUnsupported(route->unsupported));
    // Drops the session id, so that commands find the element reference at params[0] and an
    // attribute's name at params[1].
    params.erase(params.begin());
    // Declared after session, so the lock is released before the session pointer goes, also when
    // the command throws.
    std::lock_guard turn(session->commandLock());
    session->touch();
    QBWDCall call{*session, params, body};
    QBWDResult result = route->command(call);
    // Reached for a result and for an error alike, but skipped when the command throws.
    session->touch();
    if (auto* error = std::get_if<QBWDError>(&result)) return errorReply(*error);
    return valueReply(std::move(std::get<J>(result)));
  } catch (const std::exception& e) {
    return errorReply(QBWDUnknownError(std::string("the endpoint failed: ") + e.what()));
  }
}

size_t QBWDEndpoint::endIdleSessions() {
  auto idle = sessions_.removeIdle();
  for (auto& session : idle) {
    // Locked anew in each pass, so just one session is held at a time; a command still running in
    // one delays the ending of those after it.
    std::lock_guard turn(session->commandLock());
    session->end();
  }
  return idle.size();
}

void QBWDEndpoint::endAll() {
  for (auto& session : sessions_.closeAll()) {
    std::lock_guard turn(session->commandLock());
    session->end();
  }
}
