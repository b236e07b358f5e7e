#include "screen/ladder.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <map>

#include "loc/localization.h"
#include "platform/front_seam.h"
#include "platform/ui_seam.h"
#include "screen/traversal.h"

namespace {

constexpr uint64_t kStaticText = 1ull << 6;
constexpr const char* kSeparator = " \xE2\x80\xBA ";  // " › "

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

// The controller whose root view r is, for the first such r from the view up.
std::pair<QBObj, QBObj> owner(const QBObj& view) {
  for (QBObj r = view; r; r = QBSuperview(r)) {
    QBObj next = QBNextResponder(r);
    if (next && QBIsKindOf(next, "UIViewController") && QBViewIfLoaded(next) == r) return {r, next};
  }
  return {nullptr, nullptr};
}

// The element's position in its accessibility container, by identity; the
// index search stops at the leaf limit as the collection does.
int64_t positionInContainer(const QBObj& ax) {
  QBObj container = QBAccessibilityContainer(ax);
  int64_t count = QBAccessibilityElementCount(container);
  if (count >= 1 && count <= INT64_MAX - 1) {
    int64_t bound = std::min<int64_t>(count, int64_t(QBLeafLimit) + 1);
    for (int64_t i = 0; i < bound; ++i)
      if (QBAccessibilityElementAtIndex(container, i) == ax) return i;
  }
  std::vector<QBObj> elements = QBAccessibilityElements(container).value_or(std::vector<QBObj>());
  for (size_t i = 0; i < elements.size(); ++i)
    if (elements[i] == ax) return int64_t(i);
  return -1;
}

struct Paths {
  std::optional<std::string> current, legacy;
};

// The controller path of a view, the current way and the legacy way.
Paths paths(const QBObj& view, QBPathMemo& memo) {
  auto [r, controller] = owner(view);
  if (!r) return {};
  std::string steps, legacySteps;
  for (QBObj s = view; s && s != r; s = QBSuperview(s)) {
    std::vector<std::string> chain = QBClassChain(s);
    std::string step = QBPathStepName(chain, false), legacyStep = QBPathStepName(chain, true);
    auto [n, legacyN] = memo.siblingsBefore(s, QBSuperview(s));
    // Steps are collected innermost first and written outermost first.
    steps = " > " + step + "[" + std::to_string(n) + "]" + steps;
    legacySteps = " > " + legacyStep + "[" + std::to_string(legacyN) + "]" + legacySteps;
  }
  std::vector<std::string> chain = QBClassChain(controller);
  auto path = [&](bool legacy, const std::string& joined) {
    return QBDemangle(QBPathStepName(chain, legacy)) + (joined.empty() ? " > (view)" : joined);
  };
  return {path(false, steps), path(true, legacySteps)};
}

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

std::pair<size_t, size_t> QBPathMemo::siblingsBefore(const QBObj& view, const QBObj& parent) {
  if (!parent) return {0, 0};
  auto [it, added] = parents_.try_emplace(parent.get());
  if (added) {
    // Same kind: the same class; for a private class (not legacy), any
    // private class with the same step name.
    held_.push_back(parent);
    std::unordered_map<std::string, size_t> byClass, byPrivateStep;
    for (const QBObj& sib : QBSubviews(parent)) {
      held_.push_back(sib);
      std::string cls = QBClassName(sib);
      size_t legacy = byClass[cls]++;
      size_t current = legacy;
      if (QBPrivateClassName(cls)) current = byPrivateStep[stepOf(sib, false)]++;
      it->second[sib.get()] = {current, legacy};
    }
  }
  auto found = it->second.find(view.get());
  return found == it->second.end() ? std::pair<size_t, size_t>{0, 0} : found->second;
}

std::optional<std::string> vcPath(const QBObj& view, bool legacy) {
  QBPathMemo memo;
  Paths p = paths(view, memo);
  return legacy ? p.legacy : p.current;
}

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
  if (view && !swiftUIOwned && !cell) {
    auto [path, old] = paths(view, memo);
    if (path || old) {
      std::string suffix;
      if (e.ax() != view) suffix = " / ax[" + std::to_string(positionInContainer(e.ax())) + "]";
      if (path) c[2] = *path + suffix;
      if (old && (!path || *old != *path)) {
        legacy[2] = *old + suffix;
        anyLegacy = true;
      }
    }
  }
  if (!e.label().empty() && !hasDecimalDigit(e.label())) c[3] = e.label();
  std::string cls = QBClassName(e.ax());
  bool staticText = (e.traits() & kStaticText) != 0;
  if (cell)
    if (std::optional<std::string> position = cellPosition(cell)) {
      bool isCell = view == cell;
      c[4] = QBCellCandidate(*position, isCell, e.label(), cls, staticText, false);
      putLegacy(4, c[4], QBCellCandidate(*position, isCell, e.label(), cls, staticText, true));
    }
  e.setCandidates(c);
  if (anyLegacy) {
    QBCandidates merged = c;
    for (const auto& [rung, text] : legacy) merged[rung] = text;
    e.setLegacyCandidates(merged);
  }
  e.setFallback(QBDemangle(QBFallbackName(cls, staticText, false)));
  std::string oldFallback = QBDemangle(QBFallbackName(cls, staticText, true));
  if (oldFallback != e.fallback()) e.setLegacyFallback(oldFallback);
}

void QBScrollCandidates(QBElement& e, QBPathMemo& memo) {
  QBCandidates c;
  if (!e.ident().empty()) c[0] = e.ident();
  QBObj view = e.view();
  if (e.kind() == "uikit" && view) {
    auto [path, old] = paths(view, memo);
    if (path) c[2] = *path;
    if (old && old != path) {
      QBCandidates merged = c;
      merged[2] = *old;
      e.setLegacyCandidates(merged);
    }
  }
  if (c.empty()) c[4] = "scroll";
  e.setCandidates(c);
}

void ladder(const std::vector<QBElementRef>& list) {
  std::vector<QBCandidates> maps, legacyMaps;
  std::vector<std::string> fallbacks, legacyFallbacks;
  bool anyLegacy = false;
  for (const QBElementRef& e : list) {
    maps.push_back(e->candidates());
    std::string fallback = e->fallback().empty() ? "element" : e->fallback();
    fallbacks.push_back(fallback);
    legacyMaps.push_back(e->legacyCandidates() ? *e->legacyCandidates() : e->candidates());
    legacyFallbacks.push_back(e->legacyFallback() ? *e->legacyFallback() : fallback);
    anyLegacy = anyLegacy || e->legacyCandidates() || e->legacyFallback();
  }
  std::vector<int64_t> tiers;
  std::vector<std::string> ids = QBLadderIds(maps, fallbacks, &tiers);
  std::vector<std::string> legacyIds;
  if (anyLegacy) legacyIds = QBLadderIds(legacyMaps, legacyFallbacks, nullptr);
  for (size_t i = 0; i < list.size(); ++i) {
    list[i]->setEid(ids[i]);
    list[i]->setTier(tiers[i]);
    if (anyLegacy && legacyIds[i] != ids[i])
      list[i]->setOldId(legacyIds[i]);
    else
      list[i]->setOldId(std::nullopt);
  }
}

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
