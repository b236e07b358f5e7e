// The text system's layout classes (text storage, layout manager, text
// container, paragraph styles) over the real layout, and the text
// geometry of labels, text fields and text views that uses them.
#include <cmath>

#include "../ui/internal.h"
#include "layout.h"

namespace sim::ui {

namespace {

// Plain and mutable paragraph styles both keep their values here: the getters are defined on
// NSParagraphStyle, the setters only on its mutable subclass. styledRuns copies the spacing and
// the two height limits into each run that carries the style.
struct ParagraphObj : Object {
  using Object::Object;
  double lineSpacing = 0, minLineHeight = 0, maxLineHeight = 0;
  int64_t alignment = 4;  // natural
};

// The padding is clear space at both ends of a line. Layout happens in the width without it, and
// the manager's geometry adds it back: a container 100 wide with padding 5 lays text out in 90,
// and that text is reported from x 5. The default size of 1e7 stands for practically unlimited.
struct ContainerObj : Object {
  using Object::Object;
  Size size{1e7, 1e7};
  double padding = 5;
  int64_t maxLines = 0, lineBreak = 0;
};

struct LayoutManagerObj : Object {
  using Object::Object;
  // Weak because the storage already holds its managers strongly in its associated list; a strong
  // reference back would keep both alive forever.
  WeakId storage;
  std::vector<Id> containers;
  // A cache filled by ensureLayout. No value means the text must be laid out again, while an empty
  // Layout is a valid answer.
  std::optional<text::Layout> layout;
};

// Only the addresses of these two serve as keys for associated values, so their equal contents do
// not matter, but they must stay separate objects.
const char kLayoutManagers = 0, kInsets = 0;

// The runs of a styled text as the layout sees them; a stretch without a
// font is laid out in the text system's default (the system font at 12).
std::vector<text::StyledRun> styledRuns(const AttributedStringObj& s, const Id& defaultFont) {
  std::vector<text::StyledRun> out;
  for (const AttrRun& r : s.runs) {
    text::StyledRun run;
    run.location = r.location;
    run.length = r.length;
    Id font;
    if (auto it = r.attributes.find("NSFont"); it != r.attributes.end()) font = it->second.asObject();
    // A missing font and a value that is no FontObj are treated alike: first the caller's default
    // is tried, then the system font. The cast below depends on one of them having supplied a
    // font.
    if (!asPtr<FontObj>(font)) font = defaultFont;
    if (!asPtr<FontObj>(font)) font = makeSystemFont(12, 0);
    auto& f = as<FontObj>(font);
    run.face = f.face;
    run.size = f.size;
    if (auto it = r.attributes.find("NSKern"); it != r.attributes.end()) run.kern = it->second.asDouble();
    // Tracking adds to the kerning instead of replacing it, and both keys count if both are
    // present: NSKern 1 with NSTracking 0.5 gives 1.5.
    for (const char* tracking : {"NSTracking", "CTTracking"})
      if (auto it = r.attributes.find(tracking); it != r.attributes.end()) run.kern += it->second.asDouble();
    // A style value of another type is ignored and leaves the run's spacing as it was.
    if (auto it = r.attributes.find("NSParagraphStyle"); it != r.attributes.end())
      if (auto p = asPtr<ParagraphObj>(it->second.asObject())) {
        run.lineSpacing = p->lineSpacing;
        run.minLineHeight = p->minLineHeight;
        run.maxLineHeight = p->maxLineHeight;
      }
    out.push_back(run);
  }
  return out;
}

// The common way into the layout for layout managers and labels. Anything that is not a styled
// text, nil included, gives an empty layout, so callers need no check of their own.
text::Layout layOutText(const Id& attributed, const Id& defaultFont, double width, int64_t lines, int64_t mode) {
  auto s = asPtr<AttributedStringObj>(attributed);
  if (!s) return {};
  return text::layOut(s->text, styledRuns(*s, defaultFont), width, lines, mode);
}

LayoutManagerObj* managerOf(const Id& self) { return &as<LayoutManagerObj>(self); }

// Laid out on first use after a change, in the first container.
const text::Layout& ensureLayout(const Id& self) {
  LayoutManagerObj& m = *managerOf(self);
  // Callers get a reference into the manager's cache, which is good only until the layout is next
  // reset or the manager goes away.
  if (m.layout) return *m.layout;
  // Locking keeps the storage alive while its text is being laid out.
  Id storage = m.storage.lock();
  auto c = m.containers.empty() ? nullptr : asPtr<ContainerObj>(m.containers[0]);
  if (!storage || !c) {
    // The empty result is cached as well. addLayoutManager: and addTextContainer: both reset it,
    // so supplying the absent part leads to a real layout.
    m.layout = text::Layout{};
    return *m.layout;
  }
  // The layout sees only the width between the paddings: 200 with padding 5 becomes 190. No
  // default font is passed, so text without a font gets the system font at 12.
  m.layout = layOutText(storage, nullptr, c->size.width - 2 * c->padding, c->maxLines, c->lineBreak);
  return *m.layout;
}

// Read from the first container, the same one ensureLayout uses, so that the shift matches the
// layout. Without a container it is 0.
double paddingOf(const Id& self) {
  LayoutManagerObj& m = *managerOf(self);
  auto c = m.containers.empty() ? nullptr : asPtr<ContainerObj>(m.containers[0]);
  return c ? c->padding : 0;
}

// Moves a rectangle from the layout's coordinates, which start inside the padding, to those of the
// container.
Rect shifted(Rect r, double dx) {
  r.origin.x += dx;
  return r;
}

// Ranges travel as a list of location and length. The methods that read one check its size and
// take 0 for an absent part.
Value rangeList(int64_t loc, int64_t len) { return List{loc, len}; }

}  // namespace

// The label, text field and text view classes are only looked up here, so they have to be
// registered before this runs.
void registerTextClasses() {
  Class* para = registerClass("NSParagraphStyle", "NSObject");
  para->setFactory([](Class* c) { return std::make_shared<ParagraphObj>(c); });
  Class* mpara = registerClass("NSMutableParagraphStyle", "NSParagraphStyle");
  struct Num {
    const char* get;
    const char* set;
    double ParagraphObj::*field;
  };
  static const Num nums[] = {{"lineSpacing", "setLineSpacing:", &ParagraphObj::lineSpacing},
                             {"minimumLineHeight", "setMinimumLineHeight:", &ParagraphObj::minLineHeight},
                             {"maximumLineHeight", "setMaximumLineHeight:", &ParagraphObj::maxLineHeight}};
  for (const Num& n : nums) {
    // The closures copy the member pointer, so they do not depend on the loop variable after
    // registration.
    auto field = n.field;
    def(para, n.get, "d@:", [field](const Id& self, const Args&) -> Value { return as<ParagraphObj>(self).*field; });
    def(mpara, n.set, "v@:d", [field](const Id& self, const Args& a) -> Value {
      as<ParagraphObj>(self).*field = arg(a, 0).asDouble();
      return {};
    });
  }

  Class* container = registerClass("NSTextContainer", "NSObject");
  container->setFactory([](Class* c) { return std::make_shared<ContainerObj>(c); });
  def(container, "initWithSize:", "@@:{CGSize=dd}", [](const Id& self, const Args& a) -> Value {
    as<ContainerObj>(self).size = arg(a, 0).asSize();
    return self;
  });
  def(container, "size", "{CGSize=dd}@:", [](const Id& self, const Args&) -> Value { return as<ContainerObj>(self).size; });
  def(container, "lineFragmentPadding", "d@:", [](const Id& self, const Args&) -> Value {
    return as<ContainerObj>(self).padding;
  });
  def(container, "setLineFragmentPadding:", "v@:d", [](const Id& self, const Args& a) -> Value {
    as<ContainerObj>(self).padding = arg(a, 0).asDouble();
    return {};
  });
  def(container, "maximumNumberOfLines", "Q@:", [](const Id& self, const Args&) -> Value {
    return as<ContainerObj>(self).maxLines;
  });
  def(container, "setMaximumNumberOfLines:", "v@:Q", [](const Id& self, const Args& a) -> Value {
    as<ContainerObj>(self).maxLines = arg(a, 0).asInt();
    return {};
  });
  def(container, "lineBreakMode", "q@:", [](const Id& self, const Args&) -> Value { return as<ContainerObj>(self).lineBreak; });
  def(container, "setLineBreakMode:", "v@:q", [](const Id& self, const Args& a) -> Value {
    as<ContainerObj>(self).lineBreak = arg(a, 0).asInt();
    return {};
  });

  Class* storage = registerClass("NSTextStorage", "NSMutableAttributedString");
  def(storage, "addLayoutManager:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto m = asPtr<LayoutManagerObj>(arg(a, 0).asObject());
    // An argument that is not a layout manager is ignored and the storage stays as it was.
    if (!m) return {};
    m->storage = self;
    // The cached layout may come from another storage or from a time without one.
    m->layout.reset();
    // The list is copied, extended and stored back, which also covers the first manager. There is
    // no test for duplicates, so a manager added twice is listed twice.
    List held = self->associated(&kLayoutManagers).asList();
    held.push_back(Id(m));
    self->setAssociated(&kLayoutManagers, held);
    return {};
  });
  def(storage, "layoutManagers", "@@:", [](const Id& self, const Args&) -> Value {
    return self->associated(&kLayoutManagers);
  });

