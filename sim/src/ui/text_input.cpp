// The text-input interface of text fields and text views: positions and
// ranges in UTF-16 units, the selected range, insertion that replaces the
// selection (the delegate may refuse the change), deletion backward, and the
// editing callbacks a keyboard's typing makes the app see. A tap on a field
// focuses it.
#include <algorithm>

#include "internal.h"
#include "sim/app.h"

namespace sim::ui {

namespace {

// Gives text fields and text views one shared set of text-input methods, installed twice by the
// same function. Callers hold positions and ranges as small objects carrying UTF-16 offsets, while
// the text itself is UTF-8, so an edit first turns offsets into byte indices. Typing, range
// replacement and backward deletion meet in one routine that asks the delegate, splices the
// string, moves the caret and then tells the app. Setting the text skips that path and only resets
// the caret. The field and text view classes must be registered before these methods are added.
struct PositionObj : Object {
  using Object::Object;
  int64_t offset = 0;
};

struct RangeObj : Object {
  using Object::Object;
  // range() puts the smaller offset in start. The offsets are a snapshot: later edits of the text
  // do not move them.
  int64_t start = 0, end = 0;
};

bool isField(const Id& self) { return asPtr<TextFieldObj>(self) != nullptr; }

// Returns a reference into the object, so callers edit the stored text in place. Anything that is
// not a field must be a text view.
std::string& textOf(const Id& self) {
  if (auto f = asPtr<TextFieldObj>(self)) return f->text;
  return as<TextViewObj>(self).text;
}

// A location outside the text, such as the -1 that setText: leaves, stands for a caret at the end;
// selection() resolves it.
int64_t& selLocOf(const Id& self) {
  if (auto f = asPtr<TextFieldObj>(self)) return f->selLoc;
  return as<TextViewObj>(self).selLoc;
}

int64_t& selLenOf(const Id& self) {
  if (auto f = asPtr<TextFieldObj>(self)) return f->selLen;
  return as<TextViewObj>(self).selLen;
}

// Byte index of a UTF-16 offset; an offset inside a surrogate pair counts
// as the pair's start.
size_t byteAt(const std::string& s, int64_t units) {
  size_t i = 0;
  int64_t u = 0;
  while (i < s.size() && u < units) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the sequence, and a four-byte one takes two UTF-16 units.
    // With an "a", an emoji and a "b", offsets 1 and 2 give byte 1, 3 gives 5 and 4 gives 6.
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    int64_t w = n == 4 ? 2 : 1;
    if (u + w > units) break;
    u += w;
    // A sequence cut short at the end of the text must not push the index past it.
    i = std::min(s.size(), i + n);
  }
  return i;
}

// The selection, clamped to the text.
std::pair<int64_t, int64_t> selection(const Id& self) {
  int64_t n = utf16Length(textOf(self));
  int64_t loc = selLocOf(self), len = selLenOf(self);
  // With five units, a stored {3, 9} becomes {3, 2}, and {-1, 4} becomes {5, 0}.
  if (loc < 0 || loc > n) loc = n, len = 0;
  len = std::clamp<int64_t>(len, 0, n - loc);
  return {loc, len};
}

Id position(int64_t offset) {
  auto p = std::static_pointer_cast<PositionObj>(cls("UITextPosition")->alloc());
  p->offset = offset;
  return p;
}

Id range(int64_t a, int64_t b) {
  auto r = std::static_pointer_cast<RangeObj>(cls("UITextRange")->alloc());
  r->start = std::min(a, b);
  r->end = std::max(a, b);
  return r;
}

// Replaces [loc, loc+len) with the text when the delegate agrees, moves the
// caret after it, and tells the app as typing does.
bool replaceUnits(const Id& self, int64_t loc, int64_t len, const std::string& with) {
  bool field = isField(self);
  Id d = field ? as<TextFieldObj>(self).delegate.lock() : as<TextViewObj>(self).delegate.lock();
  const char* ask = field ? "textField:shouldChangeCharactersInRange:replacementString:"
                          : "textView:shouldChangeTextInRange:replacementText:";
  // The delegate is asked before anything changes, with the range in UTF-16 units. A delegate
  // without the method counts as agreeing.
  if (d && respondsTo(d, ask) && !send(d, ask, {self, List{loc, len}, with}).asBool()) return false;
  std::string& t = textOf(self);
  // Byte indices are taken after the delegate has answered, so they fit the text as it stands now.
  size_t from = byteAt(t, loc), to = byteAt(t, loc + len);
  t.replace(from, to - from, with);
  // Replacing two units at 3 with "ab" leaves the caret at 5. It is set before the callbacks
  // below, so they see the finished edit.
  selLocOf(self) = loc + utf16Length(with);
  selLenOf(self) = 0;
  if (field) {
    sendControlEvents(self, kEventEditingChanged);
    notify("UITextFieldTextDidChangeNotification", self);
  } else {
    if (d) maybeSend(d, "textViewDidChange:", {self});
    notify("UITextViewTextDidChangeNotification", self);
  }
  return true;
}

void defineTextInput(Class* c) {
  def(c, "setText:", "v@:@", [](const Id& self, const Args& a) -> Value {
    textOf(self) = plainText(arg(a, 0));
    // The old length may stay: selection() drops it when the location is out of range.
    selLocOf(self) = -1;
    return {};
  });
  def(c, "beginningOfDocument", "@@:", [](const Id&, const Args&) -> Value { return position(0); });
  def(c, "endOfDocument", "@@:", [](const Id& self, const Args&) -> Value { return position(utf16Length(textOf(self))); });
  def(c, "textRangeFromPosition:toPosition:", "@@:@@", [](const Id&, const Args& a) -> Value {
    auto p = asPtr<PositionObj>(arg(a, 0).asObject()), q = asPtr<PositionObj>(arg(a, 1).asObject());
    if (!p || !q) return {};
    return range(p->offset, q->offset);
  });
  def(c, "positionFromPosition:offset:", "@@:@q", [](const Id& self, const Args& a) -> Value {
    auto p = asPtr<PositionObj>(arg(a, 0).asObject());
    if (!p) return {};
    int64_t o = p->offset + arg(a, 1).asInt();
    // The offset just past the last unit is a valid position; anything beyond either end gives
    // none.
    if (o < 0 || o > utf16Length(textOf(self))) return {};
    return position(o);
  });
  def(c, "offsetFromPosition:toPosition:", "q@:@@", [](const Id&, const Args& a) -> Value {
    auto p = asPtr<PositionObj>(arg(a, 0).asObject()), q = asPtr<PositionObj>(arg(a, 1).asObject());
    return p && q ? q->offset - p->offset : int64_t(0);
  });
  def(c, "selectedTextRange", "@@:", [](const Id& self, const Args&) -> Value {
    auto [loc, len] = selection(self);
    return range(loc, loc + len);
  });
  def(c, "setSelectedTextRange:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto r = asPtr<RangeObj>(arg(a, 0).asObject());
    if (!r) return {};
    int64_t n = utf16Length(textOf(self));
    selLocOf(self) = std::clamp<int64_t>(r->start, 0, n);
    // Both ends are clamped separately, so a range reaching past the text keeps the part inside
    // it.
    selLenOf(self) = std::clamp<int64_t>(r->end, 0, n) - selLocOf(self);
    return {};
  });
  def(c, "selectedRange", "{_NSRange=QQ}@:", [](const Id& self, const Args&) -> Value {
    auto [loc, len] = selection(self);
    return List{loc, len};
  });
  def(c, "textInRange:", "@@:@", [](const Id& self, const Args& a) -> Value {
    auto r = asPtr<RangeObj>(arg(a, 0).asObject());
    if (!r) return {};
    const std::string& t = textOf(self);
    size_t from = byteAt(t, r->start), to = byteAt(t, r->end);
    return t.substr(from, to - from);
  });
  def(c, "replaceRange:withText:", "v@:@@", [](const Id& self, const Args& a) -> Value {
    auto r = asPtr<RangeObj>(arg(a, 0).asObject());
    if (r) replaceUnits(self, r->start, r->end - r->start, arg(a, 1).asString());
    return {};
  });
  def(c, "insertText:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto [loc, len] = selection(self);
    replaceUnits(self, loc, len, arg(a, 0).asString());
    return {};
  });
  // Deletes the selection, else the code point before the caret.
  def(c, "deleteBackward", "v@:", [](const Id& self, const Args&) -> Value {
    auto [loc, len] = selection(self);
    if (len == 0) {
      // At the start there is nothing to delete, and the delegate is not asked.
      if (loc == 0) return {};
      const std::string& t = textOf(self);
      // Steps back over continuation bytes, then over the lead byte. After "a" and an emoji the
      // caret is at unit 3, byte 5; before ends at 1, so len is 2 and loc becomes 1.
      size_t at = byteAt(t, loc), before = at;
      while (before > 0 && (static_cast<unsigned char>(t[before - 1]) & 0xC0) == 0x80) before--;
      if (before > 0) before--;
      len = loc - utf16Length(t.substr(0, before));
      loc -= len;
    }
    replaceUnits(self, loc, len, "");
    return {};
  });
}

}  // namespace

