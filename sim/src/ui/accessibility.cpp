// The accessibility informal protocol on every object, accessibility
// elements, custom actions, rotors, drag descriptors, gesture recognizers,
// interactions and actions.
#include "internal.h"

namespace sim::ui {

namespace {

// Its address is the key under which an object's AxStore is associated; the value is never read.
const char kAxKey = 0;

// Turns a property that was never set into nil.
Value orNone(const std::optional<Value>& v) { return v ? *v : Value(); }

}  // namespace

// Finds the object's store or creates it on first use. Setters go through here; getters use
// axStoreIfAny, so merely reading a property does not attach a store. The object must not be null,
// and it owns the store behind the returned reference.
AxStore& axStore(const Id& obj) {
  Value v = obj->associated(&kAxKey);
  if (auto s = asPtr<AxStore>(v.asObject())) return *s;
  // The store is itself an Object, made with the class NSObject, so that it can be held as an
  // associated value.
  auto s = std::make_shared<AxStore>(cls("NSObject"));
  obj->setAssociated(&kAxKey, Id(s));
  return *s;
}

// The reading counterpart of axStore: it creates nothing and answers null both for a null object
// and for one on which nothing was set, so callers test the result before using it. The object
// keeps ownership.
const AxStore* axStoreIfAny(const Id& obj) {
  if (!obj) return nullptr;
  return cast<AxStore>(obj->associatedObject(&kAxKey));
}

// Adds accessibilityIdentifier to a class that has one (views, elements,
// bar items, images); other objects do not answer it.
void addIdentification(Class* c) {
  c->addProtocol("UIAccessibilityIdentification");
  def(c, "accessibilityIdentifier", "@@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    return s ? orNone(s->identifier) : Value();
  });
  def(c, "setAccessibilityIdentifier:", "v@:@", [](const Id& self, const Args& a) -> Value {
    axStore(self).identifier = arg(a, 0);
    return {};
  });
}

// Sends each of the recognizer's actions with the recognizer as the argument. An object of another
// kind or a disabled recognizer sends nothing.
void sendGestureActions(const Id& gesture) {
  auto g = asPtr<GestureObj>(gesture);
  if (!g || !g->enabled) return;
  // A copy, because an action may add or remove targets on this same recognizer, which would
  // invalidate the iteration over the live list.
  std::vector<TargetAction> actions = g->actions;
  // Targets are held weakly. One that has gone is skipped, and one that is still there is kept
  // alive by the lock for the length of the call.
  for (const TargetAction& t : actions)
    if (Id target = t.target.lock()) sendAction(target, t.action, {gesture});
}

