/*
 * Drives switches, controls and lists by sending them their Objective-C messages by name.
 * Selecting in a list takes two steps, first the selection and then the delegate call, because
 * UIKit does not tell the delegate about a selection made in code.
 */
#include "platform/action_seam.h"

#include "platform/sim_glue.h"
#include "sim/ui/toolkit.h"

using qbsim::ask;
using qbsim::id;

void QBSwitchSetOn(const QBObj& control, bool on, bool animated) { ask(control, "setOn:animated:", {on, animated}); }

void QBSendControlEvents(const QBObj& control, uint64_t events) {
  ask(control, "sendActionsForControlEvents:", {events});
}

bool QBListDelegateAnswers(const QBObj& list, const std::string& selector) {
  sim::Id delegate = ask(list, "delegate").asObject();
  return delegate && sim::respondsTo(delegate, selector);
}

void QBListSelectAndTell(const QBObj& list, int64_t section, int64_t item) {
  sim::Id l = id(list);
  if (!l) return;
  // Whatever is not a table is treated as a collection view, and this one flag picks the matching
  // selector in all three sends below.
  bool table = sim::isKindOf(l, "UITableView");
  sim::Id path = sim::send(qbsim::classObject("NSIndexPath"), table ? "indexPathForRow:inSection:" : "indexPathForItem:inSection:",
                           {item, section})
                     .asObject();
  ask(l, table ? "selectRowAtIndexPath:animated:scrollPosition:" : "selectItemAtIndexPath:animated:scrollPosition:",
      {path, false, int64_t(0)});
  sim::Id delegate = ask(l, "delegate").asObject();
  ask(delegate, table ? "tableView:didSelectRowAtIndexPath:" : "collectionView:didSelectItemAtIndexPath:", {l, path});
}
