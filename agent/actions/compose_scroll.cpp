/*
 * Moves a Compose container by setting its node's offset in steps, or turns a page by an
 * accessibility scroll with a swipe as the second try, and reports how far the content went. Both
 * commands follow one cycle: a main-thread turn notes the starting offset and acts,
 * composeWaitStill samples until things rest, and a further main-thread turn measures. The start
 * has to be read before the action, because movement is judged against it. Values pass between the
 * turns in shared structs.
 */
#include "actions/compose_scroll.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>
#include <unordered_set>

#include "actions/touch.h"
#include "core/bridge.h"
#include "core/env.h"
#include "platform/compose_seam.h"
#include "platform/front_seam.h"
#include "platform/ui_seam.h"
#include "screen/compose.h"
#include "screen/traversal.h"

namespace {

constexpr int kMaxDepth = 30;
constexpr size_t kMaxFrames = 400;
constexpr int kMaxSteps = 200;
constexpr int kStillSamples = 6;
constexpr auto kSample = std::chrono::milliseconds(30);
// Stands for "no number given": intOr returns it for a missing key or a value that is no integer,
// and pageValue turns it into null in the reply.
constexpr int64_t kUnknown = std::numeric_limits<int64_t>::max();
constexpr int64_t kScrollRight = 1, kScrollLeft = 2;

// For example 10.3 doubles to 20.6, rounds to 21 and gives 10.5, while 10.2 gives 10.
double halfPoint(double v) { return std::round(v * 2) / 2; }  // std::round: halves away from zero

int64_t intOr(const std::optional<QBJson>& entry, const char* key) {
  if (!entry || !entry->is_object() || !entry->contains(key)) return kUnknown;
  return QBJsonInteger((*entry)[key]).value_or(kUnknown);
}

QBJson pageValue(int64_t page) { return page == kUnknown ? QBJson(nullptr) : QBJson(page); }

long pixels(double points, double scale) {
  double v = points * scale;
  // Rounding a NaN or an infinity to a long has no defined result, so those count as 0.
  return std::isfinite(v) ? std::lround(v) : 0;
}

// Runs the block on the main thread; false with the bridge's reply in
// refusal when the main thread did not run it (timeout or exception).
template <class F>
bool onMain(F block, QBJson& refusal) {
  std::optional<QBJson> r = QBOnMain([block]() -> std::optional<QBJson> {
    block();
    return std::nullopt;
  });
  if (!r) return true;
  refusal = *r;
  return false;
}

}  // namespace

void framesUnder(const QBObj& node, QBFrameMap& map, int depth) {
  // The size is tested only on entry, so one parent with many children can still carry the map
  // past the limit.
  if (!node || depth > kMaxDepth || map.size() > kMaxFrames) return;
  for (const QBObj& o : QBAccessibilityElements(node).value_or(std::vector<QBObj>())) {
    if (!o) continue;
    if (QBIsAccessibilityElement(o)) {
      // A node reached by two paths is kept once, with its first frame. An accessibility element
      // is a leaf here; only containers are searched further down.
      if (std::none_of(map.begin(), map.end(), [&](const auto& kv) { return kv.first == o; }))
        map.emplace_back(o, QBAccessibilityFrame(o));
    } else {
      framesUnder(o, map, depth + 1);
    }
  }
}

std::string composeSignature(const QBObj&, const QBFrameMap& map, const QBPoint& offset) {
  std::string inner;
  char buf[96];
  for (const auto& [o, f] : map) {
    // The node's address is part of the signature, so another node at the same place counts as a
    // change. Rounding to a tenth of a point lets smaller jitter pass as rest.
    std::snprintf(buf, sizeof buf, "%p%.1f,%.1f;", static_cast<const void*>(o.get()), f.origin.x, f.origin.y);
    inner += buf;
  }
  std::snprintf(buf, sizeof buf, "%.2f,%.2f|", offset.x, offset.y);
  return buf + inner;
}

bool composeWaitStill(const QBObj& node, const QBPoint& start, double graceMs, double limitMs) {
  const double t0 = QBUptimeMs();
  if (limitMs <= 0) return false;
  bool moved = false;
  int still = 0;
  std::string previous;
  bool havePrevious = false;
  for (;;) {
    std::this_thread::sleep_for(kSample);
    // Each sample has its own shared storage, so the block never writes into this function's
    // stack.
    auto sample = std::make_shared<std::pair<QBPoint, std::string>>();
    QBJson refusal;
    bool got = onMain(
        [node, sample] {
          QBFrameMap map;
          framesUnder(node, map, 0);
          sample->first = QBNodeOffset(node);
          sample->second = composeSignature(node, map, sample->first);
        },
        refusal);
    if (!got) return moved;
    // Only the offset decides whether the container moved. Inner frames that change merely put off
    // the moment of rest.
    if (sample->first.x != start.x || sample->first.y != start.y) moved = true;
    // The first sample has nothing to be compared with, so six still intervals take seven samples,
    // at least 210 ms.
    still = havePrevious && sample->second == previous ? still + 1 : 0;
    previous = sample->second;
    havePrevious = true;
    double elapsed = QBUptimeMs() - t0;
    // Rest after a movement ends the wait at once. Rest without one counts only after the grace
    // time, since the movement may not have begun yet.
    if (still >= kStillSamples) {
      if (moved) return true;
      if (elapsed > graceMs) return false;
    }
    // Content that never rests, such as a running animation, ends here with what was seen so far.
    if (elapsed >= limitMs) return moved;
  }
}