// The methods put on NSObject are the fallbacks for every object. Classes derived from it, such as
// the accessibility element below, replace some of them, so NSObject has to be registered first.
void registerAccessibilityClasses() {
  Class* root = cls("NSObject");

  // --- the informal protocol: explicit values, else the class's default ---
  def(root, "isAccessibilityElement", "B@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    // An explicit false and no value at all are kept apart in the store, though both answer false
    // here. The element class below uses the difference to default to true.
    return s && s->isElement ? *s->isElement : false;
  });
  def(root, "setIsAccessibilityElement:", "v@:B", [](const Id& self, const Args& a) -> Value {
    axStore(self).isElement = arg(a, 0).asBool();
    return {};
  });
  // One row for each property that is a plain object value; the loop below makes a getter and a
  // setter from it. The member pointer says which AxStore field backs the pair.
  struct Prop {
    const char* get;
    const char* set;
    std::optional<Value> AxStore::*field;
  };
  static const Prop props[] = {
      {"accessibilityLabel", "setAccessibilityLabel:", &AxStore::label},
      {"accessibilityValue", "setAccessibilityValue:", &AxStore::value},
      {"accessibilityHint", "setAccessibilityHint:", &AxStore::hint},
      {"accessibilityElements", "setAccessibilityElements:", &AxStore::elements},
      {"accessibilityCustomActions", "setAccessibilityCustomActions:", &AxStore::customActions},
      {"accessibilityCustomRotors", "setAccessibilityCustomRotors:", &AxStore::customRotors},
      {"accessibilityDragSourceDescriptors", "setAccessibilityDragSourceDescriptors:", &AxStore::dragDescriptors},
      {"accessibilityLanguage", "setAccessibilityLanguage:", &AxStore::language},
  };
  for (const Prop& p : props) {
    auto field = p.field;
    def(root, p.get, "@@:", [field](const Id& self, const Args&) -> Value {
      const AxStore* s = axStoreIfAny(self);
      return s ? orNone(s->*field) : Value();
    });
    def(root, p.set, "v@:@", [field](const Id& self, const Args& a) -> Value {
      // Setting nil clears the field instead of storing a nil value, so code that tests the
      // optional sees the property as unset again.
      if (arg(a, 0).isNil())
        axStore(self).*field = std::nullopt;
      else
        axStore(self).*field = arg(a, 0);
      return {};
    });
  }
  // Styled forms: the styled text when one was set, else the plain text styled.
  auto styled = [](const char* plain) {
    return [plain](const Id& self, const Args&) -> Value {
      // Asked through send and not read from the store, so that a class with its own plain getter
      // gets its styled form too. Plain text is wrapped, and a value that is already styled passes
      // through unchanged.
      Value v = send(self, plain);
      if (v.isNil()) return {};
      if (!v.isString()) return v;
      return makeAttributedString(v.asString());
    };
  };
  def(root, "accessibilityAttributedLabel", "@@:", styled("accessibilityLabel"));
  def(root, "setAccessibilityAttributedLabel:", "v@:@", [](const Id& self, const Args& a) -> Value {
    // The plain and the styled setter write the same field, so whichever ran last decides what
    // both getters answer.
    axStore(self).label = arg(a, 0);
    return {};
  });
  def(root, "accessibilityAttributedValue", "@@:", styled("accessibilityValue"));
  def(root, "setAccessibilityAttributedValue:", "v@:@", [](const Id& self, const Args& a) -> Value {
    axStore(self).value = arg(a, 0);
    return {};
  });
  def(root, "accessibilityTraits", "Q@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    // Traits are a bit mask, so they are passed as an unsigned 64-bit number both here and in the
    // setter.
    return uint64_t(s && s->traits ? *s->traits : kTraitNone);
  });
  def(root, "setAccessibilityTraits:", "v@:Q", [](const Id& self, const Args& a) -> Value {
    axStore(self).traits = arg(a, 0).asUInt();
    return {};
  });
  def(root, "accessibilityFrame", "{CGRect={CGPoint=dd}{CGSize=dd}}@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    return s && s->frame ? *s->frame : Rect{};
  });
  def(root, "setAccessibilityFrame:", "v@:{CGRect={CGPoint=dd}{CGSize=dd}}", [](const Id& self, const Args& a) -> Value {
    axStore(self).frame = arg(a, 0).asRect();
    return {};
  });
  def(root, "accessibilityActivationPoint", "{CGPoint=dd}@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    if (s && s->activationPoint) return *s->activationPoint;
    // Without an explicit point the answer is derived from the frame on each call. Going through
    // send means an element whose frame follows its container gets a point that follows as well.
    return rectMid(send(self, "accessibilityFrame").asRect());
  });
  def(root, "setAccessibilityActivationPoint:", "v@:{CGPoint=dd}", [](const Id& self, const Args& a) -> Value {
    axStore(self).activationPoint = arg(a, 0).asPoint();
    return {};
  });
  // Like Prop, but for yes or no properties. An unset flag answers false, and since the setter
  // always stores a value, a flag once set does not return to unset through it.
  struct Flag {
    const char* get;
    const char* set;
    std::optional<bool> AxStore::*field;
  };
  static const Flag flags[] = {
      {"accessibilityElementsHidden", "setAccessibilityElementsHidden:", &AxStore::elementsHidden},
      {"accessibilityViewIsModal", "setAccessibilityViewIsModal:", &AxStore::viewIsModal},
      {"accessibilityRespondsToUserInteraction", "setAccessibilityRespondsToUserInteraction:",
       &AxStore::respondsToUserInteraction},
  };
  for (const Flag& f : flags) {
    auto field = f.field;
    def(root, f.get, "B@:", [field](const Id& self, const Args&) -> Value {
      const AxStore* s = axStoreIfAny(self);
      return s && s->*field ? *(s->*field) : false;
    });
    def(root, f.set, "v@:B", [field](const Id& self, const Args& a) -> Value {
      axStore(self).*field = arg(a, 0).asBool();
      return {};
    });
  }
  // The container protocol: each answer is its own method, so that an object
  // may answer them inconsistently. The defaults follow accessibilityElements.
  def(root, "accessibilityElementCount", "q@:", [](const Id& self, const Args&) -> Value {
    // Counts what the getter answers, not what the store holds, so a class that supplies its own
    // accessibilityElements is counted correctly.
    return int64_t(send(self, "accessibilityElements").asList().size());
  });
  def(root, "accessibilityElementAtIndex:", "@@:q", [](const Id& self, const Args& a) -> Value {
    // Kept in a local so that the list bound to l stays alive while it is read.
    Value elements = send(self, "accessibilityElements");
    const List& l = elements.asList();
    int64_t i = arg(a, 0).asInt();
    // The sign is tested before the conversion to an unsigned index. An index outside the list
    // gives nil: with three elements, both -1 and 3 do.
    return i >= 0 && size_t(i) < l.size() ? l[size_t(i)] : Value();
  });
  def(root, "indexOfAccessibilityElement:", "q@:@", [](const Id& self, const Args& a) -> Value {
    Value elements = send(self, "accessibilityElements");
    const List& l = elements.asList();
    Id target = arg(a, 0).asObject();
    // Elements are compared by identity and the first match wins. A nil target is ruled out
    // explicitly, since it would otherwise equal an entry that holds no object.
    for (size_t i = 0; i < l.size(); i++)
      if (target && l[i].asObject() == target) return int64_t(i);
    return kNotFound;
  });
  // The default answers to assistive actions: those that report a result say they were not
  // handled, and increment and decrement do nothing. A class that supports one replaces it.
  def(root, "accessibilityActivate", "B@:", [](const Id&, const Args&) -> Value { return false; });
  def(root, "accessibilityScroll:", "B@:q", [](const Id&, const Args&) -> Value { return false; });
  def(root, "accessibilityPerformEscape", "B@:", [](const Id&, const Args&) -> Value { return false; });
  def(root, "accessibilityPerformMagicTap", "B@:", [](const Id&, const Args&) -> Value { return false; });
  def(root, "accessibilityIncrement", "v@:", [](const Id&, const Args&) -> Value { return {}; });
  def(root, "accessibilityDecrement", "v@:", [](const Id&, const Args&) -> Value { return {}; });

  // --- accessibility elements: a weak container and an explicit frame ---
  Class* element = registerClass("UIAccessibilityElement", "NSObject");
  // The element object itself carries only the frame in container space used below; the container
  // and the ordinary properties live in the AxStore, as for other objects.
  element->setFactory([](Class* c) { return std::make_shared<AxElementObj>(c); });
  addIdentification(element);
  def(element, "initWithAccessibilityContainer:", "@@:@", [](const Id& self, const Args& a) -> Value {
    // Weak because a container may hold its elements strongly through accessibilityElements; a
    // strong reference back would form a cycle.
    axStore(self).container = WeakId(arg(a, 0).asObject());
    return self;
  });
  def(element, "accessibilityContainer", "@@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    // Nil both when no container was set and when the container has since gone away.
    return s && s->container ? Value(s->container->lock()) : Value();
  });
  def(element, "setAccessibilityContainer:", "v@:@", [](const Id& self, const Args& a) -> Value {
    axStore(self).container = WeakId(arg(a, 0).asObject());
    return {};
  });
  def(element, "isAccessibilityElement", "B@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    // Replaces the default of NSObject: an element counts as one unless it was explicitly set to
    // false.
    return s && s->isElement ? *s->isElement : true;
  });
  // A frame in the container's space follows the container view as it moves.
  def(element, "accessibilityFrame", "{CGRect={CGPoint=dd}{CGSize=dd}}@:", [](const Id& self, const Args&) -> Value {
    auto& e = as<AxElementObj>(self);
    const AxStore* s = axStoreIfAny(self);
    // A frame in container space takes precedence over one set with setAccessibilityFrame:,
    // whichever was set later.
    if (e.frameInContainer) {
      Id c = s && s->container ? s->container->lock() : nullptr;
      // The container may be another element, so the search climbs until it meets a view: for an
      // element inside an element inside a view it takes one step. The limit of 32 stops it when
      // containers refer to each other in a circle.
      for (int i = 0; c && !viewObj(c) && i < 32; i++) c = maybeSend(c, "accessibilityContainer").asObject();
      // Converted on each call through the view's layer, which is why the result changes when the
      // view moves. Nothing is cached.
      if (c) return layerRectToGlobal(layerOf(c).get(), *e.frameInContainer);
      // With no view to convert from, the rectangle is answered in the container's own
      // coordinates.
      return *e.frameInContainer;
    }
    return s && s->frame ? *s->frame : Rect{};
  });
  def(element, "accessibilityFrameInContainerSpace", "{CGRect={CGPoint=dd}{CGSize=dd}}@:",
      [](const Id& self, const Args&) -> Value {
        auto& e = as<AxElementObj>(self);
        return e.frameInContainer ? *e.frameInContainer : Rect{};
      });
  def(element, "setAccessibilityFrameInContainerSpace:", "v@:{CGRect={CGPoint=dd}{CGSize=dd}}",
      [](const Id& self, const Args& a) -> Value {
        // Kept apart from the store's frame, so reading accessibilityFrameInContainerSpace gives
        // back exactly what was set here, without conversion.
        as<AxElementObj>(self).frameInContainer = arg(a, 0).asRect();
        return {};
      });

  // --- custom actions ---
  Class* action = registerClass("UIAccessibilityCustomAction", "NSObject");
  action->setFactory([](Class* c) { return std::make_shared<CustomActionObj>(c); });
  // An action is set up either with a target and selector or with a handler block. Each
  // initializer fills only its own part and leaves the other at its default.
  def(action, "initWithName:target:selector:", "@@:@@:", [](const Id& self, const Args& a) -> Value {
    auto& c = as<CustomActionObj>(self);
    c.name = arg(a, 0);
    // Held weakly, so the action does not keep its target alive, and the target getter answers nil
    // once it has gone.
    c.target = arg(a, 1).asObject();
    c.selector = arg(a, 2).asString();
    return self;
  });
  def(action, "initWithName:actionHandler:", "@@:@@?", [](const Id& self, const Args& a) -> Value {
    auto& c = as<CustomActionObj>(self);
    c.name = arg(a, 0);
    c.handler = arg(a, 1);
    return self;
  });
  def(action, "initWithAttributedName:actionHandler:", "@@:@@?", [](const Id& self, const Args& a) -> Value {
    auto& c = as<CustomActionObj>(self);
    // The name field takes plain and styled text alike. The two name getters convert when asked,
    // so neither initializer has to.
    c.name = arg(a, 0);
    c.handler = arg(a, 1);
    return self;
  });
  def(action, "name", "@@:", [](const Id& self, const Args&) -> Value {
    Value n = as<CustomActionObj>(self).name;
    // Nil is tested first, so that an action without a name answers nil and not a text made from
    // nothing.
    return n.isNil() ? Value() : Value(plainText(n));
  });
  def(action, "setName:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<CustomActionObj>(self).name = arg(a, 0);
    return {};
  });
  def(action, "attributedName", "@@:", [](const Id& self, const Args&) -> Value {
    Value n = as<CustomActionObj>(self).name;
    if (n.isNil()) return {};
    // A plain name is wrapped anew on each call, so two calls need not answer the same object; a
    // styled name is returned as it was stored.
    return n.isString() ? Value(makeAttributedString(n.asString())) : n;
  });
  def(action, "target", "@@:", [](const Id& self, const Args&) -> Value { return as<CustomActionObj>(self).target.lock(); });
  def(action, "setTarget:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<CustomActionObj>(self).target = arg(a, 0).asObject();
    return {};
  });
  def(action, "selector", ":@:", [](const Id& self, const Args&) -> Value {
    const std::string& s = as<CustomActionObj>(self).selector;
    // The selector is stored as a string, in which empty stands for none, and that is reported as
    // nil.
    return s.empty() ? Value() : Value(s);
  });
  def(action, "setSelector:", "v@::", [](const Id& self, const Args& a) -> Value {
    as<CustomActionObj>(self).selector = arg(a, 0).asString();
    return {};
  });
  def(action, "actionHandler", "@?@:", [](const Id& self, const Args&) -> Value { return as<CustomActionObj>(self).handler; });
  def(action, "setActionHandler:", "v@:@?", [](const Id& self, const Args& a) -> Value {
    as<CustomActionObj>(self).handler = arg(a, 0);
    return {};
  });
  def(action, "image", "@@:", [](const Id& self, const Args&) -> Value { return as<CustomActionObj>(self).image; });

  // --- custom rotors, search predicates and item results ---
  Class* rotor = registerClass("UIAccessibilityCustomRotor", "NSObject");
  rotor->setFactory([](Class* c) { return std::make_shared<RotorObj>(c); });
  // A rotor is identified either by a system type or by a name, depending on the initializer. The
  // search block is only stored here and handed out by itemSearchBlock for others to call.
  def(rotor, "initWithSystemType:itemSearchBlock:", "@@:q@?", [](const Id& self, const Args& a) -> Value {
    auto& r = as<RotorObj>(self);
    r.systemType = arg(a, 0).asInt();
    r.search = arg(a, 1);
    return self;
  });
  def(rotor, "initWithName:itemSearchBlock:", "@@:@@?", [](const Id& self, const Args& a) -> Value {
    auto& r = as<RotorObj>(self);
    r.name = arg(a, 0);
    r.search = arg(a, 1);
    return self;
  });
  def(rotor, "systemRotorType", "q@:", [](const Id& self, const Args&) -> Value { return as<RotorObj>(self).systemType; });
  def(rotor, "name", "@@:", [](const Id& self, const Args&) -> Value { return as<RotorObj>(self).name; });
  def(rotor, "itemSearchBlock", "@?@:", [](const Id& self, const Args&) -> Value { return as<RotorObj>(self).search; });
  def(rotor, "setItemSearchBlock:", "v@:@?", [](const Id& self, const Args& a) -> Value {
    as<RotorObj>(self).search = arg(a, 0);
    return {};
  });

  Class* predicate = registerClass("UIAccessibilityCustomRotorSearchPredicate", "NSObject");
  predicate->setFactory([](Class* c) { return std::make_shared<PredicateObj>(c); });
  // The current item is held strongly, unlike the target of an item result below, so it stays
  // valid as long as the predicate does.
  def(predicate, "currentItem", "@@:", [](const Id& self, const Args&) -> Value { return as<PredicateObj>(self).current; });
  def(predicate, "setCurrentItem:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<PredicateObj>(self).current = arg(a, 0).asObject();
    return {};
  });
  def(predicate, "searchDirection", "q@:", [](const Id& self, const Args&) -> Value {
    return as<PredicateObj>(self).direction;
  });
  def(predicate, "setSearchDirection:", "v@:q", [](const Id& self, const Args& a) -> Value {
    as<PredicateObj>(self).direction = arg(a, 0).asInt();
    return {};
  });

  Class* result = registerClass("UIAccessibilityCustomRotorItemResult", "NSObject");
  result->setFactory([](Class* c) { return std::make_shared<ItemResultObj>(c); });
  def(result, "initWithTargetElement:targetRange:", "@@:@@", [](const Id& self, const Args& a) -> Value {
    auto& r = as<ItemResultObj>(self);
    // The result refers to its element weakly: targetElement answers nil once the element has
    // gone, even if the result is still around.
    r.target = arg(a, 0).asObject();
    // The range is an object, not a pair of numbers, so it is kept as it came and may be nil.
    r.range = arg(a, 1);
    return self;
  });
  def(result, "targetElement", "@@:", [](const Id& self, const Args&) -> Value { return as<ItemResultObj>(self).target.lock(); });
  def(result, "setTargetElement:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<ItemResultObj>(self).target = arg(a, 0).asObject();
    return {};
  });
  def(result, "targetRange", "@@:", [](const Id& self, const Args&) -> Value { return as<ItemResultObj>(self).range; });

  // --- drag source descriptors ---
  Class* location = registerClass("UIAccessibilityLocationDescriptor", "NSObject");
  location->setFactory([](Class* c) { return std::make_shared<LocationDescriptorObj>(c); });
  def(location, "initWithName:view:", "@@:@@", [](const Id& self, const Args& a) -> Value {
    auto& d = as<LocationDescriptorObj>(self);
    d.name = arg(a, 0);
    d.view = arg(a, 1).asObject();
    // Without an explicit point, one is taken from the view's bounds at this moment. It is stored,
    // so a later change of the bounds does not move it.
    d.point = rectMid(boundsOf(arg(a, 1).asObject()));
    return self;
  });
  def(location, "initWithName:point:inView:", "@@:@{CGPoint=dd}@", [](const Id& self, const Args& a) -> Value {
    auto& d = as<LocationDescriptorObj>(self);
    d.name = arg(a, 0);
    d.point = arg(a, 1).asPoint();
    // Held weakly, so a descriptor does not keep the view alive; name and point remain readable
    // after the view has gone.
    d.view = arg(a, 2).asObject();
    return self;
  });
  def(location, "name", "@@:", [](const Id& self, const Args&) -> Value { return plainText(as<LocationDescriptorObj>(self).name); });
  def(location, "point", "{CGPoint=dd}@:", [](const Id& self, const Args&) -> Value { return as<LocationDescriptorObj>(self).point; });
  def(location, "view", "@@:", [](const Id& self, const Args&) -> Value { return as<LocationDescriptorObj>(self).view.lock(); });

  // --- gesture recognizers ---
  Class* gesture = registerClass("UIGestureRecognizer", "NSObject");
  // The recognizer classes derived below set no factory of their own and cast to GestureObj, so
  // the settings of all kinds, such as taps, edges and press duration, share this one type.
  gesture->setFactory([](Class* c) { return std::make_shared<GestureObj>(c); });
  def(gesture, "initWithTarget:action:", "@@:@:", [](const Id& self, const Args& a) -> Value {
    // A nil target adds no entry, so a recognizer created without one starts with an empty list.
    if (Id t = arg(a, 0).asObject()) as<GestureObj>(self).actions.push_back(TargetAction{t, arg(a, 1).asString(), nullptr, 0});
    return self;
  });
  def(gesture, "addTarget:action:", "v@:@:", [](const Id& self, const Args& a) -> Value {
    // Entries are simply appended: the same pair added twice is sent twice, in the order in which
    // the entries were added. An entry whose target is nil stays in the list but is skipped on
    // sending.
    as<GestureObj>(self).actions.push_back(TargetAction{arg(a, 0).asObject(), arg(a, 1).asString(), nullptr, 0});
    return {};
  });
  def(gesture, "removeTarget:action:", "v@:@:", [](const Id& self, const Args& a) -> Value {
    auto& acts = as<GestureObj>(self).actions;
    Id t = arg(a, 0).asObject();
    std::string s = arg(a, 1).asString();
    acts.erase(std::remove_if(acts.begin(), acts.end(),
                              [&](const TargetAction& x) {
                                // A nil target matches every target and an empty selector every
                                // action. With entries (A, tap:), (A, pan:) and (B, tap:),
                                // removing A without a selector leaves (B, tap:), removing tap:
                                // without a target leaves (A, pan:), and giving neither empties
                                // the list.
                                return (!t || x.target.lock() == t) && (s.empty() || x.action == s);
                              }),
               acts.end());
    return {};
  });
  def(gesture, "isEnabled", "B@:", [](const Id& self, const Args&) -> Value { return as<GestureObj>(self).enabled; });
  def(gesture, "setEnabled:", "v@:B", [](const Id& self, const Args& a) -> Value {
    // sendGestureActions checks this before it sends; the targets stay registered while the
    // recognizer is off.
    as<GestureObj>(self).enabled = arg(a, 0).asBool();
    return {};
  });
  def(gesture, "view", "@@:", [](const Id& self, const Args&) -> Value { return as<GestureObj>(self).view.lock(); });
  def(gesture, "state", "q@:", [](const Id& self, const Args&) -> Value { return as<GestureObj>(self).state; });
  def(gesture, "delegate", "@@:", [](const Id& self, const Args&) -> Value { return as<GestureObj>(self).delegate.lock(); });
  def(gesture, "setDelegate:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<GestureObj>(self).delegate = arg(a, 0).asObject();
    return {};
  });
  def(gesture, "cancelsTouchesInView", "B@:", [](const Id& self, const Args&) -> Value {
    return as<GestureObj>(self).cancelsTouches;
  });
  def(gesture, "setCancelsTouchesInView:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<GestureObj>(self).cancelsTouches = arg(a, 0).asBool();
    return {};
  });
  // Recognizers here do not track touches, so there are none to count, and a failure requirement
  // is accepted without effect.
  def(gesture, "numberOfTouches", "Q@:", [](const Id&, const Args&) -> Value { return int64_t(0); });
  def(gesture, "requireGestureRecognizerToFail:", "v@:@", [](const Id&, const Args&) -> Value { return {}; });
  Class* tap = registerClass("UITapGestureRecognizer", "UIGestureRecognizer");
  def(tap, "numberOfTapsRequired", "Q@:", [](const Id& self, const Args&) -> Value { return as<GestureObj>(self).taps; });
  def(tap, "setNumberOfTapsRequired:", "v@:Q", [](const Id& self, const Args& a) -> Value {
    as<GestureObj>(self).taps = arg(a, 0).asInt();
    return {};
  });
  Class* pan = registerClass("UIPanGestureRecognizer", "UIGestureRecognizer");
  // With no touches to follow, a pan reports neither movement nor speed, whichever view is asked
  // about. The screen edge recognizer inherits both answers.
  def(pan, "translationInView:", "{CGPoint=dd}@:@", [](const Id&, const Args&) -> Value { return Point{}; });
  def(pan, "velocityInView:", "{CGPoint=dd}@:@", [](const Id&, const Args&) -> Value { return Point{}; });
  Class* edge = registerClass("UIScreenEdgePanGestureRecognizer", "UIPanGestureRecognizer");
  def(edge, "edges", "Q@:", [](const Id& self, const Args&) -> Value { return as<GestureObj>(self).edges; });
  def(edge, "setEdges:", "v@:Q", [](const Id& self, const Args& a) -> Value {
    as<GestureObj>(self).edges = arg(a, 0).asInt();
    return {};
  });
  Class* press = registerClass("UILongPressGestureRecognizer", "UIGestureRecognizer");
  def(press, "minimumPressDuration", "d@:", [](const Id& self, const Args&) -> Value { return as<GestureObj>(self).minimumPress; });
  def(press, "setMinimumPressDuration:", "v@:d", [](const Id& self, const Args& a) -> Value {
    as<GestureObj>(self).minimumPress = arg(a, 0).asDouble();
    return {};
  });
  Class* swipe = registerClass("UISwipeGestureRecognizer", "UIGestureRecognizer");
  def(swipe, "direction", "Q@:", [](const Id& self, const Args&) -> Value { return as<GestureObj>(self).direction; });
  def(swipe, "setDirection:", "v@:Q", [](const Id& self, const Args& a) -> Value {
    as<GestureObj>(self).direction = arg(a, 0).asInt();
    return {};
  });
  registerClass("UIPinchGestureRecognizer", "UIGestureRecognizer");
  registerClass("UIRotationGestureRecognizer", "UIGestureRecognizer");

  // --- interactions ---
  auto interaction = [](const char* name, bool enabledByDefault) {
    Class* c = registerClass(name, "NSObject");
    c->addProtocol("UIInteraction");
    // The flag is captured by value because the factory runs whenever an object is created, long
    // after this call has returned.
    c->setFactory([enabledByDefault](Class* k) {
      auto i = std::make_shared<InteractionObj>(k);
      i->enabled = enabledByDefault;
      return i;
    });
    def(c, "initWithDelegate:", "@@:@", [](const Id& self, const Args& a) -> Value {
      // Both the delegate and the view are held weakly. An interaction therefore keeps neither
      // alive, and a view can own its interactions without a cycle.
      as<InteractionObj>(self).delegate = arg(a, 0).asObject();
      return self;
    });
    def(c, "delegate", "@@:", [](const Id& self, const Args&) -> Value { return as<InteractionObj>(self).delegate.lock(); });
    def(c, "view", "@@:", [](const Id& self, const Args&) -> Value { return as<InteractionObj>(self).view.lock(); });
    // Nothing changes before the move; the view is recorded in didMoveToView: afterwards, so
    // during this call the view getter still answers the earlier one.
    def(c, "willMoveToView:", "v@:@", [](const Id&, const Args&) -> Value { return {}; });
    def(c, "didMoveToView:", "v@:@", [](const Id& self, const Args& a) -> Value {
      // Passing nil detaches the interaction, after which its view reads as nil.
      as<InteractionObj>(self).view = arg(a, 0).asObject();
      return {};
    });
    return c;
  };
  // Drag interactions are off by default on a phone.
  Class* drag = interaction("UIDragInteraction", false);
  def(drag, "isEnabled", "B@:", [](const Id& self, const Args&) -> Value { return as<InteractionObj>(self).enabled; });
  def(drag, "setEnabled:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<InteractionObj>(self).enabled = arg(a, 0).asBool();
    return {};
  });
  // Has to agree with the flag passed to the factory above, since the two are separate constants.
  defClass(drag, "isEnabledByDefault", "B@:", [](const Id&, const Args&) -> Value { return false; });
  interaction("UIDropInteraction", true);
  interaction("UIContextMenuInteraction", true);
  interaction("UIPointerInteraction", true);

  // --- actions (block handlers for controls) ---
  Class* act = registerClass("UIAction", "NSObject");
  act->setFactory([](Class* c) { return std::make_shared<ActionObj>(c); });
  defClass(act, "actionWithHandler:", "@@:@?", [](const Id&, const Args& a) -> Value {
    // Allocated through the class so that its factory runs; the unchecked cast is valid only
    // because that factory creates an ActionObj.
    auto x = std::static_pointer_cast<ActionObj>(cls("UIAction")->alloc());
    x->handler = arg(a, 0);
    return Id(x);
  });
  defClass(act, "actionWithTitle:image:identifier:handler:", "@@:@@@@?", [](const Id&, const Args& a) -> Value {
    auto x = std::static_pointer_cast<ActionObj>(cls("UIAction")->alloc());
    x->title = arg(a, 0);
    x->identifier = arg(a, 2).asString();
    // The arguments are numbered as in the selector: title 0, image 1, identifier 2, handler 3.
    // The handler is only stored here, and its getter gives it to whoever runs the action.
    x->handler = arg(a, 3);
    return Id(x);
  });
  def(act, "title", "@@:", [](const Id& self, const Args&) -> Value { return as<ActionObj>(self).title; });
  def(act, "identifier", "@@:", [](const Id& self, const Args&) -> Value { return as<ActionObj>(self).identifier; });
  def(act, "handler", "@?@:", [](const Id& self, const Args&) -> Value { return as<ActionObj>(self).handler; });
}

}  // namespace sim::ui
