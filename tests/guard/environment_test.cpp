// The UI environment guards: system sheets, web loads and refused
// connections, the keyboard kept down, accessibility and animations; the
// process-wide switches in child processes and in the sample app.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "core/env.h"
#include "core/hooks.h"
#include "guard/environment.h"
#include "health/keyboard.h"
#include "sim/frameworks.h"
#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/ui/toolkit.h"
#include "support/agent_process.h"
#include "support/hook_count.h"
#include "support/child_process.h"
#include "support/dispatch.h"
#include "support/scenes.h"

namespace {

using sim::send;

int64_t hook(const std::string& key) { return qbtest::hookCount(key); }

sim::Id url(const std::string& text) { return send(sim::classObject(sim::classNamed("NSURL")), "URLWithString:", {text}).asObject(); }
sim::Id request(const std::string& text) {
  return send(sim::classObject(sim::classNamed("NSURLRequest")), "requestWithURL:", {url(text)}).asObject();
}
// The framework is loaded first, because the view is created by class name and the class has to be
// registered by then.
sim::Id webView() {
  sim::loadFramework("WebKit");
  return sim::ui::createView("WKWebView", sim::Rect{{0, 0}, {300, 300}});
}
sim::Id browser(const std::string& text) {
  sim::loadFramework("SafariServices");
  return send(sim::makeObject("SFSafariViewController"), "initWithURL:configuration:", {url(text), sim::Value()}).asObject();
}

TEST(SystemSheet, TrackedWhileTheSystemsSheetIsUp) {
  auto scene = qbtest::sheetScene();  // the app's own sheet is no system sheet
  ASSERT_TRUE(qbtest::settleTransitions());
  EXPECT_GT(hook("vc_appear"), 0);
  EXPECT_EQ(qbtest::dispatch("system_sheet"), (QBJson{{"ok", true}, {"shown", false}}));

  sim::registerClass("TestSystemShareSheet", "UIViewController");
  ASSERT_TRUE(sim::presentSystemSheet("TestSystemShareSheet"));
  // The sheet is noticed while the loop runs, so the test waits up to 3 seconds instead of reading
  // the state at once.
  ASSERT_TRUE(sim::runLoopUntil([] { return QBSystemSheetUp(); }, 3));
  EXPECT_EQ(hook("system_sheet"), 1);
  QBJson reply = qbtest::dispatch("system_sheet");
  EXPECT_EQ(reply["shown"], true);
  EXPECT_EQ(reply["class"], "TestSystemShareSheet");
  EXPECT_GE(reply["up_s"].get<double>(), 0.0);
  EXPECT_LT(reply["up_s"].get<double>(), 5.0);

  sim::dismissSystemSheet();
  ASSERT_TRUE(sim::runLoopUntil([] { return !QBSystemSheetUp(); }, 3));
  EXPECT_EQ(qbtest::dispatch("system_sheet"), (QBJson{{"ok", true}, {"shown", false}}));
  // A negative time means no sheet, which keeps it distinct from a sheet that has been up for 0
  // seconds.
  EXPECT_LT(QBSystemSheetUpFor(), 0);
  EXPECT_EQ(QBSystemSheetClass(), "");
}

TEST(WebGuard, LoadsAreListedAndReachWebKit) {
  sim::Id web = webView();
  EXPECT_EQ(hook("webkit_guard"), 1);
  // The guard lists this scheme in small letters, while WebKit must get the address as the app
  // wrote it.
  EXPECT_TRUE(send(web, "loadRequest:", {request("HTTPS://help.example.com/faq")}).asObject());
  send(web, "loadHTMLString:baseURL:", {"<p>hi</p>", url("https://base.test/")});
  sim::Id b = browser("https://shop.test/terms");
  EXPECT_EQ(hook("safari_guard"), 1);
  EXPECT_EQ(send(send(b, "URL").asObject(), "absoluteString").asString(), "https://shop.test/terms");
  // The Safari page is not among the web view's loads; the guard's list below holds all three.
  EXPECT_EQ(sim::webLoads(), (std::vector<std::string>{"request HTTPS://help.example.com/faq", "html https://base.test/"}));
  QBJson state = qbtest::dispatch("guard");
  EXPECT_EQ(state, QBJson::parse(R"({"ok": true, "mock_all": false, "blocked": [], "web_loads": [
      {"scheme": "https", "host": "help.example.com", "blocked": 0},
      {"html": true, "host": "base.test", "blocked": false},
      {"safari": true, "host": "shop.test", "blocked": false}], "more": false})"))
      << state.dump();
}

