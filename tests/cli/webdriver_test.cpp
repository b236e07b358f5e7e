// The WebDriver endpoint: its pure parts (capabilities, the actions plan, refusals, the request checks,
// the dump's reading) in tables, and `quobel webdriver` as a child process driven over HTTP with the
// sample app, each command judged by the app's state read through the agent's own socket.
#include <gtest/gtest.h>

#include <httplib.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/agent_process.h"
#include "support/webdriver_process.h"
#include "webdriver/actions.h"
#include "webdriver/capabilities.h"
#include "webdriver/endpoint.h"
#include "webdriver/reading.h"
#include "webdriver/refusal.h"
#include "webdriver/server.h"

namespace {

using J = nlohmann::json;
using qbtest::waitFor;

// QB_BIN_DIR must expand to a string literal, since the two literals are joined at compile time.
// It also has to be an absolute path: the capability cases below show a relative appium:app
// refused with "absolute path".
const std::string kSampleApp = QB_BIN_DIR "/quobel-sample-app";
// The key under which the W3C WebDriver standard wraps an element reference in JSON. It is a fixed
// value of the protocol, used here both to send references (moveTo, script arguments) and to read
// them out of replies (Session::find), so it must stay exactly as it is.
constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";

// ---- capabilities

std::string codeOf(const std::variant<QBWDCapabilities, QBWDError>& r) {
  // get_if on a pointer gives null when the variant holds the other alternative, so an empty
  // string means that capabilities were made. The tables use "" for the same outcome, which lets
  // one comparison cover success and refusal.
  if (auto* e = std::get_if<QBWDError>(&r)) return e->code;
  return "";
}

// Wraps each table entry in a "capabilities" object, as a new-session request carries it, and
// checks two things: the error code, and a piece of text that shows the entry was accepted or
// refused for the intended reason and not for some other one.
TEST(WebDriverCapabilities, MergeMatchAndRefusals) {
  struct Case {
    const char* name;
    J capabilities;
    const char* code;   // "" when a session is to be made
    const char* holds;  // in the message, or in the matched capabilities' dump when made
  };
  const J app = kSampleApp;
  qbtest::TempDir dir;
  const std::string plain = dir.path + "/data";
  // The unnamed stream is destroyed at the end of this statement, so the text is written and the
  // file closed before chmod and before the table uses the path.
  std::ofstream(plain) << "not a program\n";
  // Sets the mode outright instead of relying on the umask. The file must exist, be regular and
  // lack the execute bits, or the case "an app that is not executable" would meet a different
  // refusal.
  chmod(plain.c_str(), 0644);
  // In nlohmann's brace syntax a list made up of pairs that start with a string becomes an object,
  // and other lists become arrays. {{"a", 1}} is the object {"a": 1}, while {"args", {"-x"}} holds
  // the array ["-x"]. Lists of objects are therefore spelled J::array(...), which leaves no doubt
  // about the form; keep to that when adding cases.
  const Case cases[] = {
      {"alwaysMatch alone", {{"alwaysMatch", {{"platformName", "iOS"}, {"appium:app", app}}}}, "", "appium:app"},
      {"firstMatch merged with alwaysMatch",
       {{"alwaysMatch", {{"platformName", "ios"}}}, {"firstMatch", J::array({{{"appium:app", app}}})}}, "", "ios"},
      {"the first candidate that matches wins",
       {{"alwaysMatch", {{"appium:app", app}}},
        {"firstMatch", J::array({{{"platformName", "Android"}}, {{"platformName", "iOS"}, {"appium:deviceName", "x"}}})}},
       "", "appium:deviceName"},
      {"no candidate matches",
       {{"alwaysMatch", {{"appium:app", app}}},
        {"firstMatch", J::array({{{"platformName", "Android"}}, {{"browserName", "safari"}}})}},
       "session not created", "firstMatch[1]: browserName is 'safari'"},
      {"a key in both", {{"alwaysMatch", {{"platformName", "iOS"}}}, {"firstMatch", J::array({{{"platformName", "iOS"}}})}},
       "invalid argument", "in both alwaysMatch and firstMatch[0]"},
      {"an unknown standard name", {{"alwaysMatch", {{"platformNme", "iOS"}, {"appium:app", app}}}}, "invalid argument",
       "unknown capability 'platformNme'"},
      {"an unknown capability of this endpoint", {{"alwaysMatch", {{"quobel:sockt", "/tmp/x"}}}}, "invalid argument",
       "unknown capability 'quobel:sockt'"},
      {"another vendor's capabilities pass",
       {{"alwaysMatch", {{"appium:app", app}, {"goog:chromeOptions", J::object()}, {"appium:automationName", "X"}}}}, "",
       "goog:chromeOptions"},
      {"appium:options spread", {{"alwaysMatch", {{"appium:options", {{"app", app}, {"newCommandTimeout", 5}}}}}}, "",
       "appium:newCommandTimeout"},
      {"null is no value", {{"alwaysMatch", {{"appium:app", app}, {"browserName", nullptr}}}}, "", "appium:app"},
      {"a capability of the wrong type", {{"alwaysMatch", {{"appium:app", 3}}}}, "invalid argument",
       "'appium:app' must be a non-empty string"},
      {"bad timeouts", {{"alwaysMatch", {{"appium:app", app}, {"timeouts", {{"implicit", -1}}}}}}, "invalid argument",
       "timeout 'implicit'"},
      {"an app and a socket", {{"alwaysMatch", {{"appium:app", app}, {"quobel:socket", "/tmp/s"}}}}, "invalid argument",
       "not both"},
      {"no app", {{"alwaysMatch", {{"platformName", "iOS"}}}}, "session not created", "give appium:app"},
      {"a relative app", {{"alwaysMatch", {{"appium:app", "bin/app"}}}}, "session not created", "absolute path"},
      {"an app URL", {{"alwaysMatch", {{"appium:app", "https://example.com/app.zip"}}}}, "session not created",
       "nothing is fetched"},
      {"an app that is no file", {{"alwaysMatch", {{"appium:app", "/no/such/app"}}}}, "session not created",
       "there is no file /no/such/app"},
      {"an app that is not executable", {{"alwaysMatch", {{"appium:app", plain}}}}, "session not created",
       "is not executable"},
      {"an app that is a directory", {{"alwaysMatch", {{"appium:app", "/tmp"}}}}, "session not created",
       "not a regular file"},
      {"the session's own variables", {{"alwaysMatch", {{"appium:app", app}, {"appium:processArguments", {{"env", {{"LD_PRELOAD", "x"}}}}}}}},
       "invalid argument", "may not set LD_PRELOAD"},
      {"arguments that are not strings", {{"alwaysMatch", {{"appium:app", app}, {"appium:processArguments", {{"args", {1}}}}}}},
       "invalid argument", "list of strings"},
      {"an empty firstMatch", {{"firstMatch", J::array()}}, "invalid argument", "at least one"},
      {"a proxy", {{"alwaysMatch", {{"appium:app", app}, {"proxy", {{"proxyType", "manual"}}}}}}, "session not created",
       "a proxy is given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = QBWDProcessCapabilities(J{{"capabilities", c.capabilities}});
    EXPECT_EQ(codeOf(result), c.code);
    // std::get throws when the variant holds the other alternative, so the alternative is asked
    // for first. One search then serves both outcomes.
    std::string text = std::holds_alternative<QBWDError>(result) ? std::get<QBWDError>(result).message
                                                                 : std::get<QBWDCapabilities>(result).matched.dump();
    EXPECT_NE(text.find(c.holds), std::string::npos) << text;
  }
  // The table looks just at the matched JSON. This request checks that the values also arrive in
  // the typed fields: arguments as a list, variables as name and value pairs, and the implicit
  // timeout in milliseconds.
  auto made = QBWDProcessCapabilities(J{{"capabilities",
                                         {{"alwaysMatch",
                                           {{"appium:app", app},
                                            {"timeouts", {{"implicit", 1500}}},
                                            {"appium:processArguments", {{"args", {"-x"}}, {"env", {{"A", "1"}}}}}}}}}});
  // Must be an ASSERT: the std::get below would throw on a refusal, and the test would end with an
  // exception instead of this message.
  ASSERT_TRUE(std::holds_alternative<QBWDCapabilities>(made));
  const auto& caps = std::get<QBWDCapabilities>(made);
  EXPECT_EQ(caps.app, kSampleApp);
  EXPECT_EQ(caps.args, std::vector<std::string>{"-x"});
  EXPECT_EQ(caps.env, (std::vector<std::pair<std::string, std::string>>{{"A", "1"}}));
  EXPECT_EQ(caps.timeouts.implicit, 1500);
  // The older request form, with desiredCapabilities and no "capabilities" member, is refused as a
  // bad argument and not read as a fallback.
  EXPECT_EQ(codeOf(QBWDProcessCapabilities(J{{"desiredCapabilities", {{"platformName", "iOS"}}}})), "invalid argument");
}

// The reader returns an error or nothing, so EXPECT_FALSE on a call means it was accepted. The
// same t goes through both accepted calls: the first sets implicit to 250 and leaves script
// without a value for null, and the second uses the older type and ms form, where "page load"
// fills pageLoad.
TEST(WebDriverCapabilities, TimeoutsInBothForms) {
  QBWDTimeouts t;
  EXPECT_FALSE(QBWDReadTimeouts(J{{"implicit", 250}, {"script", nullptr}}, t));
  EXPECT_EQ(t.implicit, 250);
  EXPECT_FALSE(t.script);
  EXPECT_FALSE(QBWDReadTimeouts(J{{"type", "page load"}, {"ms", 9}}, t));
  EXPECT_EQ(t.pageLoad, 9);
  // Each value breaks one rule: a fraction, a number given as text, 2^53 (one above
  // 9007199254740991, the largest integer the standard allows), an unknown name, and the older
  // form without its ms.
  for (const J& bad : {J{{"implicit", 1.5}}, J{{"implicit", "1"}}, J{{"pageLoad", 9007199254740992.0}}, J{{"other", 1}},
                       J{{"type", "implicit"}}}) {
    SCOPED_TRACE(bad.dump());
    // A fresh copy for each bad object, so that a change made by one could not hide in the next
    // comparison.
    QBWDTimeouts kept = t;
    auto error = QBWDReadTimeouts(bad, kept);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "invalid argument");
    EXPECT_EQ(kept.implicit, t.implicit);  // nothing of a refused object is taken
  }
}

// ---- the actions plan

J finger(J actions, const char* type = "touch", const char* id = "finger") {
  // Builds one touch or mouse input source of an actions request. Sources in a request need
  // different ids, as the case "two sources with one id" shows, so a second finger must be given
  // an id other than the default.
  return {{"type", "pointer"}, {"id", id}, {"parameters", {{"pointerType", type}}}, {"actions", std::move(actions)}};
}
J move(double x, double y, int ms = 0) {
  return {{"type", "pointerMove"}, {"x", x}, {"y", y}, {"duration", ms}, {"origin", "viewport"}};
}
// The origin is an element, with a zero offset from it. The plan keeps the reference together with
// the offset instead of a point, and describe prints it as "e1+0,0".
J moveTo(const std::string& reference) {
  return {{"type", "pointerMove"}, {"x", 0}, {"y", 0}, {"origin", {{kElement, reference}}}};
}
J down() { return {{"type", "pointerDown"}, {"button", 0}}; }
J up() { return {{"type", "pointerUp"}, {"button", 0}}; }
J pause(int ms) { return {{"type", "pause"}, {"duration", ms}}; }

// Turns a plan into one line that a table can hold, or gives the error code when there is no plan.
// A swipe reads "press 100,600 to 100,200 hold 0 move 300". The strings built inside the snprintf
// calls are temporaries that live until the call has finished, so their c_str() pointers must not
// be stored for later use.
std::string describe(const std::variant<std::vector<QBWDStep>, QBWDError>& plan) {
  if (auto* e = std::get_if<QBWDError>(&plan)) return e->code;
  std::string out;
  for (const QBWDStep& s : std::get<std::vector<QBWDStep>>(plan)) {
    char text[200];
    // A pause step carries its length in moveMs, the same field that gives the duration of a press
    // that moves. holdMs is not read for it.
    if (s.kind == QBWDStep::Kind::pause) std::snprintf(text, sizeof text, "pause %g", s.moveMs);
    else if (s.kind == QBWDStep::Kind::wheel) std::snprintf(text, sizeof text, "wheel %g,%g by %g,%g", s.from.x, s.from.y, s.deltaX, s.deltaY);
    else
      std::snprintf(text, sizeof text, "press %s%g,%g%s hold %g%s", s.from.element ? (*s.from.element + "+").c_str() : "",
                    s.from.x, s.from.y, s.moved ? (" to " + std::to_string(int(s.to.x)) + "," + std::to_string(int(s.to.y))).c_str() : "",
                    s.holdMs, s.moved ? (" move " + std::to_string(int(s.moveMs))).c_str() : "");
    // The separator goes in just before a second or later step, so an empty plan stays "" and a
    // single step has no trailing mark.
    out += (out.empty() ? "" : "; ") + std::string(text);
  }
  return out;
}

TEST(WebDriverActions, PlansOfOneFinger) {
  struct Case {
    const char* name;
    J sources;
    const char* plan;
  };
  // Three pauses, one for each of the finger's move, down and up. Clients send such idle key
  // sources along with a tap, and they must not count as typing; keyDown below is the source that
  // does.
  const J keys = {{"type", "key"}, {"id", "keyboard"}, {"actions", {pause(0), pause(0), pause(0)}}};
  const J keyDown = {{"type", "key"}, {"id", "k"}, {"actions", J::array({J{{"type", "keyDown"}, {"value", "a"}}})}};
  const J scrollBy = {{"type", "scroll"}, {"x", 10}, {"y", 20}, {"deltaX", 0}, {"deltaY", 300}};
  const J wheel = {{"type", "wheel"}, {"id", "w"}, {"actions", J::array({scrollBy})}};
  // Sources advance together, one action from each per tick, and a tick lasts as long as its
  // longest action. In "a pause beside the press" the third tick pairs pause(0) with pause(700),
  // so the press holds 700. Moving a lifted finger costs nothing: move(5, 5, 250) before the first
  // press leaves no step. An origin of "pointer" adds to the last place, so 0,100 from 50,50 ends
  // at 50,150.
  const Case cases[] = {
      {"a tap", J::array({finger({move(10, 20), down(), up()})}), "press 10,20 hold 0"},
      {"a tap on an element, keys pausing beside it", J::array({finger({moveTo("e1"), down(), up()}), keys}),
       "press e1+0,0 hold 0"},
      {"a long press", J::array({finger({move(10, 20), down(), pause(800), up()})}), "press 10,20 hold 800"},
      {"a swipe", J::array({finger({move(100, 600), down(), move(100, 200, 300), up()})}),
       "press 100,600 to 100,200 hold 0 move 300"},
      {"a drag held first, moved relative to the pointer",
       J::array({finger({move(50, 50), down(), pause(600),
                         {{"type", "pointerMove"}, {"x", 0}, {"y", 100}, {"duration", 200}, {"origin", "pointer"}}, up()})}),
       "press 50,50 to 50,150 hold 600 move 200"},
      {"a mouse click is a tap", J::array({finger({move(1, 2), down(), up()}, "mouse")}), "press 1,2 hold 0"},
      {"two taps with a pause, a hover taking no time",
       J::array({finger({move(5, 5, 250), down(), up(), pause(120), down(), up()})}),
       "press 5,5 hold 0; pause 120; press 5,5 hold 0"},
      {"a pause beside the press counts as holding",
       J::array({finger({move(5, 5), down(), pause(0), up()}), {{"type", "none"}, {"id", "n"}, {"actions", {pause(0), pause(0), pause(700)}}}}),
       "press 5,5 hold 700"},
      {"a wheel", J::array({wheel}),
       "wheel 10,20 by 0,300"},
      {"a second finger", J::array({finger({move(1, 1), down(), up()}), finger({move(2, 2), down(), up()}, "touch", "f2")}),
       "unsupported operation"},
      {"a hovering second pointer is no finger", J::array({finger({move(1, 1), down(), up()}), finger({move(2, 2)}, "touch", "f2")}),
       "press 1,1 hold 0"},
      {"keys pressed", J::array({keyDown}),
       "unsupported operation"},
      {"a finger left down", J::array({finger({move(1, 1), down()})}), "unsupported operation"},
      {"more than a minute", J::array({finger({move(1, 1), down(), pause(61000), up()})}), "unsupported operation"},
      {"a move without y", J::array({finger({{{"type", "pointerMove"}, {"x", 1}}})}), "invalid argument"},
      {"a negative duration", J::array({finger({pause(-5)})}), "invalid argument"},
      {"an unknown action", J::array({finger({{{"type", "pinch"}}})}), "invalid argument"},
      {"an unknown pointer type", J::array({{{"type", "pointer"}, {"id", "p"}, {"parameters", {{"pointerType", "stylus"}}}, {"actions", J::array()}}}),
       "invalid argument"},
      {"two sources with one id", J::array({finger({pause(0)}), finger({pause(0)})}), "invalid argument"},
      {"no list", J("tap"), "invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(QBWDPlanActions(J{{"actions", c.sources}})), c.plan);
  }
}

// ---- refusals, request checks, the dump's reading

TEST(WebDriverRefusals, TheAgentsSentencesMapToW3CErrors) {
  // The code depends on the sentence and on what was asked. "no element matches" means a stale
  // reference when the request named an element found earlier, but no such element when it was a
  // gesture; the table holds that sentence twice for this reason.
  struct Case {
    J reply;
    QBWDAsked asked;
    const char* code;  // "" when taken
  };
  // "ok": true is not required for a reply to be taken: a plain reading has neither "ok" nor
  // "error" and passes. An "error" without "ok", as in the last case, is still a refusal. A
  // sentence with no mapping of its own, such as "busy", becomes "unknown error".
  const Case cases[] = {
      {{{"ok", true}}, QBWDAsked::element, ""},
      {{{"route", nullptr}, {"affordances", J::array()}}, QBWDAsked::other, ""},
      {{{"ok", false}, {"error", "covered: 'x' is under 'y'; nothing was done"}}, QBWDAsked::element, "element click intercepted"},
      {{{"ok", false}, {"error", "not on screen: 'x' is scrolled out of view"}}, QBWDAsked::element, "element not interactable"},
      {{{"ok", false}, {"error", "the element is disabled: 'x'; nothing was done"}}, QBWDAsked::element, "element not interactable"},
      {{{"ok", false}, {"error", "'l' is a scroll container: scroll it"}}, QBWDAsked::element, "element not interactable"},
      {{{"ok", false}, {"error", "no element matches 'x' (ids are this agent's own, 1)"}}, QBWDAsked::element, "stale element reference"},
      {{{"ok", false}, {"error", "no element matches 'x' (ids are this agent's own, 1)"}}, QBWDAsked::gesture, "no such element"},
      {{{"ok", false}, {"error", "off screen: the drag would take the finger off the screen"}}, QBWDAsked::gesture, "move target out of bounds"},
      {{{"ok", false}, {"error", "busy: another action is still running"}}, QBWDAsked::element, "unknown error"},
      {{{"error", "unknown command"}}, QBWDAsked::other, "unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    auto error = QBWDRefusal(c.reply, c.asked);
    EXPECT_EQ(error ? error->code : "", c.code);
    // The agent's own sentence must reach the client unchanged, since it says what to do next;
    // just the code is added by the mapping.
    if (error && c.reply.contains("error")) {
      EXPECT_EQ(error->message, c.reply["error"]);
    }
  }
}

// Three request headers decide: Host, Origin and Sec-Fetch-Site, where "" stands for a header that
// was not sent. loopbackOnly affects the Host check; a foreign Origin is refused with it on or
// off, as the last case shows.
TEST(WebDriverRequests, HostAndOriginChecks) {
  struct Case {
    const char* host;
    const char* origin;
    const char* fetchSite;
    bool loopbackOnly;
    bool refused;
  };
  const Case cases[] = {
      {"127.0.0.1:4723", "", "", true, false},
      {"localhost:4723", "", "", true, false},
      {"[::1]:4723", "", "", true, false},
      {"127.1.2.3", "", "", true, false},
      {"evil.example:4723", "", "", true, true},    // a rebound name
      {"127.0.0.1.evil.example", "", "", true, true},
      {"", "", "", true, true},
      {"127.0.0.1:4723", "http://evil.example", "", true, true},
      {"127.0.0.1:4723", "null", "", true, true},
      {"127.0.0.1:4723", "http://127.0.0.1:4723", "", true, false},
      {"127.0.0.1:4723", "", "cross-site", true, true},
      {"127.0.0.1:4723", "", "none", true, false},
      {"build-host:4723", "", "", false, false},  // served beyond loopback on request
      {"build-host:4723", "http://evil.example", "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.origin + " " + c.fetchSite);
    EXPECT_EQ(QBWDRefusedRequest(c.host, c.origin, c.fetchSite, c.loopbackOnly).has_value(), c.refused);
  }
  QBWDServerOptions o;
  EXPECT_FALSE(QBWDCheckOptions(o));
  o.host = "0.0.0.0";
  ASSERT_TRUE(QBWDCheckOptions(o));
  EXPECT_NE(QBWDCheckOptions(o)->find("--allow-remote"), std::string::npos);
  o.allowRemote = true;
  EXPECT_FALSE(QBWDCheckOptions(o));
  o.host = "example.com";
  EXPECT_TRUE(QBWDCheckOptions(o));
  // Resets host and allowRemote too, so that the base path without its leading slash is the one
  // thing left to refuse.
  o = {};
  o.basePath = "wd";
  EXPECT_TRUE(QBWDCheckOptions(o));
}

// Objects and arrays both count as a level. In the first text the brace and two brackets make 3,
// which is not deeper than 3; the second has one bracket more and makes 4. The last text is not
// even complete JSON, so the measure has to work on raw text, before any parser sees it.
TEST(WebDriverRequests, NestingIsMeasuredOutsideStrings) {
  EXPECT_FALSE(QBWDNestsDeeper(R"({"a": [[1]], "b": "[[[[[[[["})", 3));
  EXPECT_TRUE(QBWDNestsDeeper(R"({"a": [[[1]]]})", 3));
  // The escaped quote does not end the string, so the brackets after it are still text and the
  // depth stays at the 1 of the outer brace.
  EXPECT_FALSE(QBWDNestsDeeper(R"({"a": "\"[[[[[["})", 1));
  EXPECT_TRUE(QBWDNestsDeeper(std::string(100000, '['), 64));
}

TEST(WebDriverReading, NodesBoundsAndHitTest) {
  // A window with a list of two rows (one half scrolled out, one with a static caption), a button floating
  // over the first row and a tab button, and an alert window in front.
  J dump = {{"windows",
             {{{"class", "UIWindow"},
               {"bounds", "[0,0][300,600]"},
               {"children",
                {{{"class", "UITableView"}, {"callSite", "list"}, {"bounds", "[0,100][300,500]"},
                  {"children",
                   {{{"id", 1}, {"class", "UILabel"}, {"callSite", "Row A"}, {"bounds", "[0,100][300,200]"}, {"text", "Row A"},
                     {"tier", 3}, {"children", {{{"id", 1}, {"callSite", "Row A › Call"}, {"bounds", "[0,100][300,200]"}}}}},
                    {{"id", 4}, {"class", "UILabel"}, {"callSite", "#4"}, {"bounds", "[0,300][300,340]"}, {"text", "Caption"}},
                    {{"id", 2}, {"class", "UILabel"}, {"callSite", "Row B"}, {"bounds", "[0,450][300,550]"}, {"tier", 3}}}}},
                 {{"id", 5}, {"class", "UIButton"}, {"callSite", "add"}, {"bounds", "[200,150][300,250]"}, {"tier", 0}},
                 {{"id", 3}, {"class", "UIButton"}, {"callSite", "tab"}, {"bounds", "[0,520][100,600]"}, {"enabled", false},
                  {"testTag", "tab.tag"}, {"tier", 0}}}}},
              {{"class", "UIWindow"},
               {"bounds", "[0,0][300,600]"},
               {"children", {{{"id", 0}, {"class", "_UIAlertControllerActionView"}, {"callSite", "ok"}, {"bounds", "[50,250][250,300]"}, {"tier", 1}}}}}}}};
  // The reading is a flat list in the order of the dump, parents before children and windows back
  // to front. Other calls name a node by its index in this list, so an index means something just
  // together with the list it came from.
  auto nodes = QBWDReadDump(dump);
  std::string kinds;
  for (const QBWDNode& n : nodes)
    kinds += std::string(kinds.empty() ? "" : " ") +
             (n.kind == QBWDNodeKind::window ? "W" : n.kind == QBWDNodeKind::container ? "C" : n.kind == QBWDNodeKind::action ? "a" : "e") +
             (n.agentId.empty() ? "" : ":" + n.agentId);
  // W is a window, C a container, a an action and e an element. "Row A › Call" has no class of its
  // own and shares its parent's id, and it reads as an action of the row instead of an element.
  EXPECT_EQ(kinds, "W C:list e:Row A a:Row A › Call e:#4 e:Row B e:add e:tab W e:ok");
  auto tab = QBWDNodeOf(nodes, "tab");
  ASSERT_TRUE(tab);
  EXPECT_FALSE(nodes[*tab].enabled);
  EXPECT_EQ(nodes[*tab].tag, "tab.tag");
  auto rowB = QBWDNodeOf(nodes, "Row B");
  ASSERT_TRUE(rowB);
  EXPECT_EQ(QBWDVisibleBounds(nodes, *rowB).height, 50);  // the list shows [450, 500)
  EXPECT_EQ(QBWDNodeOf(nodes, "Row A › Call").has_value(), true);
  struct Hit {
    double x, y;
    bool list;
    const char* id;  // "" for nothing
  };
  // A window's own area catches nothing: (10, 150) lies inside the front window too, yet reaches
  // Row A, since the alert's button starts at x = 50. At (10, 540) Row B's bounds would match, but
  // the list ends at y = 500, so the tab button from 520 to 600 is hit; asked for a list, the same
  // point finds nothing.
  const Hit hits[] = {{150, 275, false, "ok"},     // the front window first
                      {10, 150, false, "Row A"},   // the element, not its named action
                      {250, 180, false, "add"},    // what is drawn later lies above the row
                      {250, 180, true, "list"},    // a wheel scrolls the list under it
                      {10, 320, false, "list"},    // on a caption the agent does not act on: the list
                      {10, 420, false, "list"},    // between rows: the list
                      {10, 540, false, "tab"},     // the part of Row B below the list is not shown
                      {10, 50, false, ""},
                      {10, 540, true, ""}};
  for (const Hit& h : hits) {
    SCOPED_TRACE(std::to_string(h.x) + "," + std::to_string(h.y) + (h.list ? " list" : ""));
    auto at = QBWDHitTest(nodes, h.x, h.y, h.list);
    EXPECT_EQ(at ? nodes[*at].agentId : "", h.id);
  }
  // Input of the wrong shape gives no nodes instead of an exception. Bounds are refused when the
  // right edge lies left of the left one (0 against 1) and when text follows the closing bracket.
  EXPECT_TRUE(QBWDReadDump(J::array()).empty());
  EXPECT_FALSE(QBWDParseBounds("[1,2][0,4]"));
  EXPECT_FALSE(QBWDParseBounds("[1,2][3,4]x"));
}

// ---- the server as a child process

struct Http {
  // Stays 0 when no HTTP reply came at all, so a dropped connection fails the status check that
  // follows and needs no handling of its own.
  int status = 0;
  J body;
  std::string raw;
};

// The server as a child process (qbtest::WebDriverProcess), with a client of its HTTP.
class Server {
 public:
  explicit Server(std::vector<std::string> extra = {}, const std::map<std::string, std::string>& env = {})
      : process_(std::move(extra), env) {}

  // 0 when the server did not come up, which is why the tests assert a port above 0 first and
  // print the log. The test of a refused host relies on the 0 as well.
  int port() const { return process_.port(); }
  pid_t pid() const { return process_.pid(); }
  bool running() const { return process_.running(); }
  std::string log() const { return process_.log(); }

  // Makes a client of its own for each call, so calls share no connection and two threads can use
  // one Server at the same time. The body is sent for PUT and POST alone, and a method other than
  // GET, DELETE and PUT goes out as POST.
  Http request(const std::string& method, const std::string& path, const std::string& body = "",
               httplib::Headers headers = {}) const {
    httplib::Client client("127.0.0.1", port());
    // Generous on purpose: a reply may have to wait for an app to start, for an implicit wait or
    // for a gesture to run its full length. A shorter limit would turn a slow machine into a
    // failed test with status 0.
    client.set_read_timeout(90);
    client.set_write_timeout(30);
    httplib::Result r = method == "GET"      ? client.Get(path.c_str(), headers)
                        : method == "DELETE" ? client.Delete(path.c_str(), headers)
                        : method == "PUT"    ? client.Put(path.c_str(), headers, body, "application/json")
                                             : client.Post(path.c_str(), headers, body, "application/json");
    Http out;
    if (!r) return out;
    out.status = r->status;
    out.raw = r->body;
    // Parsing with exceptions off gives a discarded value for text that is no JSON. errorOf and
    // valueOf treat it like any other non-object, while raw keeps the text for the failure
    // message.
    out.body = J::parse(r->body, nullptr, false);
    return out;
  }
  Http post(const std::string& path, const J& body) const { return request("POST", path, body.dump()); }
  Http get(const std::string& path) const { return request("GET", path); }

 private:
  qbtest::WebDriverProcess process_;
};

std::string errorOf(const Http& h) {
  if (!h.body.is_object() || !h.body.contains("value") || !h.body["value"].is_object()) return "";
  return h.body["value"].value("error", "");
}

// Gives null both for a reply whose value is null and for one without the envelope. A test that
// expects null therefore has to check the status as well.
J valueOf(const Http& h) { return h.body.is_object() && h.body.contains("value") ? h.body["value"] : J(); }

// Every error reply is a W3C one: the table's status, the envelope, a message and a stack trace.
void expectError(const Http& h, int status, const std::string& code, const std::string& holds = "") {
  // EXPECT throughout, so one bad reply reports all its differences, each with the raw body. The
  // text in `holds` is searched in that raw body, where quotes and backslashes stand escaped, so
  // it should be chosen without them.
  EXPECT_EQ(h.status, status) << h.raw;
  EXPECT_EQ(errorOf(h), code) << h.raw;
  const J v = valueOf(h);
  EXPECT_TRUE(v.is_object() && v.contains("message") && v["message"].is_string() && v.contains("stacktrace")) << h.raw;
  if (!holds.empty()) {
    EXPECT_NE(h.raw.find(holds), std::string::npos) << h.raw;
  }
}

// A bare TCP connection for bytes that an HTTP client would refuse to send. The caller owns the
// descriptor and closes it; -1 means no connection. SOCK_CLOEXEC keeps it out of programs started
// later, which would otherwise hold the connection open after the test's close.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Entries of `extra` are added to the two defaults or replace them, all under alwaysMatch. For
// instance {"appium:newCommandTimeout": 1} gives the sample app with a one-second idle limit.
J sampleCaps(J extra = J::object()) {
  J always = {{"platformName", "iOS"}, {"appium:app", kSampleApp}};
  for (auto it = extra.begin(); it != extra.end(); ++it) always[it.key()] = it.value();
  return {{"capabilities", {{"alwaysMatch", always}}}};
}

// Opens a session when built and deletes it when destroyed, so a test that stops at a failed
// ASSERT still ends its app. The Server has to outlive it, unless id was cleared first: an empty
// id makes the destructor send nothing.
class Session {
 public:
  // A failure is not reported here, because googletest's fatal assertions cannot be used in a
  // constructor. The reply is kept in `created`, and the test asserts ok() and prints that reply.
  Session(const Server& server, J caps = sampleCaps()) : server_(server) {
    created = server.post("/session", caps);
    const J v = valueOf(created);
    if (created.status == 200 && v.is_object()) {
      id = v.value("sessionId", "");
      socket = v["capabilities"].value("quobel:socket", "");
    }
  }
  ~Session() {
    if (!id.empty()) server_.request("DELETE", "/session/" + id);
  }
  // A copy would send a second DELETE for the same session.
  Session(const Session&) = delete;

  bool ok() const { return !id.empty() && !socket.empty(); }
  Http post(const std::string& path, const J& body = J::object()) const { return server_.post("/session/" + id + path, body); }
  Http get(const std::string& path) const { return server_.get("/session/" + id + path); }
  J agent(const std::string& line) const { return qbtest::command(socket, line); }
  // The agent's reading once the screen has settled.
  J settled(const std::string& line) const {
    agent("settle");
    return agent(line);
  }

  // The reference of the element with this accessibility id, or "".
  std::string find(const std::string& using_, const std::string& value) const {
    // An error reply of any kind comes back as "". Tests that care which error it was post to
    // /element themselves and use expectError.
    Http h = post("/element", {{"using", using_}, {"value", value}});
    const J v = valueOf(h);
    return h.status == 200 && v.is_object() ? v.value(kElement, "") : "";
  }

  Http created;
  // Public so that a test can clear id after ending the session by another way. socket stays
  // usable for direct questions to the agent as long as the app runs.
  std::string id, socket;

 private:
  const Server& server_;
};

// The pointer leads into the reading that was passed in, so that reading has to be kept in a
// variable for as long as the entry is used. This is why callers name it first instead of passing
// the call's result straight in.
const J* entry(const J& affordances, const std::string& id) {
  // For a reading that is no object the search starts out as end(), so the next line can refuse a
  // wrong type and a missing list with the same comparison.
  auto list = affordances.is_object() ? affordances.find("affordances") : affordances.end();
  if (list == affordances.end() || !list->is_array()) return nullptr;
  for (const J& e : *list)
    if (e.value("id", "") == id) return &e;
  return nullptr;
}

// False also when the element is missing from the reading, so a false result alone does not show
// that it exists unselected.
bool selected(const Session& s, const std::string& id) {
  const J reading = s.settled("affordances");
  const J* e = entry(reading, id);
  return e && e->value("selected", false);
}

bool holds(const J& reply, const std::string& text) { return reply.dump().find(text) != std::string::npos; }

// The top of a row on the screen, in pixels, from the agent's dump; -1 when it is not there.
double topOf(const Session& s, const std::string& id) {
  auto nodes = QBWDReadDump(s.settled("dump"));
  auto at = QBWDNodeOf(nodes, id);
  return at ? nodes[*at].bounds.y : -1;
}

TEST(WebDriverServerProcess, StatusBasePathsAndRefusedHosts) {
  Server server;
  ASSERT_GT(server.port(), 0) << server.log();
  // Without a base path option the same commands answer at the root and under /wd/hub, the prefix
  // that older clients add.
  for (const char* path : {"/status", "/wd/hub/status"}) {
    SCOPED_TRACE(path);
    Http status = server.get(path);
    EXPECT_EQ(status.status, 200) << status.raw;
    EXPECT_EQ(valueOf(status)["ready"], true) << status.raw;
  }
  // An unknown path is 404, while a known path asked with the wrong method is 405; the next check
  // shows the other half.
  expectError(server.get("/nowhere"), 404, "unknown command");
  expectError(server.request("PUT", "/status", "{}"), 405, "unknown method");
  // The client library fills in Host just when the request has none, so the value given here is
  // the one that goes out, although the connection itself is to 127.0.0.1.
  expectError(server.request("GET", "/status", "", {{"Host", "evil.example:4723"}}), 400, "invalid argument", "loopback");
  expectError(server.request("POST", "/session", sampleCaps().dump(), {{"Origin", "http://evil.example"}}), 400,
              "invalid argument", "web page");
  EXPECT_EQ(server.request("GET", "/status", "", {{"Host", "localhost"}}).status, 200);

  // A base path of one's own takes the place of the root and leaves /wd/hub working. The 404 at
  // the root names the base path, to help whoever configured the client.
  Server based({"--base-path", "/wd"});
  ASSERT_GT(based.port(), 0) << based.log();
  EXPECT_EQ(based.get("/wd/status").status, 200);
  EXPECT_EQ(based.get("/wd/hub/status").status, 200);
  expectError(based.get("/status"), 404, "unknown command", "base path /wd");

  // A non-loopback host only when asked for.
  Server remote({"--host", "0.0.0.0"});
  // The server refuses its options before it listens, so there is no port. Its exit is waited for,
  // as the process may still be ending at this moment.
  EXPECT_EQ(remote.port(), 0);
  EXPECT_TRUE(waitFor([&] { return !remote.running(); }, 10));
  EXPECT_NE(remote.log().find("--allow-remote"), std::string::npos) << remote.log();
}

TEST(WebDriverServerProcess, BadInputGetsItsErrorAndTheServerStays) {
  Server server;
  ASSERT_GT(server.port(), 0) << server.log();
  struct Case {
    const char* name;
    std::string method, path, body;
    int status;
    const char* code;
  };
  // The order of the checks shows here: /session/0000/teleport has a wrong session id too, yet
  // answers "unknown command", so the command is looked up before the session. The deep JSON is
  // balanced and would parse, so its nesting is what gets refused, and the huge body is 9 MiB
  // against a bound of 8.
  const Case cases[] = {
      {"malformed JSON", "POST", "/session", "{\"capabilities\": ", 400, "invalid argument"},
      {"a body that is no object", "POST", "/session", "[1, 2]", 400, "invalid argument"},
      {"deep JSON", "POST", "/session", std::string(200000, '[') + std::string(200000, ']'), 400, "invalid argument"},
      {"a huge body", "POST", "/session", "{\"a\": \"" + std::string(9 * 1024 * 1024, 'x') + "\"}", 400, "invalid argument"},
      {"unknown capabilities", "POST", "/session", J{{"capabilities", {{"alwaysMatch", {{"foo", 1}}}}}}.dump(), 400,
       "invalid argument"},
      {"no capabilities", "POST", "/session", "{}", 400, "invalid argument"},
      {"a wrong session id", "GET", "/session/0000/source", "", 404, "invalid session id"},
      {"a wrong session id, element command", "POST", "/session/0000/element/1/click", "{}", 404, "invalid session id"},
      {"a wrong session id to end", "DELETE", "/session/0000", "", 404, "invalid session id"},
      {"an unknown command", "POST", "/session/0000/teleport", "{}", 404, "unknown command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectError(server.request(c.method, c.path, c.body), c.status, c.code);
  }
  // Bytes that are no HTTP at all, a path too long, a length too large: each on a connection of its own.
  for (const std::string& junk : {std::string("\x16\x03\x01\x02\x00", 5), std::string("GET /") + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n",
                                  std::string("POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999999999999\r\n\r\n")}) {
    int fd = connectTo(server.port());
    ASSERT_GE(fd, 0);
    EXPECT_GT(send(fd, junk.data(), junk.size(), MSG_NOSIGNAL), 0);
    // Closes just the sending side: the server sees the end of the input at once and need not wait
    // out its read time, while a reply can still come back.
    shutdown(fd, SHUT_WR);
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    // Waits for a reply or a close without judging it, since no answer is promised to such bytes;
    // what counts is that the server still runs afterwards. The `!` is there because GCC warns
    // about an unused recv result even behind a plain cast to void.
    if (poll(&p, 1, 10000) > 0) (void)!recv(fd, buf, sizeof buf, 0);
    close(fd);
  }
  // A body declared longer than the bound is refused before it comes: the client, still sending, gets
  // the refusal well within the server's 30 s read time, and the connection closes after it.
  {
    int fd = connectTo(server.port());
    ASSERT_GE(fd, 0);
    // Declares 100,000,000 bytes and sends one. The sending side stays open this time, so a server
    // that waited for the body would stay silent, and the loop below would give up after 5 s with
    // nothing read.
    const std::string head = "POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\n{";
    EXPECT_GT(send(fd, head.data(), head.size(), MSG_NOSIGNAL), 0);
    std::string got;
    char buf[4096];
    // The 5 s apply to each wait. The loop ends early when recv returns 0, which is the server
    // closing the connection after its refusal.
    for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 5000) > 0;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    EXPECT_NE(got.find("400 Bad Request"), std::string::npos) << got;
    EXPECT_NE(got.find("the body is longer than 8 MiB"), std::string::npos) << got;
  }
  // One server process took all of the input above, so a crash at any point would show here.
  EXPECT_TRUE(server.running());
  EXPECT_EQ(valueOf(server.get("/status"))["ready"], true);
}

// Under the sanitizers every allocation costs shadow memory and a quarantine as well.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr long kMemoryScale = 8;
#else
// Multiplies the allowed growth in the header flood test: 40 MiB in a plain build, 320 MiB under a
// sanitizer.
constexpr long kMemoryScale = 1;
#endif

// The kilobytes of the process's peak resident memory.
long peakKiB(pid_t pid) {
  // VmHWM is the kernel's high-water mark of resident memory and does not fall when memory is
  // given back, so a difference of two readings catches a peak that is already over. The + 6 skips
  // the label "VmHWM:", and atol passes over the blanks and stops before "kB". Gives -1 when the
  // process is gone.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// What a connection has sent until it holds `want` times `text`, or `ms` pass.
std::string readUntil(int fd, const std::string& text, int want, int ms) {
  std::string got;
  // One deadline for the whole call. The time left is worked out again before each poll, so bytes
  // that trickle in cannot stretch the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  auto count = [&] {
    int n = 0;
    for (size_t at = got.find(text); at != std::string::npos; at = got.find(text, at + 1)) n++;
    return n;
  };
  while (count() < want) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  // Also reached on a timeout, an error or a close, with whatever had come by then. Callers must
  // look for their text in the result, and its end may be in the middle of a reply.
  return got;
}

// Replies are held until whole, and never past the next read: requests sent together on a kept-alive
// connection are answered in order, and a client that waits for "100 Continue" before its body gets it.
TEST(WebDriverServerProcess, KeptAliveRepliesInOrderAndContinueBeforeTheBody) {
  Server server;
  ASSERT_GT(server.port(), 0) << server.log();
  int fd = connectTo(server.port());
  ASSERT_GE(fd, 0);
  // Both requests go out in one send, so the second is already waiting when the server reads the
  // first. Each reply starts with one "HTTP/1.1 ", so counting two of them shows that both were
  // answered.
  const std::string two = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(send(fd, two.data(), two.size(), MSG_NOSIGNAL), ssize_t(two.size()));
  std::string replies = readUntil(fd, "HTTP/1.1 ", 2, 10000);
  size_t ok = replies.find("HTTP/1.1 200"), missing = replies.find("HTTP/1.1 404");
  EXPECT_TRUE(ok != std::string::npos && missing != std::string::npos && ok < missing) << replies;
  EXPECT_NE(replies.find("\"ready\":true"), std::string::npos) << replies;

  const std::string body = "{\"capabilities\": {\"alwaysMatch\": {\"foo\": 1}}}";
  // Just the head is sent at first. A server that held back its "100 Continue" until it had a
  // reply to give would wait for the body while the client waits for permission, and neither would
  // move.
  const std::string head = "POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nExpect: "
                           "100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  // The end of the 404 reply may still be unread on this connection, so the text is searched for
  // anywhere in what arrives and not at its start.
  EXPECT_NE(readUntil(fd, "HTTP/1.1 100", 1, 10000).find("HTTP/1.1 100"), std::string::npos)
      << "no 100 Continue before the body";
  ASSERT_EQ(send(fd, body.data(), body.size(), MSG_NOSIGNAL), ssize_t(body.size()));
  std::string refused = readUntil(fd, "invalid argument", 1, 10000);
  EXPECT_NE(refused.find("HTTP/1.1 400"), std::string::npos) << refused;
  close(fd);
}

TEST(WebDriverServerProcess, AFloodOfHeadersIsCutAtTheRequestBudget) {
  Server server;
  ASSERT_GT(server.port(), 0) << server.log();
  const long before = peakKiB(server.pid());
  ASSERT_GT(before, 0);
  // 64 MiB of headers for one request, as fast as the server takes them: kept, they would cost it well
  // over a hundred megabytes; read within the budget of a request (9 MiB), they cost it that at most.
  int fd = connectTo(server.port());
  ASSERT_GE(fd, 0);
  // There is no blank line at the end, so the request is never complete and the server has to go
  // on reading headers.
  std::string start = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  EXPECT_GT(send(fd, start.data(), start.size(), MSG_NOSIGNAL), 0);
  std::string chunk;
  // Six-digit numbers keep the lines equal: 17 bytes of name and separator, 80 of filler and 2 of
  // line end make 99, so a chunk is 99,000 bytes and 64 MiB takes about 678 of them.
  for (int i = 0; i < 1000; ++i) chunk += "X-Filler-" + std::to_string(100000 + i) + ": " + std::string(80, 'f') + "\r\n";
  size_t sent = 0;
  while (sent < 64u * 1024 * 1024) {
    // MSG_NOSIGNAL matters here: the server is expected to close the connection during the loop,
    // and without the flag the next send would raise SIGPIPE and kill the whole test program.
    ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // the server ended the connection
    sent += size_t(n);
  }
  close(fd);
  EXPECT_LT(sent, 64u * 1024 * 1024) << "the server took every byte";
  EXPECT_TRUE(server.running());
  EXPECT_EQ(valueOf(server.get("/status"))["ready"], true);
  // The limit lies well above the 9 MiB budget, to leave room for what the allocator and the
  // status request add, and well below the hundred megabytes that keeping the headers would take.
  EXPECT_LT(peakKiB(server.pid()) - before, 40 * 1024 * kMemoryScale) << "kB before: " << before;
}

TEST(WebDriverSession, FindClickAndTheirErrors) {
  Server server;
  ASSERT_GT(server.port(), 0) << server.log();
  Session s(server);
  ASSERT_TRUE(s.ok()) << s.created.raw << server.log();
  EXPECT_EQ(valueOf(s.created)["capabilities"]["platformName"], "iOS");

  // Found by accessibility id and clicked: the app changed tabs.
  std::string settings = s.find("accessibility id", "tab.settings");
  ASSERT_FALSE(settings.empty());
  EXPECT_EQ(s.find("accessibility id", "tab.settings"), settings);  // one element, one reference
  Http click = s.post("/element/" + settings + "/click");
  EXPECT_EQ(click.status, 200) << click.raw;
  EXPECT_TRUE(valueOf(click).is_null());
  EXPECT_TRUE(selected(s, "tab.settings"));

  // By xpath on the page source; by id (its tag); by name (its label).
  EXPECT_FALSE(s.find("xpath", "//*[@name='settings.save']").empty());
  EXPECT_FALSE(s.find("id", "settings.save").empty());
  EXPECT_FALSE(s.find("name", "Save").empty());
  Http all = s.post("/elements", {{"using", "xpath"}, {"value", "//*[starts-with(@name, 'tab.')]"}});
  EXPECT_EQ(valueOf(all).size(), 5u) << all.raw;
  // The CSS forms clients send for their own by-id, by-name and by-class-name.
  const std::string save = s.find("accessibility id", "settings.save");
  ASSERT_FALSE(save.empty());
  // Compared with the reference found by accessibility id, which proves that the selector led to
  // the same element and not just to some element.
  EXPECT_EQ(s.find("css selector", "[id=\"settings.save\"]"), save);
  EXPECT_EQ(s.find("css selector", "[name=\"Save\"]"), save);
  EXPECT_FALSE(s.find("css selector", ".XCUIElementTypeButton").empty());
  expectError(s.post("/element", {{"using", "css selector"}, {"value", "div > a"}}), 400, "invalid selector");
  // The scripts clients send for an attribute and for displayedness.
  const J ref = {{kElement, save}};
  // The function in this script is empty, so "settings.save" cannot come from running it. The
  // endpoint has to recognise the script by its leading comment and answer from the element
  // itself.
  EXPECT_EQ(valueOf(s.post("/execute/sync", {{"script", "/* getAttribute */return (function(){}).apply(null, arguments);"},
                                             {"args", {ref, "name"}}})),
            "settings.save");
  EXPECT_EQ(valueOf(s.post("/execute/sync", {{"script", "/* isDisplayed */return (function(){}).apply(null, arguments);"},
                                             {"args", {ref}}})),
            true);
  EXPECT_EQ(valueOf(s.get("/element/" + save + "/displayed")), true);
  EXPECT_EQ(valueOf(s.get("/element/" + save + "/name")), "XCUIElementTypeButton");

  // The errors of finding.
  expectError(s.post("/element", {{"using", "accessibility id"}, {"value", "no.such.thing"}}), 404, "no such element");
  // Finding many and finding none is a success with an empty list; the single form above answers
  // the same search with an error.
  EXPECT_EQ(valueOf(s.post("/elements", {{"using", "accessibility id"}, {"value", "no.such.thing"}})), J::array());
  expectError(s.post("/element", {{"using", "xpath"}, {"value", "//*["}}), 400, "invalid selector");
  expectError(s.post("/element", {{"using", "link text"}, {"value", "a"}}), 400, "invalid argument");
  expectError(s.post("/element", {{"using", "accessibility id"}}), 400, "invalid argument");
  // Sent through request() because Session::post dumps a JSON value and so cannot send a broken
  // body.
  expectError(server.request("POST", "/session/" + s.id + "/element", "{\"using\": "), 400, "invalid argument");

  // Stale: Save is gone once the Contacts tab is in front.
  ASSERT_EQ(s.post("/element/" + s.find("accessibility id", "tab.contacts") + "/click").status, 200);
  // The message names the element by its accessibility id, as the reference alone would tell the
  // reader nothing. A reference that was not handed out, below, is "no such element" and not
  // stale.
  expectError(s.post("/element/" + save + "/click"), 404, "stale element reference", "settings.save");
  expectError(s.get("/element/" + save + "/rect"), 404, "stale element reference");
  expectError(s.post("/element/not-a-reference/click"), 404, "no such element");

  // Intercepted: the keyboard covers the New contact button.
  ASSERT_EQ(s.post("/element/" + s.find("accessibility id", "contacts.search") + "/value", {{"text", "Anna"}}).status, 200);
  ASSERT_TRUE(waitFor([&] { return s.agent("keyboard").value("up", false); }, 10));
  expectError(s.post("/element/" + s.find("accessibility id", "contacts.add") + "/click"), 400, "element click intercepted",
              "software keyboard");
  // The default given to value() is the answer that would fail the check: false where the keyboard
  // should be up, true where it should be down. A reply without the field thus cannot pass by
  // accident. Keep this when adding checks.
  EXPECT_TRUE(s.agent("keyboard").value("up", false));  // nothing was done
  ASSERT_EQ(s.post("/appium/device/hide_keyboard").status, 200);
  EXPECT_FALSE(s.agent("keyboard").value("up", true));

  // Not interactable: the detail screen's disabled Edit button.
  ASSERT_EQ(s.post("/timeouts", {{"implicit", 5000}}).status, 200);
  EXPECT_EQ(valueOf(s.get("/timeouts"))["implicit"], 5000);
  ASSERT_EQ(s.post("/element/" + s.find("accessibility id", "Anna Berg") + "/click").status, 200);
  // The detail screen is still being pushed after the click. The implicit wait of 5 s set above
  // lets this search go on until the button is there.
  std::string edit = s.find("accessibility id", "detail.edit");
  ASSERT_FALSE(edit.empty());
  EXPECT_EQ(valueOf(s.get("/element/" + edit + "/enabled")), false);
  expectError(s.post("/element/" + edit + "/click"), 400, "element not interactable", "disabled");
  EXPECT_EQ(s.settled("screen")["key"], "SampleApp.ContactDetailViewController");

  // What this endpoint does not do.
  expectError(s.post("/forward"), 500, "unsupported operation");
  // A command that exists but is not offered gives 500 "unsupported operation", which tells a
  // client more than the 404 for a path nobody knows. /back exists for POST, so DELETE on it is
  // 405.
  expectError(s.post("/execute/sync", {{"script", "return 1"}, {"args", J::array()}}), 500, "unsupported operation",
              "no JavaScript");
  expectError(s.post("/execute/sync", {{"script", "mobile: pinch"}, {"args", J::array()}}), 500, "unsupported operation");
  expectError(s.get("/nonsense"), 404, "unknown command");
  expectError(server.request("DELETE", "/session/" + s.id + "/back"), 405, "unknown method");
}

TEST(WebDriverSession, TypingBackAndDeepLinks) {
  Server server;
  ASSERT_GT(server.port(), 0) << server.log();
  Session s(server);
  ASSERT_TRUE(s.ok()) << s.created.raw << server.log();
  ASSERT_EQ(s.post("/element/" + s.find("accessibility id", "tab.settings") + "/click").status, 200);
  std::string name = s.find("accessibility id", "settings.name");
  ASSERT_FALSE(name.empty());
  // Returns the field's text as dumped JSON, so one string comparison covers the list and its
  // content. A field with no content entry gives "[]", which is how the cleared field reads.
  auto fieldText = [&] {
    for (const J& c : s.settled("affordances content").value("content", J::array()))
      if (c.value("at", "") == "settings.name") return c["text"].dump();
    return std::string("[]");
  };
  // Typing appends, as keys do; Backspace takes a character back; clear empties the field.
  ASSERT_EQ(s.post("/element/" + name + "/value", {{"text", "Zoe"}}).status, 200);
  EXPECT_EQ(fieldText(), "[\"Zoe\"]");
  // "Zoe" is still in the field, so the keys make "Zoe Qx" and the Backspace takes the x away
  // again, leaving "Zoe Q".
  ASSERT_EQ(s.post("/element/" + name + "/value", {{"text", " Qx\xee\x80\x83"}}).status, 200);  // U+E003
  EXPECT_EQ(fieldText(), "[\"Zoe Q\"]");
  EXPECT_EQ(valueOf(s.get("/element/" + name + "/text")), "Zoe Q");
  EXPECT_EQ(valueOf(s.get("/element/" + name + "/attribute/value")), "Zoe Q");
  ASSERT_EQ(s.post("/element/" + name + "/clear").status, 200);
  EXPECT_EQ(fieldText(), "[]");
  // Return ends the typing: the keyboard goes down.
  ASSERT_EQ(s.post("/element/" + name + "/value", {{"value", {"Ida", "\xee\x80\x87"}}}).status, 200);
  // The keys came in the older form, a list under "value" whose pieces are joined. The second
  // piece is U+E007, Enter, which ends the typing and adds no character to the text.
  EXPECT_EQ(fieldText(), "[\"Ida\"]");
  EXPECT_FALSE(s.agent("keyboard").value("up", true));
  // The same button gives two different errors: keys sent to something that takes none are
  // "element not interactable", while clearing it is "invalid element state", as the standard
  // separates them.
  expectError(s.post("/element/" + s.find("accessibility id", "settings.save") + "/value", {{"text", "x"}}), 400,
              "element not interactable");
  expectError(s.post("/element/" + s.find("accessibility id", "settings.save") + "/clear"), 400, "invalid element state");
  expectError(s.post("/element/" + name + "/value", {{"text", "\xee\x80\x8c"}}), 500, "unsupported operation");  // Escape

  // Back from a pushed screen; a first screen stays where it is.
  ASSERT_EQ(s.post("/element/" + s.find("accessibility id", "tab.contacts") + "/click").status, 200);
  ASSERT_EQ(s.post("/url", {{"url", "sample://contact/3"}}).status, 200);
  EXPECT_EQ(s.settled("screen")["key"], "SampleApp.ContactDetailViewController");
  EXPECT_EQ(valueOf(s.get("/title")), "SampleApp.ContactDetailViewController");
  ASSERT_EQ(s.post("/back").status, 200);
  EXPECT_EQ(s.settled("screen")["key"], "SampleApp.ContactsViewController");
  // With nothing left to go back to, the command still succeeds and the screen stays the same, as
  // a browser does at the start of its history.
  EXPECT_EQ(s.post("/back").status, 200);
  EXPECT_EQ(s.settled("screen")["key"], "SampleApp.ContactsViewController");
  expectError(s.post("/url", {{"url", "nowhere://x"}}), 400, "invalid argument", "no URL scheme");
  expectError(s.post("/url", {{"url", 3}}), 400, "invalid argument");

  // The window is the screen, in points.
  J rect = valueOf(s.get("/window/rect"));
  EXPECT_EQ(rect, (J{{"x", 0}, {"y", 0}, {"width", 390}, {"height", 844}})) << rect.dump();
}

TEST(WebDriverSession, AlertOfTheRowMenu) {
  Server server;
  ASSERT_GT(server.port(), 0) << server.log();
  Session s(server);
  ASSERT_TRUE(s.ok()) << s.created.raw << server.log();
  expectError(s.get("/alert/text"), 404, "no such alert");
  expectError(s.post("/alert/accept"), 404, "no such alert");
  // Presses for 800 ms on the named row and then waits until the agent reports something in front,
  // because the menu may appear after the actions command has returned. The element is looked up
  // on each call, since the row must be on the screen at that moment.
  auto longPress = [&](const std::string& name) {
    std::string row = s.find("accessibility id", name);
    J actions = {{"actions", {finger({moveTo(row), down(), pause(800), up()})}}};
    Http h = s.post("/actions", actions);
    EXPECT_EQ(h.status, 200) << h.raw;
    EXPECT_TRUE(waitFor([&] { return s.agent("affordances").value("front", J()).is_object(); }, 10));
  };
  // Found before the menu opens and used again while it is up, so the second answer shows a change
  // in what is displayed and not in what can be found.
  const std::string anna = s.find("accessibility id", "Anna Berg");
  EXPECT_EQ(valueOf(s.get("/element/" + anna + "/displayed")), true);
  longPress("Ben Berg");
  EXPECT_EQ(valueOf(s.get("/alert/text")), "Ben Berg");
  // The list under the menu is in the page source, and none of it is displayed.
  EXPECT_EQ(valueOf(s.get("/element/" + anna + "/displayed")), false);
  ASSERT_EQ(s.post("/alert/accept").status, 200);
  // The default J(1) is not null, so a reply without "front" does not count as a closed menu.
  // longPress uses J() for the opposite reason: a missing "front" must not look like an open one.
  EXPECT_TRUE(waitFor([&] { return s.settled("affordances").value("front", J(1)).is_null(); }, 10));
  EXPECT_TRUE(holds(s.agent("affordances content"), "Calling Ben Berg"));

  longPress("Clara Berg");
  ASSERT_EQ(s.post("/alert/dismiss").status, 200);
  EXPECT_TRUE(waitFor([&] { return s.settled("affordances").value("front", J(1)).is_null(); }, 10));
  EXPECT_TRUE(holds(s.agent("affordances content"), "Menu closed"));
  ASSERT_EQ(s.post("/actions", {{"actions", J::array()}}).status, 200);
  EXPECT_EQ(server.request("DELETE", "/session/" + s.id + "/actions").status, 200);
}

TEST(WebDriverSession, ActionsAsTapAndSwipe) {
  Server server;
  ASSERT_GT(server.port(), 0) << server.log();
  Session s(server);
  ASSERT_TRUE(s.ok()) << s.created.raw << server.log();
  // A tap at the place of the Settings tab, by viewport coordinates.
  J r = valueOf(s.get("/element/" + s.find("accessibility id", "tab.settings") + "/rect"));
  ASSERT_TRUE(r.is_object()) << r.dump();
  // The rectangle is in points, the same unit as viewport coordinates, so its middle can go
  // straight into the action.
  double x = r["x"].get<double>() + r["width"].get<double>() / 2, y = r["y"].get<double>() + r["height"].get<double>() / 2;
  Http tap = s.post("/actions", {{"actions", {finger({move(x, y), down(), pause(50), up()})}}});
  EXPECT_EQ(tap.status, 200) << tap.raw;
  EXPECT_TRUE(selected(s, "tab.settings"));
  ASSERT_EQ(s.post("/element/" + s.find("accessibility id", "tab.contacts") + "/click").status, 200);

  // A swipe up over the list scrolls it: a row moves up by about the finger's way (600 pixels).
  double before = topOf(s, "Greta Berg");
  // Far enough down that the row is still on the screen after moving up by 600. Otherwise topOf
  // could return -1, and the distance would mean nothing.
  ASSERT_GT(before, 1000);
  // From y = 600 to 400 is 200 points. The screen has 3 pixels to a point (1170 by 2532 against
  // 390 by 844) and topOf measures in pixels, hence the 600 expected below.
  Http swipe = s.post("/actions", {{"actions", {finger({move(200, 600), down(), move(200, 400, 300), up()})}}});
  EXPECT_EQ(swipe.status, 200) << swipe.raw;
  double after = topOf(s, "Greta Berg");
  EXPECT_GT(after, 0);
  EXPECT_NEAR(after, before - 600, 60) << before << " → " << after;

  // A wheel over the list scrolls the list, by its distance in points.
  before = topOf(s, "Greta Berg");
  Http wheel = s.post("/actions", {{"actions", {{{"type", "wheel"}, {"id", "w"},
                                                 {"actions", J::array({J{{"type", "scroll"}, {"x", 200}, {"y", 600},
                                                                         {"deltaX", 0}, {"deltaY", 100}}})}}}}});
  EXPECT_EQ(wheel.status, 200) << wheel.raw;
  // 100 points of wheel are 300 pixels. The tolerance is 2 pixels, not the 60 of the swipe,
  // because a wheel asks for an exact distance.
  EXPECT_NEAR(topOf(s, "Greta Berg"), before - 300, 2);

  // A tap at the middle of the button that floats over the list presses the button, not the row under it.
  J add = valueOf(s.get("/element/" + s.find("accessibility id", "contacts.add") + "/rect"));
  ASSERT_TRUE(add.is_object()) << add.dump();
  Http tapAdd = s.post("/execute/sync", {{"script", "mobile: tap"},
                                         {"args", {{{"x", add["x"].get<double>() + add["width"].get<double>() / 2},
                                                    {"y", add["y"].get<double>() + add["height"].get<double>() / 2}}}}});
  EXPECT_EQ(tapAdd.status, 200) << tapAdd.raw;
  EXPECT_TRUE(waitFor([&] { return s.settled("affordances").value("front", J()).is_object(); }, 10));
  EXPECT_EQ(s.post("/back").status, 200);

  // A second finger, a place off the screen, a finger left down.
  expectError(s.post("/actions", {{"actions", {finger({move(10, 10), down(), up()}), finger({move(20, 20), down(), up()}, "touch", "f2")}}}),
              500, "unsupported operation", "one finger");
  // The window is 844 points high, so y = 5000 is outside it. A plan can be made for this place,
  // and the refusal comes when it is carried out.
  expectError(s.post("/actions", {{"actions", {finger({move(200, 5000), down(), up()})}}}), 500, "move target out of bounds");
  expectError(s.post("/actions", {{"actions", {finger({move(10, 10), down()})}}}), 500, "unsupported operation");
  expectError(s.post("/actions", {{"actions", "tap"}}), 400, "invalid argument");
}

TEST(WebDriverSession, ScrollToARowLeavesItWhereItCanBeTapped) {
  Server server;
  ASSERT_GT(server.port(), 0) << server.log();
  Session s(server);
  ASSERT_TRUE(s.ok()) << s.created.raw << server.log();
  // From 200 points down the list, a page at a time would stop with the row under the tab bar.
  Http swipe = s.post("/actions", {{"actions", {finger({move(200, 600), down(), move(200, 400, 300), up()})}}});
  ASSERT_EQ(swipe.status, 200) << swipe.raw;
  Http far = s.post("/execute/sync", {{"script", "mobile: scroll"}, {"args", {{{"name", "Mia Fischer"}}}}});
  EXPECT_EQ(far.status, 200) << far.raw;
  const J reading = s.settled("affordances");
  const J* mia = entry(reading, "Mia Fischer");
  ASSERT_TRUE(mia);
  // The defaults describe an ordinary visible row, so an entry that leaves these fields out
  // passes, and just an explicit "not on screen" or "covered" fails. The click below then proves
  // it by opening the contact.
  EXPECT_TRUE(mia->value("on_screen", true) && !mia->value("covered", false)) << mia->dump();
  EXPECT_EQ(s.post("/element/" + s.find("accessibility id", "Mia Fischer") + "/click").status, 200);
  EXPECT_EQ(s.settled("screen")["key"], "SampleApp.ContactDetailViewController");
}

TEST(WebDriverSession, MobileCommandsSourceAndScreenshots) {
  Server server;
  ASSERT_GT(server.port(), 0) << server.log();
  Session s(server);
  ASSERT_TRUE(s.ok()) << s.created.raw << server.log();
  // Sends one argument object, wrapped in the list that the command expects. atom below passes its
  // arguments as the list itself, because those scripts take an element and a name side by side.
  auto run = [&](const std::string& script, J args) { return s.post("/execute/sync", {{"script", script}, {"args", {args}}}); };

  // The displayedness and attribute scripts of client bindings, beyond what finding shows: a row under the
  // tab bar is not displayed, an attribute the node lacks is null, and a script without its element or name
  // is refused.
  const J settingsTab = {{kElement, s.find("accessibility id", "tab.settings")}};
  auto atom = [&](const std::string& name, J args) {
    return s.post("/execute/sync", {{"script", "/* " + name + " */return (function(){}).apply(null, arguments);"}, {"args", args}});
  };
  EXPECT_EQ(valueOf(atom("isDisplayed", {{{kElement, s.find("accessibility id", "Karla Berg")}}})), false);
  EXPECT_TRUE(valueOf(atom("getAttribute", {settingsTab, "nonesuch"})).is_null());
  expectError(atom("getAttribute", {settingsTab}), 400, "invalid argument");
  expectError(atom("isDisplayed", J::array()), 400, "invalid argument");

  // mobile: scroll down by a quarter of the list's visible height (2103 pixels), then to a contact far
  // below, then back up to the first.
  double before = topOf(s, "Greta Berg");
  ASSERT_GT(before, 1000);
  EXPECT_EQ(run("mobile: scroll", {{"direction", "down"}, {"distance", 0.25}}).status, 200);
  // A quarter of 2103 pixels is 525.75, which rounds to 526. The start above 1000 keeps the row on
  // the screen for the second measurement.
  EXPECT_NEAR(topOf(s, "Greta Berg"), before - 526, 2);
  Http far = run("mobile: scroll", {{"name", "Mia Fischer"}});
  EXPECT_EQ(far.status, 200) << far.raw;
  const J reading = s.settled("affordances");
  const J* mia = entry(reading, "Mia Fischer");
  ASSERT_TRUE(mia);
  EXPECT_FALSE(mia->value("on_screen", true) == false);
  // Written without the blank after the colon, which is accepted as well. The direction is needed
  // because the first contact now lies above the visible part.
  EXPECT_EQ(run("mobile:scroll", {{"name", "Anna Berg"}, {"direction", "up"}}).status, 200);
  EXPECT_GT(topOf(s, "Anna Berg"), 0);
  expectError(run("mobile: scroll", {{"name", "Nobody Anywhere"}}), 404, "no such element");
  expectError(run("mobile: scroll", {{"direction", "sideways"}}), 400, "invalid argument");

  // mobile: the agent's own command, and the app's information.
  J ping = valueOf(run("quobel: command", {{"line", "ping"}}));
  EXPECT_EQ(ping["ok"], true);
  J info = valueOf(run("mobile: activeAppInfo", J::object()));
  // The same process id as the one the agent gives for itself, so the information is about this
  // session's app.
  EXPECT_EQ(info["pid"], ping["pid"]);
  EXPECT_EQ(info["bundleId"], "com.quobel.sample");

  // The page source names the elements the agent reads.
  Http source = s.get("/source");
  ASSERT_EQ(source.status, 200);
  EXPECT_NE(valueOf(source).get<std::string>().find("name=\"tab.settings\""), std::string::npos);

  // Screenshots are PNGs of the screen and of an element, in pixels.
  auto png = [](const Http& h) {
    // A small base64 decoder. Each character adds 6 bits, and once 8 are there the oldest 8 become
    // a byte: "iV" is 34 and 21, so 34 * 64 + 21 = 2197, and shifted right by 4 that is 137, the
    // first byte of a PNG.
    std::string text = valueOf(h).is_string() ? valueOf(h).get<std::string>() : "";
    std::string bytes;
    int bits = 0, value = 0;
    for (char c : text) {
      const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      const char* at = std::strchr(digits, c);
      // The padding "=" is not among the digits and ends the loop. The zero character needs its
      // own test because strchr finds it too, at the end of the string.
      if (!at || c == '\0') break;
      value = (value << 6) | int(at - digits);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes += char((value >> bits) & 0xFF);
      }
    }
    return bytes;
  };
  auto size = [](const std::string& bytes) {
    // After the 8-byte signature come 4 bytes of length and 4 of type, so the width stands at byte
    // 16 and the height at 20, both with the highest byte first. The casts to uint8_t keep bytes
    // above 127 from turning negative. -1, -1 means the bytes are no PNG.
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::pair<long, long>{-1, -1};
    auto be = [&](size_t at) {
      return (long(uint8_t(bytes[at])) << 24) | (long(uint8_t(bytes[at + 1])) << 16) | (long(uint8_t(bytes[at + 2])) << 8) |
             long(uint8_t(bytes[at + 3]));
    };
    return std::pair<long, long>{be(16), be(20)};
  };
  EXPECT_EQ(size(png(s.get("/screenshot"))), (std::pair<long, long>{1170, 2532}));
  // Five tabs share the width, so one is 1170 / 5 = 234 pixels wide.
  EXPECT_EQ(size(png(s.get("/element/" + s.find("accessibility id", "tab.settings") + "/screenshot"))),
            (std::pair<long, long>{234, 147}));
}

TEST(WebDriverSession, TwoSessionsEachTheirOwnAppEndedWithTheSession) {
  Server server;
  ASSERT_GT(server.port(), 0) << server.log();
  // Session cannot be copied and is built inside the threads, so pointers hold the results. Each
  // thread writes a pointer of its own, and both are joined before either is read.
  std::unique_ptr<Session> a, b;
  std::thread startA([&] { a = std::make_unique<Session>(server); });
  std::thread startB([&] { b = std::make_unique<Session>(server); });
  startA.join();
  startB.join();
  ASSERT_TRUE(a->ok()) << a->created.raw;
  ASSERT_TRUE(b->ok()) << b->created.raw;
  EXPECT_NE(a->socket, b->socket);
  long long pidA = a->agent("ping").value("pid", 0LL), pidB = b->agent("ping").value("pid", 0LL);
  EXPECT_GT(pidA, 0);
  EXPECT_NE(pidA, pidB);

  // Each drives its own app.
  ASSERT_EQ(a->post("/element/" + a->find("accessibility id", "tab.settings") + "/click").status, 200);
  EXPECT_TRUE(selected(*a, "tab.settings"));
  // b has had no command yet, so it must still show its first tab. If both sessions drove one app,
  // it would show Settings here.
  EXPECT_TRUE(selected(*b, "tab.contacts"));

  // Ending a session ends its app, and only its app.
  const std::string endedId = a->id;
  Http ended = server.request("DELETE", "/session/" + endedId);
  EXPECT_EQ(ended.status, 200) << ended.raw;
  EXPECT_TRUE(valueOf(ended).is_null());
  // The session is already gone, so its destructor must not try to end it a second time.
  a->id.clear();
  // A process that has ended but was not waited for keeps its entry in /proc, so this also checks
  // that the server collects its child and leaves no zombie.
  EXPECT_TRUE(waitFor([&] { return access(("/proc/" + std::to_string(pidA)).c_str(), F_OK) != 0; }, 10));
  EXPECT_EQ(b->agent("ping").value("ok", false), true);
  expectError(server.get("/session/" + endedId + "/source"), 404, "invalid session id");

  // An app attached by its socket stays when its session ends.
  qbtest::AgentProcess app;
  ASSERT_TRUE(app.ready()) << app.log();
  {
    Session attached(server, {{"capabilities", {{"alwaysMatch", {{"quobel:socket", app.socket()}}}}}});
    ASSERT_TRUE(attached.ok()) << attached.created.raw;
    ASSERT_EQ(attached.post("/element/" + attached.find("accessibility id", "tab.settings") + "/click").status, 200);
  }
  EXPECT_EQ(app.send("ping").value("ok", false), true);
  // Sessions are bounded: with b and fifteen attached, sixteen run, and the next waits until one ends.
  {
    std::vector<std::unique_ptr<Session>> more;
    const J attach = {{"capabilities", {{"alwaysMatch", {{"quobel:socket", app.socket()}}}}}};
    for (int i = 0; i < 15; ++i) {
      more.push_back(std::make_unique<Session>(server, attach));
      ASSERT_TRUE(more.back()->ok()) << i << " " << more.back()->created.raw;
    }
    expectError(server.post("/session", attach), 500, "session not created", "runs at most 16");
    // Destroying the last Session sends its DELETE before pop_back returns, so a place is free
    // when the next line asks for one.
    more.pop_back();
    Session seventeenth(server, attach);
    EXPECT_TRUE(seventeenth.ok()) << seventeenth.created.raw;
  }
  Http none = server.post("/session", {{"capabilities", {{"alwaysMatch", {{"quobel:socket", "/tmp/no-such-agent.sock"}}}}}});
  expectError(none, 500, "session not created", "no agent answers");
}

TEST(WebDriverSession, AnAppThatExitsAtOnceIsNoSessionAndSaysWhy) {
  // The shell runs the app here, with a library that does no harm preloaded in the agent's place.
  Dl_info info{};
  // dladdr gives the path of the library that holds getpid, so no path has to be written down for
  // one system or another. Unlike most C calls, it returns 0 on failure.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&getpid), &info), 0);
  Server server({}, {{"QUOBEL_AGENT_LIB", info.dli_fname}});
  ASSERT_GT(server.port(), 0) << server.log();
  qbtest::TempDir dir;
  const std::string exits = dir.path + "/exits.sh";
  // The stream must be closed before the server runs the script: Linux refuses to execute a file
  // that is still open for writing. As an unnamed temporary it is closed when this statement ends.
  std::ofstream(exits) << "#!/bin/sh\necho 'no screen to draw on' >&2\nexit 3\n";
  chmod(exits.c_str(), 0755);
  Http refused = server.post("/session", {{"capabilities", {{"alwaysMatch", {{"appium:app", exits}}}}}});
  expectError(refused, 500, "session not created", "exited with status 3 before its agent answered");
  EXPECT_NE(refused.raw.find("its last output: no screen to draw on"), std::string::npos) << refused.raw;
  // The failed start must not keep one of the limited session places, so the count of sessions is
  // back at 0.
  EXPECT_NE(valueOf(server.get("/status"))["message"].get<std::string>().find("ready: 0 of"), std::string::npos);
}

TEST(WebDriverSession, AnIdleSessionEndsAfterItsNewCommandTimeout) {
  Server server;
  ASSERT_GT(server.port(), 0) << server.log();
  Session s(server, sampleCaps({{"appium:newCommandTimeout", 1}}));
  ASSERT_TRUE(s.ok()) << s.created.raw;
  // Asked for now, because after the session has ended there is no agent left to tell which
  // process to look for.
  long long pid = s.agent("ping").value("pid", 0LL);
  ASSERT_GT(pid, 0);
  // A command longer than the limit keeps it: the implicit wait of a find that finds nothing.
  ASSERT_EQ(s.post("/timeouts", {{"implicit", 2500}}).status, 200);
  // The search goes on for 2.5 s, longer than the idle limit of 1 s. The command after it succeeds
  // just if time spent inside a command does not count as idle.
  expectError(s.post("/element", {{"using", "accessibility id"}, {"value", "no.such.thing"}}), 404, "no such element");
  EXPECT_EQ(s.get("/timeouts").status, 200);
  // Then no command for longer than a second (asking for the session's capabilities is none): the
  // session and its app end.
  EXPECT_TRUE(waitFor([&] { return errorOf(server.get("/session/" + s.id)) == "invalid session id"; }, 10));
  expectError(s.get("/timeouts"), 404, "invalid session id");
  EXPECT_TRUE(waitFor([&] { return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0; }, 10));
  s.id.clear();
}

TEST(WebDriverSession, TheServersEndEndsTheAppsOfItsSessions) {
  // Held by pointer so that the server can be ended in the middle of the test, before the Session
  // that refers to it goes out of scope.
  auto server = std::make_unique<Server>();
  ASSERT_GT(server->port(), 0) << server->log();
  Session s(*server);
  ASSERT_TRUE(s.ok()) << s.created.raw;
  long long pid = s.agent("ping").value("pid", 0LL);
  ASSERT_GT(pid, 0);
  s.id.clear();  // the session is left open: the server's end is to end its app
  // From here on the reference inside s points to a destroyed Server. Its destructor does not
  // touch that reference, because id was cleared above; the order of these two lines matters.
  server.reset();
  EXPECT_TRUE(waitFor([&] { return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0; }, 10));
}

}  // namespace
