// Colours, fonts, images, attributed strings, index paths and trait
// collections.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "../graphics/colour_spaces.h"
#include "../text/fonts.h"
#include "internal.h"
#include "sim/app.h"

namespace sim::ui {

namespace {

// Decodes UTF-8 one character at a time: the lead byte sets the length and the first payload bits,
// and each following byte adds six more. For C3 A9 the lead gives 3, then (3 << 6) | 0x29 = 0xE9.
// The result is in UTF-16 because run locations, ranges and lengths are all counted in those
// units.
std::u16string toUtf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else if (c >= 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xC0) {
      len = 2;
      cp = c & 0x1F;
    }
    // A sequence cut off by the end of the text is shortened to the bytes that are left, so the
    // loop below never reads past the end and i lands exactly on s.size().
    if (i + len > s.size()) len = s.size() - i;
    for (size_t k = 1; k < len; k++) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    // A byte of 0x80 or more that stands alone, either a continuation byte without its lead or a
    // lead as the last byte, becomes the replacement character U+FFFD.
    if (len == 1 && c >= 0x80) cp = 0xFFFD;
    // Code points beyond 16 bits take a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper
    // bits give 0xD800 + 0x3D = D83D and its low ten bits DC00 + 0x200 = DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += len;
  }
  return out;
}

// The way back from toUtf16, used wherever stored text leaves as a string value.
std::string toUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    uint32_t cp = s[i];
    // Joins a high surrogate with the low one right after it: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600. The extra i++ keeps the low half from being written a second time.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      i++;
    }
    appendUtf8(out, cp);
  }
  return out;
}

// A range value [location, length], clamped to the text.
std::pair<int64_t, int64_t> rangeOf(const Value& v, int64_t textLength) {
  // Missing elements count as 0. The location is clamped before the length, since the room left
  // for the length depends on it: in a text of 5 units [3, 10] becomes [3, 2], and [9, 1] becomes
  // the empty range [5, 0].
  const List& l = v.asList();
  int64_t loc = l.size() > 0 ? l[0].asInt() : 0, len = l.size() > 1 ? l[1].asInt() : 0;
  if (loc < 0) loc = 0;
  if (loc > textLength) loc = textLength;
  if (len < 0) len = 0;
  if (loc + len > textLength) len = textLength - loc;
  return {loc, len};
}

// Builds the same two-element list that rangeOf reads.
Value rangeValue(int64_t loc, int64_t len) { return List{loc, len}; }

// Splits runs so that a run starts at pos.
void splitAt(AttributedStringObj& s, int64_t pos) {
  for (size_t i = 0; i < s.runs.size(); i++) {
    AttrRun& r = s.runs[i];
    // Both comparisons are strict, so a position already on a run's edge, or outside the text,
    // splits nothing and no empty run appears.
    if (pos > r.location && pos < r.location + r.length) {
      // The tail copies the attributes and takes its length from the run before that run is
      // shortened. A run [0, 10] split at 4 becomes [0, 4] and [4, 6].
      AttrRun tail{pos, r.location + r.length - pos, r.attributes};
      r.length = pos - r.location;
      s.runs.insert(s.runs.begin() + long(i) + 1, tail);
      // The insertion may move the vector's storage, so r must not be used after it. Runs do not
      // overlap, so no other run can hold the position anyway.
      return;
    }
  }
}

// Applies f to the runs that make up a range, after cutting runs at both ends so that each one
// lies wholly inside or wholly outside. The range must already be clamped with rangeOf. f gets a
// reference into s.runs, so it may change attributes but must not add or remove runs.
template <class F>
void forRunsIn(AttributedStringObj& s, int64_t loc, int64_t len, F f) {
  splitAt(s, loc);
  splitAt(s, loc + len);
  // The zero-length run of an empty text is passed over, so attributes added to an empty string
  // leave it unchanged.
  for (AttrRun& r : s.runs)
    if (r.location >= loc && r.location + r.length <= loc + len && r.length > 0) f(r);
}

// The colour space stays at Rgba's default of 0; a caller that means another space sets it
// afterwards, as the Display P3 constructor does.
Rgba rgbaOf(const Args& a) {
  return Rgba{arg(a, 0).asDouble(), arg(a, 1).asDouble(), arg(a, 2).asDouble(), arg(a, 3).asDouble()};
}

// Shared by the whole process and holds until it is set again. CGColor and
// getRed:green:blue:alpha: read it because they take no trait collection of their own; when it is
// empty they follow the process's style.
Id currentTraits;  // +[UITraitCollection currentTraitCollection] while resolving
// Only the address matters: it is the key under which a font descriptor's attributes are attached.
// fontDescriptor writes with it and the descriptor's methods read with it.
const char kDescriptorAttributes = 0;

// Name, family, weight and face all come from the resolved font, so the object reports the face
// that was found, not what was asked for. The face may be none; the metric methods then work from
// the size alone.
Id makeFont(const text::Resolved& r, double size) {
  auto f = std::static_pointer_cast<FontObj>(cls("UIFont")->alloc());
  f->name = r.name;
  f->family = r.family;
  f->size = size;
  f->bold = r.bold;
  f->weight = r.weight;
  f->face = r.face;
  return f;
}

