/*
 * Reads and scrolls table and collection views by sending them Objective-C selectors. The two
 * classes name the same operations differently, so the functions check QBIsListView first and then
 * let isTable pick the row or the item spelling. Index paths go out through pathValue and come
 * back in the same section-first order.
 */
#include "platform/list_seam.h"

#include "platform/sim_glue.h"

using qbsim::ask;
using qbsim::id;

namespace {

bool isTable(const QBObj& list) { return sim::isKindOf(id(list), "UITableView"); }

// The pair holds the section first but both selectors take the row or item first, hence the swap:
// {2, 5} is sent as 5, 2 and means row 5 of section 2.
sim::Id pathValue(const QBObj& list, const QBIndexPath& p) {
  return sim::send(qbsim::classObject("NSIndexPath"), isTable(list) ? "indexPathForRow:inSection:" : "indexPathForItem:inSection:",
                   {p.second, p.first})
      .asObject();
}

}  // namespace

bool QBIsListView(const QBObj& v) {
  return v && (sim::isKindOf(id(v), "UITableView") || sim::isKindOf(id(v), "UICollectionView"));
}

int64_t QBListSections(const QBObj& list) { return QBIsListView(list) ? ask(list, "numberOfSections").asInt() : 0; }

int64_t QBListItems(const QBObj& list, int64_t section) {
  if (!QBIsListView(list)) return 0;
  return ask(list, isTable(list) ? "numberOfRowsInSection:" : "numberOfItemsInSection:", {section}).asInt();
}

QBObj QBListCell(const QBObj& list, const QBIndexPath& p) {
  if (!QBIsListView(list)) return nullptr;
  return ask(list, isTable(list) ? "cellForRowAtIndexPath:" : "cellForItemAtIndexPath:", {pathValue(list, p)}).asObject();
}

std::vector<QBIndexPath> QBListVisiblePaths(const QBObj& list) {
  std::vector<QBIndexPath> out;
  if (!QBIsListView(list)) return out;
  bool table = isTable(list);
  // Each path is read back as section, then row or item, so a result can go straight into
  // QBListCell or QBListScrollToTop.
  for (const sim::Id& p : ask(list, table ? "indexPathsForVisibleRows" : "indexPathsForVisibleItems").asObjects())
    out.emplace_back(ask(p, "section").asInt(), ask(p, table ? "row" : "item").asInt());
  return out;
}

void QBListScrollToTop(const QBObj& list, const QBIndexPath& p) {
  if (!QBIsListView(list)) return;
  constexpr int64_t kTop = 1;  // the same value for tables and collections
  ask(list, isTable(list) ? "scrollToRowAtIndexPath:atScrollPosition:animated:" : "scrollToItemAtIndexPath:atScrollPosition:animated:",
      {pathValue(list, p), kTop, false});
}

void QBLayoutIfNeeded(const QBObj& view) { ask(view, "layoutIfNeeded"); }

QBPoint QBWindowOriginOnScreen(const QBObj& window) {
  sim::Id screen = ask(window, "screen").asObject();
  sim::Id space = ask(screen, "coordinateSpace").asObject();
  if (!space) return {};
  // The rect is zero in the window's own coordinates, so its converted origin is where the
  // window's top left corner lies on the screen.
  sim::Rect r = ask(window, "convertRect:toCoordinateSpace:", {sim::Rect{}, space}).asRect();
  return {r.origin.x, r.origin.y};
}
