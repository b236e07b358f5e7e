// The stand-in SwiftUI's own drawing: a view tree rendered into layers of
// the hosting view, its texts as accessibility elements, and the debug
// export of the same tree.
#include "sim/swiftui_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "../json_text.h"
#include "../ui/internal.h"
#include "sim/app.h"
#include "sim/process.h"
#include "sim/swiftui.h"

namespace sim::swiftui {

using namespace sim::ui;

namespace {

// Turns a tree of Drawn values into layers, platform views and accessibility nodes under a hosting
// view, and into a JSON export of the same tree. setDrawn removes what the last rendering added,
// hangs a new DrawnState on the host under this key's address, and lets Renderer::draw walk the
// tree. The walk carries two origins, one with offsets for what is shown and one without for the
// export. Nodes gather per containing view: scroll views get a sorted list at once, while the
// host's is worked out when asked for and cached in the state.
const char kDrawnKey = 0;

// What one rendering put into the hosting view, taken out by the next.
struct DrawnState : Object {
  using Object::Object;
  // Of the layers, just the top ones without a delegate are kept, since nested layers leave with
  // their parents. The views include those drawn inside scroll views.
  std::vector<Id> layers, views;
  // Scroll views are left out of this list: answerElements reads the host's subviews afresh and
  // would otherwise name them twice.
  std::vector<Id> elements;  // the hosting view's own accessibility nodes
  // The rotor's block holds these nodes weakly, so this list is what keeps them alive for as long
  // as the drawing stands.
  std::vector<Id> links;     // the nodes of texts' inline links, reached through the texts' rotors
  // The reading order last answered, and what it was worked out from: where
  // the hosting view and its platform subviews were. The drawn nodes keep
  // their places in the hosting view, so as SwiftUI's own tree does, the
  // order is worked out again only when the views it holds move.
  std::vector<std::pair<Id, Rect>> orderedFrom;
  // Nil until the first question. Since setDrawn makes a new state for each rendering, a fresh
  // drawing starts without an old answer.
  Value ordered;
};

// Registered once, on first use. The factory makes alloc return a DrawnState, which the
// static_cast in setDrawn depends on.
Class* stateClass() {
  static Class* c = [] {
    Class* k = registerClass("_SimSwiftUIDrawnState", "NSObject");
    k->setFactory([](Class* cls) { return std::make_shared<DrawnState>(cls); });
    return k;
  }();
  return c;
}

// An already registered name wins, and then `super` is not looked at; the superclass is settled by
// whichever call comes first.
Class* subclass(const char* name, const char* super) {
  if (Class* c = classNamed(name)) return c;
  return registerClass(name, super, "SwiftUI");
}

Id newLayer(const char* className) { return subclass(className, "CALayer")->alloc(); }

constexpr Colour kTint{0, 0.478, 1, 1};

Id cgColour(const Colour& c) {
  return send(makeColor(Rgba{c.red, c.green, c.blue, c.alpha, 0}), "CGColor").asObject();
}

// Six significant digits with no trailing zeros: 0.478 gives "0.478", 1 gives "1", and 1234567
// gives "1.23457e+06".
std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string pair(double a, double b) { return "[" + num(a) + "," + num(b) + "]"; }

std::string components(const Colour& c) {
  return "[" + num(c.red) + "," + num(c.green) + "," + num(c.blue) + "," + num(c.alpha) + "]";
}

// A named font is asked for by name and size; otherwise the text style's font is taken and resized
// to the style's own size. The result can be null, and the callers then leave the font entry out.
Id fontOf(const TextStyle& s) {
  Id font = classObject(cls("UIFont"));
  if (!s.fontName.empty()) return send(font, "fontWithName:size:", {s.fontName, s.size}).asObject();
  Id styled = send(font, "preferredFontForTextStyle:", {s.textStyle}).asObject();
  return styled ? send(styled, "fontWithSize:", {s.size}).asObject() : nullptr;
}

// One stretch of equal attributes.
struct Piece {
  // Both are counted in UTF-16 units, as attributed string ranges are, and not in bytes of the
  // std::string.
  int64_t start = 0, count = 0;
  Colour foreground;
  std::optional<Colour> background;
  std::optional<std::string> link;
};

// Cuts the text wherever a span starts or ends, so that attributes are constant within each piece.
// For 11 units with a link span at 6 of count 5, the cuts 0, 11, 6, 11 become 0, 6, 11 and give
// the pieces 0–6 and 6–11. The pieces are in order, do not overlap and cover the whole text. An
// empty text leaves the single cut 0 and so no pieces.
std::vector<Piece> piecesOf(const Drawn& t) {
  int64_t length = utf16Length(t.text);
  std::vector<int64_t> cuts = {0, length};
  for (const Span& s : t.spans) {
    // Clamping keeps a span that runs past either end of the text from making a piece outside it.
    cuts.push_back(std::clamp<int64_t>(s.start, 0, length));
    cuts.push_back(std::clamp<int64_t>(s.start + s.count, 0, length));
  }
  std::sort(cuts.begin(), cuts.end());
  // Spans that touch or share an edge repeat a cut; without this they would give pieces of zero
  // length.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<Piece> out;
  for (size_t i = 0; i + 1 < cuts.size(); i++) {
    Piece p{cuts[i], cuts[i + 1] - cuts[i], t.style.foreground, std::nullopt, std::nullopt};
    // Testing the piece's start is enough, because no span edge falls inside a piece. Later spans
    // override earlier ones, so a later link span without a colour of its own puts the tint over
    // an earlier span's foreground.
    for (const Span& s : t.spans)
      if (s.start <= p.start && p.start < s.start + s.count) {
        if (s.link) p.foreground = kTint;  // a link takes the tint unless told otherwise
        if (s.foreground) p.foreground = *s.foreground;
        if (s.background) p.background = s.background;
        if (s.link) p.link = s.link;
      }
    out.push_back(p);
  }
  return out;
}

// Null when neither value is set, so that the text carries no paragraph style at all. A spacing of
// zero that was set explicitly still makes one.
Id paragraphOf(const TextStyle& s) {
  if (!s.lineSpacing && !s.lineHeight) return nullptr;
  Id p = makeObject("NSMutableParagraphStyle");
  send(p, "setLineSpacing:", {s.lineSpacing.value_or(0)});
  // Equal minimum and maximum pin each line to this height, whatever the font would ask for.
  if (s.lineHeight) {
    send(p, "setMinimumLineHeight:", {*s.lineHeight});
    send(p, "setMaximumLineHeight:", {*s.lineHeight});
  }
  return p;
}

// The styled text SwiftUI draws.
Id styledOf(const Drawn& t) {
  Id text = send(makeObject("NSMutableAttributedString"), "initWithString:", {t.text}).asObject();
  Id font = fontOf(t.style);
  Id paragraph = paragraphOf(t.style);
  // The pieces cover the text without gaps, so the attributes shared by the whole text, such as
  // font and kerning, reach every character although they are set piece by piece.
  for (const Piece& p : piecesOf(t)) {
    Dict a;
    if (font) a["NSFont"] = font;
    a["NSColor"] = makeColor(Rgba{p.foreground.red, p.foreground.green, p.foreground.blue, p.foreground.alpha, 0});
    if (p.background)
      a["NSBackgroundColor"] = makeColor(Rgba{p.background->red, p.background->green, p.background->blue,
                                              p.background->alpha, 0});
    if (t.style.kerning) a["NSKern"] = *t.style.kerning;
    if (t.style.tracking) a["CTTracking"] = *t.style.tracking;
    if (t.style.baselineOffset) a["NSBaselineOffset"] = *t.style.baselineOffset;
    if (paragraph) a["NSParagraphStyle"] = paragraph;
    if (p.link) a["NSLink"] = *p.link;
    send(text, "setAttributes:range:", {a, List{p.start, p.count}});
  }
  return text;
}

// A Text laid out in a width: its size in whole pixels, and the boxes of
// its character ranges (glyphs map one to one to UTF-16 units).
struct TextLayout {
  // All three objects are held together so that rangeBox can still question the layout after
  // layOutText has returned.
  Id storage, manager, container;
  Size size;
  Rect rangeBox(int64_t start, int64_t count) const {
    return send(manager, "boundingRectForGlyphRange:inTextContainer:", {List{start, count}, container}).asRect();
  }
};

// Builds a storage, manager and container chain just to measure. The container is given a height
// of 1e7 so that the width alone decides where lines break.
TextLayout layOutText(const Id& styled, double width) {
  TextLayout t;
  t.storage = send(makeObject("NSTextStorage"), "initWithAttributedString:", {styled}).asObject();
  t.manager = makeObject("NSLayoutManager");
  t.container = send(makeObject("NSTextContainer"), "initWithSize:", {Size{width, 1e7}}).asObject();
  // A text container pads its line ends by default, which would narrow the lines and shift the
  // boxes from the frame's edge.
  send(t.container, "setLineFragmentPadding:", {0.0});
  send(t.manager, "addTextContainer:", {t.container});
  send(t.storage, "addLayoutManager:", {t.manager});
  // Layout is otherwise lazy, and the used rectangle tells nothing reliable until the container
  // has been laid out.
  send(t.manager, "ensureLayoutForTextContainer:", {t.container});
  Rect used = send(t.manager, "usedRectForTextContainer:", {t.container}).asRect();
  double scale = send(mainScreen(), "scale").asDouble();
  // Written as a negated test so that a NaN scale falls back to 1 as well as zero or a negative
  // one.
  if (!(scale > 0)) scale = 1;
  // Rounds up to whole pixels, forgiving a hundredth of a pixel of float noise. At scale 2, a
  // width of 40.3 is 80.6 pixels and becomes 81, or 40.5 points; 40.004 is 80.008 pixels and stays
  // at 80, or 40 points.
  t.size = {std::ceil(used.size.width * scale - 0.01) / scale, std::ceil(used.size.height * scale - 0.01) / scale};
  return t;
}

// Needs a font that is not null when the style names one, as the family is then asked of it;
// describedValue checks before calling. The printed address differs between font objects, so the
// text is not stable from run to run.
std::string fontDescription(const Id& font, const TextStyle& s) {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(font.get()));
  std::string family = s.fontName.empty() ? s.textStyle : send(font, "familyName").asString();
  char size[32];
  std::snprintf(size, sizeof size, "%.2f", s.size);
  return std::string("<UICTFont: ") + address + "> font-family: \"" + family +
         "\"; font-weight: normal; font-style: normal; font-size: " + size + "pt";
}

// Puts a backslash before quotes and backslashes, so a"b becomes "a\"b". Other characters, line
// breaks among them, pass through unchanged.
std::string quotedDescription(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string colourDescription(const Colour& c) {
  return "UIExtendedSRGBColorSpace " + num(c.red) + " " + num(c.green) + " " + num(c.blue) + " " + num(c.alpha);
}

// The two forms of a Text's value.
std::string structuredValue(const Drawn& t) {
  // The font belongs to the style and not to a span, so it is built once and repeated in each run.
  std::string font = "{\"size\":" + num(t.style.size) + "," +
                     (t.style.fontName.empty() ? "\"textStyle\":" + jsonQuoted(t.style.textStyle)
                                               : "\"name\":" + jsonQuoted(t.style.fontName)) +
                     "}";
  std::string runs;
  // One run per piece. A piece's link is not written in this form; it shows through the tint
  // colour, and as NSLink in describedValue.
  for (const Piece& p : piecesOf(t)) {
    if (!runs.empty()) runs += ",";
    runs += "{\"start\":" + std::to_string(p.start) + ",\"count\":" + std::to_string(p.count) + ",\"font\":" + font +
            ",\"foregroundColor\":" + components(p.foreground);
    if (p.background) runs += ",\"backgroundColor\":" + components(*p.background);
    if (t.style.kerning) runs += ",\"kerning\":" + num(*t.style.kerning);
    if (t.style.tracking) runs += ",\"tracking\":" + num(*t.style.tracking);
    if (t.style.baselineOffset) runs += ",\"baselineOffset\":" + num(*t.style.baselineOffset);
    if (t.style.lineSpacing || t.style.lineHeight) {
      // With line spacing set but no line height, both height limits are written as 0.
      double h = t.style.lineHeight.value_or(0);
      runs += ",\"paragraphStyle\":{\"lineSpacing\":" + num(t.style.lineSpacing.value_or(0)) +
              ",\"lineHeightMultiple\":0,\"minimumLineHeight\":" + num(h) + ",\"maximumLineHeight\":" + num(h) +
              ",\"alignment\":4}";
    }
    runs += "}";
  }
  return "{\"string\":{\"string\":" + jsonQuoted(t.text) + ",\"attributes\":[" + runs + "]}}";
}

std::string describedValue(const Drawn& t, const Id& font) {
  std::u16string chars;
  std::string out;
  for (const Piece& p : piecesOf(t)) {
    // The characters are cut out through an attributed string because the piece's range counts
    // UTF-16 units, which would not match byte offsets into the text once it holds anything beyond
    // ASCII.
    Id part = send(send(makeObject("NSAttributedString"), "initWithString:", {t.text}).asObject(),
                   "attributedSubstringFromRange:", {List{p.start, p.count}})
                  .asObject();
    out += part ? plainText(part) : std::string();
    out += "{\n";
    if (font) out += "    NSFont = " + quotedDescription(fontDescription(font, t.style)) + ";\n";
    out += "    NSColor = " + quotedDescription(colourDescription(p.foreground)) + ";\n";
    if (p.background) out += "    NSBackgroundColor = " + quotedDescription(colourDescription(*p.background)) + ";\n";
    if (t.style.kerning) out += "    NSKern = " + num(*t.style.kerning) + ";\n";
    if (t.style.tracking) out += "    CTTracking = " + num(*t.style.tracking) + ";\n";
    if (t.style.baselineOffset) out += "    NSBaselineOffset = " + num(*t.style.baselineOffset) + ";\n";
    if (p.link) out += "    NSLink = " + quotedDescription(*p.link) + ";\n";
    if (t.style.lineSpacing || t.style.lineHeight) {
      std::string h = num(t.style.lineHeight.value_or(0));
      out += "    NSParagraphStyle = " +
             quotedDescription("Alignment 4, LineSpacing " + num(t.style.lineSpacing.value_or(0)) +
                               ", ParagraphSpacing 0, LineHeight " + h + "/" + h +
                               ", LineHeightMultiple 0, HyphenationFactor 0") +
             ";\n";
    }
    out += "}";
  }
  return out;
}

// A type given with the view wins over the one worked out from its kind. A stack breaks out of the
// switch to the return at the end.
std::string defaultType(const Drawn& d) {
  if (!d.type.empty()) return d.type;
  switch (d.kind) {
    case Drawn::Kind::text: return "Text";
    case Drawn::Kind::image: return "Image";
    case Drawn::Kind::shape: return d.cornerRadius > 0 ? "RoundedRectangle" : "Rectangle";
    case Drawn::Kind::scroll: return "ScrollView<VStack<TupleView>>";
    case Drawn::Kind::button: return d.link ? "Link<Text>" : "Button<Text>";
    case Drawn::Kind::stack: break;
  }
  return "VStack<TupleView>";
}

// `value` and `children` are spliced in as they are, so callers must pass finished JSON, with the
// items already joined by commas; `type` is quoted here. An empty value leaves the whole value
// attribute out.
std::string record(const std::string& type, const Rect& box, const std::string& value, const std::string& children) {
  std::string out = "{\"properties\":[{\"id\":0,\"attribute\":{\"name\":\"type\",\"readableType\":" +
                    jsonQuoted(type) + "}}";
  if (!value.empty()) out += ",{\"id\":1,\"attribute\":{\"name\":\"value\",\"subattributes\":[" + value + "]}}";
  out += ",{\"id\":3,\"attribute\":{\"name\":\"position\",\"value\":" + pair(box.origin.x, box.origin.y) + "}}";
  out += ",{\"id\":4,\"attribute\":{\"name\":\"size\",\"value\":" + pair(box.size.width, box.size.height) + "}}]";
  return out + ",\"children\":[" + children + "]}";
}

// A button's title and a link's URL, held by its accessibility node.
const char kActionKey = 0;

Class* nodeClass() {
  static Class* c = [] {
    Class* k = subclass("SwiftUI.AccessibilityNode", "UIAccessibilityElement");
    // A button's node performs its action; any other node declines.
    k->addMethod("accessibilityActivate", "B@:", [](const Id& self, Sel, const Args&) -> Value {
      // Kept in a local because `run` is a pointer obtained from it and is used until the action
      // has finished.
      Value action = self->associated(&kActionKey);
      const Block* run = action.asBlock();
      if (!run) return false;
      (*run)({});
      return true;
    });
    return k;
  }();
  return c;
}

// Builds the nested value Link, then destination, configuration and url, where the address sits.
// The label's text is the fixed word "link" and not the words shown on screen.
Any linkValue(const std::string& address) {
  using namespace sim::swift;
  Type text = structType("SwiftUI", "Text");
  Any configuration = structValue(structType("SwiftUI", "LinkDestination.Configuration"),
                                  {{"url", url(address)}, {"isSensitive", boolean(false)}});
  Any destination = structValue(structType("SwiftUI", "LinkDestination"), {{"configuration", configuration}});
  return structValue(structType("SwiftUI", "Link", {text}),
                     {{"label", structValue(text, {{"storage", string("link")}})}, {"destination", destination}});
}

// Goes depth first and joins what it finds with single spaces, so a button holding the texts "Buy"
// and "now" is titled "Buy now". Children without text add no space, and an image's label is not
// taken in.
std::string labelOf(const Drawn& d) {
  std::string out = d.kind == Drawn::Kind::text ? d.text : std::string();
  for (const Drawn& c : d.children) {
    std::string inner = labelOf(c);
    if (!inner.empty()) out += (out.empty() ? "" : " ") + inner;
  }
  return out;
}

Rect moved(const Rect& r, Point by) { return {{r.origin.x + by.x, r.origin.y + by.y}, r.size}; }

// Where a Text's drawing lies around its laid-out box: a pixel more on
// every side for the glyphs' overhang, the line spacing below its last
// line, and what its baseline offset raises the glyphs by above it.
Rect drawingOf(const Rect& box, const TextStyle& s) {
  double scale = send(mainScreen(), "scale").asDouble();
  double px = 1 / (scale > 0 ? scale : 1);
  // Negative values count as zero, so the area never shrinks below the box and its pixel margin.
  // At scale 2, a box at 10,10 of 100 by 20 with an offset of 3 and a spacing of 4 gives 9.5,6.5
  // and 101 by 28.
  double raised = std::max(0.0, s.baselineOffset.value_or(0)), below = std::max(0.0, s.lineSpacing.value_or(0));
  return {{box.origin.x - px, box.origin.y - px - raised},
          {box.size.width + 2 * px, box.size.height + 2 * px + raised + below}};
}

struct Renderer {
  DrawnState& state;
  TextForms forms;
  // Before 17.0 a Text is drawn by a drawing view of its own in the nearest
  // platform view, faded by the opacities of the stacks around it.
  bool drawingViews;
  // Accessibility elements by the view that contains them.
  std::vector<std::pair<Id, std::vector<Id>>> elements;
  // A counter and not a flag, so that leaving a button nested in another does not end the outer
  // one. Images inside a button are skipped by it too.
  int inButton = 0;  // a button's own texts are its node's title, no nodes of their own

  // Finds a view's list, or starts an empty one. The returned reference points into `elements` and
  // is void once another view is added, so use it at once and do not keep it across a draw call.
  std::vector<Id>& elementsOf(const Id& view) {
    for (auto& [v, list] : elements)
      if (v == view) return list;
    elements.push_back({view, {}});
    return elements.back().second;
  }

  // A Text's value attributes in the export.
  std::string textValue(const Drawn& d) {
    std::string described = "{\"name\":\"string\",\"value\":" + jsonQuoted(describedValue(d, fontOf(d.style))) + "}";
    return forms == TextForms::both ? "{\"name\":\"text\",\"value\":" + structuredValue(d) + "}," + described
                                    : described;
  }

  // Makes a node and files it under its container in drawing order; sorting comes later. The frame
  // is in the container's space, so the node follows when the container moves or scrolls.
  Id element(const Id& container, const Rect& frame, const std::string& label, uint64_t traits,
             const std::string& identifier) {
    Id e = send(nodeClass()->alloc(), "initWithAccessibilityContainer:", {container}).asObject();
    send(e, "setAccessibilityLabel:", {label});
    send(e, "setAccessibilityTraits:", {int64_t(traits)});
    send(e, "setAccessibilityFrameInContainerSpace:", {frame});
    if (!identifier.empty()) send(e, "setAccessibilityIdentifier:", {identifier});
    elementsOf(container).push_back(e);
    return e;
  }

  Id platformView(const char* className, const Id& container, const Rect& frame, double alpha) {
    // Compares as std::string, since comparing the two char pointers would not compare the names.
    // The class has to be registered before createView is given its name.
    Id v = createView(subclass(className, className == std::string("SwiftUI.HostingScrollView") ? "UIScrollView" : "UIView")->name(),
                      frame);
    if (alpha != 1) send(v, "setAlpha:", {alpha});
    add(container, v);
    // Recorded so that the next setDrawn takes the view out again.
    state.views.push_back(v);
    return v;
  }

  // A Text's inline links: a node each (its characters' box, the link's URL
  // as a field), reached through the links rotor of the text's node, one
  // after the other. They take no activation of their own.
  void linkRotor(const Drawn& d, const Id& textNode, const Id& container, const TextLayout& text, Point origin) {
    std::vector<Id> links;
    for (const Span& span : d.spans) {
      if (!span.link || span.count <= 0) continue;
      // The layout answers in the text's own space; `origin` is where the text is shown in the
      // container.
      Rect r = moved(text.rangeBox(span.start, span.count), origin);
      Id part = send(send(makeObject("NSAttributedString"), "initWithString:", {d.text}).asObject(),
                     "attributedSubstringFromRange:", {List{span.start, span.count}})
                    .asObject();
      Id link = send(nodeClass()->alloc(), "initWithAccessibilityContainer:", {container}).asObject();
      send(link, "setAccessibilityLabel:", {part ? plainText(part) : std::string()});
      send(link, "setAccessibilityTraits:", {int64_t(kTraitLink)});
      send(link, "setAccessibilityFrameInContainerSpace:", {r});
      swift::setField(link, classOf(link)->name(), "link", linkValue(*span.link));
      state.links.push_back(link);
      links.push_back(link);
    }
    if (links.empty()) return;
    // Weak, so that the block does not keep nodes alive once their rendering has been replaced.
    std::vector<WeakId> weak(links.begin(), links.end());
    // Starts from the item the search is at. With three links, no current item or an unknown one
    // gives the first, the second gives the third, and the third leads past the end and returns
    // nil, which ends the search.
    Block search([weak](const Args& a) -> Value {
      Id current = a.empty() ? nullptr : send(send(a[0].asObject(), "currentItem").asObject(), "targetElement").asObject();
      size_t next = 0;
      for (size_t i = 0; i < weak.size(); i++)
        if (current && weak[i].lock() == current) next = i + 1;
      Id target = next < weak.size() ? weak[next].lock() : nullptr;
      if (!target) return {};
      return send(makeObject("UIAccessibilityCustomRotorItemResult"), "initWithTargetElement:targetRange:", {target, Value()});
    });
    Id rotor = send(makeObject("UIAccessibilityCustomRotor"), "initWithSystemType:itemSearchBlock:", {kRotorLink, Value(search)})
                   .asObject();
    send(textNode, "setAccessibilityCustomRotors:", {Value(List{rotor})});
  }

  // The node of a button: its title is what its texts say; its action runs
  // when it is activated. A Link's node opens its URL, as the system would.
  void buttonNode(const Drawn& d, const Id& container, const Rect& frame) {
    Id e = element(container, frame, labelOf(d), d.link ? kTraitLink : kTraitButton, d.identifier);
    // Copied, as the block made from it outlives the Drawn it came from.
    std::function<void()> action = d.action;
    // A link replaces whatever action the view carried. An address that does not parse into a URL
    // opens nothing.
    if (d.link) {
      std::string address = *d.link;
      action = [address] {
        Id url = send(classObject(cls("NSURL")), "URLWithString:", {address}).asObject();
        if (url) send(application(), "openURL:options:completionHandler:", {url, Dict{}, Value()});
      };
      swift::setField(e, classOf(e)->name(), "link", linkValue(*d.link));
    }
    // This is what nodeClass's accessibilityActivate looks up. The block is set even for an empty
    // action, so activating such a button still reports success.
    e->setAssociated(&kActionKey, Block([action](const Args&) -> Value {
                       if (action) action();
                       return {};
                     }));
  }

  // Draws one view into the layer. `at` is where the layer's origin is drawn
  // in the container view's space (offsets moved it), `laidAt` where the
  // layout put it, and `faded` the opacity of the layers between them.
  // Returns the view's export record, whose boxes are the layout's.
  std::string draw(const Drawn& d, const Id& layer, const Id& container, Point at, Point laidAt, double faded = 1) {
    Rect frame = d.frame;
    if (d.kind == Drawn::Kind::scroll) {
      // The scroll view goes into the container view and not into `layer`, so it does not inherit
      // the position or opacity of the layers between. Both are added up here: a 0.8 scroll view
      // in a 0.5 stack gets an alpha of 0.4.
      Id scroll = platformView("SwiftUI.HostingScrollView", container, moved(frame, {at.x + d.offset.x, at.y + d.offset.y}),
                               faded * d.opacity);
      send(scroll, "setContentSize:", {d.contentSize});
      if (!d.identifier.empty()) send(scroll, "setAccessibilityIdentifier:", {d.identifier});
      elementsOf(container).push_back(scroll);
      // Opens the scroll view's list even if nothing lands in it, so that setDrawn gives an empty
      // scroll view an empty element list.
      elementsOf(scroll);
      std::string children;
      for (const Drawn& c : d.children) {
        if (!children.empty()) children += ",";
        // Inside a scroll view both origins start again at zero and the opacity at 1, because the
        // view itself now carries its place and its alpha.
        children += draw(c, layerOf(scroll)->self(), scroll, {0, 0}, {0, 0});
      }
      return record(defaultType(d), moved(frame, laidAt), "", children);
    }
    if (d.kind == Drawn::Kind::text) {
      Id styled = styledOf(d);
      TextLayout text = layOutText(styled, frame.size.width);
      Size size = text.size;
      Rect laid{frame.origin, size};
      // Only leftover room is shared out: a text 40 wide in a frame of 100 moves right by 30, and
      // one larger than its frame stays at the frame's origin.
      if (d.centred) {
        laid.origin.x += std::max(0.0, (frame.size.width - size.width) / 2);
        laid.origin.y += std::max(0.0, (frame.size.height - size.height) / 2);
      }
      // In the space of the parent layer. The drawing view needs `at` added on top, since it is
      // placed in the container view.
      Rect drawing = moved(drawingOf(laid, d.style), d.offset);
      // Takes `laidAt` and leaves the offset out, so the export gives the laid-out place even when
      // the text is shown elsewhere.
      Rect box = moved(laid, laidAt);
      if (!inButton) {
        Rect shown = moved(moved(laid, d.offset), at);
        Id node = element(container, shown, d.text, kTraitStaticText, d.identifier);
        linkRotor(d, node, container, text, shown.origin);
      }
      std::string content = record("StyledTextContentView", box, textValue(d), "");
      if (drawingViews) {
        platformView("SwiftUI.CGDrawingView", container, moved(drawing, at), faded * d.opacity);
        return record(defaultType(d), box, "", content);
      }
      Id l = newLayer("SwiftUI.CGDrawingLayer");
      send(l, "setContents:", {subclass("CABackingStore", "NSObject")->alloc()});
      send(l, "setFrame:", {drawing});
      // Just the view's own opacity: the layers above apply theirs to their sublayers.
      if (d.opacity != 1) send(l, "setOpacity:", {d.opacity});
      send(layer, "addSublayer:", {l});
      return record(defaultType(d), box, "", content);
    }
    // A rounded shape that clips nothing fills its path.
    bool path = d.kind == Drawn::Kind::shape && d.cornerRadius > 0 && !d.clip && d.fill;
    // A layer's own border is drawn inside its bounds, so a stroke centred on the edge needs a
    // separate, larger layer.
    bool ownStroke = d.border && d.borderWidth > 0 && d.stroke == Drawn::Stroke::centred;
    const char* className = d.kind == Drawn::Kind::image ? "SwiftUI.ImageLayer" : path ? "CAShapeLayer" : "CALayer";
    Id l = newLayer(className);
    Rect drawnFrame = moved(frame, d.offset);
    if (d.kind == Drawn::Kind::image) {
      send(l, "setContents:", {subclass("CGImage", "NSObject")->alloc()});
      // An image with neither label nor identifier gets no node.
      if (!inButton && (!d.label.empty() || !d.identifier.empty()))
        element(container, moved(drawnFrame, at), d.label, kTraitImage, d.identifier);
    } else if (d.kind == Drawn::Kind::button) {
      buttonNode(d, container, moved(drawnFrame, at));
    }
    send(l, "setFrame:", {drawnFrame});
    if (path) {
      send(l, "setPath:", {subclass("CGPath", "NSObject")->alloc()});
      // The path is filled instead of the background, which would also paint the corners outside
      // the rounding.
      send(l, "setFillColor:", {cgColour(*d.fill)});
    } else if (d.fill) {
      send(l, "setBackgroundColor:", {cgColour(*d.fill)});
    }
    if (d.border && d.borderWidth > 0 && !ownStroke) {
      send(l, "setBorderColor:", {cgColour(*d.border)});
      send(l, "setBorderWidth:", {d.borderWidth});
    }
    if (d.cornerRadius > 0 && !path) send(l, "setCornerRadius:", {d.cornerRadius});
    if (d.clip) send(l, "setMasksToBounds:", {true});
    if (d.opacity != 1) send(l, "setOpacity:", {d.opacity});
    send(layer, "addSublayer:", {l});
    // Children are placed from here, while the export uses `laidInner`. A frame at 10,20 with an
    // offset of 5,0 under zero origins gives 15,20 here and 10,20 there.
    Point inner{at.x + drawnFrame.origin.x, at.y + drawnFrame.origin.y};
    Point laidInner{laidAt.x + frame.origin.x, laidAt.y + frame.origin.y};
    std::string children;
    if (d.kind == Drawn::Kind::button) inButton++;
    for (const Drawn& c : d.children) {
      if (!children.empty()) children += ",";
      // The product of opacities matters to platform views found further down; plain layers do not
      // use it.
      children += draw(c, l, container, inner, laidInner, faded * d.opacity);
    }
    if (d.kind == Drawn::Kind::button) inButton--;
    // Added after the children and beside the view's layer, not in it, so the stroke lies over the
    // content and is not cut off by that layer's clipping.
    if (ownStroke) {
      // Half the stroke lies outside the shape: its layer is that much larger.
      double half = d.borderWidth / 2;
      Id stroke = newLayer("CALayer");
      send(stroke, "setFrame:", {Rect{{drawnFrame.origin.x - half, drawnFrame.origin.y - half},
                                      {drawnFrame.size.width + 2 * half, drawnFrame.size.height + 2 * half}}});
      send(stroke, "setBorderColor:", {cgColour(*d.border)});
      send(stroke, "setBorderWidth:", {d.borderWidth});
      if (d.cornerRadius > 0) send(stroke, "setCornerRadius:", {d.cornerRadius + half});
      // Repeated because the stroke is not a sublayer of the faded layer.
      if (d.opacity != 1) send(stroke, "setOpacity:", {d.opacity});
      send(layer, "addSublayer:", {stroke});
    }
    // Boxes are in the container's space: the innermost scroll view's, else
    // the hosting view's.
    return record(defaultType(d), Rect{laidInner, frame.size}, "", children);
  }
};

// Top to bottom, then left to right; each node's frame asked once.
void readingOrder(std::vector<Id>& all) {
  // Frames are fetched up front so that the sort does not send a message for each comparison.
  std::vector<std::pair<Rect, Id>> framed;
  framed.reserve(all.size());
  // The move merely offers the reference; the node is still in place while its frame is asked, and
  // leaves `all` when the pair is built.
  for (Id& e : all) framed.emplace_back(send(e, "accessibilityFrame").asRect(), std::move(e));
  // Tops within half a point count as one row, so a node at x 50, y 10.3 comes before one at x 80,
  // y 10. Nodes at the same place keep their drawing order.
  std::stable_sort(framed.begin(), framed.end(), [](const auto& a, const auto& b) {
    const Rect &fa = a.first, &fb = b.first;
    return fa.origin.y < fb.origin.y - 0.5 || (std::fabs(fa.origin.y - fb.origin.y) <= 0.5 && fa.origin.x < fb.origin.x);
  });
  for (size_t i = 0; i < all.size(); i++) all[i] = std::move(framed[i].second);
}

// A hosting view that draws lists its drawn texts and its platform
// subviews (scroll views, the app's own views) as they stand when asked.
void answerElements(Class* c) {
  // Set on the class, so it also answers for instances that were never drawn into; those have no
  // state and go on to the superclass.
  c->addMethod("accessibilityElements", "@@:", [c](const Id& self, Sel, const Args& a) -> Value {
    auto* state = dynamic_cast<DrawnState*>(self->associated(&kDrawnKey).asObject().get());
    if (!state) return sendSuper(self, c, "accessibilityElements", a);
    // The host comes first so that its own move also voids the cached order; the loop that gathers
    // elements starts at 1 to skip it.
    std::vector<std::pair<Id, Rect>> from{{self, send(self, "accessibilityFrame").asRect()}};
    // Drawing views are passed over because the texts they show already have nodes of their own.
    for (const Id& v : subviewsOf(self))
      if (classOf(v)->name().find("CGDrawingView") == std::string::npos)
        from.emplace_back(v, send(v, "accessibilityFrame").asRect());
    auto same = [](const std::pair<Id, Rect>& a, const std::pair<Id, Rect>& b) {
      return a.first == b.first && a.second == b.second;
    };
    // This form of std::equal compares lengths too, so an added or removed subview counts as a
    // change just as a moved one does.
    if (!state->ordered.isNil() && std::equal(from.begin(), from.end(), state->orderedFrom.begin(),
                                               state->orderedFrom.end(), same))
      return state->ordered;
    // Works on a copy, leaving the state's own list in drawing order for the next time.
    std::vector<Id> all = state->elements;
    for (size_t i = 1; i < from.size(); i++) all.push_back(from[i].first);
    readingOrder(all);
    List out;
    for (const Id& e : all) out.push_back(e);
    state->orderedFrom = std::move(from);
    state->ordered = out;
    return state->ordered;
  });
}

}  // namespace

void setDrawn(const Id& host, const std::vector<Drawn>& views, TextForms forms) {
  // Holds the old state until the function ends, so its lists stay valid while being walked and
  // after the host is given a new one.
  Value held = host->associated(&kDrawnKey);
  if (auto* old = dynamic_cast<DrawnState*>(held.asObject().get())) {
    // Has to come before the new drawing, or the old layers would stay under the new ones.
    for (const Id& l : old->layers) send(l, "removeFromSuperlayer");
    for (const Id& v : old->views) send(v, "removeFromSuperview");
  }
  Id stateObject = stateClass()->alloc();
  auto& state = static_cast<DrawnState&>(*stateObject);
  host->setAssociated(&kDrawnKey, stateObject);

  // Read after the old views are gone and before new ones are added, so none of this file's
  // drawing is in it.
  std::vector<Id> platform = subviewsOf(host);  // what the hosting view holds besides its drawing
  // The version is read as a number, so "16.4" gives 16.4 and turns drawing views on, while "17.0"
  // does not.
  Renderer r{state, forms, std::atof(osVersion().c_str()) < 17, {}};
  r.elementsOf(host);
  Id root = layerOf(host)->self();
  std::string records;
  for (const Drawn& d : views) {
    // New top layers are appended to the root, so those from this index on came from this view.
    size_t before = send(root, "sublayers").asList().size();
    if (!records.empty()) records += ",";
    records += r.draw(d, root, host, {0, 0}, {0, 0});
    List after = send(root, "sublayers").asList();
    for (size_t i = before; i < after.size(); i++)
      if (std::find(platform.begin(), platform.end(), after[i].asObject()) == platform.end()) {
        Id l = after[i].asObject();
        // A layer with a delegate belongs to a view, which is taken out through state.views
        // instead.
        if (!send(l, "delegate").asObject()) state.layers.push_back(l);
      }
  }
  for (auto& [view, list] : r.elements) {
    // The host's nodes are stored unsorted, as answerElements merges them with the subviews
    // present when it is asked.
    if (view == host) {
      for (const Id& e : list)
        if (!viewObj(e)) state.elements.push_back(e);
      continue;
    }
    std::vector<Id> all = list;
    // A scroll view's list is sorted once, here, and stays fixed until the next rendering.
    readingOrder(all);
    List out;
    for (const Id& e : all) out.push_back(e);
    send(view, "setAccessibilityElements:", {out});
  }
  answerElements(classOf(host));
  // The records are already joined by commas; with no views this is an empty JSON array.
  setDebugData(host, "[" + records + "]");
}

}  // namespace sim::swiftui
