// The toolkit's private gesture-aware hit test: a hit-test context made for
// a point and a radius, and -[UIView _hitTestWithContext:], which answers the
// view that would take a gesture at the context's point: the view the hit
// test meets there, or the nearest of its superviews up to the receiver, that
// has an enabled gesture recognizer. Registered after the toolkit's classes.
#include "internal.h"

namespace sim::ui {

namespace {

struct HitContextObj : Object {
  using Object::Object;
  Point point;
  double radius = 0;
};

bool takesGestures(const Id& view) {
  const ViewObj* v = viewObj(view);
  if (!v) return false;
  for (const Id& g : v->gestures)
    if (send(g, "isEnabled").asBool()) return true;
  return false;
}

void registerGestureHitTest() {
  Class* context = registerClass("_UIHitTestContext", "NSObject", "UIKit");
  context->setFactory([](Class* c) { return std::make_shared<HitContextObj>(c); });
  defClass(context, "contextWithPoint:radius:", "@32@0:8{CGPoint=dd}16d32", [](const Id&, const Args& a) -> Value {
    auto c = std::static_pointer_cast<HitContextObj>(cls("_UIHitTestContext")->alloc());
    c->point = arg(a, 0).asPoint();
    c->radius = arg(a, 1).asDouble();
    return Id(c);
  });
  def(context, "point", "{CGPoint=dd}16@0:8", [](const Id& self, const Args&) -> Value {
    return as<HitContextObj>(self).point;
  });
  def(context, "radius", "d16@0:8", [](const Id& self, const Args&) -> Value { return as<HitContextObj>(self).radius; });

  def(cls("UIView"), "_hitTestWithContext:", "@24@0:8@16", [](const Id& self, const Args& a) -> Value {
    auto c = asPtr<HitContextObj>(arg(a, 0).asObject());
    if (!c) return {};
    Id v = send(self, "hitTest:withEvent:", {c->point, Value()}).asObject();
    for (; v; v = v == self ? nullptr : superviewOf(v))
      if (takesGestures(v)) return v;
    return {};
  });
}

__attribute__((constructor(103))) void registerCoverageSupport() { registerGestureHitTest(); }

}  // namespace

}  // namespace sim::ui
