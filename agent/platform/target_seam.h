// The seam for targeting and the front's names: the toolkit's private
// gesture-aware hit test, method type encodings, class bundles, the system
// version check, coordinate spaces, and the few view properties the
// reachability, coverage and naming code reads beyond the UI seam. Main
// thread unless a line says otherwise; every function answers none, false
// or zero when the object is none or does not answer the operation.
#pragma once

#include <optional>
#include <string>

#include "platform/object.h"

// The type encoding of the instance method a class answers (its own or an
// inherited one), e.g. "@24@0:8@16"; none when the class or method is absent.
std::optional<std::string> QBInstanceMethodTypes(const std::string& className, const std::string& selector);

// Whether the view answers -hitTest:withEvent: and -pointInside:withEvent:
// with UIView's own implementations (class_getMethodImplementation of its
// class against UIView's): its hit test is then the bounds test followed by
// its subviews', front-most first. False for none or a non-view.
bool QBUsesViewHitTest(const QBObj& view);

// +[_UIHitTestContext contextWithPoint:radius:]; none when the class is absent.
QBObj QBHitTestContextMake(const QBPoint& point, double radius);
// -[UIView _hitTestWithContext:]: the view that would take a gesture at the
// context's point (in the receiver's coordinates), or none.
QBObj QBHitTestWithContext(const QBObj& view, const QBObj& context);

// [[NSBundle bundleForClass:[obj class]] bundleIdentifier]; none when the
// bundle has no identifier.
std::optional<std::string> QBClassBundleIdentifier(const QBObj& obj);

// The platform's version check (@available): whether the running system is
// this version or later. An unknown version counts as the current one, which
// is later than any asked here. Any thread.
bool QBSystemAtLeast(int major, int minor);

// -[UIScreen coordinateSpace], and -convertRect:toCoordinateSpace: of a view
// (the zero rectangle for no view or no space).
QBObj QBScreenCoordinateSpace(const QBObj& screen);
QBRect QBConvertRectToCoordinateSpace(const QBObj& view, const QBRect& rect, const QBObj& space);

// -[UIView clipsToBounds].
bool QBClipsToBounds(const QBObj& view);

// -[UITextField placeholder] as plain text; none when it has none.
std::optional<std::string> QBTextFieldPlaceholder(const QBObj& field);
// -scrollView of a web view (or anything that answers it); none otherwise.
QBObj QBScrollViewOf(const QBObj& view);
