// The settings screen (a switch, a text field, a secure field and a save
// button) and the toast shown in a pass-through overlay window.
#include "sample.h"
#include "sim/app.h"
#include "sim/loop.h"

namespace sample {

namespace {

using sim::Rect;
using sim::rectMake;

// Builds the settings form and the toast that confirms a save. The form's views are made in
// loadView without frames and kept in the controller's state by key; viewDidLayoutSubviews finds
// them by those keys and places them. Saving ends editing and calls showToast, which makes its
// overlay window once per scene and reuses it from then on.
Id rowLabel(const std::string& t) {
  Id l = sim::ui::createView("UILabel", Rect{});
  call(l, "setText:", {t});
  return l;
}

Id field(const char* placeholder, const char* ident, bool secure) {
  Id f = sim::ui::createView("UITextField", Rect{});
  call(f, "setPlaceholder:", {text(placeholder)});
  call(f, "setAccessibilityIdentifier:", {ident});
  call(f, "setBorderStyle:", {int64_t(3)});
  if (secure) {
    call(f, "setSecureTextEntry:", {true});
    call(f, "setTextContentType:", {"password"});
  }
  return f;
}

void registerSettingsScreen() {
  sim::Class* settings = sim::registerClass("SampleApp.SettingsViewController", "UIViewController");
  method(settings, "loadView", "v@:", [](const Id& self, const Args&) -> Value {
    Id root = rootView("systemGroupedBackgroundColor");
    Id notifications = rowLabel(text("settings.notifications"));
    Id toggle = sim::ui::createView("UISwitch", Rect{});
    call(toggle, "setAccessibilityLabel:", {text("settings.notifications")});
    call(toggle, "setAccessibilityIdentifier:", {"settings.notifications"});
    call(toggle, "setOn:", {true});
    Id name = rowLabel(text("settings.name"));
    Id nameField = field("settings.name.placeholder", "settings.name", false);
    Id password = rowLabel(text("settings.password"));
    Id passwordField = field("settings.password.placeholder", "settings.password", true);
    Id save = sim::ui::button(text("settings.save"), Rect{});
    call(save, "setAccessibilityIdentifier:", {"settings.save"});
    // The controller owns the view, the view the button and the button this handler, so a strong
    // capture of self would close a cycle.
    sim::WeakId weak = self;
    call(save, "addAction:forControlEvents:",
         {obj(classNamed("UIAction"), "actionWithHandler:", {sim::Block([weak](const Args&) -> Value {
                // Only the end of editing needs the controller; the toast finds its window through
                // the application and is shown either way.
                if (Id me = weak.lock()) call(obj(me, "view"), "endEditing:", {true});
                showToast(kitText("toast.saved"));
                return {};
              })}),
          sim::kEventTouchUpInside});
    // The two arrays are parallel, and the loop's 7 is their length: a new view needs an entry at
    // the same place in both, a higher count, and a frame under the same key in
    // viewDidLayoutSubviews.
    const char* keys[] = {"notificationsLabel", "toggle", "nameLabel", "nameField", "passwordLabel", "passwordField", "save"};
    Id views[] = {notifications, toggle, name, nameField, password, passwordField, save};
    for (size_t i = 0; i < 7; i++) {
      sim::ui::add(root, views[i]);
      setState(self, keys[i], views[i]);
    }
    addPrivacyRows(self, root);
    // Until this line the root is passed by hand: in UIKit, asking the controller for its view
    // while it has none calls loadView again.
    call(self, "setView:", {root});
    return {};
  });
  method(settings, "viewDidLoad", "v@:", [](const Id& self, const Args&) -> Value {
    super(self, "SampleApp.SettingsViewController", "viewDidLoad");
    call(self, "setTitle:", {text("settings.title")});
    addGroupsButton(self);
    return {};
  });
  // Rows of 44 points below the bar: a label on the left, its control on the right.
  method(settings, "viewDidLayoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    Id v = obj(self, "view");
    Rect b = call(v, "bounds").asRect();
    // With a top inset of 47 and a width of 390, y starts at 67; the switch spans x 319 to 370,
    // leaving a margin of 20, and the label ends at 299, 20 before it. The steps of 56 are a row
    // of 44 and a gap of 12, so the save button lands at 251 and the privacy rows at 317.
    double y = call(v, "safeAreaInsets").asInsets().top + 20, w = b.size.width;
    auto at = [&](const char* key, Rect r) { call(state(self, key).asObject(), "setFrame:", {r}); };
    at("notificationsLabel", rectMake(20, y + 12, w - 111, 20));
    at("toggle", rectMake(w - 71, y + 6, 51, 31));
    y += 56;
    at("nameLabel", rectMake(20, y + 12, 100, 20));
    at("nameField", rectMake(128, y + 5, w - 148, 34));
    y += 56;
    at("passwordLabel", rectMake(20, y + 12, 100, 20));
    at("passwordField", rectMake(128, y + 5, w - 148, 34));
    y += 72;
    at("save", rectMake(20, y, w - 40, 50));
    layoutPrivacyRows(self, y + 66, w);
    return {};
  });
}

// A window above the app that lets every touch through to what is below.
void registerToast() {
  sim::Class* window = sim::registerClass("SampleApp.ToastWindow", "UIWindow");
  method(window, "hitTest:withEvent:", "@@:{CGPoint=dd}@", [](const Id& self, const Args& a) -> Value {
    Value hit = super(self, "SampleApp.ToastWindow", "hitTest:withEvent:", a);
    // The window itself is the hit when no subview takes the touch, and the toast never does, as
    // its interaction is off. An empty result makes UIKit try the windows below.
    return hit.asObject() == self ? Value() : hit;
  });
  sim::registerClass("SampleApp.ToastView", "UIView");
}

}  // namespace

