/*
 * Builds the measure reply by walking the front root's view tree and turning visible views into
 * JSON nodes that name their parent by number. QBMeasureReply first indexes the screen reader's
 * elements and numbers the layers in drawing order, because walkView looks both up. walkView adds
 * a node before its children, hands hosting views to the SwiftUI reading through SwiftUIHost, and
 * drops views that add nothing. Both sides share one QBMeasure, so numbers and ids stay unique
 * across them. The list then passes through the merging steps of the paint code, whose order
 * matters, before it goes into the reply.
 */
#include "measure/measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/reply.h"
#include "front/front.h"
#include "front/screen_key.h"
#include "health/activity.h"
#include "measure/box.h"
#include "measure/colour.h"
#include "measure/keyboard.h"
#include "measure/paint.h"
#include "measure/swiftui.h"
#include "measure/text.h"
#include "platform/core_seam.h"
#include "platform/front_seam.h"
#include "platform/measure_seam.h"
#include "platform/ui_seam.h"
#include "screen/affordances.h"
#include "screen/element.h"
#include "screen/reader.h"
#include "screen/traversal.h"
#include "target/state.h"

namespace {

// Compared with > before a view is handled, so the walk takes no further view once 4001 nodes
// exist. Nodes from the SwiftUI reading are not checked against it and can take the list further.
constexpr size_t kNodeLimit = 4000;
constexpr uint64_t kTraitStaticText = 1ull << 6;

using ViewMap = std::map<QBWeakObj, int64_t, std::owner_less<QBWeakObj>>;
using ElementMap = std::map<QBWeakObj, QBElementRef, std::owner_less<QBWeakObj>>;

struct Drawn {
  std::string text;
  QBRect rect;
};
// Number and frame of a node that draws a SwiftUI shape, kept so that a later empty view on the
// same frame can be hung under it.
struct Shape {
  int64_t n;
  QBRect rect;
};

// The state of one measure, dropped with its reply.
struct QBMeasure {
  std::vector<QBJson> nodes;
  QBScreenRef screen;
  // Next index for each class name, for generated names such as UIView#0 and UIView#1.
  std::map<std::string, int64_t> counts;
  QBJson notes = QBJson::object();
  int64_t n = 0;
  QBWeakObj window;
  // texts holds fingerprints of texts already reported. names holds used ids and tags under the
  // prefixes "id:" and "tag:", so an id may equal a tag. reserved holds the eids of actionable
  // elements, which generated names must not take.
  std::set<std::string> texts, names, reserved;
  // While this stays 0 after the walk, texts are added from accessibility instead.
  int64_t exported = 0;
  // Frames of the kept ancestors of the view being walked; walkView pushes and pops them in pairs.
  std::vector<QBRect> around;
  std::vector<Drawn> drawnTexts;
  std::vector<Shape> shapes;
  QBLayerOrder paint;
  QBLayerOpacities opacity;
  // A dropped view maps to the number of its nearest kept ancestor, so a lookup still leads to a
  // node in the list.
  ViewMap viewNode;
  ElementMap viewElement;
  double scale = 3;
  // The elements of "all" by their frame's whole-point origin, in list order.
  std::map<std::pair<int64_t, int64_t>, std::vector<size_t>> byOrigin;
  std::map<std::string, std::vector<QBRect>> drawnByText;
  // SwiftUI nodes held back for a certain view until walkView reaches it.
  QBSwiftUIHeld held;
};

// Rounds down rather than towards zero: -0.5 falls in cell -1 and 0.5 in cell 0, so cells have the
// same size on both sides of the origin.
std::pair<int64_t, int64_t> cell(const QBRect& r) {
  return {int64_t(std::floor(r.origin.x)), int64_t(std::floor(r.origin.y))};
}

bool visible(const QBObj& view) {
  // Written as a negated comparison so that a NaN alpha also counts as invisible.
  if (QBIsHidden(view) || !(QBAlpha(view) >= 0.01)) return false;
  return QBViewWindow(view) || QBIsKindOf(view, "UIWindow");
}

// Numbers start at 1 and are spent even when the caller later drops the node, so gaps in "n" are
// normal.
QBJson newNode(QBMeasure& m, std::optional<int64_t> parent, const char* kind) {
  QBJson node;
  node["n"] = ++m.n;
  node["parent"] = parent ? QBJson(*parent) : QBJson(nullptr);
  node["kind"] = kind;
  node["window"] = 0;
  return node;
}

// Finds the element that belongs to a view. One with about the same frame that names this very
// view wins, then a scroll of this view that is not composed, then the earliest element with a
// matching frame. SwiftUIHost passes a null view, so there an element without a view is preferred.
QBElementRef elementAt(QBMeasure& m, const QBObj& view, const QBRect& frame) {
  // Frames within a point have origins in neighbouring whole-point cells.
  std::vector<size_t> near;
  auto [cx, cy] = cell(frame);
  for (int64_t dx = -2; dx <= 2; dx++)
    for (int64_t dy = -2; dy <= 2; dy++)
      if (auto it = m.byOrigin.find({cx + dx, cy + dy}); it != m.byOrigin.end())
        near.insert(near.end(), it->second.begin(), it->second.end());
  // The cells were visited by position; sorting the indexes brings back list order, which makes
  // byFrame the earliest match.
  std::sort(near.begin(), near.end());
  const auto& all = m.screen->all();
  QBElementRef byFrame;
  for (size_t i : near) {
    const QBElementRef& e = all[i];
    if (!QBRectsWithin(e->frame(), frame, 1)) continue;
    if (e->view() == view) return e;
    if (!byFrame) byFrame = e;
  }
  // Scrolls are matched by their view alone; the frame is not compared.
  for (const QBElementRef& e : m.screen->scrolls())
    if (e->view() == view && !e->composed()) return e;
  return byFrame;
}

// Returns an id not yet used in this reply and marks it as used. The eid of an actionable element
// comes first, then the identifier. If that is empty or taken, the class name gets a counter: a
// second "row" of class UIView may become UIView#0.
std::string nameOf(QBMeasure& m, const QBElementRef& e, const std::string& identifier, const std::string& cls) {
  std::string base = e && e->actionable() && !e->eid().empty() ? e->eid() : identifier;
  if (!base.empty() && !m.names.count("id:" + base)) {
    m.names.insert("id:" + base);
    return base;
  }
  while (true) {
    int64_t k = m.counts[cls]++;
    std::string name = cls + "#" + std::to_string(k);
    // The counter has already moved on, so a name that is taken or reserved is skipped for the
    // next index.
    if (m.names.count("id:" + name) || m.reserved.count(name)) continue;
    m.names.insert("id:" + name);
    return name;
  }
}

// A view's own identifier is written even when it repeats; a borrowed one is written only if no
// earlier node carries that tag.
void putTag(QBMeasure& m, QBJson& node, const std::string& identifier, bool viewsOwn) {
  if (identifier.empty()) return;
  if (!viewsOwn && m.names.count("tag:" + identifier)) return;
  m.names.insert("tag:" + identifier);
  node["testTag"] = identifier;
}

// Element state from the view and up through its superviews: each key
// from the nearest view that has it; the climb ends once three keys are
// gathered, after a hosting view, or at the top.
std::optional<QBJson> gatheredState(QBMeasure& m, const QBObj& view) {
  QBJson state = QBJson::object();
  for (QBObj v = view; v; v = QBSuperview(v)) {
    if (auto it = m.viewElement.find(v); it != m.viewElement.end())
      if (auto s = QBElementState(it->second))
        for (auto& [k, value] : s->items())
          if (!state.contains(k)) state[k] = value;
    // The count is checked after an element's keys have been copied together, so the result can
    // hold more than three.
    if (state.size() >= 3 || QBIsHostingView(v)) break;
  }
  if (state.empty()) return std::nullopt;
  return state;
}

// Whether the node shows or names something itself; walkView keeps such a node unless it merely
// repeats a text.
bool hasContent(const QBJson& n) {
  return n.contains("fillColor") || n.contains("borderColor") || n.contains("text") || n.contains("testTag");
}

// Fill and border of a view: its background for its traits (or its layer's),
// and its layer's border when it has a width.
void putFillAndBorder(QBJson& node, QBJson& unmeasured, const QBObj& view, const QBObj& layer, const QBObj& traits) {
  std::optional<QBColour> fill = uiColourOf(QBViewBackgroundColor(view), traits);
  // The layer is asked only when the view's background gave no colour. A view background with
  // alpha 0 still counts as an answer, and then no fill is written.
  if (!fill) fill = colourOf(QBLayerBackgroundColor(layer));
  if (fill && fill->alpha > 0) putColour(node, "fill", *fill);
  double width = QBLayerBorderWidth(layer);
  if (width > 0) {
    // A border whose width is known but whose colour is not is noted as unmeasured, which also
    // makes walkView keep the node.
    if (auto border = colourOf(QBLayerBorderColor(layer))) {
      putColour(node, "border", *border);
      node["borderWidth"] = QBRound(width, 2);
    } else {
      unmeasured["border"] = "the border's colour could not be read";
    }
  }
}

// The measure as the SwiftUI reading sees it.
class SwiftUIHost : public QBSwiftUIMeasure {
 public:
  explicit SwiftUIHost(QBMeasure& m) : m_(m) {}
  double scale() const override { return m_.scale; }
  QBObj window() const override { return m_.window.lock(); }
  // The leading :: is needed here and below, because the member of the same name hides the free
  // function.
  QBJson newNode(std::optional<int64_t> parent) override { return ::newNode(m_, parent, "swiftui"); }
  void putPaint(QBJson& node, const QBObj& layer) override { ::putPaint(m_.paint, m_.opacity, node, layer); }
  QBElementRef elementAt(const QBRect& frame) override { return ::elementAt(m_, nullptr, frame); }
  std::string nameOf(const QBElementRef& e, const std::string& identifier, const std::string& cls) override {
    return ::nameOf(m_, e, identifier, cls);
  }
  // Passes false, so a tag that an earlier node already carries is not written again.
  void putTag(QBJson& node, const std::string& identifier) override { ::putTag(m_, node, identifier, false); }
  // True only the first time a fingerprint is seen, which lets the caller skip a text already
  // reported.
  bool addText(const std::string& fingerprint) override { return m_.texts.insert(fingerprint).second; }
  void addShape(int64_t n, const QBRect& rect) override { m_.shapes.push_back({n, rect}); }
  QBJson& notes() override { return m_.notes; }
  void countExported() override { m_.exported++; }
  void emit(std::vector<QBJson>&& nodes) override {
    for (QBJson& n : nodes) m_.nodes.push_back(std::move(n));
  }
  void hold(const QBObj& view, std::vector<QBJson>&& nodes) override { m_.held.hold(view, std::move(nodes)); }

