// Registration of the toolkit's classes, in superclass order, and the helpers
// its files share.
#include <cstdlib>
#include <cstdio>

#include "sim/app.h"
#include "sim/process.h"
#include "sim/swift.h"
#include "sim/swiftui.h"
#include "internal.h"

// Registers the toolkit's classes and methods at startup and holds small helpers for sending
// messages, making objects and measuring text. Registration is one ordered sequence, because later
// steps look up classes by name that earlier ones have made. The helpers share no state; they go
// through the runtime's message sending, so overridden methods take effect.
extern "C" char* simSwiftDemangle(const char* mangled, size_t length, char* outputBuffer, size_t* outputLength,
                                  uint32_t flags);

namespace sim {

void registerApplicationClasses();

namespace ui {

// A missing receiver or method gives an empty value, which the caller cannot tell from a method
// that returned nothing.
Value maybeSend(const Id& receiver, std::string_view selector, const Args& args) {
  if (!receiver || !respondsTo(receiver, selector)) return {};
  return send(receiver, selector, args);
}

Value sendAction(const Id& target, const std::string& action, const Args& args) {
  if (!target || action.empty()) return {};
  // One colon is one argument: of {sender, event}, "tap:" gets the sender and "tap" gets nothing.
  // Missing arguments are filled with empty values.
  size_t colons = 0;
  for (char c : action) colons += c == ':';
  Args taken(args.begin(), args.begin() + std::min(colons, args.size()));
  while (taken.size() < colons) taken.push_back(Value());
  return send(target, action, taken);
}

Id object(std::string_view className) { return create(className); }

Value listOf(const std::vector<Id>& objects) {
  List l;
  l.reserve(objects.size());
  for (const Id& o : objects) l.push_back(o);
  return l;
}

// The result owns its objects, so they stay alive while the caller works through them.
std::vector<Id> liveObjects(const std::vector<WeakId>& weak) {
  std::vector<Id> out;
  for (const WeakId& w : weak)
    if (Id o = w.lock()) out.push_back(std::move(o));
  return out;
}

int64_t utf16Length(const std::string& s) {
  int64_t n = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A stray continuation byte counts as one unit and one byte, so the loop still moves forward
    // on malformed text.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    n += len == 4 ? 2 : 1;
    i += len;
  }
  return n;
}

Id create(std::string_view className) {
  Id o = makeObject(className);
  if (!o) return nullptr;
  Value v = send(o, "init");
  // An initializer may return a different object, which then replaces the allocated one.
  return v.asObject() ? v.asObject() : o;
}

Id createView(std::string_view className, const Rect& frame) {
  Id o = makeObject(className);
  if (!o) return nullptr;
  Value v = send(o, "initWithFrame:", {frame});
  return v.asObject() ? v.asObject() : o;
}

Id label(const std::string& text, const Rect& frame) {
  Id l = createView("UILabel", frame);
  send(l, "setText:", {text});
  return l;
}

Id button(const std::string& title, const Rect& frame) {
  Id b = send(classObject(cls("UIButton")), "buttonWithType:", {int64_t(1)}).asObject();
  send(b, "setFrame:", {frame});
  send(b, "setTitle:forState:", {title, int64_t(0)});
  return b;
}

void add(const Id& parent, const Id& child) { send(parent, "addSubview:", {child}); }

int64_t processStyle() {
  auto v = environment("SIM_APPEARANCE");
  return v && *v == "dark" ? kStyleDark : kStyleLight;
}

}  // namespace ui

void registerToolkitClasses() {
  registerApplicationClasses();
  // The Swift runtime's demangler, found by name like the platform's.
  defineSymbol("swift_demangle", reinterpret_cast<void*>(&simSwiftDemangle));
  ui::registerGraphicsClasses();
  ui::registerLayerClasses();
  ui::registerAccessibilityClasses();
  ui::registerViewClasses();
  ui::registerWindowClasses();
  ui::registerControlClasses();
  ui::registerScrollClasses();
  ui::registerTextClasses();
  ui::registerControllerClasses();
  ui::registerBundleClasses();
  ui::registerKeyboardClasses();
  swift::registerSwiftRuntime();
  swiftui::registerSwiftUIClasses();
  ui::registerEventClasses();
  ui::registerGestureMethods();
  ui::registerOpenURL();
  ui::registerReorder();
  // These last two steps add methods to the text field, text view and scroll view classes, so
  // those must exist by now.
  ui::registerTextInputMethods();
  ui::registerScrollPanMethods();
}

}  // namespace sim
