/*
 * Builds the texts an element id can come from, then picks the ids. Each element gets candidates
 * by rung (identifier, localization key, controller path, label, cell position) and a legacy set
 * only where that differs. ladder then judges the whole list at once and stores ids, tiers and old
 * ids, and children's ids are derived from their parent's, so the parent must be named first.
 * QBPathMemo serves the candidate step and caches by object address; it also holds those objects,
 * because an address reused by a new object would return the old object's entry.
 */
#include "screen/ladder.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <map>

#include "loc/localization.h"
#include "platform/front_seam.h"
#include "platform/ui_seam.h"
#include "screen/traversal.h"

namespace {

constexpr uint64_t kStaticText = 1ull << 6;
constexpr const char* kSeparator = " \xE2\x80\xBA ";  // " › "

// Goes by code points, not bytes, so decimal digits of other scripts count too. Ill-formed UTF-8
// yields a negative value and is passed over.
bool hasDecimalDigit(const std::string& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = int32_t(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c >= 0 && u_isdigit(c)) return true;
  }
  return false;
}

std::string stepOf(const QBObj& view, bool legacy) { return QBPathStepName(QBClassChain(view), legacy); }

// A path step's two forms; the class chain is read only for a private class,
// the one case whose current form is not the class's own name.
std::pair<std::string, std::string> stepsOf(const QBObj& o) {
  std::string name = QBClassName(o);
  if (!QBPrivateClassName(name)) return {name, name};
  std::vector<std::string> chain = QBClassChain(o);
  return {QBPathStepName(chain, false), QBPathStepName(chain, true)};
}

// Climbs to the nearest list view of the kind that fits the cell; section 2, row 5 there gives
// "#2.5". If that list has no index path for the cell the answer is none, and lists further out
// are not tried.
std::optional<std::string> cellPosition(const QBObj& cell) {
  bool table = QBIsKindOf(cell, "UITableViewCell");
  const char* listClass = table ? "UITableView" : "UICollectionView";
  for (QBObj v = QBSuperview(cell); v; v = QBSuperview(v)) {
    if (!QBIsKindOf(v, listClass)) continue;
    auto path = QBIndexPathForCell(v, cell);
    if (!path) return std::nullopt;
    return "#" + std::to_string(path->first) + "." + std::to_string(path->second);
  }
  return std::nullopt;
}

}  // namespace

// The first call for a parent counts all its subviews in one pass, and later calls only look up.
// With private classes _A and _B sharing a step name, the subviews _A, _B, _A get the current
// counts 0, 1, 2 and the legacy counts 0, 0, 1. A view that is not among the subviews gets zeros.
std::pair<size_t, size_t> QBPathMemo::siblingsBefore(const QBObj& view, const QBObj& parent) {
  if (!parent) return {0, 0};
  auto [it, added] = parents_.try_emplace(parent.get());
  if (added) {
    // Same kind: the same class; for a private class (not legacy), any
    // private class with the same step name.
    held_.push_back(parent);
    std::vector<QBObj> subs = QBSubviews(parent);
    it->second.reserve(subs.size());
    std::unordered_map<std::string, size_t> byClass, byPrivateStep;
    for (const QBObj& sib : subs) {
      held_.push_back(sib);
      std::string cls = QBClassName(sib);
      size_t legacy = byClass[cls]++;
      size_t current = legacy;
      // Private classes have counters of their own, keyed by step name, so a public class with the
      // same text as its name does not shift them.
      if (QBPrivateClassName(cls)) current = byPrivateStep[stepOf(sib, false)]++;
      it->second[sib.get()] = {current, legacy};
    }
  }
  auto found = it->second.find(view.get());
  return found == it->second.end() ? std::pair<size_t, size_t>{0, 0} : found->second;
}

