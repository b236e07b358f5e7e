// The seam for activating elements without a touch: switches, control
// events, and list selection as the list's own code reacts to a user's.
// Main thread; every function does nothing (or answers false or none) when
// the object is none or does not answer. An exception raised by the app's
// own handlers goes through to the caller, which runs these in QBAppCall.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/object.h"

// -[UISwitch setOn:animated:].
void QBSwitchSetOn(const QBObj& control, bool on, bool animated);
// -[UIControl sendActionsForControlEvents:].
void QBSendControlEvents(const QBObj& control, uint64_t events);
// The list's delegate answers the selector.
bool QBListDelegateAnswers(const QBObj& list, const std::string& selector);
// -selectRowAtIndexPath:animated:scrollPosition: of a table (or
// -selectItemAtIndexPath:... of a collection view), then the delegate's
// -tableView:didSelectRowAtIndexPath: (or -collectionView:didSelectItemAtIndexPath:),
// with no animation and no scrolling.
void QBListSelectAndTell(const QBObj& list, int64_t section, int64_t item);