TEST(WebGuard, ListsStopAt500) {
  sim::Id web = webView();
  // Starts from what is already listed, so earlier loads do no harm. With 3 listed and 2 seen by
  // WebKit, the loop sends 498 more: 501 loads for a list that stops at 500, and 2 + 501 - 3 = 500
  // seen.
  size_t loads = QBGuardState()["web_loads"].size(), seen = sim::webLoads().size();
  for (size_t i = loads; i < 501; i++) send(web, "loadRequest:", {request("about:blank")});
  QBJson state = QBGuardState();
  EXPECT_EQ(state["web_loads"].size(), 500u);
  EXPECT_EQ(state["more"], true);
  EXPECT_EQ(sim::webLoads().size(), seen + 501 - loads);  // every load went through
}

TEST(Accessibility, SwitchedOnAtLoad) {
  EXPECT_EQ(hook("ax_on"), 1);
  EXPECT_EQ(hook("ax_missing"), 0);
  EXPECT_TRUE(sim::applicationAccessibilityEnabled());
}

TEST(KeyboardGuard, OffWithoutTheSwitch) {
  auto scene = qbtest::navigationScene();
  EXPECT_EQ(hook("soft_keyboard_off"), 0);
  QBKeepKeyboardDown((*scene)["email"]);
  // Without the switch the call must leave the input view nil, so that the field keeps the system
  // keyboard.
  EXPECT_FALSE(send((*scene)["email"], "inputView").asObject());
  EXPECT_EQ(hook("soft_keyboard_kept_down"), 0);
}

// --- children -------------------------------------------------------------------------------

#define CHILD_ONLY() \
  if (qbtest::childCase().empty()) GTEST_SKIP() << "runs in a child process"

// Runs one case in a process whose environment the parent has set, and a failed check reaches the
// parent through the exit status. Without a case name, as in a plain run, the test is skipped.
TEST(GuardChild, Case) {
  CHILD_ONLY();
  std::string c = qbtest::childCase();
  if (c == "mock_all") {
    ASSERT_TRUE(QBMockAll());
    sim::Id web = webView();
    // A refused load returns nil and never reaches WebKit's list below, while a file address
    // passes.
    EXPECT_FALSE(send(web, "loadRequest:", {request("https://tracker.test/pixel")}).asObject());
    EXPECT_TRUE(send(web, "loadRequest:", {request("file:///tmp/help.html")}).asObject());
    send(web, "loadHTMLString:baseURL:", {"<p>hi</p>", url("https://base.test/")});
    sim::Id b = browser("https://shop.test/terms");
    // The Safari controller is still made, but with a replacement address; the guard's list keeps
    // the host the app asked for.
    EXPECT_EQ(send(send(b, "URL").asObject(), "absoluteString").asString(), "http://127.0.0.1:9/blocked-by-the-capture");
    // The HTML text still loads with its base address taken away, hence nothing after "html ".
    EXPECT_EQ(sim::webLoads(), (std::vector<std::string>{"request file:///tmp/help.html", "html "}));
    // In request entries "blocked" is a number, in HTML and Safari entries a boolean, and the
    // comparison tells 1 from true.
    EXPECT_EQ(QBGuardState(), QBJson::parse(R"({"ok": true, "mock_all": true, "blocked": [], "web_loads": [
        {"scheme": "https", "host": "tracker.test", "blocked": 1},
        {"scheme": "file", "host": "", "blocked": 0},
        {"html": true, "host": "base.test", "blocked": false},
        {"safari": true, "host": "shop.test", "blocked": true}], "more": false})"));
  } else if (c == "keyboard_off") {
    EXPECT_EQ(hook("soft_keyboard_off"), 1);
    auto scene = qbtest::navigationScene();
    sim::Id own = sim::ui::createView("UIView", sim::Rect{{0, 0}, {320, 200}});
    // Set before the field takes the focus, so the guard meets a field that already has an input
    // view.
    send((*scene)["password"], "setInputView:", {own});
    // The email field takes the focus twice, so the count of 1 below shows that its view is not
    // replaced a second time.
    for (const char* name : {"email", "password", "email"}) ASSERT_TRUE(send((*scene)[name], "becomeFirstResponder").asBool());
    // The condition never holds, so the loop runs for the full half second and late work is done
    // before the counts are read.
    sim::runLoopUntil([] { return false; }, 0.5);
    // Once per field without an input view; the password field keeps its own.
    EXPECT_EQ(hook("soft_keyboard_kept_down"), 1);
    EXPECT_EQ(send((*scene)["password"], "inputView").asObject(), own);
    sim::Id empty = send((*scene)["email"], "inputView").asObject();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->isa()->name(), "QBEmptyInputView");
    EXPECT_EQ(send(empty, "intrinsicContentSize").asSize(), (sim::Size{0, 0}));
    ASSERT_TRUE(QBKeyboardEnd());
    EXPECT_EQ(QBKeyboardEnd()->size.height, 0);  // no keyboard covers the screen
  } else if (c == "no_accessibility") {
    EXPECT_EQ(hook("ax_missing"), 1);
    EXPECT_EQ(hook("ax_on"), 0);
    EXPECT_FALSE(sim::applicationAccessibilityEnabled());
  } else {
    // A case name with no branch must fail, or the parent would take an empty run for a pass.
    FAIL() << "unknown case " << c;
  }
}

