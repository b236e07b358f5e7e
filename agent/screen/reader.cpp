/*
 * Turns the live interface into QBScreen records. readRoot walks the accessibility tree under one
 * view, makes an element of each leaf, gives ids through the ladders, then adds named children,
 * scroll containers and draggable or action-bearing extras to the affordances. The order matters:
 * candidates are filled before a ladder runs, and a parent has its id before its children are
 * named. readFront does this for the front root and its pass-through windows, makes overlay ids
 * unique and merges the readings. Visited, Ancestry and QBPathMemo live for one reading, so
 * elements share what was learned about their views.
 */
#include "screen/reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "front/names.h"
#include "loc/unicode_text.h"
#include "platform/front_seam.h"
#include "platform/target_seam.h"
#include "platform/ui_seam.h"
#include "screen/compose.h"
#include "screen/ids.h"
#include "screen/ladder.h"
#include "screen/pager.h"
#include "screen/traversal.h"

namespace {

constexpr int kMaxDepth = 40;
// backingView looks at the element itself and up to this many containers above it, so a container
// chain that loops still ends.
constexpr int kMaxContainers = 29;
constexpr int kRotorItems = 50;
constexpr double kMinScrollSide = 8;
constexpr double kShownAlpha = 0.01;

constexpr uint64_t kTraitButton = 1ull << 0, kTraitLink = 1ull << 1, kTraitKeyboardKey = 1ull << 5,
                   kTraitSearchField = 1ull << 10, kTraitAdjustable = 1ull << 12, kTraitBit18 = 1ull << 18,
                   kTraitBit53 = 1ull << 53;
constexpr uint64_t kPressTraits =
    kTraitButton | kTraitLink | kTraitSearchField | kTraitAdjustable | kTraitBit18 | kTraitBit53;
constexpr uint64_t kTextTraits = kTraitSearchField | kTraitBit18;

const std::vector<std::string> kTap = {"tap"};
const std::vector<std::string> kTapType = {"tap", "type"};
const std::vector<std::string> kScroll = {"scroll"};

bool isView(const QBObj& o) { return QBIsKindOf(o, "UIView"); }

// Objects already collected in this reading; held weakly, compared by
// identity (an expired entry cannot match a live object). Also what the
// reading asks of a view at most once: whether it is shown, and its
// subviews (those views held while the reading runs).
class Visited {
 public:
  // False means the object was met before in this reading; axCollect relies on that to end on
  // cycles and to collect an object once when two containers list it.
  bool insert(const QBObj& o) {
    if (!seen_.insert(o.get()).second) return false;
    keep_.push_back(o);
    return true;
  }

  // Neither hidden nor fainter than kShownAlpha.
  bool shown(const QBObj& view) {
    Facts& f = factsOf(view);
    if (!f.shown) f.shown = !QBIsHidden(view) && QBAlpha(view) >= kShownAlpha;
    return *f.shown;
  }

  const std::vector<QBObj>& subviews(const QBObj& view) {
    Facts& f = factsOf(view);
    if (!f.subviews) f.subviews = QBSubviews(view);
    return *f.subviews;  // map nodes stay put as the map grows
  }

 private:
  struct Facts {
    QBObj view;
    std::optional<bool> shown;
    std::optional<std::vector<QBObj>> subviews;
  };
  Facts& factsOf(const QBObj& view) {
    auto [it, added] = facts_.try_emplace(view.get());
    if (added) it->second.view = view;
    return it->second;
  }

