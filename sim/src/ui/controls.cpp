// Controls and text: control target-actions, buttons, labels, text fields,
// switches, sliders, page controls, activity indicators and image views,
// with the accessibility defaults of each.
#include <cmath>
#include <cstdio>

#include "internal.h"
#include "sim/app.h"

namespace sim::ui {

namespace {

// Returns null when the object has no accessibility store, so the helpers below test the pointer
// before reading a field and then fall back to the class default.
const AxStore* store(const Id& self) { return axStoreIfAny(self); }

// The explicit value when one was set, else the class's default.
template <class F>
Value explicitOr(const Id& self, std::optional<Value> AxStore::*field, F fallback) {
  const AxStore* s = store(self);
  if (s && s->*field) return *(s->*field);
  return fallback();
}

template <class F>
Value traitsOr(const Id& self, F fallback) {
  const AxStore* s = store(self);
  if (s && s->traits) return uint64_t(*s->traits);
  return uint64_t(fallback());
}

// Kept apart from explicitOr because the stored flag is a plain bool and the fallback is a
// constant, so there is nothing to defer.
Value elementOr(const Id& self, bool fallback) {
  const AxStore* s = store(self);
  return s && s->isElement ? *s->isElement : fallback;
}

// Text width for simple layout: an average glyph of 0.55 em.
Size textSize(const std::string& text, const Id& font) {
  auto f = asPtr<FontObj>(font);
  // With no font the size is 17, the same default that the label's font getter asks UIFont for, so
  // both agree on an unset font.
  double size = f ? f->size : 17;
  return Size{std::ceil(double(utf16Length(text)) * size * 0.55), std::ceil(size * 1.193)};
}

// Picks the title for the button's present state; an empty string means there is none. Drawing,
// sizing and accessibility all go through here, so they agree on the title.
std::string buttonTitle(const Id& self) {
  auto& b = as<ButtonObj>(self);
  // The flags can be on together, but one key is looked up, in the order disabled, selected,
  // highlighted. A button that is both disabled and selected uses its disabled title, or the
  // normal one if no disabled title was set.
  int64_t st = !b.enabled ? kStateDisabled : b.selected ? kStateSelected : b.highlighted ? kStateHighlighted : kStateNormal;
  auto it = b.titles.find(st);
  if (it == b.titles.end()) it = b.titles.find(kStateNormal);
  return it == b.titles.end() ? std::string() : it->second;
}

// Pushes the current title into the label and centres it. In a 100 by 44 button, "Save" measures
// 38 by 21 and lands at x = (100 - 38) / 2 = 31, y = (44 - 21) / 2 = 11.5. It runs on a title
// change and again at layout, since both the title and the bounds feed the result.
void syncButton(const Id& self) {
  auto& b = as<ButtonObj>(self);
  // The label is made in initWithFrame:, so before that there is nothing to update.
  if (!b.titleLabel) return;
  std::string t = buttonTitle(self);
  // An empty title is sent as nil, so the label reports no text instead of an empty string.
  send(b.titleLabel, "setText:", {t.empty() ? Value() : Value(t)});
  Rect bounds = boundsOf(self);
  Size s = textSize(t, as<LabelObj>(b.titleLabel).font);
  setFrameOf(b.titleLabel, rectMake((bounds.size.width - s.width) / 2, (bounds.size.height - s.height) / 2,
                                    std::min(s.width, bounds.size.width), s.height));
  // A button without a title keeps its label in the view tree but hidden, ready for a later title.
  send(b.titleLabel, "setHidden:", {t.empty()});
}

// Asks the delegate an optional question. The fallback answers when there is no delegate, when it
// has been released, or when it does not implement the selector. The did-begin and did-end callers
// ignore the result.
Value textFieldDelegateAsk(const Id& self, const char* selector, const Args& args, bool fallback) {
  // The delegate is held weakly; locking it keeps it alive for the length of the call.
  Id d = as<TextFieldObj>(self).delegate.lock();
  if (d && respondsTo(d, selector)) return send(d, selector, args);
  return fallback;
}

}  // namespace

// Delivers a set of event bits to the control's registered entries in the order they were added.
// An entry fires once per call even if several of its bits match. Objects that are not controls
// are ignored.
void sendControlEvents(const Id& control, uint64_t events) {
  auto c = asPtr<ControlObj>(control);
  if (!c) return;
  // Logged before the actions run, and also when no entry matches, so the log shows the event
  // itself and not its delivery.
  logControlEvents(control, events);
  // Works on a copy because an action may add or remove targets on this same control, which would
  // invalidate iterators into the live vector. Such changes take effect from the next event on.
  std::vector<TargetAction> actions = c->actions;
  for (const TargetAction& t : actions) {
    if (!(t.events & events)) continue;
    // A handler marks an entry made by addAction:forControlEvents:. Its block is called directly
    // with the action object as argument, and the target and selector are not used.
    if (t.handler) {
      callBlock(send(t.handler, "handler"), {t.handler});
      continue;
    }
    // Sent as a message and not called directly, so a subclass that overrides
    // sendAction:to:forEvent: sees the action first. A released target arrives as nil, and the
    // event is nil too.
    send(control, "sendAction:to:forEvent:", {t.action, t.target.lock(), Id()});
  }
}

// Registers the control and text classes. UIControl comes first because the button, switch,
// slider, page control and text field name it as their superclass. The string after each selector
// is an Objective-C type encoding: "v@:B" is a void return, the receiver, the selector and one
// BOOL.
void registerControlClasses() {
  // --- controls ---
  Class* control = registerClass("UIControl", "UIView");
  // The factory decides which C++ object backs an instance. The methods reach their state through
  // as<...>, so a subclass with its own fields must install its own factory, as the classes below
  // do.
  control->setFactory([](Class* c) { return std::make_shared<ControlObj>(c); });
  def(control, "isEnabled", "B@:", [](const Id& self, const Args&) -> Value { return as<ControlObj>(self).enabled; });
  def(control, "setEnabled:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<ControlObj>(self).enabled = arg(a, 0).asBool();
    // Layout is requested because the visible title depends on this flag: a button's
    // layoutSubviews picks the title again for the new state.
    setNeedsLayout(self);
    return {};
  });
  def(control, "isSelected", "B@:", [](const Id& self, const Args&) -> Value { return as<ControlObj>(self).selected; });
  def(control, "setSelected:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<ControlObj>(self).selected = arg(a, 0).asBool();
    // As with enabled, a new selection state can change a button's title, which is refreshed at
    // layout.
    setNeedsLayout(self);
    return {};
  });
  def(control, "isHighlighted", "B@:", [](const Id& self, const Args&) -> Value { return as<ControlObj>(self).highlighted; });
  def(control, "setHighlighted:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<ControlObj>(self).highlighted = arg(a, 0).asBool();
    return {};
  });
  // Combines the three flags into one mask, so several bits can be set at once; with all of them
  // off the result is 0. This differs from buttonTitle, which settles on a single state.
  def(control, "state", "Q@:", [](const Id& self, const Args&) -> Value {
    auto& c = as<ControlObj>(self);
    return int64_t((c.highlighted ? kStateHighlighted : 0) | (!c.enabled ? kStateDisabled : 0) |
                   (c.selected ? kStateSelected : 0));
  });
  def(control, "addTarget:action:forControlEvents:", "v@:@:Q", [](const Id& self, const Args& a) -> Value {
    // The null handler is what marks this as a target-action entry for sendControlEvents and for
    // removal.
    as<ControlObj>(self).actions.push_back(TargetAction{arg(a, 0).asObject(), arg(a, 1).asString(), nullptr, arg(a, 2).asUInt()});
    return {};
  });
  // Clears event bits from the matching entries, then drops those left with none. A nil target or
  // an empty action matches anything. An entry for events 3 stays with 2 after removing 1, and
  // goes away after removing 3.
  def(control, "removeTarget:action:forControlEvents:", "v@:@:Q", [](const Id& self, const Args& a) -> Value {
    auto& acts = as<ControlObj>(self).actions;
    Id t = arg(a, 0).asObject();
    std::string s = arg(a, 1).asString();
    uint64_t ev = arg(a, 2).asUInt();
    // Entries with a handler are passed over, so even a call with nil target and nil action leaves
    // block actions in place.
    for (auto& x : acts)
      if ((!t || x.target.lock() == t) && (s.empty() || x.action == s) && !x.handler) x.events &= ~ev;
    // Erasing is a second pass so that the vector does not change while the loop above walks it.
    acts.erase(std::remove_if(acts.begin(), acts.end(), [](const TargetAction& x) { return x.events == 0; }), acts.end());
    return {};
  });
  def(control, "addAction:forControlEvents:", "v@:@Q", [](const Id& self, const Args& a) -> Value {
    // The target and the selector stay empty; the handler alone is enough for delivery.
    as<ControlObj>(self).actions.push_back(TargetAction{{}, "", arg(a, 0).asObject(), arg(a, 1).asUInt()});
    return {};
  });
  // Block actions and entries whose target has been released lock to nil, so they are left out of
  // the result.
  def(control, "allTargets", "@@:", [](const Id& self, const Args&) -> Value {
    std::vector<Id> out;
    for (auto& x : as<ControlObj>(self).actions)
      if (Id t = x.target.lock()) out.push_back(t);
    return listOf(out);
  });
  // The union of the bits of the entries, block actions included.
  def(control, "allControlEvents", "Q@:", [](const Id& self, const Args&) -> Value {
    uint64_t ev = 0;
    for (auto& x : as<ControlObj>(self).actions) ev |= x.events;
    return ev;
  });
  // Returns the selector names registered for this target that share at least one bit with the
  // event, or nil instead of an empty list when there are none. Block actions have no selector and
  // are skipped.
  def(control, "actionsForTarget:forControlEvent:", "@@:@Q", [](const Id& self, const Args& a) -> Value {
    List out;
    for (auto& x : as<ControlObj>(self).actions)
      if (!x.handler && x.target.lock() == arg(a, 0).asObject() && (x.events & arg(a, 1).asUInt())) out.push_back(x.action);
    return out.empty() ? Value() : Value(out);
  });
  def(control, "sendActionsForControlEvents:", "v@:Q", [](const Id& self, const Args& a) -> Value {
    sendControlEvents(self, arg(a, 0).asUInt());
    return {};
  });
  // Hands the action to the application object, adding the control as the sender. It is the last
  // stop within the control on the way from sendControlEvents.
  def(control, "sendAction:to:forEvent:", "v@::@@", [](const Id& self, const Args& a) -> Value {
    send(application(), "sendAction:to:from:forEvent:", {arg(a, 0), arg(a, 1), self, arg(a, 2)});
    return {};
  });
  // The default follows the live flags, so disabling a control changes its traits with no further
  // call. Subclasses that add a trait of their own define this method again.
  def(control, "accessibilityTraits", "Q@:", [](const Id& self, const Args&) -> Value {
    return traitsOr(self, [&] {
      auto& c = as<ControlObj>(self);
      return (c.enabled ? 0 : kTraitNotEnabled) | (c.selected ? kTraitSelected : 0);
    });
  });
  def(control, "accessibilityRespondsToUserInteraction", "B@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = store(self);
    return s && s->respondsToUserInteraction ? *s->respondsToUserInteraction : true;
  });

  // --- labels ---
  Class* label = registerClass("UILabel", "UIView");
  label->setFactory([](Class* c) {
    auto l = std::make_shared<LabelObj>(c);
    // As in UIKit, labels start with user interaction off.
    l->userInteraction = false;
    return l;
  });
  // Attributed text takes precedence over the plain field.
  def(label, "text", "@@:", [](const Id& self, const Args&) -> Value {
    auto& l = as<LabelObj>(self);
    if (l.attributed) return plainText(l.attributed);
    return l.text;
  });
  def(label, "setText:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto& l = as<LabelObj>(self);
    // Anything that is not a string, nil included, clears the text.
    l.text = arg(a, 0).isString() ? arg(a, 0) : Value();
    // Must be cleared along with the new text: the getters prefer the attributed string, so a
    // stale one would hide the text just set.
    l.attributed = nullptr;
    setNeedsLayout(self);
    return {};
  });
  // With plain text only, builds an attributed string on request and does not store it. Font and
  // colour are read by message, so the class defaults fill in when none was set.
  def(label, "attributedText", "@@:", [](const Id& self, const Args&) -> Value {
    auto& l = as<LabelObj>(self);
    if (l.attributed) return l.attributed;
    if (l.text.isString())
      return makeAttributedString(l.text.asString(), {{"NSFont", send(self, "font")}, {"NSColor", send(self, "textColor")}});
    return {};
  });
  def(label, "setAttributedText:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto& l = as<LabelObj>(self);
    l.attributed = arg(a, 0).asObject();
    // Keeps the plain copy in step with the attributed one; nil clears both.
    l.text = l.attributed ? Value(plainText(l.attributed)) : Value();
    return {};
  });
  def(label, "textColor", "@@:", [](const Id& self, const Args&) -> Value {
    auto& l = as<LabelObj>(self);
    // The default is looked up on each read and not stored, so the field stays null until a colour
    // is set.
    return l.textColor ? l.textColor : send(classObject(cls("UIColor")), "labelColor");
  });
  def(label, "setTextColor:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<LabelObj>(self).textColor = arg(a, 0).asObject();
    return {};
  });
  // Falls back to the 17-point system font without storing it. Code that reads the field directly
  // must therefore accept null, as textSize does.
  def(label, "font", "@@:", [](const Id& self, const Args&) -> Value {
    auto& l = as<LabelObj>(self);
    return l.font ? l.font : send(classObject(cls("UIFont")), "systemFontOfSize:", {17.0});
  });
  def(label, "setFont:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<LabelObj>(self).font = arg(a, 0).asObject();
    return {};
  });
  def(label, "numberOfLines", "q@:", [](const Id& self, const Args&) -> Value { return as<LabelObj>(self).lines; });
  def(label, "setNumberOfLines:", "v@:q", [](const Id& self, const Args& a) -> Value {
    as<LabelObj>(self).lines = arg(a, 0).asInt();
    return {};
  });
  def(label, "textAlignment", "q@:", [](const Id& self, const Args&) -> Value { return as<LabelObj>(self).alignment; });
  def(label, "setTextAlignment:", "v@:q", [](const Id& self, const Args& a) -> Value {
    as<LabelObj>(self).alignment = arg(a, 0).asInt();
    return {};
  });
  def(label, "isEnabled", "B@:", [](const Id& self, const Args&) -> Value { return as<LabelObj>(self).enabled; });
  def(label, "setEnabled:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<LabelObj>(self).enabled = arg(a, 0).asBool();
    return {};
  });
  def(label, "intrinsicContentSize", "{CGSize=dd}@:", [](const Id& self, const Args&) -> Value {
    // Reads the text by message so that attributed text is measured too. The height is that of one
    // line, whatever numberOfLines says.
    return textSize(send(self, "text").asString(), as<LabelObj>(self).font);
  });
  def(label, "isAccessibilityElement", "B@:", [](const Id& self, const Args&) -> Value { return elementOr(self, true); });
  def(label, "accessibilityLabel", "@@:", [](const Id& self, const Args&) -> Value {
    // Without an explicit label, what is spoken is the text on show, so it follows later text
    // changes.
    return explicitOr(self, &AxStore::label, [&] { return send(self, "text"); });
  });
  def(label, "accessibilityTraits", "Q@:", [](const Id& self, const Args&) -> Value {
    return traitsOr(self, [&] { return kTraitStaticText | (as<LabelObj>(self).enabled ? 0 : kTraitNotEnabled); });
  });

  // --- buttons ---
  Class* button = registerClass("UIButton", "UIControl");
  button->setFactory([](Class* c) { return std::make_shared<ButtonObj>(c); });
  defClass(button, "buttonWithType:", "@@:q", [](const Id& self, const Args& a) -> Value {
    // The receiver is the class object, so calling this on a subclass creates an instance of that
    // subclass and not a plain UIButton.
    auto c = std::dynamic_pointer_cast<ClassObject>(self);
    Id b = createView(c ? c->cls->name() : "UIButton", Rect{});
    as<ButtonObj>(b).type = arg(a, 0).asInt();
    return b;
  });
  defClass(button, "systemButtonWithPrimaryAction:", "@@:@", [](const Id&, const Args& a) -> Value {
    Id b = createView("UIButton", Rect{});
    as<ButtonObj>(b).type = 1;
    // With a nil action the result is a button with no title and no entry. Otherwise the action
    // fires on touch-up-inside, and its title, if it has one, becomes the normal-state title.
    if (Id action = arg(a, 0).asObject()) {
      send(b, "addAction:forControlEvents:", {action, kEventTouchUpInside});
      if (Value t = send(action, "title"); t.isString()) send(b, "setTitle:forState:", {t, kStateNormal});
    }
    return b;
  });
  def(button, "initWithFrame:", "@@:{CGRect={CGPoint=dd}{CGSize=dd}}", [](const Id& self, const Args& a) -> Value {
    // Names UIButton as the starting class and not the receiver's own class. For an instance of a
    // subclass, the superclass of its own class could be UIButton itself, which would lead back
    // into this method.
    sendSuper(self, cls("UIButton"), "initWithFrame:", a);
    auto& b = as<ButtonObj>(self);
    // The guard keeps a second init from adding another label. The label is created hidden because
    // there is no title yet.
    if (!b.titleLabel) {
      b.titleLabel = createView("UILabel", Rect{});
      send(b.titleLabel, "setHidden:", {true});
      addSubview(self, b.titleLabel);
    }
    return self;
  });
  def(button, "buttonType", "q@:", [](const Id& self, const Args&) -> Value { return as<ButtonObj>(self).type; });
  // A value that is not a string removes the entry for that state, after which the state shows the
  // normal title again. The label is updated at once, without waiting for layout.
  def(button, "setTitle:forState:", "v@:@Q", [](const Id& self, const Args& a) -> Value {
    auto& b = as<ButtonObj>(self);
    if (arg(a, 0).isString())
      b.titles[arg(a, 1).asInt()] = arg(a, 0).asString();
    else
      b.titles.erase(arg(a, 1).asInt());
    syncButton(self);
    return {};
  });
  // Uses the same fallback to the normal title as buttonTitle, but for the state asked about and
  // not the current one.
  def(button, "titleForState:", "@@:Q", [](const Id& self, const Args& a) -> Value {
    auto& b = as<ButtonObj>(self);
    auto it = b.titles.find(arg(a, 0).asInt());
    if (it == b.titles.end()) it = b.titles.find(kStateNormal);
    return it == b.titles.end() ? Value() : Value(it->second);
  });
  def(button, "currentTitle", "@@:", [](const Id& self, const Args&) -> Value {
    std::string t = buttonTitle(self);
    return t.empty() ? Value() : Value(t);
  });
  def(button, "titleLabel", "@@:", [](const Id& self, const Args&) -> Value { return as<ButtonObj>(self).titleLabel; });
  def(button, "setImage:forState:", "v@:@Q", [](const Id& self, const Args& a) -> Value {
    auto& b = as<ButtonObj>(self);
    b.images[arg(a, 1).asInt()] = arg(a, 0).asObject();
    // The image view is made on first use, so a button that has had no image set has no such
    // subview.
    if (!b.imageView) {
      b.imageView = createView("UIImageView", Rect{});
      addSubview(self, b.imageView);
    }
    send(b.imageView, "setImage:", {b.images[kStateNormal]});
    Rect bounds = boundsOf(self);
    // A fixed 24-point square, centred: in a 100 by 44 button it sits at x = 38, y = 10.
    setFrameOf(b.imageView, rectMake((bounds.size.width - 24) / 2, (bounds.size.height - 24) / 2, 24, 24));
    return {};
  });
  def(button, "imageForState:", "@@:Q", [](const Id& self, const Args& a) -> Value {
    auto& b = as<ButtonObj>(self);
    auto it = b.images.find(arg(a, 0).asInt());
    return it == b.images.end() ? Value() : Value(it->second);
  });
  def(button, "currentImage", "@@:", [](const Id& self, const Args&) -> Value {
    auto& b = as<ButtonObj>(self);
    auto it = b.images.find(kStateNormal);
    return it == b.images.end() ? Value() : Value(it->second);
  });
  def(button, "imageView", "@@:", [](const Id& self, const Args&) -> Value { return as<ButtonObj>(self).imageView; });
  def(button, "setTitleColor:forState:", "v@:@Q", [](const Id& self, const Args& a) -> Value {
    if (Id l = as<ButtonObj>(self).titleLabel) send(l, "setTextColor:", {arg(a, 0)});
    return {};
  });
  // This is where changes to bounds, enabled or selected reach the title label.
  def(button, "layoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    syncButton(self);
    return {};
  });
  def(button, "intrinsicContentSize", "{CGSize=dd}@:", [](const Id& self, const Args&) -> Value {
    // Needs the title label, so initWithFrame: must have run first.
    Size s = textSize(buttonTitle(self), as<LabelObj>(as<ButtonObj>(self).titleLabel).font);
    // Adds 8 points on each side and 7 above and below, with a minimum height of 34. "Save" at 17
    // points gives 54 by 35; at 15 points the text is 18 high, and 18 + 14 = 32 is raised to 34.
    return Size{s.width + 16, std::max(s.height + 14, 34.0)};
  });
  def(button, "isAccessibilityElement", "B@:", [](const Id& self, const Args&) -> Value { return elementOr(self, true); });
  def(button, "accessibilityLabel", "@@:", [](const Id& self, const Args&) -> Value {
    // The order is explicit label, then the current title, then the image's own label, so a button
    // that shows just an icon can still be announced.
    return explicitOr(self, &AxStore::label, [&]() -> Value {
      std::string t = buttonTitle(self);
      if (!t.empty()) return t;
      Id image = send(self, "currentImage").asObject();
      return maybeSend(image, "accessibilityLabel");
    });
  });
  def(button, "accessibilityTraits", "Q@:", [](const Id& self, const Args&) -> Value {
    // Restates the enabled and selected bits from UIControl because this method replaces the
    // inherited one and does not call it.
    return traitsOr(self, [&] {
      auto& c = as<ControlObj>(self);
      return kTraitButton | (c.enabled ? 0 : kTraitNotEnabled) | (c.selected ? kTraitSelected : 0);
    });
  });

  // --- switches ---
  Class* sw = registerClass("UISwitch", "UIControl");
  sw->setFactory([](Class* c) { return std::make_shared<SwitchObj>(c); });
  def(sw, "initWithFrame:", "@@:{CGRect={CGPoint=dd}{CGSize=dd}}", [](const Id& self, const Args& a) -> Value {
    Rect f = arg(a, 0).asRect();
    // The switch has a fixed size: the caller's origin is kept and the size is discarded. It must
    // match intrinsicContentSize below.
    f.size = Size{51, 31};
    return sendSuper(self, cls("UISwitch"), "initWithFrame:", {f});
  });
  def(sw, "isOn", "B@:", [](const Id& self, const Args&) -> Value { return as<SwitchObj>(self).on; });
  // Setting the state from code sends no value-changed event, as in UIKit.
  def(sw, "setOn:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<SwitchObj>(self).on = arg(a, 0).asBool();
    return {};
  });
  def(sw, "setOn:animated:", "v@:BB", [](const Id& self, const Args& a) -> Value {
    as<SwitchObj>(self).on = arg(a, 0).asBool();
    return {};
  });
  def(sw, "onTintColor", "@@:", [](const Id& self, const Args&) -> Value { return as<SwitchObj>(self).onTint; });
  def(sw, "setOnTintColor:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<SwitchObj>(self).onTint = arg(a, 0).asObject();
    return {};
  });
  def(sw, "intrinsicContentSize", "{CGSize=dd}@:", [](const Id&, const Args&) -> Value { return Size{51, 31}; });
  def(sw, "isAccessibilityElement", "B@:", [](const Id& self, const Args&) -> Value { return elementOr(self, true); });
  def(sw, "accessibilityValue", "@@:", [](const Id& self, const Args&) -> Value {
    // The state is reported as the strings "1" and "0", not as a boolean or as words.
    return explicitOr(self, &AxStore::value, [&]() -> Value { return as<SwitchObj>(self).on ? "1" : "0"; });
  });
  def(sw, "accessibilityTraits", "Q@:", [](const Id& self, const Args&) -> Value {
    return traitsOr(self, [&] {
      return kTraitButton | kTraitToggle | (as<ControlObj>(self).enabled ? 0 : kTraitNotEnabled);
    });
  });

  // --- sliders ---
  Class* slider = registerClass("UISlider", "UIControl");
  slider->setFactory([](Class* c) { return std::make_shared<SliderObj>(c); });
  def(slider, "value", "f@:", [](const Id& self, const Args&) -> Value { return as<SliderObj>(self).value; });
  def(slider, "setValue:", "v@:f", [](const Id& self, const Args& a) -> Value {
    auto& s = as<SliderObj>(self);
    // Clamped against the limits in force now, so set the minimum and maximum before the value.
    // With limits 0 and 1, a value of 5 set first would be cut to 1 even if the maximum is raised
    // to 10 afterwards.
    s.value = std::clamp(arg(a, 0).asDouble(), s.minimum, s.maximum);
    return {};
  });
  def(slider, "setValue:animated:", "v@:fB", [](const Id& self, const Args& a) -> Value {
    // Goes through the plain setter by message, so clamping and subclass overrides apply; the
    // animated flag has no effect.
    send(self, "setValue:", {arg(a, 0)});
    return {};
  });
  def(slider, "minimumValue", "f@:", [](const Id& self, const Args&) -> Value { return as<SliderObj>(self).minimum; });
  def(slider, "setMinimumValue:", "v@:f", [](const Id& self, const Args& a) -> Value {
    as<SliderObj>(self).minimum = arg(a, 0).asDouble();
    return {};
  });
  def(slider, "maximumValue", "f@:", [](const Id& self, const Args&) -> Value { return as<SliderObj>(self).maximum; });
  def(slider, "setMaximumValue:", "v@:f", [](const Id& self, const Args& a) -> Value {
    as<SliderObj>(self).maximum = arg(a, 0).asDouble();
    return {};
  });
  def(slider, "isAccessibilityElement", "B@:", [](const Id& self, const Args&) -> Value { return elementOr(self, true); });
  // Reports the position within the range as a whole percentage, not the raw value. With limits 0
  // and 10, a value of 2.5 reads "25%".
  def(slider, "accessibilityValue", "@@:", [](const Id& self, const Args&) -> Value {
    return explicitOr(self, &AxStore::value, [&]() -> Value {
      auto& s = as<SliderObj>(self);
      double span = s.maximum - s.minimum;
      // An empty range reports 0 and avoids a division by zero.
      double pct = span > 0 ? (s.value - s.minimum) / span * 100 : 0;
      return std::to_string(int(std::lround(pct))) + "%";
    });
  });
  def(slider, "accessibilityTraits", "Q@:", [](const Id& self, const Args&) -> Value {
    return traitsOr(self, [&] { return kTraitAdjustable | (as<ControlObj>(self).enabled ? 0 : kTraitNotEnabled); });
  });
  // Builds the increment and decrement methods from one body. The sign is captured by value
  // because the returned lambda outlives this call.
  auto step = [](double sign) {
    return [sign](const Id& self, const Args&) -> Value {
      auto& s = as<SliderObj>(self);
      // One step is a tenth of the range, stopped at the limits: from 0 to 1, a value of 0.5 goes
      // to 0.6, and 0.95 goes to 1.
      s.value = std::clamp(s.value + sign * (s.maximum - s.minimum) / 10, s.minimum, s.maximum);
      // Unlike setValue:, this stands for a user's gesture, so the targets are told. The event is
      // sent even when the value was already at its limit.
      sendControlEvents(self, kEventValueChanged);
      return {};
    };
  };
  def(slider, "accessibilityIncrement", "v@:", step(1));
  def(slider, "accessibilityDecrement", "v@:", step(-1));

  // --- page controls ---
  Class* pages = registerClass("UIPageControl", "UIControl");
  pages->setFactory([](Class* c) { return std::make_shared<PageControlObj>(c); });
  def(pages, "numberOfPages", "q@:", [](const Id& self, const Args&) -> Value { return as<PageControlObj>(self).pages; });
  def(pages, "setNumberOfPages:", "v@:q", [](const Id& self, const Args& a) -> Value {
    // Negative counts become 0, which the clamp in setCurrentPage: relies on less directly through
    // its own lower bound.
    as<PageControlObj>(self).pages = std::max<int64_t>(0, arg(a, 0).asInt());
    return {};
  });
  def(pages, "currentPage", "q@:", [](const Id& self, const Args&) -> Value { return as<PageControlObj>(self).current; });
  def(pages, "setCurrentPage:", "v@:q", [](const Id& self, const Args& a) -> Value {
    auto& p = as<PageControlObj>(self);
    // Pages count from 0: with 5 pages, 9 becomes 4. The inner max keeps the upper bound at 0 when
    // there are no pages, since std::clamp needs low <= high. Set the page count first, because a
    // page set while the count is 0 ends up as 0.
    p.current = std::clamp<int64_t>(arg(a, 0).asInt(), 0, std::max<int64_t>(0, p.pages - 1));
    return {};
  });
  def(pages, "isAccessibilityElement", "B@:", [](const Id& self, const Args&) -> Value { return elementOr(self, true); });
  def(pages, "accessibilityValue", "@@:", [](const Id& self, const Args&) -> Value {
    return explicitOr(self, &AxStore::value, [&]() -> Value {
      auto& p = as<PageControlObj>(self);
      // The stored index starts at 0 and the spoken one at 1, so index 1 of 5 reads "page 2 of 5".
      return "page " + std::to_string(p.current + 1) + " of " + std::to_string(p.pages);
    });
  });
  def(pages, "accessibilityTraits", "Q@:", [](const Id& self, const Args&) -> Value {
    return traitsOr(self, [] { return kTraitAdjustable; });
  });

  // --- text fields ---
  Class* field = registerClass("UITextField", "UIControl");
  field->setFactory([](Class* c) { return std::make_shared<TextFieldObj>(c); });
  // Declares the protocols so that code checking a text field for conformance finds them.
  for (const char* p : {"UITextInputTraits", "UIKeyInput", "UITextInput", "UIContentSizeCategoryAdjusting"})
    field->addProtocol(p);
  def(field, "text", "@@:", [](const Id& self, const Args&) -> Value { return as<TextFieldObj>(self).text; });
  def(field, "setText:", "v@:@", [](const Id& self, const Args& a) -> Value {
    // The field stores plain text only, so the styling of an attributed string is dropped here.
    as<TextFieldObj>(self).text = plainText(arg(a, 0));
    return {};
  });
  def(field, "attributedText", "@@:", [](const Id& self, const Args&) -> Value {
    // Built anew from the plain text and given no attributes.
    return makeAttributedString(as<TextFieldObj>(self).text);
  });
  def(field, "setAttributedText:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<TextFieldObj>(self).text = plainText(arg(a, 0));
    return {};
  });
  // One slot holds the placeholder in whichever form it was set, plain or attributed. This getter
  // and attributedPlaceholder convert on reading, so either setter replaces the other's value.
  def(field, "placeholder", "@@:", [](const Id& self, const Args&) -> Value {
    Value p = as<TextFieldObj>(self).placeholder;
    return p.isNil() ? Value() : Value(plainText(p));
  });
  def(field, "setPlaceholder:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<TextFieldObj>(self).placeholder = arg(a, 0);
    return {};
  });
  def(field, "attributedPlaceholder", "@@:", [](const Id& self, const Args&) -> Value {
    Value p = as<TextFieldObj>(self).placeholder;
    if (p.isNil()) return {};
    return p.isString() ? Value(makeAttributedString(p.asString())) : p;
  });
  def(field, "setAttributedPlaceholder:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<TextFieldObj>(self).placeholder = arg(a, 0);
    return {};
  });
  def(field, "isSecureTextEntry", "B@:", [](const Id& self, const Args&) -> Value { return as<TextFieldObj>(self).secure; });
  def(field, "setSecureTextEntry:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<TextFieldObj>(self).secure = arg(a, 0).asBool();
    return {};
  });
  // One row per integer property: getter selector, setter selector and the member that stores it.
  // A new property of this kind needs a field in TextFieldObj and a row in the table.
  struct Trait {
    const char* get;
    const char* set;
    int64_t TextFieldObj::*field;
  };
  static const Trait traits[] = {
      {"keyboardType", "setKeyboardType:", &TextFieldObj::keyboardType},
      {"returnKeyType", "setReturnKeyType:", &TextFieldObj::returnKeyType},
      {"autocapitalizationType", "setAutocapitalizationType:", &TextFieldObj::autocapitalization},
      {"autocorrectionType", "setAutocorrectionType:", &TextFieldObj::autocorrection},
      {"borderStyle", "setBorderStyle:", &TextFieldObj::borderStyle},
  };
  for (const Trait& t : traits) {
    // The member pointer is copied so that each lambda keeps its own, independent of the loop
    // variable.
    auto f = t.field;
    def(field, t.get, "q@:", [f](const Id& self, const Args&) -> Value { return as<TextFieldObj>(self).*f; });
    def(field, t.set, "v@:q", [f](const Id& self, const Args& a) -> Value {
      as<TextFieldObj>(self).*f = arg(a, 0).asInt();
      return {};
    });
  }
  def(field, "textContentType", "@@:", [](const Id& self, const Args&) -> Value { return as<TextFieldObj>(self).contentType; });
  def(field, "setTextContentType:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<TextFieldObj>(self).contentType = arg(a, 0);
    return {};
  });
  def(field, "font", "@@:", [](const Id& self, const Args&) -> Value {
    auto& f = as<TextFieldObj>(self);
    return f.font ? f.font : send(classObject(cls("UIFont")), "systemFontOfSize:", {17.0});
  });
  def(field, "setFont:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<TextFieldObj>(self).font = arg(a, 0).asObject();
    return {};
  });
  def(field, "textColor", "@@:", [](const Id& self, const Args&) -> Value { return as<TextFieldObj>(self).textColor; });
  def(field, "setTextColor:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<TextFieldObj>(self).textColor = arg(a, 0).asObject();
    return {};
  });
  // The delegate is weak, so this returns nil once its owner has let it go.
  def(field, "delegate", "@@:", [](const Id& self, const Args&) -> Value { return as<TextFieldObj>(self).delegate.lock(); });
  def(field, "setDelegate:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<TextFieldObj>(self).delegate = arg(a, 0).asObject();
    return {};
  });
  // Editing is not stored as a flag; it follows from being the first responder, so the two cannot
  // disagree.
  def(field, "isEditing", "B@:", [](const Id& self, const Args&) -> Value { return firstResponder() == self; });
  def(field, "canBecomeFirstResponder", "B@:", [](const Id& self, const Args&) -> Value {
    // Enabled is tested first, so the delegate is not asked about a disabled field. A delegate
    // that does not implement the question counts as a yes.
    return as<TextFieldObj>(self).enabled && textFieldDelegateAsk(self, "textFieldShouldBeginEditing:", {self}, true).asBool();
  });
  def(field, "canResignFirstResponder", "B@:", [](const Id& self, const Args&) -> Value {
    return textFieldDelegateAsk(self, "textFieldShouldEndEditing:", {self}, true);
  });
  // Announces the start of editing in a fixed order: control targets, then the delegate, then
  // notification observers. The end of editing below keeps the same order.
  def(field, "_didBecomeFirstResponder", "v@:", [](const Id& self, const Args&) -> Value {
    sendControlEvents(self, kEventEditingDidBegin);
    textFieldDelegateAsk(self, "textFieldDidBeginEditing:", {self}, false);
    notify("UITextFieldTextDidBeginEditingNotification", self);
    return {};
  });
  def(field, "_didResignFirstResponder", "v@:", [](const Id& self, const Args&) -> Value {
    sendControlEvents(self, kEventEditingDidEnd);
    textFieldDelegateAsk(self, "textFieldDidEndEditing:", {self}, false);
    notify("UITextFieldTextDidEndEditingNotification", self);
    return {};
  });
  def(field, "hasText", "B@:", [](const Id& self, const Args&) -> Value { return !as<TextFieldObj>(self).text.empty(); });
  // A width of -1 is UIKit's value for no intrinsic size in that direction; just the height is
  // fixed.
  def(field, "intrinsicContentSize", "{CGSize=dd}@:", [](const Id&, const Args&) -> Value { return Size{-1, 34}; });
  def(field, "isAccessibilityElement", "B@:", [](const Id& self, const Args&) -> Value { return elementOr(self, true); });
  // No label of its own: the placeholder is not the field's label.
  def(field, "accessibilityLabel", "@@:", [](const Id& self, const Args&) -> Value {
    return explicitOr(self, &AxStore::label, [] { return Value(); });
  });
  // A secure field reports bullets in place of its text.
  def(field, "accessibilityValue", "@@:", [](const Id& self, const Args&) -> Value {
    return explicitOr(self, &AxStore::value, [&]() -> Value {
      auto& f = as<TextFieldObj>(self);
      // An empty field has no value, whether it is secure or not, so no bullets are reported for
      // it.
      if (f.text.empty()) return {};
      if (!f.secure) return f.text;
      std::string bullets;
      // Adds one bullet per UTF-16 unit: "abcd" gives four, and a character outside the basic
      // plane gives two.
      for (int64_t i = 0; i < utf16Length(f.text); i++) bullets += "\u2022";
      return bullets;
    });
  });
  def(field, "accessibilityTraits", "Q@:", [](const Id& self, const Args&) -> Value {
    return traitsOr(self, [&] { return kTraitTextEntry | (as<ControlObj>(self).enabled ? 0 : kTraitNotEnabled); });
  });

  // --- activity indicators ---
  Class* activity = registerClass("UIActivityIndicatorView", "UIView");
  activity->setFactory([](Class* c) {
    auto a = std::make_shared<ActivityObj>(c);
    return a;
  });
  def(activity, "initWithActivityIndicatorStyle:", "@@:q", [](const Id& self, const Args& a) -> Value {
    // The base initialiser runs first, with a fixed 20-point square, before the style and the
    // layer are touched.
    send(self, "initWithFrame:", {rectMake(0, 0, 20, 20)});
    as<ActivityObj>(self).style = arg(a, 0).asInt();
    // The indicator begins stopped, so it stays hidden until startAnimating shows it.
    layerOf(self)->hidden = true;
    return self;
  });
  def(activity, "startAnimating", "v@:", [](const Id& self, const Args&) -> Value {
    auto& ai = as<ActivityObj>(self);
    // A second start while running changes nothing, so the rotation is not added again and does
    // not begin anew.
    if (ai.animating) return {};
    ai.animating = true;
    layerOf(self)->hidden = false;
    // The spinner turns forever: an endless rotation on its layer.
    Id spin = send(classObject(cls("CABasicAnimation")), "animationWithKeyPath:", {"transform.rotation"}).asObject();
    as<AnimationObj>(spin).duration = 1;
    // One turn lasts a second, and the infinite repeat count means that it ends only by being
    // removed.
    as<AnimationObj>(spin).repeatCount = HUGE_VAL;
    send(Id(layerOf(self)), "addAnimation:forKey:", {spin, "rotate"});
    return {};
  });
  // May be called on an indicator that is not running. The key "rotate" must match the one used in
  // startAnimating, or the endless animation would stay on the layer.
  def(activity, "stopAnimating", "v@:", [](const Id& self, const Args&) -> Value {
    auto& ai = as<ActivityObj>(self);
    ai.animating = false;
    send(Id(layerOf(self)), "removeAnimationForKey:", {"rotate"});
    if (ai.hidesWhenStopped) layerOf(self)->hidden = true;
    return {};
  });
  def(activity, "isAnimating", "B@:", [](const Id& self, const Args&) -> Value { return as<ActivityObj>(self).animating; });
  def(activity, "hidesWhenStopped", "B@:", [](const Id& self, const Args&) -> Value { return as<ActivityObj>(self).hidesWhenStopped; });
  def(activity, "setHidesWhenStopped:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<ActivityObj>(self).hidesWhenStopped = arg(a, 0).asBool();
    return {};
  });
  def(activity, "isAccessibilityElement", "B@:", [](const Id& self, const Args&) -> Value { return elementOr(self, true); });
  def(activity, "accessibilityLabel", "@@:", [](const Id& self, const Args&) -> Value {
    return explicitOr(self, &AxStore::label, [&]() -> Value {
      // The default label follows the running state, so it changes on start and stop with no
      // separate update.
      return as<ActivityObj>(self).animating ? "In progress" : "Progress halted";
    });
  });
  def(activity, "accessibilityTraits", "Q@:", [](const Id& self, const Args&) -> Value {
    return traitsOr(self, [] { return kTraitUpdatesFrequently; });
  });

  // --- image views ---
  Class* imageView = registerClass("UIImageView", "UIView");
  imageView->setFactory([](Class* c) {
    auto v = std::make_shared<ImageViewObj>(c);
    // As in UIKit, image views start with user interaction off.
    v->userInteraction = false;
    return v;
  });
  // The view takes its size from the image. A nil argument, or an object that is not an image,
  // gives a default Size{} and no image.
  def(imageView, "initWithImage:", "@@:@", [](const Id& self, const Args& a) -> Value {
    auto img = asPtr<ImageObj>(arg(a, 0).asObject());
    send(self, "initWithFrame:", {Rect{{0, 0}, img ? img->size : Size{}}});
    as<ImageViewObj>(self).image = img;
    return self;
  });
  def(imageView, "image", "@@:", [](const Id& self, const Args&) -> Value { return as<ImageViewObj>(self).image; });
  // Swaps the image but leaves the frame alone, unlike initWithImage:, which sizes the view to
  // fit.
  def(imageView, "setImage:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<ImageViewObj>(self).image = arg(a, 0).asObject();
    return {};
  });
  def(imageView, "accessibilityTraits", "Q@:", [](const Id& self, const Args&) -> Value {
    return traitsOr(self, [] { return kTraitImage; });
  });
  def(imageView, "accessibilityLabel", "@@:", [](const Id& self, const Args&) -> Value {
    // Without an explicit label, the image's own label is used, so a description attached to the
    // image follows it into the view.
    return explicitOr(self, &AxStore::label, [&] { return maybeSend(as<ImageViewObj>(self).image, "accessibilityLabel"); });
  });
}

}  // namespace sim::ui
