/*
 * Ties the elements and scroll containers of a reading to the nodes of the Compose export by
 * comparing pixel boxes, then gives them the export's ids. Both naming functions convert an
 * element's frame to canvas pixels, sort the candidates into exact and near, and look at near ones
 * only when no exact one exists. They take the export from a shared QBComposeSlot, while
 * QBComposeScrollEntry fetches a fresh one. An element whose match is missing or ambiguous keeps
 * the id it had. The last functions find the Compose host views and tell whether an element
 * belongs to them.
 */
#include "screen/compose.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "front/front.h"
#include "front/names.h"
#include "front/screen_key.h"
#include "platform/compose_seam.h"
#include "platform/front_seam.h"
#include "platform/ui_seam.h"
#include "screen/affordances.h"
#include "screen/traversal.h"

namespace {

constexpr const char* kComposeElement = "CMPAccessibilityElement";
constexpr double kSlack = 2;
// Steps allowed above the starting object: with looked running from 0 to 29, backingView examines
// at most 30 objects, so a container chain that loops still ends.
constexpr int kMaxContainers = 29;

// The class is looked up on the first call and that answer is kept for the life of the process.
bool composeClass() {
  static const bool present = QBClassExists(kComposeElement);
  return present;
}

// Accessibility elements are not views themselves, so this climbs their containers to the first
// UIView, from which composeCanvas can walk the superviews.
QBObj backingView(const QBObj& ax) {
  QBObj o = ax;
  for (int looked = 0; o && looked <= kMaxContainers; ++looked) {
    if (QBIsKindOf(o, "UIView")) return o;
    o = QBAccessibilityContainer(o);
  }
  return nullptr;
}

// Returns 0 for a missing, non-numeric, infinite, zero or negative value, so callers need a single
// test against 0.
double positive(const QBJson& x, const char* key) {
  if (!x.is_object() || !x.contains(key) || !x[key].is_number()) return 0;
  double v = x[key].get<double>();
  return std::isfinite(v) && v > 0 ? v : 0;
}

// The element's frame (screen coordinates) in canvas pixels, with the canvas;
// none when the canvas cannot be found or is in no window.
std::optional<QBRect> pixelBox(const QBElement& e, const QBJson& exported) {
  double w = positive(exported, "w"), h = positive(exported, "h");
  if (w <= 0 || h <= 0 || !e.ax()) return std::nullopt;
  double s = 0;
  QBObj canvas = composeCanvas(backingView(e.ax()), w, h, &s);
  if (!canvas || !QBViewWindow(canvas)) return std::nullopt;
  std::optional<QBRect> r = QBRectFromScreenSpace(canvas, e.frame());
  if (!r) return std::nullopt;
  // The converted frame is in the canvas view's points and s is pixels per point. With s = 3, a
  // frame at (10, 20) of 100 x 40 becomes (30, 60) of 300 x 120.
  return QBRect{{r->origin.x * s, r->origin.y * s}, {r->size.width * s, r->size.height * s}};
}

std::string idOf(const QBJson& node) {
  return node.is_object() && node.contains("i") && node["i"].is_string() ? node["i"].get<std::string>() : "";
}

bool isTrue(const QBJson& node, const char* key) {
  if (!node.is_object() || !node.contains(key)) return false;
  const QBJson& v = node[key];
  return v.is_boolean() ? v.get<bool>() : v.is_number() && v.get<double>() != 0;
}

// Whether the entry scrolls on the axis: its "x" (or "y") is a pair whose
// second number is above 0.
bool entryScrolls(const QBJson& entry, const char* axis) {
  if (!entry.contains(axis) || !entry[axis].is_array() || entry[axis].size() != 2 || !entry[axis][1].is_number())
    return false;
  return entry[axis][1].get<double>() > 0;
}

}  // namespace

// Custom elements are excluded, so composeNames does not rename them; inCompose repeats the class
// test without that condition.
bool isComposeElement(const QBElement& e) {
  return composeClass() && e.ax() && !e.custom() && QBIsKindOf(e.ax(), kComposeElement);
}