  std::unordered_set<const void*> seen_;
  std::vector<QBWeakObj> keep_;  // addresses stay reserved only while alive
  std::unordered_map<const void*, Facts> facts_;
};

constexpr const char* kComposeElement = "CMPAccessibilityElement";

// Looked up once: without the class there are no Compose nodes.
bool composePresent() {
  static const bool present = QBClassExists(kComposeElement);
  return present;
}

bool isComposeObject(const QBObj& o) { return composePresent() && QBIsKindOf(o, kComposeElement); }

// The selectors are probed one by one because readRoot later asks the node for its content and
// visible sizes.
bool isComposeScrollNode(const QBObj& o) {
  if (!isComposeObject(o) || !QBConformsTo(o, "UIFocusItemScrollableContainer")) return false;
  for (const char* s : {"contentOffset", "contentSize", "visibleSize", "setContentOffset:"})
    if (!QBRespondsTo(o, s)) return false;
  return true;
}

// The last non-empty label each Compose text field was read with; its
// objects are held weakly and expired entries are dropped as new ones come.
// Main thread only.
std::map<QBWeakObj, std::string, std::owner_less<QBWeakObj>>& composeLabels() {
  static auto* labels = new std::map<QBWeakObj, std::string, std::owner_less<QBWeakObj>>();
  return *labels;
}

// An empty label is answered with the last one remembered for the same object, so a field that
// loses its label keeps the name, and any id built on it. A non-empty label replaces the
// remembered one.
std::string composeFieldLabel(const QBObj& ax, std::string label) {
  auto& labels = composeLabels();
  if (label.empty()) {
    auto it = labels.find(ax);
    return it == labels.end() ? label : it->second;
  }
  std::erase_if(labels, [](const auto& entry) { return entry.first.expired(); });
  labels[ax] = label;
  return label;
}

// Collects the accessibility elements under node, with their traits when
// traits is given (read once, for the keyboard-key test).
void axCollect(const QBObj& node, int depth, std::vector<QBObj>& out, Visited& visited,
               std::vector<QBObj>* composeScrolls, std::vector<uint64_t>* traits = nullptr) {
  // The node is marked before the hidden tests, so one found hidden is not looked at again by
  // another route.
  if (!node || depth > kMaxDepth || out.size() > QBLeafLimit || !visited.insert(node)) return;
  bool view = isView(node);
  if (view && !visited.shown(node)) return;
  if (QBAccessibilityElementsHidden(node)) return;
  // An accessibility element is a leaf: nothing below it is read, and a keyboard key is dropped
  // together with what it holds. Both lists grow in the same step, which is what lets readRoot
  // pair traits[i] with leaves[i].
  if (QBIsAccessibilityElement(node)) {
    uint64_t t = QBAccessibilityTraits(node);
    if (!(t & kTraitKeyboardKey)) {
      out.push_back(node);
      if (traits) traits->push_back(t);
    }
    return;
  }
  // Only a scroll node that is not itself an accessibility element gets here; its contents are
  // still walked below.
  if (composeScrolls && isComposeScrollNode(node)) composeScrolls->push_back(node);
  bool hadChildren = false;
  int64_t count = QBAccessibilityElementCount(node);
  // A count of zero, a negative one or INT64_MAX (the platform's not-found value) gives no usable
  // indexes, so the elements array is asked instead.
  if (count >= 1 && count <= INT64_MAX - 1) {
    // A container may report any count: ask no more indexes than the leaf
    // limit, and stop once the limit is reached.
    int64_t bound = std::min<int64_t>(count, int64_t(QBLeafLimit) + 1);
    for (int64_t i = 0; i < bound && out.size() <= QBLeafLimit; ++i) {
      QBObj child = QBAccessibilityElementAtIndex(node, i);
      if (!child) continue;
      hadChildren = true;
      axCollect(child, depth + 1, out, visited, composeScrolls, traits);
    }
  } else {
    for (const QBObj& child : QBAccessibilityElements(node).value_or(std::vector<QBObj>())) {
      if (out.size() > QBLeafLimit) break;
      hadChildren = true;
      axCollect(child, depth + 1, out, visited, composeScrolls, traits);
    }
  }
  // Subviews are searched only when the view offered no accessibility child. A child that was
  // offered but then skipped as hidden or already visited still counts, so the container's own
  // list takes the place of its subviews.
  if (view && !hadChildren)
    for (const QBObj& sub : visited.subviews(node)) {
      if (out.size() > QBLeafLimit) break;
      axCollect(sub, depth + 1, out, visited, composeScrolls, traits);
    }
}

QBObj backingView(const QBObj& ax) {
  QBObj o = ax;
  for (int looked = 0; o && looked <= kMaxContainers; ++looked) {
    if (isView(o)) return o;
    o = QBAccessibilityContainer(o);
  }
  return nullptr;
}

bool isCell(const QBObj& v) { return QBIsKindOf(v, "UITableViewCell") || QBIsKindOf(v, "UICollectionViewCell"); }

// What one reading learns about views by climbing their superviews: each
// view is climbed from once, the answer shared by every element below it.
// The views are held while the reading runs, so an address is never reused.
class Ancestry {
 public:
  // The nearest table or collection cell from the view up, or none.
  QBObj cellOf(const QBObj& view) {
    return climb<QBObj>(&Facts::cell, view, [](const QBObj& v) -> std::optional<QBObj> {
      if (isCell(v)) return v;
      return std::nullopt;
    }, nullptr);
  }

