#include "screen/affordances.h"

#include "front/names.h"
#include "front/screen_key.h"
#include "loc/unicode_text.h"
#include "platform/front_seam.h"
#include "platform/ui_seam.h"
#include "screen/compose.h"
#include "screen/pager.h"
#include "screen/reader.h"
#include "screen/traversal.h"
#include "target/coverage.h"
#include "target/reach.h"

namespace {

constexpr uint64_t kTraitSelected = 1ull << 3;
constexpr uint64_t kTraitNotEnabled = 1ull << 8;
constexpr uint64_t kTraitToggle = 1ull << 53;

// Either sign is enough: a UISwitch counts even when its traits lack the toggle bit.
bool hasToggle(const QBElement& e) { return (e.traits() & kTraitToggle) || QBIsKindOf(e.ax(), "UISwitch"); }

QBJson labelOf(const QBElement& e) {
  const std::string& label = QBShownLabel(e);
  if (label.empty()) return nullptr;
  return label;
}

// A Compose pager's page count and page are the export's, when they are
// numbers of 0 or more within 64 bits.
void composePagerKeys(const QBElement& e, QBJson& d) {
  if (!e.composed() || !QBComposeIsPager(*e.composed())) return;
  const QBJson& entry = *e.composed();
  d["pager"] = true;
  for (auto [from, to] : {std::pair{"n", "pages"}, std::pair{"pg", "page"}}) {
    std::optional<int64_t> v = entry.contains(from) ? QBJsonInteger(entry[from]) : std::nullopt;
    if (v && *v >= 0) d[to] = *v;
  }
}

// Compose pagers are told by the Compose scrolling reader, not built yet.
void pagerKeys(const QBObj& view, QBJson& d) {
  if (!QBIsPager(view)) return;
  d["pager"] = true;
  std::shared_ptr<QBPager> p = QBPager::pagerFor(view);
  // A page controller is reported as a pager only, without a page count or position.
  if (!p || p->isPageController()) return;
  int64_t n = p->count(), at = p->page();
  // An unknown count is left out, but a count of 0 is written.
  if (n != QBNotFound && n >= 0) d["pages"] = n;
  if (at != QBNotFound) d["page"] = at;
}

QBJson entryOf(QBScreen& s, const QBElementRef& e) {
  QBJson d = {{"id", e->eid()}, {"actions", e->actions()}, {"label", labelOf(*e)}, {"kind", e->kind()},
              {"tier", e->tier()}};
  if (!e->ident().empty() && e->ident() != e->eid() && !e->parent()) d["tag"] = e->ident();
  if (e->oldId()) {
    d["old_id"] = *e->oldId();
    if (e->olderIds() && !e->olderIds()->empty()) {
      QBJson ids = QBJson::array({*e->oldId()});
      for (const std::string& id : *e->olderIds()) ids.push_back(id);
      d["old_ids"] = std::move(ids);
    }
  }
  if (e->window()) d["window"] = *e->window();
  if (!e->parent() && !e->scroll()) flags(*e, d);
  if (e->scroll()) e->ax() ? composePagerKeys(*e, d) : pagerKeys(e->view(), d);
  reachKeys(s, e, d);
  return d;
}

std::string trimmedValue(const QBElement& e) { return QBTrimWhitespaceAndNewlines(e.value().value_or("")); }

}  // namespace

void reachKeys(QBScreen& s, const QBElementRef& e, QBJson& d) {
  QBRect r = visibleRect(s, e);
  if (QBRectIsNull(r) || r.size.width < 1 || r.size.height < 1) {
    d["on_screen"] = false;
    return;
  }
  // The reachability test of the middle of the visible part, as a tap makes it.
  if (!QBUncoveredIn(s, e, {QBRectGetMidX(r), QBRectGetMidY(r)}, r)) d["covered"] = true;
}

void flags(const QBElement& e, QBJson& d) {
  if (e.traits() & kTraitNotEnabled) d["enabled"] = false;
  if (e.traits() & kTraitSelected) d["selected"] = true;
  if (hasToggle(e)) {
    std::string v = e.value().value_or("");
    // "1" and "on" in any letter case mean on. Anything else, a missing value included, means off.
    d["toggle"] = v == "1" || QBLowercase(v) == "on" ? "on" : "off";
  }
}

QBNamedIndex namedIndex(const QBScreen& s) {
  QBNamedIndex index;
  // Elements with a negative index are skipped, so they cannot be found through the map.
  for (const QBElementRef& e : s.affordances())
    if (!e->parent() && !e->scroll() && e->index() >= 0) index[e->index()] = e;
  return index;
}

std::string contentAt(const QBElement& e, const QBNamedIndex& index) {
  if (auto it = index.find(e.index()); it != index.end()) return it->second->eid();
  if (!e.ident().empty()) return e.ident();
  return "#" + std::to_string(e.index());
}