TEST(GuardSwitches, InChildProcesses) {
  const std::pair<const char*, std::map<std::string, std::string>> cases[] = {
      {"mock_all", {{"QUOBEL_MOCK_ALL", "1"}}},
      {"keyboard_off", {{"QUOBEL_SOFT_KEYBOARD", "off"}}},
      {"no_accessibility", {{"SIM_ACCESSIBILITY_LIB", "0"}}},
  };
  for (const auto& [name, env] : cases) {
    SCOPED_TRACE(name);
    qbtest::ChildCaseRun run = qbtest::runChildCase("GuardChild.Case", name, env, 30);
    ASSERT_TRUE(run.finished);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first; a child
    // killed by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  }
}

TEST(Animations, OffOnlyWithTheSwitch) {
  // Only the exact text "off" counts: with a trailing blank, or with "0", animations stay on.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"off", "off", false}, {"off with a blank", "off ", true}, {"0", "0", true}, {"unset", nullptr, true}};
  for (const auto& [name, value, on] : cases) {
    SCOPED_TRACE(name);
    std::map<std::string, std::string> env;
    // A null value stands for an unset variable and is left out, since a std::string cannot be
    // made from null.
    if (value) env["QUOBEL_ANIMATIONS"] = value;
    qbtest::AgentProcess app(env);
    ASSERT_TRUE(app.ready()) << app.log();
    QBJson ping = app.send("ping");
    EXPECT_EQ(ping["animations"], on);
    // While animations are on the hook must be missing from the reply, not merely 0.
    EXPECT_EQ(ping["hooks"].contains("animations_off"), !on);
    EXPECT_EQ(ping["hooks"]["ax_on"], 1);
  }
}

}  // namespace

namespace {

// The sample app asks for the location, the camera and notifications and
// opens its help page: "ping" names the requests the system has not
// answered, and "guard" the page.
TEST(SampleAppGuards, PromptsAndHelpPage) {
  qbtest::AgentProcess app(
      std::map<std::string, std::string>{{"SAMPLE_OPEN", "settings"}, {"SAMPLE_ASK_AT_START", "location,camera,notifications,help"}});
  ASSERT_TRUE(app.ready()) << app.log();
  QBJson ping;
  ASSERT_TRUE(qbtest::waitFor([&] {
    // Each try overwrites the outer reply, so the checks below read the one that met the
    // condition.
    ping = app.send("ping");
    return ping["requested"].size() == 3;
  }, 10)) << ping.dump();
  // Arrays compare in order, so the order is checked as well: the setting lists location, camera,
  // notifications, and the reply gives them the other way round.
  EXPECT_EQ(ping["requested"], QBJson::parse(R"(["notifications", "camera", "location"])"));
  // All three are requested, but camera and location never enter "asking", which is kept for
  // notifications and tracking.
  EXPECT_EQ(ping["asking"], QBJson::parse(R"(["notifications"])"));
  EXPECT_EQ(ping["active"], false);  // the system's prompts are up
  EXPECT_EQ(ping["resigned"], 1);
  for (const char* key : {"camera_asked", "location_asked", "notifications_asked", "AVCaptureDevice_watch", "safari_guard"})
    EXPECT_EQ(ping["hooks"][key], 1) << key;
  EXPECT_EQ(ping["hooks"]["CLLocationManager_watch"], 2);
  QBJson guard = app.send("guard");
  EXPECT_EQ(guard["web_loads"], QBJson::parse(R"([{"safari": true, "host": "help.sample.test", "blocked": false}])"));
}

}  // namespace