  // QBSwiftUIOwned, the same steps.
  bool swiftUIOwned(const QBObj& view) {
    return climb<bool>(
        &Facts::owned, view, [this](const QBObj& v) -> std::optional<bool> { return swiftUIStep(v, hosting(v)); },
        false);
  }

  // QBIsHostingView, asked once per view.
  bool hosting(const QBObj& v) {
    Facts& f = factsOf(v);
    if (!f.hosting) f.hosting = QBIsHostingView(v);
    return *f.hosting;
  }

  // A view's own answer in the ownership climb: owned, not owned, or none
  // to go on to its superview.
  static std::optional<bool> swiftUIStep(const QBObj& v, bool hosting) {
    // The next responder of a controller's root view is that controller, so the climb can judge
    // ownership there. A hosting controller means owned and an ordinary controller means not
    // owned. Navigation, tab and split controllers give no answer, and the climb goes on, since
    // they may themselves sit inside SwiftUI.
    if (hosting) return true;
    QBObj next = QBNextResponder(v);
    if (next && QBIsKindOf(next, "UIViewController") && QBViewIfLoaded(next) == v) {
      if (QBDemangle(QBClassName(next)).find("HostingController<") != std::string::npos) return true;
      if (!QBIsKindOf(next, "UINavigationController") && !QBIsKindOf(next, "UITabBarController") &&
          !QBIsKindOf(next, "UISplitViewController"))
        return false;
    }
    return std::nullopt;
  }

 private:
  // What is known of one view; each fact once found.
  struct Facts {
    std::optional<QBObj> cell;
    std::optional<bool> owned, hosting;
  };

  Facts& factsOf(const QBObj& v) {
    auto [it, added] = facts_.try_emplace(v.get());
    if (added) held_.push_back(v);
    return it->second;
  }

  // The first answer from the view up (or none at the top), remembered for
  // every view passed on the way.
  template <typename T, typename Step>
  T climb(std::optional<T> Facts::*fact, const QBObj& view, Step step, T none) {
    // The scratch list is shared by all climbs, so a step must not start another climb.
    // swiftUIStep keeps to this: hosting() only fills a fact of the one view.
    passed_.clear();
    T answer = none;
    for (QBObj v = view; v; v = QBSuperview(v)) {
      Facts& f = factsOf(v);
      // The outer optional tells "not looked up yet" from a known answer that is none. A view
      // known to lie in no cell therefore ends the climb at once.
      if (f.*fact) {
        answer = *(f.*fact);
        break;
      }
      passed_.push_back(&f);
      if (std::optional<T> own = step(v)) {
        answer = *own;
        break;
      }
    }
    // With a label inside a stack inside a cell, the first climb stores the cell for all three
    // views; a second label in that stack then stops after one step up.
    for (Facts* f : passed_) (f->*fact) = answer;
    return answer;
  }

