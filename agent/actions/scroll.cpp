/*
 * Parses a scroll request, picks the container and either moves it at once or leaves the move to
 * the worker. scrollOnMain does its part in one main-thread turn: a plain scroll view has its
 * offset set there, while page turns and canvas scrollables come back as a filled Turn with a null
 * JSON. QBScrollCommand takes any other JSON as the finished reply, so a filled Turn must always
 * go with that null.
 */
#include "actions/scroll.h"

#include <cmath>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "actions/compose_scroll.h"
#include "actions/paging.h"
#include "actions/tap.h"
#include "actions/hands.h"
#include "core/bridge.h"
#include "core/reply.h"
#include "core/text.h"
#include "platform/front_seam.h"
#include "platform/ui_seam.h"
#include "screen/compose.h"
#include "screen/pager.h"
#include "screen/reader.h"
#include "screen/traversal.h"
#include "target/reach.h"
#include "target/resolve.h"
#include "target/state.h"

namespace {

const char* const kSyntax = "scroll needs [<id>] <dx> <dy>, in pixels";

QBJson nullable(const std::optional<std::string>& s) { return s && !s->empty() ? QBJson(*s) : QBJson(nullptr); }

// What the main-thread part hands to the worker for a page turn.
struct Turn {
  // In a Turn that scrollOnMain hands out, one of pager and compose is set, not both; composeTurn,
  // dx and dy count only with compose.
  std::shared_ptr<QBPager> pager;
  bool forward = false;
  QBJson skeleton;
  // A canvas scrollable: scrolled by a distance, or paged when it is a pager.
  QBElementRef compose;
  bool composeTurn = false;
  double dx = 0, dy = 0;
};

QBJson scrollOnMain(const std::string& text, std::optional<Turn>& turn) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; std::getline(in, w, ' ');)
    if (!w.empty()) words.push_back(w);
  std::string mode;
  if (!words.empty() && (words[0] == "mode=page" || words[0] == "mode=pixels")) {
    mode = words[0].substr(5);
    words.erase(words.begin());
  }
  if (words.size() < 2) return QBJson{{"ok", false}, {"error", kSyntax}};
  // The numbers are taken from the end, so the id may hold spaces and digits: "mode=page Row 3 300
  // 0" gives the id "Row 3", dx 300 and dy 0.
  std::optional<double> dx = QBPlainNumber(words[words.size() - 2]), dy = QBPlainNumber(words.back());
  if (!dx || !dy) return QBJson{{"ok", false}, {"error", kSyntax}};
  words.resize(words.size() - 2);
  std::string id;
  for (const std::string& w : words) id += (id.empty() ? "" : " ") + w;

  QBScreenRef screen = QBRead();
  QBElementRef e;
  std::optional<std::string> matched;
  if (!id.empty()) {
    std::string how;
    QBJson refusal;
    e = QBResolve(*screen, id, &how, &refusal);
    if (!e) return refusal;
    matched = how;
  }
  QBElementRef c;
  if (*dx != 0 && *dy == 0)
    c = QBScrollerSideways(*screen, e);
  else if (*dx == 0 && *dy != 0)
    c = QBScrollerUpright(*screen, e);
  else
    c = QBScrollerFor(*screen, e);
  // The mode overrides the choice by direction: pixels goes by the named element alone, page
  // prefers a paging container when one is found.
  if (mode == "pixels" && e) {
    c = QBScrollerFor(*screen, e);
  } else if (mode == "page" && *dx != 0) {
    if (QBElementRef paged = QBScrollerPaged(*screen, e)) c = paged;
  }
  if (!c) return refuse(id.empty() ? "nothing scrollable on screen" : "nothing scrollable holds '" + id + "'", matched);
  if (auto why = QBReach(*screen, c)) return refuse(*why, matched);
  QBJson skeleton{{"matched", nullable(matched)}, {"container", nullable(c->eid())}};
  // Canvas scrollables move on the worker, judged by the nodes inside them.
  if (QBIsComposeScroll(*c)) {
    Turn t;
    t.forward = *dx > 0;
    t.skeleton = skeleton;
    t.compose = c;
    t.composeTurn = mode != "pixels" && *dx != 0 && *dy == 0 && c->composed() && QBComposeIsPager(*c->composed());
    t.dx = *dx;
    t.dy = *dy;
    turn = t;
    return QBJson();
  }
  QBObj v = c->view();
  // A page turn uses just the sign of dx; its size and dy are dropped.
  if (*dx != 0 && mode != "pixels")
    if (std::shared_ptr<QBPager> p = QBPager::pagerFor(v)) {
      Turn t;
      t.pager = p;
      t.forward = *dx > 0;
      t.skeleton = skeleton;
      turn = t;
      return QBJson();
    }
  double s = QBScale();
  QBInsets inset = QBAdjustedContentInset(v);
  QBPoint from = QBContentOffset(v);
  QBSize content = QBContentSize(v), bounds = QBViewBounds(v).size;
  // The range is in points and widened by the insets; when the content is smaller than the bounds,
  // the outer max keeps the upper limit from falling below the lower one. With content 2000 high,
  // bounds 800 and insets 50 and 30, y runs from -50 to 1230, so at scale 3 a dy of 300 from 1200
  // stops at 1230, not 1300.
  double minX = -inset.left, maxX = std::max(content.width - bounds.width + inset.right, minX);
  double minY = -inset.top, maxY = std::max(content.height - bounds.height + inset.bottom, minY);
  QBPoint to{std::min(std::max(from.x + *dx / s, minX), maxX), std::min(std::max(from.y + *dy / s, minY), maxY)};
  QBAppCall([&] {
    QBSetContentOffset(v, to, false);
    return 0;
  });
  // Read back because the app may leave the offset elsewhere than asked; moved then tells the real
  // distance, in pixels.
  QBPoint now = QBContentOffset(v);
  QBJson r = skeleton;
  r["ok"] = true;
  r["via"] = "setContentOffset";
  r["moved"] = QBJson::array({std::llround(s * (now.x - from.x)), std::llround(s * (now.y - from.y))});
  if (now.x == from.x && now.y == from.y) r["at_edge"] = true;
  return r;
}

}  // namespace

QBJson QBScrollCommand(const std::string& text) {
  auto turn = std::make_shared<std::optional<Turn>>();
  std::optional<QBJson> r = QBOnMainWhenStill([text, turn] { return std::optional<QBJson>(scrollOnMain(text, *turn)); });
  if (r && !r->is_null()) return *r;
  if (!*turn) return QBJson{{"ok", false}, {"error", "the main thread did not answer in 10 s"}};
  const Turn& t = **turn;
  if (t.compose)
    return t.composeTurn ? QBComposePageTurn(t.compose, t.forward, t.skeleton)
                         : QBComposeScrollBy(t.compose, t.skeleton, t.dx, t.dy);
  return QBPageTurn(t.pager, t.forward, t.skeleton);
}
