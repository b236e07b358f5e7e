#include "actions/tap.h"

#include <memory>

#include "actions/deeplink.h"
#include "actions/hands.h"
#include "actions/touch.h"
#include "core/bridge.h"
#include "core/text.h"
#include "front/reflect.h"
#include "platform/action_seam.h"
#include "platform/front_seam.h"
#include "platform/ui_seam.h"
#include "screen/reader.h"
#include "target/reach.h"
#include "target/resolve.h"
#include "target/state.h"

namespace {

constexpr uint64_t kTouchUpInside = 64, kValueChanged = 4096;
constexpr uint64_t kOwnPressTraits = (1ull << 0) | (1ull << 1) | (1ull << 10) | (1ull << 12) | (1ull << 18) | (1ull << 53);
constexpr int kClimbMax = 200;
constexpr double kLinkWaitSeconds = 5;
constexpr size_t kLongId = 64 * 1024;

bool isCell(const QBObj& o) { return QBIsKindOf(o, "UITableViewCell") || QBIsKindOf(o, "UICollectionViewCell"); }

// What the main-thread part hands to the worker: a link to open, or a finger
// that went down on the element.
struct TouchTarget {
  std::optional<std::string> url;
  std::optional<std::string> matched;
  QBFinger finger;
};

QBJson activated(const std::optional<std::string>& matched, const char* via) {
  return QBJson{{"ok", true}, {"matched", matched ? QBJson(*matched) : QBJson(nullptr)}, {"via", via}};
}

// Whether the element would be actionable without the cell it lies in: it
// has a pressing trait, is a control, a text view or a cell itself, or a
// view of its own between it and the cell takes gestures.
bool ownMeans(const QBElement& e, const QBObj& cell) {
  const QBObj& ax = e.ax();
  if (e.traits() & kOwnPressTraits) return true;
  for (const char* c : {"UIControl", "UITextView", "UITableViewCell", "UICollectionViewCell"})
    if (ax && QBIsKindOf(ax, c)) return true;
  QBObj v = e.view();
  for (int i = 0; v && v != cell && i < kClimbMax; i++, v = QBSuperview(v))
    for (const QBObj& g : QBGestureRecognizers(v))
      if (QBGestureRecognizerEnabled(g)) return true;
  return false;
}

QBObj enclosingCell(const QBObj& view) {
  QBObj v = view;
  for (int i = 0; v && i < kClimbMax; i++, v = QBSuperview(v))
    if (isCell(v)) return v;
  return nullptr;
}

// The activation ladder; {"ok": false, "via": "touch"} asks for a touch.
QBJson ladder(const QBElementRef& e, const std::optional<std::string>& matched) {
  const QBObj& ax = e->ax();
  if (e->custom()) {
    if (QBPerformCustomAction(e->custom()).value_or(false)) return activated(matched, "custom_action");
    return refuse("the element did not take the action: '" + e->eid() + "'", matched);
  }
  if (ax && QBIsKindOf(ax, "UISwitch")) {
    QBSwitchSetOn(ax, !QBSwitchIsOn(ax), false);
    QBSendControlEvents(ax, kValueChanged);
    return activated(matched, "switch");
  }
  if (ax && QBIsKindOf(ax, "UIControl")) {
    if (!QBControlIsEnabled(ax)) return refuse("the element is disabled: '" + e->eid() + "'; nothing was done", matched);
    QBSendControlEvents(ax, kTouchUpInside);
    return activated(matched, "sendActions");
  }
  if (ax && isCell(ax) && selectCell(ax)) return activated(matched, "select");
  if (e->kind() == "uikit" && !e->link()) {
    // Only an element that takes a tap solely because it lies in a cell
    // selects the cell; one with its own means (a heart image with its own
    // recognizer on a row) gets its own activation and the touch first.
    QBObj cell = enclosingCell(e->view());
    if (cell && !ownMeans(*e, cell) && selectCell(cell)) return activated(matched, "select");
  }
  if (ax && QBAccessibilityActivate(ax)) return activated(matched, "activate");
  if (e->link()) {
    std::optional<std::string> url = QBLinkURL(ax);
    if (!url && e->view() != ax) url = QBLinkURL(e->view());
    if (url) {
      if (auto why = QBOpenable(*url)) return refuse(*why, matched);
      return QBJson{{"ok", false}, {"via", "open_link"}, {"url", *url}};
    }
  }
  QBObj view = e->view();
  if (view && QBIsKindOf(view, "UIControl") && QBControlIsEnabled(view)) {
    QBSendControlEvents(view, kTouchUpInside);
    return activated(matched, "sendActions");
  }
  return QBJson{{"ok", false}, {"via", "touch"}};
}

}  // namespace