QBObj composeCanvas(const QBObj& view, double width, double height, double* scale) {
  for (QBObj v = view; v; v = QBSuperview(v)) {
    QBRect b = QBViewBounds(v);
    // Skipping views under one point also keeps the division below away from zero.
    if (b.size.width < 1 || b.size.height < 1) continue;
    double s = width / b.size.width;
    // For an export of 1170 x 2532, a view of 390 x 844 gives s = 3 and 844 * 3 = 2532, a match. A
    // view of 390 x 800 gives 2400, which is 132 off, so the climb goes on.
    if (s > 0.5 && s < 8 && std::fabs(b.size.height * s - height) <= kSlack) {
      if (scale) *scale = s;
      return v;
    }
  }
  return nullptr;
}

// The boxes are one flat array, four numbers per box: left, top, right, bottom. A pixel box at
// (30, 60) of 300 x 120 has edges 30, 60, 330, 180. Against [30, 60, 330, 400] three edges agree,
// so it is near. Against [30, 60, 330, 100] three agree too, but with contained set 180 exceeds
// 102 and it does not count.
QBBoxMatch QBMatchBoxes(const QBJson& boxes, const QBRect& p, bool contained) {
  if (!boxes.is_array()) return QBBoxMatch::none;
  double x = p.origin.x, y = p.origin.y, X = x + p.size.width, Y = y + p.size.height;
  QBBoxMatch best = QBBoxMatch::none;
  for (size_t i = 0; i + 4 <= boxes.size(); i += 4) {
    double b[4];
    bool numbers = true;
    for (size_t k = 0; k < 4; k++) {
      // Once one value is not a number the flag stays false and the rest are not read, since get
      // would throw on a wrong type. The whole box is then skipped.
      numbers = numbers && boxes[i + k].is_number();
      b[k] = numbers ? boxes[i + k].get<double>() : 0;
    }
    if (!numbers) continue;
    int close = (std::fabs(b[0] - x) <= kSlack) + (std::fabs(b[1] - y) <= kSlack) + (std::fabs(b[2] - X) <= kSlack) +
                (std::fabs(b[3] - Y) <= kSlack);
    // An exact box ends the search, while a near one is merely remembered because a later box may
    // still be exact.
    if (close == 4) return QBBoxMatch::exact;
    if (close == 3 && (!contained || (b[0] - kSlack <= x && b[1] - kSlack <= y && X <= b[2] + kSlack &&
                                      Y <= b[3] + kSlack)))
      best = QBBoxMatch::near;
  }
  return best;
}

// Nodes sharing an id count as one. If ids differ, the nodes with a true "s" decide, provided they
// agree: among a, b, b with just the b nodes marked, b wins; with a marked as well, there is no
// answer.
std::optional<QBJson> oneNode(const std::vector<QBJson>& nodes) {
  if (nodes.empty()) return std::nullopt;
  auto sameId = [](const std::vector<QBJson>& list) {
    return std::all_of(list.begin(), list.end(), [&](const QBJson& n) { return idOf(n) == idOf(list.front()); });
  };
  if (sameId(nodes)) return nodes.front();
  std::vector<QBJson> preferred;
  for (const QBJson& n : nodes)
    if (isTrue(n, "s")) preferred.push_back(n);
  if (!preferred.empty() && sameId(preferred)) return preferred.front();
  return std::nullopt;
}

namespace {

const QBJson* fetch(QBComposeSlot& slot) {
  if (!slot.fetched) {
    // Set before the call, so an export that came back empty is not requested again through this
    // slot. The returned pointer refers into the slot and lives no longer than it.
    slot.fetched = true;
    slot.exported = QBComposeElements();
  }
  return slot.exported ? &*slot.exported : nullptr;
}

}  // namespace

