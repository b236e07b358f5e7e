// The seam for reading whole lists: the rows of table and collection views,
// their loaded cells, and scrolling to a row. Main thread; every function
// answers none, zero or nothing when the object is none or not a list. The
// list may call the app's data source: exceptions go through to the caller.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/object.h"

using QBIndexPath = std::pair<int64_t, int64_t>;  // section, row (or item)

// A UITableView or UICollectionView.
bool QBIsListView(const QBObj& view);
// -numberOfSections, -numberOfRowsInSection: (or -numberOfItemsInSection:).
int64_t QBListSections(const QBObj& list);
int64_t QBListItems(const QBObj& list, int64_t section);
// The loaded cell for the index path, or none (cells off screen are not loaded).
QBObj QBListCell(const QBObj& list, const QBIndexPath& path);
// -indexPathsForVisibleRows (or -indexPathsForVisibleItems).
std::vector<QBIndexPath> QBListVisiblePaths(const QBObj& list);
// Scrolls the row to the top without animation.
void QBListScrollToTop(const QBObj& list, const QBIndexPath& path);
// -layoutIfNeeded.
void QBLayoutIfNeeded(const QBObj& view);
// The origin of the window in the screen's coordinate space.
QBPoint QBWindowOriginOnScreen(const QBObj& window);