// The word a screen reader speaks for a system symbol: a word for the common
// actions (a filled, circled or squared form speaks as its base), else the
// name's parts as words ("person.crop.circle" -> "person crop circle").
std::string spokenSymbolName(const std::string& name) {
  static const std::map<std::string, std::string> words = {
      {"plus", "Add"},          {"minus", "Remove"},         {"xmark", "Close"},
      {"trash", "Delete"},      {"magnifyingglass", "Search"}, {"square.and.arrow.up", "Share"},
      {"pencil", "Edit"},       {"square.and.pencil", "Compose"}, {"ellipsis", "More"},
      {"chevron.left", "Back"}, {"chevron.right", "Forward"}, {"gearshape", "Settings"},
      {"gear", "Settings"},     {"heart", "Love"},           {"star", "Favorite"},
      {"checkmark", "Done"},    {"info", "Info"},            {"bell", "Notifications"},
  };
  std::string base = name;
  // Passes repeat until one strips nothing, because suffixes can come in another order than this
  // list: "star.fill.circle" loses ".circle" in the first pass and ".fill" only in the second,
  // leaving "star", spoken as "Favorite".
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (const char* suffix : {".fill", ".circle", ".square"}) {
      size_t n = std::strlen(suffix);
      // The size must exceed the suffix's, so at least one character of the name is left.
      if (base.size() > n && base.compare(base.size() - n, n, suffix) == 0) {
        base.resize(base.size() - n);
        stripped = true;
      }
    }
  }
  // The stripped form serves only for this lookup. When it has no word the full name is spoken, so
  // "person.crop.circle" keeps its "circle".
  if (auto it = words.find(base); it != words.end()) return it->second;
  std::string spoken = name;
  std::replace(spoken.begin(), spoken.end(), '.', ' ');
  return spoken;
}

}  // namespace

// The size of the code point picks one to four bytes: the first carries the length marker and the
// top bits, the others six bits each behind 0x80. U+00E9 takes two: 0xC0 | 3 = C3, then 0x80 |
// 0x29 = A9.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// Attributes are dropped, and a value that is neither a string nor an attributed string gives
// empty text.
std::string plainText(const Value& v) {
  if (v.isString()) return v.asString();
  if (auto s = asPtr<AttributedStringObj>(v.asObject())) return toUtf8(s->text);
  return {};
}

Id makeSystemFont(double size, double weight) { return makeFont(text::systemFont(weight), size); }

// The cast is unchecked. It holds because the factory that registerGraphicsClasses sets on UIColor
// makes a ColorObj, so the classes must be registered before any colour is made.
Id makeColor(Rgba rgba) {
  auto c = std::static_pointer_cast<ColorObj>(cls("UIColor")->alloc());
  c->rgba = rgba;
  return c;
}

// The light colour is also kept as the plain rgba, for the readers that do not run the provider,
// such as description.
Id makeDynamicColor(Rgba light, Rgba dark, std::string name) {
  auto c = std::static_pointer_cast<ColorObj>(cls("UIColor")->alloc());
  c->rgba = light;
  c->name = std::move(name);
  // Captures both colours by value, since the block outlives this call. An argument that is no
  // trait collection counts as light.
  c->provider = Block([light, dark](const Args& a) -> Value {
    auto t = asPtr<TraitCollectionObj>(arg(a, 0).asObject());
    return makeColor(t && t->style == kStyleDark ? dark : light);
  });
  return c;
}

// Runs providers until a colour without one turns up, and returns that colour's components.
// Something that is not a colour gives Rgba's default, opaque black.
Rgba resolveColor(const Id& color, int64_t style) {
  auto c = asPtr<ColorObj>(color);
  // A provider may return another dynamic colour, or even its own. The limit of 8 calls ends such
  // a cycle, and the colour reached by then gives its stored rgba.
  for (int depth = 0; c && depth < 8; depth++) {
    if (!c->provider.asBlock()) return c->rgba;
    auto next = asPtr<ColorObj>(callBlock(c->provider, {makeTraits(style)}).asObject());
    // A provider that returns no colour falls back on the stored rgba of the colour that holds it.
    if (!next) return c->rgba;
    c = next;
  }
  return c ? c->rgba : Rgba{};
}

Id makeIndexPath(int64_t section, int64_t item) {
  auto p = std::static_pointer_cast<IndexPathObj>(cls("NSIndexPath")->alloc());
  p->section = section;
  p->item = item;
  return p;
}

// Scale and size classes keep the defaults of TraitCollectionObj; only the style and the content
// size category are filled in.
Id makeTraits(int64_t style) {
  auto t = std::static_pointer_cast<TraitCollectionObj>(cls("UITraitCollection")->alloc());
  // An unspecified style is replaced here by the process's current one, so the result holds a
  // definite style and does not follow later changes.
  t->style = style == kStyleUnspecified ? processStyle() : style;
  t->contentSize = preferredContentSizeCategory();
  return t;
}

Id makeAttributedString(const std::string& text, Dict attributes) {
  auto s = std::static_pointer_cast<AttributedStringObj>(cls("NSAttributedString")->alloc());
  s->text = toUtf16(text);
  // One run covers the whole text, and its length is counted in UTF-16 units. Empty text still
  // gets a run, of length 0, which carries the attributes.
  s->runs.push_back(AttrRun{0, int64_t(s->text.size()), std::move(attributes)});
  return s;
}