// Works in passes: match the whole list, count the ids, then rename. Whether an id is unique can
// be judged only once every match is known, so renaming must not start earlier.
void composeNames(const std::vector<QBElementRef>& list, QBComposeSlot& slot) {
  if (std::none_of(list.begin(), list.end(), [](const QBElementRef& e) { return isComposeElement(*e); })) return;
  const QBJson* x = fetch(slot);
  if (!x || !x->is_object() || !x->contains("n") || !(*x)["n"].is_array()) return;
  if (positive(*x, "w") <= 0 || positive(*x, "h") <= 0) return;
  const QBJson& nodes = (*x)["n"];

  std::vector<std::optional<QBJson>> matches(list.size());
  for (size_t k = 0; k < list.size(); k++) {
    const QBElement& e = *list[k];
    if (!isComposeElement(e)) continue;
    std::optional<QBRect> box = pixelBox(e, *x);
    if (!box) continue;
    std::vector<QBJson> exact, near;
    for (const QBJson& n : nodes) {
      if (!n.is_object() || idOf(n).empty() || !n.contains("b")) continue;
      QBBoxMatch m = QBMatchBoxes(n["b"], *box, true);
      if (m == QBBoxMatch::exact) exact.push_back(n);
      else if (m == QBBoxMatch::near) near.push_back(n);
    }
    matches[k] = oneNode(exact.empty() ? near : exact);
  }
  // Unmatched elements keep their ids, so a matched node may not take one of those. An id matched
  // by two elements is given to neither: if two elements match "row", uses["row"] is 2 and both
  // keep their former ids.
  std::set<std::string> taken;
  std::map<std::string, int> uses;
  for (size_t k = 0; k < list.size(); k++) {
    if (!matches[k]) taken.insert(list[k]->eid());
    else uses[idOf(*matches[k])]++;
  }
  std::vector<std::string> labels;
  for (const QBElementRef& e : list)
    if (auto it = e->candidates().find(3); it != e->candidates().end()) labels.push_back(it->second);
  for (size_t k = 0; k < list.size(); k++) {
    if (!matches[k]) continue;
    const QBJson& m = *matches[k];
    std::string i = idOf(m);
    if (uses[i] >= 2 || taken.count(i)) continue;
    QBElement& e = *list[k];
    // Read before setTier below, because QBComposeOldIds is given the tier the element had before
    // the export's.
    int64_t t0 = e.tier();
    // The export's tier is applied even when the id already agrees and the rest is skipped.
    if (auto t = m.contains("t") ? QBJsonInteger(m["t"]) : std::nullopt) e.setTier(*t);
    if (e.eid() == i) continue;
    // "o" may be absent, an array or a single value; it is brought to an array here.
    QBJson older = !m.contains("o") ? QBJson::array() : m["o"].is_array() ? m["o"] : QBJson::array({m["o"]});
    auto rung3 = e.candidates().find(3);
    std::vector<std::string> olds =
        QBComposeOldIds(i, older, e.eid(), t0, rung3 == e.candidates().end() ? "" : rung3->second, labels);
    // The first old id goes to oldId and the others to olderIds: [a, b, c] gives a and [b, c].
    // Both setters also run for an empty list, clearing what was there.
    e.setOldId(olds.empty() ? std::nullopt : std::optional<std::string>(olds.front()));
    e.setOlderIds(olds.size() < 2 ? std::nullopt : std::optional<std::vector<std::string>>(
                                                        std::vector<std::string>(olds.begin() + 1, olds.end())));
    // Comes last, since QBComposeOldIds above needs the id the element had until now.
    e.setEid(i);
  }
}

std::optional<QBJson> scrollEntry(const QBElement& c, const QBJson& x) {
  if (!x.is_object() || !x.contains("sc") || !x["sc"].is_array() || x["sc"].empty()) return std::nullopt;
  std::optional<QBRect> box = pixelBox(c, x);
  if (!box) return std::nullopt;
  std::vector<QBJson> exact, near;
  for (const QBJson& entry : x["sc"]) {
    if (!entry.is_object() || !entry.contains("b") || !entry["b"].is_array() || entry["b"].size() < 4) continue;
    QBBoxMatch m = QBMatchBoxes(entry["b"], *box, false);
    if (m == QBBoxMatch::exact) exact.push_back(entry);
    else if (m == QBBoxMatch::near) near.push_back(entry);
  }
  std::vector<QBJson> found = exact.empty() ? near : exact;
  // Several candidates are told apart by the axes on which the container can scroll; a lone
  // candidate is accepted without this test.
  if (found.size() >= 2) {
    QBSize content = QBContentSize(c.ax()), visible = QBVisibleSize(c.ax());
    // The content must exceed the visible size by more than one point. Content of 390 x 2000 in
    // 390 x 700 gives across false and down true, so an entry with "x" [0, 780] is dropped and one
    // with "x" [0, 0] and "y" [0, 1300] stays.
    bool across = content.width > visible.width + 1, down = content.height > visible.height + 1;
    std::erase_if(found, [&](const QBJson& entry) {
      return entryScrolls(entry, "x") != across || entryScrolls(entry, "y") != down;
    });
  }
  // Unlike oneNode, two entries with the same id are still ambiguous here.
  if (found.size() != 1) return std::nullopt;
  return found.front();
}

