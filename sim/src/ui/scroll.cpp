// Scroll views, text views, and the table and collection views that tile
// their cells to what is in view and reuse the rest.
#include <algorithm>
#include <cmath>
#include <optional>

#include "internal.h"
#include "sim/app.h"
#include "sim/loop.h"

namespace sim::ui {

// --- scroll views ----------------------------------------------------------------------

Point contentOffsetOf(const Id& scroll) { return boundsOf(scroll).origin; }

// Moves the scroll view by writing its layer's bounds origin, the same value contentOffsetOf
// reads. It does not clamp: callers that need the offset kept within the content pass it through
// clampedOffset first. With notifyDelegate false the move is silent, as adjustInsets needs.
void setContentOffset(const Id& scroll, Point offset, bool notifyDelegate) {
  auto l = layerOf(scroll);
  if (!l) return;
  // Stopping on an equal offset also ends the recursion when a delegate sets the same offset again
  // from scrollViewDidScroll:.
  if (l->bounds.origin == offset) return;
  l->bounds.origin = offset;
  // A list is tiled before its delegate hears of the scroll, so a delegate that asks for the
  // visible cells finds the ones for the new offset.
  if (asPtr<ListObj>(scroll)) tileList(scroll);
  if (notifyDelegate)
    if (auto s = asPtr<ScrollObj>(scroll))
      if (Id d = s->delegate.lock()) maybeSend(d, "scrollViewDidScroll:", {scroll});
}

// Adds the safe area to the view's own contentInset according to the adjustment behaviour. Value 3
// adds it on both axes, 1 only on an axis whose content is larger than the bounds, and 0 always
// vertically but horizontally only for wider content. With a contentInset top of 10 and a safe
// area top of 47, behaviour 0 gives a top of 57.
Insets adjustedInsetsOf(const Id& scroll) {
  auto s = asPtr<ScrollObj>(scroll);
  if (!s) return {};
  Insets in = s->contentInset;
  if (s->adjustment == 2) return in;  // never
  Insets safe = safeAreaInsetsOf(scroll);
  Size b = boundsOf(scroll).size;
  bool vertical = s->adjustment != 1 || s->contentSize.height > b.height;
  bool horizontal = s->adjustment == 3 || s->contentSize.width > b.width;
  if (vertical) {
    in.top += safe.top;
    in.bottom += safe.bottom;
  }
  if (horizontal) {
    in.left += safe.left;
    in.right += safe.right;
  }
  return in;
}

// The lowest offset is the negative inset and the highest lets the content's end rest on the far
// inset. For content 1000 high in bounds 800 high with insets 47 and 34, y runs from -47 to 234.
Point clampedOffset(const Id& scroll, Point p) {
  auto& s = as<ScrollObj>(scroll);
  Insets in = adjustedInsetsOf(scroll);
  Size b = boundsOf(scroll).size;
  // Subtracting from 0.0 instead of negating gives plain 0 for a zero inset, where negation would
  // give -0.
  double minX = 0.0 - in.left, minY = 0.0 - in.top;
  // Content shorter than the bounds would put the maximum below the minimum, which std::clamp does
  // not allow. Raising it to the minimum pins such content to its leading edge: a height of 300 in
  // bounds of 800 with insets 47 and 34 gives -466, raised to -47.
  double maxX = std::max(s.contentSize.width - b.width + in.right, minX);
  double maxY = std::max(s.contentSize.height - b.height + in.bottom, minY);
  return Point{std::clamp(p.x, minX, maxX), std::clamp(p.y, minY, maxY)};
}

namespace {

// Cancels a running animated offset change, if there is one. A token of 0 means no display link,
// so this may be called at any time. The cancelled animation's completion does not run.
void stopAnimation(ScrollObj& s) {
  if (s.animation) removeDisplayLink(s.animation);
  s.animation = 0;
}

}  // namespace

// An animated offset change runs over 0.3 s of display frames, eased.
void animateOffset(const Id& scroll, Point target, std::function<void()> done) {
  auto& s = as<ScrollObj>(scroll);
  // A scroll view runs one offset animation at a time. Without this the old display link would go
  // on writing offsets against the new one.
  stopAnimation(s);
  // The callbacks hold the scroll view weakly, so a pending animation does not keep it alive.
  WeakId weak = scroll;
  // Ends both the animated and the immediate path. A caller's done block takes the place of the
  // delegate's end message, so the delegate is told only when no block was given.
  auto finish = [weak, done] {
    Id me = weak.lock();
    auto so = asPtr<ScrollObj>(me);
    if (!so) return;
    if (done) done();
    else if (Id d = so->delegate.lock()) maybeSend(d, "scrollViewDidEndScrollingAnimation:", {me});
  };
  // With animations off the offset jumps to the target, but completion still runs, here before
  // animateOffset returns. Callers must not count on it coming later.
  if (!animationsEnabled()) {
    setContentOffset(scroll, target);
    finish();
    return;
  }
  Point from = contentOffsetOf(scroll);
  double t0 = mediaTime();
  constexpr double kDuration = 0.3;
  s.animation = addDisplayLink([weak, from, target, t0, finish](double) {
    Id me = weak.lock();
    auto so = asPtr<ScrollObj>(me);
    if (!so) return;
    // Progress comes from elapsed media time and not from a count of frames, so late or dropped
    // frames do not lengthen the animation. The cap at 1 makes the last frame land on the end.
    double t = std::min(1.0, (mediaTime() - t0) / kDuration);
    // Smoothstep easing: slow at both ends, 0 at t = 0 and 1 at t = 1. At t = 0.25 it gives 0.0625
    // * 2.5 = 0.15625, so a move from 0 to 200 has reached 31.25.
    double e = t * t * (3 - 2 * t);
    setContentOffset(me, Point{from.x + (target.x - from.x) * e, from.y + (target.y - from.y) * e});
    if (t >= 1) {
      // The link is removed before completion runs. In the other order, an animation started by
      // the completion would be the one stopped here.
      stopAnimation(*so);
      finish();
    }
  });
}

namespace {

// Carries the offset along when the adjusted insets change. A new scroll view at 0 whose top inset
// becomes 47 moves to -47, so its content starts below the inset, while one scrolled to 120 stays
// at 120. It runs from layoutSubviews and from the inset setters, and does nothing while the
// insets are unchanged.
void adjustInsets(const Id& scroll) {
  auto& s = as<ScrollObj>(scroll);
  Insets now = adjustedInsetsOf(scroll);
  if (now == s.lastAdjusted) return;
  Point off = contentOffsetOf(scroll);
  // Content resting at its top edge stays there as the insets change.
  if (off.y == -s.lastAdjusted.top) off.y = 0.0 - now.top;
  // The horizontal axis follows the same rule: only content resting exactly at its leading edge is
  // moved.
  if (off.x == -s.lastAdjusted.left) off.x = 0.0 - now.left;
  s.lastAdjusted = now;
  // Passing false keeps scrollViewDidScroll: from firing, since this move comes from layout.
  setContentOffset(scroll, off, false);
}

}  // namespace

// --- lists ---------------------------------------------------------------------------------

namespace {

// Set while tileList runs, and shared by all lists. A call to tileList made from a data source,
// delegate or layout callback during a pass returns at once, so such callbacks read the cells as
// they stand and cannot start a nested pass.
bool gTiling = false;

// Both references are weak, so these two return none once the owner has gone. The layout code then
// takes a missing data source as zero sections and a missing delegate as one without opinions.
Id dataSourceOf(const Id& list) { return as<ListObj>(list).dataSource.lock(); }
Id delegateOf(const Id& list) { return as<ListObj>(list).delegate.lock(); }

// The delegate's own view wins. Failing that, a string title from the data source is wrapped in a
// standard header view. None comes back when neither supplies anything, and tileList then shows no
// header although the room for one may be reserved.
Id headerViewFor(const Id& table, int64_t section) {
  Id ds = dataSourceOf(table), dl = delegateOf(table);
  Id v = maybeSend(dl, "tableView:viewForHeaderInSection:", {table, section}).asObject();
  if (v) return v;
  Value title = maybeSend(ds, "tableView:titleForHeaderInSection:", {table, section});
  if (!title.isString()) return nullptr;
  Id h = create("UITableViewHeaderFooterView");
  Id label = send(h, "textLabel").asObject();
  send(label, "setText:", {title});
  // The label is marked as a header as well as static text, so that accessibility clients can tell
  // it from ordinary text.
  send(label, "setAccessibilityTraits:", {kTraitStaticText | kTraitHeader});
  return h;
}

// Decides whether a section gets the default header height without building the view. A delegate
// that merely implements the view method counts, even if it later returns none for this section.
bool hasHeader(const Id& table, int64_t section) {
  Id ds = dataSourceOf(table), dl = delegateOf(table);
  if (dl && respondsTo(dl, "tableView:viewForHeaderInSection:")) return true;
  return maybeSend(ds, "tableView:titleForHeaderInSection:", {table, section}).isString();
}

// Lays out the whole table from top to bottom, with y as the running edge: table header, then each
// section's header and rows, then the table footer. With default sizes, a section of three rows
// starting at 0 has its header at 0 to 28, rows at 28, 72 and 116, and ends at 160. Every row's
// height is asked for here, not just those in view.
void computeTable(const Id& table) {
  auto& t = as<TableObj>(table);
  Id ds = dataSourceOf(table), dl = delegateOf(table);
  double width = boundsOf(table).size.width;
  // A data source that does not implement the section count has one section. Negative counts, here
  // and for rows below, are raised to 0 before they size any array.
  int64_t sections = ds ? (respondsTo(ds, "numberOfSectionsInTableView:")
                               ? send(ds, "numberOfSectionsInTableView:", {table}).asInt()
                               : 1)
                        : 0;
  sections = std::max<int64_t>(0, sections);
  t.counts.assign(size_t(sections), 0);
  t.frames.assign(size_t(sections), {});
  t.headerFrames.assign(size_t(sections), Rect{});
  t.sectionFrames.assign(size_t(sections), Rect{});
  // The table header keeps the height it was given. Only its position and width are set here, so a
  // change of its height reaches the rows at the next layout computation.
  double y = t.tableHeader ? frameOf(t.tableHeader).size.height : 0;
  if (t.tableHeader) setFrameOf(t.tableHeader, rectMake(0, 0, width, y));
  bool heights = dl && respondsTo(dl, "tableView:heightForRowAtIndexPath:");
  for (int64_t s = 0; s < sections; s++) {
    int64_t n = std::max<int64_t>(0, send(ds, "tableView:numberOfRowsInSection:", {table, s}).asInt());
    t.counts[size_t(s)] = n;
    double top = y;
    double hh = 0;
    // An explicit height from the delegate is used even when the section has no header view.
    // Otherwise the default height applies only where hasHeader says there is one.
    if (dl && respondsTo(dl, "tableView:heightForHeaderInSection:"))
      hh = send(dl, "tableView:heightForHeaderInSection:", {table, s}).asDouble();
    else if (hasHeader(table, s))
      hh = t.headerHeight;
    t.headerFrames[size_t(s)] = rectMake(0, y, width, std::max(0.0, hh));
    y += std::max(0.0, hh);
    auto& rows = t.frames[size_t(s)];
    rows.reserve(size_t(n));
    for (int64_t r = 0; r < n; r++) {
      double h = heights ? send(dl, "tableView:heightForRowAtIndexPath:", {table, makeIndexPath(s, r)}).asDouble()
                         : t.rowHeight;
      // Written as a negated comparison so that NaN fails it as well as negative numbers. A
      // delegate answering -1 gets a row 44 high.
      if (!(h >= 0)) h = 44;
      rows.push_back(rectMake(0, y, width, h));
      y += h;
    }
    // The section's frame includes its header, which the pinning in tileList relies on to find
    // where a header must stop.
    t.sectionFrames[size_t(s)] = rectMake(0, top, width, y - top);
  }
  if (t.tableFooter) {
    double fh = frameOf(t.tableFooter).size.height;
    setFrameOf(t.tableFooter, rectMake(0, y, width, fh));
    y += fh;
  }
  // This replaces whatever contentSize was set from outside, since a list's content size follows
  // from its rows.
  t.contentSize = Size{width, y};
}

// Flow layout for either scroll direction. It works with two running positions: along, on the
// scrolling axis, and across, on the axis where items fill a line. Width and height swap roles
// between vertical and horizontal scrolling. Lines are packed from the leading edge, and leftover
// room is not spread between the items.
void computeCollection(const Id& cv) {
  auto& c = as<CollectionObj>(cv);
  Id ds = dataSourceOf(cv), dl = delegateOf(cv);
  auto flow = asPtr<FlowLayoutObj>(c.layout);
  // A stack object that only lends its default sizes and spacing when the collection has no layout
  // object.
  FlowLayoutObj defaults(cls("NSObject"));
  const FlowLayoutObj& f = flow ? *flow : defaults;
  Size b = boundsOf(cv).size;
  int64_t sections = ds ? (respondsTo(ds, "numberOfSectionsInCollectionView:")
                               ? send(ds, "numberOfSectionsInCollectionView:", {cv}).asInt()
                               : 1)
                        : 0;
  sections = std::max<int64_t>(0, sections);
  c.counts.assign(size_t(sections), 0);
  c.frames.assign(size_t(sections), {});
  c.headerFrames.assign(size_t(sections), Rect{});
  c.sectionFrames.assign(size_t(sections), Rect{});
  bool sizing = dl && respondsTo(dl, "collectionView:layout:sizeForItemAtIndexPath:");
  bool vertical = f.direction == 0;
  double along = 0;  // the scrolling axis
  for (int64_t s = 0; s < sections; s++) {
    int64_t n = std::max<int64_t>(0, send(ds, "collectionView:numberOfItemsInSection:", {cv, s}).asInt());
    c.counts[size_t(s)] = n;
    double start = along;
    double hs = vertical ? f.headerSize.height : f.headerSize.width;
    // The header takes the full breadth of the view and the reference size along the scrolling
    // axis. A zero size reserves no room. Tiling makes header views for tables only, so for a
    // collection this is just space.
    c.headerFrames[size_t(s)] = vertical ? rectMake(0, along, b.width, hs) : rectMake(along, 0, hs, b.height);
    along += hs + (vertical ? f.sectionInset.top : f.sectionInset.left);
    double lead = vertical ? f.sectionInset.left : f.sectionInset.top;
    double limit = vertical ? b.width - f.sectionInset.right : b.height - f.sectionInset.bottom;
    double across = lead, line = 0;
    auto& items = c.frames[size_t(s)];
    for (int64_t i = 0; i < n; i++) {
      Size sz = sizing ? send(dl, "collectionView:layout:sizeForItemAtIndexPath:", {cv, c.layout, makeIndexPath(s, i)}).asSize()
                       : f.itemSize;
      double w = vertical ? sz.width : sz.height, h = vertical ? sz.height : sz.width;
      // An item that passes the limit starts a new line, unless it is first on its line: an item
      // wider than the view is placed anyway rather than wrapped for ever. The 0.001 absorbs
      // rounding. In a width of 170 with 50-point items and spacing 10, items sit at 0, 60 and
      // 120, the third ending exactly at 170, and the fourth wraps.
      if (across > lead && across + w > limit + 0.001) {
        // The next line starts after the largest item of this one plus the line spacing, so lines
        // of 50-point items with spacing 10 begin 60 apart.
        along += line + f.lineSpacing;
        across = lead;
        line = 0;
      }
      items.push_back(vertical ? rectMake(across, along, sz.width, sz.height) : rectMake(along, across, sz.width, sz.height));
      across += w + f.interitemSpacing;
      line = std::max(line, h);
    }
    // The last line has its size added here without line spacing after it. An empty section adds
    // nothing for lines but still takes its header and insets.
    along += line + (vertical ? f.sectionInset.bottom : f.sectionInset.right);
    c.sectionFrames[size_t(s)] = vertical ? rectMake(0, start, b.width, along - start) : rectMake(start, 0, along - start, b.height);
  }
  c.contentSize = vertical ? Size{b.width, along} : Size{along, b.height};
}

// Brings frames, counts and content size up to date, and costs nothing when they already are. Code
// that reads the item layout calls this first, directly or through tileList. Whatever changes the
// answer must set dirty, as reload does.
void computeLayout(const Id& list) {
  auto& l = as<ListObj>(list);
  if (!l.dirty) return;
  // Cleared before the computation, because that calls the data source and delegate. If one of
  // them asks for a count or the content size, the nested call returns instead of recursing
  // without end.
  l.dirty = false;
  if (asPtr<TableObj>(list)) {
    computeTable(list);
    l.vertical = true;
  } else {
    computeCollection(list);
    auto flow = asPtr<FlowLayoutObj>(as<CollectionObj>(list).layout);
    l.vertical = !flow || flow->direction == 0;
  }
  // Built after the frames and parallel to them. Each entry is the largest end so far, so the
  // numbers never decrease and can be searched by halves even when items in a line differ in size:
  // ends of 50, 90 and 60 give 50, 90 and 90.
  l.reach.assign(l.frames.size(), {});
  for (size_t s = 0; s < l.frames.size(); s++) {
    double far = -INFINITY;
    for (const Rect& f : l.frames[s]) {
      far = std::max(far, l.vertical ? rectMaxY(f) : rectMaxX(f));
      l.reach[s].push_back(far);
    }
  }
}

// Calls visit(section, item) for each item whose frame passes meets(frame),
// in index order, looking only at the items whose span along the scrolling
// axis touches r's: a test that only such items can pass (the rectangle's
// intersection, a point inside) gives what a scan of every item gives.
template <class Meets, class Visit>
void itemsAlong(const ListObj& l, const Rect& r, Meets&& meets, Visit&& visit) {
  // For rows at 28, 72 and 116, each 44 high, the reach is 72, 116 and 160. A rectangle from 100
  // to 130 starts the search at the second row and takes in the third, skipping the first without
  // testing it.
  double lo = l.vertical ? rectMinY(r) : rectMinX(r), hi = l.vertical ? rectMaxY(r) : rectMaxX(r);
  // Both sizes are checked because reach is filled after frames, so a callback that lands here in
  // the middle of computeLayout can find them different.
  for (size_t s = 0; s < l.frames.size() && s < l.reach.size(); s++) {
    const std::vector<Rect>& items = l.frames[s];
    const std::vector<double>& reach = l.reach[s];
    size_t i = size_t(std::lower_bound(reach.begin(), reach.end(), lo) - reach.begin());
    for (; i < items.size(); i++) {
      // Stopping here needs item starts that never go back within a section. Both layouts give
      // that: rows follow one another, and items on one line share their start. Only this section
      // ends; later ones are still looked at.
      if ((l.vertical ? rectMinY(items[i]) : rectMinX(items[i])) > hi) break;
      if (meets(items[i])) visit(s, i);
    }
  }
}

// Returns the null rectangle for a key outside the current layout, including the {-1, -1} that
// keyOf gives for a value that is no index path. Callers use it to test whether a path is valid.
// The negative checks come before the casts to an unsigned size.
Rect itemFrame(const ListObj& l, const ItemKey& k) {
  if (k.section < 0 || size_t(k.section) >= l.frames.size()) return rectNull();
  auto& f = l.frames[size_t(k.section)];
  if (k.item < 0 || size_t(k.item) >= f.size()) return rectNull();
  return f[size_t(k.item)];
}

bool isSelected(const ListObj& l, const ItemKey& k) {
  return std::find(l.selected.begin(), l.selected.end(), k) != l.selected.end();
}

// The cell's place among the list's subviews: cells in index order, below
// the section headers.
size_t cellSlot(const Id& list, const ItemKey& key) {
  // Finds the first subview that is a header or a visible cell with a later key, and gives its
  // position. With cells (0,2) and (0,5) followed by a header, cell (0,3) gets slot 1. Other
  // subviews, such as the table's own header view, are passed over, and with nothing to stop at
  // the cell goes last.
  auto& l = as<ListObj>(list);
  auto subs = l.subviews;
  for (size_t i = 0; i < subs.size(); i++) {
    for (auto& [k, c] : l.visible)
      if (c == subs[i] && key < k) return i;
    for (auto& [s, h] : l.headers)
      if (h == subs[i]) return i;
  }
  return subs.size();
}

// Takes a cell off the screen and puts it in the pool under its reuse identifier, for dequeue to
// hand out again. The caller must drop the key from visible itself: tileList does so before the
// call, reload after its loop. The delegate is told last, when the cell is already out of the
// view.
void recycle(const Id& list, const ItemKey& key, const Id& cell) {
  auto& l = as<ListObj>(list);
  removeFromSuperview(cell);
  maybeSend(cell, "prepareForReuse");
  if (auto c = asPtr<CellObj>(cell)) l.pool[c->reuseId].push_back(cell);
  bool table = bool(asPtr<TableObj>(list));
  maybeSend(delegateOf(list), table ? "tableView:didEndDisplayingCell:forRowAtIndexPath:" : "collectionView:didEndDisplayingCell:forItemAtIndexPath:",
            {list, cell, makeIndexPath(key.section, key.item)});
}

}  // namespace

// Makes the cells on screen match the bounds: compute the layout, find the items in view, recycle
// the cells that left, place or create the rest, then place section headers. It runs on layout, on
// each offset change, and before queries for what is visible, so it must be cheap when nothing
// changed.
void tileList(const Id& list) {
  auto l = asPtr<ListObj>(list);
  if (!l || gTiling) return;
  gTiling = true;
  try {
    computeLayout(list);
    bool table = bool(asPtr<TableObj>(list));
    Rect view = boundsOf(list);
    // The keys are gathered before any cell is touched, since the later steps call out to the data
    // source and delegate.
    std::vector<ItemKey> needed;
    itemsAlong(
        *l, view, [&](const Rect& f) { return rectIntersects(f, view); },
        [&](size_t s, size_t i) { needed.push_back(ItemKey{int64_t(s), int64_t(i)}); });
    // Cells that left are recycled before new ones are asked for, so the data source can dequeue
    // in this pass a cell that has just scrolled away.
    for (auto it = l->visible.begin(); it != l->visible.end();) {
      if (std::find(needed.begin(), needed.end(), it->first) == needed.end()) {
        ItemKey k = it->first;
        Id cell = it->second;
        // The entry is erased first and the iterator taken from the erase, so the loop stays valid
        // and the delegate, called from recycle, no longer finds the cell among the visible ones.
        it = l->visible.erase(it);
        recycle(list, k, cell);
      } else {
        ++it;
      }
    }
    Id ds = dataSourceOf(list);
    for (const ItemKey& k : needed) {
      auto found = l->visible.find(k);
      if (found != l->visible.end()) {
        // A cell still in view keeps its content and the data source is not asked again. Its frame
        // is set anew because the layout may have changed.
        setFrameOf(found->second, itemFrame(*l, k));
        continue;
      }
      Id ip = makeIndexPath(k.section, k.item);
      Id cell = send(ds, table ? "tableView:cellForRowAtIndexPath:" : "collectionView:cellForItemAtIndexPath:", {list, ip}).asObject();
      if (!cell)
        raise("NSInternalInconsistencyException",
              std::string(table ? "UITableView" : "UICollectionView") + " dataSource returned a nil cell");
      setFrameOf(cell, itemFrame(*l, k));
      // Selection lives in the list, not in the cell. A recycled cell may still carry the state of
      // its former item, so it is set each time a cell is placed.
      send(cell, "setSelected:", {isSelected(*l, k)});
      size_t slot = cellSlot(list, k);
      l->visible[k] = cell;
      addSubview(list, cell, slot);
      if (table) updateReorderControl(list, cell);
      layoutIfNeeded(cell);
      // Sent once the cell has its frame, selection and layout, so that changes the delegate makes
      // here come last.
      maybeSend(delegateOf(list), table ? "tableView:willDisplayCell:forRowAtIndexPath:" : "collectionView:willDisplayCell:forItemAtIndexPath:",
                {list, cell, ip});
    }
    // Section headers of a plain table stay pinned to the top while their
    // section is in view.
    if (auto t = asPtr<TableObj>(list)) {
      // The line that headers of a plain table stick to: the top of the visible area, below the
      // adjusted inset.
      double pinTop = view.origin.y + (t->style == 0 ? adjustedInsetsOf(list).top : -1e18);
      for (size_t s = 0; s < t->headerFrames.size(); s++) {
        Rect hf = t->headerFrames[s];
        if (hf.size.height <= 0) continue;
        if (t->style == 0) {
          double section = rectMaxY(t->sectionFrames[s]);
          // A header follows the pin line but goes neither above its own place nor past the end of
          // its section. With a section from 0 to 160 and a header 28 high, a pin at 100 puts it
          // at 100, a pin at 150 holds it at 132, where the next section pushes it out, and a pin
          // at -50 leaves it at 0.
          hf.origin.y = std::max(hf.origin.y, std::min(pinTop, section - hf.size.height));
        }
        auto existing = t->headers.find(int64_t(s));
        // Tested with the pinned position, so a header whose natural place has scrolled off still
        // counts as visible. One that leaves is dropped, not pooled, and is built again when its
        // section returns.
        if (!rectIntersects(hf, view)) {
          if (existing != t->headers.end()) {
            removeFromSuperview(existing->second);
            t->headers.erase(existing);
          }
          continue;
        }
        Id h = existing != t->headers.end() ? existing->second : headerViewFor(list, int64_t(s));
        if (!h) continue;
        t->headers[int64_t(s)] = h;
        setFrameOf(h, hf);
        // A new header is added last, above the cells. cellSlot keeps later cells beneath it.
        if (superviewOf(h) != list) addSubview(list, h);
        layoutIfNeeded(h);
      }
    }
  } catch (...) {
    // Callbacks and the missing-cell check can throw. If the flag stayed set, no list would tile
    // again.
    gTiling = false;
    throw;
  }
  gTiling = false;
}

namespace {

// Forgets everything derived from the data source: visible cells go to the pool, headers are
// dropped, the layout is marked dirty and the selection is cleared. Nothing is asked for again
// until the next layout pass or query. The setters that call this, such as the one for row height,
// therefore clear the selection too.
void reload(const Id& list) {
  auto& l = as<ListObj>(list);
  // Loops over a copy, since recycle calls the cell and the delegate, whose code may reach the
  // list while the loop runs.
  for (auto& [k, c] : std::map<ItemKey, Id>(l.visible)) recycle(list, k, c);
  l.visible.clear();
  if (auto t = asPtr<TableObj>(list)) {
    for (auto& [s, h] : t->headers) removeFromSuperview(h);
    t->headers.clear();
  }
  l.dirty = true;
  l.selected.clear();
  setNeedsLayout(list);
}

// Hands out a pooled cell if there is one, else makes one from the registered class. With neither,
// the index path form raises and the plain form returns none, which tells the caller to make its
// own cell. A cell taken from the pool belongs to the caller until it is recycled again.
Id dequeue(const Id& list, const std::string& id, const Value& indexPath, bool mustExist) {
  auto& l = as<ListObj>(list);
  auto& pool = l.pool[id];
  if (!pool.empty()) {
    Id c = pool.back();
    pool.pop_back();
    return c;
  }
  auto reg = l.registered.find(id);
  if (reg == l.registered.end()) {
    if (mustExist)
      raise("NSInternalInconsistencyException",
            "unable to dequeue a cell with identifier " + id + " - must register a nib or a class for the identifier");
    return nullptr;
  }
  Id cell = reg->second->alloc();
  // Table cells are made through the style initializer with style 0, and collection cells through
  // the frame initializer with an empty frame. tileList gives them their real frame.
  Id made = asPtr<TableObj>(list) ? send(cell, "initWithStyle:reuseIdentifier:", {int64_t(0), id}).asObject()
                                  : send(cell, "initWithFrame:", {Rect{}}).asObject();
  // An initializer may return a different object from the one allocated, and that one is used.
  if (made) cell = made;
  // Set here because the frame initializer carries no identifier. Without it recycle would file
  // the cell in the wrong pool.
  if (auto c = asPtr<CellObj>(cell)) c->reuseId = id;
  (void)indexPath;
  return cell;
}

// A value that is not an index path becomes {-1, -1}, which matches no item, so lookups miss
// instead of failing.
ItemKey keyOf(const Value& indexPath) {
  auto ip = asPtr<IndexPathObj>(indexPath.asObject());
  return ip ? ItemKey{ip->section, ip->item} : ItemKey{-1, -1};
}

// The offset that shows the item at the position (0 none, 1 top, 2 middle,
// 3 bottom; collections also 8 centred vertically, 16 left, 32 centred horizontally).
Point offsetShowing(const Id& list, const ItemKey& k, int64_t position) {
  auto& l = as<ListObj>(list);
  Rect f = itemFrame(l, k);
  Point off = contentOffsetOf(list);
  // An item that does not exist leaves the offset where it is.
  if (rectIsNull(f)) return off;
  Rect b = boundsOf(list);
  Insets in = adjustedInsetsOf(list);
  // The edges of the area not covered by insets. The default case measures against these, so a row
  // hidden under a bar counts as out of view.
  double visibleTop = off.y + in.top, visibleBottom = off.y + b.size.height - in.bottom;
  switch (position) {
    case 1:
      // Puts the item's top just below the top inset: an item at 440 with an inset of 47 gives
      // 393.
      off.y = rectMinY(f) - in.top;
      break;
    case 2:
    case 16:
      // Centres the item in the area between the insets, not in the whole bounds. For an item from
      // 440 to 484 in a height of 800 with insets 47 and 34, that area is 719 high, so the offset
      // is 462 - 359.5 - 47 = 55.5.
      off.y = rectMidY(f) - (b.size.height - in.top - in.bottom) / 2 - in.top;
      break;
    case 3:
    case 4:
      // Tables number the bottom position 3 and collections 4, so both come here. The item's end
      // rests on the bottom inset.
      off.y = rectMaxY(f) - b.size.height + in.bottom;
      break;
    case 8:
      off.x = rectMinX(f) - in.left;
      break;
    case 32:
      off.x = rectMidX(f) - b.size.width / 2;
      break;
    default:
      // With no position asked for, the list moves as little as it can and not at all for an item
      // already in view. The top is tested first, so an item sticking out at both ends shows its
      // start.
      if (rectMinY(f) < visibleTop) off.y = rectMinY(f) - in.top;
      else if (rectMaxY(f) > visibleBottom) off.y = rectMaxY(f) - b.size.height + in.bottom;
  }
  // Items near either end cannot reach the asked position, and the clamp stops the list at its
  // edge instead.
  return clampedOffset(list, off);
}

// Tiles first, so the answer is right even before the first layout pass or after a reload. The map
// is ordered by key, so cells come out in index order.
Value visibleCellsValue(const Id& list) {
  tileList(list);
  std::vector<Id> cells;
  for (auto& [k, c] : as<ListObj>(list).visible) cells.push_back(c);
  return listOf(cells);
}

Value visiblePathsValue(const Id& list) {
  tileList(list);
  List out;
  for (auto& [k, c] : as<ListObj>(list).visible) out.push_back(makeIndexPath(k.section, k.item));
  return out;
}

// Looks among the visible cells only and does not tile, so a cell that has been recycled has no
// path.
Value pathForCell(const Id& list, const Id& cell) {
  for (auto& [k, c] : as<ListObj>(list).visible)
    if (c == cell) return makeIndexPath(k.section, k.item);
  return {};
}

// The point is in the list's content coordinates, the same as the item frames. A rectangle of no
// size at the point narrows the search, and once one item is found the test refuses the others, so
// the first in index order wins. Headers and gaps give none.
Value pathAtPoint(const Id& list, Point p) {
  tileList(list);
  std::optional<ItemKey> first;
  itemsAlong(
      as<ListObj>(list), Rect{p, {0, 0}}, [&](const Rect& f) { return !first && rectContainsPoint(f, p); },
      [&](size_t s, size_t i) { first = ItemKey{int64_t(s), int64_t(i)}; });
  if (!first) return {};
  return makeIndexPath(first->section, first->item);
}

// The one place that changes which items are selected apart from reload, which clears them. It
// does not look at allowsSelection and tells no delegate.
void selectItem(const Id& list, const ItemKey& k, bool on) {
  auto& l = as<ListObj>(list);
  auto it = std::find(l.selected.begin(), l.selected.end(), k);
  if (on && it == l.selected.end()) {
    // In single selection the new item replaces the old one. Only cells on screen need telling, as
    // others get their state from tileList when they come back.
    if (!l.allowsMultiple) {
      for (const ItemKey& old : l.selected)
        if (auto c = l.visible.find(old); c != l.visible.end()) send(c->second, "setSelected:", {false});
      l.selected.clear();
    }
    l.selected.push_back(k);
  } else if (!on && it != l.selected.end()) {
    l.selected.erase(it);
  }
  // Sent even if the list of selected items did not change, which brings a cell that was altered
  // on its own back in line.
  if (auto c = l.visible.find(k); c != l.visible.end()) send(c->second, "setSelected:", {on});
}

// Defines what tables and collections share, once per class. The table flag picks the row or item
// form of each selector, and the work is done on ListObj either way. Each class must be registered
// with storage derived from ListObj.
void defineListCommon(Class* c, bool table) {
  def(c, "dataSource", "@@:", [](const Id& self, const Args&) -> Value { return as<ListObj>(self).dataSource.lock(); });
  def(c, "setDataSource:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<ListObj>(self).dataSource = arg(a, 0).asObject();
    reload(self);
    return {};
  });
  def(c, "reloadData", "v@:", [](const Id& self, const Args&) -> Value {
    reload(self);
    // Outside a window the cells wait for the layout pass, so setting up a list that is not shown
    // does not create any.
    if (windowOf(self)) tileList(self);
    return {};
  });
  def(c, "visibleCells", "@@:", [](const Id& self, const Args&) -> Value { return visibleCellsValue(self); });
  def(c, "indexPathForCell:", "@@:@", [](const Id& self, const Args& a) -> Value { return pathForCell(self, arg(a, 0).asObject()); });
  def(c, table ? "indexPathForRowAtPoint:" : "indexPathForItemAtPoint:", "@@:{CGPoint=dd}",
      [](const Id& self, const Args& a) -> Value { return pathAtPoint(self, arg(a, 0).asPoint()); });
  def(c, table ? "indexPathsForVisibleRows" : "indexPathsForVisibleItems", "@@:",
      [](const Id& self, const Args&) -> Value { return visiblePathsValue(self); });
  def(c, table ? "cellForRowAtIndexPath:" : "cellForItemAtIndexPath:", "@@:@", [](const Id& self, const Args& a) -> Value {
    // An item out of view has no cell here even though it exists. Its index path is valid, but the
    // answer is none.
    tileList(self);
    auto& l = as<ListObj>(self);
    auto it = l.visible.find(keyOf(arg(a, 0)));
    return it == l.visible.end() ? Value() : Value(it->second);
  });
  def(c, "numberOfSections", "q@:", [](const Id& self, const Args&) -> Value {
    // Counts come from the stored layout, so the data source is asked again only after a reload.
    computeLayout(self);
    return int64_t(as<ListObj>(self).counts.size());
  });
  def(c, table ? "numberOfRowsInSection:" : "numberOfItemsInSection:", "q@:q", [](const Id& self, const Args& a) -> Value {
    computeLayout(self);
    auto& counts = as<ListObj>(self).counts;
    int64_t s = arg(a, 0).asInt();
    if (s < 0 || size_t(s) >= counts.size()) raise("NSRangeException", "section " + std::to_string(s) + " beyond bounds");
    return counts[size_t(s)];
  });
  def(c, table ? "selectRowAtIndexPath:animated:scrollPosition:" : "selectItemAtIndexPath:animated:scrollPosition:", "v@:@BQ",
      [](const Id& self, const Args& a) -> Value {
        computeLayout(self);
        ItemKey k = keyOf(arg(a, 0));
        // A path that names no item clears the whole selection. The loop runs over a copy because
        // selectItem erases from the original.
        if (rectIsNull(itemFrame(as<ListObj>(self), k))) {
          for (const ItemKey& old : std::vector<ItemKey>(as<ListObj>(self).selected)) selectItem(self, old, false);
          return {};
        }
        selectItem(self, k, true);
        // Position 0 selects without scrolling. The scrolling methods below, in contrast, pass 0
        // on to mean the smallest move.
        if (int64_t pos = arg(a, 2).asInt()) {
          Point off = offsetShowing(self, k, pos);
          if (arg(a, 1).asBool())
            animateOffset(self, off);
          else
            setContentOffset(self, off);
        }
        return {};
      });
  def(c, table ? "deselectRowAtIndexPath:animated:" : "deselectItemAtIndexPath:animated:", "v@:@B", [](const Id& self, const Args& a) -> Value {
    selectItem(self, keyOf(arg(a, 0)), false);
    return {};
  });
  def(c, table ? "indexPathsForSelectedRows" : "indexPathsForSelectedItems", "@@:", [](const Id& self, const Args&) -> Value {
    List out;
    for (const ItemKey& k : as<ListObj>(self).selected) out.push_back(makeIndexPath(k.section, k.item));
    // An empty selection is reported as none, not as an empty list.
    return out.empty() ? Value() : Value(out);
  });
  def(c, "allowsSelection", "B@:", [](const Id& self, const Args&) -> Value { return as<ListObj>(self).allowsSelection; });
  def(c, "setAllowsSelection:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<ListObj>(self).allowsSelection = arg(a, 0).asBool();
    return {};
  });
  def(c, "allowsMultipleSelection", "B@:", [](const Id& self, const Args&) -> Value { return as<ListObj>(self).allowsMultiple; });
  def(c, "setAllowsMultipleSelection:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<ListObj>(self).allowsMultiple = arg(a, 0).asBool();
    return {};
  });
  def(c, table ? "scrollToRowAtIndexPath:atScrollPosition:animated:" : "scrollToItemAtIndexPath:atScrollPosition:animated:", "v@:@QB",
      [](const Id& self, const Args& a) -> Value {
        computeLayout(self);
        ItemKey k = keyOf(arg(a, 0));
        // Unlike selection, scrolling to a path outside the layout raises.
        if (rectIsNull(itemFrame(as<ListObj>(self), k)))
          raise("NSRangeException", "attempt to scroll to invalid index path");
        Point off = offsetShowing(self, k, arg(a, 1).asInt());
        if (arg(a, 2).asBool())
          animateOffset(self, off);
        else
          setContentOffset(self, off);
        return {};
      });
  for (const char* batch : {"beginUpdates", "endUpdates"})
    def(c, batch, "v@:", [](const Id& self, const Args&) -> Value {
      reload(self);
      return {};
    });
  def(c, "performBatchUpdates:completion:", "v@:@?@?", [](const Id& self, const Args& a) -> Value {
    // The block runs before the reload because it is where the caller changes the data the list is
    // about to read again.
    callBlock(arg(a, 0));
    reload(self);
    if (windowOf(self)) tileList(self);
    Value done = arg(a, 1);
    // Completion is posted to the loop, so it runs after this call has returned, with true as its
    // argument.
    if (done.asBlock()) post([done] { callBlock(done, {true}); });
    return {};
  });
  // Each of these changes is done as a full reload. The index paths and the animation are not
  // read, so the data source must already hold the new data when one is called, and the selection
  // is cleared.
  for (const char* change : {"reloadRowsAtIndexPaths:withRowAnimation:", "insertRowsAtIndexPaths:withRowAnimation:",
                             "deleteRowsAtIndexPaths:withRowAnimation:", "reloadSections:withRowAnimation:",
                             "reloadItemsAtIndexPaths:", "insertItemsAtIndexPaths:", "deleteItemsAtIndexPaths:"})
    def(c, change, "v@:@q", [](const Id& self, const Args&) -> Value {
      reload(self);
      if (windowOf(self)) tileList(self);
      return {};
    });
  // The class is captured so that the call to super starts from the class that defines this
  // method. Starting from the receiver's class would bring a subclass back here without end. The
  // superclass settles the insets and offset first, and the cells are then tiled for that offset.
  def(c, "layoutSubviews", "v@:", [c](const Id& self, const Args&) -> Value {
    sendSuper(self, c, "layoutSubviews");
    tileList(self);
    return {};
  });
}

}  // namespace