  std::unordered_map<const void*, Facts> facts_;  // nodes stay put: passed_ points into it
  std::vector<Facts*> passed_;
  std::vector<QBObj> held_;
};

bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// The keyboard-key test comes first, so a key with a button trait is still refused. Without a
// press trait, the class of the object decides, and a SwiftUI node is asked whether it responds to
// user interaction.
bool isActionable(const QBObj& ax, uint64_t traits) {
  if (traits & kTraitKeyboardKey) return false;
  if (traits & kPressTraits) return true;
  for (const char* c : {"UIControl", "UITextView", "UITableViewCell", "UICollectionViewCell"})
    if (QBIsKindOf(ax, c)) return true;
  return QBIsKindOf(ax, "SwiftUI.AccessibilityNode") && QBRespondsTo(ax, "accessibilityRespondsToUserInteraction") &&
         QBAccessibilityRespondsToUserInteraction(ax);
}

bool canDrag(const QBElement& e, Ancestry& ancestry) {
  if (e.textEntry()) return false;
  // Declared drag sources settle it for objects of every kind. The later tests read interactions
  // and gesture recognizers, so they apply only to an element that is itself a view, not to its
  // backing view. Hosting views, scroll views and text inputs are ruled out before their
  // recognizers are looked at.
  if (!QBAccessibilityDragSourceDescriptors(e.ax()).empty()) return true;
  const QBObj& ax = e.ax();
  if (!isView(ax) || ancestry.hosting(ax)) return false;
  for (const char* c : {"UIScrollView", "UITextView", "UITextField"})
    if (QBIsKindOf(ax, c)) return false;
  if (QBClassName(ax).find("ReorderControl") != std::string::npos) return true;
  for (const QBObj& i : QBViewInteractions(ax))
    if (QBIsKindOf(i, "UIDragInteraction") && QBInteractionEnabled(i)) return true;
  for (const QBObj& g : QBGestureRecognizers(ax))
    if (QBGestureRecognizerEnabled(g) &&
        (QBIsKindOf(g, "UIPanGestureRecognizer") || QBIsKindOf(g, "UILongPressGestureRecognizer")))
      return true;
  return false;
}

// Names are trimmed, and empty or repeated ones dropped, in the order of the actions. childrenOf
// makes a child for each named action, repeats included, so the two lists can differ in length.
std::vector<std::string> namedActions(const std::vector<QBObj>& actions) {
  std::vector<std::string> names;
  for (const QBObj& action : actions) {
    std::string n = QBTrimWhitespaceAndNewlines(QBCustomActionName(action).value_or(""));
    if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  }
  return names;
}

QBElementRef makeChild(const QBObj& ax, std::string label, const QBRect& frame) {
  auto c = std::make_shared<QBElement>();
  c->setAx(ax);
  c->setLabel(std::move(label));
  c->setFrame(frame);
  c->setActionable(true);
  c->setActions(kTap);
  return c;
}

// The named children of an element from its custom actions (as read for
// its names) and its rotors.
std::vector<QBElementRef> childrenOf(const QBElement& b, const std::vector<QBObj>& actions) {
  std::vector<QBElementRef> children;
  for (const QBObj& action : actions) {
    std::string n = QBTrimWhitespaceAndNewlines(QBCustomActionName(action).value_or(""));
    if (n.empty()) continue;
    QBElementRef c = makeChild(b.ax(), n, b.frame());
    // The child shares its parent's accessibility object and frame; the custom action is what
    // tells it apart.
    c->setCustom(action);
    children.push_back(c);
  }
  if (!QBRespondsTo(b.ax(), "accessibilityCustomRotors")) return children;
  for (const QBObj& rotor : QBAccessibilityCustomRotors(b.ax())) {
    if (QBRotorSystemType(rotor) != 1 || !QBRotorHasItemSearchBlock(rotor)) continue;
    QBObj predicate = QBNewRotorSearchPredicate();
    QBSetSearchDirection(predicate, 1);
    // The search starts at the element itself, and each result becomes the current item of the
    // next search. It ends when there is no target, when it comes back to the element or to a
    // target already seen, or after kRotorItems steps.
    QBSetCurrentItem(predicate, QBNewRotorItemResult(b.ax()));
    std::vector<QBObj> seen;
    for (int i = 0; i < kRotorItems; ++i) {
      QBObj result = QBRotorSearch(rotor, predicate);
      QBObj target = QBItemResultTarget(result);
      if (!target || target == b.ax() || std::find(seen.begin(), seen.end(), target) != seen.end()) break;
      seen.push_back(target);
      std::string label = QBTrimWhitespaceAndNewlines(QBAccessibilityLabel(target).value_or(""));
      // A target without a label gets no child, but the search still moves on past it.
      if (!label.empty()) {
        QBElementRef c = makeChild(target, label, QBAccessibilityFrame(target));
        c->setLink(true);
        children.push_back(c);
      }
      QBSetCurrentItem(predicate, result);
    }
  }
  return children;
}

bool isScrollContainer(const QBObj& v, const QBRect& keyBounds) {
  if (!QBIsKindOf(v, "UIScrollView") || QBIsKindOf(v, "UITextView") || !QBIsScrollEnabled(v) || !QBViewWindow(v))
    return false;
  // A private scroll class counts only as a pager.
  bool pager = QBIsPager(v);
  if (startsWith(QBClassName(v), "_") && !pager) return false;
  // Screen coordinates, as accessibility frames: the list's window may lie
  // away from the screen's origin (an overlay).
  QBRect shown = onScreen(v);
  if (shown.size.width < kMinScrollSide || shown.size.height < kMinScrollSide || !QBRectIntersectsRect(shown, keyBounds))
    return false;
  // Scrolling needs more than one point of overflow. With a height of 600 and insets of 10 and 10,
  // a content height of 580 gives 600 and does not count, while 582 gives 602 and does. A pager
  // counts whatever its content size.
  QBSize content = QBContentSize(v);
  QBInsets inset = QBAdjustedContentInset(v);
  QBRect bounds = QBViewBounds(v);
  return content.height + inset.top + inset.bottom > bounds.size.height + 1 ||
         content.width + inset.left + inset.right > bounds.size.width + 1 || pager;
}

// An extra element starts from an empty list, so it loses the "tap" that readRoot gave it and
// offers just drag and its named actions. For an actionable element with "tap", drag and the names
// "Delete" and "tap", the result is "tap", "drag", "Delete".
void addActions(QBElement& e, bool extra) {
  std::vector<std::string> actions = extra ? std::vector<std::string>() : e.actions();
  if (e.drag()) actions.push_back("drag");
  for (const std::string& n : e.named())
    if (std::find(actions.begin(), actions.end(), n) == actions.end()) actions.push_back(n);
  e.setActions(actions);
}

}  // namespace