void composeScrollNames(const std::vector<QBElementRef>& scrolls, QBComposeSlot& slot) {
  if (std::none_of(scrolls.begin(), scrolls.end(), [](const QBElementRef& e) { return QBIsComposeScroll(*e); })) return;
  const QBJson* x = fetch(slot);
  if (!x) return;
  std::set<std::string> used;
  for (const QBElementRef& c : scrolls) {
    if (!QBIsComposeScroll(*c)) continue;
    std::optional<QBJson> entry = scrollEntry(*c, *x);
    // Stored before the id checks, so a container keeps its entry even when it cannot take the id;
    // without a match the earlier entry is cleared.
    c->setComposed(entry ? std::make_shared<const QBJson>(*entry) : nullptr);
    if (!entry) continue;
    std::string i = idOf(*entry);
    // The first container to take an id keeps it and later ones go without, whereas composeNames
    // refuses a shared id to both.
    if (i.empty() || used.count(i) || i == c->eid()) continue;
    used.insert(i);
    std::vector<std::string> olds;
    // The id being replaced goes first and so becomes oldId. With id "a" and "o" ["b", "a"], the
    // list is [a, b]: the repeated a is left out.
    if (!c->eid().empty()) olds.push_back(c->eid());
    if (entry->contains("o") && (*entry)["o"].is_array())
      for (const QBJson& o : (*entry)["o"])
        if (o.is_string() && !o.get<std::string>().empty() && o.get<std::string>() != i &&
            std::find(olds.begin(), olds.end(), o.get<std::string>()) == olds.end())
          olds.push_back(o.get<std::string>());
    c->setOldId(olds.empty() ? std::nullopt : std::optional<std::string>(olds.front()));
    c->setOlderIds(olds.size() < 2 ? std::nullopt : std::optional<std::vector<std::string>>(
                                                        std::vector<std::string>(olds.begin() + 1, olds.end())));
    c->setEid(i);
  }
}

bool QBComposeIsPager(const QBJson& entry) {
  if (!entry.is_object() || !entry.contains("p") || !entry.contains("x") || !entry["x"].is_array()) return false;
  const QBJson& p = entry["p"];
  if (p.is_boolean()) return p.get<bool>();
  return p.is_number() && p.get<double>() != 0;
}

bool QBIsComposeScroll(const QBElement& e) { return e.scroll() && e.ax() != nullptr; }

std::optional<QBJson> QBComposeScrollEntry(const QBElement& e) {
  if (!QBIsComposeScroll(e)) return std::nullopt;
  std::optional<QBJson> x = QBComposeElements();
  if (!x) return std::nullopt;
  return scrollEntry(e, *x);
}

std::vector<QBObj> composeHosts(const QBScreen& s) {
  std::vector<QBObj> hosts;
  // Without the host class there can be no hosts, which saves walking the view tree.
  if (!QBClassExists(QBComposeHostClassName)) return hosts;
  QBObj root = s.root();
  if (!root) root = QBFrontRoot();
  if (!root) return hosts;
  QBViewWalk(root, [&](const QBObj& v) {
    if (QBViewWindow(v) && QBIsComposeHost(v)) hosts.push_back(v);
  });
  return hosts;
}

// Without hosts the answer is false even for an element of the Compose class. Otherwise the class
// settles it, or else the superviews, which also catches ordinary views placed inside a host.
bool inCompose(const QBElement& e, const std::vector<QBObj>& hosts) {
  if (hosts.empty()) return false;
  if (composeClass() && e.ax() && QBIsKindOf(e.ax(), kComposeElement)) return true;
  for (QBObj v = e.view(); v; v = QBSuperview(v))
    if (std::find(hosts.begin(), hosts.end(), v) != hosts.end()) return true;
  return false;
}
