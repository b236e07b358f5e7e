/*
 * Recognises horizontal pagers and answers which page is shown, how many there are and how to
 * turn. A page view controller is asked through its data source, one neighbour at a time; a plain
 * paging scroll view is worked out from offset, insets and width. QBPager holds the controller
 * weakly, so once it is gone the queries use the arithmetic.
 */
#include "screen/pager.h"

#include <cmath>

#include "core/bridge.h"
#include "platform/front_seam.h"
#include "platform/pager_seam.h"
#include "platform/ui_seam.h"

namespace {

constexpr int kPageSteps = 200;
constexpr int64_t kScrollRight = 1, kScrollLeft = 2;

// Halves away from zero; a value beyond 64 bits (or not finite) is unknown.
int64_t rounded(double v) {
  // The limit lies just under 2^63 (about 9.22e18), because converting a double outside the range
  // of int64_t is undefined.
  if (!std::isfinite(v) || std::abs(v) >= 9.2e18) return QBNotFound;
  return int64_t(std::round(v));
}

// The extra point keeps rounding differences from making content of equal width count as wider.
bool widerThanBounds(const QBObj& sv) {
  QBInsets in = QBAdjustedContentInset(sv);
  return QBContentSize(sv).width + in.left + in.right > QBViewBounds(sv).size.width + 1;
}

}  // namespace

QBObj pageControllerOf(const QBObj& sv) {
  QBObj up = QBSuperview(sv);
  QBObj c = up ? QBNextResponder(up) : nullptr;
  if (!c || !QBIsKindOf(c, "UIPageViewController")) return nullptr;
  if (QBPageTransitionStyle(c) != 1 || QBPageOrientation(c) != 0) return nullptr;
  return c;
}

bool QBMovesSideways(const QBObj& sv) {
  if (!sv) return false;
  return pageControllerOf(sv) || widerThanBounds(sv);
}

bool QBIsPager(const QBObj& sv) {
  if (!sv || !QBIsKindOf(sv, "UIScrollView")) return false;
  if (pageControllerOf(sv)) return true;
  return QBIsPagingEnabled(sv) && widerThanBounds(sv);
}

std::shared_ptr<QBPager> QBPager::pagerFor(const QBObj& sv) {
  if (!QBIsPager(sv)) return nullptr;
  auto p = std::make_shared<QBPager>();
  p->sv_ = sv;
  p->pvc_ = pageControllerOf(sv);
  return p;
}

double QBPager::pageWidth() const { return QBViewBounds(sv_).size.width; }

QBObj QBPager::shown() const {
  QBObj pvc = pvc_.lock();
  return pvc ? QBPageShown(pvc) : nullptr;
}

// With a page controller the page number is the count of neighbours before the shown page: three
// steps back and then none gives 3. After 200 steps without an end the page is unknown, which also
// stops a data source that goes round in a circle.
int64_t QBPager::page() const {
  if (QBObj pvc = pvc_.lock()) {
    QBObj at = QBPageShown(pvc), ds = QBPageDataSource(pvc);
    if (!at || !ds) return QBNotFound;
    for (int steps = 0; steps < kPageSteps; steps++) {
      QBObj before = QBAppCall([&] { return QBPageNeighbour(ds, pvc, at, false); });
      if (!before) return steps;
      at = before;
    }
    return QBNotFound;
  }
  double w = pageWidth();
  if (!(w >= 1)) return QBNotFound;
  // At width 390 and offset 780 with no inset this is 2. Pulled back past the start it can round
  // to -1, which becomes 0 below.
  int64_t p = rounded((QBContentOffset(sv_).x + QBAdjustedContentInset(sv_).left) / w);
  if (p == QBNotFound) return p;
  return std::max<int64_t>(p, 0);
}

int64_t QBPager::count() const {
  if (isPageController()) return QBNotFound;
  double w = pageWidth();
  if (!(w >= 1)) return QBNotFound;
  QBInsets in = QBAdjustedContentInset(sv_);
  return rounded((in.left + QBContentSize(sv_).width + in.right) / w);
}

// Whatever cannot be determined counts as an edge. With 3 pages, page 2 is the forward edge.
bool QBPager::edge(bool forward) const {
  if (QBObj pvc = pvc_.lock()) {
    QBObj at = QBPageShown(pvc), ds = QBPageDataSource(pvc);
    if (!at || !ds) return true;
    return !QBAppCall([&] { return QBPageNeighbour(ds, pvc, at, forward); });
  }
  int64_t p = page();
  if (p == QBNotFound) return true;
  if (!forward) return p < 1;
  int64_t n = count();
  return n == QBNotFound || p >= n - 1;
}

QBPoint QBPager::neighbour(bool forward) const {
  QBPoint off = QBContentOffset(sv_);
  double w = pageWidth();
  if (isPageController()) return QBPoint{off.x + (forward ? w : -w), off.y};
  int64_t p = page();
  // An unknown page has no sound neighbour: the offset stays.
  if (p == QBNotFound || !(w >= 1)) return off;
  double target = double(p) + (forward ? 1 : -1);
  // Reverses the sum in page(), so the target lands on a page boundary even if the present offset
  // is between pages.
  return QBPoint{target * w - QBAdjustedContentInset(sv_).left, off.y};
}

bool QBPager::accessibilityTurn(bool forward) const {
  // Going forward moves the content to the left, hence the seemingly opposite direction.
  return QBAppCall([&] { return QBAccessibilityScroll(sv_, forward ? kScrollLeft : kScrollRight); });
}

void QBPager::offsetTurn(bool forward) const {
  QBPoint to = neighbour(forward);
  QBAppCall([&] {
    QBSetContentOffset(sv_, to, true);
    return 0;
  });
}
