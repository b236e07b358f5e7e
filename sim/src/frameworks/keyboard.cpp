// The software keyboard: a keyboard window that comes up when a text input
// takes the focus and goes away when it loses it (a first responder that
// leaves its window loses it), its keys sliding as an animation of their
// host view's frame, with the toolkit's
// keyboard notifications (will/did change frame, will/did show and hide,
// the end frame in screen coordinates under UIKeyboardFrameEndUserInfoKey).
// A text input's own input view takes the keyboard's place at its height.
// The focus is followed once per turn of the loop, so moving it from one
// field to the next keeps the keyboard up.
#include "sim/app.h"
#include "sim/loop.h"
#include "../ui/internal.h"

namespace sim::ui {

namespace {

using namespace sim::define;

constexpr double kKeyboardHeight = 336;  // keys and the suggestion bar, portrait phone
constexpr double kSlide = 0.25;          // the keyboard's slide, seconds
const char kInputView = 0, kAccessoryView = 0;

struct Keyboard {
  Id window;  // the system keeps its keyboard window; a scene holds windows weakly
  Id host;
  bool up = false;
  bool syncQueued = false;
  Rect end;
  uint64_t generation = 0;
};

Keyboard& keyboard() {
  static Keyboard* k = new Keyboard();  // lives for the process
  return *k;
}

Rect screenBounds() { return send(mainScreen(), "bounds").asRect(); }

double inputHeight(const Id& input) {
  Size s = maybeSend(input, "intrinsicContentSize").asSize();
  if (s.height >= 0 && !(s.width == 0 && s.height == 0 && frameOf(input).size.height > 0)) return s.height;
  return frameOf(input).size.height;
}

Id keyboardWindow(const Id& near) {
  Keyboard& k = keyboard();
  Id scene = maybeSend(windowOf(near), "windowScene").asObject();
  if (k.window && (!scene || maybeSend(k.window, "windowScene").asObject() == scene)) return k.window;
  if (!scene) return nullptr;
  Id w = send(makeObject("UIRemoteKeyboardWindow"), "initWithWindowScene:", {scene}).asObject();
  send(w, "setWindowLevel:", {10000000.0});
  Id host = createView("UIInputSetHostView", Rect{});
  send(host, "setBackgroundColor:", {send(classObject(cls("UIColor")), "secondarySystemBackgroundColor")});
  addSubview(w, host);
  k.window = w;
  k.host = host;
  return w;
}

void post2(const char* a, const char* b, const Dict& info) {
  notify(a, nullptr, info);
  notify(b, nullptr, info);
}

void follow() {
  Keyboard& k = keyboard();
  k.syncQueued = false;
  Id responder = firstResponder();
  bool wants = responder && conformsTo(responder, "UIKeyInput") && windowOf(responder);
  Rect screen = screenBounds();
  Id input = wants ? send(responder, "inputView").asObject() : nullptr;
  double height = !wants ? 0 : input ? inputHeight(input) : kKeyboardHeight;
  Rect end = wants ? Rect{{0, screen.size.height - height}, {screen.size.width, height}}
                   : Rect{{0, screen.size.height}, {screen.size.width, k.end.size.height}};
  if (wants == k.up && (!wants || end == k.end)) return;
  if (!wants && !k.up) return;
  Rect begin = k.up ? k.end : Rect{{0, screen.size.height}, {screen.size.width, height}};
  Dict info{{"UIKeyboardFrameBeginUserInfoKey", begin},
            {"UIKeyboardFrameEndUserInfoKey", end},
            {"UIKeyboardAnimationDurationUserInfoKey", animationsEnabled() ? kSlide : 0.0}};
  Id window = keyboardWindow(responder ? responder : nullptr);
  Id host = k.host;
  double slide = animationsEnabled() ? kSlide : 0.0;
  if (wants && window && host) {
    for (const Id& s : subviewsOf(host)) removeFromSuperview(s);
    if (input) {
      addSubview(host, input);
      setFrameOf(input, Rect{{0, 0}, {screen.size.width, height}});
    }
    if (!k.up) setFrameOf(host, begin);
    send(window, "setHidden:", {false});
  }
  // The keys slide as the host view's animated frame, up into place or
  // down off the screen, for as long as the notifications say.
  if (host) {
    AnimationScope scope(slide);
    send(host, "setFrame:", {end});
  }
  bool wasUp = k.up;
  k.up = wants;
  k.end = end;
  uint64_t generation = ++k.generation;
  post2("UIKeyboardWillChangeFrameNotification", wants ? "UIKeyboardWillShowNotification" : "UIKeyboardWillHideNotification",
        info);
  auto done = [generation, wants, info, wasUp] {
    Keyboard& kb = keyboard();
    if (kb.generation != generation) return;  // the focus moved on meanwhile
    if (!wants)
      if (kb.window) send(kb.window, "setHidden:", {true});
    notify("UIKeyboardDidChangeFrameNotification", nullptr, info);
    if (wants || wasUp) notify(wants ? "UIKeyboardDidShowNotification" : "UIKeyboardDidHideNotification", nullptr, info);
  };
  if (slide > 0)
    postAfter(slide, done);
  else
    post(done);
}

Value storedView(const Id& self, const char* key) { return self->associated(key); }

}  // namespace

void keyboardFollowFocus() {
  Keyboard& k = keyboard();
  if (k.syncQueued) return;
  k.syncQueued = true;
  post(follow);
}

void registerKeyboardClasses() {
  Class* responder = cls("UIResponder");
  def(responder, "inputView", "@@:", [](const Id&, const Args&) -> Value { return {}; });
  def(responder, "inputAccessoryView", "@@:", [](const Id&, const Args&) -> Value { return {}; });
  def(responder, "reloadInputViews", "v@:", [](const Id& self, const Args&) -> Value {
    if (firstResponder() == self) keyboardFollowFocus();
    return {};
  });
  for (const char* name : {"UITextField", "UITextView"}) {
    Class* c = cls(name);
    def(c, "inputView", "@@:", [](const Id& self, const Args&) -> Value { return storedView(self, &kInputView); });
    def(c, "setInputView:", "v@:@", [](const Id& self, const Args& a) -> Value {
      self->setAssociated(&kInputView, arg(a, 0));
      return {};
    });
    def(c, "inputAccessoryView", "@@:", [](const Id& self, const Args&) -> Value {
      return storedView(self, &kAccessoryView);
    });
    def(c, "setInputAccessoryView:", "v@:@", [](const Id& self, const Args& a) -> Value {
      self->setAssociated(&kAccessoryView, arg(a, 0));
      return {};
    });
  }
  registerClass("UIInputSetHostView", "UIView");
  // The keyboard window spans the screen; touches outside its keys go through.
  def(cls("UIRemoteKeyboardWindow"), "hitTest:withEvent:", "@@:{CGPoint=dd}@", [](const Id& self, const Args& a) -> Value {
    Value hit = sendSuper(self, cls("UIRemoteKeyboardWindow"), "hitTest:withEvent:", a);
    return hit.asObject() == self ? Value() : hit;
  });
}

}  // namespace sim::ui
