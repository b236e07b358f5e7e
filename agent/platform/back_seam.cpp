/*
 * Asks navigation, gesture, presentation and alert objects the questions that going back depends
 * on, and sends the pops, dismissals and callbacks that carry it out. Optional methods go through
 * two helpers that check respondsTo first: answer returns a yes or no that may be absent, and tell
 * sends a notification to a presentation's delegate. No state is kept here, so the order of
 * should, will and did calls around a dismissal is up to the caller.
 */
#include "platform/back_seam.h"

#include "platform/sim_glue.h"
#include "sim/runtime.h"

using qbsim::ask;
using qbsim::id;

namespace {

// Keeps "not answered" apart from a refusal: the result is empty when there is no receiver or it
// lacks the selector, and false only when the method ran and said so. Folding the two together
// would make a delegate that leaves out an optional method look as if it had refused.
std::optional<bool> answer(const sim::Id& receiver, const char* selector, const sim::Args& args) {
  if (!receiver || !sim::respondsTo(receiver, selector)) return std::nullopt;
  return sim::send(receiver, selector, args).asBool();
}

void tell(const QBObj& presentation, const char* selector) {
  sim::Id delegate = ask(presentation, "delegate").asObject();
  if (delegate && sim::respondsTo(delegate, selector)) sim::send(delegate, selector, {id(presentation)});
}

}  // namespace

QBObj QBNavigationItem(const QBObj& controller) { return ask(controller, "navigationItem").asObject(); }
bool QBItemHidesBackButton(const QBObj& item) { return ask(item, "hidesBackButton").asBool(); }
int64_t QBItemLeftItemCount(const QBObj& item) { return int64_t(ask(item, "leftBarButtonItems").asObjects().size()); }
bool QBItemLeftItemsSupplementBack(const QBObj& item) { return ask(item, "leftItemsSupplementBackButton").asBool(); }

QBObj QBInteractivePopRecognizer(const QBObj& navigation) {
  return ask(navigation, "interactivePopGestureRecognizer").asObject();
}

QBObj QBInteractiveContentPopRecognizer(const QBObj& navigation) {
  sim::Id g = ask(navigation, "interactiveContentPopGestureRecognizer").asObject();
  // An answer of any other kind becomes none, so a caller can use the result as a recognizer
  // without checking its class.
  return g && sim::isKindOf(g, "UIGestureRecognizer") ? QBObj(g) : nullptr;
}

QBObj QBRecognizerView(const QBObj& recognizer) { return ask(recognizer, "view").asObject(); }
QBObj QBRecognizerDelegate(const QBObj& recognizer) { return ask(recognizer, "delegate").asObject(); }

std::optional<bool> QBDelegateShouldBegin(const QBObj& delegate, const QBObj& recognizer) {
  return answer(id(delegate), "gestureRecognizerShouldBegin:", {id(recognizer)});
}

std::optional<bool> QBShouldInteractivePopBeEnabled(const QBObj& navigation) {
  return answer(id(navigation), "_shouldInteractivePopGestureBeEnabled", {});
}

void QBPopAnimated(const QBObj& navigation, bool animated) { ask(navigation, "popViewControllerAnimated:", {animated}); }

bool QBIsModalInPresentation(const QBObj& controller) { return ask(controller, "isModalInPresentation").asBool(); }
QBObj QBPresentationDelegate(const QBObj& presentation) { return ask(presentation, "delegate").asObject(); }

std::optional<bool> QBPresentationShouldDismiss(const QBObj& presentation) {
  return answer(ask(presentation, "delegate").asObject(), "presentationControllerShouldDismiss:", {id(presentation)});
}

void QBPresentationWillDismiss(const QBObj& presentation) { tell(presentation, "presentationControllerWillDismiss:"); }
void QBPresentationDidDismiss(const QBObj& presentation) { tell(presentation, "presentationControllerDidDismiss:"); }

int64_t QBPresentationStyle(const QBObj& presentation) {
  sim::Id p = id(presentation);
  // Zero is a real style, UIModalPresentationFullScreen, so it could not stand for a missing
  // answer.
  if (!p || !sim::respondsTo(p, "presentationStyle")) return -1;
  return sim::send(p, "presentationStyle").asInt();
}

std::vector<QBObj> QBAlertActions(const QBObj& alert) { return qbsim::objs(ask(alert, "actions")); }
int64_t QBAlertActionStyle(const QBObj& action) { return ask(action, "style").asInt(); }

bool QBAlertActionRunHandler(const QBObj& action) {
  // Held in a local for as long as the block pointer taken from it is in use. Only the handler
  // runs here; dismissing the alert is a separate call.
  sim::Value handler = ask(action, "handler");
  const sim::Block* block = handler.asBlock();
  if (!block) return false;
  (*block)({id(action)});
  return true;
}

void QBDismissAnimated(const QBObj& presenter, bool animated, std::function<void()> completion) {
  // Stays an empty value when no completion is given; wrapping an empty std::function in a block
  // would throw std::bad_function_call once the block ran.
  sim::Value done;
  if (completion)
    done = sim::Block([completion = std::move(completion)](const sim::Args&) -> sim::Value {
      completion();
      return {};
    });
  ask(presenter, "dismissViewControllerAnimated:completion:", {animated, done});
}