 private:
  // Borrowed: the host is a local of one walkView call and ends before the measure does.
  QBMeasure& m_;
};

bool systemClass(const QBObj& view) { return QBClassBundlePath(view).find("/System/Library/") != std::string::npos; }

// Compares exact class names, so a subclass of one of these does not match.
bool plainKit(const QBObj& view) {
  static const char* kKept[] = {"UIView", "UILabel", "UIImageView", "UIButton", "UIStackView"};
  std::string cls = QBClassName(view);
  for (const char* k : kKept)
    if (cls == k) return true;
  return false;
}

QBRect toWindow(const QBObj& view, const QBRect& r) { return QBConvertRectToWindow(view, r); }

// Turns a view into a node and goes on to its children. parent is the number of the nearest kept
// ancestor, and clip is the area, in window coordinates, that clipping ancestors leave. The node
// is filled in before the choice to keep it, because that choice depends on its contents.
void walkView(QBMeasure& m, const QBObj& view, std::optional<int64_t> parent, const QBRect& clip) {
  if (!visible(view) || m.nodes.size() > kNodeLimit) return;
  std::string cls = QBClassName(view);
  // Returns before the children are reached, so the whole subtree is left out of the nodes.
  if (cls.find("CGDrawingView") != std::string::npos || QBIsComposeHost(view)) return;
  QBRect frame = toWindow(view, QBViewBounds(view));
  // A NaN or infinite origin has no whole-point cell to look up, so such a view is left out
  // together with its subtree.
  if (!QBRectFinite(frame)) return;

  bool swift = QBSwiftUIOwned(view);
  bool hosting = QBIsHostingView(view);
  QBJson node = newNode(m, parent, swift ? "swiftui" : "uikit");
  QBObj layer = QBViewLayer(view);
  putPaint(m.paint, m.opacity, node, layer);
  QBJson unmeasured = QBJson::object();

  std::string identifier = QBAccessibilityIdentifier(view).value_or("");
  // Noted before an element's ident may fill the identifier in, so that putTag can tell the view's
  // own identifier from a borrowed one.
  bool ownIdentifier = !identifier.empty();
  QBElementRef element = elementAt(m, view, frame);
  // An element found by frame alone is used only for a SwiftUI view that is not a hosting view. A
  // UIKit view needs an element that names it, or a neighbour of the same size could lend it a
  // wrong name.
  bool used = element && (element->view() == view || (swift && !hosting));
  if (used && identifier.empty()) identifier = element->ident();
  std::string demangled = QBDemangle(cls);
  // This uses the name up even if the node is dropped below, so generated names can skip an index.
  node["id"] = nameOf(m, used ? element : nullptr, identifier, demangled);
  putTag(m, node, identifier, ownIdentifier);
  node["view"] = demangled;
  if (auto state = gatheredState(m, view)) node["state"] = *state;
  if (QBIsKindOf(view, "UITabBar")) node["role"] = "tabBar";

  QBRect visibleRect = QBRectIntersection(frame, clip);
  // A view that is clipped away entirely is reported as an empty box at its own origin, so it
  // keeps its place.
  if (QBRectIsNull(visibleRect) || QBRectIsEmpty(visibleRect)) visibleRect = QBRect{frame.origin, {0, 0}};
  node["bounds"] = pxBox(visibleRect, m.scale);
  node["unclippedBounds"] = pxBox(frame, m.scale);
  bool clips = QBClipsToBounds(view) || QBLayerMasksToBounds(layer);
  node["clipsChildren"] = clips;

  QBObj traits = QBTraitCollection(view);
  putFillAndBorder(node, unmeasured, view, layer, traits);

  // A secure field or secure text view matches none of the text branches below, so it gets no text
  // and no textBounds here.
  bool field = QBIsKindOf(view, "UITextField"), textView = QBIsKindOf(view, "UITextView");
  // In UIKit a text view is itself a scroll view, so it is excluded here to reach its own branch.
  if (QBIsKindOf(view, "UIScrollView") && !textView) {
    putScroll(node, view, m.scale);
  } else if (QBIsKindOf(view, "UILabel")) {
    putLabelText(node, unmeasured, view, traits, m.scale);
  } else if (field && !QBIsSecureTextEntry(view)) {
    std::string text = QBTextFieldText(view);
    if (!text.empty()) {
      QBRect box = toWindow(view, QBTextFieldTextRect(view, QBViewBounds(view)));
      node["textBounds"] = pxBox(box, m.scale);
      QBObj font = QBTextFieldFont(view);
      QBObj attributed = QBTextFieldAttributedText(view);
      // Without a readable styled text, one is made from the plain text and the field's font, or
      // the 17 point system font if it has none.
      if (!QBReadStyledText(attributed)) attributed = QBMakeStyledText(text, font ? font : QBSystemFont(17));
      putText(node, unmeasured, attributed, QBTextFieldTextColor(view), font ? font : QBSystemFont(17), traits,
              false, 1, {box.origin.x, box.origin.y, box.size.width, box.size.height}, 4, m.scale);
    } else if (auto placeholder = QBTextFieldPlaceholder(view)) {
      // An empty field is measured by the label that draws its placeholder; if no such label is
      // found, no text is written.
      if (QBObj label = placeholderLabel(view, *placeholder, 4))
        putLabelText(node, unmeasured, label, QBTraitCollection(label), m.scale);
    }
  } else if (textView && !QBIsSecureTextEntry(view) && !QBTextViewText(view).empty()) {
    QBRect b = QBViewBounds(view);
    QBInsets in = QBTextContainerInset(view);
    double pad = QBLineFragmentPadding(view);
    // The line padding lies inside the insets on both sides, hence twice in the width. At width
    // 200 with side insets of 0 and a padding of 5, the text starts at 5 and is 190 wide.
    QBRect inner{{b.origin.x + in.left + pad, b.origin.y + in.top},
                 {b.size.width - in.left - in.right - 2 * pad, b.size.height - in.top - in.bottom}};
    QBRect box = toWindow(view, inner);
    node["textBounds"] = pxBox(box, m.scale);
    putText(node, unmeasured, QBTextViewAttributedText(view), QBTextViewTextColor(view), QBTextViewFont(view), traits,
            false, 0, {box.origin.x, box.origin.y, box.size.width, box.size.height}, 0, m.scale);
  }

  std::vector<QBObj> children = QBSubviews(view);
  if (field || textView) {
    QBObj left = field ? QBTextFieldLeftView(view) : nullptr, right = field ? QBTextFieldRightView(view) : nullptr;
    std::vector<QBObj> kept, others;
    // Private system subviews of a field are set aside and get no nodes. Its left and right views,
    // the app's own views and plain kit views are still walked.
    for (const QBObj& c : children)
      (c == left || c == right || !systemClass(c) || plainKit(c) ? kept : others).push_back(c);
    children = kept;
    // A field drawn by a private subview of its own frame borrows its fill and border.
    if (!node.contains("fillColor") && !node.contains("borderColor")) {
      for (const QBObj& c : others) {
        if (!visible(c) || !QBRectsWithin(toWindow(c, QBViewBounds(c)), frame, 1)) continue;
        // Measured into a scratch node, so that a subview without fill or border leaves no trace,
        // and its unreadable border is not noted against the field.
        QBJson probe = QBJson::object(), ignored = QBJson::object();
        putFillAndBorder(probe, ignored, c, QBViewLayer(c), QBTraitCollection(c));
        if (!probe.contains("fillColor") && !probe.contains("borderColor")) continue;
        // Brings the alpha and border width along with the colour; the first subview that has
        // either colour ends the search.
        for (auto& [k, v] : probe.items()) node[k] = v;
        break;
      }
    }
  }
  if (!unmeasured.empty()) node["unmeasured"] = unmeasured;

  QBRect childClip = clip;
  if (clips) {
    childClip = QBRectIntersection(frame, clip);
    // With nothing left visible the children get an empty clip: they are still walked, but their
    // visible boxes come out empty.
    if (QBRectIsNull(childClip) || QBRectIsEmpty(childClip)) childClip = QBRect{};
  }

  bool keep = true;
  bool scroll = node.contains("scroll");
  // A view with nothing of its own, no scroll and no clipping is kept only for a reason: something
  // unmeasured, a hosting view, a tab bar, or a frame that no kept ancestor has. A bare view
  // filling its parent is dropped, while one inset by 8 points stays.
  if (!hasContent(node) && !scroll && !clips) {
    bool aroundSame = false;
    for (const QBRect& r : m.around)
      if (QBRectsWithin(r, frame, 0.5)) aroundSame = true;
    keep = !unmeasured.empty() || hosting || QBIsKindOf(view, "UITabBar") || !aroundSame;
  } else if (node.contains("text") && !node.contains("testTag") && !node.contains("fillColor") &&
             !node.contains("borderColor")) {
    // A node with text but no tag, fill or border is dropped when the same text was already
    // reported within 2 points of this frame, as happens when nested views both yield it.
    if (auto it = m.drawnByText.find(node["text"].get<std::string>()); it != m.drawnByText.end())
      for (const QBRect& r : it->second)
        if (QBRectsWithin(r, frame, 2)) keep = false;
  }

  if (!keep) {
    // The view's place is taken by its parent: lookups, held nodes and children all go to the
    // parent's number. The frame is not added to around, since no node stands for it.
    if (parent) m.viewNode[view] = *parent;
    m.held.release(view, parent, m.nodes);
    for (const QBObj& c : children) walkView(m, c, parent, childClip);
    return;
  }
  // An empty SwiftUI view on the frame of an earlier shape is hung under that shape instead of its
  // superview's node. The search runs backwards, so the latest such shape wins.
  if (swift && !hosting && !hasContent(node) && !scroll)
    for (auto it = m.shapes.rbegin(); it != m.shapes.rend(); ++it)
      if (QBRectsWithin(it->rect, frame, 0.5)) {
        node["parent"] = it->n;
        break;
      }
  // This number, the shape flag and the text are read now because the node is moved into the list
  // below.
  int64_t number = node["n"].get<int64_t>();
  bool shape = swift && !hosting && (node.contains("fillColor") || node.contains("borderColor"));
  if (node.contains("text")) {
    std::string text = node["text"].get<std::string>();
    // Recording the fingerprint keeps the SwiftUI reading and the accessibility pass from
    // reporting this text again.
    m.texts.insert(QBTextFingerprint(frame, text));
    m.drawnTexts.push_back({text, frame});
    m.drawnByText[text].push_back(frame);
  }
  m.nodes.push_back(std::move(node));
  m.viewNode[view] = number;
  // Comes after the node is in the list, so that the held nodes follow the node they belong to.
  m.held.release(view, number, m.nodes);
  if (shape) m.shapes.push_back({number, frame});
  m.around.push_back(frame);
  if (hosting) {
    SwiftUIHost host(m);
    // Runs before the children are walked, so that nodes it holds for a view are waiting when the
    // walk reaches that view.
    readSwiftUI(host, view, number, childClip);
  }
  for (const QBObj& c : children) walkView(m, c, number, childClip);
  if (hosting) {
    auto nodeOf = [&m](const QBObj& v) -> std::optional<int64_t> {
      auto it = m.viewNode.find(v);
      return it == m.viewNode.end() ? std::nullopt : std::optional<int64_t>(it->second);
    };
    // After the subtree is walked, nodes still held inside this host are let go. nodeOf gives the
    // number recorded for a view, or none if the walk never recorded it.
    m.held.releaseInside(view, number, nodeOf, m.nodes);
  }
  m.around.pop_back();
}

// SwiftUI texts known only from accessibility: their text and box.
void addAccessibilityTexts(QBMeasure& m) {
  std::string reason = QBEnv("SWIFTUI_VIEW_DEBUG") ? "SwiftUI's debug export answered for no view"
                                                    : "the app was not launched with SwiftUI's debug export";
  std::string note = reason + ": only the text and its box are read";
  bool added = false;
  for (const QBElementRef& e : m.screen->all()) {
    if (e->kind() != "swiftui" || e->label().empty() || e->textEntry() || e->secure() || e->actionable() ||
        !(e->traits() & kTraitStaticText))
      continue;
    std::string print = QBTextFingerprint(e->frame(), e->label());
    if (m.texts.count(print)) continue;
    m.texts.insert(print);
    // The node has no parent, paint order or opacity, so setDrawnInside passes it by and
    // QBMeasureReply counts it in its opacity note.
    QBJson node = newNode(m, std::nullopt, "swiftui");
    node["id"] = nameOf(m, e, e->ident(), "Text");
    putTag(m, node, e->ident(), false);
    if (auto state = QBElementState(e)) node["state"] = *state;
    node["text"] = e->label();
    node["bounds"] = pxBox(e->frame(), m.scale);
    node["unclippedBounds"] = pxBox(e->frame(), m.scale);
    QBJson unmeasured = QBJson::object();
    for (const char* k : {"textColor", "typeface", "typeMetrics", "lines", "spans"}) unmeasured[k] = note;
    node["unmeasured"] = unmeasured;
    m.nodes.push_back(std::move(node));
    added = true;
  }
  if (added) m.notes["swiftui_text"] = note;
}

}  // namespace

