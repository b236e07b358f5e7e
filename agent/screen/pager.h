// Horizontal pagers: a paging scroll view whose content is wider than its
// bounds, or the scroll view of a horizontal, scrolling page view
// controller. Recognised when the screen is read and scroll targets are
// chosen; their page queries. Main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/object.h"
#include "screen/ids.h"  // QBNotFound: an unknown page or count


// The page view controller owning the scroll view (horizontal, scrolling
// style), or none.
QBObj pageControllerOf(const QBObj& scrollView);
// Whether the scroll view moves sideways: it belongs to a page view
// controller, or its content and insets are wider than its bounds.
bool QBMovesSideways(const QBObj& scrollView);
// Whether it is a pager; false for none.
bool QBIsPager(const QBObj& scrollView);

// One pager, for one command. Calls into the app (the data source, the
// accessibility scroll, the offset setter) go through QBAppCall.
class QBPager {
 public:
  // None when the scroll view is missing or is no pager.
  static std::shared_ptr<QBPager> pagerFor(const QBObj& scrollView);

  const QBObj& scrollView() const { return sv_; }
  double pageWidth() const;
  QBObj shown() const;
  bool isPageController() const { return !pvc_.expired(); }
  // Pages from 0; QBNotFound when unknown.
  int64_t page() const;
  int64_t count() const;
  // No page further that way.
  bool edge(bool forward) const;
  // The offset of the next page that way; the offset itself when the page
  // is unknown or the pages are narrower than a point.
  QBPoint neighbour(bool forward) const;
  bool accessibilityTurn(bool forward) const;
  void offsetTurn(bool forward) const;

 private:
  QBObj sv_;
  QBWeakObj pvc_;
};