int64_t QBPathMemo::positionInContainer(const QBObj& ax) {
  QBObj container = QBAccessibilityContainer(ax);
  auto [it, added] = containers_.try_emplace(container.get());
  Positions& p = it->second;
  if (added) {
    // Every position once, the first of each object kept; the index search
    // stops at the leaf limit as the collection does.
    held_.push_back(container);
    int64_t count = QBAccessibilityElementCount(container);
    // A count below 1, or the platform's not-found value, skips the index search and leaves the
    // answer to the container's list.
    if (count >= 1 && count <= INT64_MAX - 1) {
      // For a count of 10000 this is 3001, so the indexes 0 to 3000 are asked. An object beyond
      // them can still be found through the list.
      int64_t bound = std::min<int64_t>(count, int64_t(QBLeafLimit) + 1);
      for (int64_t i = 0; i < bound; ++i) {
        QBObj child = QBAccessibilityElementAtIndex(container, i);
        held_.push_back(child);
        p.byIndex.try_emplace(child.get(), i);
      }
    }
  }
  if (auto at = p.byIndex.find(ax.get()); at != p.byIndex.end()) return at->second;
  if (!p.listed) {
    // The container's list, asked only when the indexes did not hold it.
    p.listed = true;
    std::vector<QBObj> elements = QBAccessibilityElements(container).value_or(std::vector<QBObj>());
    for (size_t i = 0; i < elements.size(); ++i) {
      held_.push_back(elements[i]);
      p.inList.try_emplace(elements[i].get(), int64_t(i));
    }
  }
  if (auto at = p.inList.find(ax.get()); at != p.inList.end()) return at->second;
  return -1;
}

namespace {

// base + " > " + step + "[n]", in one allocation.
std::string extended(const std::string& base, const std::string& step, size_t n) {
  // 24 characters hold the 20 digits of the largest 64-bit number. to_chars writes no terminator,
  // hence the explicit end; the 5 added below are " > ", "[" and "]".
  char number[24];
  auto end = std::to_chars(number, number + sizeof number, n).ptr;
  std::string out;
  out.reserve(base.size() + step.size() + 5 + size_t(end - number));
  out.append(base).append(" > ").append(step).append("[").append(number, end).append("]");
  return out;
}

}  // namespace

// Views that no controller owns are stored as well, with owned false, so a second question about
// them or about a view below them stops early. After one view has been asked, its sibling climbs
// only to their shared superview.
QBViewPaths QBPathMemo::paths(const QBObj& view) {
  // Climb to the first view already known or owned by a controller (its
  // root view), then walk back down, each view's steps its superview's
  // plus its own.
  std::vector<std::pair<QBObj, QBObj>> below;  // (view, superview), innermost first
  const Steps* base = nullptr;
  for (QBObj v = view; v;) {
    if (auto it = steps_.find(v.get()); it != steps_.end()) {
      base = &it->second;
      break;
    }
    QBObj next = QBNextResponder(v);
    // A controller as next responder is not enough: its loaded view must be this very view,
    // otherwise the climb goes on.
    if (next && QBIsKindOf(next, "UIViewController") && QBViewIfLoaded(next) == v) {
      auto [step, legacyStep] = stepsOf(next);
      Steps root;
      root.owned = true;
      root.controller = QBDemangle(step);
      root.legacyController = QBDemangle(legacyStep);
      root.legacySame = root.legacyController == root.controller;
      held_.push_back(v);
      Steps& made = steps_.emplace(v.get(), std::move(root)).first->second;
      // Set only after the entry is in the map, since a pointer to the local would dangle. Map
      // nodes keep their address when the table grows, so the entries below can copy this pointer.
      made.top = &made;
      base = &made;
      break;
    }
    QBObj up = QBSuperview(v);
    below.emplace_back(v, up);
    v = std::move(up);
  }
  for (auto it = below.rbegin(); it != below.rend(); ++it) {
    const auto& [v, up] = *it;
    Steps s;
    if (base && base->owned) {
      auto [step, legacyStep] = stepsOf(v);
      auto [n, legacyN] = siblingsBefore(v, up);
      s.owned = true;
      s.top = base->top;
      s.steps = extended(base->steps, step, n);
      s.legacySame = base->legacySame && legacyStep == step && legacyN == n;
      // The legacy text is kept apart from the first view where the two ways differ, and starts
      // from the shared steps above it. Below " > A[0]", a view with the steps B[1] and legacy
      // C[0] gets " > A[0] > B[1]" and " > A[0] > C[0]".
      if (!s.legacySame) s.legacySteps = extended(base->legacySame ? base->steps : base->legacySteps, legacyStep, legacyN);
    }
    held_.push_back(v);
    base = &steps_.emplace(v.get(), std::move(s)).first->second;
  }
  if (!base || !base->owned) return {};
  auto path = [](const std::string& controller, const std::string& steps) {
    // The controller's root view has no steps of its own and reads "Controller > (view)"; other
    // steps already begin with " > ".
    return controller + (steps.empty() ? " > (view)" : steps);
  };
  if (base->legacySame) return {path(base->top->controller, base->steps), std::nullopt, true};
  return {path(base->top->controller, base->steps), path(base->top->legacyController, base->legacySteps), false};
}