std::optional<QBDisplacement> sharedDisplacement(const QBFrameMap& before, const QBFrameMap& after,
                                                 const QBRect& frame) {
  struct Count {
    QBDisplacement d;
    int n;
  };
  std::vector<Count> counted;
  for (const auto& entry : before) {
    const auto& o = entry.first;
    const auto& b = entry.second;
    auto it = std::find_if(after.begin(), after.end(), [&](const auto& kv) { return kv.first == o; });
    if (it == after.end() || !QBRectIntersectsRect(b, frame) || !QBRectIntersectsRect(it->second, frame)) continue;
    // Before minus after gives the sign of an offset change: a node going from y 500 to y 380
    // means the content scrolled by +120.
    QBPoint real{b.origin.x - it->second.origin.x, b.origin.y - it->second.origin.y};
    QBPoint d{halfPoint(real.x), halfPoint(real.y)};
    // Nodes vote by rounded displacement. Three nodes that moved 119.8, 120.1 and 120 all vote for
    // 120 and outvote a pinned header at 0; the real value kept is 119.8, from the first of them.
    auto c = std::find_if(counted.begin(), counted.end(),
                          [&](const Count& k) { return k.d.counted.x == d.x && k.d.counted.y == d.y; });
    if (c == counted.end()) counted.push_back({{d, real}, 1});
    else c->n++;
  }
  if (counted.empty()) return std::nullopt;
  auto best = counted.begin();
  // The strict comparison gives a tie to the displacement that was met first.
  for (auto it = counted.begin(); it != counted.end(); ++it)
    if (it->n > best->n) best = it;
  return best->d;
}

bool composeEdge(const std::optional<QBJson>& entry, const QBObj& node, bool forward) {
  int64_t pg = intOr(entry, "pg"), n = intOr(entry, "n");
  // Pages count from 0: with n 5, page 4 is the last. Page numbers that show no edge do not settle
  // the matter; the offset test below still runs.
  if (pg != kUnknown) {
    if (!forward && pg < 1) return true;
    if (forward && n != kUnknown && pg >= n - 1) return true;
  }
  QBPoint o = QBNodeOffset(node);
  QBSize content = QBContentSize(node), visible = QBVisibleSize(node);
  return forward ? o.x >= content.width - visible.width - 0.5 : o.x <= 0.5;
}

QBJson QBComposeScrollBy(const QBElementRef& e, const QBJson& skeleton, double dx, double dy) {
  const QBObj node = e->ax();
  const double s = QBScale() > 0 ? QBScale() : 1;
  QBJson refusal;
  auto visible = std::make_shared<QBSize>();
  if (!onMain([node, visible] { *visible = QBVisibleSize(node); }, refusal)) return refusal;
  // A step covers at most 80% of the visible size, so some nodes stay in view for the before and
  // after maps to share. With 800 points visible, 2000 points go as 640, 640, 640 and 80. The
  // floor of 1 keeps the steps from being zero when the size is.
  const double maxX = std::max(0.8 * visible->width, 1.0), maxY = std::max(0.8 * visible->height, 1.0);
  double rx = dx / s, ry = dy / s, tx = 0, ty = 0;
  bool stepped = false;
  for (int step = 0; step < kMaxSteps && (std::fabs(rx) >= 0.5 || std::fabs(ry) >= 0.5); step++) {
    stepped = true;
    const double sx = std::clamp(rx, -maxX, maxX), sy = std::clamp(ry, -maxY, maxY);
    const QBRect frame = e->frame();
    struct Step {
      QBPoint start;
      QBFrameMap before;
      bool edge = false;
      QBDisplacement movement;
    };
    auto st = std::make_shared<Step>();
    if (!onMain(
            [node, st, sx, sy] {
              st->start = QBNodeOffset(node);
              framesUnder(node, st->before, 0);
              QBAppCall([&] {
                QBSetNodeOffset(node, {st->start.x + sx, st->start.y + sy});
                return 0;
              });
            },
            refusal))
      return refusal;
    // The result is not needed: the next turn measures the movement itself.
    composeWaitStill(node, st->start, 300, 2000);
    if (!onMain(
            [node, st, sx, sy, frame] {
              QBPoint o = QBNodeOffset(node);
              QBSize c = QBContentSize(node), v = QBVisibleSize(node);
              // An edge counts only in the direction asked for, so a scroll down from the very top
              // is not stopped by the top. An edge on either axis ends the loop for both.
              st->edge = (sx > 0 && o.x >= c.width - v.width - 0.5) || (sx < 0 && o.x <= 0.5) ||
                         (sy > 0 && o.y >= c.height - v.height - 0.5) || (sy < 0 && o.y <= 0.5);
              QBFrameMap after;
              framesUnder(node, after, 0);
              QBPoint byOffset{o.x - st->start.x, o.y - st->start.y};
              // With no node visible in both maps, the change of the offset stands in for the
              // content's movement.
              st->movement = sharedDisplacement(st->before, after, frame).value_or(QBDisplacement{byOffset, byOffset});
              st->before.clear();  // the nodes are let go on the main thread
            },
            refusal))
      return refusal;
    // Half points only decide whether the step moved; summing them would
    // add each step's rounding to the distance reported.
    tx += st->movement.real.x;
    ty += st->movement.real.y;
    const QBPoint& counted = st->movement.counted;
    if (st->edge || (std::fabs(counted.x) < 0.5 && std::fabs(counted.y) < 0.5)) break;
    // What remains shrinks by the distance asked for, not by the distance measured, so a container
    // that snaps elsewhere is not chased; the measured sum goes into the reply.
    rx -= sx;
    ry -= sy;
  }
  QBJson r = skeleton.is_object() ? skeleton : QBJson::object();
  r["ok"] = true;
  r["via"] = "setContentOffset";
  r["moved"] = QBJson::array({pixels(tx, s), pixels(ty, s)});
  // A distance too small for a step moved nothing and met no edge.
  if (stepped && std::fabs(tx) < 0.5 && std::fabs(ty) < 0.5) r["at_edge"] = true;
  return r;
}