// Climbs without a memo, for callers outside a reading. It shares swiftUIStep with Ancestry, so
// both give the same answer.
bool QBSwiftUIOwned(const QBObj& view) {
  for (QBObj v = view; v; v = QBSuperview(v))
    if (std::optional<bool> own = Ancestry::swiftUIStep(v, QBIsHostingView(v))) return *own;
  return false;
}

QBScreenRef readRoot(const QBObj& root) {
  auto screen = std::make_shared<QBScreen>();
  screen->setRoot(root);
  screen->setParts({screen});
  std::vector<QBObj> leaves, composeScrolls;
  std::vector<uint64_t> traits;
  Visited visited;
  axCollect(root, 0, leaves, visited, &composeScrolls, &traits);

  std::vector<QBElementRef> all, actionable;
  QBPathMemo memo;
  Ancestry ancestry;
  for (size_t i = 0; i < leaves.size(); ++i) {
    const QBObj& ax = leaves[i];
    auto e = std::make_shared<QBElement>();
    e->setIndex(int64_t(all.size()));
    e->setAx(ax);
    e->setLabel(QBTrimWhitespaceAndNewlines(QBAccessibilityLabel(ax).value_or("")));
    e->setIdent(QBAccessibilityIdentifier(ax).value_or(""));
    e->setTraits(traits[i]);
    e->setFrame(QBAccessibilityFrame(ax));
    e->setSecure(QBIsSecureTextEntry(ax));
    // The value of a secure entry is not even requested; it stays none instead of becoming an
    // empty string.
    if (!e->secure()) e->setValue(QBAccessibilityValue(ax).value_or(""));
    e->setActionable(isActionable(ax, e->traits()));
    e->setTextEntry((e->traits() & kTextTraits) || QBIsKindOf(ax, "UITextField") ||
                    (QBIsKindOf(ax, "UITextView") && QBIsEditable(ax)));
    // This must come before the placeholder test below: a remembered label fills the gap, and then
    // no placeholder is read.
    if (e->textEntry() && isComposeObject(ax)) e->setLabel(composeFieldLabel(ax, e->label()));
    if (e->label().empty())
      if (auto p = QBTextFieldPlaceholder(ax)) e->setPlaceholder(QBTrimWhitespaceAndNewlines(*p));
    QBObj view = backingView(ax);
    e->setView(view);
    bool owned = view && ancestry.swiftUIOwned(view);
    e->setKind(startsWith(QBClassName(ax), "SwiftUI.") || owned ? "swiftui" : "uikit");
    QBObj cell = view ? ancestry.cellOf(view) : nullptr;
    // Plain content of a UIKit cell, such as a text in a table row, becomes actionable here and so
    // joins the first ladder. An element of kind "swiftui" keeps the answer of isActionable.
    if (!e->actionable() && e->kind() != "swiftui" && cell) e->setActionable(true);
    e->setActions(e->textEntry() ? kTapType : kTap);
    // The candidates are built from the object, view, label, ident and traits, so those setters
    // have to run first.
    QBElementCandidates(*e, cell, owned, memo);
    all.push_back(e);
    if (e->actionable()) actionable.push_back(e);
  }
  std::vector<std::vector<QBObj>> customActions;
  customActions.reserve(all.size());
  for (const QBElementRef& e : all) {
    e->setDrag(canDrag(*e, ancestry));
    // Kept at the same position as the element in all, so childrenOf works from the same action
    // objects that gave the names, without a second query.
    customActions.push_back(QBAccessibilityCustomActions(e->ax()));
    e->setNamed(namedActions(customActions.back()));
  }
  ladder(actionable);
  QBComposeSlot slot;
  composeNames(actionable, slot);

  std::vector<std::pair<QBElementRef, std::vector<QBElementRef>>> withChildren;
  std::vector<QBElementRef> nameless;
  std::set<const QBElement*> namelessSet;
  for (size_t i = 0; i < all.size(); ++i) {
    const QBElementRef& b = all[i];
    std::vector<QBElementRef> children = childrenOf(*b, customActions[i]);
    if (children.empty()) continue;
    withChildren.emplace_back(b, children);
    // A parent that is not actionable was left out of the first ladder, yet its children's ids are
    // made from its own. These parents therefore get a ladder of their own before the naming loop.
    if (!b->actionable()) {
      nameless.push_back(b);
      namelessSet.insert(b.get());
    }
  }
  ladder(nameless);
  composeNames(nameless, slot);
  std::vector<QBElementRef> named;
  for (auto& [b, children] : withChildren) {
    // Tier is copied only now because the ladders above set it; copied earlier, it would still be
    // the default 0.
    for (const QBElementRef& c : children) {
      c->setParent(b);
      c->setView(b->view());
      c->setKind(b->kind());
      c->setTier(b->tier());
      c->setIndex(b->index());
    }
    QBNameChildren(*b, children);
    named.insert(named.end(), children.begin(), children.end());
  }

  std::vector<QBElementRef> scrolls;
  QBObj key = QBKeyWindow();
  QBRect keyBounds = key ? QBConvertRectToScreen(key, QBViewBounds(key)) : QBRectNull();
  if (root) {
    // The walk borrows the answers axCollect already has, so a view's visibility and subviews are
    // not asked for again.
    QBViewFacts facts{[&](const QBObj& v) { return visited.shown(v); },
                      [&](const QBObj& v) -> const std::vector<QBObj>& { return visited.subviews(v); }};
    QBViewWalk(root, [&](const QBObj& v) {
      if (!isScrollContainer(v, keyBounds)) return;
      auto e = std::make_shared<QBElement>();
      e->setView(v);
      e->setScroll(true);
      e->setActionable(true);
      e->setActions(kScroll);
      e->setKind(ancestry.swiftUIOwned(v) ? "swiftui" : "uikit");
      e->setIdent(QBAccessibilityIdentifier(v).value_or(""));
      e->setFrame(onScreen(v));
      // Scroll containers have no place in all; readFront leaves a negative index unshifted.
      e->setIndex(-1);
      QBScrollCandidates(*e, memo);
      scrolls.push_back(e);
    }, facts);
  }
  for (const QBObj& node : composeScrolls) {
    QBRect frame = QBAccessibilityFrame(node);
    // The part inside the key window must be large enough, but the element keeps its whole frame.
    QBRect shown = QBRectIntersection(frame, keyBounds);
    QBSize content = QBContentSize(node), visible = QBVisibleSize(node);
    if (QBRectIsNull(shown) || shown.size.width < kMinScrollSide || shown.size.height < kMinScrollSide) continue;
    if (!(content.width > visible.width + 1 || content.height > visible.height + 1)) continue;
    auto e = std::make_shared<QBElement>();
    e->setAx(node);
    e->setView(backingView(node));
    e->setScroll(true);
    e->setActionable(true);
    e->setActions(kScroll);
    e->setIdent(QBAccessibilityIdentifier(node).value_or(""));
    e->setFrame(frame);
    e->setIndex(-1);
    // Nodes without an identifier all hold "scroll" on rung 4. Two of them are not unique there,
    // and QBLadderIds would number such a pair "scroll#0" and "scroll#1".
    e->setCandidates(e->ident().empty() ? QBCandidates{{4, "scroll"}} : QBCandidates{{0, e->ident()}});
    scrolls.push_back(e);
  }
  ladder(scrolls);
  composeScrollNames(scrolls, slot);

  std::vector<QBElementRef> extras, needIds;
  std::unordered_set<const QBElement*> extraSet;
  for (const QBElementRef& e : all) {
    if (e->actionable()) continue;
    bool parent = namelessSet.count(e.get()) > 0;
    // A text with the custom action "Delete" is a parent with a name, so it becomes an affordance
    // beside its child. A text whose children all come from a rotor, and which cannot be dragged,
    // is represented by those children alone. An element without children qualifies only by drag.
    if (parent ? (!e->named().empty() || e->drag()) : e->drag()) {
      extras.push_back(e);
      extraSet.insert(e.get());
    }
    // Parents were given ids in the ladder for nameless ones; a second ladder would judge them
    // against another list.
    if (!parent && e->drag()) needIds.push_back(e);
  }
  ladder(needIds);
  composeNames(needIds, slot);
  for (const QBElementRef& e : all)
    if (e->actionable() || extraSet.count(e.get())) addActions(*e, !e->actionable());

  std::vector<QBElementRef> affordances = actionable;
  affordances.insert(affordances.end(), named.begin(), named.end());
  affordances.insert(affordances.end(), scrolls.begin(), scrolls.end());
  affordances.insert(affordances.end(), extras.begin(), extras.end());
  // The lists are moved out last, after the loop over all and the copy of scrolls into the
  // affordances.
  screen->setAll(std::move(all));
  screen->setScrolls(std::move(scrolls));
  screen->setAffordances(std::move(affordances));
  return screen;
}

