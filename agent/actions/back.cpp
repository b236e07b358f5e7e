/*
 * Decides whether a system gesture or the system back button would lead back from the current
 * screen, and makes the matching UIKit call only then. QBBack looks at an overlay window first and
 * at the main screen otherwise; in both it tries a navigation pop before a dismissal, so a page
 * pushed inside a sheet is popped before the sheet closes. popAsAPerson and dismissAsAPerson test
 * the conditions and, when a person would have no such way back, change nothing and return a
 * refusal listing the screen's own buttons. A success means the animated transition was requested,
 * not that it has finished.
 */
#include "actions/back.h"

#include <optional>

#include "core/bridge.h"
#include "core/regex.h"
#include "front/front.h"
#include "platform/back_seam.h"
#include "platform/front_seam.h"
#include "platform/ui_seam.h"
#include "screen/reader.h"
#include "screen/traversal.h"
#include "target/reach.h"

namespace {

constexpr int64_t kCancelStyle = 1, kAlertStyle = 1;
constexpr size_t kOwnMax = 4, kAlertButtonsMax = 8;

// Case-insensitive across Unicode (UREGEX_CASE_INSENSITIVE) with Unicode word
// boundaries (UREGEX_UWORD), so "ZURÜCK" and "Schließen" match as words.
const QBRegex& backWords() {
  // Compiled once, on the first call. The word boundaries keep 'Backup' from matching 'back',
  // while 'Go back' matches.
  static const QBRegex re(
      "\\b(back|go back|close|dismiss|cancel|xmark|chevron\\.(left|backward)|arrow\\.(left|backward)|indietro|chiudi|"
      "annulla|zurück|schließen|abbrechen|retour|fermer|annuler|atrás|volver|cerrar|cancelar)\\b",
      UREGEX_CASE_INSENSITIVE | UREGEX_UWORD);
  return re;
}

// Elements a person could tap on the screen itself (not an overlay window's).
template <class Visit>
void tappable(QBScreen& screen, Visit visit) {
  // Visits in the order of screen.all() and stops as soon as the visitor returns false. Elements
  // without an id are left out, since a refusal could not name them.
  for (const QBElementRef& e : screen.all()) {
    if (e->window() || e->eid().empty()) continue;
    bool taps = false;
    for (const std::string& a : e->actions()) taps = taps || a == "tap";
    if (!taps || QBReach(screen, e)) continue;
    if (!visit(*e)) return;
  }
}

std::string joined(const std::vector<std::string>& ids, const char* joint) {
  std::string out;
  for (size_t i = 0; i < ids.size(); i++) out += (i ? joint : "") + ids[i];
  return out;
}

QBJson ownRefusal(const std::string& error, const std::vector<std::string>& own) {
  return QBJson{{"ok", false}, {"own", own}, {"error", error}};
}

// "its own: 'a', 'b'; tap one" for sheets and full-screen windows.
std::string ownHint(const std::vector<std::string>& own, const char* none) {
  if (own.empty()) return none;
  std::vector<std::string> quoted;
  for (const std::string& id : own) quoted.push_back("'" + id + "'");
  return "its own: " + joined(quoted, ", ") + "; tap one";
}

bool takesSwipe(const QBObj& nav, const QBObj& g) {
  if (!g || !QBGestureRecognizerEnabled(g)) return false;
  QBObj view = QBRecognizerView(g);
  if (!view || !QBViewWindow(view)) return false;
  QBObj delegate = QBRecognizerDelegate(g);
  // A delegate other than UIKit's own is asked whether the swipe may begin, and an empty answer
  // counts as yes. With UIKit's delegate or none, the navigation controller decides and an empty
  // answer counts as no.
  if (delegate && QBClassName(delegate).rfind("_UINavigationInteractiveTransition", 0) != 0) {
    std::optional<bool> begins = QBAppCall([&] { return QBDelegateShouldBegin(delegate, g); });
    return begins.value_or(true);
  }
  return QBShouldInteractivePopBeEnabled(nav).value_or(false);
}

bool isSheet(const QBObj& pc) { return pc && QBIsKindOf(pc, "UISheetPresentationController"); }

}  // namespace

