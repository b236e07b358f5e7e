/*
 * Works out which window and controller the user faces. QBFrontNow takes the window from
 * QBOverlayWindow, or the key window when there is none, follows presentations from its root
 * controller with QBTopPresented, and labels what it reaches with QBFrontKind. The hold flag is
 * shared state: it changes both how far QBTopPresented climbs and which root QBFrontNow reports,
 * so it must be set before the reading it is meant for.
 */
#include "front/front.h"

#include <algorithm>

#include "platform/front_seam.h"
#include "screen/traversal.h"

const int64_t QBOverlayColumns = 5;
const int64_t QBOverlayRows = 9;

namespace {

// Main thread only, like its readers.
bool gHoldDismissing = false;

constexpr double kShownAlpha = 0.01;
constexpr int64_t kPopoverStyle = 7, kPageSheetStyle = 1, kFormSheetStyle = 2;
constexpr int64_t kActionSheetStyle = 0;

bool shownForTouches(const QBObj& w) {
  return !QBIsHidden(w) && QBAlpha(w) >= kShownAlpha && QBIsUserInteractionEnabled(w) &&
         !QBSystemWindowClass(QBClassName(w));
}

std::optional<size_t> indexOf(const std::vector<QBObj>& list, const QBObj& o) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == o) return i;
  return std::nullopt;
}

}  // namespace

// True from half the points upward, in whole numbers: of 45 points 23 are needed (44 < 46) and 22
// fail (44 < 44). With a total of 0 the unsigned subtraction wraps to the largest value, so the
// answer is false.
bool QBOverlayTakesScreen(uint64_t hits, uint64_t total) { return total - 1 < 2 * hits; }

bool QBSystemWindowClass(const std::string& className) {
  for (std::string_view p : {"UITextEffectsWindow", "UIRemoteKeyboardWindow", "UIEditingOverlayWindow"})
    if (className.compare(0, p.size(), p) == 0) return true;
  return false;
}

bool chainHas(const std::vector<std::string>& chain, const std::string& name) {
  return std::find(chain.begin(), chain.end(), name) != chain.end();
}

// The order of the tests decides mixed cases. With a sheet presentation in the chain and modal
// style 7, a controller that is no alert is a "sheet", while an action sheet with the same values
// is a "popup".
std::string QBFrontKind(int64_t alertStyle, const std::vector<std::string>& chain, int64_t modalStyle) {
  bool popover = chainHas(chain, "UIPopoverPresentationController") || modalStyle == kPopoverStyle;
  if (alertStyle == 1) return "dialog";
  if (alertStyle == 2) return popover ? "popup" : "sheet";
  if (chainHas(chain, "UISheetPresentationController")) return "sheet";
  if (popover) return "popup";
  if (modalStyle == kPageSheetStyle || modalStyle == kFormSheetStyle) return "sheet";
  return "dialog";
}

bool QBPresentedKeepsScreen(const std::vector<std::string>& chain, bool removesPresenter, bool presenterShown,
                            bool holdsNavigation) {
  // Alerts are ruled out before the other tests, so an alert does not keep the screen even when
  // its presenter stays visible.
  if (chainHas(chain, "UIAlertController")) return false;
  for (const char* keeper :
       {"SFSafariViewController", "SFAuthenticationViewController", "UIActivityViewController",
        "UIDocumentPickerViewController", "PHPickerViewController", "UIImagePickerController",
        "CNContactPickerViewController", "MFMailComposeViewController", "MFMessageComposeViewController"})
    if (chainHas(chain, keeper)) return true;
  return presenterShown && !removesPresenter && !holdsNavigation;
}

QBObj QBTopPresented(const QBObj& controller) {
  QBObj c = controller;
  while (c) {
    QBObj p = QBPresentedViewController(c);
    if (!p) break;
    // The climb ends below a controller that is being dismissed, so anything presented on top of
    // that one is left out as well.
    if (!gHoldDismissing && QBIsBeingDismissed(p)) break;
    c = p;
  }
  return c;
}

void QBFrontHoldDismissing(bool hold) { gHoldDismissing = hold; }

QBObj QBPresentedTop() {
  QBObj key = QBKeyWindow();
  return key ? QBTopPresented(QBRootViewController(key)) : nullptr;
}