  Class* manager = registerClass("NSLayoutManager", "NSObject");
  manager->setFactory([](Class* c) { return std::make_shared<LayoutManagerObj>(c); });
  def(manager, "addTextContainer:", "v@:@", [](const Id& self, const Args& a) -> Value {
    // A nil container is not added, which keeps the entry at index 0 usable whenever the list is
    // not empty.
    if (Id c = arg(a, 0).asObject()) managerOf(self)->containers.push_back(c);
    managerOf(self)->layout.reset();
    return {};
  });
  def(manager, "textContainers", "@@:", [](const Id& self, const Args&) -> Value {
    return listOf(managerOf(self)->containers);
  });
  def(manager, "textStorage", "@@:", [](const Id& self, const Args&) -> Value { return managerOf(self)->storage.lock(); });
  def(manager, "ensureLayoutForTextContainer:", "v@:@", [](const Id& self, const Args&) -> Value {
    ensureLayout(self);
    return {};
  });
  // Glyphs map one to one onto UTF-16 units in the stand-in.
  def(manager, "numberOfGlyphs", "Q@:", [](const Id& self, const Args&) -> Value {
    return int64_t(ensureLayout(self).advance.size());
  });
  def(manager, "glyphRangeForTextContainer:", "{_NSRange=QQ}@:@", [](const Id& self, const Args&) -> Value {
    const text::Layout& l = ensureLayout(self);
    if (l.lines.empty()) return rangeList(0, 0);
    // The range ends where the last line ends: a last line at 12 with length 5 gives location 0
    // and length 17.
    return rangeList(0, l.lines.back().location + l.lines.back().length);
  });
  def(manager, "characterRangeForGlyphRange:actualGlyphRange:", "{_NSRange=QQ}@:{_NSRange=QQ}^{_NSRange=QQ}",
      [](const Id&, const Args& a) -> Value { return arg(a, 0); });
  // The block gets the line's rectangle, its used rectangle, the container,
  // the glyph range and a stop flag; answering yes stops.
  def(manager, "enumerateLineFragmentsForGlyphRange:usingBlock:", "v@:{_NSRange=QQ}@?",
      [](const Id& self, const Args& a) -> Value {
        // Copied on purpose: the block may call back into the manager and reset the cache, and a
        // reference would then dangle in the middle of the loop.
        const text::Layout l = ensureLayout(self);
        double pad = paddingOf(self);
        const List& range = arg(a, 0).asList();
        int64_t from = range.size() > 0 ? range[0].asInt() : 0;
        int64_t to = from + (range.size() > 1 ? range[1].asInt() : 0);
        Id c = managerOf(self)->containers.empty() ? nullptr : managerOf(self)->containers[0];
        for (const text::LineFragment& f : l.lines) {
          // Both ranges are half open, so touching is not overlapping. For location 5 and length
          // 5, a line covering 0 to 5 and one starting at 10 are skipped, while one covering 4 to
          // 7 is reported.
          if (f.location + f.length <= from || f.location >= to) continue;
          Rect rect = f.rect;
          rect.size.width += 2 * pad;
          if (callBlock(arg(a, 1), {rect, shifted(f.used, pad), c, rangeList(f.location, f.length), false}).asBool())
            break;
        }
        return {};
      });
  def(manager, "boundingRectForGlyphRange:inTextContainer:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:{_NSRange=QQ}@",
      [](const Id& self, const Args& a) -> Value {
        const List& range = arg(a, 0).asList();
        int64_t loc = range.size() > 0 ? range[0].asInt() : 0, len = range.size() > 1 ? range[1].asInt() : 0;
        return shifted(ensureLayout(self).bounding(loc, len), paddingOf(self));
      });
  def(manager, "usedRectForTextContainer:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:@", [](const Id& self, const Args&) -> Value {
    // The origin is moved in by the padding, but the size is that of the text alone.
    return Rect{{paddingOf(self), 0}, ensureLayout(self).usedSize()};
  });

