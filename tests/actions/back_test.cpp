// "back" against small stages of navigation stacks and presentations: each
// case names the reply a person's way back gives (via, by, the refusal and
// its "own" ids), and what the app saw afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "actions/back.h"
#include "screen/reader.h"
#include "support/scenes.h"
#include "target/stage.h"

namespace {

using namespace qbstage;

// One log shared by the probe delegates and alert handlers, living across all cases. A case that
// checks it clears it first, after its stage is set up, so that only what "back" causes is
// counted.
std::vector<std::string>& heard() {
  static std::vector<std::string> h;
  return h;
}

void defineProbes() {
  // Both tests call this, and the guard lets the probe classes be defined only once per process.
  static bool made = false;
  if (made) return;
  made = true;
  method("BackProbe.Yes", "NSObject", "gestureRecognizerShouldBegin:", "B@:@", [](const Id&, const sim::Args&) -> sim::Value { return true; });
  method("BackProbe.No", "NSObject", "gestureRecognizerShouldBegin:", "B@:@", [](const Id&, const sim::Args&) -> sim::Value { return false; });
  method("BackProbe.Refuse", "NSObject", "presentationControllerShouldDismiss:", "B@:@", [](const Id&, const sim::Args&) -> sim::Value { return false; });
  for (const char* s : {"presentationControllerWillDismiss:", "presentationControllerDidDismiss:"})
    method("BackProbe.Watch", "NSObject", s, "v@:@", [s](const Id&, const sim::Args&) -> sim::Value {
      // Logs the selector's own name, so the dismissal case can compare both the messages and
      // their order.
      heard().push_back(s);
      return {};
    });
}

// Creates one object per class name and holds it for the whole run. UIKit delegates are weak
// references, so a probe owned by nobody else would vanish before "back" could ask it.
Id probe(const char* name) {
  static std::map<std::string, Id> held;
  Id& p = held[name];
  if (!p) p = sim::makeObject(name);
  return p;
}

Id titled(const char* title) {
  Id vc = sim::ui::create("UIViewController");
  send(vc, "setTitle:", {title});
  return vc;
}

// The stage's window shows a stack of `depth` controllers.
Id stack(Stage& st, int depth) {
  // The root counts towards depth, so the loop pushes one fewer: depth 3 gives Home, Level 1 and
  // Level 2.
  Id nav = send(sim::ui::create("UINavigationController"), "initWithRootViewController:", {titled("Home")}).asObject();
  for (int i = 1; i < depth; i++) send(nav, "pushViewController:animated:", {titled(("Level " + std::to_string(i)).c_str()), false});
  send(st.window, "setRootViewController:", {nav});
  // Pushes are unanimated but still need settling, so that later steps start from a finished
  // screen.
  runUntilSettled();
  return nav;
}

// Asking for the view also loads it, so buttons can be added to it straight away.
Id topView(const Id& nav) { return send(send(nav, "topViewController").asObject(), "view").asObject(); }

// Presents from the window's root controller, without animation or completion block, and returns
// only when the presentation has settled. Delegates on the presentation controller are therefore
// set after this call.
void present(Stage& st, const Id& vc) {
  send(send(st.window, "rootViewController").asObject(), "presentViewController:animated:completion:", {vc, false, sim::Value()});
  runUntilSettled();
}

// The style is UIKit's number: 0 for an action sheet, 1 for an alert. The second item of each
// action is its style: 0 default, 1 cancel, 2 destructive. Each handler logs "handler " and its
// title.
Id alertWith(int64_t style, std::vector<std::pair<const char*, int64_t>> actions) {
  Id a = send(cls("UIAlertController"), "alertControllerWithTitle:message:preferredStyle:", {"Delete item?", sim::Value(), style}).asObject();
  for (auto& [title, s] : actions) {
    // The block outlives this loop, so it captures its own copy of the title.
    std::string t = title;
    sim::Value handler = sim::Block([t](const sim::Args&) -> sim::Value {
      heard().push_back("handler " + t);
      return {};
    });
    send(a, "addAction:", {send(cls("UIAlertAction"), "actionWithTitle:style:handler:", {title, s, handler})});
  }
  return a;
}

// The id the reader gives the element labelled so.
std::string idOf(const std::string& label) {
  // Reads the screen anew on each call, so the changes it should see must have settled. If a label
  // occurs twice, the first element wins.
  QBScreenRef screen = QBRead();
  for (const QBElementRef& e : screen->all())
    if (e->label() == label) return e->eid();
  // Records the failure without stopping the test; the empty id then makes the caller's comparison
  // fail as well.
  ADD_FAILURE() << "no element labelled " << label;
  return "";
}

size_t depthOf(const Id& nav) { return send(nav, "viewControllers").asObjects().size(); }

// Split in two because the checks need objects from the setup but must run after "back". The inner
// function captures those objects by value, which keeps them alive until then.
struct Case {
  const char* name;
  // Builds the stage; answers the checks to make after "back" and settling.
  std::function<std::function<void(const QBJson&)>(Stage&)> build;
};

// Compares the whole reply, so an unexpected extra key fails too. The depth is read only after
// settling, and exactly one screen must be gone: "back" goes one step, not to the root.
void popped(const QBJson& r, const Id& nav, const char* by, size_t before) {
  EXPECT_EQ(r, (QBJson{{"ok", true}, {"via", "pop"}, {"by", by}}));
  runUntilSettled();
  EXPECT_EQ(depthOf(nav), before - 1);
}

// The part shared by every refusal on a navigation screen. Each case appends its own ending, which
// depends on whether the screen offers buttons of its own.
const char* kNavRefusal =
    "no_back: this screen has no system back (its navigation bar shows no back button and the back swipe is off), so a "
    "person goes back with a button of the screen's own; nothing was done; ";

// Each case builds one stage, runs "back" once and checks the exact reply, then in most cases the
// state of the stack or presentation. A refusal must leave everything as it was, so the refusing
// cases also look for unwanted effects.
TEST(Back, EveryWayBackAndEveryRefusal) {
  defineProbes();
  std::vector<Case> cases = {
      {"a pushed screen with its back button pops by button",
       [](Stage& st) {
         Id nav = stack(st, 2);
         return std::function<void(const QBJson&)>([nav](const QBJson& r) { popped(r, nav, "button", 2); });
       }},
      {"a hidden back button and an app delegate that lets the swipe begin pops by swipe",
       [](Stage& st) {
         Id nav = stack(st, 3);
         // With the button hidden, only the swipe is left, and its delegate is asked whether it
         // may begin. Three screens also show that just the top one goes.
         send(send(send(nav, "topViewController").asObject(), "navigationItem").asObject(), "setHidesBackButton:", {true});
         send(send(nav, "interactivePopGestureRecognizer").asObject(), "setDelegate:", {probe("BackProbe.Yes")});
         return std::function<void(const QBJson&)>([nav](const QBJson& r) { popped(r, nav, "swipe", 3); });
       }},
      {"a hidden bar with the system's own pop delegate pops by swipe",
       [](Stage& st) {
         Id nav = stack(st, 2);
         // No delegate is set here, unlike in the case before, so the swipe rests on what the
         // navigation controller supplies itself.
         send(nav, "setNavigationBarHidden:", {true});
         runUntilSettled();
         return std::function<void(const QBJson&)>([nav](const QBJson& r) { popped(r, nav, "swipe", 2); });
       }},
      {"left items that supplement the back button keep it",
       [](Stage& st) {
         Id nav = stack(st, 2);
         Id item = send(send(nav, "topViewController").asObject(), "navigationItem").asObject();
         send(item, "setLeftBarButtonItem:", {send(sim::makeObject("UIBarButtonItem"), "initWithTitle:style:target:action:", {"Menu", int64_t(0), Id(), sim::Value()})});
         // This flag is the only difference from the next case, where the same "Menu" item
         // replaces the back button and the pop is refused.
         send(item, "setLeftItemsSupplementBackButton:", {true});
         runUntilSettled();
         return std::function<void(const QBJson&)>([nav](const QBJson& r) { popped(r, nav, "button", 2); });
       }},
      {"left items that replace the back button, and no swipe: refused without own buttons",
       [](Stage& st) {
         Id nav = stack(st, 2);
         Id item = send(send(nav, "topViewController").asObject(), "navigationItem").asObject();
         send(item, "setLeftBarButtonItem:", {send(sim::makeObject("UIBarButtonItem"), "initWithTitle:style:target:action:", {"Menu", int64_t(0), Id(), sim::Value()})});
         runUntilSettled();
         return std::function<void(const QBJson&)>([nav](const QBJson& r) {
           // "Menu" is not a word for going back, so the list of own buttons is empty and the
           // message ends in general advice instead of ids.
           EXPECT_EQ(r, (QBJson{{"ok", false}, {"own", QBJson::array()}, {"error", std::string(kNavRefusal) + "tap the screen's own back or close button"}}));
           runUntilSettled();
           EXPECT_EQ(depthOf(nav), 2u);
         });
       }},
      {"a hidden bar and a refusing pop delegate: refused naming the screen's own Zurück button",
       [](Stage& st) {
         Id nav = stack(st, 2);
         send(nav, "setNavigationBarHidden:", {true});
         send(send(nav, "interactivePopGestureRecognizer").asObject(), "setDelegate:", {probe("BackProbe.No")});
         // The capital Ü checks that case is folded beyond ASCII. "Feedback" below contains "back"
         // but not as a word of its own, so it must not be offered.
         st.button(topView(nav), "ZURÜCK", rectMake(20, 100, 120, 44));
         st.button(topView(nav), "Feedback", rectMake(20, 160, 120, 44));
         runUntilSettled();
         return std::function<void(const QBJson&)>([nav](const QBJson& r) {
           // Ids are looked up after "back", which is sound because a refusal leaves the screen
           // unchanged.
           std::string id = idOf("ZURÜCK");
           EXPECT_EQ(r, (QBJson{{"ok", false}, {"own", {id}}, {"error", std::string(kNavRefusal) + "its own: '" + id + "'; tap one"}}));
           EXPECT_EQ(depthOf(nav), 2u);
         });
       }},
      {"a sheet whose child is modal in presentation: its swipe-down is off",
       [](Stage& st) {
         Id sheet = send(sim::ui::create("UINavigationController"), "initWithRootViewController:", {titled("New contact")}).asObject();
         present(st, sheet);
         // Set on the controller inside the navigation stack, not on the presented one, so "back"
         // has to take the child's wish into account.
         send(send(sheet, "topViewController").asObject(), "setModalInPresentation:", {true});
         return std::function<void(const QBJson&)>([sheet](const QBJson& r) {
           EXPECT_EQ(r, (QBJson{{"ok", false}, {"own", QBJson::array()}, {"error", "no_back: this sheet cannot be swiped down (its swipe-down is off), so a person closes it with a button of its own; nothing was done; tap the sheet's own close button"}}));
           // The sheet must still be presented after the refusal.
           EXPECT_TRUE(send(sheet, "presentingViewController").asObject());
         });
       }},
      {"a sheet whose delegate refuses: refused naming its Schließen and Cancel buttons, by label",
       [](Stage& st) {
         Id vc = titled("New contact");
         Id view = send(vc, "view").asObject();
         st.button(view, "Save", rectMake(20, 100, 100, 44));
         st.button(view, "Cancel", rectMake(20, 160, 100, 44));
         // Its label says nothing about closing, so only the identifier set on the next line can
         // match it. It lies above "Schließen" yet is expected last, because label matches come
         // before identifier matches. "Save" matches neither way.
         Id named = st.button(view, "X", rectMake(20, 220, 100, 44));
         send(named, "setAccessibilityIdentifier:", {"sheet-close"});
         st.button(view, "Schließen", rectMake(20, 280, 100, 44));
         present(st, vc);
         // The presentation itself would allow a swipe-down; the delegate's answer is what forbids
         // it, and the message words this differently from a swipe that is off.
         send(send(vc, "presentationController").asObject(), "setDelegate:", {probe("BackProbe.Refuse")});
         return std::function<void(const QBJson&)>([vc](const QBJson& r) {
           std::vector<std::string> own = {idOf("Cancel"), idOf("Schließen"), idOf("X")};
           EXPECT_EQ(r, (QBJson{{"ok", false}, {"own", own}, {"error", "no_back: this sheet cannot be swiped down (the app refuses its swipe-down), so a person closes it with a button of its own; nothing was done; its own: '" + own[0] + "', '" + own[1] + "', '" + own[2] + "'; tap one"}}));
           EXPECT_TRUE(send(vc, "presentingViewController").asObject());
         });
       }},
      {"a sheet that can be swiped down is dismissed, its delegate told before and after",
       [](Stage& st) {
         Id vc = titled("Details");
         present(st, vc);
         send(send(vc, "presentationController").asObject(), "setDelegate:", {probe("BackProbe.Watch")});
         // Cleared after presenting, so that only messages sent by the dismissal are compared.
         heard().clear();
         return std::function<void(const QBJson&)>([vc](const QBJson& r) {
           EXPECT_EQ(r, (QBJson{{"ok", true}, {"via", "dismiss"}}));
           // The first message must have arrived by the time "back" returns, the second only after
           // settling. Checking the log twice pins down that order.
           EXPECT_EQ(heard(), std::vector<std::string>{"presentationControllerWillDismiss:"});
           runUntilSettled();
           EXPECT_FALSE(send(vc, "presentingViewController").asObject());
           EXPECT_EQ(heard(), (std::vector<std::string>{"presentationControllerWillDismiss:", "presentationControllerDidDismiss:"}));
         });
       }},
      {"an alert with two buttons: refused naming both with their labels",
       [](Stage& st) {
         Id a = alertWith(1, {{"Cancel", 1}, {"Delete", 2}});
         present(st, a);
         heard().clear();
         return std::function<void(const QBJson&)>([a](const QBJson& r) {
           std::string c = idOf("Cancel"), d = idOf("Delete");
           // Adds the label in brackets only when the id differs from it, so an id that already
           // reads as its label is not named twice.
           auto entry = [](const std::string& id, const char* label) { return "'" + id + "'" + (id != label ? std::string(" (") + label + ")" : ""); };
           EXPECT_EQ(r, (QBJson{{"ok", false}, {"own", {c, d}}, {"error", "no_back: this alert has no system dismissal (nothing outside it closes it), so a person closes it with one of its buttons; nothing was done; its buttons: " + entry(c, "Cancel") + ", " + entry(d, "Delete") + "; tap one"}}));
           // Neither handler may have run: a refusal must not choose a button on the person's
           // behalf.
           EXPECT_TRUE(heard().empty());
         });
       }},
      {"an action sheet with a cancel action closes as a tap outside does: its cancel handler runs",
       [](Stage& st) {
         // The cancel action is listed second, so the one handler expected below shows that it is
         // chosen by its style and not by its position.
         Id a = alertWith(0, {{"Share", 0}, {"Cancel", 1}});
         present(st, a);
         heard().clear();
         return std::function<void(const QBJson&)>([a](const QBJson& r) {
           EXPECT_EQ(r, (QBJson{{"ok", true}, {"via", "dismiss"}}));
           runUntilSettled();
           EXPECT_FALSE(send(a, "presentingViewController").asObject());
           EXPECT_EQ(heard(), std::vector<std::string>{"handler Cancel"});
         });
       }},
      {"an action sheet without a cancel action: refused",
       [](Stage& st) {
         // With both actions in the default style, a tap outside would close nothing, so "back"
         // must not either.
         present(st, alertWith(0, {{"Share", 0}, {"Copy", 0}}));
         return std::function<void(const QBJson&)>([](const QBJson& r) {
           std::string s = idOf("Share"), c = idOf("Copy");
           EXPECT_EQ(r["own"], (QBJson{s, c}));
           // A match at position 0 means that the message starts with this text. The button names
           // after it are covered by the check on "own".
           EXPECT_EQ(r["error"].get<std::string>().rfind("no_back: this action sheet has no cancel, so a tap outside it does not close it and a person closes it with one of its buttons; nothing was done; its buttons: ", 0), 0u);
         });
       }},
      {"a full-screen cover: refused naming its Close button",
       [](Stage& st) {
         Id vc = titled("Player");
         // Style 0 is UIKit's full-screen presentation, which has no swipe-down. It has to be set
         // before presenting.
         send(vc, "setModalPresentationStyle:", {int64_t(0)});
         st.button(send(vc, "view").asObject(), "Close", rectMake(20, 100, 100, 44));
         present(st, vc);
         return std::function<void(const QBJson&)>([](const QBJson& r) {
           std::string id = idOf("Close");
           EXPECT_EQ(r, (QBJson{{"ok", false}, {"own", {id}}, {"error", "no_back: this window covers the screen and has no system back (no swipe-down, no back swipe at its first page), so a person closes it with a button of its own; nothing was done; its own: '" + id + "'; tap one"}}));
         });
       }},
      {"a presented stack with two screens is popped, not dismissed",
       [](Stage& st) {
         Id sheet = send(sim::ui::create("UINavigationController"), "initWithRootViewController:", {titled("Groups")}).asObject();
         // The inner stack can still pop, and that comes before closing the sheet: one screen must
         // remain in it.
         send(sheet, "pushViewController:animated:", {titled("Family"), false});
         present(st, sheet);
         return std::function<void(const QBJson&)>([sheet](const QBJson& r) { popped(r, sheet, "button", 2); });
       }},
      {"nothing pushed and nothing presented",
       [](Stage&) {
         return std::function<void(const QBJson&)>([](const QBJson& r) {
           // The reply has no "own" key at all here, unlike the refusals that carry an empty list.
           EXPECT_EQ(r, (QBJson{{"ok", false}, {"error", "no_back: nothing to go back to (no navigation stack to pop, nothing presented)"}}));
         });
       }},
      {"an overlay window with nothing presented in it",
       [](Stage& st) {
         Id w = st.addWindow(2000);
         Id vc = sim::ui::create("UIViewController");
         send(w, "setRootViewController:", {vc});
         // The window has a button that would match, but the reply names no ids: it only says that
         // this window is in front.
         st.button(send(vc, "view").asObject(), "Dismiss", rectMake(20, 100, 100, 44));
         runUntilSettled();
         return std::function<void(const QBJson&)>([](const QBJson& r) {
           EXPECT_EQ(r, (QBJson{{"ok", false}, {"error", "front_window: a window of the app is in front of the screen, and it has no back of its own (nothing presented in it); dismiss it with its own button, as a person would"}}));
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh stage for every case, so no stack or presentation carries over. Only the probes and
    // the log are shared.
    Stage st;
    auto check = c.build(st);
    // Some cases change the bar or a delegate without settling, so layout is brought up to date
    // before "back" reads the screen.
    sim::ui::layoutNow();
    check(QBBack());
  }
}

// Checks ownBackButtons directly: which buttons match, in what order, and where the list is cut
// off.
TEST(Back, OwnButtonsByLabelFirstAtMostFourAcrossUnicode) {
  Stage st;
  Id nav = stack(st, 2);
  send(nav, "setNavigationBarHidden:", {true});
  defineProbes();
  send(send(nav, "interactivePopGestureRecognizer").asObject(), "setDelegate:", {probe("BackProbe.No")});
  Id view = topView(nav);
  // "Backup" only starts with a back word and must not match. Five labels do match, one more than
  // the limit, in several languages and with an accented capital.
  const char* labels[] = {"Profile", "ATRÁS", "Go back", "Backup", "chiudi", "Schließen", "Cerrar"};
  for (int i = 0; i < 7; i++) {
    Id b = st.button(view, labels[i], rectMake(20, 100 + 50 * i, 200, 44));
    // "Profile" lies topmost but matches by identifier alone, so its place in the results shows
    // that labels rank first.
    if (i == 0) send(b, "setAccessibilityIdentifier:", {"profile-close"});
  }
  // With Unicode word boundaries a dot between letters joins a word: "info.close" holds no back word.
  send(st.button(view, "Info", rectMake(240, 100, 100, 44)), "setAccessibilityIdentifier:", {"info.close"});
  runUntilSettled();
  std::vector<std::string> own = ownBackButtons();
  // The five label matches fill the four places from top to bottom, so "Cerrar" is dropped, and so
  // is "Profile" despite its higher position.
  EXPECT_EQ(own, (std::vector<std::string>{idOf("ATRÁS"), idOf("Go back"), idOf("chiudi"), idOf("Schließen")}));
  // Below the limit, the one matched by its tag comes after those matched by label.
  for (const char* gone : {"Go back", "chiudi", "Schließen", "Cerrar"}) {
    std::string id = idOf(gone);
    for (const Id& v : send(view, "subviews").asObjects())
      if (send(v, "accessibilityLabel").asString() == gone) send(v, "removeFromSuperview");
  }
  runUntilSettled();
  // With four matches removed there is room for "Profile", after the label match. "Backup" and
  // "Info" are still on the screen and still left out.
  EXPECT_EQ(ownBackButtons(), (std::vector<std::string>{idOf("ATRÁS"), idOf("Profile")}));
}

}  // namespace
