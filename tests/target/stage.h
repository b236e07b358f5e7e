// A stage for reachability and coverage tests: one window scene with a key
// window, and readings built by hand from the stage's views, so that a case
// shows exactly which elements a reading holds.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loc/unicode_text.h"
#include "platform/front_seam.h"
#include "platform/target_seam.h"
#include "platform/ui_seam.h"
#include "screen/element.h"
#include "sim/app.h"
#include "sim/loop.h"
#include "sim/runtime.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"

namespace qbstage {

using sim::Id;
using sim::rectMake;
using sim::send;

inline Id cls(const char* name) { return sim::classObject(sim::classNamed(name)); }

// A class of the tests' own with one method.
inline void method(const char* className, const char* superclass, const char* selector, const char* types,
                   std::function<sim::Value(const Id&, const sim::Args&)> fn, const char* image = "StageTests") {
  sim::Class* c = sim::registerClass(className, superclass, image);
  c->addMethod(selector, types, [fn = std::move(fn)](const Id& self, sim::Sel, const sim::Args& a) { return fn(self, a); });
}

inline bool runUntilSettled() {
  sim::runLoopUntil([] { return false; }, 0.001);
  bool done = sim::runLoopUntil(
      [] {
        for (const Id& s : send(sim::application(), "connectedScenes").asObjects())
          for (const Id& w : send(s, "windows").asObjects())
            for (Id vc = send(w, "rootViewController").asObject(); vc; vc = send(vc, "presentedViewController").asObject())
              if (send(vc, "isBeingPresented").asBool() || send(vc, "isBeingDismissed").asBool()) return false;
        return true;
      },
      5);
  sim::ui::layoutNow();
  return done;
}

struct Stage {
  Id scene, window, controller, root;
  std::vector<Id> windows;

  Stage() {
    sim::ui::resetForTesting();
    scene = sim::ui::connectWindowScene();
    window = send(sim::makeObject("UIWindow"), "initWithWindowScene:", {scene}).asObject();
    controller = sim::ui::create("UIViewController");
    send(window, "setRootViewController:", {controller});
    send(window, "makeKeyAndVisible");
    root = send(controller, "view").asObject();
    sim::ui::layoutNow();
  }
  ~Stage() { sim::ui::resetForTesting(); }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // A further shown window of the scene, held by the stage.
  Id addWindow(double level, const char* className = "UIWindow") {
    Id w = send(sim::makeObject(className), "initWithWindowScene:", {scene}).asObject();
    send(w, "setWindowLevel:", {level});
    send(w, "setHidden:", {false});
    windows.push_back(w);
    return w;
  }

  Id add(const Id& parent, const Id& child) {
    sim::ui::add(parent, child);
    return child;
  }
  Id view(const Id& parent, const sim::Rect& frame, const char* className = "UIView") {
    return add(parent, sim::ui::createView(className, frame));
  }
  Id button(const Id& parent, const std::string& title, const sim::Rect& frame) {
    return add(parent, sim::ui::button(title, frame));
  }
  Id label(const Id& parent, const std::string& text, const sim::Rect& frame) {
    return add(parent, sim::ui::label(text, frame));
  }
};

// The view an accessibility object is drawn by: itself, or its nearest
// container that is a view.
inline QBObj backingView(const QBObj& ax) {
  QBObj o = ax;
  for (int i = 0; o && i < 30; i++, o = QBAccessibilityContainer(o))
    if (sim::isKindOf(std::static_pointer_cast<sim::Object>(o), "UIView")) return o;
  return nullptr;
}

// An element read from an accessibility object, as the reader makes one.
inline QBElementRef element(const Id& ax, const std::string& eid, const std::string& kind = "uikit") {
  auto e = std::make_shared<QBElement>();
  e->setAx(ax);
  e->setView(backingView(ax));
  e->setEid(eid);
  e->setKind(kind);
  e->setLabel(QBTrimWhitespaceAndNewlines(QBAccessibilityLabel(ax).value_or("")));
  if (e->label().empty()) e->setPlaceholder(QBTrimWhitespaceAndNewlines(QBTextFieldPlaceholder(ax).value_or("")));
  e->setValue(QBAccessibilityValue(ax).value_or(""));
  e->setIdent(QBAccessibilityIdentifier(ax).value_or(""));
  e->setTraits(QBAccessibilityTraits(ax));
  e->setFrame(QBAccessibilityFrame(ax));
  e->setActionable(true);
  e->setActions({"tap"});
  return e;
}

// A view scroll container.
inline QBElementRef scroller(const Id& scrollView, const std::string& eid) {
  auto e = std::make_shared<QBElement>();
  e->setView(scrollView);
  e->setEid(eid);
  e->setScroll(true);
  e->setActionable(true);
  e->setActions({"scroll"});
  e->setIndex(-1);
  e->setFrame(QBConvertRectToView(scrollView, QBViewBounds(scrollView), nullptr));
  e->setValue(std::nullopt);
  return e;
}

// A reading of the root with these elements (all of them affordances) and
// scroll containers; indexes in order.
inline QBScreenRef screenOf(const Id& root, std::vector<QBElementRef> all, std::vector<QBElementRef> scrolls = {}) {
  auto s = std::make_shared<QBScreen>();
  s->setRoot(root);
  for (size_t i = 0; i < all.size(); i++) all[i]->setIndex(int64_t(i));
  std::vector<QBElementRef> affordances = all;
  affordances.insert(affordances.end(), scrolls.begin(), scrolls.end());
  s->setAll(std::move(all));
  s->setAffordances(std::move(affordances));
  s->setScrolls(std::move(scrolls));
  s->setParts({s});
  return s;
}

// Marks the elements as read from an overlay window, with one shared description.
inline void fromOverlay(const std::vector<QBElementRef>& elements, const Id& window, const QBJson& description) {
  auto shared = std::make_shared<const QBJson>(description);
  for (const QBElementRef& e : elements) {
    e->setOverlay(window);
    e->setWindow(shared);
  }
}

}  // namespace qbstage