QBScreenRef readFront(const QBFront& front) {
  QBObj rootView = front.root.lock();
  QBScreenRef base = readRoot(rootView);
  std::vector<QBObj> windows = QBPassThroughWindows(rootView);
  if (windows.empty()) return base;
  std::vector<QBElementRef> all = base->all(), affordances = base->affordances(), scrolls = base->scrolls();
  std::vector<QBScreenRef> parts = {base};
  std::vector<std::string> taken;
  for (const QBElementRef& e : base->affordances()) taken.push_back(e->eid());
  for (const QBObj& w : windows) {
    QBScreenRef reading = readRoot(w);
    // A window that gave nothing is passed over, so it adds no part and no description.
    if (reading->all().empty() && reading->affordances().empty()) continue;
    auto description = std::make_shared<const QBJson>(QBOverlayWindowReply(QBWindowName(w)));
    // Taken before this window's elements are appended. If 12 elements are already merged, the
    // window's element 3 gets index 15, its position in the merged list.
    int64_t offset = int64_t(all.size());
    std::set<const QBElement*> marked;
    for (const auto* list : {&reading->all(), &reading->affordances(), &reading->scrolls()})
      for (const QBElementRef& e : *list) {
        // The same record can stand in several of the three lists; without this check its index
        // would be shifted more than once, from 3 to 15 to 27.
        if (!marked.insert(e.get()).second) continue;
        e->setOverlay(w);
        e->setWindow(description);
        if (e->index() >= 0) e->setIndex(e->index() + offset);
      }
    std::vector<std::string> own;
    for (const QBElementRef& e : reading->affordances()) own.push_back(e->eid());
    // Ids of earlier windows stay as they are. If the front has "Close", an overlay's "Close"
    // becomes "Close#1", or the next number that neither side uses.
    std::vector<std::string> ids = QBOverlayIds(taken, own);
    std::set<std::string> takenSet(taken.begin(), taken.end());
    for (size_t i = 0; i < reading->affordances().size(); ++i) {
      QBElement& e = *reading->affordances()[i];
      e.setEid(ids[i]);
      // An old id that an earlier window uses as a current id is dropped, so it keeps pointing to
      // that window's element.
      if (e.oldId() && takenSet.count(*e.oldId())) e.setOldId(std::nullopt);
      if (e.olderIds()) {
        std::vector<std::string> older;
        for (const std::string& o : *e.olderIds())
          if (!takenSet.count(o)) older.push_back(o);
        // With no old id left, the first surviving older one moves up. If "Close" is taken and the
        // older ids are "Close", "x" and "y", the old id becomes "x" and "y" remains.
        if (!e.oldId() && !older.empty()) {
          e.setOldId(older.front());
          older.erase(older.begin());
        }
        e.setOlderIds(older.empty() ? std::nullopt : std::optional<std::vector<std::string>>(older));
      }
    }
    taken.insert(taken.end(), ids.begin(), ids.end());
    all.insert(all.end(), reading->all().begin(), reading->all().end());
    affordances.insert(affordances.end(), reading->affordances().begin(), reading->affordances().end());
    scrolls.insert(scrolls.end(), reading->scrolls().begin(), reading->scrolls().end());
    parts.push_back(reading);
  }
  if (parts.size() == 1) return base;
  // The merged screen shares its element records with the parts, so the new ids, indexes and
  // window marks show in both.
  auto merged = std::make_shared<QBScreen>();
  merged->setRoot(base->root());
  merged->setAll(std::move(all));
  merged->setAffordances(std::move(affordances));
  merged->setScrolls(std::move(scrolls));
  merged->setParts(parts);
  return merged;
}

