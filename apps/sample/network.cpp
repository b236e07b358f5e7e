// The network screen: loads the contacts feed, an avatar, the same feed
// gzip- and brotli-encoded, and the feed at the address a driver patches
// (/contacts?feed=patched) from SAMPLE_BASE_URL with the shared session, and
// shows what arrived. "Reload" loads them again. Launched offline
// (QUOBEL_OFFLINE=1 or SAMPLE_OFFLINE=1), it says so and each row shows the
// error the app received. The "Offline mode" switch starts the app again on
// this screen with offline mode turned on or off.
#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "sample.h"
#include "sim/loop.h"
#include "sim/process.h"
#include "sim/url.h"

namespace sample {

namespace {

// The labels below the status line, by their state key and identifier.
struct Row {
  const char* key;
  const char* ident;
};
constexpr Row kRows[] = {{"contacts", "network.contacts"},
                         {"avatar", "network.avatar"},
                         {"gzip", "network.gzip"},
                         {"brotli", "network.brotli"},
                         {"patched", "network.patched"}};

bool launchedOffline() {
  for (const char* name : {"QUOBEL_OFFLINE", "SAMPLE_OFFLINE"})
    if (auto v = sim::environment(name); v && *v == "1") return true;
  return false;
}

Id label(const char* ident) {
  Id l = sim::ui::createView("UILabel", sim::Rect{});
  call(l, "setNumberOfLines:", {int64_t(0)});
  call(l, "setAccessibilityIdentifier:", {ident});
  return l;
}

// The body of a finished load, or the reason there is none.
struct Loaded {
  std::optional<std::string> body;
  std::string problem;
};

Loaded loaded(const Args& a) {
  Id error = a.size() > 2 ? a[2].asObject() : nullptr;
  if (error) return {std::nullopt, call(error, "localizedDescription").asString()};
  Id response = a.size() > 1 ? a[1].asObject() : nullptr;
  int64_t status = response && call(response, "respondsToSelector:", {"statusCode"}).asBool()
                       ? call(response, "statusCode").asInt()
                       : 0;
  if (status != 200) return {std::nullopt, "HTTP " + std::to_string(status)};
  return {sim::dataBytes(a.empty() ? nullptr : a[0].asObject()).value_or(""), ""};
}

// The names in a contacts feed; none when the body is not one.
std::optional<std::vector<std::string>> feedNames(const std::string& body) {
  nlohmann::json feed = nlohmann::json::parse(body, nullptr, false);
  if (!feed.is_object() || !feed.contains("contacts") || !feed["contacts"].is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& c : feed["contacts"]) {
    if (c.is_object() && c.contains("name") && c["name"].is_string()) names.push_back(c["name"].get<std::string>());
  }
  return names;
}

std::string feedText(const std::string& prefix, const std::string& body, bool withNames) {
  auto names = feedNames(body);
  if (!names) return prefix + "not a contacts feed";
  std::string out = prefix + plural("contacts.count", int64_t(names->size()));
  if (withNames && !names->empty()) {
    out += ": ";
    for (size_t i = 0; i < names->size() && i < 3; ++i) out += (i ? ", " : "") + (*names)[i];
  }
  return out;
}

// What each path's label says once its load has ended.
std::string describe(const char* key, const Loaded& result) {
  std::string prefix = std::string(key) + ": ";
  if (!result.body) return prefix + fill(text("network.failed"), result.problem);
  std::string_view k = key;
  if (k == "avatar") return fill(text("network.avatar"), std::to_string(result.body->size()));
  return feedText(k == "contacts" ? "" : prefix, *result.body, k == "contacts" || k == "patched");
}

// Offline mode is fixed when the app starts: turning the switch starts it
// again, a moment later so that whoever turned it hears back first. One
// start is pending at a time, and it follows the switch as it is then: a
// switch turned back meanwhile starts nothing.
constexpr double kRelaunchDelay = 0.5;

void relaunchAsSwitched(const sim::WeakId& weak) {
  Id me = weak.lock();
  if (!me) return;
  setState(me, "relaunching", false);
  Id status = state(me, "status").asObject();
  bool offline = call(state(me, "offlineSwitch").asObject(), "isOn").asBool();
  if (offline == launchedOffline()) {
    std::fprintf(stderr, "sample: the offline switch was turned back; the app keeps running as it is\n");
    call(status, "setText:", {state(me, "statusBefore")});
    return;
  }
  std::fprintf(stderr, "sample: starting again %s\n", offline ? "offline" : "online");
  std::string why = relaunchWith({{"QUOBEL_OFFLINE", offline ? std::optional<std::string>("1") : std::nullopt},
                                  {"SAMPLE_OFFLINE", std::nullopt},
                                  {"SAMPLE_OPEN", "network"}});
  call(status, "setText:", {why});
  call(state(me, "offlineSwitch").asObject(), "setOn:", {launchedOffline()});
}

void offlineSwitched(const sim::WeakId& weak) {
  Id me = weak.lock();
  if (!me) return;
  bool offline = call(state(me, "offlineSwitch").asObject(), "isOn").asBool();
  Id status = state(me, "status").asObject();
  if (!state(me, "relaunching").asBool()) {
    if (offline == launchedOffline()) return;
    setState(me, "relaunching", true);
    setState(me, "statusBefore", call(status, "text"));
    sim::postAfter(kRelaunchDelay, [weak] { relaunchAsSwitched(weak); });
  }
  call(status, "setText:",
       {offline == launchedOffline() ? state(me, "statusBefore")
                                     : Value(text(offline ? "network.relaunch.offline" : "network.relaunch.online"))});
}

// The spinner turns while any load is pending.
void pending(const Id& self, int64_t change) {
  int64_t n = std::max<int64_t>(0, state(self, "pending").asInt() + change);
  setState(self, "pending", n);
  call(state(self, "spinner").asObject(), n ? "startAnimating" : "stopAnimating");
}

void setLabel(const sim::WeakId& weak, const char* key, const std::string& message) {
  sim::post([weak, key, message] {
    if (Id me = weak.lock()) {
      call(state(me, key).asObject(), "setText:", {message});
      pending(me, -1);
    }
  });
}

void loadAll(const Id& self) {
  auto base = sim::environment("SAMPLE_BASE_URL");
  Id status = state(self, "status").asObject();
  if (!base || base->empty()) {
    call(status, "setText:", {text("network.nourl")});
    return;
  }
  std::string root = *base;
  while (!root.empty() && root.back() == '/') root.pop_back();
  std::string line = fill(text("network.server"), root);
  if (launchedOffline()) line += "\n" + text("network.offline");
  call(status, "setText:", {line});
  sim::WeakId weak = self;
  for (const Row& row : kRows) {
    const char* key = row.key;
    std::string_view k = key;
    std::string path = k == "avatar" ? "/avatar.png" : k == "patched" ? "/contacts?feed=patched" : "/" + std::string(key);
    call(state(self, key).asObject(), "setText:", {std::string(key) + ": " + text("network.loading")});
    Id request = sim::makeRequest(root + path);
    if (!request) {
      call(state(self, key).asObject(), "setText:", {std::string(key) + ": " + fill(text("network.failed"), "bad URL")});
      continue;
    }
    sim::Block done = [weak, key](const Args& a) -> Value {
      setLabel(weak, key, describe(key, loaded(a)));
      return {};
    };
    Id task = obj(sim::sharedSession(), "dataTaskWithRequest:completionHandler:", {request, Value(done)});
    pending(self, 1);
    call(task, "resume");
  }
}

}  // namespace

void registerNetwork() {
  sim::Class* network = sim::registerClass("SampleApp.NetworkViewController", "UIViewController");
  method(network, "loadView", "v@:", [](const Id& self, const Args&) -> Value {
    Id root = rootView("systemBackgroundColor");
    Id status = label("network.status");
    call(status, "setTextAlignment:", {int64_t(1)});
    sim::ui::add(root, status);
    setState(self, "status", status);
    for (const Row& row : kRows) {
      Id l = label(row.ident);
      sim::ui::add(root, l);
      setState(self, row.key, l);
    }
    Id offlineLabel = sim::ui::createView("UILabel", sim::Rect{});
    call(offlineLabel, "setText:", {text("network.offline.switch")});
    sim::ui::add(root, offlineLabel);
    setState(self, "offlineLabel", offlineLabel);
    Id offline = sim::ui::createView("UISwitch", sim::Rect{});
    call(offline, "setAccessibilityLabel:", {text("network.offline.switch")});
    call(offline, "setAccessibilityIdentifier:", {"network.offline"});
    call(offline, "setOn:", {launchedOffline()});
    sim::WeakId me = self;
    call(offline, "addAction:forControlEvents:", {action([me] { offlineSwitched(me); }), sim::kEventValueChanged});
    sim::ui::add(root, offline);
    setState(self, "offlineSwitch", offline);
    Id reload = sim::ui::button(text("network.reload"), sim::Rect{});
    call(reload, "setAccessibilityIdentifier:", {"network.reload"});
    sim::WeakId weak = self;
    call(reload, "addAction:forControlEvents:",
         {obj(classNamed("UIAction"), "actionWithHandler:", {sim::Block([weak](const Args&) -> Value {
                if (Id me = weak.lock()) loadAll(me);
                return {};
              })}),
          sim::kEventTouchUpInside});
    sim::ui::add(root, reload);
    setState(self, "reload", reload);
    Id spinner = obj(sim::makeObject("UIActivityIndicatorView"), "initWithActivityIndicatorStyle:", {int64_t(100)});
    call(spinner, "setAccessibilityIdentifier:", {"network.spinner"});
    sim::ui::add(root, spinner);
    setState(self, "spinner", spinner);
    call(self, "setView:", {root});
    return {};
  });
  method(network, "viewDidLoad", "v@:", [](const Id& self, const Args&) -> Value {
    super(self, "SampleApp.NetworkViewController", "viewDidLoad");
    call(self, "setTitle:", {text("network.title")});
    loadAll(self);
    return {};
  });
  // The status line, a 44-point row for each load, the offline switch's row,
  // and Reload below them.
  method(network, "viewDidLayoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    Id v = obj(self, "view");
    sim::Rect b = call(v, "bounds").asRect();
    double y = call(v, "safeAreaInsets").asInsets().top + 20, w = b.size.width - 40;
    call(state(self, "status").asObject(), "setFrame:", {sim::rectMake(20, y, w, 60)});
    y += 72;
    for (const Row& row : kRows) {
      call(state(self, row.key).asObject(), "setFrame:", {sim::rectMake(20, y, w, 44)});
      y += 44;
    }
    call(state(self, "offlineLabel").asObject(), "setFrame:", {sim::rectMake(20, y + 12, w - 71, 20)});
    call(state(self, "offlineSwitch").asObject(), "setFrame:", {sim::rectMake(20 + w - 51, y + 6, 51, 31)});
    y += 44;
    call(state(self, "reload").asObject(), "setFrame:", {sim::rectMake(20, y + 16, w, 50)});
    call(state(self, "spinner").asObject(), "setFrame:", {sim::rectMake(b.size.width / 2 - 10, y + 82, 20, 20)});
    return {};
  });
}

}  // namespace sample
