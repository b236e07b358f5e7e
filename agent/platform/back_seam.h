// The seam for going back as a person would: navigation items and bars,
// the back-swipe recognizers and their delegates, presentation controllers
// and their delegates, alert actions, pops and dismissals. Main thread;
// none answers none, false or zero. An exception raised by the app's own
// delegates or handlers goes through to the caller, which runs these in
// QBAppCall.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/object.h"

// -[UIViewController navigationItem].
QBObj QBNavigationItem(const QBObj& controller);
bool QBItemHidesBackButton(const QBObj& item);
// -leftBarButtonItems counts; -leftItemsSupplementBackButton.
int64_t QBItemLeftItemCount(const QBObj& item);
bool QBItemLeftItemsSupplementBack(const QBObj& item);
// -interactivePopGestureRecognizer, and -interactiveContentPopGestureRecognizer
// when the controller answers it with a gesture recognizer; none otherwise.
QBObj QBInteractivePopRecognizer(const QBObj& navigation);
QBObj QBInteractiveContentPopRecognizer(const QBObj& navigation);
QBObj QBRecognizerView(const QBObj& recognizer);
QBObj QBRecognizerDelegate(const QBObj& recognizer);
// The delegate's -gestureRecognizerShouldBegin: answer; none when it does not answer.
std::optional<bool> QBDelegateShouldBegin(const QBObj& delegate, const QBObj& recognizer);
// The private -_shouldInteractivePopGestureBeEnabled; none when not answered.
std::optional<bool> QBShouldInteractivePopBeEnabled(const QBObj& navigation);
// -popViewControllerAnimated:.
void QBPopAnimated(const QBObj& navigation, bool animated);

bool QBIsModalInPresentation(const QBObj& controller);
QBObj QBPresentationDelegate(const QBObj& presentation);
// The delegate's -presentationControllerShouldDismiss:; none when not answered.
std::optional<bool> QBPresentationShouldDismiss(const QBObj& presentation);
// The delegate's will- and did-dismiss callbacks, each only when answered.
void QBPresentationWillDismiss(const QBObj& presentation);
void QBPresentationDidDismiss(const QBObj& presentation);
// -[UIPresentationController presentationStyle]; -1 when not answered.
int64_t QBPresentationStyle(const QBObj& presentation);
// -[UIAlertController actions] and each action's -style.
std::vector<QBObj> QBAlertActions(const QBObj& alert);
int64_t QBAlertActionStyle(const QBObj& action);
// Calls the action's handler block with the action; false when it has none.
bool QBAlertActionRunHandler(const QBObj& action);
// -dismissViewControllerAnimated:completion:, the completion (main thread,
// once the dismissal has ended) only when given.
void QBDismissAnimated(const QBObj& presenter, bool animated, std::function<void()> completion);