// Registers each class after its superclass. A factory ties a class to its C++ storage, and the
// methods below cast to that storage, so a class and its factory must change together.
void registerScrollClasses() {
  Class* scroll = registerClass("UIScrollView", "UIView");
  scroll->setFactory([](Class* c) { return std::make_shared<ScrollObj>(c); });
  def(scroll, "initWithFrame:", "@@:{CGRect={CGPoint=dd}{CGSize=dd}}", [](const Id& self, const Args& a) -> Value {
    sendSuper(self, cls("UIScrollView"), "initWithFrame:", a);
    // Content is normally larger than the view, so it is clipped to the bounds.
    layerOf(self)->masksToBounds = true;
    installScrollPan(self);
    return self;
  });
  def(scroll, "contentOffset", "{CGPoint=dd}@:", [](const Id& self, const Args&) -> Value { return contentOffsetOf(self); });
  def(scroll, "setContentOffset:", "v@:{CGPoint=dd}", [](const Id& self, const Args& a) -> Value {
    // An offset set directly ends a running animation, whose next frame would otherwise overwrite
    // it.
    stopAnimation(as<ScrollObj>(self));
    setContentOffset(self, arg(a, 0).asPoint());
    return {};
  });
  // Neither form holds the offset within the content: callers clamp.
  def(scroll, "setContentOffset:animated:", "v@:{CGPoint=dd}B", [](const Id& self, const Args& a) -> Value {
    Point target = arg(a, 0).asPoint();
    if (arg(a, 1).asBool()) {
      animateOffset(self, target);
    } else {
      stopAnimation(as<ScrollObj>(self));
      setContentOffset(self, target);
    }
    return {};
  });
  def(scroll, "contentSize", "{CGSize=dd}@:", [](const Id& self, const Args&) -> Value {
    // A list's content size depends on its items, so it is computed on demand and is right before
    // any layout pass.
    if (asPtr<ListObj>(self)) computeLayout(self);
    return as<ScrollObj>(self).contentSize;
  });
  def(scroll, "setContentSize:", "v@:{CGSize=dd}", [](const Id& self, const Args& a) -> Value {
    as<ScrollObj>(self).contentSize = arg(a, 0).asSize();
    return {};
  });
  def(scroll, "contentInset", "{UIEdgeInsets=dddd}@:", [](const Id& self, const Args&) -> Value { return as<ScrollObj>(self).contentInset; });
  def(scroll, "setContentInset:", "v@:{UIEdgeInsets=dddd}", [](const Id& self, const Args& a) -> Value {
    as<ScrollObj>(self).contentInset = arg(a, 0).asInsets();
    // Content at its top edge moves with the inset: raising it from 0 to 20 takes an offset of 0
    // to -20.
    adjustInsets(self);
    return {};
  });
  def(scroll, "adjustedContentInset", "{UIEdgeInsets=dddd}@:", [](const Id& self, const Args&) -> Value { return adjustedInsetsOf(self); });
  def(scroll, "contentInsetAdjustmentBehavior", "q@:", [](const Id& self, const Args&) -> Value { return as<ScrollObj>(self).adjustment; });
  def(scroll, "setContentInsetAdjustmentBehavior:", "v@:q", [](const Id& self, const Args& a) -> Value {
    as<ScrollObj>(self).adjustment = arg(a, 0).asInt();
    adjustInsets(self);
    return {};
  });
  // Pairs a getter and a setter selector with the field behind them, so one loop defines all the
  // plain switches. The two indicator rows share one field, so setting either changes both.
  struct Flag {
    const char* get;
    const char* set;
    bool ScrollObj::*field;
  };
  static const Flag flags[] = {
      {"isScrollEnabled", "setScrollEnabled:", &ScrollObj::scrollEnabled},
      {"isPagingEnabled", "setPagingEnabled:", &ScrollObj::paging},
      {"bounces", "setBounces:", &ScrollObj::bounces},
      {"showsVerticalScrollIndicator", "setShowsVerticalScrollIndicator:", &ScrollObj::indicators},
      {"showsHorizontalScrollIndicator", "setShowsHorizontalScrollIndicator:", &ScrollObj::indicators},
      // Set by touch handling; readable by everyone.
      {"isDragging", "_setDragging:", &ScrollObj::dragging},
      {"isDecelerating", "_setDecelerating:", &ScrollObj::decelerating},
      {"isTracking", "_setTracking:", &ScrollObj::tracking},
  };
  for (const Flag& f : flags) {
    auto field = f.field;
    def(scroll, f.get, "B@:", [field](const Id& self, const Args&) -> Value { return as<ScrollObj>(self).*field; });
    def(scroll, f.set, "v@:B", [field](const Id& self, const Args& a) -> Value {
      as<ScrollObj>(self).*field = arg(a, 0).asBool();
      return {};
    });
  }
  def(scroll, "delegate", "@@:", [](const Id& self, const Args&) -> Value { return as<ScrollObj>(self).delegate.lock(); });
  def(scroll, "setDelegate:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<ScrollObj>(self).delegate = arg(a, 0).asObject();
    // Row heights, item sizes and header views come from the delegate, so a list must be laid out
    // again when it changes.
    if (auto l = asPtr<ListObj>(self)) reload(self);
    return {};
  });
  def(scroll, "visibleSize", "{CGSize=dd}@:", [](const Id& self, const Args&) -> Value { return boundsOf(self).size; });
  def(scroll, "scrollRectToVisible:animated:", "v@:{CGRect={CGPoint=dd}{CGSize=dd}}B", [](const Id& self, const Args& a) -> Value {
    Rect r = arg(a, 0).asRect();
    Rect b = boundsOf(self);
    Point off = b.origin;
    // Moves just far enough to bring the rectangle inside the bounds, and not at all if it is
    // already there. With bounds from 0 to 800, a rectangle from 900 to 950 gives an offset of
    // 150. When it sticks out at both ends, the leading edge wins.
    if (rectMinY(r) < rectMinY(b)) off.y = rectMinY(r);
    else if (rectMaxY(r) > rectMaxY(b)) off.y = rectMaxY(r) - b.size.height;
    if (rectMinX(r) < rectMinX(b)) off.x = rectMinX(r);
    else if (rectMaxX(r) > rectMaxX(b)) off.x = rectMaxX(r) - b.size.width;
    off = clampedOffset(self, off);
    if (arg(a, 1).asBool())
      animateOffset(self, off);
    else
      setContentOffset(self, off);
    return {};
  });
  def(scroll, "layoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    adjustInsets(self);
    return {};
  });
  // One page in the asked direction; yes when the content moved.
  def(scroll, "accessibilityScroll:", "B@:q", [](const Id& self, const Args& a) -> Value {
    Rect b = boundsOf(self);
    Insets in = adjustedInsetsOf(self);
    // A page is the area between the insets: 844 high with insets 47 and 34 gives 763. The floor
    // of 1 keeps the step positive when the insets fill the view.
    double pageY = std::max(1.0, b.size.height - in.top - in.bottom), pageX = std::max(1.0, b.size.width - in.left - in.right);
    Point off = b.origin;
    switch (arg(a, 0).asInt()) {
      case kScrollUp: off.y += pageY; break;
      case kScrollDown: off.y -= pageY; break;
      case kScrollLeft: case kScrollNext: off.x += pageX; break;
      case kScrollRight: case kScrollPrevious: off.x -= pageX; break;
      default: return false;
    }
    off = clampedOffset(self, off);
    // At the end of the content the clamp gives back the same offset, and false tells the caller
    // there is nothing further that way.
    if (off == b.origin) return false;
    setContentOffset(self, off);
    return true;
  });

  // --- text views ---
  Class* text = registerClass("UITextView", "UIScrollView");
  // The text is stored as a plain string. Attributed text loses its attributes when set, and is
  // made again without them when read.
  text->setFactory([](Class* c) { return std::make_shared<TextViewObj>(c); });
  for (const char* p : {"UITextInputTraits", "UIKeyInput", "UITextInput"}) text->addProtocol(p);
  def(text, "text", "@@:", [](const Id& self, const Args&) -> Value { return as<TextViewObj>(self).text; });
  def(text, "setText:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<TextViewObj>(self).text = plainText(arg(a, 0));
    return {};
  });
  def(text, "attributedText", "@@:", [](const Id& self, const Args&) -> Value { return makeAttributedString(as<TextViewObj>(self).text); });
  def(text, "setAttributedText:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<TextViewObj>(self).text = plainText(arg(a, 0));
    return {};
  });
  def(text, "isEditable", "B@:", [](const Id& self, const Args&) -> Value { return as<TextViewObj>(self).editable; });
  def(text, "setEditable:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<TextViewObj>(self).editable = arg(a, 0).asBool();
    return {};
  });
  def(text, "isSelectable", "B@:", [](const Id& self, const Args&) -> Value { return as<TextViewObj>(self).selectable; });
  def(text, "setSelectable:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<TextViewObj>(self).selectable = arg(a, 0).asBool();
    return {};
  });
  def(text, "isSecureTextEntry", "B@:", [](const Id&, const Args&) -> Value { return false; });
  def(text, "font", "@@:", [](const Id& self, const Args&) -> Value {
    auto& t = as<TextViewObj>(self);
    // The fallback of 12 points is made on each read and not stored, so the font field still shows
    // whether one was set.
    return t.font ? t.font : send(classObject(cls("UIFont")), "systemFontOfSize:", {12.0});
  });
  def(text, "setFont:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<TextViewObj>(self).font = arg(a, 0).asObject();
    return {};
  });
  def(text, "hasText", "B@:", [](const Id& self, const Args&) -> Value { return !as<TextViewObj>(self).text.empty(); });
  // Text that cannot be edited does not take focus, even if it can be selected.
  def(text, "canBecomeFirstResponder", "B@:", [](const Id& self, const Args&) -> Value { return as<TextViewObj>(self).editable; });
  def(text, "isAccessibilityElement", "B@:", [](const Id& self, const Args&) -> Value {
    // In this method and the ones like it below, a value set explicitly through the accessibility
    // properties comes before the one worked out from the view.
    const AxStore* s = axStoreIfAny(self);
    return s && s->isElement ? *s->isElement : true;
  });
  def(text, "accessibilityValue", "@@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    if (s && s->value) return *s->value;
    const std::string& t = as<TextViewObj>(self).text;
    return t.empty() ? Value() : Value(t);
  });
  def(text, "accessibilityTraits", "Q@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    if (s && s->traits) return uint64_t(*s->traits);
    return uint64_t(as<TextViewObj>(self).editable ? kTraitTextEntry : kTraitStaticText);
  });

  // --- cells ---
  Class* cell = registerClass("UITableViewCell", "UIView");
  cell->setFactory([](Class* c) { return std::make_shared<CellObj>(c); });
  def(cell, "initWithStyle:reuseIdentifier:", "@@:q@", [](const Id& self, const Args& a) -> Value {
    auto& c = as<CellObj>(self);
    c.style = arg(a, 0).asInt();
    c.reuseId = arg(a, 1).asString();
    // Goes through the frame initializer so that a subclass's override runs and the content view
    // is made. The size is a placeholder until tileList sets the real frame.
    send(self, "initWithFrame:", {rectMake(0, 0, 320, 44)});
    return self;
  });
  def(cell, "initWithFrame:", "@@:{CGRect={CGPoint=dd}{CGSize=dd}}", [](const Id& self, const Args& a) -> Value {
    sendSuper(self, cls("UITableViewCell"), "initWithFrame:", a);
    auto& c = as<CellObj>(self);
    // Keeps a second pass through the initializer from adding another content view.
    if (!c.contentView) {
      c.contentView = createView("UITableViewCellContentView", boundsOf(self));
      addSubview(self, c.contentView);
    }
    return self;
  });
  def(cell, "reuseIdentifier", "@@:", [](const Id& self, const Args&) -> Value {
    const std::string& r = as<CellObj>(self).reuseId;
    return r.empty() ? Value() : Value(r);
  });
  def(cell, "contentView", "@@:", [](const Id& self, const Args&) -> Value { return as<CellObj>(self).contentView; });
  def(cell, "textLabel", "@@:", [](const Id& self, const Args&) -> Value {
    auto& c = as<CellObj>(self);
    // Labels and the image view are made when first asked for, so a cell with custom content has
    // none of them. The new label has an empty frame, hence the request for layout.
    if (!c.textLabel) {
      c.textLabel = createView("UILabel", Rect{});
      addSubview(c.contentView, c.textLabel);
      setNeedsLayout(self);
    }
    return c.textLabel;
  });
  def(cell, "detailTextLabel", "@@:", [](const Id& self, const Args&) -> Value {
    auto& c = as<CellObj>(self);
    // Style 0 has no detail label, so the answer is none rather than a new label.
    if (c.style == 0) return {};
    if (!c.detailLabel) {
      c.detailLabel = createView("UILabel", Rect{});
      addSubview(c.contentView, c.detailLabel);
      setNeedsLayout(self);
    }
    return c.detailLabel;
  });
  def(cell, "imageView", "@@:", [](const Id& self, const Args&) -> Value {
    auto& c = as<CellObj>(self);
    if (!c.imageView) {
      c.imageView = createView("UIImageView", Rect{});
      addSubview(c.contentView, c.imageView);
    }
    return c.imageView;
  });
  def(cell, "accessoryType", "q@:", [](const Id& self, const Args&) -> Value { return as<CellObj>(self).accessory; });
  def(cell, "setAccessoryType:", "v@:q", [](const Id& self, const Args& a) -> Value {
    as<CellObj>(self).accessory = arg(a, 0).asInt();
    return {};
  });
  def(cell, "selectionStyle", "q@:", [](const Id& self, const Args&) -> Value { return as<CellObj>(self).selectionStyle; });
  def(cell, "setSelectionStyle:", "v@:q", [](const Id& self, const Args& a) -> Value {
    as<CellObj>(self).selectionStyle = arg(a, 0).asInt();
    return {};
  });
  def(cell, "isSelected", "B@:", [](const Id& self, const Args&) -> Value { return as<CellObj>(self).selected; });
  def(cell, "setSelected:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<CellObj>(self).selected = arg(a, 0).asBool();
    return {};
  });
  def(cell, "setSelected:animated:", "v@:BB", [](const Id& self, const Args& a) -> Value {
    // Sent as a message so that a subclass's own setSelected: still runs. The change is not
    // animated.
    send(self, "setSelected:", {arg(a, 0)});
    return {};
  });
  def(cell, "isHighlighted", "B@:", [](const Id& self, const Args&) -> Value { return as<CellObj>(self).highlighted; });
  def(cell, "setHighlighted:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<CellObj>(self).highlighted = arg(a, 0).asBool();
    return {};
  });
  def(cell, "prepareForReuse", "v@:", [](const Id& self, const Args&) -> Value {
    // Selection is left alone here, because tileList sets it when the cell is next placed.
    as<CellObj>(self).highlighted = false;
    return {};
  });
  // With a width of 390, an accessory and an image, the content view is 356 wide, the text starts
  // at 60 and has 390 - 34 - 60 - 16 = 280 points. Without either it starts at 16 and has 358.
  def(cell, "layoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    auto& c = as<CellObj>(self);
    Rect b = boundsOf(self);
    double accessory = c.accessory ? 34 : 0;
    setFrameOf(c.contentView, rectMake(0, 0, b.size.width - accessory, b.size.height));
    double x = 16;
    // An image view without an image takes no room. Merely reading the imageView property creates
    // one, so its presence alone does not count.
    if (c.imageView && send(c.imageView, "image").asObject()) {
      setFrameOf(c.imageView, rectMake(16, (b.size.height - 28) / 2, 28, 28));
      x = 60;
    }
    double w = b.size.width - accessory - x - 16;
    if (c.detailLabel && c.style == 3) {  // subtitle
      // The title takes 6 to 26 and the detail 26 to 42, which fits the default row of 44.
      setFrameOf(c.textLabel ? c.textLabel : send(self, "textLabel").asObject(), rectMake(x, 6, w, 20));
      setFrameOf(c.detailLabel, rectMake(x, 26, w, 16));
    } else {
      // In the other styles the two labels share one centred line, half each. A title alone gets
      // the full width.
      if (c.textLabel) setFrameOf(c.textLabel, rectMake(x, (b.size.height - 20) / 2, c.detailLabel ? w / 2 : w, 20));
      if (c.detailLabel) setFrameOf(c.detailLabel, rectMake(x + w / 2, (b.size.height - 20) / 2, w / 2, 20));
    }
    return {};
  });
  def(cell, "isAccessibilityElement", "B@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    return s && s->isElement ? *s->isElement : true;
  });
  // The cell speaks the labels of the elements drawn in it, in order.
  def(cell, "accessibilityLabel", "@@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    if (s && s->label) return *s->label;
    std::string joined;
    // Held in a std::function because it calls itself. It goes down through plain containers but
    // stops at an accessibility element, whose own label speaks for what it contains. Hidden views
    // are skipped with all they hold. Labels "Wi-Fi" and "On" give "Wi-Fi, On".
    std::function<void(const Id&)> collect = [&](const Id& v) {
      for (const Id& sub : subviewsOf(v)) {
        if (send(sub, "isHidden").asBool()) continue;
        if (send(sub, "isAccessibilityElement").asBool()) {
          std::string t = plainText(send(sub, "accessibilityLabel"));
          if (!t.empty()) joined += (joined.empty() ? "" : ", ") + t;
        } else {
          collect(sub);
        }
      }
    };
    collect(self);
    return joined.empty() ? Value() : Value(joined);
  });
  def(cell, "accessibilityTraits", "Q@:", [](const Id& self, const Args&) -> Value {
    const AxStore* s = axStoreIfAny(self);
    if (s && s->traits) return uint64_t(*s->traits);
    return uint64_t(as<CellObj>(self).selected ? kTraitSelected : 0);
  });
  registerClass("UITableViewCellContentView", "UIView");

  Class* header = registerClass("UITableViewHeaderFooterView", "UIView");
  // Header views use the storage of cells for their identifier, content view and label. Here the
  // content view is made on first use, not in the initializer.
  header->setFactory([](Class* c) { return std::make_shared<CellObj>(c); });
  def(header, "initWithReuseIdentifier:", "@@:@", [](const Id& self, const Args& a) -> Value {
    as<CellObj>(self).reuseId = arg(a, 0).asString();
    return send(self, "initWithFrame:", {rectMake(0, 0, 320, 28)});
  });
  def(header, "contentView", "@@:", [](const Id& self, const Args&) -> Value {
    auto& c = as<CellObj>(self);
    if (!c.contentView) {
      c.contentView = createView("UIView", boundsOf(self));
      addSubview(self, c.contentView);
    }
    return c.contentView;
  });
  def(header, "textLabel", "@@:", [](const Id& self, const Args&) -> Value {
    auto& c = as<CellObj>(self);
    if (!c.textLabel) {
      c.textLabel = createView("UILabel", Rect{});
      addSubview(send(self, "contentView").asObject(), c.textLabel);
    }
    return c.textLabel;
  });
  def(header, "layoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    auto& c = as<CellObj>(self);
    Rect b = boundsOf(self);
    if (c.contentView) setFrameOf(c.contentView, b);
    // The content view fills the header, so the label can be placed by the header's own size: 390
    // by 28 gives a label 358 wide and 20 high.
    if (c.textLabel) setFrameOf(c.textLabel, rectMake(16, 4, b.size.width - 32, b.size.height - 8));
    return {};
  });

  Class* ccell = registerClass("UICollectionReusableView", "UIView");
  // UICollectionViewCell below sets no factory of its own yet reads CellObj, so it depends on this
  // one being inherited.
  ccell->setFactory([](Class* c) { return std::make_shared<CellObj>(c); });
  def(ccell, "reuseIdentifier", "@@:", [](const Id& self, const Args&) -> Value { return as<CellObj>(self).reuseId; });
  // Does nothing, but gives subclasses that override it a superclass method to call.
  def(ccell, "prepareForReuse", "v@:", [](const Id&, const Args&) -> Value { return {}; });
  Class* collectionCell = registerClass("UICollectionViewCell", "UICollectionReusableView");
  def(collectionCell, "initWithFrame:", "@@:{CGRect={CGPoint=dd}{CGSize=dd}}", [](const Id& self, const Args& a) -> Value {
    sendSuper(self, cls("UICollectionViewCell"), "initWithFrame:", a);
    auto& c = as<CellObj>(self);
    if (!c.contentView) {
      c.contentView = createView("UIView", boundsOf(self));
      addSubview(self, c.contentView);
    }
    return self;
  });
  def(collectionCell, "contentView", "@@:", [](const Id& self, const Args&) -> Value { return as<CellObj>(self).contentView; });
  def(collectionCell, "isSelected", "B@:", [](const Id& self, const Args&) -> Value { return as<CellObj>(self).selected; });
  def(collectionCell, "setSelected:", "v@:B", [](const Id& self, const Args& a) -> Value {
    as<CellObj>(self).selected = arg(a, 0).asBool();
    return {};
  });
  def(collectionCell, "isHighlighted", "B@:", [](const Id& self, const Args&) -> Value { return as<CellObj>(self).highlighted; });
  def(collectionCell, "layoutSubviews", "v@:", [](const Id& self, const Args&) -> Value {
    if (Id c = as<CellObj>(self).contentView) setFrameOf(c, boundsOf(self));
    return {};
  });

  // --- tables ---
  Class* table = registerClass("UITableView", "UIScrollView");
  table->setFactory([](Class* c) { return std::make_shared<TableObj>(c); });
  defineListCommon(table, true);
  def(table, "initWithFrame:style:", "@@:{CGRect={CGPoint=dd}{CGSize=dd}}q", [](const Id& self, const Args& a) -> Value {
    // The style is stored before the frame initializer runs, so it is in place for any layout that
    // follows. It decides whether headers are pinned.
    as<TableObj>(self).style = arg(a, 1).asInt();
    return send(self, "initWithFrame:", {arg(a, 0)});
  });
  def(table, "style", "q@:", [](const Id& self, const Args&) -> Value { return as<TableObj>(self).style; });
  def(table, "rowHeight", "d@:", [](const Id& self, const Args&) -> Value { return as<TableObj>(self).rowHeight; });
  def(table, "setRowHeight:", "v@:d", [](const Id& self, const Args& a) -> Value {
    as<TableObj>(self).rowHeight = arg(a, 0).asDouble();
    reload(self);
    return {};
  });
  // Heights are all computed up front, so an estimate has no use: the setter is ignored and the
  // getter answers with the row height.
  def(table, "estimatedRowHeight", "d@:", [](const Id& self, const Args&) -> Value { return as<TableObj>(self).rowHeight; });
  def(table, "setEstimatedRowHeight:", "v@:d", [](const Id&, const Args&) -> Value { return {}; });
  def(table, "sectionHeaderHeight", "d@:", [](const Id& self, const Args&) -> Value { return as<TableObj>(self).headerHeight; });
  def(table, "setSectionHeaderHeight:", "v@:d", [](const Id& self, const Args& a) -> Value {
    as<TableObj>(self).headerHeight = arg(a, 0).asDouble();
    reload(self);
    return {};
  });
  def(table, "registerClass:forCellReuseIdentifier:", "v@:#@", [](const Id& self, const Args& a) -> Value {
    // Something that is not a class object is ignored and leaves an earlier registration in place.
    auto c = std::dynamic_pointer_cast<ClassObject>(arg(a, 0).asObject());
    if (c) as<ListObj>(self).registered[arg(a, 1).asString()] = c->cls;
    return {};
  });
  def(table, "dequeueReusableCellWithIdentifier:", "@@:@", [](const Id& self, const Args& a) -> Value {
    return dequeue(self, arg(a, 0).asString(), {}, false);
  });
  def(table, "dequeueReusableCellWithIdentifier:forIndexPath:", "@@:@@", [](const Id& self, const Args& a) -> Value {
    return dequeue(self, arg(a, 0).asString(), arg(a, 1), true);
  });
  def(table, "rectForRowAtIndexPath:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:@", [](const Id& self, const Args& a) -> Value {
    computeLayout(self);
    Rect r = itemFrame(as<ListObj>(self), keyOf(arg(a, 0)));
    // The null rectangle is an internal sign for a missing item. Callers get a zero rectangle
    // instead.
    return rectIsNull(r) ? Rect{} : r;
  });
  def(table, "rectForSection:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:q", [](const Id& self, const Args& a) -> Value {
    computeLayout(self);
    auto& f = as<ListObj>(self).sectionFrames;
    int64_t s = arg(a, 0).asInt();
    return s >= 0 && size_t(s) < f.size() ? f[size_t(s)] : Rect{};
  });
  def(table, "rectForHeaderInSection:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:q", [](const Id& self, const Args& a) -> Value {
    computeLayout(self);
    // This is the header's place in the layout. A pinned header on screen may be further down.
    auto& f = as<ListObj>(self).headerFrames;
    int64_t s = arg(a, 0).asInt();
    return s >= 0 && size_t(s) < f.size() ? f[size_t(s)] : Rect{};
  });
  def(table, "headerViewForSection:", "@@:q", [](const Id& self, const Args& a) -> Value {
    tileList(self);
    auto& h = as<TableObj>(self).headers;
    auto it = h.find(arg(a, 0).asInt());
    return it == h.end() ? Value() : Value(it->second);
  });
  def(table, "indexPathForSelectedRow", "@@:", [](const Id& self, const Args&) -> Value {
    auto& s = as<ListObj>(self).selected;
    // With several items selected this is the one chosen first, not the one highest in the table.
    return s.empty() ? Value() : Value(makeIndexPath(s.front().section, s.front().item));
  });
  def(table, "tableHeaderView", "@@:", [](const Id& self, const Args&) -> Value { return as<TableObj>(self).tableHeader; });
  def(table, "setTableHeaderView:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto& t = as<TableObj>(self);
    if (t.tableHeader) removeFromSuperview(t.tableHeader);
    t.tableHeader = arg(a, 0).asObject();
    // Added at the bottom of the subviews, beneath cells and section headers. The reload is needed
    // because every row below moves by the header's height.
    if (t.tableHeader) addSubview(self, t.tableHeader, 0);
    reload(self);
    return {};
  });
  def(table, "tableFooterView", "@@:", [](const Id& self, const Args&) -> Value { return as<TableObj>(self).tableFooter; });
  def(table, "setTableFooterView:", "v@:@", [](const Id& self, const Args& a) -> Value {
    auto& t = as<TableObj>(self);
    if (t.tableFooter) removeFromSuperview(t.tableFooter);
    t.tableFooter = arg(a, 0).asObject();
    if (t.tableFooter) addSubview(self, t.tableFooter, 0);
    reload(self);
    return {};
  });

  // --- collections ---
  Class* layout = registerClass("UICollectionViewLayout", "NSObject");
  // The base layout class gets flow layout storage too, so a plain layout object works in
  // computeCollection with the default sizes.
  layout->setFactory([](Class* c) { return std::make_shared<FlowLayoutObj>(c); });
  Class* flow = registerClass("UICollectionViewFlowLayout", "UICollectionViewLayout");
  def(flow, "itemSize", "{CGSize=dd}@:", [](const Id& self, const Args&) -> Value { return as<FlowLayoutObj>(self).itemSize; });
  def(flow, "setItemSize:", "v@:{CGSize=dd}", [](const Id& self, const Args& a) -> Value {
    // Layout setters only store. The layout object holds no link to its collection, which reads
    // these values when it next computes its layout.
    as<FlowLayoutObj>(self).itemSize = arg(a, 0).asSize();
    return {};
  });
  def(flow, "minimumLineSpacing", "d@:", [](const Id& self, const Args&) -> Value { return as<FlowLayoutObj>(self).lineSpacing; });
  def(flow, "setMinimumLineSpacing:", "v@:d", [](const Id& self, const Args& a) -> Value {
    as<FlowLayoutObj>(self).lineSpacing = arg(a, 0).asDouble();
    return {};
  });
  def(flow, "minimumInteritemSpacing", "d@:", [](const Id& self, const Args&) -> Value { return as<FlowLayoutObj>(self).interitemSpacing; });
  def(flow, "setMinimumInteritemSpacing:", "v@:d", [](const Id& self, const Args& a) -> Value {
    as<FlowLayoutObj>(self).interitemSpacing = arg(a, 0).asDouble();
    return {};
  });
  def(flow, "sectionInset", "{UIEdgeInsets=dddd}@:", [](const Id& self, const Args&) -> Value { return as<FlowLayoutObj>(self).sectionInset; });
  def(flow, "setSectionInset:", "v@:{UIEdgeInsets=dddd}", [](const Id& self, const Args& a) -> Value {
    as<FlowLayoutObj>(self).sectionInset = arg(a, 0).asInsets();
    return {};
  });
  def(flow, "scrollDirection", "q@:", [](const Id& self, const Args&) -> Value { return as<FlowLayoutObj>(self).direction; });
  def(flow, "setScrollDirection:", "v@:q", [](const Id& self, const Args& a) -> Value {
    as<FlowLayoutObj>(self).direction = arg(a, 0).asInt();
    return {};
  });
  def(flow, "headerReferenceSize", "{CGSize=dd}@:", [](const Id& self, const Args&) -> Value { return as<FlowLayoutObj>(self).headerSize; });
  def(flow, "setHeaderReferenceSize:", "v@:{CGSize=dd}", [](const Id& self, const Args& a) -> Value {
    as<FlowLayoutObj>(self).headerSize = arg(a, 0).asSize();
    return {};
  });

  Class* collection = registerClass("UICollectionView", "UIScrollView");
  collection->setFactory([](Class* c) { return std::make_shared<CollectionObj>(c); });
  defineListCommon(collection, false);
  def(collection, "initWithFrame:collectionViewLayout:", "@@:{CGRect={CGPoint=dd}{CGSize=dd}}@", [](const Id& self, const Args& a) -> Value {
    // Stored before the frame initializer runs, so that the layout is known by the time items are
    // first placed.
    as<CollectionObj>(self).layout = arg(a, 1).asObject();
    return send(self, "initWithFrame:", {arg(a, 0)});
  });
  def(collection, "collectionViewLayout", "@@:", [](const Id& self, const Args&) -> Value { return as<CollectionObj>(self).layout; });
  def(collection, "setCollectionViewLayout:", "v@:@", [](const Id& self, const Args& a) -> Value {
    as<CollectionObj>(self).layout = arg(a, 0).asObject();
    // Item frames and the scrolling direction both come from the layout object, so replacing it
    // makes them all out of date.
    reload(self);
    return {};
  });
  def(collection, "registerClass:forCellWithReuseIdentifier:", "v@:#@", [](const Id& self, const Args& a) -> Value {
    auto c = std::dynamic_pointer_cast<ClassObject>(arg(a, 0).asObject());
    if (c) as<ListObj>(self).registered[arg(a, 1).asString()] = c->cls;
    return {};
  });
  def(collection, "dequeueReusableCellWithReuseIdentifier:forIndexPath:", "@@:@@", [](const Id& self, const Args& a) -> Value {
    return dequeue(self, arg(a, 0).asString(), arg(a, 1), true);
  });
  def(collection, "_frameForItemAtIndexPath:", "{CGRect={CGPoint=dd}{CGSize=dd}}@:@", [](const Id& self, const Args& a) -> Value {
    computeLayout(self);
    Rect r = itemFrame(as<ListObj>(self), keyOf(arg(a, 0)));
    return rectIsNull(r) ? Rect{} : r;
  });
}

}  // namespace sim::ui
