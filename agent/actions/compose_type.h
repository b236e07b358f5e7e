// The canvas path of typing: a Compose text field has no view of its own, so
// it is tapped and the text goes into the input view that takes the focus.
// Main thread.
#pragma once

#include "platform/object.h"
#include "screen/element.h"

// The Compose host view the element is drawn in, or none.
QBObj QBComposeHostOf(const QBScreen& screen, const QBElement& e);
// Whether a focus poll after the tap takes the first responder now: it must
// be present and either differ from the one before the tap or, once the
// grace time is over, lie inside the tapped element's Compose host view (a
// field focused elsewhere before the tap never receives the text).
bool QBComposeFocusTaken(const QBObj& now, const QBObj& before, bool graceOver, const QBObj& host);
