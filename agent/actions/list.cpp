/*
 * Reads a list row by row from a worker thread, touching the views only in main-thread turns.
 * QBList settles which list is meant and notes its offset, asks the row counts, then walks the
 * index paths: one turn brings a missing row into view, the next has readVisible collect the rows
 * that are showing. Results come back through shared pointers, which keep the storage alive if a
 * block outlasts its wait. A time-out after the list is found does not fail the reply; it is told
 * in "detail" beside the rows that were read.
 */
#include "actions/list.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "actions/tap.h"
#include "actions/hands.h"
#include "core/bridge.h"
#include "core/env.h"
#include "platform/front_seam.h"
#include "platform/list_seam.h"
#include "platform/ui_seam.h"
#include "screen/affordances.h"
#include "screen/paint.h"
#include "screen/reader.h"
#include "screen/traversal.h"
#include "target/resolve.h"
#include "target/state.h"

namespace {

constexpr double kBudgetMs = 60000;
const char* const kLate = "the list was still giving rows after 60 s: the rows read are returned";
const char* const kTurnLost = "the main thread did not answer in 10 s while the list was read: rows may be missing";
const char* const kRestoreLost =
    "the main thread did not answer in 10 s when the list's offset was put back: it may not be where it was";

using Rows = std::map<QBIndexPath, QBJson>;

// Whether a bridge reply is its timeout (a block that answered gives none).
bool timedOut(const std::optional<QBJson>& r) { return r && r->is_object() && r->value("ok", true) == false; }

// An element with a view belongs to the cell its view sits in; one without is placed by the middle
// of its frame. shift takes the window's origin off that middle, as visible is in window
// coordinates: with the window at x 100, a middle at 150 is compared as 50.
bool holds(const QBElement& e, const QBObj& cell, const QBRect& visible, const QBPoint& shift) {
  if (QBObj v = e.view()) return QBIsDescendantOfView(v, cell);
  if (QBRectIsNull(visible) || QBRectIsEmpty(visible)) return false;
  QBRect f = e.frame();
  QBPoint mid{QBRectGetMidX(f) - shift.x, QBRectGetMidY(f) - shift.y};
  return QBRectContainsPoint(visible, mid);
}

// Reads every visible row not in read, in one main-thread turn, into fresh.
void readVisible(const QBObj& list, const std::set<QBIndexPath>& read, Rows& fresh) {
  QBScreenRef screen = QBRead();
  QBObj window = QBViewWindow(list);
  QBPoint shift = window ? QBWindowOriginOnScreen(window) : QBPoint{};
  QBRect listRect = QBConvertRectToWindow(list, QBViewBounds(list));
  QBPaintCanvasRef canvas;  // one per turn, made for the first row read
  for (const QBIndexPath& path : QBListVisiblePaths(list)) {
    if (read.count(path) || fresh.count(path)) continue;
    QBObj cell = QBListCell(list, path);
    if (!cell) continue;
    // Clipped to the list, so an element without a view is not counted when its middle lies in a
    // part of the cell outside the list.
    QBRect visible = QBRectIntersection(QBConvertRectToWindow(cell, QBViewBounds(cell)), listRect);
    std::vector<QBElementRef> elements;
    for (const QBElementRef& e : screen->all())
      if (holds(*e, cell, visible, shift)) elements.push_back(e);
    QBJson ids = QBJson::array();
    for (const QBElementRef& a : screen->affordances()) {
      if (a->scroll() || a->index() < 0) continue;
      // An affordance is judged by its parent when it has one, and is listed only if the row also
      // holds an element with the affordance's own index.
      QBElementRef owner = a->parent() ? a->parent() : a;
      bool inRow = false, sameIndex = false;
      for (const QBElementRef& e : elements) {
        inRow = inRow || e == owner;
        sameIndex = sameIndex || e->index() == a->index();
      }
      if (inRow && sameIndex) ids.push_back(a->eid());
    }
    if (!canvas) canvas = QBPaintCanvasOf(QBKeyWindow());
    fresh[path] = QBJson{{"place", "#" + std::to_string(path.first) + "." + std::to_string(path.second)},
                         {"content", QBContentOf(elements, *screen, canvas)},
                         {"affordances", std::move(ids)}};
  }
}

struct Found {
  QBObj list;
  QBPoint offset;
  std::optional<std::string> matched;
};

}  // namespace

