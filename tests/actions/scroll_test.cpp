// "scroll" read back against the stand-in's real offsets: distances clamped
// by the agent (also for a view that clamps its own offsets), refusals, and
// page turns of pagers that take the swipe, ignore it, ignore both the swipe
// and the accessibility scroll, and of a page view controller.
#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

#include <atomic>

#include <cmath>
#include <string>

#include "core/bridge.h"
#include "screen/pager.h"
#include "screen/traversal.h"
#include "sim/ui/events.h"
#include "support/child.h"
#include "core/dispatcher.h"
#include "support/dispatch.h"
#include "target/stage.h"

namespace {

using namespace qbstage;
using sim::Point;
using sim::Value;

void classes() {
  static bool made = false;
  if (made) return;
  made = true;
  // A scroll view that holds its own offsets within 0...200 points down.
  method("ScrollProbe.Clamping", "UIScrollView", "setContentOffset:animated:", "v@:{CGPoint=dd}B",
         [](const Id& self, const sim::Args& a) -> Value {
           Point p = a[0].asPoint();
           p.y = std::clamp(p.y, 0.0, 200.0);
           return sim::sendSuper(self, sim::classNamed("ScrollProbe.Clamping"), "setContentOffset:animated:", {p, a[1]});
         });
  // A pager that declines the accessibility scroll.
  method("ScrollProbe.Deaf", "UIScrollView", "accessibilityScroll:", "B@:q",
         [](const Id&, const sim::Args&) -> Value { return false; });
}

Id pagesOf(const Id& pvc) { return send(pvc, "viewControllers").asObjects().front(); }

struct ScrollStage : Stage {
  Id feed, clamped, strip, deafStrip, stuckStrip;
  Id scroller(const char* ident, const sim::Rect& r, sim::Size content, const char* className = "UIScrollView") {
    Id s = view(root, r, className);
    send(s, "setAccessibilityIdentifier:", {ident});
    send(s, "setContentInsetAdjustmentBehavior:", {int64_t(2)});
    send(s, "setContentSize:", {content});
    return s;
  }
  Id pager(const char* ident, double y, const char* className = "UIScrollView") {
    Id s = scroller(ident, rectMake(0, y, 390, 100), {390 * 4, 100}, className);
    send(s, "setPagingEnabled:", {true});
    return s;
  }
  ScrollStage() {
    classes();
    feed = scroller("feed", rectMake(0, 60, 390, 400), {390, 1400});
    clamped = scroller("clamped", rectMake(0, 470, 390, 100), {390, 1000}, "ScrollProbe.Clamping");
    strip = pager("strip", 580);
    // Ignores the swipe (its pan is off) but answers the accessibility scroll.
    deafStrip = pager("strip.noswipe", 690);
    send(send(deafStrip, "panGestureRecognizer").asObject(), "setEnabled:", {false});
    // Ignores both: only the animated offset moves it.
    stuckStrip = pager("strip.stuck", 790 - 10, "ScrollProbe.Deaf");
    send(send(stuckStrip, "panGestureRecognizer").asObject(), "setEnabled:", {false});
    sim::ui::layoutNow();
    runUntilSettled();
  }
};

double offsetY(const Id& s) { return send(s, "contentOffset").asPoint().y; }
double offsetX(const Id& s) { return send(s, "contentOffset").asPoint().x; }

TEST(Scroll, MovesByPixelsClampedAndReadBack) {
  ScrollStage st;
  double s = QBOnMain([] { return std::optional<QBJson>(QBScale()); })->get<double>();
  const char* const kSyntax = "scroll needs [<id>] <dx> <dy>, in pixels";
  const struct {
    std::string command;
    Id view;
    QBJson moved;       // null for a refusal
    bool atEdge;
    double y;           // the view's offset afterwards, points
    const char* error;  // for a refusal
  } cases[] = {
      {"scroll feed 0 " + std::to_string(int(100 * s)), st.feed, {0, 100 * s}, false, 100, ""},
      // Only 900 more points of content: the real distance.
      {"scroll feed 0 30000", st.feed, {0, 900 * s}, false, 1000, ""},
      {"scroll feed 0 3", st.feed, {0, 0}, true, 1000, ""},
      {"scroll feed 0 -99999.5", st.feed, {0, -1000 * s}, false, 0, ""},
      {"scroll mode=pixels feed 0 1.5", st.feed, {0, 2}, false, 0.5, ""},
      // The view clamps its own offset further than the content: read back.
      {"scroll clamped 0 3000", st.clamped, {0, 200 * s}, false, 200, ""},
      {"scroll 10", st.feed, nullptr, false, 0.5, kSyntax},
      {"scroll feed 10px 0", st.feed, nullptr, false, 0.5, kSyntax},
      {"scroll feed 0 nan", st.feed, nullptr, false, 0.5, kSyntax},
      {"scroll feed inf 0", st.feed, nullptr, false, 0.5, kSyntax},
      {"scroll feed 0 1e999", st.feed, nullptr, false, 0.5, kSyntax},
      {"scroll feed 0 1e3", st.feed, nullptr, false, 0.5, kSyntax},
      {"scroll feed 0 " + std::string(400, '9'), st.feed, nullptr, false, 0.5, kSyntax},
      {"scroll nobody 0 10", st.feed, nullptr, false, 0.5, "no element matches 'nobody' (ids are this agent's own, 0.177.0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    QBJson r = qbtest::dispatch(c.command);
    if (c.moved.is_null()) {
      EXPECT_EQ(r["ok"], false) << r.dump();
      EXPECT_EQ(r["error"], c.error) << r.dump();
    } else {
      EXPECT_EQ(r["ok"], true) << r.dump();
      EXPECT_EQ(r["via"], "setContentOffset") << r.dump();
      EXPECT_EQ(r["moved"], c.moved) << r.dump();
      EXPECT_EQ(r.contains("at_edge"), c.atEdge) << r.dump();
    }
    EXPECT_DOUBLE_EQ(offsetY(c.view), c.y);
  }
  // 0 0 takes the screen's largest container and reports the edge.
  QBJson r = qbtest::dispatch("scroll 0 0");
  EXPECT_EQ(r["container"], "feed") << r.dump();
  EXPECT_EQ(r["moved"], (QBJson{0, 0}));
  EXPECT_EQ(r["at_edge"], true);
  // Nothing scrollable holds an element outside every container.
  send(st.button(st.root, "Lone", rectMake(0, 20, 100, 30)), "setAccessibilityIdentifier:", {"lone"});
  sim::ui::layoutNow();
  r = qbtest::dispatch("scroll lone 0 10");
  EXPECT_EQ(r["error"], "nothing scrollable holds 'lone'") << r.dump();
}

// Each pager is turned forward from its first page; its offset is read back.
TEST(Scroll, TurnsPagersByTheFirstMeansThatMovesThem) {
  ScrollStage st;
  double s = QBOnMain([] { return std::optional<QBJson>(QBScale()); })->get<double>();
  const struct {
    const char* command;
    Id view;
    QBJson page;
    double x;
    bool swiped;  // the pager's own pan moved it
  } cases[] = {
      {"scroll strip 300 0", st.strip, {0, 1}, 390, true},
      {"scroll strip.noswipe 300 0", st.deafStrip, {0, 1}, 390, false},
      {"scroll strip.stuck 300 0", st.stuckStrip, {0, 1}, 390, false},
      {"scroll strip -300 0", st.strip, {1, 0}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    sim::ui::clearEventLog();
    QBJson r = qbtest::dispatch(c.command);
    bool panned = false;
    for (const auto& e : sim::ui::eventLog())
      panned = panned || (e.kind == sim::ui::EventRecord::Kind::gesture && e.className == "UIPanGestureRecognizer");
    EXPECT_EQ(panned, c.swiped);
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["via"], "page") << r.dump();
    EXPECT_EQ(r["page"], c.page) << r.dump();
    int64_t dir = c.page[1].get<int64_t>() - c.page[0].get<int64_t>();
    EXPECT_EQ(r["moved"], (QBJson{std::llround(dir * 390 * s), 0})) << r.dump();
    EXPECT_EQ(r["at_edge"], c.page[1] == 0) << r.dump();
    EXPECT_FALSE(r.contains("detail")) << r.dump();
    EXPECT_DOUBLE_EQ(offsetX(c.view), c.x);
  }
  // On the last page nothing is tried.
  send(st.strip, "setContentOffset:", {Point{390 * 3, 0}});
  QBJson r = qbtest::dispatch("scroll strip 300 0");
  EXPECT_EQ(r["page"], (QBJson{3, 3})) << r.dump();
  EXPECT_EQ(r["moved"], (QBJson{0, 0}));
  EXPECT_EQ(r["at_edge"], true);
  EXPECT_DOUBLE_EQ(offsetX(st.strip), 390 * 3);
  // By pixels the pager's offset moves like any other.
  r = qbtest::dispatch("scroll mode=pixels strip -30 0");
  EXPECT_EQ(r["via"], "setContentOffset") << r.dump();
  EXPECT_DOUBLE_EQ(offsetX(st.strip), 390 * 3 - 30 / s);
  // After such a nudge a page turn says what the content moved, read from
  // the offset, not a whole page computed from the page numbers.
  double from = offsetX(st.strip);
  r = qbtest::dispatch("scroll strip -300 0");
  EXPECT_EQ(r["page"], (QBJson{3, 2})) << r.dump();
  EXPECT_EQ(r["moved"], (QBJson{std::llround((offsetX(st.strip) - from) * s), 0})) << r.dump();
  EXPECT_NE(r["moved"][0], std::llround(-390 * s)) << r.dump();
}

// Page turns sent at once turn one page each, one after the other.
TEST(Scroll, PageTurnsAtOnceTurnOnePageEach) {
  ScrollStage st;
  std::vector<QBJson> replies(3);
  std::atomic<int> done{0};
  std::vector<std::thread> turns;
  for (int i = 0; i < 3; i++)
    turns.emplace_back([&, i] {
      replies[size_t(i)] = *QBDispatch("scroll strip 300 0");
      done++;
    });
  sim::runLoopUntil([&] { return done == 3; }, 30);
  for (std::thread& t : turns) t.join();
  std::vector<QBJson> pages;
  for (const QBJson& r : replies) {
    EXPECT_EQ(r["ok"], true) << r.dump();
    pages.push_back(r["page"]);
  }
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, (std::vector<QBJson>{{0, 1}, {1, 2}, {2, 3}}));
  EXPECT_DOUBLE_EQ(offsetX(st.strip), 390 * 3);
}

// Page numbers, counts and edges of plain pagers; an unknown page leaves
// the neighbour where the offset is.
TEST(Scroll, PlainPagerQueries) {
  ScrollStage st;
  // The reading marks pagers with their page count and page; plain lists not.
  send(st.strip, "setContentOffset:", {Point{390 * 2, 0}});
  QBJson read = qbtest::dispatch("affordances");
  int seen = 0;
  for (const QBJson& a : read["affordances"]) {
    std::string id = a.value("id", "");
    SCOPED_TRACE(id);
    if (id == "strip") {
      seen++;
      EXPECT_EQ(a["pager"], true);
      EXPECT_EQ(a["pages"], 4);
      EXPECT_EQ(a["page"], 2);
    } else if (id == "feed") {
      seen++;
      EXPECT_FALSE(a.contains("pager")) << a.dump();
    }
  }
  EXPECT_EQ(seen, 2) << read.dump();
  auto p = QBPager::pagerFor(st.strip);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->count(), 4);
  const struct {
    double x;
    int64_t page;
    bool forwardEdge, backEdge;
  } cases[] = {{0, 0, false, true}, {585, 2, false, false}, {-100, 0, false, true}, {1170, 3, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    send(st.strip, "setContentOffset:", {Point{c.x, 0}});
    EXPECT_EQ(p->page(), c.page);
    EXPECT_EQ(p->edge(true), c.forwardEdge);
    EXPECT_EQ(p->edge(false), c.backEdge);
  }
  send(st.strip, "setContentOffset:", {Point{1e300, 0}});
  EXPECT_EQ(p->page(), QBNotFound);
  EXPECT_EQ(p->neighbour(true).x, 1e300);
  // As wide as its content: no pager; 1.5 points wider: a pager.
  send(st.strip, "setContentSize:", {sim::Size{391, 100}});
  EXPECT_FALSE(QBIsPager(st.strip));
  send(st.strip, "setContentSize:", {sim::Size{391.5, 100}});
  EXPECT_TRUE(QBIsPager(st.strip));
}

// A page view controller of four pages as the window's root.
std::vector<Id> gPages;

struct PagesStage : Stage {
  Id pvc, sv;
  PagesStage() {
    classes();
    method("ScrollProbe.Pages", "NSObject", "pageViewController:viewControllerAfterViewController:", "@@:@@",
           [](const Id&, const sim::Args& a) -> Value {
             auto it = std::find(gPages.begin(), gPages.end(), a[1].asObject());
             return it == gPages.end() || it + 1 == gPages.end() ? Value() : Value(*(it + 1));
           });
    method("ScrollProbe.Pages", "NSObject", "pageViewController:viewControllerBeforeViewController:", "@@:@@",
           [](const Id&, const sim::Args& a) -> Value {
             auto it = std::find(gPages.begin(), gPages.end(), a[1].asObject());
             return it == gPages.end() || it == gPages.begin() ? Value() : Value(*(it - 1));
           });
    gPages.clear();
    for (int i = 0; i < 4; i++) gPages.push_back(sim::ui::create("UIViewController"));
    pvc = send(sim::makeObject("UIPageViewController"), "initWithTransitionStyle:navigationOrientation:options:",
               {int64_t(1), int64_t(0), Value()})
              .asObject();
    static Id source = sim::makeObject("ScrollProbe.Pages");
    send(pvc, "setDataSource:", {source});
    send(pvc, "setViewControllers:direction:animated:completion:", {sim::List{gPages[0]}, int64_t(0), false, Value()});
    send(window, "setRootViewController:", {pvc});
    sim::ui::layoutNow();
    runUntilSettled();
    sv = send(pvc, "_scrollView").asObject();
  }
  ~PagesStage() { gPages.clear(); }
};

// Turned only by the swipe, its scroll view back on the middle page each
// time, blocked at the last.
TEST(Scroll, PageViewControllerTurnsBySwipe) {
  PagesStage st;
  double w = send(st.sv, "bounds").asRect().size.width;
  // Its scroll view (a private class) is read as a pager whose pages are not counted.
  QBJson read = qbtest::dispatch("affordances");
  ASSERT_EQ(read["affordances"].size(), 1u) << read.dump();
  EXPECT_EQ(read["affordances"][0]["pager"], true);
  EXPECT_FALSE(read["affordances"][0].contains("pages"));
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    QBJson r = qbtest::dispatch("scroll 300 0");
    EXPECT_EQ(r["page"], (QBJson{i, i + 1})) << r.dump();
    EXPECT_EQ(r["at_edge"], i == 2) << r.dump();
    EXPECT_EQ(pagesOf(st.pvc), gPages[size_t(i) + 1]);
    EXPECT_DOUBLE_EQ(offsetX(st.sv), w);
  }
  QBJson r = qbtest::dispatch("scroll 300 0");
  EXPECT_EQ(r["page"], (QBJson{3, 3})) << r.dump();
  EXPECT_EQ(r["moved"], (QBJson{0, 0}));
  EXPECT_EQ(r["at_edge"], true);
  r = qbtest::dispatch("scroll -300 0");
  EXPECT_EQ(r["page"], (QBJson{3, 2})) << r.dump();
  EXPECT_EQ(pagesOf(st.pvc), gPages[2]);
}

