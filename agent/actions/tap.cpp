#include "actions/tap.h"

#include <memory>
#include <mutex>

#include "actions/deeplink.h"
#include "actions/touch.h"
#include "core/bridge.h"
#include "core/dispatcher.h"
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

// What the main-thread part hands to the worker for a touch.
struct TouchTarget {
  std::optional<std::string> url;  // a link to open instead of a touch
  std::string eid;
  std::optional<std::string> matched;
  QBObj overlay;
  QBPoint point;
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
// the worker (a touch, or a link to open) in target.
std::optional<QBJson> decide(const std::string& id, std::optional<TouchTarget>& target) {
  QBScreenRef screen = QBRead();
  QBReleaseAfterReply(screen);  // its elements are many small frees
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
    target = TouchTarget{r["url"].get<std::string>(), e->eid(), matched, nullptr, {}};
    return std::nullopt;
  }
  if (!(r.value("ok", true) == false && r.value("via", "") == "touch")) return r;
  QBPoint point = QBTouchPoint(*screen, e);
  if (auto why = QBReachAt(*screen, e, point)) return refuse(*why, matched);
  target = TouchTarget{std::nullopt, e->eid(), matched, e->window() ? e->overlay() : nullptr, point};
  return std::nullopt;
}

// The main-thread part and the worker share this: a worker that stopped
// waiting marks it abandoned, and a part that runs later does nothing, so
// the timeout reply stays true; a part already running is waited for.
struct Decision {
  std::mutex lock;
  bool abandoned = false, ran = false;
  std::optional<QBJson> reply;
  std::optional<TouchTarget> target;
};

// A tap; with leave, what waits is left to QBRestOffMain.
std::optional<QBJson> tap(const std::string& id, bool leave) {
  // The main-thread part holds its own copy of the id. A long one (a request
  // can be 8 MiB) is first measured against the screen's names, at no copy:
  // one longer than all of them cannot resolve.
  if (id.size() > kLongId) {
    std::optional<QBJson> longest = QBOnMain([]() -> std::optional<QBJson> { return QBLongestName(*QBRead()); });
    if (!longest) return refuse("the main thread did not answer in 10 s", std::nullopt);
    if (!longest->is_number_unsigned()) return *longest;  // the main thread's timeout
    if (id.size() > longest->get<size_t>()) return QBNoMatch(id);
  }
  auto d = std::make_shared<Decision>();
  std::optional<QBJson> waited = QBOnMain([id, d]() -> std::optional<QBJson> {
    std::lock_guard g(d->lock);
    if (d->abandoned) return std::nullopt;
    d->ran = true;
    d->reply = decide(id, d->target);
    return std::nullopt;
  });
  std::optional<TouchTarget> target;
  {
    std::lock_guard g(d->lock);  // a main-thread part still running is waited for
    if (!d->ran) d->abandoned = true;
    if (d->reply) return std::move(d->reply);
    target = std::move(d->target);
  }
  if (!target) return waited ? *waited : refuse("the main thread did not answer in 10 s", std::nullopt);
  // What is left waits for the system or for later turns of the main loop.
  QBRest rest = [t = std::move(*target)]() -> std::optional<QBJson> {
    if (t.url) {
      // The open is asked off the main thread, and a link that nothing opened
      // is no tap that happened.
      switch (QBOpenAndWait(*t.url, kLinkWaitSeconds)) {
        case QBOpenOutcome::opened:
          return activated(t.matched, "open_link");
        case QBOpenOutcome::nothingOpened:
          return refuse("the link did not open: nothing opened '" + *t.url + "'", t.matched);
        case QBOpenOutcome::noAnswer:
          return refuse("the link did not open: the system did not answer in 5 s", t.matched);
      }
    }
    return QBTouchTap(t.eid, t.matched, t.overlay, t.point.x, t.point.y);
  };
  return leave ? QBRestOffMain(std::move(rest)) : rest();
}

}  // namespace

QBJson QBTap(const std::string& id) { return *tap(id, false); }

std::optional<QBJson> QBTapCommand(const std::string& id) { return tap(id, true); }
