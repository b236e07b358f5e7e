// The Settings screen's lower rows: "Nearby" asks for the location, the
// camera button for the camera, the "Notify me" switch for notifications,
// and the help link opens the help page in the in-app browser; with
// SAMPLE_DEBUG=1 a Debug section freezes or crashes the app. The app asks
// each permission of the system and shows what was answered.
// SAMPLE_ASK_AT_START=location,camera,notifications,help makes those
// requests once the app is active, as if their rows had been used.
#include <sstream>

#include "sample.h"
#include "sim/app.h"
#include "sim/loop.h"
#include "sim/process.h"

namespace sample {

namespace {

using sim::Rect;
using sim::rectMake;

const char* kHelpURL = "https://help.sample.test/privacy";

// The name is looked up at once and copied into the closure. The toast is posted because a system
// completion handler need not run on the main thread, where views must be touched.
void answered(const char* what, bool allowed) {
  std::string name = text(what);
  sim::post([name, allowed] { showToast(fill(text(allowed ? "privacy.allowed" : "privacy.denied"), name)); });
}

Id button(const char* key, const char* ident, std::function<void()> onTap) {
  Id b = sim::ui::button(text(key), Rect{});
  call(b, "setAccessibilityIdentifier:", {ident});
  call(b, "addAction:forControlEvents:", {action(std::move(onTap)), sim::kEventTouchUpInside});
  return b;
}

// Made on first use and kept for the life of the process. The delegate is held here as well, since
// a location manager does not retain its delegate. Its class must be registered first, which
// registerPrivacy does.
Id locationManager() {
  static Id* manager = nullptr;
  if (!manager) {
    manager = new Id(sim::ui::create("CLLocationManager"));
    static Id* delegate = new Id(sim::ui::create("SampleApp.LocationDelegate"));
    call(*manager, "setDelegate:", {*delegate});
  }
  return *manager;
}

void askCamera() {
  call(classNamed("AVCaptureDevice"), "requestAccessForMediaType:completionHandler:",
       {"vide", sim::Block([](const Args& a) -> Value {
          // An answer without arguments counts as a refusal.
          answered("settings.camera", !a.empty() && a[0].asBool());
          return {};
        })});
}

// The switch is only referred to weakly and may be empty or gone when the answer comes; then just
// the toast is shown.
void askNotifications(const sim::WeakId& toggle) {
  Id center = obj(classNamed("UNUserNotificationCenter"), "currentNotificationCenter");
  // Option 7 is badge (1), sound (2) and alert (4) together.
  call(center, "requestAuthorizationWithOptions:completionHandler:",
       {int64_t(7), sim::Block([toggle](const Args& a) -> Value {
          bool granted = a.empty() ? false : a[0].asBool();
          sim::post([toggle, granted] {
            // A refusal puts the switch back to off. That cannot start another request, because
            // the switch's action asks only while it is on.
            if (Id t = toggle.lock(); t && !granted) call(t, "setOn:", {false});
          });
          answered("settings.notifyme", granted);
          return {};
        })});
}

void openHelp(const Id& controller) {
  Id url = obj(classNamed("NSURL"), "URLWithString:", {kHelpURL});
  Id browser = obj(sim::makeObject("SFSafariViewController"), "initWithURL:configuration:", {url, Value()});
  if (browser) call(controller, "presentViewController:animated:completion:", {browser, true, Value()});
}

// Only the exact value "1" counts; an unset variable or any other value leaves the Debug rows out.
bool debugShown() { return sim::environment("SAMPLE_DEBUG").value_or("") == "1"; }

}  // namespace

// Creates the rows without frames and stores each on the controller under a key. layoutPrivacyRows
// finds them by the same keys, so a new row has to be added in both places.
void addPrivacyRows(const Id& controller, const Id& root) {
  sim::WeakId weak = controller;
  Id nearby = button("settings.nearby", "settings.nearby", [] { call(locationManager(), "requestWhenInUseAuthorization"); });
  Id camera = button("settings.camera", "settings.camera", askCamera);
  Id notifyLabel = sim::ui::createView("UILabel", Rect{});
  call(notifyLabel, "setText:", {text("settings.notifyme")});
  Id notify = sim::ui::createView("UISwitch", Rect{});
  call(notify, "setAccessibilityLabel:", {text("settings.notifyme")});
  call(notify, "setAccessibilityIdentifier:", {"settings.notifyme"});
  // The switch holds this action, so capturing the switch strongly would make it keep itself
  // alive.
  sim::WeakId weakNotify = notify;
  call(notify, "addAction:forControlEvents:", {action([weakNotify] {
         Id t = weakNotify.lock();
         // Turning the switch off asks nothing.
         if (t && call(t, "isOn").asBool()) askNotifications(weakNotify);
       }),
       sim::kEventValueChanged});
  Id help = button("settings.help", "settings.help", [weak] {
    if (Id me = weak.lock()) openHelp(me);
  });
  call(help, "setAccessibilityTraits:", {sim::kTraitLink});
  std::vector<std::pair<const char*, Id>> rows = {
      {"nearby", nearby}, {"camera", camera}, {"notifyLabel", notifyLabel}, {"notify", notify}, {"help", help}};
  if (debugShown()) {
    Id header = sim::ui::createView("UILabel", Rect{});
    call(header, "setText:", {text("settings.debug")});
    call(header, "setAccessibilityTraits:", {sim::kTraitStaticText | sim::kTraitHeader});
    rows.push_back({"debugHeader", header});
    rows.push_back({"freeze", button("debug.freeze", "debug.freeze", [] { freezeMainThread(6); })});
    rows.push_back({"crash", button("debug.crash", "debug.crash", [] { crashApp(); })});
  }
  for (auto& [key, view] : rows) {
    sim::ui::add(root, view);
    setState(controller, key, view);
  }
}

// Below the form: one row of 50 points for each, the switch beside its label.
void layoutPrivacyRows(const Id& controller, double y, double w) {
  // A key with no view is skipped, so the Debug rows can be placed below whether or not they were
  // created.
  auto at = [&](const char* key, Rect r) {
    if (Id v = state(controller, key).asObject()) call(v, "setFrame:", {r});
  };
  // Two equal halves with margins of 20 and a gap of 10: at w = 390 each is 170 wide, from 20 to
  // 190 and from 200 to 370.
  at("nearby", rectMake(20, y, (w - 50) / 2, 44));
  at("camera", rectMake(30 + (w - 50) / 2, y, (w - 50) / 2, 44));
  y += 52;
  // At w = 390 the label runs from 20 to 299 and the switch from 319 to 370, in line with the
  // right margin. The differing offsets from y centre both on the same height.
  at("notifyLabel", rectMake(20, y + 12, w - 111, 20));
  at("notify", rectMake(w - 71, y + 6, 51, 31));
  y += 48;
  at("help", rectMake(20, y, w - 40, 36));
  y += 48;
  // With the steps above, the Debug header lies 148 points below the starting y and its buttons
  // 178.
  at("debugHeader", rectMake(20, y, w - 40, 24));
  y += 30;
  at("freeze", rectMake(20, y, (w - 50) / 2, 44));
  at("crash", rectMake(30 + (w - 50) / 2, y, (w - 50) / 2, 44));
}

// The delegate class is registered even when nothing is to be asked at launch, because the
// "Nearby" button needs it too. The variable is read once, here.
void registerPrivacy() {
  sim::registerClass("SampleApp.LocationDelegate", "NSObject");
  std::string ask = sim::environment("SAMPLE_ASK_AT_START").value_or("");
  if (ask.empty()) return;
  // An app becomes active again after a system prompt closes, so without this flag the requests
  // would be repeated.
  static bool asked = false;
  sim::observe(sim::kDidBecomeActive, [ask](const std::string&, const Id&, const sim::Dict&) {
    if (asked) return;
    asked = true;
    sim::postAfter(0.5, [ask] {
      std::stringstream in(ask);
      // Names are split at commas and compared exactly: "location,help" makes two requests, but a
      // space after the comma would stop the second from matching. Each request starts without
      // waiting for the previous answer.
      for (std::string what; std::getline(in, what, ',');) {
        if (what == "location") call(locationManager(), "requestWhenInUseAuthorization");
        if (what == "camera") askCamera();
        // No switch was used here, so an empty reference is passed and a refusal has nothing to
        // turn off.
        if (what == "notifications") askNotifications({});
        if (what == "help")
          if (Id window = obj(sim::application(), "keyWindow")) openHelp(obj(window, "rootViewController"));
      }
    });
  });
}

}  // namespace sample
