// The seam for front detection, screen keys and settling: display links and
// run-loop observers of the main loop, and the toolkit operations these
// readers need beyond the UI seam. Main thread unless a line says otherwise;
// nothing here raises.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/object.h"

// --- screen and timing: one callback per display frame; before-waiting
// observers run each time the main loop is about to sleep ---
using QBLoopToken = uint64_t;
// A CADisplayLink added to the main run loop in the common modes; frame is
// called on the main thread at every display refresh until invalidated.
QBLoopToken QBDisplayLinkStart(std::function<void()> frame);
// -[CADisplayLink invalidate]; any thread, a second call does nothing.
void QBDisplayLinkInvalidate(QBLoopToken link);
// A repeating CFRunLoopObserver for kCFRunLoopBeforeWaiting, ordered last.
QBLoopToken QBRunLoopAddBeforeWaitingObserver(std::function<void()> observer);
// CFRunLoopRemoveObserver; any thread.
void QBRunLoopRemoveObserver(QBLoopToken observer);

// --- classes: names, chains, lookups by name (absent is never an error) ---
// NSStringFromClass(object_getClass(obj)); "" for none.
std::string QBClassName(const QBObj& obj);
// The class's name, then each superclass's (classChain).
std::vector<std::string> QBClassChain(const QBObj& obj);
bool QBIsKindOf(const QBObj& obj, std::string_view className);
bool QBRespondsTo(const QBObj& obj, std::string_view selector);
bool QBConformsTo(const QBObj& obj, const std::string& protocol);
// NSClassFromString is not none.
bool QBClassExists(const std::string& className);
// objc_copyClassList: every class name, in the runtime's order.
std::vector<std::string> QBClassListNames();
// +[cls respondsToSelector:] for a class method.
bool QBClassRespondsTo(const std::string& className, const std::string& selector);
// A class method taking nothing; its result when it is a string, else none.
// An exception the method raises gives none.
std::optional<std::string> QBClassStringCall(const std::string& className, const std::string& selector);
// objc_getAssociatedObject / objc_setAssociatedObject (retained, non-atomic)
// of a string value under a key of the agent's; none when absent.
std::optional<std::string> QBAssociatedString(const QBObj& obj, const void* key);
void QBSetAssociatedString(const QBObj& obj, const void* key, const std::string& value);

// --- application ---
// -[UIApplication applicationState]: 0 active, 1 inactive, 2 background.
int64_t QBApplicationState();
// The main bundle's CFBundleExecutable, or none when it is not a string.
std::optional<std::string> QBMainBundleExecutable();

// --- windows and views: none answers none, false or zero ---
bool QBIsKeyWindow(const QBObj& window);
double QBWindowLevel(const QBObj& window);
QBObj QBRootViewController(const QBObj& window);
bool QBIsHidden(const QBObj& view);
double QBAlpha(const QBObj& view);
bool QBIsUserInteractionEnabled(const QBObj& view);
QBRect QBViewBounds(const QBObj& view);
QBObj QBViewWindow(const QBObj& view);
QBObj QBSuperview(const QBObj& view);
std::vector<QBObj> QBSubviews(const QBObj& view);
QBObj QBNextResponder(const QBObj& responder);
// -convertRect:toWindow: / -convertPoint:fromWindow: with no window (screen
// coordinates), and -convertRect:toView: with no view (the view's window).
QBRect QBConvertRectToScreen(const QBObj& window, const QBRect& rect);
QBPoint QBConvertPointFromScreen(const QBObj& window, const QBPoint& point);
QBRect QBConvertRectToWindow(const QBObj& view, const QBRect& rect);
// -pointInside:withEvent: and -hitTest:withEvent: with no event.
bool QBPointInside(const QBObj& view, const QBPoint& point);
QBObj QBHitTest(const QBObj& view, const QBPoint& point);
// [UIScreen mainScreen].bounds.
QBRect QBMainScreenBounds();

// --- controllers ---
QBObj QBPresentedViewController(const QBObj& controller);
QBObj QBPresentingViewController(const QBObj& controller);
bool QBIsBeingPresented(const QBObj& controller);
bool QBIsBeingDismissed(const QBObj& controller);
// -transitionCoordinator is not none.
bool QBHasTransitionCoordinator(const QBObj& controller);
// -viewIfLoaded (never loads) and -view (loads on first use).
QBObj QBViewIfLoaded(const QBObj& controller);
QBObj QBControllerView(const QBObj& controller);
QBObj QBPresentationController(const QBObj& controller);
// -[UIPresentationController shouldRemovePresentersView]; false for none.
bool QBShouldRemovePresentersView(const QBObj& presentation);
int64_t QBModalPresentationStyle(const QBObj& controller);
// -[UIAlertController preferredStyle]: 0 action sheet, 1 alert; none when the
// controller is not an alert controller.
std::optional<int64_t> QBAlertPreferredStyle(const QBObj& controller);
std::vector<QBObj> QBChildViewControllers(const QBObj& controller);
QBObj QBNavigationController(const QBObj& controller);
std::vector<QBObj> QBNavigationViewControllers(const QBObj& navigation);
bool QBIsNavigationBarHidden(const QBObj& navigation);
QBObj QBNavigationBar(const QBObj& navigation);
QBObj QBTabBar(const QBObj& tabs);