bool modalInPresentation(const QBObj& c) {
  if (QBIsModalInPresentation(c)) return true;
  // A lock anywhere in the shown child tree holds the whole sheet, so a page inside a navigation
  // controller can switch the swipe off; children not in a window are ignored.
  for (const QBObj& child : QBChildViewControllers(c)) {
    QBObj view = QBViewIfLoaded(child);
    if (view && QBViewWindow(view) && modalInPresentation(child)) return true;
  }
  return false;
}

std::vector<std::string> ownBackButtons() {
  QBScreenRef screen = QBRead();
  std::vector<std::string> byLabel, byName;
  const QBRegex& re = backWords();
  // The whole screen is walked before the cut to four, because a label match found late still goes
  // ahead of earlier id matches: three id matches followed by two label matches give the two
  // labels, then the first two ids.
  tappable(*screen, [&](const QBElement& e) {
    if (!e.label().empty() && re.find(e.label())) byLabel.push_back(e.eid());
    else if (re.find(e.eid()) || (!e.ident().empty() && re.find(e.ident()))) byName.push_back(e.eid());
    return true;
  });
  byLabel.insert(byLabel.end(), byName.begin(), byName.end());
  if (byLabel.size() > kOwnMax) byLabel.resize(kOwnMax);
  return byLabel;
}

QBJson popAsAPerson(const QBObj& nav) {
  QBObj item = QBNavigationItem(QBTopViewController(nav));
  QBObj bar = QBNavigationBar(nav);
  // UIKit gives no touches to a view this transparent, so a faded bar offers no button even when
  // it is not marked hidden.
  bool barShown = bar && !QBIsNavigationBarHidden(nav) && !QBIsHidden(bar) && QBAlpha(bar) > 0.01 && QBViewWindow(bar);
  // Left bar items take the place of the back button unless the item says that they supplement it.
  bool leftReplaces = QBItemLeftItemCount(item) > 0 && !QBItemLeftItemsSupplementBack(item);
  std::optional<std::string> by;
  if (barShown && !leftReplaces && !QBItemHidesBackButton(item)) by = "button";
  // The swipe is considered only when no button is shown; the first recognizer that would take it
  // is enough.
  if (!by)
    for (const QBObj& g : {QBInteractivePopRecognizer(nav), QBInteractiveContentPopRecognizer(nav)})
      if (takesSwipe(nav, g)) {
        by = "swipe";
        break;
      }
  if (by) {
    QBAppCall([&] { QBPopAnimated(nav, true); });
    return QBJson{{"ok", true}, {"via", "pop"}, {"by", *by}};
  }
  std::vector<std::string> own = ownBackButtons();
  std::string hint = own.empty() ? "tap the screen's own back or close button"
                                 : "its own: '" + joined(own, "', '") + "'; tap one";
  return ownRefusal(
      "no_back: this screen has no system back (its navigation bar shows no back button and the back swipe is off), so "
      "a person goes back with a button of the screen's own; nothing was done; " + hint,
      own);
}

