/*
 * Builds small interface scenes from simulated UIKit objects and writes their trees as text. A
 * builder makes a Scene, whose constructor registers the fixture classes and resets the interface;
 * it then creates windows and views, files the useful ones by name for operator[], and lets
 * transitions settle. Fixture objects carry their test data as associated values. The dump
 * functions walk views and accessibility elements, two spaces of indentation for each level. A
 * Scene resets shared interface state when it is made and when it is destroyed, so two must not be
 * in use at once.
 */
#include "support/scenes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "sim/app.h"
#include "sim/loop.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"

namespace qbtest {

namespace {

using sim::Args;
using sim::Id;
using sim::rectMake;
using sim::send;
using sim::Value;

// The addresses of these constants serve as keys for associated values. They are separate objects,
// so their equal contents do not make the keys collide.
const char kRows = 0, kTable = 0, kArchived = 0, kIndexed = 0;

Id cls(const char* name) { return sim::classObject(sim::classNamed(name)); }

// Adds one method and registers its class on the way. It is called several times with the same
// class name, so it relies on registerClass() accepting a name it has seen before. The wrapper
// drops the selector, which the fixture methods do not need.
void method(const char* className, const char* superclass, const char* selector, const char* types,
            std::function<Value(const Id&, const Args&)> fn) {
  sim::Class* c = sim::registerClass(className, superclass, "Fixtures");
  c->addMethod(selector, types, [fn = std::move(fn)](const Id& self, sim::Sel, const Args& a) { return fn(self, a); });
}

void registerFixtureClasses() {
  static bool done = false;
  // Each Scene constructor calls this function, so later calls must not add the methods again.
  if (done) return;
  done = true;

  method("Fixture.ListController", "UIViewController", "loadView", "v@:", [](const Id& self, const Args&) -> Value {
    Id root = sim::ui::createView("UIView", rectMake(0, 0, 390, 844));
    Id table = send(sim::makeObject("UITableView"), "initWithFrame:style:", {rectMake(0, 0, 390, 844), int64_t(0)}).asObject();
    send(table, "setAccessibilityIdentifier:", {"list.table"});
    send(table, "registerClass:forCellReuseIdentifier:", {cls("UITableViewCell"), "row"});
    sim::ui::add(root, table);
    // The table is kept on the controller because navigationScene() reads it back from there.
    self->setAssociated(&kTable, table);
    send(self, "setView:", {root});
    return {};
  });
  // The type string gives the result first: q is a 64-bit integer, then @ for self and : for the
  // selector, then the arguments, here an object and another integer.
  method("Fixture.ListController", "UIViewController", "tableView:numberOfRowsInSection:", "q@:@q",
         [](const Id& self, const Args&) -> Value { return self->associated(&kRows); });
  method("Fixture.ListController", "UIViewController", "tableView:cellForRowAtIndexPath:", "@@:@@",
         [](const Id&, const Args& a) -> Value {
           Id cell = send(a[0].asObject(), "dequeueReusableCellWithIdentifier:forIndexPath:", {"row", a[1]}).asObject();
           // The text follows the row of the index path, so the first cell reads "Row 0".
           send(send(cell, "textLabel").asObject(), "setText:", {"Row " + std::to_string(send(a[1].asObject(), "row").asInt())});
           return cell;
         });
  sim::registerClass("Fixture.FormController", "UIViewController", "Fixtures");
  sim::registerClass("Fixture.SheetController", "UIViewController", "Fixtures");

  // A window of its own that does not take touches where it shows nothing.
  method("Fixture.PassThroughWindow", "UIWindow", "hitTest:withEvent:", "@@:{CGPoint=dd}@", [](const Id& self, const Args& a) -> Value {
    // The superclass finds the hit as usual. When that is the window itself, no subview took the
    // point, and answering nil lets the touch go on to a window behind.
    Value hit = sim::sendSuper(self, sim::classNamed("Fixture.PassThroughWindow"), "hitTest:withEvent:", a);
    return hit.asObject() == self ? Value() : hit;
  });

  method("Fixture.ActionTarget", "NSObject", "archive:", "B@:@", [](const Id& self, const Args&) -> Value {
    // The count lives on the target itself, where archivedCount reads it, so each target counts
    // its own calls.
    self->setAssociated(&kArchived, self->associated(&kArchived).asInt() + 1);
    return true;
  });
  method("Fixture.ActionTarget", "NSObject", "archivedCount", "q@:", [](const Id& self, const Args&) -> Value {
    return self->associated(&kArchived).asInt();
  });
  // Answers 0 even though containersScene() gives this view two elements as a list. A reader that
  // stops at the count would miss them.
  method("Fixture.ZeroCountContainer", "UIView", "accessibilityElementCount", "q@:",
         [](const Id&, const Args&) -> Value { return int64_t(0); });
  method("Fixture.IndexedContainer", "UIView", "accessibilityElementCount", "q@:", [](const Id& self, const Args&) -> Value {
    return int64_t(self->associated(&kIndexed).asList().size());
  });
  method("Fixture.IndexedContainer", "UIView", "accessibilityElementAtIndex:", "@@:q", [](const Id& self, const Args& a) -> Value {
    // held keeps the value alive while l may refer into it. With two elements, index 1 gives the
    // second, while 2, a negative index or a missing argument gives nil.
    Value held = self->associated(&kIndexed);
    const sim::List& l = held.asList();
    int64_t i = a.empty() ? -1 : a[0].asInt();
    return i >= 0 && size_t(i) < l.size() ? l[size_t(i)] : Value();
  });
  // The list is nil and the index lookup below finds nothing, so the elements of this container
  // can be reached by count and index alone.
  method("Fixture.IndexedContainer", "UIView", "accessibilityElements", "@@:", [](const Id&, const Args&) -> Value { return {}; });
  method("Fixture.IndexedContainer", "UIView", "indexOfAccessibilityElement:", "q@:@",
         [](const Id&, const Args&) -> Value { return sim::kNotFound; });
  method("Fixture.PlainElement", "NSObject", "isAccessibilityElement", "B@:", [](const Id&, const Args&) -> Value { return true; });
}

Id make(const char* cls) { return sim::ui::create(cls); }

// The window is neither shown nor added to Scene::windows here. Both are left to the caller, and
// hiddenScene() leaves one of its windows unshown.
Id newWindow(const Id& scene, const char* cls = "UIWindow") {
  return send(sim::makeObject(cls), "initWithWindowScene:", {scene}).asObject();
}

// The scene's key window showing the controller; held by the scene.
Id keyWindow(Scene& scene, const Id& root) {
  Id window = newWindow(scene.scene);
  send(window, "setRootViewController:", {root});
  send(window, "makeKeyAndVisible");
  scene.windows.push_back(window);
  return window;
}

Id field(const char* placeholder, const char* ident, const sim::Rect& frame, bool secure) {
  Id f = sim::ui::createView("UITextField", frame);
  send(f, "setPlaceholder:", {placeholder});
  send(f, "setAccessibilityIdentifier:", {ident});
  if (secure) send(f, "setSecureTextEntry:", {true});
  return f;
}

// The frame is relative to the container. In containersScene() the card starts at y 100 and its
// Email element at y 60, which puts that element at y 160 in the root view.
Id element(const Id& container, const char* label, const sim::Rect& frameInContainer) {
  Id e = send(sim::makeObject("UIAccessibilityElement"), "initWithAccessibilityContainer:", {container}).asObject();
  send(e, "setAccessibilityLabel:", {label});
  send(e, "setAccessibilityFrameInContainerSpace:", {frameInContainer});
  return e;
}

std::string num(double v) {
  char buf[32];
  // %g writes up to six significant digits without trailing zeros, so 390.0 becomes "390" and 0.5
  // stays "0.5".
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string rectText(const sim::Rect& r) {
  return "[" + num(r.origin.x) + "," + num(r.origin.y) + "," + num(r.size.width) + "," + num(r.size.height) + "]";
}

std::string axText(const Id& o) {
  std::string out;
  // A text may be a plain string or an object that answers "string", as an attributed string does.
  // Anything else counts as empty. The label is written even when empty, so an element without one
  // shows as ax="", while an empty value is left out.
  auto text = [](const Value& v) {
    if (v.isString()) return v.asString();
    if (Id o = v.asObject(); o && sim::respondsTo(o, "string")) return send(o, "string").asString();
    return std::string();
  };
  out += " ax=\"" + text(send(o, "accessibilityLabel")) + "\"";
  std::string value = text(send(o, "accessibilityValue"));
  if (!value.empty()) out += " value=\"" + value + "\"";
  // Not every object has an identifier method, so it is asked for before the call.
  if (sim::respondsTo(o, "accessibilityIdentifier")) {
    Value ident = send(o, "accessibilityIdentifier");
    if (ident.isString()) out += " id=" + ident.asString();
  }
  Value actions = send(o, "accessibilityCustomActions");
  for (const Value& a : actions.asList()) out += " action=\"" + send(a.asObject(), "name").asString() + "\"";
  return out;
}

std::vector<Id> axChildren(const Id& o) {
  std::vector<Id> out;
  int64_t n = send(o, "accessibilityElementCount").asInt();
  // A count from 1 to 999 is read index by index, leaving out nil answers. With 0, a negative
  // count or a huge one the list is used instead: Fixture.ZeroCountContainer is read through its
  // list, Fixture.IndexedContainer through its indexes.
  if (n > 0 && n < 1000) {
    for (int64_t i = 0; i < n; i++)
      if (Id e = send(o, "accessibilityElementAtIndex:", {i}).asObject()) out.push_back(e);
    return out;
  }
  return send(o, "accessibilityElements").asObjects();
}

void dumpElement(const Id& e, int depth, std::string& out) {
  // Ends the walk if elements contain each other. The depth counts on from the views above, so the
  // limit is measured from the root of the dump and not from the first element.
  if (depth > 20) return;
  out += std::string(size_t(depth) * 2, ' ') + "*" + e->isa()->name();
  // An object that is not an accessibility element itself, such as the "Group" in
  // containersScene(), gets its class name alone, with its children below it.
  if (send(e, "isAccessibilityElement").asBool()) out += " " + rectText(send(e, "accessibilityFrame").asRect()) + axText(e);
  out += "\n";
  if (!sim::isKindOf(e, "UIView"))
    for (const Id& c : axChildren(e)) dumpElement(c, depth + 1, out);
}

void dumpView(const Id& v, int depth, std::string& out) {
  // Views have a higher limit than elements, as real view trees nest deeper.
  if (depth > 60) return;
  std::string line = std::string(size_t(depth) * 2, ' ') + v->isa()->name() + " " + rectText(send(v, "frame").asRect());
  if (sim::isKindOf(v, "UIWindow")) {
    // From here on, most properties are written only when they differ from the usual: key, a level
    // other than 0, a scroll offset, hidden, an alpha other than 1. This keeps the lines of
    // ordinary views short.
    if (send(v, "isKeyWindow").asBool()) line += " key";
    if (double level = send(v, "windowLevel").asDouble(); level != 0) line += " level=" + num(level);
  }
  if (sim::isKindOf(v, "UIScrollView")) {
    sim::Point off = send(v, "contentOffset").asPoint();
    sim::Size size = send(v, "contentSize").asSize();
    line += " content=" + num(size.width) + "x" + num(size.height);
    if (off.x != 0 || off.y != 0) line += " offset=" + num(off.x) + "," + num(off.y);
  }
  if (send(v, "isHidden").asBool()) line += " hidden";
  if (double alpha = send(v, "alpha").asDouble(); alpha != 1) line += " alpha=" + num(alpha);
  // The next responder of a controller's own view is that controller. viewIfLoaded confirms the
  // match without making the controller load a view, so the dump does not change what it
  // describes.
  Id next = send(v, "nextResponder").asObject();
  if (next && sim::isKindOf(next, "UIViewController") && send(next, "viewIfLoaded").asObject() == v)
    line += " vc=" + next->isa()->name();
  if (send(v, "isAccessibilityElement").asBool()) line += axText(v);
  out += line + "\n";
  for (const Id& s : send(v, "subviews").asObjects()) dumpView(s, depth + 1, out);
  // An accessible view hides its contents from assistive technology, so its elements are listed
  // only when it is not one itself. Elements that are views are skipped, because views are printed
  // by the walk over subviews above.
  if (!send(v, "isAccessibilityElement").asBool())
    for (const Id& e : axChildren(v))
      if (!sim::isKindOf(e, "UIView")) dumpElement(e, depth + 1, out);
}

}  // namespace

Scene::Scene() {
  registerFixtureClasses();
  // The reset comes before the new window scene is connected, so a builder does not start on top
  // of what an earlier fixture left.
  sim::ui::resetForTesting();
  scene = sim::ui::connectWindowScene();
}

Scene::~Scene() {
  // The reset runs while windows still holds its references; they are let go afterwards.
  sim::ui::resetForTesting();
  windows.clear();
}

sim::Id Scene::operator[](const std::string& name) const {
  auto it = named_.find(name);
  if (it == named_.end()) {
    // Records a test failure without stopping the test, so the caller goes on with null.
    ADD_FAILURE() << "the scene has no object named " << name;
    return nullptr;
  }
  return it->second;
}

bool settleTransitions(double seconds) {
  auto running = [] {
    // A std::function, because the lambda calls itself for child and presented controllers. A null
    // controller ends the chain, and the depth limit ends a loop between controllers.
    std::function<bool(const Id&, int)> busy = [&](const Id& vc, int depth) -> bool {
      if (!vc || depth > 32) return false;
      if (send(vc, "isBeingPresented").asBool() || send(vc, "isBeingDismissed").asBool() ||
          send(vc, "isMovingToParentViewController").asBool() || send(vc, "isMovingFromParentViewController").asBool() ||
          !send(vc, "transitionCoordinator").isNil())
        return true;
      for (const Id& c : send(vc, "childViewControllers").asObjects())
        if (busy(c, depth + 1)) return true;
      return busy(send(vc, "presentedViewController").asObject(), depth + 1);
    };
    // Starts from the root controller of each window in each connected scene, so a transition in
    // an overlay window is waited for too.
    for (const Id& s : send(sim::application(), "connectedScenes").asObjects())
      for (const Id& w : send(s, "windows").asObjects())
        if (busy(send(w, "rootViewController").asObject(), 0)) return true;
    return false;
  };
  // One turn at least, so that work posted for the next turn has run.
  sim::runLoopUntil([] { return false; }, 0.001);
  bool settled = sim::runLoopUntil([&] { return !running(); }, seconds);
  // Layout runs after a timeout as well, so frames read next are up to date even when false is
  // returned.
  sim::ui::layoutNow();
  return settled;
}

std::unique_ptr<Scene> navigationScene(int rows, bool pushForm) {
  auto s = std::make_unique<Scene>();
  Id list = make("Fixture.ListController");
  send(list, "setTitle:", {"Items"});
  Id nav = send(sim::makeObject("UINavigationController"), "initWithRootViewController:", {list}).asObject();
  Id window = keyWindow(*s, nav);
  // Makes sure that loadView has run, whatever keyWindow() has loaded already, because the next
  // line reads the table stored there.
  send(list, "loadViewIfNeeded");
  Id table = list->associated(&kTable).asObject();
  // The row count is stored before the data source is set, so a table that asks at once gets the
  // right number.
  list->setAssociated(&kRows, int64_t(rows));
  send(table, "setDataSource:", {list});
  send(table, "setDelegate:", {list});
  s->name("window", window);
  s->name("nav", nav);
  s->name("list", list);
  s->name("table", table);
  if (pushForm) {
    Id form = make("Fixture.FormController");
    send(form, "setTitle:", {"Sign in"});
    // Asking for the view loads it, so the fields can be added before the form is pushed.
    Id root = send(form, "view").asObject();
    Id email = field("Email", "form.email", rectMake(20, 120, 350, 34), false);
    Id password = field("Password", "form.password", rectMake(20, 170, 350, 34), true);
    Id sw = sim::ui::createView("UISwitch", rectMake(300, 220, 51, 31));
    send(sw, "setAccessibilityLabel:", {"Remember me"});
    Id submit = sim::ui::button("Submit", rectMake(20, 280, 350, 50));
    for (const Id& v : {email, password, sw, submit}) sim::ui::add(root, v);
    // Without animation, the push leaves little for settleTransitions() to wait for.
    send(nav, "pushViewController:animated:", {form, false});
    s->name("form", form);
    s->name("email", email);
    s->name("password", password);
    s->name("switch", sw);
    s->name("submit", submit);
  }
  settleTransitions();
  return s;
}

std::unique_ptr<Scene> sheetScene() {
  // Starts from the list with 20 rows, so the names of that scene, such as "list" and "table",
  // stay available beside those of the sheet.
  auto s = navigationScene(20, false);
  Id content = make("Fixture.SheetController");
  send(content, "setTitle:", {"Details"});
  Id close = sim::ui::button("Close", rectMake(20, 120, 350, 50));
  sim::ui::add(send(content, "view").asObject(), close);
  sim::ui::add(send(content, "view").asObject(), sim::ui::label("Sheet body", rectMake(20, 60, 350, 30)));
  Id sheet = send(sim::makeObject("UINavigationController"), "initWithRootViewController:", {content}).asObject();
  send((*s)["list"], "presentViewController:animated:completion:", {sheet, false, Value()});
  // navigationScene() settled before the sheet was presented, so the presentation needs a wait of
  // its own.
  settleTransitions();
  s->name("sheet", sheet);
  s->name("sheetContent", content);
  s->name("close", close);
  return s;
}

std::unique_ptr<Scene> alertScene() {
  auto s = std::make_unique<Scene>();
  Id root = make("UIViewController");
  Id window = keyWindow(*s, root);
  // This button has the same title as the alert's destructive action, so a search for "Delete" can
  // match both.
  Id button = sim::ui::button("Delete", rectMake(20, 400, 350, 50));
  sim::ui::add(send(root, "view").asObject(), button);
  Id alert = send(cls("UIAlertController"), "alertControllerWithTitle:message:preferredStyle:",
                  {"Delete item?", "This cannot be undone.", sim::kAlertStyleAlert})
                 .asObject();
  Id actions = cls("UIAlertAction");
  // Both actions have a nil handler, so choosing one runs no code of the fixture.
  send(alert, "addAction:", {send(actions, "actionWithTitle:style:handler:", {"Cancel", sim::kActionCancel, Value()})});
  send(alert, "addAction:", {send(actions, "actionWithTitle:style:handler:", {"Delete", sim::kActionDestructive, Value()})});
  send(root, "presentViewController:animated:completion:", {alert, false, Value()});
  settleTransitions();
  s->name("window", window);
  s->name("root", root);
  s->name("button", button);
  s->name("alert", alert);
  return s;
}

std::unique_ptr<Scene> passThroughScene() {
  auto s = std::make_unique<Scene>();
  Id root = make("UIViewController");
  Id main = keyWindow(*s, root);
  Id under = sim::ui::button("Under", rectMake(95, 397, 200, 50));
  sim::ui::add(send(root, "view").asObject(), under);
  Id overlay = newWindow(s->scene, "Fixture.PassThroughWindow");
  // One step above the status bar level, so the overlay lies in front of the main window. Its
  // empty parts turn touches away: the middle of Under, (195, 422), is outside both the label at y
  // 700 and the button at y 640, so the touch reaches Under.
  send(overlay, "setWindowLevel:", {sim::kWindowLevelStatusBar + 1});
  Id toast = sim::ui::label("Saved", rectMake(24, 700, 342, 48));
  Id undo = sim::ui::button("Undo", rectMake(300, 640, 70, 44));
  sim::ui::add(overlay, toast);
  sim::ui::add(overlay, undo);
  // A new window is hidden until told otherwise. Showing it this way does not make it key, so main
  // keeps that role.
  send(overlay, "setHidden:", {false});
  s->windows.push_back(overlay);
  s->name("main", main);
  s->name("under", under);
  s->name("overlay", overlay);
  s->name("toast", toast);
  s->name("undo", undo);
  settleTransitions();
  return s;
}

std::unique_ptr<Scene> coveringScene() {
  auto s = std::make_unique<Scene>();
  Id root = make("UIViewController");
  Id main = keyWindow(*s, root);
  Id under = sim::ui::button("Under", rectMake(95, 397, 200, 50));
  sim::ui::add(send(root, "view").asObject(), under);
  // A plain UIWindow, unlike the overlay in passThroughScene(). Nothing here turns touches away,
  // so the root view of this window can take those meant for Under.
  Id overlay = newWindow(s->scene);
  send(overlay, "setWindowLevel:", {sim::kWindowLevelAlert});
  Id cover = make("UIViewController");
  send(overlay, "setRootViewController:", {cover});
  Id dismiss = sim::ui::button("Dismiss", rectMake(95, 600, 200, 50));
  sim::ui::add(send(cover, "view").asObject(), dismiss);
  send(overlay, "setHidden:", {false});
  s->windows.push_back(overlay);
  s->name("main", main);
  s->name("under", under);
  s->name("overlay", overlay);
  // This name stands for the view of the cover controller, while "root" in other scenes is a
  // controller.
  s->name("overlayRoot", send(cover, "view").asObject());
  s->name("dismiss", dismiss);
  settleTransitions();
  return s;
}

// Puts four containers into one view, which offer their elements differently: a plain list, a list
// beside a count of zero, count and index alone, and an element that holds another element.
std::unique_ptr<Scene> containersScene() {
  auto s = std::make_unique<Scene>();
  Id root = make("UIViewController");
  Id window = keyWindow(*s, root);
  Id view = send(root, "view").asObject();

  Id target = make("Fixture.ActionTarget");
  Id card = sim::ui::createView("UIView", rectMake(16, 100, 358, 120));
  Id phone = element(card, "Phone", rectMake(0, 0, 358, 60));
  send(phone, "setAccessibilityValue:", {"+49 30 1234"});
  // The block returns the answer it was made with, so "Call" reports success and "Message" reports
  // failure.
  auto handler = [](bool answer) {
    return sim::Block([answer](const Args&) -> Value { return answer; });
  };
  Id call = send(sim::makeObject("UIAccessibilityCustomAction"), "initWithName:actionHandler:", {"Call", handler(true)}).asObject();
  Id message =
      send(sim::makeObject("UIAccessibilityCustomAction"), "initWithName:actionHandler:", {"Message", handler(false)}).asObject();
  send(phone, "setAccessibilityCustomActions:", {Value(sim::List{call, message})});
  Id mail = element(card, "Email", rectMake(0, 60, 358, 60));
  // This action uses a target and selector in place of a block. Running it raises the count on
  // target, so a test can see that it was performed.
  Id archive =
      send(sim::makeObject("UIAccessibilityCustomAction"), "initWithName:target:selector:", {"Archive", target, "archive:"}).asObject();
  send(mail, "setAccessibilityCustomActions:", {Value(sim::List{archive})});
  // An NSObject with no container, so its frame is set in screen coordinates. It starts at y 220,
  // right below the card, which covers y 100 to 220.
  Id plain = make("Fixture.PlainElement");
  send(plain, "setAccessibilityLabel:", {"Plain"});
  send(plain, "setAccessibilityFrame:", {rectMake(16, 220, 100, 20)});
  send(card, "setAccessibilityElements:", {Value(sim::List{phone, mail, plain})});

  Id zero = sim::ui::createView("Fixture.ZeroCountContainer", rectMake(16, 260, 358, 88));
  Id zeroA = element(zero, "First", rectMake(0, 0, 358, 44));
  Id zeroB = element(zero, "Second", rectMake(0, 44, 358, 44));
  send(zero, "setAccessibilityElements:", {Value(sim::List{zeroA, zeroB})});

  Id indexed = sim::ui::createView("Fixture.IndexedContainer", rectMake(16, 360, 358, 88));
  Id indexedA = element(indexed, "Left", rectMake(0, 0, 179, 88));
  Id indexedB = element(indexed, "Right", rectMake(179, 0, 179, 88));
  // The elements are stored under the key that the container's own count and index methods read,
  // not through setAccessibilityElements:.
  indexed->setAssociated(&kIndexed, sim::List{indexedA, indexedB});

  Id box = sim::ui::createView("UIView", rectMake(16, 460, 358, 80));
  Id outer = element(box, "Group", rectMake(0, 0, 358, 80));
  // The group is not an element itself, so a reader has to go one level further to find "Inner".
  send(outer, "setIsAccessibilityElement:", {false});
  Id nested = send(sim::makeObject("UIAccessibilityElement"), "initWithAccessibilityContainer:", {outer}).asObject();
  send(nested, "setAccessibilityLabel:", {"Inner"});
  // Set in screen coordinates, unlike the frames made by element(). The point (32, 470) lies
  // inside the box, which starts at (16, 460).
  send(nested, "setAccessibilityFrame:", {rectMake(32, 470, 100, 40)});
  send(outer, "setAccessibilityElements:", {Value(sim::List{nested})});
  send(box, "setAccessibilityElements:", {Value(sim::List{outer})});

  for (const Id& v : {card, zero, indexed, box}) sim::ui::add(view, v);
  s->name("window", window);
  s->name("root", root);
  s->name("target", target);
  s->name("card", card);
  s->name("phone", phone);
  s->name("mail", mail);
  s->name("call", call);
  s->name("message", message);
  s->name("archive", archive);
  s->name("plain", plain);
  s->name("zeroCount", zero);
  s->name("zeroA", zeroA);
  s->name("zeroB", zeroB);
  s->name("indexed", indexed);
  s->name("indexedA", indexedA);
  s->name("indexedB", indexedB);
  s->name("box", box);
  s->name("outer", outer);
  s->name("nested", nested);
  settleTransitions();
  return s;
}

std::unique_ptr<Scene> hiddenScene() {
  auto s = std::make_unique<Scene>();
  Id root = make("UIViewController");
  Id window = keyWindow(*s, root);
  Id view = send(root, "view").asObject();
  Id hidden = sim::ui::createView("UIView", rectMake(0, 100, 390, 100));
  // The flag is set on the parent alone. The label inside is not hidden itself, so its state has
  // to be judged from its ancestors.
  send(hidden, "setHidden:", {true});
  Id underHidden = sim::ui::label("Under hidden", rectMake(10, 10, 200, 30));
  sim::ui::add(hidden, underHidden);
  Id faint = sim::ui::createView("UIView", rectMake(0, 220, 390, 100));
  // Just below 0.01, the alpha under which UIKit leaves a view out of hit testing. justVisible
  // gets exactly 0.01, so the two views sit on either side of that limit.
  send(faint, "setAlpha:", {0.009});
  Id underFaint = sim::ui::label("Under faint", rectMake(10, 10, 200, 30));
  sim::ui::add(faint, underFaint);
  Id justVisible = sim::ui::label("Just visible", rectMake(10, 340, 200, 30));
  send(justVisible, "setAlpha:", {0.01});
  Id shown = sim::ui::label("Shown", rectMake(10, 400, 200, 30));
  for (const Id& v : {hidden, faint, justVisible, shown}) sim::ui::add(view, v);
  // No call shows this window, so it stays hidden, as new windows are.
  Id hiddenWindow = newWindow(s->scene);
  sim::ui::add(hiddenWindow, sim::ui::button("In hidden window", rectMake(0, 0, 200, 50)));
  Id clearWindow = newWindow(s->scene);
  send(clearWindow, "setHidden:", {false});
  // This window is shown but fully transparent, so a test of isHidden alone would take its button
  // for visible.
  send(clearWindow, "setAlpha:", {0.0});
  sim::ui::add(clearWindow, sim::ui::button("In clear window", rectMake(0, 0, 200, 50)));
  s->windows.push_back(hiddenWindow);
  s->windows.push_back(clearWindow);
  s->name("window", window);
  s->name("hiddenView", hidden);
  s->name("underHidden", underHidden);
  s->name("faint", faint);
  s->name("underFaint", underFaint);
  s->name("justVisible", justVisible);
  s->name("shown", shown);
  s->name("hiddenWindow", hiddenWindow);
  s->name("clearWindow", clearWindow);
  settleTransitions();
  return s;
}

std::vector<std::string> sceneNames() {
  // Each name needs a branch in buildScene(), so a new scene has to be added in both places.
  return {"navigation", "sheet", "alert", "passThrough", "covering", "containers", "hidden"};
}

std::unique_ptr<Scene> buildScene(const std::string& name) {
  if (name == "navigation") return navigationScene();
  if (name == "sheet") return sheetScene();
  if (name == "alert") return alertScene();
  if (name == "passThrough") return passThroughScene();
  if (name == "covering") return coveringScene();
  if (name == "containers") return containersScene();
  if (name == "hidden") return hiddenScene();
  // An unknown name fails the test but still yields an empty Scene, so the caller can use the
  // result without a null check.
  ADD_FAILURE() << "no fixture scene named " << name;
  return std::make_unique<Scene>();
}

std::string dumpTree(const sim::Id& root) {
  std::string out;
  // A null root gives an empty string.
  if (root) dumpView(root, 0, out);
  return out;
}

std::string dumpScenes() {
  std::string out;
  for (const Id& s : send(sim::application(), "connectedScenes").asObjects()) {
    out += s->isa()->name() + "\n";
    for (const Id& w : send(s, "windows").asObjects()) {
      std::string tree;
      // Windows start at depth 1, which indents them by two spaces under the class name of their
      // scene.
      dumpView(w, 1, tree);
      out += tree;
    }
  }
  return out;
}

}  // namespace qbtest