  // --- text geometry of the controls ---
  Class* label = cls("UILabel");
  def(label, "lineBreakMode", "q@:", [](const Id& self, const Args&) -> Value { return as<LabelObj>(self).lineBreak; });
  def(label, "setLineBreakMode:", "v@:q", [](const Id& self, const Args& a) -> Value {
    as<LabelObj>(self).lineBreak = arg(a, 0).asInt();
    return {};
  });
  // The text's own rectangle for the bounds and line count, rounded up to
  // whole points as the label draws it.
  def(label, "textRectForBounds:limitedToNumberOfLines:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}q",
      [](const Id& self, const Args& a) -> Value {
        Rect bounds = arg(a, 0).asRect();
        Id text = send(self, "attributedText").asObject();
        // The line limit comes from the argument, not from the label, so a caller can measure for
        // another count. The label's font serves the stretches that name none.
        text::Layout l = layOutText(text, send(self, "font").asObject(), bounds.size.width, arg(a, 1).asInt(),
                                    as<LabelObj>(self).lineBreak);
        Size used = l.usedSize();
        // Rounding up must not push the width past the bounds: 40.2 used in 100 gives 41, but in
        // bounds 40.5 wide it gives 40.5. The height is not capped.
        return Rect{bounds.origin, {std::min(std::ceil(used.width), bounds.size.width), std::ceil(used.height)}};
      });
  Class* field = cls("UITextField");
  // Bordered styles keep 7 points clear on either side.
  def(field, "textRectForBounds:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}",
      [](const Id& self, const Args& a) -> Value {
        Rect b = arg(a, 0).asRect();
        double inset = as<TextFieldObj>(self).borderStyle != 0 ? 7 : 0;
        // A bordered field 100 wide leaves 86 for text. One only 10 wide would come to -4, which
        // the maximum turns into 0.
        return Rect{{b.origin.x + inset, b.origin.y}, {std::max(0.0, b.size.width - 2 * inset), b.size.height}};
      });
  Class* textView = cls("UITextView");
  def(textView, "textContainerInset", "{UIEdgeInsets=dddd}@:", [](const Id& self, const Args&) -> Value {
    Value v = self->associated(&kInsets);
    // The default is answered without being stored, so an associated value exists only after the
    // setter has run.
    return v.isNil() ? Insets{8, 0, 8, 0} : v.asInsets();
  });
  def(textView, "setTextContainerInset:", "v@:{UIEdgeInsets=dddd}", [](const Id& self, const Args& a) -> Value {
    self->setAssociated(&kInsets, arg(a, 0).asInsets());
    return {};
  });
  def(textView, "textContainer", "@@:", [](const Id& self, const Args&) -> Value {
    // Static so that the key's address stays the same from call to call; only the address is used.
    static const char kContainer = 0;
    Id c = self->associated(&kContainer).asObject();
    if (!c) {
      // Created on the first request and then kept by the view, so later calls answer the same
      // object and settings made on it, such as its padding, last.
      c = cls("NSTextContainer")->alloc();
      self->setAssociated(&kContainer, c);
    }
    // Refreshed on each request so that the width follows the view's current bounds. A size set on
    // the container by hand is overwritten the next time it is asked for here.
    as<ContainerObj>(c).size = Size{boundsOf(self).size.width, 1e7};
    return c;
  });
}

}  // namespace sim::ui
