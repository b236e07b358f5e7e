// Core Animation layers: geometry, the layer tree, conversion, hit testing
// and the animation records attached to layers.
#include <algorithm>

#include "internal.h"
#include "sim/loop.h"

namespace sim::ui {

// The frame is derived from position, anchor and bounds size on each call and never stored. With
// position (50,50), anchor (0.5,0.5) and size 100x40, the origin is (50-50, 50-20) = (0,30). The
// bounds origin plays no part, so scrolling a layer's content leaves its frame alone.
Rect LayerObj::frame() const {
  return Rect{{position.x - anchor.x * bounds.size.width, position.y - anchor.y * bounds.size.height}, bounds.size};
}

// Inverse of frame(): solves for the position that puts the anchor point at the right spot inside
// the new rectangle. Origin (10,20) with size 100x40 and anchor (0.5,0.5) gives position (60,40).
// The anchor and the bounds origin keep their values, so a scroll offset survives a frame change.
void LayerObj::setFrame(const Rect& f) {
  // Standardize first, because the size read here is stored in the bounds and also scales the
  // anchor offset below.
  Rect s = rectStandardize(f);
  bounds.size = s.size;
  position = {s.origin.x + anchor.x * s.size.width, s.origin.y + anchor.y * s.size.height};
}

// A point of the layer's own space, expressed in its superlayer's space.
static Point upOne(const LayerObj* l, Point p) {
  // Only offsets are applied, with no scale or rotation. For bounds origin (0,100) and frame
  // origin (10,20), the point (5,130) becomes (5-0+10, 130-100+20) = (15,50).
  Rect f = l->frame();
  return {p.x - l->bounds.origin.x + f.origin.x, p.y - l->bounds.origin.y + f.origin.y};
}

// Exact inverse of upOne: takes a point in the superlayer's space to the layer's own space, so
// (15,50) in that example goes back to (5,130). The two must change together or round trips
// through global space will drift.
static Point downOne(const LayerObj* l, Point p) {
  Rect f = l->frame();
  return {p.x - f.origin.x + l->bounds.origin.x, p.y - f.origin.y + l->bounds.origin.y};
}

Point layerFromSuperlayer(const LayerObj* layer, Point p) { return downOne(layer, p); }

// Applies upOne for the layer and then for each ancestor. The root's own frame offset is included,
// so the result is in the space that contains the root. A null layer returns the point unchanged.
Point layerToGlobal(const LayerObj* layer, Point p) {
  std::shared_ptr<LayerObj> hold;
  for (const LayerObj* l = layer; l;) {
    p = upOne(l, p);
    // The superlayer link is weak, so the locked pointer is kept in hold to keep the raw pointer l
    // valid through the next pass of the loop.
    hold = l->superlayer.lock();
    l = hold.get();
  }
  return p;
}

// Goes the opposite way to layerToGlobal, which needs the ancestors in root-first order while the
// links only lead upward. The chain is therefore collected first and then walked in reverse. With
// a root frame at (10,10), a child frame at (5,5) and zero bounds origins, (20,20) becomes (10,10)
// and then (5,5).
Point layerFromGlobal(const LayerObj* layer, Point p) {
  std::vector<std::shared_ptr<LayerObj>> chain;
  // self() supplies shared ownership of the starting layer, so each entry in the chain stays alive
  // during the walk. The const_cast is only there to reach self(); nothing is modified.
  std::shared_ptr<LayerObj> l = layer ? std::static_pointer_cast<LayerObj>(const_cast<LayerObj*>(layer)->self())
                                      : nullptr;
  for (; l; l = l->superlayer.lock()) chain.push_back(l);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = downOne(it->get(), p);
  return p;
}

Rect layerRectToGlobal(const LayerObj* layer, const Rect& r) {
  // The null rectangle is passed through untouched, as shifting its origin would turn it into some
  // other rectangle.
  if (rectIsNull(r)) return r;
  Rect s = rectStandardize(r);
  // Converting the origin alone is enough because layer conversion only translates; the size is
  // the same in every space.
  return Rect{layerToGlobal(layer, s.origin), s.size};
}

Rect layerRectFromGlobal(const LayerObj* layer, const Rect& r) {
  if (rectIsNull(r)) return r;
  Rect s = rectStandardize(r);
  return Rect{layerFromGlobal(layer, s.origin), s.size};
}

// Converts by way of global space, so the two layers need no direct relation to each other. A null
// from means the value is already global, and a null to leaves the result global. The flag rect
// decides whether v is read as a rectangle or as a point.
Value convertBetween(const LayerObj* from, const LayerObj* to, const Value& v, bool rect) {
  if (rect) {
    Rect g = from ? layerRectToGlobal(from, v.asRect()) : v.asRect();
    return to ? layerRectFromGlobal(to, g) : g;
  }
  Point g = from ? layerToGlobal(from, v.asPoint()) : v.asPoint();
  return to ? layerFromGlobal(to, g) : g;
}

// Detaches both sides of the link: the parent's owning list entry and the child's weak back
// pointer. Does nothing for a layer without a live superlayer, so callers can use it without
// checking first.
void removeSublayer(const std::shared_ptr<LayerObj>& child) {
  auto parent = child->superlayer.lock();
  if (!parent) return;
  auto& subs = parent->sublayers;
  subs.erase(std::remove(subs.begin(), subs.end(), child), subs.end());
  child->superlayer.reset();
}

// Adds or moves a child while keeping the list and the back pointer in step. Null arguments and
// inserting a layer into itself are ignored. A child has one superlayer at most, so it is taken
// out of its current one first.
void insertSublayer(const std::shared_ptr<LayerObj>& parent, const std::shared_ptr<LayerObj>& child, size_t index) {
  if (!parent || !child || parent == child) return;
  removeSublayer(child);
  // Clamp after the removal, since the list may just have shrunk. Moving A in [A,B,C] to index 3
  // leaves [B,C], the index becomes 2, and the result is [B,C,A].
  index = std::min(index, parent->sublayers.size());
  parent->sublayers.insert(parent->sublayers.begin() + long(index), child);
  child->superlayer = parent;
}

namespace {

std::shared_ptr<LayerObj> layerArg(const Args& a, size_t i) { return asPtr<LayerObj>(arg(a, i).asObject()); }

// Front-most first: higher zPosition, then later in the list.
std::vector<std::shared_ptr<LayerObj>> frontToBack(const LayerObj& l) {
  // Works on a copy, so sorting for a hit test does not disturb the sublayer order that the tree
  // reports.
  std::vector<std::shared_ptr<LayerObj>> subs = l.sublayers;
  // The stable sort keeps list order among equal zPosition values, and the reversal then puts the
  // later one first. For A, B, C with zPosition 0, 1, 0 the sort gives A, C, B and the result is
  // B, C, A.
  std::stable_sort(subs.begin(), subs.end(), [](const auto& a, const auto& b) { return a->zPosition < b->zPosition; });
  std::reverse(subs.begin(), subs.end());
  return subs;
}

// p in l's superlayer space.
std::shared_ptr<LayerObj> hitLayer(const std::shared_ptr<LayerObj>& l, Point p) {
  // A hidden layer hides its whole subtree from hit testing. Opacity is not consulted.
  if (l->hidden) return nullptr;
  Point local = downOne(l.get(), p);
  bool inside = rectContainsPoint(l->bounds, local);
  // Clipping rules out sublayers as well, but a layer that does not clip is still searched,
  // because its sublayers may reach beyond its bounds and be hit there.
  if (l->masksToBounds && !inside) return nullptr;
  // Sublayers are tried before the layer itself, so the deepest front-most match wins. The local
  // point is what each sublayer expects, being in its superlayer's space.
  for (auto& s : frontToBack(*l))
    if (auto h = hitLayer(s, local)) return h;
  return inside ? l : nullptr;
}

Value animationKeys(const LayerObj& l) {
  // No animations gives an empty value, not an empty list. Otherwise the keys come out in the
  // order in which they were first added.
  if (l.animations.empty()) return {};
  List keys;
  for (auto& [k, a] : l.animations) keys.push_back(k);
  return keys;
}

}  // namespace

void registerLayerClasses() {
  Class* layer = registerClass("CALayer", "NSObject");
  layer->setFactory([](Class* c) { return std::make_shared<LayerObj>(c); });
  // Creates by the receiver's class name, so calling this on a subclass makes an instance of that
  // subclass.
  defClass(layer, "layer", "@@:", [](const Id& self, const Args&) -> Value {
    auto c = std::dynamic_pointer_cast<ClassObject>(self);
    return c ? create(c->cls->name()) : Value();
  });
  // The third argument of def is an Objective-C type encoding: return type, receiver, selector,
  // then the arguments. It has to agree with what the lambda reads and returns.
  def(layer, "bounds", "{CGRect={CGPoint=dd}{CGSize=dd}}@:", [](const Id& self, const Args&) -> Value {
    return as<LayerObj>(self).bounds;
  });
  def(layer, "setBounds:", "v@:{CGRect={CGPoint=dd}{CGSize=dd}}", [](const Id& self, const Args& a) -> Value {
    LayerObj& l = as<LayerObj>(self);
    // When the delegate is a view, the change goes through the view's own bounds function instead
    // of being written here. Only a layer without a view delegate stores the standardized
    // rectangle directly.
    if (auto v = asPtr<ViewObj>(l.delegate.lock())) {
      setBoundsOf(v, arg(a, 0).asRect());
    } else {
      l.bounds = rectStandardize(arg(a, 0).asRect());
    }
    return {};
  });
  def(layer, "frame", "{CGRect={CGPoint=dd}{CGSize=dd}}@:", [](const Id& self, const Args&) -> Value {
    return as<LayerObj>(self).frame();
  });
  def(layer, "setFrame:", "v@:{CGRect={CGPoint=dd}{CGSize=dd}}", [](const Id& self, const Args& a) -> Value {
    LayerObj& l = as<LayerObj>(self);
    // Same routing as setBounds: a view-backed layer changes its frame through the view.
    if (auto v = asPtr<ViewObj>(l.delegate.lock())) {
      setFrameOf(v, arg(a, 0).asRect());
    } else {
      l.setFrame(arg(a, 0).asRect());
    }
    return {};
  });
  def(layer, "position", "{CGPoint=dd}@:", [](const Id& self, const Args&) -> Value { return as<LayerObj>(self).position; });
  def(layer, "setPosition:", "v@:{CGPoint=dd}", [](const Id& self, const Args& a) -> Value {
    as<LayerObj>(self).position = arg(a, 0).asPoint();
    return {};
  });
  def(layer, "anchorPoint", "{CGPoint=dd}@:", [](const Id& self, const Args&) -> Value { return as<LayerObj>(self).anchor; });
  // Position stays fixed when the anchor changes, so the frame moves. At position (50,50) and size
  // 100x40, going from anchor (0.5,0.5) to (0,0) moves the frame origin from (0,30) to (50,50).
  def(layer, "setAnchorPoint:", "v@:{CGPoint=dd}", [](const Id& self, const Args& a) -> Value {
    as<LayerObj>(self).anchor = arg(a, 0).asPoint();
    return {};
  });
  def(layer, "opacity", "f@:", [](const Id& self, const Args&) -> Value { return as<LayerObj>(self).opacity; });
  def(layer, "setOpacity:", "v@:f", [](const Id& self, const Args& a) -> Value {
    as<LayerObj>(self).opacity = arg(a, 0).asDouble();
    return {};
  });
  def(layer, "isHidden", "B@:", [](const Id& self, const Args&) -> Value { return as<LayerObj>(self).hidden; });
  def(layer, "setHidden:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<LayerObj>(self).hidden = arg(a, 0).asBool();
    return {};
  });
  def(layer, "zPosition", "d@:", [](const Id& self, const Args&) -> Value { return as<LayerObj>(self).zPosition; });
  def(layer, "setZPosition:", "v@:d", [](const Id& self, const Args& a) -> Value {
    as<LayerObj>(self).zPosition = arg(a, 0).asDouble();
    return {};
  });
  def(layer, "masksToBounds", "B@:", [](const Id& self, const Args&) -> Value { return as<LayerObj>(self).masksToBounds; });
  def(layer, "setMasksToBounds:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<LayerObj>(self).masksToBounds = arg(a, 0).asBool();
    return {};
  });
  def(layer, "cornerRadius", "d@:", [](const Id& self, const Args&) -> Value { return as<LayerObj>(self).cornerRadius; });
  def(layer, "setCornerRadius:", "v@:d", [](const Id& self, const Args& a) -> Value {
    as<LayerObj>(self).cornerRadius = arg(a, 0).asDouble();
    return {};
  });
  def(layer, "borderWidth", "d@:", [](const Id& self, const Args&) -> Value { return as<LayerObj>(self).borderWidth; });
  def(layer, "setBorderWidth:", "v@:d", [](const Id& self, const Args& a) -> Value {
    as<LayerObj>(self).borderWidth = arg(a, 0).asDouble();
    return {};
  });
  def(layer, "backgroundColor", "^{CGColor=}@:", [](const Id& self, const Args&) -> Value {
    return as<LayerObj>(self).backgroundColor;
  });
  def(layer, "setBackgroundColor:", "v@:^{CGColor=}", [](const Id& self, const Args& a) -> Value {
    as<LayerObj>(self).backgroundColor = arg(a, 0).asObject();
    return {};
  });
  def(layer, "borderColor", "^{CGColor=}@:", [](const Id& self, const Args&) -> Value {
    return as<LayerObj>(self).borderColor;
  });
  def(layer, "setBorderColor:", "v@:^{CGColor=}", [](const Id& self, const Args& a) -> Value {
    as<LayerObj>(self).borderColor = arg(a, 0).asObject();
    return {};
  });
  def(layer, "contents", "@@:", [](const Id& self, const Args&) -> Value { return as<LayerObj>(self).contents; });
  def(layer, "setContents:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<LayerObj>(self).contents = arg(a, 0);
    return {};
  });
  // What composites a layer (a filter name or object) and the layer whose
  // alpha masks it; both none unless set.
  auto extraProperty = [](Class* c, const char* getter, const char* setter, const char* key, const char* types,
                          const char* setTypes) {
    // The key is copied into a string that both lambdas capture by value, since they outlive this
    // call. Values live in the layer's extra map, and a key never set reads back as an empty
    // value.
    std::string k = key;
    def(c, getter, types, [k](const Id& self, const Args&) -> Value {
      auto& e = as<LayerObj>(self).extra;
      auto it = e.find(k);
      return it == e.end() ? Value() : it->second;
    });
    def(c, setter, setTypes, [k](const Id& self, const Args& a) -> Value {
      as<LayerObj>(self).extra[k] = arg(a, 0);
      return {};
    });
  };
  extraProperty(layer, "compositingFilter", "setCompositingFilter:", "compositingFilter", "@@:", "v@:@");
  extraProperty(layer, "mask", "setMask:", "mask", "@@:", "v@:@");
  def(layer, "name", "@@:", [](const Id& self, const Args&) -> Value {
    const std::string& n = as<LayerObj>(self).name;
    // An empty name is reported as no value, so an unset name and one set to the empty string look
    // the same to callers.
    return n.empty() ? Value() : Value(n);
  });
  def(layer, "setName:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<LayerObj>(self).name = arg(a, 0).asString();
    return {};
  });
  // The delegate is held weakly, so this reads as none once the delegate has been destroyed.
  def(layer, "delegate", "@@:", [](const Id& self, const Args&) -> Value { return as<LayerObj>(self).delegate.lock(); });
  def(layer, "setDelegate:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<LayerObj>(self).delegate = arg(a, 0).asObject();
    return {};
  });
  def(layer, "superlayer", "@@:", [](const Id& self, const Args&) -> Value {
    return Id(as<LayerObj>(self).superlayer.lock());
  });
  def(layer, "sublayers", "@@:", [](const Id& self, const Args&) -> Value {
    auto& subs = as<LayerObj>(self).sublayers;
    // As with animationKeys, having no sublayers gives an empty value and not an empty list.
    if (subs.empty()) return {};
    List l;
    for (auto& s : subs) l.push_back(Id(s));
    return l;
  });
  def(layer, "addSublayer:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto parent = std::static_pointer_cast<LayerObj>(self);
    if (auto child = layerArg(a, 0)) insertSublayer(parent, child, parent->sublayers.size());
    return {};
  });
  def(layer, "insertSublayer:atIndex:", "v@:@I", [](const Id& self, const Args& a) -> Value {
    // Negative indexes are raised to 0 before the cast to size_t, which would otherwise turn -1
    // into a huge number and append the child. Indexes past the end are clamped in insertSublayer.
    if (auto child = layerArg(a, 0)) insertSublayer(std::static_pointer_cast<LayerObj>(self), child, size_t(std::max<int64_t>(0, arg(a, 1).asInt())));
    return {};
  });
  // Builds the handlers for both the above and the below variant. A sibling that is not in this
  // layer's list puts the child at the very front for above and at the very back for below.
  auto relative = [](bool above) {
    return [above](const Id& self, const Args& a) -> Value {
      auto parent = std::static_pointer_cast<LayerObj>(self);
      auto child = layerArg(a, 0), sibling = layerArg(a, 1);
      if (!child) return {};
      // Remove before searching, so the sibling's index is valid for the list as it will be at
      // insertion. Moving A above B in [A,B,C] searches [B,C], finds B at 0 and inserts at 1,
      // giving [B,A,C]; an index taken earlier would be 2 and give [B,C,A].
      removeSublayer(child);
      auto& subs = parent->sublayers;
      auto it = std::find(subs.begin(), subs.end(), sibling);
      size_t index = it == subs.end() ? (above ? subs.size() : 0) : size_t(it - subs.begin()) + (above ? 1 : 0);
      insertSublayer(parent, child, index);
      return {};
    };
  };
  def(layer, "insertSublayer:above:", "v@:@@", relative(true));
  def(layer, "insertSublayer:below:", "v@:@@", relative(false));
  def(layer, "removeFromSuperlayer", "v@:", [](const Id& self, const Args&) -> Value {
    auto l = std::static_pointer_cast<LayerObj>(self);
    // A layer whose delegate is a view is removed by removing the view from its superview, so that
    // the view tree is not bypassed. Other layers are simply detached.
    if (auto v = l->delegate.lock(); v && viewObj(v)) {
      removeFromSuperview(v);
    } else {
      removeSublayer(l);
    }
    return {};
  });

  // One builder covers the four conversion methods. The flag to picks the direction by swapping
  // which layer is the source. A null other layer stands for global space, as convertBetween
  // defines it.
  auto conversion = [](bool rect, bool to) {
    return [rect, to](const Id& self, const Args& a) -> Value {
      auto other = layerArg(a, 1);
      const LayerObj* me = &as<LayerObj>(self);
      return to ? convertBetween(me, other.get(), arg(a, 0), rect) : convertBetween(other.get(), me, arg(a, 0), rect);
    };
  };
  def(layer, "convertPoint:toLayer:", "{CGPoint=dd}@:{CGPoint=dd}@", conversion(false, true));
  def(layer, "convertPoint:fromLayer:", "{CGPoint=dd}@:{CGPoint=dd}@", conversion(false, false));
  def(layer, "convertRect:toLayer:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}@",
      conversion(true, true));
  def(layer, "convertRect:fromLayer:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}@",
      conversion(true, false));
  // The point is in the superlayer's coordinates, as on the platform.
  def(layer, "hitTest:", "@@:{CGPoint=dd}", [](const Id& self, const Args& a) -> Value {
    return Id(hitLayer(std::static_pointer_cast<LayerObj>(self), arg(a, 0).asPoint()));
  });
  // Unlike hitTest:, the point here is in the layer's own space, and neither sublayers nor the
  // hidden flag matter.
  def(layer, "containsPoint:", "B@:{CGPoint=dd}", [](const Id& self, const Args& a) -> Value {
    return rectContainsPoint(as<LayerObj>(self).bounds, arg(a, 0).asPoint());
  });
  // Model and presentation are the same object, so reading the presentation layer during an
  // animation gives the values already set on the model.
  def(layer, "modelLayer", "@@:", [](const Id& self, const Args&) -> Value { return self; });
  def(layer, "presentationLayer", "@@:", [](const Id& self, const Args&) -> Value { return self; });

  // Animations are records on the layer; the stand-in does not render them.
  def(layer, "addAnimation:forKey:", "v@:@@", [](const Id& self, const Args& a) -> Value {
    LayerObj& l = as<LayerObj>(self);
    Id anim = arg(a, 0).asObject();
    if (!anim) return {};
    // Without a string key, one is made from the current count: with two records stored, the new
    // one is called animation-2.
    std::string key = arg(a, 1).isString() ? arg(a, 1).asString() : "animation-" + std::to_string(l.animations.size());
    // Called before the record is stored, and also when an existing key is being replaced.
    animationAdded(self, key, anim);
    // Reusing a key replaces the record in place, so keys stay unique and the old position in the
    // order is kept. Lookup by key depends on that, as it returns the first match.
    for (auto& [k, v] : l.animations)
      if (k == key) {
        v = anim;
        return {};
      }
    l.animations.emplace_back(key, anim);
    return {};
  });
  def(layer, "animationKeys", "@@:", [](const Id& self, const Args&) -> Value { return animationKeys(as<LayerObj>(self)); });
  def(layer, "animationForKey:", "@@:@", [](const Id& self, const Args& a) -> Value {
    for (auto& [k, v] : as<LayerObj>(self).animations)
      if (k == arg(a, 0).asString()) return v;
    return {};
  });
  def(layer, "removeAnimationForKey:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto& anims = as<LayerObj>(self).animations;
    anims.erase(std::remove_if(anims.begin(), anims.end(), [&](auto& e) { return e.first == arg(a, 0).asString(); }),
                anims.end());
    return {};
  });
  def(layer, "removeAllAnimations", "v@:", [](const Id& self, const Args&) -> Value {
    as<LayerObj>(self).animations.clear();
    return {};
  });
  // Layers run at speed 1 with no time offset: local time is media time.
  def(layer, "convertTime:fromLayer:", "d@:d@", [](const Id&, const Args& a) -> Value { return arg(a, 0).asDouble(); });
  def(layer, "speed", "f@:", [](const Id&, const Args&) -> Value { return 1.0; });

  // The layer subclasses set no factory of their own, yet their methods cast to LayerObj, so their
  // instances must be LayerObj as well. Their additional properties are kept in the extra map
  // instead of in new fields.
  Class* shape = registerClass("CAShapeLayer", "CALayer");
  def(shape, "path", "^{CGPath=}@:", [](const Id& self, const Args&) -> Value {
    auto& e = as<LayerObj>(self).extra;
    auto it = e.find("path");
    return it == e.end() ? Value() : it->second;
  });
  def(shape, "setPath:", "v@:^{CGPath=}", [](const Id& self, const Args& a) -> Value {
    as<LayerObj>(self).extra["path"] = arg(a, 0);
    return {};
  });
  extraProperty(shape, "fillColor", "setFillColor:", "fillColor", "^{CGColor=}@:", "v@:^{CGColor=}");
  extraProperty(shape, "strokeColor", "setStrokeColor:", "strokeColor", "^{CGColor=}@:", "v@:^{CGColor=}");
  def(shape, "lineWidth", "d@:", [](const Id& self, const Args&) -> Value {
    auto& e = as<LayerObj>(self).extra;
    auto it = e.find("lineWidth");
    // Unlike the other properties in the extra map, an unset line width reads as 1.0.
    return it == e.end() ? Value(1.0) : it->second;
  });
  def(shape, "setLineWidth:", "v@:d", [](const Id& self, const Args& a) -> Value {
    as<LayerObj>(self).extra["lineWidth"] = arg(a, 0).asDouble();
    return {};
  });
  Class* gradient = registerClass("CAGradientLayer", "CALayer");
  def(gradient, "colors", "@@:", [](const Id& self, const Args&) -> Value {
    auto& e = as<LayerObj>(self).extra;
    auto it = e.find("colors");
    return it == e.end() ? Value() : it->second;
  });
  def(gradient, "setColors:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<LayerObj>(self).extra["colors"] = arg(a, 0);
    return {};
  });
  Class* text = registerClass("CATextLayer", "CALayer");
  def(text, "string", "@@:", [](const Id& self, const Args&) -> Value {
    auto& e = as<LayerObj>(self).extra;
    auto it = e.find("string");
    return it == e.end() ? Value() : it->second;
  });
  def(text, "setString:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<LayerObj>(self).extra["string"] = arg(a, 0);
    return {};
  });
  registerClass("CAReplicatorLayer", "CALayer");
  registerClass("CATransformLayer", "CALayer");

  // --- animation records ---
  Class* anim = registerClass("CAAnimation", "NSObject");
  anim->setFactory([](Class* c) { return std::make_shared<AnimationObj>(c); });
  defClass(anim, "animation", "@@:", [](const Id& self, const Args&) -> Value {
    auto c = std::dynamic_pointer_cast<ClassObject>(self);
    return c ? create(c->cls->name()) : Value();
  });
  // Pairs a getter and a setter name with a pointer to the field they share, so a plain numeric
  // property needs only one row in the table below.
  struct Num {
    const char* get;
    const char* set;
    double AnimationObj::*field;
  };
  static const Num nums[] = {
      {"duration", "setDuration:", &AnimationObj::duration},
      {"repeatCount", "setRepeatCount:", &AnimationObj::repeatCount},
      {"repeatDuration", "setRepeatDuration:", &AnimationObj::repeatDuration},
      {"beginTime", "setBeginTime:", &AnimationObj::beginTime},
      {"speed", "setSpeed:", &AnimationObj::speed},
      {"timeOffset", "setTimeOffset:", &AnimationObj::timeOffset},
  };
  for (const Num& n : nums) {
    // Copied so that the lambdas capture the member pointer by value and do not depend on the loop
    // variable.
    auto field = n.field;
    def(anim, n.get, "d@:", [field](const Id& self, const Args&) -> Value { return as<AnimationObj>(self).*field; });
    def(anim, n.set, "v@:d", [field](const Id& self, const Args& a) -> Value {
      as<AnimationObj>(self).*field = arg(a, 0).asDouble();
      return {};
    });
  }
  def(anim, "autoreverses", "B@:", [](const Id& self, const Args&) -> Value { return as<AnimationObj>(self).autoreverses; });
  def(anim, "setAutoreverses:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<AnimationObj>(self).autoreverses = arg(a, 0).asBool();
    return {};
  });
  def(anim, "isRemovedOnCompletion", "B@:", [](const Id& self, const Args&) -> Value {
    return as<AnimationObj>(self).removedOnCompletion;
  });
  def(anim, "setRemovedOnCompletion:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<AnimationObj>(self).removedOnCompletion = arg(a, 0).asBool();
    return {};
  });
  Class* prop = registerClass("CAPropertyAnimation", "CAAnimation");
  defClass(prop, "animationWithKeyPath:", "@@:@", [](const Id& self, const Args& a) -> Value {
    auto c = std::dynamic_pointer_cast<ClassObject>(self);
    Id o = c ? create(c->cls->name()) : nullptr;
    // The key path is set only if an object was created; otherwise the null result is returned as
    // it is.
    if (o) as<AnimationObj>(o).keyPath = arg(a, 0).asString();
    return o;
  });
  def(prop, "keyPath", "@@:", [](const Id& self, const Args&) -> Value { return as<AnimationObj>(self).keyPath; });
  def(prop, "setKeyPath:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<AnimationObj>(self).keyPath = arg(a, 0).asString();
    return {};
  });
  Class* basic = registerClass("CABasicAnimation", "CAPropertyAnimation");
  def(basic, "fromValue", "@@:", [](const Id& self, const Args&) -> Value { return as<AnimationObj>(self).fromValue; });
  def(basic, "setFromValue:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<AnimationObj>(self).fromValue = arg(a, 0);
    return {};
  });
  def(basic, "toValue", "@@:", [](const Id& self, const Args&) -> Value { return as<AnimationObj>(self).toValue; });
  def(basic, "setToValue:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<AnimationObj>(self).toValue = arg(a, 0);
    return {};
  });
  registerClass("CAKeyframeAnimation", "CAPropertyAnimation");
  registerClass("CASpringAnimation", "CABasicAnimation");
  registerClass("CATransition", "CAAnimation");
  registerClass("CAAnimationGroup", "CAAnimation");

  // --- display links ---
  Class* link = registerClass("CADisplayLink", "NSObject");
  link->setFactory([](Class* c) { return std::make_shared<DisplayLinkObj>(c); });
  defClass(link, "displayLinkWithTarget:selector:", "@@:@:", [](const Id&, const Args& a) -> Value {
    auto l = std::static_pointer_cast<DisplayLinkObj>(cls("CADisplayLink")->alloc());
    l->target = arg(a, 0).asObject();
    l->selector = arg(a, 1).asString();
    return Id(l);
  });
  def(link, "addToRunLoop:forMode:", "v@:@@", [](const Id& self, const Args&) -> Value {
    auto& l = as<DisplayLinkObj>(self);
    // A nonzero token means the link is already scheduled, so adding it again does nothing and it
    // fires once per tick. The run loop and mode arguments are not read.
    if (l.token) return {};
    // The run loop holds the link (and the link its target) until invalidated.
    auto me = std::static_pointer_cast<DisplayLinkObj>(self);
    l.token = addDisplayLink([me](double t) {
      // A paused link stays registered but skips its ticks, leaving the timestamp at the last one
      // delivered.
      if (me->paused || !me->target) return;
      // Set before the action is sent, so the target reads the current tick's time from the link.
      me->timestamp = t;
      // The local copy keeps the target alive through the call, because the action may invalidate
      // the link and so clear me->target.
      Id target = me->target;
      sendAction(target, me->selector, {Id(me)});
    });
    return {};
  });
  def(link, "invalidate", "v@:", [](const Id& self, const Args&) -> Value {
    auto& l = as<DisplayLinkObj>(self);
    if (l.token) removeDisplayLink(l.token);
    // Zero marks the link as unscheduled, which makes a second invalidate skip the removal.
    l.token = 0;
    l.target = nullptr;  // the link held its target until now
    return {};
  });
  def(link, "isPaused", "B@:", [](const Id& self, const Args&) -> Value { return as<DisplayLinkObj>(self).paused; });
  def(link, "setPaused:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<DisplayLinkObj>(self).paused = arg(a, 0).asBool();
    return {};
  });
  def(link, "timestamp", "d@:", [](const Id& self, const Args&) -> Value { return as<DisplayLinkObj>(self).timestamp; });
  def(link, "duration", "d@:", [](const Id&, const Args&) -> Value { return 1.0 / 60; });
  // Derived from the last delivered tick plus the same fixed 1/60 second that duration reports: a
  // timestamp of 2.0 gives about 2.0167.
  def(link, "targetTimestamp", "d@:", [](const Id& self, const Args&) -> Value {
    return as<DisplayLinkObj>(self).timestamp + 1.0 / 60;
  });
}

}  // namespace sim::ui