QBJson pxBox(const QBRect& r, double scale) {
  // A rectangle with a NaN or infinite part becomes a box of zeros.
  QBRect s = QBRectFinite(r) ? r : QBRect{};
  // Right and bottom are converted from the summed edge rather than from a converted width, so
  // boxes that meet in points also meet in pixels.
  return {{"left", px(s.origin.x, scale)},
          {"top", px(s.origin.y, scale)},
          {"right", px(s.origin.x + s.size.width, scale)},
          {"bottom", px(s.origin.y + s.size.height, scale)}};
}

std::optional<QBRect> QBKeyboardShownIn(const std::optional<QBRect>& endFrame, const QBObj& window) {
  if (!endFrame || !QBRectFinite(*endFrame) || QBRectIsEmpty(*endFrame) || !window) return std::nullopt;
  QBRect bounds = QBViewBounds(window);
  QBPoint origin = QBConvertPointFromScreen(window, endFrame->origin);
  QBRect inWindow = QBRectIntersection(QBRect{origin, endFrame->size}, bounds);
  if (QBRectIsNull(inWindow) || QBRectIsEmpty(inWindow)) return std::nullopt;
  // In a window 800 high, a frame from 500 to 800 passes, while one floating from 300 to 600 is
  // not counted as covering the window.
  if (std::fabs(QBRectGetMaxY(inWindow) - QBRectGetMaxY(bounds)) > 1) return std::nullopt;
  double threshold = 1;
  // With an accessory bar 44 high the threshold is 45, so an end frame of 44, the bar alone, does
  // not count as a keyboard.
  if (QBObj accessory = measureAccessoryOnScreen(window)) threshold = QBViewBounds(accessory).size.height + 1;
  if (!(inWindow.size.height > threshold)) return std::nullopt;
  return inWindow;
}