QBJson dismissAsAPerson(const QBObj& c) {
  QBObj pc = QBPresentationController(c);
  std::optional<std::string> cause;
  // The swipe-down is tested only for a sheet that presents nothing itself. The lock comes first,
  // so the delegate is not asked about a locked sheet, and only an explicit false from it refuses.
  if (isSheet(pc) && !QBPresentedViewController(c)) {
    if (modalInPresentation(c)) cause = "its swipe-down is off";
    else if (QBAppCall([&] { return QBPresentationShouldDismiss(pc); }) == std::optional<bool>(false))
      cause = "the app refuses its swipe-down";
  }
  if (cause) {
    std::vector<std::string> own = ownBackButtons();
    return ownRefusal("no_back: this sheet cannot be swiped down (" + *cause +
                          "), so a person closes it with a button of its own; nothing was done; " +
                          ownHint(own, "tap the sheet's own close button"),
                      own);
  }
  QBObj presenter = QBPresentingViewController(c);
  if (std::optional<int64_t> style = QBAlertPreferredStyle(c)) {
    QBObj cancel;
    for (const QBObj& a : QBAlertActions(c))
      if (!cancel && QBAlertActionStyle(a) == kCancelStyle) cancel = a;
    bool isAlert = *style == kAlertStyle;
    // Dismissing an alert controller in code runs none of its action handlers, hence the cancel
    // handler as the completion.
    if (!isAlert && cancel) {
      // A tap outside an action sheet closes it through its cancel action:
      // the dismissal, then the cancel handler, as the outside tap runs it.
      QBAppCall([&] { QBDismissAnimated(presenter, true, [cancel] { QBAlertActionRunHandler(cancel); }); });
      return QBJson{{"ok", true}, {"via", "dismiss"}};
    }
    QBScreenRef screen = QBRead();
    std::vector<std::string> own, entries;
    // Stops at eight buttons. A label is added only when it differs from the id, as in 'ok_button'
    // (OK).
    tappable(*screen, [&](const QBElement& e) {
      own.push_back(e.eid());
      bool named = !e.label().empty() && e.label() != e.eid();
      entries.push_back("'" + e.eid() + "'" + (named ? " (" + e.label() + ")" : ""));
      return own.size() < kAlertButtonsMax;
    });
    std::string why = isAlert ? "this alert has no system dismissal (nothing outside it closes it), so a person closes "
                                "it with one of its buttons"
                              : "this action sheet has no cancel, so a tap outside it does not close it and a person "
                                "closes it with one of its buttons";
    std::string hint = own.empty() ? "tap one of its buttons" : "its buttons: " + joined(entries, ", ") + "; tap one";
    return ownRefusal("no_back: " + why + "; nothing was done; " + hint, own);
  }
  // Alerts and refused sheets have returned by now. These styles are treated as covering the
  // screen, with no gesture to close them.
  int64_t style = QBPresentationStyle(pc);
  if (style == 0 || style == 3 || style == 5 || style == 6) {
    std::vector<std::string> own = ownBackButtons();
    return ownRefusal("no_back: this window covers the screen and has no system back (no swipe-down, no back swipe at "
                      "its first page), so a person closes it with a button of its own; nothing was done; " +
                          ownHint(own, "tap the window's own close button"),
                      own);
  }
  QBAppCall([&] {
    // UIKit makes these delegate calls only for a dismissal by the user, so they are sent by hand
    // here; the completion holds pc until the dismissal is done.
    if (isSheet(pc)) {
      // A swipe-down tells the presentation's delegate around the dismissal.
      QBPresentationWillDismiss(pc);
      QBDismissAnimated(presenter, true, [pc] { QBPresentationDidDismiss(pc); });
    } else {
      QBDismissAnimated(presenter, true, nullptr);
    }
  });
  return QBJson{{"ok", true}, {"via", "dismiss"}};
}

QBJson QBBack() {
  QBFront front = QBFrontNow();
  auto navOf = [](const QBObj& c) -> QBObj {
    if (!c) return nullptr;
    return QBIsKindOf(c, "UINavigationController") ? c : QBNavigationController(c);
  };
  // This branch returns on each path, so the screen behind an overlay is never popped or
  // dismissed.
  if (front.overlay) {
    QBObj c = front.controller.lock();
    QBObj nav = navOf(c);
    // Popping needs a page below the top one; a stack of one falls through to the dismissal.
    if (nav && QBNavigationViewControllers(nav).size() >= 2) return popAsAPerson(nav);
    QBObj window = front.window.lock();
    if (c && c != QBRootViewController(window) && QBPresentingViewController(c)) return dismissAsAPerson(c);
    return QBJson{{"ok", false},
                  {"error", "front_window: a window of the app is in front of the screen, and it has no back of its own "
                            "(nothing presented in it); dismiss it with its own button, as a person would"}};
  }
  QBObj vc = QBFrontVC(nullptr);
  QBObj nav = navOf(vc);
  if (nav && QBNavigationViewControllers(nav).size() >= 2) return popAsAPerson(nav);
  QBObj top = QBPresentedTop();
  if (top && top != QBRootViewController(QBKeyWindow()) && QBPresentingViewController(top))
    return dismissAsAPerson(top);
  return QBJson{{"ok", false}, {"error", "no_back: nothing to go back to (no navigation stack to pop, nothing presented)"}};
}