QBJson QBList(const std::string& id) {
  auto found = std::make_shared<std::optional<Found>>();
  std::optional<QBJson> refusal = QBOnMainWhenStill([id, found]() -> std::optional<QBJson> {
    QBScreenRef screen = QBRead();
    std::string how;
    QBJson why;
    QBElementRef e = QBResolve(*screen, id, &how, &why);
    if (!e) return why;
    QBElementRef c = QBScrollerFor(*screen, e);
    if (!c) return refuse("not a list: '" + id + "' is not a list, nor in one", how);
    QBObj v = c->ax() ? nullptr : c->view();
    if (!QBIsListView(v))
      return refuse("not a list: '" + id +
                        "' scrolls, but publishes no row index: it cannot be read whole; scroll it with the scroll action",
                    how);
    *found = Found{v, QBContentOffset(v), how};
    return std::nullopt;
  });
  if (refusal) return *refusal;
  if (!*found) return QBJson{{"ok", false}, {"error", "the main thread did not answer in 10 s"}};
  const QBObj list = (*found)->list;
  std::vector<std::string> notes;
  auto note = [&notes](const char* n) {
    if (std::find(notes.begin(), notes.end(), n) == notes.end()) notes.push_back(n);
  };

  double t0 = QBUptimeMs();
  // Rows per section, asked on the main thread; the paths are walked in order.
  auto counts = std::make_shared<std::vector<int64_t>>();
  if (timedOut(QBOnMain([list, counts]() -> std::optional<QBJson> {
        QBAppCall([&] {
          for (int64_t s = 0; s < QBListSections(list); s++) counts->push_back(std::max<int64_t>(0, QBListItems(list, s)));
          return 0;
        });
        return std::nullopt;
      })))
    note(kTurnLost);
  std::vector<int64_t> sizes = *counts;

  // The rows belong to the worker: a turn reads into a map of its own, taken
  // only once the turn has answered. While a turn runs the worker does not
  // change read, which the turn looks at.
  Rows rows;
  auto read = std::make_shared<std::set<QBIndexPath>>();
  bool late = false;
  for (int64_t s = 0; s < int64_t(sizes.size()) && !late; s++)
    for (int64_t r = 0; r < sizes[size_t(s)]; r++) {
      QBIndexPath path{s, r};
      // One reading turn takes in the other visible rows too, so many paths are done before the
      // walk gets to them: if rows 0 to 9 were read at first, the next turn is for row 10.
      if (read->count(path)) continue;
      // Checked between rows, so a turn already begun is finished; late then ends the outer loop
      // too.
      if (QBUptimeMs() - t0 > kBudgetMs) {
        note(kLate);
        late = true;
        break;
      }
      if (timedOut(QBOnMain([list, path]() -> std::optional<QBJson> {
            QBAppCall([&] {
              // A row that already has a cell is not scrolled to. The layout pass lets the list
              // place cells at the new offset before the next turn asks for them.
              if (!QBListCell(list, path)) {
                QBListScrollToTop(list, path);
                QBLayoutIfNeeded(list);
              }
              return 0;
            });
            return std::nullopt;
          })))
        note(kTurnLost);
      auto fresh = std::make_shared<Rows>();
      if (timedOut(QBOnMain([list, read, fresh]() -> std::optional<QBJson> {
            readVisible(list, *read, *fresh);
            return std::nullopt;
          }))) {
        note(kTurnLost);
        // The path stays out of read, yet a later turn may still pick the row up if it is visible
        // then.
        continue;
      }
      for (auto& [p, row] : *fresh) {
        read->insert(p);
        rows[p] = std::move(row);
      }
    }

  QBPoint offset = (*found)->offset;
  // Reached after a lost turn or a spent budget as well, so a partial reading also tries to put
  // the offset back.
  if (timedOut(QBOnMain([list, offset]() -> std::optional<QBJson> {
        QBAppCall([&] {
          QBSetContentOffset(list, offset, false);
          QBLayoutIfNeeded(list);
          return 0;
        });
        return std::nullopt;
      })))
    note(kRestoreLost);

  // Ordered by index path.
  QBJson out = QBJson::array();
  std::vector<int64_t> before(sizes.size(), 0);
  // Turns a section and row into one running index: sizes 3, 5 and 2 give before 0, 3 and 8, so
  // path {2, 1} has index 9.
  for (size_t s = 1; s < sizes.size(); s++) before[s] = before[s - 1] + sizes[s - 1];
  for (auto& [path, row] : rows) {
    // A section that appeared after the counts were asked has no entry in before.
    if (path.first >= int64_t(sizes.size())) continue;
    row["index"] = before[size_t(path.first)] + path.second;
    out.push_back(std::move(row));
  }
  // count stands ahead of rows because a braced list is evaluated left to right and out is moved
  // from in the second entry. It is the number of rows read, which can be below the total of
  // sizes.
  QBJson reply{{"ok", true},
               {"matched", (*found)->matched ? QBJson(*(*found)->matched) : QBJson(nullptr)},
               {"list", {{"count", out.size()}, {"rows", std::move(out)}}}};
  if (!notes.empty()) {
    std::string d;
    for (const std::string& n : notes) d += (d.empty() ? "" : "; ") + n;
    reply["detail"] = d;
  }
  return reply;
}
