/*
 * Turns a pager by trying one means after another and reports what came of it. QBPageTurn notes
 * the page and offset, swipes and waits for rest; a plain pager whose page number has not changed
 * then gets the next means, while a page controller gets the swipe alone. waitStill samples from
 * the worker and sleeps between looks, which leaves the main thread free to run the animation. The
 * outcome is told by the page and offset read back at the end, so "ok" is true even when the pager
 * stayed put.
 */
#include "actions/paging.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "actions/touch.h"
#include "core/bridge.h"
#include "core/env.h"
#include "platform/front_seam.h"
#include "platform/ui_seam.h"
#include "screen/traversal.h"

namespace {

constexpr double kSampleMs = 16, kGraceMs = 400, kCeilingMs = 2500;
constexpr double kSwipeShare = 0.75;

double nowMs() { return QBUptimeMs(); }

// A value the main thread computed, or none when it did not answer.
template <class T, class F>
std::optional<T> onMain(F&& f) {
  // Shared so that a block running after the wait has ended still writes to live storage. For the
  // same reason f is copied into the block, and callers capture by value.
  auto out = std::make_shared<std::optional<T>>();
  QBOnMain([out, f]() -> std::optional<QBJson> {
    *out = f();
    return std::nullopt;
  });
  return *out;
}

QBJson pageJson(int64_t p) { return p == QBNotFound ? QBJson(nullptr) : QBJson(p); }

}  // namespace

bool waitStill(const std::shared_ptr<QBPager>& pager, const QBPoint& start) {
  double t0 = nowMs();
  auto before = onMain<QBObj>([pager] { return pager->shown(); });
  if (nowMs() - t0 >= kCeilingMs) return false;
  QBObj shownBefore = before.value_or(nullptr);
  struct Sample {
    QBPoint offset;
    bool busy, changed;
  };
  bool moved = false;
  int still = 0;
  QBPoint previous = start;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(kSampleMs));
    auto s = onMain<Sample>([pager, shownBefore] {
      const QBObj& sv = pager->scrollView();
      return Sample{QBContentOffset(sv), QBIsDragging(sv) || QBIsDecelerating(sv), pager->shown() != shownBefore};
    });
    if (!s) return moved;
    bool atStart = s->offset.x == start.x && s->offset.y == start.y;
    // Once set, moved stays set. A change of shown() counts too, since a page controller that
    // recentres can come to rest at the offset it started from.
    moved = !atStart || moved || s->changed;
    if (s->offset.x == previous.x && s->offset.y == previous.y && !s->busy) {
      // Two matching samples are counted and the third returns, about 48 ms of rest at 16 ms a
      // sample. Dragging or decelerating resets the count even if the offset is unchanged.
      if (still >= 2) {
        if (moved) return true;
        // At rest but unmoved may mean the animation has not begun yet, so it gets 400 ms before
        // the answer is no.
        if (nowMs() - t0 > kGraceMs) return false;
      }
      still++;
    } else {
      still = 0;
    }
    previous = s->offset;
    if (nowMs() - t0 >= kCeilingMs) return moved;
  }
}

std::optional<std::string> swipeTurn(const std::shared_ptr<QBPager>& pager, bool forward) {
  struct Swipe {
    QBPoint start, end;
    QBObj window;
  };
  auto swipe = onMain<Swipe>([pager, forward] {
    const QBObj& sv = pager->scrollView();
    QBObj window = QBViewWindow(sv);
    QBRect r = QBConvertRectToWindow(sv, QBViewBounds(sv));
    if (window) {
      // Keeps the swipe on the part inside the window; an overlap 1 point wide or less leaves the
      // full bounds in use.
      QBRect i = QBRectIntersection(r, QBViewBounds(window));
      if (!QBRectIsNull(i) && i.size.width > 1) r = i;
    }
    double d = kSwipeShare * r.size.width;
    // For a width of 400 from x 0, a forward swipe covers 300 points, from 350 to 50; a backward
    // one runs from 50 to 350.
    QBPoint start{QBRectGetMidX(r) + (forward ? d : -d) * 0.5, QBRectGetMidY(r)};
    QBPoint end{start.x + (forward ? -d : d), start.y};
    return Swipe{start, end, window};
  });
  if (!swipe) return "the main thread did not answer in 10 s";
  QBJson press = QBTouchPress(swipe->end, "pager", std::nullopt, swipe->window, swipe->start.x, swipe->start.y, 0);
  if (press.value("ok", false) == true) return std::nullopt;
  return press.value("error", std::string("the swipe could not be made"));
}

QBJson QBPageTurn(const std::shared_ptr<QBPager>& pager, bool forward, const QBJson& skeleton) {
  struct Start {
    int64_t page;
    bool edge;
    QBPoint offset;
  };
  Start start = onMain<Start>([pager, forward] {
    return Start{pager->page(), pager->edge(forward), QBContentOffset(pager->scrollView())};
  }).value_or(Start{QBNotFound, false, {}});
  std::optional<std::string> swipeFailed;
  if (!start.edge) {
    swipeFailed = swipeTurn(pager, forward);
    waitStill(pager, start.offset);
    if (!pager->isPageController()) {
      struct After {
        int64_t page;
        QBPoint offset;
        bool ax;
      };
      auto after = onMain<After>([pager, forward, before = start.page] {
        int64_t p = pager->page();
        // The swipe has already turned the page; an accessibility turn on top of it would go one
        // page too far.
        if (p != QBNotFound && p != before) return After{p, {}, false};
        QBPoint off = QBContentOffset(pager->scrollView());
        return After{p, off, pager->accessibilityTurn(forward)};
      });
      int64_t a = after ? after->page : QBNotFound;
      if (a == QBNotFound || a == start.page) {
        // An accepted accessibility turn counts only if the pager then moves; otherwise the offset
        // change follows.
        bool done = after && after->ax && waitStill(pager, after->offset);
        if (!done) {
          auto off = onMain<QBPoint>([pager, forward] {
            QBPoint o = QBContentOffset(pager->scrollView());
            pager->offsetTurn(forward);
            return o;
          });
          if (off) waitStill(pager, *off);
        }
      }
    }
  }
  std::optional<QBJson> reply = QBOnMain([pager, forward, skeleton, start, swipeFailed]() -> std::optional<QBJson> {
    QBJson r = skeleton;
    int64_t now = pager->page();
    r["ok"] = true;
    r["via"] = "page";
    r["page"] = QBJson::array({pageJson(start.page), pageJson(now)});
    r["at_edge"] = pager->edge(forward);
    // What the content moved: a plain pager's offset; a page controller
    // recentres its scroll view after each turn, so there it is the pages.
    if (!pager->isPageController()) {
      // Points times scale gives pixels: 390 points at scale 3 are 1170. llround has no defined
      // result for infinity or NaN, hence the test.
      double dx = QBContentOffset(pager->scrollView()).x - start.offset.x;
      r["moved"] = QBJson::array({std::llround(std::isfinite(dx) ? dx * QBScale() : 0), 0});
    } else if (start.page != QBNotFound && now != QBNotFound) {
      r["moved"] = QBJson::array({std::llround(double(now - start.page) * pager->pageWidth() * QBScale()), 0});
    }
    // A swipe that could not be made is said, when nothing else moved the pager.
    bool unmoved = start.page == now && QBContentOffset(pager->scrollView()).x == start.offset.x;
    if (swipeFailed && unmoved) r["detail"] = *swipeFailed;
    return r;
  });
  return reply.value_or(QBJson{{"ok", false}, {"error", "the main thread did not answer in 10 s"}});
}