// Uses the first connected scene and does nothing without one. Text and frames are set again on
// each call, so a reused window follows a changed size or safe area.
void showToast(const std::string& message) {
  auto scenes = sim::send(sim::application(), "connectedScenes").asObjects();
  if (scenes.empty()) return;
  Id scene = scenes.front();
  Id window = state(scene, "toastWindow").asObject();
  if (!window) {
    window = obj(sim::makeObject("SampleApp.ToastWindow"), "initWithWindowScene:", {scene});
    call(window, "setWindowLevel:", {sim::kWindowLevelStatusBar + 1});
    call(window, "setBackgroundColor:", {color("clearColor")});
    Id toast = sim::ui::createView("SampleApp.ToastView", Rect{});
    call(toast, "setUserInteractionEnabled:", {false});
    call(toast, "setBackgroundColor:", {color("labelColor")});
    call(obj(toast, "layer"), "setCornerRadius:", {12.0});
    Id label = sim::ui::createView("UILabel", Rect{});
    call(label, "setTextColor:", {color("systemBackgroundColor")});
    call(label, "setTextAlignment:", {int64_t(1)});
    sim::ui::add(toast, label);
    sim::ui::add(window, toast);
    // The window is kept on the scene, its two views on the window; later calls and the timer
    // below find them there.
    setState(scene, "toastWindow", window);
    setState(window, "toast", toast);
    setState(window, "label", label);
  }
  Rect b = call(window, "bounds").asRect();
  double bottom = call(window, "safeAreaInsets").asInsets().bottom;
  // Counted up from the bottom edge: with a height of 844 and a bottom inset of 34 the toast
  // starts at 689 and ends at 737, which leaves 24 + 49 points above the inset.
  Rect frame = rectMake(24, b.size.height - bottom - 49 - 24 - 48, b.size.width - 48, 48);
  call(state(window, "toast").asObject(), "setFrame:", {frame});
  // In the toast's own coordinates: 12 above, 24 of text and 12 below make up its height of 48.
  call(state(window, "label").asObject(), "setFrame:", {rectMake(12, 12, frame.size.width - 24, 24)});
  call(state(window, "label").asObject(), "setText:", {message});
  call(window, "setHidden:", {false});
  // Each toast hides itself after a while unless a newer one replaced it.
  int64_t shown = state(window, "shown").asInt() + 1;
  // The number tells toasts apart. If a second one comes a second after the first, the first's
  // timer fires at 2.5 s, finds a higher number and leaves the window alone; the second's hides it
  // at 3.5 s.
  setState(window, "shown", shown);
  sim::WeakId weak = window;
  sim::postAfter(2.5, [weak, shown] {
    Id w = weak.lock();
    if (w && state(w, "shown").asInt() == shown) call(w, "setHidden:", {true});
  });
}

void registerSettings() {
  registerSettingsScreen();
  registerToast();
}

}  // namespace sample