// Without touch injection the swipe cannot be made: a page view controller
// (only swiped) says so in "detail"; a plain pager is turned by the next
// means, and then nothing needs saying.
TEST(ScrollChild, NoTouch) {
  if (!qbtest::inChild()) GTEST_SKIP();
  sim::classNamed("UIWindow")->hideSelector("_contextId");
  {
    PagesStage st;
    QBJson r = qbtest::dispatch("scroll 300 0");
    EXPECT_EQ(r["page"], (QBJson{0, 0})) << r.dump();
    EXPECT_EQ(r["at_edge"], false);
    EXPECT_EQ(r["detail"], "no touch could be made on 'pager' (UIWindow _contextId); nothing was done") << r.dump();
    EXPECT_EQ(pagesOf(st.pvc), gPages[0]);
  }
  ScrollStage st;
  QBJson r = qbtest::dispatch("scroll strip 300 0");
  EXPECT_EQ(r["page"], (QBJson{0, 1})) << r.dump();
  EXPECT_FALSE(r.contains("detail")) << r.dump();
}

TEST(Scroll, SwipeThatCannotBeMadeIsSaid) {
  qbtest::ChildRun run = qbtest::runChild("ScrollChild.NoTouch", "");
  EXPECT_TRUE(run.passed) << run.output;
}

}  // namespace