// Installs the classes together with their storage factories. The order matters: NSObject's
// methods come first, and NSAttributedString is registered before the mutable class that names it
// as superclass. The make functions above allocate through these classes, so they work only after
// this has run.
void registerGraphicsClasses() {
  Class* root = cls("NSObject");
  root->addMethod("init", "@@:", [](const Id& self, Sel, const Args&) -> Value { return self; });
  root->addMethod("isEqual:", "B@:@", [](const Id& self, Sel, const Args& a) -> Value {
    return self == arg(a, 0).asObject();
  });
  root->addMethod("hash", "Q@:", [](const Id& self, Sel, const Args&) -> Value {
    return uint64_t(reinterpret_cast<uintptr_t>(self.get()));
  });
  root->addMethod("isProxy", "B@:", [](const Id&, Sel, const Args&) -> Value { return false; });
  // Defined on the metaclass, so self is a class object; anything else gives none.
  def(root->metaclass(), "new", "@@:", [](const Id& self, const Args&) -> Value {
    auto c = std::dynamic_pointer_cast<ClassObject>(self);
    if (!c) return {};
    Id o = c->cls->alloc();
    Value v = send(o, "init");
    // An init may return a different object, and that one wins. When it returns none, the
    // allocated object is used.
    return v.asObject() ? v.asObject() : o;
  });
  def(root->metaclass(), "alloc", "@@:", [](const Id& self, const Args&) -> Value {
    auto c = std::dynamic_pointer_cast<ClassObject>(self);
    return c ? Value(c->cls->alloc()) : Value();
  });

  // --- colours ---
  Class* color = registerClass("UIColor", "NSObject");
  // Every as<ColorObj> on a colour below relies on this storage type. The other classes with typed
  // storage follow the same pattern.
  color->setFactory([](Class* c) { return std::make_shared<ColorObj>(c); });
  defClass(color, "colorWithRed:green:blue:alpha:", "@@:dddd", [](const Id&, const Args& a) -> Value {
    return makeColor(rgbaOf(a));
  });
  defClass(color, "colorWithWhite:alpha:", "@@:dd", [](const Id&, const Args& a) -> Value {
    double w = arg(a, 0).asDouble();
    // The white goes into r, g and b alike, so code that reads three channels still sees the gray,
    // while the space marks that only one of them counts.
    return makeColor({w, w, w, arg(a, 1).asDouble(), int(graphics::Space::extendedGray)});
  });
  defClass(color, "colorWithDisplayP3Red:green:blue:alpha:", "@@:dddd", [](const Id&, const Args& a) -> Value {
    Rgba c = rgbaOf(a);
    // The components are stored as given, without conversion; the space tag alone tells how to
    // read them.
    c.space = int(graphics::Space::displayP3);
    return makeColor(c);
  });
  defClass(color, "colorWithDynamicProvider:", "@@:@?", [](const Id&, const Args& a) -> Value {
    Id c = makeColor({});
    // The provider has to be in place before the next line, which resolves through it. That line
    // runs the block once, right away, to store the light result as the plain rgba; if the block
    // returns no colour, opaque black stays.
    as<ColorObj>(c).provider = arg(a, 0);
    as<ColorObj>(c).rgba = resolveColor(c, kStyleLight);
    return c;
  });
  def(color, "initWithRed:green:blue:alpha:", "@@:dddd", [](const Id& self, const Args& a) -> Value {
    as<ColorObj>(self).rgba = rgbaOf(a);
    return self;
  });
  // One standard colour: its selector on UIColor and its components in light and dark appearance.
  struct Named {
    const char* name;
    Rgba light, dark;
  };
  // Entries with equal components in both appearances, such as systemGrayColor, become plain
  // colours below; the others become dynamic ones.
  static const Named named[] = {
      {"whiteColor", {1, 1, 1, 1}, {1, 1, 1, 1}},
      {"blackColor", {0, 0, 0, 1}, {0, 0, 0, 1}},
      {"clearColor", {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"redColor", {1, 0, 0, 1}, {1, 0, 0, 1}},
      {"greenColor", {0, 1, 0, 1}, {0, 1, 0, 1}},
      {"blueColor", {0, 0, 1, 1}, {0, 0, 1, 1}},
      {"grayColor", {0.5, 0.5, 0.5, 1}, {0.5, 0.5, 0.5, 1}},
      {"lightGrayColor", {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}, {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}},
      {"systemBlueColor", {0, 122 / 255.0, 1, 1}, {10 / 255.0, 132 / 255.0, 1, 1}},
      {"systemRedColor", {1, 59 / 255.0, 48 / 255.0, 1}, {1, 69 / 255.0, 58 / 255.0, 1}},
      {"systemGreenColor", {52 / 255.0, 199 / 255.0, 89 / 255.0, 1}, {48 / 255.0, 209 / 255.0, 88 / 255.0, 1}},
      {"systemGrayColor", {142 / 255.0, 142 / 255.0, 147 / 255.0, 1}, {142 / 255.0, 142 / 255.0, 147 / 255.0, 1}},
      {"labelColor", {0, 0, 0, 1}, {1, 1, 1, 1}},
      {"secondaryLabelColor", {60 / 255.0, 60 / 255.0, 67 / 255.0, 0.6}, {235 / 255.0, 235 / 255.0, 245 / 255.0, 0.6}},
      {"placeholderTextColor", {60 / 255.0, 60 / 255.0, 67 / 255.0, 0.3}, {235 / 255.0, 235 / 255.0, 245 / 255.0, 0.3}},
      {"systemBackgroundColor", {1, 1, 1, 1}, {0, 0, 0, 1}},
      {"secondarySystemBackgroundColor", {242 / 255.0, 242 / 255.0, 247 / 255.0, 1}, {28 / 255.0, 28 / 255.0, 30 / 255.0, 1}},
      {"systemGroupedBackgroundColor", {242 / 255.0, 242 / 255.0, 247 / 255.0, 1}, {0, 0, 0, 1}},
      {"separatorColor", {60 / 255.0, 60 / 255.0, 67 / 255.0, 0.29}, {84 / 255.0, 84 / 255.0, 88 / 255.0, 0.6}},
  };
  for (const Named& n : named) {
    // The method keeps its own copy of the entry, because the lambda is called long after this
    // loop has ended.
    Named copy = n;
    defClass(color, n.name, "@@:", [copy](const Id&, const Args&) -> Value {
      // Compares only the four channels, which is enough because no entry in the table sets a
      // space. Each call of the method makes a new colour object.
      bool dynamic = copy.light.r != copy.dark.r || copy.light.g != copy.dark.g || copy.light.b != copy.dark.b ||
                     copy.light.a != copy.dark.a;
      return dynamic ? makeDynamicColor(copy.light, copy.dark, copy.name) : makeColor(copy.light);
    });
  }
  // The result is a plain colour without a provider, so it stays as it is when the appearance
  // changes later. Without a trait collection the process's style decides.
  def(color, "resolvedColorWithTraitCollection:", "@@:@", [](const Id& self, const Args& a) -> Value {
    auto t = asPtr<TraitCollectionObj>(arg(a, 0).asObject());
    return makeColor(resolveColor(self, t ? t->style : processStyle()));
  });
  def(color, "colorWithAlphaComponent:", "@@:d", [](const Id& self, const Args& a) -> Value {
    Rgba c = as<ColorObj>(self).rgba;
    c.a = arg(a, 0).asDouble();
    return makeColor(c);
  });
  // Out-parameters come back as a list [red, green, blue, alpha].
  def(color, "getRed:green:blue:alpha:", "@@:^d^d^d^d", [](const Id& self, const Args&) -> Value {
    auto t = asPtr<TraitCollectionObj>(currentTraits);
    Rgba c = resolveColor(self, t ? t->style : processStyle());
    return List{c.r, c.g, c.b, c.a};
  });
  // Takes a snapshot: the components are resolved now, by the current trait collection or else the
  // process's style. The CGColor does not follow later appearance changes and has to be fetched
  // again.
  def(color, "CGColor", "^{CGColor=}@:", [](const Id& self, const Args&) -> Value {
    auto t = asPtr<TraitCollectionObj>(currentTraits);
    auto g = std::static_pointer_cast<CGColorObj>(cls("CGColor")->alloc());
    g->rgba = resolveColor(self, t ? t->style : processStyle());
    return Id(g);
  });
  def(color, "isEqual:", "B@:@", [](const Id& self, const Args& a) -> Value {
    auto o = asPtr<ColorObj>(arg(a, 0).asObject());
    if (!o) return false;
    Rgba x = as<ColorObj>(self).rgba, y = o->rgba;
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a && !as<ColorObj>(self).provider.asBlock() &&
           !o->provider.asBlock();
  });
  def(color, "description", "@@:", [](const Id& self, const Args&) -> Value {
    // The stored components are printed without running a provider, so a dynamic colour shows its
    // light form.
    Rgba c = as<ColorObj>(self).rgba;
    char buf[128];
    auto space = graphics::Space(c.space);
    if (space == graphics::Space::extendedGray)
      std::snprintf(buf, sizeof buf, "%s %g %g", graphics::uiSpaceName(space), c.r, c.a);
    else
      std::snprintf(buf, sizeof buf, "%s %g %g %g %g", graphics::uiSpaceName(space), c.r, c.g, c.b, c.a);
    return std::string(buf);
  });

  Class* cg = registerClass("CGColor", "NSObject");
  cg->setFactory([](Class* c) { return std::make_shared<CGColorObj>(c); });
  // An extended gray has two components (white, alpha), the others four.
  def(cg, "components", "@@:", [](const Id& self, const Args&) -> Value {
    Rgba c = as<CGColorObj>(self).rgba;
    if (graphics::Space(c.space) == graphics::Space::extendedGray) return List{c.r, c.a};
    return List{c.r, c.g, c.b, c.a};
  });
  // Must agree with the length of the list that components returns: 2 for an extended gray, 4
  // otherwise.
  def(cg, "numberOfComponents", "Q@:", [](const Id& self, const Args&) -> Value {
    return int64_t(graphics::Space(as<CGColorObj>(self).rgba.space) == graphics::Space::extendedGray ? 2 : 4);
  });
  def(cg, "alpha", "d@:", [](const Id& self, const Args&) -> Value { return as<CGColorObj>(self).rgba.a; });
  def(cg, "colorSpaceName", "@@:", [](const Id& self, const Args&) -> Value {
    return graphics::spaceName(graphics::Space(as<CGColorObj>(self).rgba.space));
  });
  // CGColorCreateCopyByMatchingToColorSpace with the default intent; the
  // stand-in matches into extended sRGB only (none for any other space).
  def(cg, "copyByMatchingToColorSpace:", "^{CGColor=}@:@", [](const Id& self, const Args& a) -> Value {
    if (graphics::spaceNamed(arg(a, 0).asString()) != graphics::Space::extendedSRGB) return {};
    Rgba c = as<CGColorObj>(self).rgba;
    auto m = graphics::toExtendedSRGB(graphics::Space(c.space), {c.r, c.g, c.b, c.a});
    auto g = std::static_pointer_cast<CGColorObj>(cls("CGColor")->alloc());
    // The result is tagged with its new space, so a gray with two components comes out with four.
    // Without the tag it would be read as still being in the old space.
    g->rgba = Rgba{m[0], m[1], m[2], m[3], int(graphics::Space::extendedSRGB)};
    return Id(g);
  });

  // --- fonts ---
  Class* font = registerClass("UIFont", "NSObject");
  font->setFactory([](Class* c) { return std::make_shared<FontObj>(c); });
  defClass(font, "systemFontOfSize:", "@@:d", [](const Id&, const Args& a) -> Value {
    return makeSystemFont(arg(a, 0).asDouble(), 0);
  });
  // Weights lie on the scale from -1 to 1 where 0 is regular; 0.4 is the platform's bold.
  defClass(font, "boldSystemFontOfSize:", "@@:d", [](const Id&, const Args& a) -> Value {
    return makeSystemFont(arg(a, 0).asDouble(), 0.4);
  });
  defClass(font, "systemFontOfSize:weight:", "@@:dd", [](const Id&, const Args& a) -> Value {
    return makeSystemFont(arg(a, 0).asDouble(), arg(a, 1).asDouble());
  });
  // None only when no face at all is installed; a name no face carries
  // resolves to another face, which reports its own names.
  defClass(font, "fontWithName:size:", "@@:@d", [](const Id&, const Args& a) -> Value {
    text::Resolved r = text::fontNamed(arg(a, 0).asString());
    if (!r.face) return {};
    return makeFont(r, arg(a, 1).asDouble());
  });
  defClass(font, "preferredFontForTextStyle:", "@@:@", [](const Id&, const Args& a) -> Value {
    static const std::map<std::string, double> sizes = {
        {"UICTFontTextStyleLargeTitle", 34}, {"UICTFontTextStyleTitle1", 28}, {"UICTFontTextStyleTitle2", 22},
        {"UICTFontTextStyleTitle3", 20},     {"UICTFontTextStyleHeadline", 17}, {"UICTFontTextStyleBody", 17},
        {"UICTFontTextStyleCallout", 16},    {"UICTFontTextStyleSubhead", 15}, {"UICTFontTextStyleFootnote", 13},
        {"UICTFontTextStyleCaption1", 12},   {"UICTFontTextStyleCaption2", 11}};
    // An unknown style name gets 17 points at regular weight, the same as the body style.
    auto it = sizes.find(arg(a, 0).asString());
    // Headline has the same 17 points as body, so the weight of 0.3 is what sets the two apart.
    bool headline = arg(a, 0).asString() == "UICTFontTextStyleHeadline";
    return makeSystemFont(it == sizes.end() ? 17 : it->second, headline ? 0.3 : 0);
  });
  def(font, "pointSize", "d@:", [](const Id& self, const Args&) -> Value { return as<FontObj>(self).size; });
  def(font, "fontName", "@@:", [](const Id& self, const Args&) -> Value { return as<FontObj>(self).name; });
  def(font, "familyName", "@@:", [](const Id& self, const Args&) -> Value { return as<FontObj>(self).family; });
  // Builds a getter from a method of the face. Without a face the metric is a fixed share of the
  // point size: at 10 points the line height is 12, the ascender 9.5 and the descender -2.5,
  // negative because it lies below the baseline.
  auto metric = [](double (text::Face::*m)(double) const, double fallback) {
    return [m, fallback](const Id& self, const Args&) -> Value {
      FontObj& f = as<FontObj>(self);
      return f.face ? ((*f.face).*m)(f.size) : f.size * fallback;
    };
  };
  def(font, "lineHeight", "d@:", metric(&text::Face::lineHeight, 1.2));
  def(font, "ascender", "d@:", metric(&text::Face::ascent, 0.95));
  def(font, "descender", "d@:", metric(&text::Face::descent, -0.25));
  // This and xHeight are fixed shares of the point size and do not ask the face: 20 points give
  // 14.1 here and 10.6 there.
  def(font, "capHeight", "d@:", [](const Id& self, const Args&) -> Value { return as<FontObj>(self).size * 0.705; });
  def(font, "xHeight", "d@:", [](const Id& self, const Args&) -> Value { return as<FontObj>(self).size * 0.53; });
  // Copies everything but the size and keeps the same face, so no font is looked up again and the
  // receiver is left unchanged. A field added to FontObj has to be copied here too.
  def(font, "fontWithSize:", "@@:d", [](const Id& self, const Args& a) -> Value {
    FontObj& f = as<FontObj>(self);
    auto c = std::static_pointer_cast<FontObj>(cls("UIFont")->alloc());
    c->name = f.name;
    c->family = f.family;
    c->bold = f.bold;
    c->weight = f.weight;
    c->face = f.face;
    c->size = arg(a, 0).asDouble();
    return Id(c);
  });
  // The descriptor's traits: the weight trait and the symbolic traits
  // (bold is 1 << 1), under the platform's attribute names.
  def(font, "fontDescriptor", "@@:", [](const Id& self, const Args&) -> Value {
    FontObj& f = as<FontObj>(self);
    // The descriptor has no typed storage; its attributes hang on the object as an associated
    // value, which fontAttributes returns whole.
    Id d = cls("UIFontDescriptor")->alloc();
    Dict traits{{"NSCTFontWeightTrait", f.weight}, {"NSCTFontSymbolicTrait", int64_t(f.bold ? 2 : 0)}};
    d->setAssociated(&kDescriptorAttributes,
                     Dict{{"NSFontNameAttribute", f.name}, {"NSCTFontTraitsAttribute", traits}});
    return d;
  });
  // CTFontCopyTable: the raw bytes of a table by its four-letter tag; none
  // when the face has no such table.
  def(font, "copyTable:", "@@:@", [](const Id& self, const Args& a) -> Value {
    FontObj& f = as<FontObj>(self);
    if (!f.face) return {};
    auto t = f.face->table(arg(a, 0).asString());
    return t ? Value(*t) : Value();
  });
  def(font, "unitsPerEm", "Q@:", [](const Id& self, const Args&) -> Value {
    FontObj& f = as<FontObj>(self);
    // 0 means that the font has no face, so a caller must test it before dividing by it.
    return int64_t(f.face ? f.face->unitsPerEm : 0);
  });
  Class* descriptor = registerClass("UIFontDescriptor", "NSObject");
  def(descriptor, "fontAttributes", "@@:", [](const Id& self, const Args&) -> Value {
    return self->associated(&kDescriptorAttributes);
  });
  // Reads the traits dictionary nested in the attributes that fontDescriptor attached. When either
  // key is missing the answer is 0, no traits.
  def(descriptor, "symbolicTraits", "I@:", [](const Id& self, const Args&) -> Value {
    Value attrs = self->associated(&kDescriptorAttributes);
    auto it = attrs.asDict().find("NSCTFontTraitsAttribute");
    if (it == attrs.asDict().end()) return int64_t(0);
    auto s = it->second.asDict().find("NSCTFontSymbolicTrait");
    return s == it->second.asDict().end() ? int64_t(0) : s->second.asInt();
  });

  // --- images ---
  Class* image = registerClass("UIImage", "NSObject");
  image->setFactory([](Class* c) { return std::make_shared<ImageObj>(c); });
  // Makes the body of both named constructors, which differ only in the system flag. The name is
  // stored without a lookup, so every name gives an image, with the default size of 24 by 24.
  auto namedImage = [](bool system) {
    return [system](const Id&, const Args& a) -> Value {
      auto i = std::static_pointer_cast<ImageObj>(cls("UIImage")->alloc());
      i->name = arg(a, 0).asString();
      i->system = system;
      return Id(i);
    };
  };
  defClass(image, "imageNamed:", "@@:@", namedImage(false));
  defClass(image, "systemImageNamed:", "@@:@", namedImage(true));
  def(image, "size", "{CGSize=dd}@:", [](const Id& self, const Args&) -> Value { return as<ImageObj>(self).size; });
  def(image, "_name", "@@:", [](const Id& self, const Args&) -> Value { return as<ImageObj>(self).name; });
  def(image, "isSymbolImage", "B@:", [](const Id& self, const Args&) -> Value { return as<ImageObj>(self).system; });
  // A system symbol speaks a word for what it shows; other images say nothing.
  def(image, "accessibilityLabel", "@@:", [](const Id& self, const Args&) -> Value {
    // A label set explicitly wins over the derived word, for system symbols and other images
    // alike.
    if (const AxStore* s = axStoreIfAny(self); s && s->label) return *s->label;
    const ImageObj& i = as<ImageObj>(self);
    if (!i.system) return {};
    return spokenSymbolName(i.name);
  });

  // --- attributed strings ---
  Class* astr = registerClass("NSAttributedString", "NSObject");
  astr->setFactory([](Class* c) {
    auto s = std::make_shared<AttributedStringObj>(c);
    return s;
  });
  // Shared by the two initializers that take a string. It replaces text and runs together, so the
  // single run always spans the new text, even when that is empty.
  auto initWith = [](const Id& self, const std::string& text, Dict attrs) {
    auto& s = as<AttributedStringObj>(self);
    s.text = toUtf16(text);
    s.runs = {AttrRun{0, int64_t(s.text.size()), std::move(attrs)}};
    return self;
  };
  def(astr, "initWithString:", "@@:@", [initWith](const Id& self, const Args& a) -> Value {
    return initWith(self, arg(a, 0).asString(), {});
  });
  def(astr, "initWithString:attributes:", "@@:@@", [initWith](const Id& self, const Args& a) -> Value {
    return initWith(self, arg(a, 0).asString(), arg(a, 1).asDict());
  });
  // Text and runs are taken over together, since runs are only meaningful for the text they cover.
  // An argument that is no attributed string leaves the receiver as it was.
  def(astr, "initWithAttributedString:", "@@:@", [](const Id& self, const Args& a) -> Value {
    auto other = asPtr<AttributedStringObj>(arg(a, 0).asObject());
    if (other) {
      as<AttributedStringObj>(self).text = other->text;
      as<AttributedStringObj>(self).runs = other->runs;
    }
    return self;
  });
  def(astr, "string", "@@:", [](const Id& self, const Args&) -> Value {
    return toUtf8(as<AttributedStringObj>(self).text);
  });
  def(astr, "description", "@@:", [](const Id& self, const Args&) -> Value {
    return toUtf8(as<AttributedStringObj>(self).text);
  });
  // Counts UTF-16 units, the same units as run locations: a character outside the 16-bit range,
  // such as U+1F600, counts as 2.
  def(astr, "length", "Q@:", [](const Id& self, const Args&) -> Value {
    return int64_t(as<AttributedStringObj>(self).text.size());
  });
  // The effective range cannot come back through an out-parameter; it is
  // the run's range, which enumerateAttributesInRange:options:usingBlock: gives.
  def(astr, "attributesAtIndex:effectiveRange:", "@@:Q^{_NSRange=QQ}", [](const Id& self, const Args& a) -> Value {
    int64_t i = arg(a, 0).asInt();
    for (const AttrRun& r : as<AttributedStringObj>(self).runs)
      if (i >= r.location && i < r.location + r.length) return r.attributes;
    // Reached when no run holds the index: a negative one, one at or past the end, or any index
    // into an empty text, whose run has length 0. The raise must not return, as no value follows
    // it.
    raise("NSRangeException", "index out of bounds");
  });
  def(astr, "attribute:atIndex:effectiveRange:", "@@:@Q^{_NSRange=QQ}", [](const Id& self, const Args& a) -> Value {
    int64_t i = arg(a, 1).asInt();
    for (const AttrRun& r : as<AttributedStringObj>(self).runs)
      if (i >= r.location && i < r.location + r.length) {
        auto it = r.attributes.find(arg(a, 0).asString());
        // An attribute missing from the run gives none, whereas an index outside the text raises
        // below.
        return it == r.attributes.end() ? Value() : it->second;
      }
    raise("NSRangeException", "index out of bounds");
  });
  def(astr, "enumerateAttributesInRange:options:usingBlock:", "v@:{_NSRange=QQ}Q@?",
      [](const Id& self, const Args& a) -> Value {
        auto& s = as<AttributedStringObj>(self);
        auto [loc, len] = rangeOf(arg(a, 0), int64_t(s.text.size()));
        // Works on a copy, because the block may edit this very string, and a split run would move
        // the vector under the loop.
        std::vector<AttrRun> runs = s.runs;
        for (const AttrRun& r : runs) {
          // Each run is trimmed to the range asked for. With runs [0, 5] and [5, 5] the range [3,
          // 4] reports [3, 2] and then [5, 2]; runs that do not overlap it are skipped.
          int64_t from = std::max(loc, r.location), to = std::min(loc + len, r.location + r.length);
          if (to <= from) continue;
          if (callBlock(arg(a, 2), {r.attributes, rangeValue(from, to - from)}).asBool()) break;  // yes stops
        }
        return {};
      });
  def(astr, "attributedSubstringFromRange:", "@@:{_NSRange=QQ}", [](const Id& self, const Args& a) -> Value {
    auto& s = as<AttributedStringObj>(self);
    auto [loc, len] = rangeOf(arg(a, 0), int64_t(s.text.size()));
    auto out = std::static_pointer_cast<AttributedStringObj>(cls("NSAttributedString")->alloc());
    // The range is clamped, so loc is at most the text's size, which substr requires.
    out->text = s.text.substr(size_t(loc), size_t(len));
    for (const AttrRun& r : s.runs) {
      int64_t from = std::max(loc, r.location), to = std::min(loc + len, r.location + r.length);
      // Locations are shifted to start from the new text: for the range [3, 4] a piece that begins
      // at 5 is stored at 2.
      if (to > from) out->runs.push_back(AttrRun{from - loc, to - from, r.attributes});
    }
    // An empty result still gets a run of length 0, as a newly initialized empty string has.
    if (out->runs.empty()) out->runs.push_back(AttrRun{0, 0, {}});
    return Id(out);
  });
  def(astr, "isEqualToAttributedString:", "B@:@", [](const Id& self, const Args& a) -> Value {
    auto o = asPtr<AttributedStringObj>(arg(a, 0).asObject());
    return o && o->text == as<AttributedStringObj>(self).text;
  });

  // No factory is set here, though the methods below read self as AttributedStringObj, so the
  // storage has to come from the superclass.
  Class* mstr = registerClass("NSMutableAttributedString", "NSAttributedString");
  def(mstr, "appendAttributedString:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto& s = as<AttributedStringObj>(self);
    auto o = asPtr<AttributedStringObj>(arg(a, 0).asObject());
    if (!o) return {};
    // Taken before the text grows, as it is the offset for the appended runs: after 5 units, an
    // appended run [0, 3] becomes [5, 3].
    int64_t base = int64_t(s.text.size());
    // Drops the lone zero-length run that stands for an empty text, so the appended runs start the
    // list.
    if (s.runs.size() == 1 && s.runs[0].length == 0) s.runs.clear();
    s.text += o->text;
    for (const AttrRun& r : o->runs)
      if (r.length > 0) s.runs.push_back(AttrRun{base + r.location, r.length, r.attributes});
    return {};
  });
  def(mstr, "addAttribute:value:range:", "v@:@@{_NSRange=QQ}", [](const Id& self, const Args& a) -> Value {
    auto& s = as<AttributedStringObj>(self);
    auto [loc, len] = rangeOf(arg(a, 2), int64_t(s.text.size()));
    std::string key = arg(a, 0).asString();
    Value v = arg(a, 1);
    // Other attributes of the runs stay. On one run [0, 6] the range [2, 3] leaves [0, 2], [2, 3]
    // and [5, 1], with the key set on the middle one. The pieces are not merged again.
    forRunsIn(s, loc, len, [&](AttrRun& r) { r.attributes[key] = v; });
    return {};
  });
  def(mstr, "addAttributes:range:", "v@:@{_NSRange=QQ}", [](const Id& self, const Args& a) -> Value {
    auto& s = as<AttributedStringObj>(self);
    auto [loc, len] = rangeOf(arg(a, 1), int64_t(s.text.size()));
    Dict add = arg(a, 0).asDict();
    forRunsIn(s, loc, len, [&](AttrRun& r) {
      // A key already present gets the new value; keys not named in the dictionary stay as they
      // are.
      for (auto& [k, v] : add) r.attributes[k] = v;
    });
    return {};
  });
  def(mstr, "setAttributes:range:", "v@:@{_NSRange=QQ}", [](const Id& self, const Args& a) -> Value {
    auto& s = as<AttributedStringObj>(self);
    auto [loc, len] = rangeOf(arg(a, 1), int64_t(s.text.size()));
    Dict set = arg(a, 0).asDict();
    // Unlike the two methods above, this replaces the whole dictionary, so attributes missing from
    // the new one are gone.
    forRunsIn(s, loc, len, [&](AttrRun& r) { r.attributes = set; });
    return {};
  });

  // --- index paths ---
  Class* ip = registerClass("NSIndexPath", "NSObject");
  ip->setFactory([](Class* c) { return std::make_shared<IndexPathObj>(c); });
  defClass(ip, "indexPathForRow:inSection:", "@@:qq", [](const Id&, const Args& a) -> Value {
    // The selector puts the row first and makeIndexPath the section first, so the arguments are
    // swapped here.
    return makeIndexPath(arg(a, 1).asInt(), arg(a, 0).asInt());
  });
  defClass(ip, "indexPathForItem:inSection:", "@@:qq", [](const Id&, const Args& a) -> Value {
    return makeIndexPath(arg(a, 1).asInt(), arg(a, 0).asInt());
  });
  def(ip, "section", "q@:", [](const Id& self, const Args&) -> Value { return as<IndexPathObj>(self).section; });
  // Row and item are two names for the same stored number, so paths made by either constructor can
  // be compared.
  def(ip, "row", "q@:", [](const Id& self, const Args&) -> Value { return as<IndexPathObj>(self).item; });
  def(ip, "item", "q@:", [](const Id& self, const Args&) -> Value { return as<IndexPathObj>(self).item; });
  def(ip, "length", "Q@:", [](const Id&, const Args&) -> Value { return int64_t(2); });
  def(ip, "indexAtPosition:", "Q@:Q", [](const Id& self, const Args& a) -> Value {
    int64_t p = arg(a, 0).asInt();
    if (p == 0) return as<IndexPathObj>(self).section;
    if (p == 1) return as<IndexPathObj>(self).item;
    // A path has exactly two positions, section at 0 and item at 1.
    return kNotFound;
  });
  def(ip, "isEqual:", "B@:@", [](const Id& self, const Args& a) -> Value {
    auto o = asPtr<IndexPathObj>(arg(a, 0).asObject());
    return o && o->section == as<IndexPathObj>(self).section && o->item == as<IndexPathObj>(self).item;
  });
  // Orders by section first and by item only within a section: section 0, item 9 comes before
  // section 1, item 0 and gives -1. Equal paths give 0, and an argument that is no index path
  // sorts first, giving 1.
  def(ip, "compare:", "q@:@", [](const Id& self, const Args& a) -> Value {
    auto o = asPtr<IndexPathObj>(arg(a, 0).asObject());
    if (!o) return int64_t(1);
    auto x = std::make_pair(as<IndexPathObj>(self).section, as<IndexPathObj>(self).item);
    auto y = std::make_pair(o->section, o->item);
    return int64_t(x < y ? -1 : x > y ? 1 : 0);
  });
  def(ip, "description", "@@:", [](const Id& self, const Args&) -> Value {
    return "<NSIndexPath> {length = 2, path = " + std::to_string(as<IndexPathObj>(self).section) + " - " +
           std::to_string(as<IndexPathObj>(self).item) + "}";
  });

  // --- trait collections ---
  Class* tc = registerClass("UITraitCollection", "NSObject");
  tc->setFactory([](Class* c) {
    auto t = std::make_shared<TraitCollectionObj>(c);
    // Without this a collection made by plain alloc and init would have the storage's default
    // light style, whatever the process uses.
    t->style = processStyle();
    return t;
  });
  defClass(tc, "traitCollectionWithUserInterfaceStyle:", "@@:q", [](const Id&, const Args& a) -> Value {
    return makeTraits(arg(a, 0).asInt());
  });
  defClass(tc, "currentTraitCollection", "@@:", [](const Id&, const Args&) -> Value {
    // With none set, each call makes a new collection from the process's present style.
    return currentTraits ? currentTraits : makeTraits(kStyleUnspecified);
  });
  defClass(tc, "setCurrentTraitCollection:", "v@:@", [](const Id&, const Args& a) -> Value {
    // Passing none returns to the process's style. The value stays until the next call, so code
    // that sets it for one resolve has to put the previous one back.
    currentTraits = arg(a, 0).asObject();
    return {};
  });
  def(tc, "userInterfaceStyle", "q@:", [](const Id& self, const Args&) -> Value {
    return as<TraitCollectionObj>(self).style;
  });
  def(tc, "displayScale", "d@:", [](const Id& self, const Args&) -> Value {
    return as<TraitCollectionObj>(self).scale;
  });
  def(tc, "horizontalSizeClass", "q@:", [](const Id& self, const Args&) -> Value {
    return as<TraitCollectionObj>(self).horizontal;
  });
  def(tc, "verticalSizeClass", "q@:", [](const Id& self, const Args&) -> Value {
    return as<TraitCollectionObj>(self).vertical;
  });
  def(tc, "preferredContentSizeCategory", "@@:", [](const Id& self, const Args&) -> Value {
    return as<TraitCollectionObj>(self).contentSize;
  });
  // Compares every field of TraitCollectionObj; a field added there has to be added here as well,
  // or collections that differ in it would count as equal.
  def(tc, "isEqual:", "B@:@", [](const Id& self, const Args& a) -> Value {
    auto o = asPtr<TraitCollectionObj>(arg(a, 0).asObject());
    auto& t = as<TraitCollectionObj>(self);
    return o && o->style == t.style && o->scale == t.scale && o->horizontal == t.horizontal &&
           o->vertical == t.vertical && o->contentSize == t.contentSize;
  });
}

}  // namespace sim::ui