std::optional<std::string> vcPath(const QBObj& view, bool legacy) {
  QBPathMemo memo;
  QBViewPaths p = memo.paths(view);
  // When the two ways agree the legacy path is unset, so the current one answers for both.
  return legacy && !p.sameLegacy ? p.legacy : p.current;
}

// A rung without a usable text is left out of the map rather than set to an empty string. The
// element's ax, view, label, ident and traits are read here, so they must be set before the call.
void QBElementCandidates(QBElement& e, const QBObj& cell, bool swiftUIOwned, QBPathMemo& memo) {
  QBCandidates c, legacy;
  bool anyLegacy = false;
  auto putLegacy = [&](int rung, const std::string& current, const std::string& old) {
    if (old == current) return;
    legacy[rung] = old;
    anyLegacy = true;
  };
  if (!e.ident().empty()) c[0] = e.ident();
  if (!e.label().empty())
    if (std::optional<std::string> key = QBLocalizationKey(e.label())) c[1] = *key;
  QBObj view = e.view();
  // Inside a cell the path is not used; rung 4 names the element by the cell's position instead,
  // if the cell has one.
  if (view && !swiftUIOwned && !cell) {
    auto [path, old, same] = memo.paths(view);
    if (path || old) {
      std::string suffix;
      // An object that is not the view itself adds its place in its container, as in "Controller >
      // step[0] / ax[2]". One that is not found there gets ax[-1].
      if (e.ax() != view) suffix = " / ax[" + std::to_string(memo.positionInContainer(e.ax())) + "]";
      if (path) c[2] = *path + suffix;
      if (old && (!path || *old != *path)) {
        legacy[2] = *old + suffix;
        anyLegacy = true;
      }
    }
  }
  // A label holding a digit, such as "Inbox 3", is no candidate here, though the key lookup and
  // the cell candidate still receive it.
  if (!e.label().empty() && !hasDecimalDigit(e.label())) c[3] = e.label();
  std::string cls = QBClassName(e.ax());
  bool staticText = (e.traits() & kStaticText) != 0;
  if (cell)
    if (std::optional<std::string> position = cellPosition(cell)) {
      bool isCell = view == cell;
      c[4] = QBCellCandidate(*position, isCell, e.label(), cls, staticText, false);
      putLegacy(4, c[4], QBCellCandidate(*position, isCell, e.label(), cls, staticText, true));
    }
  if (anyLegacy) {
    // The legacy set is a full copy with the differing rungs replaced, because the ladder reads
    // one map per element.
    QBCandidates merged = c;
    for (auto& [rung, text] : legacy) merged[rung] = std::move(text);
    e.setLegacyCandidates(std::move(merged));
  }
  e.setCandidates(std::move(c));
  e.setFallback(QBDemangle(QBFallbackName(cls, staticText, false)));
  std::string oldFallback = QBDemangle(QBFallbackName(cls, staticText, true));
  if (oldFallback != e.fallback()) e.setLegacyFallback(oldFallback);
}