QBJson refuse(const std::string& sentence, const std::optional<std::string>& matched) {
  QBJson r{{"ok", false}, {"error", sentence}};
  if (matched) r["matched"] = *matched;
  return r;
}

bool selectCell(const QBObj& cell) {
  if (!cell) return false;
  bool tableCell = QBIsKindOf(cell, "UITableViewCell"), collectionCell = QBIsKindOf(cell, "UICollectionViewCell");
  QBObj a = QBSuperview(cell);
  for (int i = 0; a && i < kClimbMax; i++, a = QBSuperview(a)) {
    bool table = tableCell && QBIsKindOf(a, "UITableView");
    bool collection = collectionCell && QBIsKindOf(a, "UICollectionView");
    if (!table && !collection) continue;
    auto path = QBIndexPathForCell(a, cell);
    const char* callback = table ? "tableView:didSelectRowAtIndexPath:" : "collectionView:didSelectItemAtIndexPath:";
    if (!path || !QBListDelegateAnswers(a, callback)) return false;
    QBListSelectAndTell(a, path->first, path->second);
    return true;
  }
  return false;
}

namespace {

// The main-thread part of a tap: its reply, or none with what it leaves to
// the worker in target. A touch's finger goes down in this same turn, at the
// point just checked, so nothing can move the element in between.
std::optional<QBJson> decide(const std::string& id, std::optional<TouchTarget>& target) {
  QBScreenRef screen = QBRead();
  std::string how;
  QBJson refusal;
  QBElementRef e = QBResolve(*screen, id, &how, &refusal);
  if (!e) return refusal;
  std::optional<std::string> matched = how;
  if (e->scroll()) return refuse("'" + id + "' is a scroll container: scroll it, or tap an element in it", matched);
  if (auto why = QBReach(*screen, e)) return refuse(*why, matched);
  if (auto why = QBDisabled(e)) return refuse(*why, matched);
  QBJson r = QBAppCall([&] { return ladder(e, matched); });
  if (r.value("ok", true) == false && r.value("via", "") == "open_link") {
    target = TouchTarget{r["url"].get<std::string>(), matched, {}};
    return std::nullopt;
  }
  if (!(r.value("ok", true) == false && r.value("via", "") == "touch")) return r;
  QBPoint point = QBTouchPoint(*screen, e);
  if (auto why = QBReachAt(*screen, e, point)) return refuse(*why, matched);
  QBFinger finger;
  if (auto failure = QBFingerDown(e->window() ? e->overlay() : nullptr, point.x, point.y, finger))
    return QBJson{{"ok", false},
                  {"matched", matched ? QBJson(*matched) : QBJson(nullptr)},
                  {"error", "the element did not take the tap: '" + e->eid() +
                                "' (it answered accessibilityActivate with NO, and no touch could be made: " + *failure +
                                ")"}};
  target = TouchTarget{std::nullopt, matched, finger};
  return std::nullopt;
}

}  // namespace

QBJson QBTap(const std::string& id) {
  // The main-thread part holds its own copy of the id. A long one (a request
  // can be 8 MiB) is first measured against the screen's names, at no copy:
  // one longer than all of them cannot resolve.
  if (id.size() > kLongId) {
    std::optional<QBJson> longest = QBOnMain([]() -> std::optional<QBJson> { return QBLongestName(*QBRead()); });
    if (!longest) return refuse("the main thread did not answer in 10 s", std::nullopt);
    if (!longest->is_number_unsigned()) return *longest;  // the main thread's timeout
    if (id.size() > longest->get<size_t>()) return QBNoMatch(id);
  }
  auto target = std::make_shared<std::optional<TouchTarget>>();
  std::optional<QBJson> decided =
      QBOnMainWhenStill([id, target]() -> std::optional<QBJson> { return decide(id, *target); });
  if (decided) return *decided;
  if (!*target) return refuse("the main thread did not answer in 10 s", std::nullopt);
  const TouchTarget& t = **target;
  if (!t.url) return QBTouchTapUp(t.finger, t.matched);
  // The open is asked off the main thread, and a link that nothing opened
  // is no tap that happened.
  switch (QBOpenAndWait(*t.url, kLinkWaitSeconds)) {
    case QBOpenOutcome::opened:
      return activated(t.matched, "open_link");
    case QBOpenOutcome::nothingOpened:
      return refuse("the link did not open: nothing opened '" + QBCutText(*t.url, 256) + "'", t.matched);
    case QBOpenOutcome::notAsked:
      return refuse("the link did not open: the main thread did not answer in 5 s; nothing was opened", t.matched);
    case QBOpenOutcome::noAnswer:
      break;
  }
  return refuse("the link did not open: the system did not answer in 5 s", t.matched);
}