void registerTextInputMethods() {
  // The factories make alloc() return these types, which the static casts in position() and
  // range() rely on.
  registerClass("UITextPosition", "NSObject")->setFactory([](Class* c) { return std::make_shared<PositionObj>(c); });
  registerClass("UITextRange", "NSObject")->setFactory([](Class* c) { return std::make_shared<RangeObj>(c); });
  def(cls("UITextRange"), "isEmpty", "B@:", [](const Id& self, const Args&) -> Value {
    auto& r = as<RangeObj>(self);
    return r.start == r.end;
  });
  def(cls("UITextRange"), "start", "@@:", [](const Id& self, const Args&) -> Value { return position(as<RangeObj>(self).start); });
  def(cls("UITextRange"), "end", "@@:", [](const Id& self, const Args&) -> Value { return position(as<RangeObj>(self).end); });
  Class* field = cls("UITextField");
  Class* text = cls("UITextView");
  defineTextInput(field);
  defineTextInput(text);
  // Lifting the finger on a field focuses it, after the control's own tracking.
  def(field, "touchesEnded:withEvent:", "v@:@@", [field](const Id& self, const Args& a) -> Value {
    Id touch = arg(a, 0).asObjects().empty() ? arg(a, 0).asObject() : arg(a, 0).asObjects().front();
    // Measured before the control's own handling, whose actions may move the field.
    bool inside = touch && rectContainsPoint(boundsOf(self), send(touch, "locationInView:", {self}).asPoint());
    sendSuper(self, field, "touchesEnded:withEvent:", a);
    if (inside && as<TextFieldObj>(self).enabled) send(self, "becomeFirstResponder");
    return {};
  });
  def(text, "touchesEnded:withEvent:", "v@:@@", [text](const Id& self, const Args& a) -> Value {
    sendSuper(self, text, "touchesEnded:withEvent:", a);
    if (as<TextViewObj>(self).editable) send(self, "becomeFirstResponder");
    return {};
  });
}

}  // namespace sim::ui