void QBScrollCandidates(QBElement& e, QBPathMemo& memo) {
  QBCandidates c;
  if (!e.ident().empty()) c[0] = e.ident();
  QBObj view = e.view();
  if (e.kind() == "uikit" && view) {
    auto [path, old, same] = memo.paths(view);
    if (path) c[2] = *path;
    if (old && old != path) {
      QBCandidates merged = c;
      merged[2] = *old;
      e.setLegacyCandidates(merged);
    }
  }
  // Only a scroll view with neither identifier nor path gets this shared text; several of them are
  // told apart by the ladder's numbering. The legacy set is made earlier and so does not carry it.
  if (c.empty()) c[4] = "scroll";
  e.setCandidates(c);
}

// The two pointer lists refer to texts inside the elements, so no element may be changed until
// both ladder runs are done; the setters come last for that reason.
void ladder(const std::vector<QBElementRef>& list) {
  static const std::string kElement = "element";
  std::vector<const QBCandidates*> maps;
  std::vector<const std::string*> fallbacks;
  maps.reserve(list.size());
  fallbacks.reserve(list.size());
  bool anyLegacy = false;
  for (const QBElementRef& e : list) {
    maps.push_back(&e->candidates());
    fallbacks.push_back(e->fallback().empty() ? &kElement : &e->fallback());
    anyLegacy = anyLegacy || e->legacyCandidates() || e->legacyFallback();
  }
  std::vector<int64_t> tiers;
  std::vector<std::string> ids = QBLadderIds(maps, fallbacks, &tiers);
  std::vector<std::string> legacyIds;
  if (anyLegacy) {
    // The legacy ladder only when some element has a legacy form; the
    // others take part with their current one.
    for (size_t i = 0; i < list.size(); ++i) {
      const QBElement& e = *list[i];
      if (e.legacyCandidates()) maps[i] = &*e.legacyCandidates();
      if (e.legacyFallback()) fallbacks[i] = &*e.legacyFallback();
    }
    // No tiers are asked for here: the stored tier belongs to the current id.
    legacyIds = QBLadderIds(maps, fallbacks, nullptr);
  }
  for (size_t i = 0; i < list.size(); ++i) {
    list[i]->setEid(ids[i]);
    list[i]->setTier(tiers[i]);
    if (anyLegacy && legacyIds[i] != ids[i])
      list[i]->setOldId(legacyIds[i]);
    else
      list[i]->setOldId(std::nullopt);
  }
}

// Repeated labels are numbered from the second on: under the parent "row", two children "Delete"
// become "row › Delete" and "row › Delete#1". The same number goes into the old and older ids, so
// a child's forms stay in step with the parent's. Ids the parent lacks are cleared on the child.
void QBNameChildren(const QBElement& parent, const std::vector<QBElementRef>& children) {
  std::map<std::string, int64_t> seen;
  auto childId = [](const std::string& base, const std::string& label, int64_t j) {
    std::string id = base + kSeparator + label;
    return j == 0 ? id : id + "#" + std::to_string(j);
  };
  for (const QBElementRef& child : children) {
    int64_t j = seen[child->label()]++;
    child->setEid(childId(parent.eid(), child->label(), j));
    child->setOldId(std::nullopt);
    child->setOlderIds(std::nullopt);
    if (parent.oldId()) child->setOldId(childId(*parent.oldId(), child->label(), j));
    if (parent.olderIds()) {
      std::vector<std::string> older;
      for (const std::string& o : *parent.olderIds()) older.push_back(childId(o, child->label(), j));
      child->setOlderIds(older);
    }
  }
}