QBJson QBContentOf(const std::vector<QBElementRef>& elements, QBScreen& s, const QBPaintCanvasRef& canvas) {
  QBNamedIndex index = namedIndex(s);
  // The hosts matter only for deciding which entries get paint, so the view walk is skipped
  // without a canvas.
  std::vector<QBObj> hosts = canvas ? composeHosts(s) : std::vector<QBObj>();
  QBJson out = QBJson::array();
  for (const QBElementRef& e : elements) {
    QBJson text = QBJson::array();
    if (!e->label().empty()) text.push_back(e->label());
    std::string v = trimmedValue(*e);
    // The value is added only when it says something new: label "Volume" with value "50%" gives
    // both, while a value equal to the label appears once. With the toggle trait the value is a
    // state, not text.
    if (!v.empty() && v != e->label() && !(e->traits() & kTraitToggle)) text.push_back(v);
    if (text.empty()) continue;
    QBJson entry = {{"at", contentAt(*e, index)}, {"text", std::move(text)}};
    if (auto it = index.find(e->index()); it != index.end()) entry["affordance"] = it->second->eid();
    if (e->window()) entry["window"] = *e->window();
    if (canvas && !inCompose(*e, hosts)) entry["paint"] = QBPaintOf(canvas, {e}, nullptr);
    out.push_back(std::move(entry));
  }
  return out;
}

bool QBIsComposeHost(const QBObj& v) {
  if (!v || !QBClassExists(QBComposeHostClassName)) return false;
  QBObj c = QBNextResponder(v);
  // UIKit makes a controller the next responder of its own root view. QBViewIfLoaded compares the
  // two without causing a view to load.
  return c && QBIsKindOf(c, "UIViewController") && QBViewIfLoaded(c) == v && QBComposeHostChain(QBClassChain(c));
}

std::optional<QBJson> QBComposeFront(const QBScreen& s) {
  std::vector<QBObj> hosts = composeHosts(s);
  if (hosts.empty()) return std::nullopt;
  QBObj root = s.root();
  if (!root) root = QBFrontRoot();
  QBObj window = QBViewWindow(root);
  QBRect bounds = QBViewBounds(window ? window : QBKeyWindow());
  int64_t visible = 0;
  for (const QBElementRef& e : s.all()) {
    // Counts what is visible outside Compose: Compose elements, empty frames, frames outside the
    // bounds and views inside a host do not add to the number.
    if (QBIsKindOf(e->ax(), "CMPAccessibilityElement") || QBRectIsEmpty(e->frame())) continue;
    if (!QBRectIntersectsRect(e->frame(), bounds)) continue;
    QBObj v = e->view();
    bool hosted = false;
    for (const QBObj& h : hosts)
      if (v && QBIsDescendantOfView(v, h)) hosted = true;
    if (!hosted) visible++;
  }
  QBJson areas = QBJson::array();
  for (const QBObj& h : hosts) {
    QBRect r = QBConvertRectToView(h, QBViewBounds(h), nullptr);
    areas.push_back({r.origin.x, r.origin.y, r.size.width, r.size.height});
  }
  QBJson cover = nullptr;
  // Decided from the number of hosts and the count of visible outside elements; with no verdict,
  // cover stays null.
  if (auto c = QBComposeCover(int64_t(hosts.size()), visible)) cover = *c;
  return QBJson{{"cover", cover}, {"areas", std::move(areas)}};
}

QBJson QBAffordancesFor(const QBFront& front, QBScreen& s, bool withContent, bool settled) {
  QBJson entries = QBJson::array();
  {
    QBHitTestBatch batch;  // every entry is judged in this turn
    for (const QBElementRef& e : s.affordances()) entries.push_back(entryOf(s, e));
  }
  QBJson current = QBScreenCurrent();
  QBJson route = nullptr;
  std::optional<std::string> key;
  if (current.is_object() && current.contains("key") && current["key"].is_string()) {
    key = current["key"].get<std::string>();
    if (current.contains("source") && current["source"] == "route") route = *key;
  }
  QBJson reply = {{"route", route}, {"affordances", std::move(entries)}};
  reply["front"] = QBFrontWebJSON(front, s.affordances(), QBFrontJSON(front, key, settled));
  if (withContent) reply["content"] = QBContentOf(s.all(), s, QBPaintCanvasOf(QBKeyWindow()));
  std::vector<QBScreenRef> parts = s.parts();
  const QBScreen& first = parts.empty() || !parts.front() ? s : *parts.front();
  if (auto f = QBComposeFront(first)) reply["compose"] = {{"cover", (*f)["cover"]}};
  return reply;
}

QBJson QBAffordancesReply(bool withContent, bool settled) {
  QBFront front = QBFrontNow();
  QBScreenRef screen = readFront(front);
  return QBAffordancesFor(front, *screen, withContent, settled);
}
