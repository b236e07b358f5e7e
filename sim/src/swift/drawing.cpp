// The stand-in SwiftUI's own drawing: a view tree rendered into layers of
// the hosting view, its texts as accessibility elements, and the debug
// export of the same tree.
#include "sim/swiftui_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "../json_text.h"
#include "../ui/internal.h"
#include "sim/process.h"
#include "sim/swiftui.h"

namespace sim::swiftui {

using namespace sim::ui;

namespace {

const char kDrawnKey = 0;

// What one rendering put into the hosting view, taken out by the next.
struct DrawnState : Object {
  using Object::Object;
  std::vector<Id> layers, views;
  std::vector<Id> elements;  // the hosting view's own accessibility nodes
  // The reading order last answered, and what it was worked out from: where
  // the hosting view and its platform subviews were. The drawn nodes keep
  // their places in the hosting view, so as SwiftUI's own tree does, the
  // order is worked out again only when the views it holds move.
  std::vector<std::pair<Id, Rect>> orderedFrom;
  Value ordered;
};

Class* stateClass() {
  static Class* c = [] {
    Class* k = registerClass("_SimSwiftUIDrawnState", "NSObject");
    k->setFactory([](Class* cls) { return std::make_shared<DrawnState>(cls); });
    return k;
  }();
  return c;
}

Class* subclass(const char* name, const char* super) {
  if (Class* c = classNamed(name)) return c;
  return registerClass(name, super, "SwiftUI");
}

Id newLayer(const char* className) { return subclass(className, "CALayer")->alloc(); }

Id cgColour(const Colour& c) {
  return send(makeColor(Rgba{c.red, c.green, c.blue, c.alpha, 0}), "CGColor").asObject();
}

std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string pair(double a, double b) { return "[" + num(a) + "," + num(b) + "]"; }

std::string components(const Colour& c) {
  return "[" + num(c.red) + "," + num(c.green) + "," + num(c.blue) + "," + num(c.alpha) + "]";
}

Id fontOf(const TextStyle& s) {
  Id font = classObject(cls("UIFont"));
  if (!s.fontName.empty()) return send(font, "fontWithName:size:", {s.fontName, s.size}).asObject();
  Id styled = send(font, "preferredFontForTextStyle:", {s.textStyle}).asObject();
  return styled ? send(styled, "fontWithSize:", {s.size}).asObject() : nullptr;
}

// One stretch of equal attributes.
struct Piece {
  int64_t start = 0, count = 0;
  Colour foreground;
  std::optional<Colour> background;
};

std::vector<Piece> piecesOf(const Drawn& t) {
  int64_t length = utf16Length(t.text);
  std::vector<int64_t> cuts = {0, length};
  for (const Span& s : t.spans) {
    cuts.push_back(std::clamp<int64_t>(s.start, 0, length));
    cuts.push_back(std::clamp<int64_t>(s.start + s.count, 0, length));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<Piece> out;
  for (size_t i = 0; i + 1 < cuts.size(); i++) {
    Piece p{cuts[i], cuts[i + 1] - cuts[i], t.style.foreground, std::nullopt};
    for (const Span& s : t.spans)
      if (s.start <= p.start && p.start < s.start + s.count) {
        if (s.foreground) p.foreground = *s.foreground;
        if (s.background) p.background = s.background;
      }
    out.push_back(p);
  }
  return out;
}

Id paragraphOf(const TextStyle& s) {
  if (!s.lineSpacing && !s.lineHeight) return nullptr;
  Id p = makeObject("NSMutableParagraphStyle");
  send(p, "setLineSpacing:", {s.lineSpacing.value_or(0)});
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
  for (const Piece& p : piecesOf(t)) {
    Dict a;
    if (font) a["NSFont"] = font;
    a["NSColor"] = makeColor(Rgba{p.foreground.red, p.foreground.green, p.foreground.blue, p.foreground.alpha, 0});
    if (p.background)
      a["NSBackgroundColor"] = makeColor(Rgba{p.background->red, p.background->green, p.background->blue,
                                              p.background->alpha, 0});
    if (t.style.kerning) a["NSKern"] = *t.style.kerning;
    if (t.style.tracking) a["CTTracking"] = *t.style.tracking;
    if (paragraph) a["NSParagraphStyle"] = paragraph;
    send(text, "setAttributes:range:", {a, List{p.start, p.count}});
  }
  return text;
}

// The size the text lays out to in the width, in whole pixels.
Size textSize(const Id& styled, double width) {
  Id storage = send(makeObject("NSTextStorage"), "initWithAttributedString:", {styled}).asObject();
  Id manager = makeObject("NSLayoutManager");
  Id container = send(makeObject("NSTextContainer"), "initWithSize:", {Size{width, 1e7}}).asObject();
  send(container, "setLineFragmentPadding:", {0.0});
  send(manager, "addTextContainer:", {container});
  send(storage, "addLayoutManager:", {manager});
  send(manager, "ensureLayoutForTextContainer:", {container});
  Rect used = send(manager, "usedRectForTextContainer:", {container}).asRect();
  double scale = send(mainScreen(), "scale").asDouble();
  if (!(scale > 0)) scale = 1;
  return {std::ceil(used.size.width * scale - 0.01) / scale, std::ceil(used.size.height * scale - 0.01) / scale};
}

std::string fontDescription(const Id& font, const TextStyle& s) {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(font.get()));
  std::string family = s.fontName.empty() ? s.textStyle : send(font, "familyName").asString();
  char size[32];
  std::snprintf(size, sizeof size, "%.2f", s.size);
  return std::string("<UICTFont: ") + address + "> font-family: \"" + family +
         "\"; font-weight: normal; font-style: normal; font-size: " + size + "pt";
}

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
  std::string font = "{\"size\":" + num(t.style.size) + "," +
                     (t.style.fontName.empty() ? "\"textStyle\":" + jsonQuoted(t.style.textStyle)
                                               : "\"name\":" + jsonQuoted(t.style.fontName)) +
                     "}";
  std::string runs;
  for (const Piece& p : piecesOf(t)) {
    if (!runs.empty()) runs += ",";
    runs += "{\"start\":" + std::to_string(p.start) + ",\"count\":" + std::to_string(p.count) + ",\"font\":" + font +
            ",\"foregroundColor\":" + components(p.foreground);
    if (p.background) runs += ",\"backgroundColor\":" + components(*p.background);
    if (t.style.kerning) runs += ",\"kerning\":" + num(*t.style.kerning);
    if (t.style.tracking) runs += ",\"tracking\":" + num(*t.style.tracking);
    if (t.style.lineSpacing || t.style.lineHeight) {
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

std::string defaultType(const Drawn& d) {
  if (!d.type.empty()) return d.type;
  switch (d.kind) {
    case Drawn::Kind::text: return "Text";
    case Drawn::Kind::image: return "Image";
    case Drawn::Kind::shape: return d.cornerRadius > 0 ? "RoundedRectangle" : "Rectangle";
    case Drawn::Kind::scroll: return "ScrollView<VStack<TupleView>>";
    case Drawn::Kind::stack: break;
  }
  return "VStack<TupleView>";
}

std::string record(const std::string& type, const Rect& box, const std::string& value, const std::string& children) {
  std::string out = "{\"properties\":[{\"id\":0,\"attribute\":{\"name\":\"type\",\"readableType\":" +
                    jsonQuoted(type) + "}}";
  if (!value.empty()) out += ",{\"id\":1,\"attribute\":{\"name\":\"value\",\"subattributes\":[" + value + "]}}";
  out += ",{\"id\":3,\"attribute\":{\"name\":\"position\",\"value\":" + pair(box.origin.x, box.origin.y) + "}}";
  out += ",{\"id\":4,\"attribute\":{\"name\":\"size\",\"value\":" + pair(box.size.width, box.size.height) + "}}]";
  return out + ",\"children\":[" + children + "]}";
}

struct Renderer {
  DrawnState& state;
  TextForms forms;
  // Before 17.0 a Text is drawn by a drawing view of its own in the nearest
  // platform view, faded by the opacities of the stacks around it.
  bool drawingViews;
  // Accessibility elements by the view that contains them.
  std::vector<std::pair<Id, std::vector<Id>>> elements;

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

  void element(const Id& container, const Rect& frame, const std::string& label, uint64_t traits,
               const std::string& identifier) {
    Id e = send(subclass("SwiftUI.AccessibilityNode", "UIAccessibilityElement")->alloc(),
                "initWithAccessibilityContainer:", {container})
               .asObject();
    send(e, "setAccessibilityLabel:", {label});
    send(e, "setAccessibilityTraits:", {int64_t(traits)});
    send(e, "setAccessibilityFrameInContainerSpace:", {frame});
    if (!identifier.empty()) send(e, "setAccessibilityIdentifier:", {identifier});
    elementsOf(container).push_back(e);
  }

  Id platformView(const char* className, const Id& container, const Rect& frame, double alpha) {
    Id v = createView(subclass(className, className == std::string("SwiftUI.HostingScrollView") ? "UIScrollView" : "UIView")->name(),
                      frame);
    if (alpha != 1) send(v, "setAlpha:", {alpha});
    add(container, v);
    state.views.push_back(v);
    return v;
  }

  // Draws one view into the layer; `at` is the layer's origin in the
  // container view's space and `faded` the opacity of the layers between
  // them. Returns the view's export record.
  std::string draw(const Drawn& d, const Id& layer, const Id& container, Point at, double faded = 1) {
    Rect frame = d.frame;
    if (d.kind == Drawn::Kind::scroll) {
      Id scroll = platformView("SwiftUI.HostingScrollView", container,
                               Rect{{at.x + frame.origin.x, at.y + frame.origin.y}, frame.size}, faded * d.opacity);
      send(scroll, "setContentSize:", {d.contentSize});
      if (!d.identifier.empty()) send(scroll, "setAccessibilityIdentifier:", {d.identifier});
      elementsOf(container).push_back(scroll);
      elementsOf(scroll);
      std::string children;
      for (const Drawn& c : d.children) {
        if (!children.empty()) children += ",";
        children += draw(c, layerOf(scroll)->self(), scroll, {0, 0});
      }
      return record(defaultType(d), Rect{{at.x + frame.origin.x, at.y + frame.origin.y}, frame.size}, "", children);
    }
    if (d.kind == Drawn::Kind::text && drawingViews) {
      Id styled = styledOf(d);
      frame.size = textSize(styled, frame.size.width);
      Rect box{{at.x + frame.origin.x, at.y + frame.origin.y}, frame.size};
      platformView("SwiftUI.CGDrawingView", container, box, faded * d.opacity);
      element(container, box, d.text, kTraitStaticText, d.identifier);
      return record(defaultType(d), box, "", record("StyledTextContentView", box, textValue(d), ""));
    }
    // A rounded shape that clips nothing fills its path.
    bool path = d.kind == Drawn::Kind::shape && d.cornerRadius > 0 && !d.clip && d.fill;
    const char* className = d.kind == Drawn::Kind::text    ? "SwiftUI.CGDrawingLayer"
                            : d.kind == Drawn::Kind::image ? "SwiftUI.ImageLayer"
                            : path                         ? "CAShapeLayer"
                                                           : "CALayer";
    Id l = newLayer(className);
    std::string value;
    Id styled;
    if (d.kind == Drawn::Kind::text) {
      styled = styledOf(d);
      frame.size = textSize(styled, frame.size.width);
      send(l, "setContents:", {subclass("CABackingStore", "NSObject")->alloc()});
      value = textValue(d);
      element(container, Rect{{at.x + frame.origin.x, at.y + frame.origin.y}, frame.size}, d.text, kTraitStaticText,
              d.identifier);
    } else if (d.kind == Drawn::Kind::image) {
      send(l, "setContents:", {subclass("CGImage", "NSObject")->alloc()});
      if (!d.label.empty() || !d.identifier.empty())
        element(container, Rect{{at.x + frame.origin.x, at.y + frame.origin.y}, frame.size}, d.label, kTraitImage,
                d.identifier);
    }
    send(l, "setFrame:", {frame});
    if (path) {
      send(l, "setPath:", {subclass("CGPath", "NSObject")->alloc()});
      send(l, "setFillColor:", {cgColour(*d.fill)});
    } else if (d.fill) {
      send(l, "setBackgroundColor:", {cgColour(*d.fill)});
    }
    if (d.border && d.borderWidth > 0) {
      send(l, "setBorderColor:", {cgColour(*d.border)});
      send(l, "setBorderWidth:", {d.borderWidth});
    }
    if (d.cornerRadius > 0 && !path) send(l, "setCornerRadius:", {d.cornerRadius});
    if (d.clip) send(l, "setMasksToBounds:", {true});
    if (d.opacity != 1) send(l, "setOpacity:", {d.opacity});
    send(layer, "addSublayer:", {l});
    Point inner{at.x + frame.origin.x, at.y + frame.origin.y};
    std::string children;
    for (const Drawn& c : d.children) {
      if (!children.empty()) children += ",";
      children += draw(c, l, container, inner, faded * d.opacity);
    }
    // Boxes are in the container's space: the innermost scroll view's, else
    // the hosting view's. A Text resolves to the view that draws its string.
    Rect box{inner, frame.size};
    if (d.kind == Drawn::Kind::text) children = record("StyledTextContentView", box, value, "");
    return record(defaultType(d), box, "", children);
  }
};

// Top to bottom, then left to right; each node's frame asked once.
void readingOrder(std::vector<Id>& all) {
  std::vector<std::pair<Rect, Id>> framed;
  framed.reserve(all.size());
  for (Id& e : all) framed.emplace_back(send(e, "accessibilityFrame").asRect(), std::move(e));
  std::stable_sort(framed.begin(), framed.end(), [](const auto& a, const auto& b) {
    const Rect &fa = a.first, &fb = b.first;
    return fa.origin.y < fb.origin.y - 0.5 || (std::fabs(fa.origin.y - fb.origin.y) <= 0.5 && fa.origin.x < fb.origin.x);
  });
  for (size_t i = 0; i < all.size(); i++) all[i] = std::move(framed[i].second);
}

// A hosting view that draws lists its drawn texts and its platform
// subviews (scroll views, the app's own views) as they stand when asked.
void answerElements(Class* c) {
  c->addMethod("accessibilityElements", "@@:", [c](const Id& self, Sel, const Args& a) -> Value {
    auto* state = dynamic_cast<DrawnState*>(self->associated(&kDrawnKey).asObject().get());
    if (!state) return sendSuper(self, c, "accessibilityElements", a);
    std::vector<std::pair<Id, Rect>> from{{self, send(self, "accessibilityFrame").asRect()}};
    for (const Id& v : subviewsOf(self))
      if (classOf(v)->name().find("CGDrawingView") == std::string::npos)
        from.emplace_back(v, send(v, "accessibilityFrame").asRect());
    auto same = [](const std::pair<Id, Rect>& a, const std::pair<Id, Rect>& b) {
      return a.first == b.first && a.second == b.second;
    };
    if (!state->ordered.isNil() && std::equal(from.begin(), from.end(), state->orderedFrom.begin(),
                                               state->orderedFrom.end(), same))
      return state->ordered;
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
  Value held = host->associated(&kDrawnKey);
  if (auto* old = dynamic_cast<DrawnState*>(held.asObject().get())) {
    for (const Id& l : old->layers) send(l, "removeFromSuperlayer");
    for (const Id& v : old->views) send(v, "removeFromSuperview");
  }
  Id stateObject = stateClass()->alloc();
  auto& state = static_cast<DrawnState&>(*stateObject);
  host->setAssociated(&kDrawnKey, stateObject);

  std::vector<Id> platform = subviewsOf(host);  // what the hosting view holds besides its drawing
  Renderer r{state, forms, std::atof(osVersion().c_str()) < 17, {}};
  r.elementsOf(host);
  Id root = layerOf(host)->self();
  std::string records;
  for (const Drawn& d : views) {
    size_t before = send(root, "sublayers").asList().size();
    if (!records.empty()) records += ",";
    records += r.draw(d, root, host, {0, 0});
    List after = send(root, "sublayers").asList();
    for (size_t i = before; i < after.size(); i++)
      if (std::find(platform.begin(), platform.end(), after[i].asObject()) == platform.end()) {
        Id l = after[i].asObject();
        if (!send(l, "delegate").asObject()) state.layers.push_back(l);
      }
  }
  for (auto& [view, list] : r.elements) {
    if (view == host) {
      for (const Id& e : list)
        if (!viewObj(e)) state.elements.push_back(e);
      continue;
    }
    std::vector<Id> all = list;
    readingOrder(all);
    List out;
    for (const Id& e : all) out.push_back(e);
    send(view, "setAccessibilityElements:", {out});
  }
  answerElements(classOf(host));
  setDebugData(host, "[" + records + "]");
}

}  // namespace sim::swiftui