QBObj QBOverlayWindow() {
  QBObj key;
  std::vector<QBObj> windows = QBSceneWindows(&key);
  std::optional<size_t> keyIndex;
  QBRect area;
  if (key) {
    keyIndex = indexOf(windows, key);
    area = QBConvertRectToScreen(key, QBViewBounds(key));
  } else {
    area = QBMainScreenBounds();
  }
  QBObj best;
  for (size_t i = 0; i < windows.size(); ++i) {
    const QBObj& w = windows[i];
    if (w == key || !shownForTouches(w)) continue;
    double level = QBWindowLevel(w);
    if (key) {
      double keyLevel = QBWindowLevel(key);
      if (level < keyLevel) continue;
      // Among windows of one level, the later in the list is above.
      if (level == keyLevel && (!keyIndex || i < *keyIndex)) continue;
    }
    // An equal level replaces the earlier choice, so of several covering windows the highest wins
    // and, within one level, the last in the list.
    if (best && level < QBWindowLevel(best)) continue;
    // The grid, row by row, is looked at only until its verdict is certain.
    const uint64_t total = uint64_t(QBOverlayColumns * QBOverlayRows);
    uint64_t hits = 0;
    for (uint64_t i = 0; i < total; ++i) {
      // Stops at the 23rd hit of 45, or once the points left cannot reach 23: after 23 misses and
      // no hit, 22 remain and the window is given up. This saves hit tests.
      if (QBOverlayTakesScreen(hits, total) || !QBOverlayTakesScreen(hits + (total - i), total)) break;
      double r = double(i / uint64_t(QBOverlayColumns)), c = double(i % uint64_t(QBOverlayColumns));
      // Samples the middle of each cell: the first column lies at 0.1 of the width, the last at
      // 0.9.
      QBPoint p{area.origin.x + area.size.width * (c + 0.5) / double(QBOverlayColumns),
                area.origin.y + area.size.height * (r + 0.5) / double(QBOverlayRows)};
      QBPoint local = QBConvertPointFromScreen(w, p);
      if (QBPointInside(w, local) && QBHitTest(w, local)) ++hits;
    }
    if (QBOverlayTakesScreen(hits, total)) best = w;
  }
  return best;
}

QBFront QBFrontNow() {
  QBFront front;
  QBObj overlay = QBOverlayWindow();
  QBObj window = overlay ? overlay : QBKeyWindow();
  front.window = window;
  front.overlay = overlay != nullptr;
  QBObj rootController = QBRootViewController(window);
  QBObj top = QBTopPresented(rootController);
  if (top && top != rootController) {
    front.controller = top;
    std::optional<int64_t> style = QBAlertPreferredStyle(top);
    int64_t code = !style ? 0 : *style == kActionSheetStyle ? 2 : 1;
    std::vector<std::string> chain;
    QBObj presentation = QBPresentationController(top);
    // Without a presenting controller the chain stays empty, and the kind then rests on the alert
    // code and the modal style alone.
    if (QBPresentingViewController(top) && presentation) chain = QBClassChain(presentation);
    front.kind = QBFrontKind(code, chain, QBModalPresentationStyle(top));
    QBObj view = QBViewIfLoaded(top);
    bool inWindow = view && QBViewWindow(view);
    // A controller whose view is in no window and which is not just arriving has nothing to
    // search, so the window becomes the root. Holding keeps the view as root even after it has
    // left its window.
    if (inWindow || QBIsBeingPresented(top) || gHoldDismissing) {
      // The view of a controller being presented may not be loaded yet.
      front.root = view ? view : QBControllerView(top);
    } else {
      front.root = window;
    }
  } else {
    // An overlay with nothing presented in it still counts as a front. Its controller may be none,
    // a case QBFrontName handles by itself.
    if (overlay) {
      front.controller = rootController;
      front.kind = "dialog";
    }
    front.root = window;
  }
  return front;
}

QBObj QBFrontRoot() { return QBFrontNow().root.lock(); }

QBObj QBFrontWindow() {
  QBObj overlay = QBOverlayWindow();
  return overlay ? overlay : QBKeyWindow();
}

std::vector<QBObj> QBPassThroughWindows(const QBObj& view) {
  QBObj w0 = QBViewWindow(view);
  if (!w0) return {};
  QBObj key;
  std::vector<QBObj> windows = QBSceneWindows(&key);
  std::optional<size_t> index0 = indexOf(windows, w0);
  double level0 = QBWindowLevel(w0);
  std::vector<std::pair<double, QBObj>> kept;
  for (size_t i = 0; i < windows.size(); ++i) {
    const QBObj& w = windows[i];
    if (w == w0 || w == key || !shownForTouches(w)) continue;
    double level = QBWindowLevel(w);
    // Equal levels are settled by list position, as in QBOverlayWindow; the key window has already
    // been left out, even if it lies higher.
    if (level > level0 || (level == level0 && index0 && i > *index0)) kept.emplace_back(level, w);
  }
  // Stability keeps list order within a level: windows A, B, C at levels 1, 0, 1 come out as B, A,
  // C.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<QBObj> out;
  for (auto& [level, w] : kept) out.push_back(w);
  return out;
}