QBJson QBMeasureKeyboard(const std::optional<QBRect>& endFrame, const QBObj& window, double scale) {
  std::optional<QBRect> shown = QBKeyboardShownIn(endFrame, window);
  if (!shown) return {{"up", false}};
  return {{"up", true}, {"box", pxBox(*shown, scale)}};
}

QBJson QBMeasureReply() {
  QBMeasure m;
  QBObj window = QBKeyWindow();
  if (!window) return QBReply(false, "the app has no window");
  m.window = window;
  m.screen = QBReadScreen();
  // Collected before the walk, so that a generated name cannot take an eid that a later element
  // still needs.
  for (const auto* list : {&m.screen->all(), &m.screen->scrolls()})
    for (const QBElementRef& e : *list)
      if (e->actionable() && !e->eid().empty()) m.reserved.insert(e->eid());
  for (size_t i = 0; i < m.screen->all().size(); i++) {
    const QBElementRef& e = m.screen->all()[i];
    // The first element of a view wins, and scrolls are left out; gatheredState reads this map.
    if (QBObj v = e->view(); v && !e->scroll() && !m.viewElement.count(v)) m.viewElement[v] = e;
    if (QBRectFinite(e->frame())) m.byOrigin[cell(e->frame())].push_back(i);
  }

  QBObj root = QBFrontRoot();
  m.scale = QBScale();
  // The clock starts after the screen has been read, so neither timing in the notes includes that
  // reading.
  double start = QBUptimeMs();
  // Layers are numbered from the window that holds the front root, which may not be the key
  // window. This must come before walkView, since putPaint only looks the numbers up.
  QBObj paintWindow = root ? QBViewWindow(root) : nullptr;
  if (!paintWindow) paintWindow = window;
  paintPass(QBViewLayer(paintWindow), m.paint, m.opacity);
  m.notes["paint_order_ms"] = QBRound(QBUptimeMs() - start, 2);

  QBRect canvas = QBViewBounds(window);
  // The canvas is the first clip. Without a root the reply is still ok, though the walk adds no
  // nodes.
  if (root) walkView(m, root, std::nullopt, canvas);

  QBJson reply;
  reply["ok"] = true;
  reply["protocol"] = 1;
  reply["version"] = QB_VERSION;
  reply["platform"] = "ios";
  QBJson screen = QBScreenCurrent();
  reply["screen"] = screen.is_object() ? screen : QBJson::object();
  reply["density"] = m.scale;
  reply["contentSize"] = QBContentSize();
  reply["locale"] = QBLocaleIdentifier();
  reply["os"] = QBOSVersion();
  reply["canvas"] = pxBox(canvas, m.scale);
  QBInsets safe = QBSafeAreaInsets(window);
  reply["insets"] = {
      {"statusBars", {{"top", px(safe.top, m.scale)}, {"bottom", 0}, {"left", 0}, {"right", 0}}},
      {"navigationBars",
       {{"top", 0}, {"bottom", px(safe.bottom, m.scale)}, {"left", px(safe.left, m.scale)}, {"right", px(safe.right, m.scale)}}}};
  reply["channels"] = {"textColor", "fill", "border", "clip", "typeface", "fontSize", "lineHeight", "letterSpacing",
                       "lines", "spans"};

  if (m.exported == 0) addAccessibilityTexts(m);
  // The order matters: a fill and border on one box are joined first, then strokes that reach
  // outside their shape. Both redirect parents, so loops are broken afterwards, and drawnInside
  // comes last so that it names nodes that are still in the list.
  mergeShapes(m.nodes);
  mergeOutsetStrokes(m.nodes, m.scale);
  breakParentCycles(m.nodes);
  setDrawnInside(m.nodes, m.scale);

  QBJson nodes = QBJson::array();
  size_t faded = 0;
  for (QBJson& n : m.nodes) {
    // Nodes without an opacity are counted before they are moved out; the count feeds the note
    // below.
    if (!n.contains("opacity")) faded++;
    nodes.push_back(std::move(n));
  }
  reply["nodes"] = std::move(nodes);
  reply["keyboard"] = QBMeasureKeyboard(measureKeyboardEnd(), window, m.scale);
  if (faded > 0) {
    char note[400];
    std::snprintf(note, sizeof note,
                  "%zu node%s with no layer placed in the window's drawing (a SwiftUI text read from accessibility "
                  "alone, what a layer composited by a filter holds): how faded %s drawn is not read",
                  faded, faded == 1 ? "" : "s", faded == 1 ? "it is" : "they are");
    reply["unmeasured"] = {{"opacity", note}};
  }
  if (auto compose = QBComposeFront(*m.screen)) {
    QBJson areas = QBJson::array();
    if (compose->contains("areas"))
      for (const QBJson& a : (*compose)["areas"]) {
        // An area is taken as x, y, width and height; an entry that is not four numbers is skipped
        // without failing the reply.
        if (!a.is_array() || a.size() != 4 || !a[0].is_number() || !a[1].is_number() || !a[2].is_number() ||
            !a[3].is_number())
          continue;
        areas.push_back(pxBox({{a[0].get<double>(), a[1].get<double>()}, {a[2].get<double>(), a[3].get<double>()}}, m.scale));
      }
    reply["compose"] = {{"cover", compose->value("cover", QBJson())}, {"areas", areas}};
  }
  // Set before the notes are copied into the reply, or the timing would be lost.
  m.notes["read_ms"] = QBRound(QBUptimeMs() - start, 2);
  reply["swiftui"] = m.notes;
  return reply;
}