QBScreenRef QBRead() { return readFront(QBFrontNow()); }
// Reads the front root alone, without the pass-through windows that QBRead merges in.
QBScreenRef QBReadScreen() { return readRoot(QBFrontRoot()); }

// Appends to out without clearing it, one record per leaf: a button "OK" with the identifier "ok"
// gives "OK||ok|10,20,80,44;". Frames are rounded to whole points, so smaller movements may leave
// the text unchanged, and a change of traits alone does not show.
void QBAxFingerprint(std::string& out) {
  QBObj root = QBFrontRoot();
  std::vector<QBObj> leaves;
  Visited visited;
  axCollect(root, 0, leaves, visited, nullptr);
  // The windows share one leaf list and one visited set with the root, so the leaf limit covers
  // them together.
  for (const QBObj& w : QBPassThroughWindows(root)) axCollect(w, 0, leaves, visited, nullptr);
  char frame[160];
  for (const QBObj& leaf : leaves) {
    QBRect f = QBAccessibilityFrame(leaf);
    std::snprintf(frame, sizeof frame, "%.0f,%.0f,%.0f,%.0f;", f.origin.x, f.origin.y, f.size.width, f.size.height);
    // A secure entry leaves its value empty, so typing in it does not change this part of the
    // record.
    std::string value = QBIsSecureTextEntry(leaf) ? "" : QBAccessibilityValue(leaf).value_or("");
    out += QBAccessibilityLabel(leaf).value_or("") + "|" + value + "|" + QBAccessibilityIdentifier(leaf).value_or("") +
           "|" + frame;
  }
}