QBJson QBComposePageTurn(const QBElementRef& e, bool forward, const QBJson& skeleton) {
  const QBObj node = e->ax();
  struct Turn {
    std::optional<QBJson> entry;
    int64_t before = kUnknown;
    bool atEdge = false, scrolled = false;
    QBPoint start;
    QBRect rect;
    QBObj window;
  };
  auto t = std::make_shared<Turn>();
  QBJson refusal;
  if (!onMain(
          [e, node, t, forward] {
            // The current entry is preferred, and the one stored with the element serves when
            // there is none.
            t->entry = QBComposeScrollEntry(*e);
            if (!t->entry && e->composed()) t->entry = *e->composed();
            t->before = intOr(t->entry, "pg");
            t->atEdge = composeEdge(t->entry, node, forward);
            t->start = QBNodeOffset(node);
            t->rect = e->frame();
            QBObj view = e->view();
            t->window = view ? QBViewWindow(view) : nullptr;
            // At an edge neither the scroll nor the swipe is tried, and the reply only reports the
            // state. Forward asks for a scroll to the left because the content moves left to bring
            // in the next page.
            if (!t->atEdge)
              t->scrolled = QBAppCall([&] { return QBAccessibilityScroll(node, forward ? kScrollLeft : kScrollRight); });
          },
          refusal))
    return refusal;
  // A scroll that was accepted is not enough: unless the offset changed as well, the swipe
  // follows.
  bool moved = t->scrolled && composeWaitStill(node, t->start, 400, 2500);
  if (!t->atEdge && !moved) {
    QBRect r = t->rect;
    if (t->window) {
      // A pager can reach beyond its window, so the swipe is laid out on the part inside it. If
      // that part is empty or at most a point wide, the whole frame is used.
      QBRect shown = QBRectIntersection(r, QBConvertRectToScreen(t->window, QBViewBounds(t->window)));
      if (!QBRectIsNull(shown) && shown.size.width > 1) r = shown;
    }
    // For a width of 400 with its middle at 200 the swipe is 300 long: forward goes from 350 to
    // 50, back from 50 to 350.
    const double d = 0.75 * r.size.width, midX = QBRectGetMidX(r), midY = QBRectGetMidY(r);
    QBPoint from{forward ? midX + d * 0.5 : midX - d * 0.5, midY};
    QBPoint to{forward ? from.x - d : from.x + d, midY};
    // The start is read again so that the wait and the reported movement count from just before
    // the swipe.
    if (!onMain([node, t] { t->start = QBNodeOffset(node); }, refusal)) return refusal;
    if (t->window) {
      from = QBConvertPointFromScreen(t->window, from);
      to = QBConvertPointFromScreen(t->window, to);
    }
    QBTouchPress(to, e->eid().empty() ? "pager" : e->eid(), std::nullopt, t->window, from.x, from.y, 0);
    composeWaitStill(node, t->start, 400, 2500);
  }
  auto reply = std::make_shared<QBJson>(skeleton.is_object() ? skeleton : QBJson::object());
  if (!onMain(
          [e, node, t, forward, reply] {
            // There is no stored entry to fall back on here, since it would give the old page as
            // the new one; a missing entry makes the page after the turn null.
            std::optional<QBJson> now = QBComposeScrollEntry(*e);
            QBPoint o = QBNodeOffset(node);
            (*reply)["ok"] = true;
            (*reply)["via"] = "page";
            (*reply)["page"] = QBJson::array({pageValue(t->before), pageValue(intOr(now, "pg"))});
            (*reply)["at_edge"] = composeEdge(now, node, forward);
            (*reply)["moved"] = QBJson::array({pixels(o.x - t->start.x, QBScale()), 0});
          },
          refusal))
    return refusal;
  return *reply;
}
