// The screen reader: the accessibility tree under the front root, and the
// pass-through windows above it, read into elements with ids, actions and
// scroll containers. Main thread.
#pragma once

#include <memory>
#include <string>

#include "front/front.h"
#include "platform/object.h"
#include "screen/element.h"

// The front root plus the pass-through overlay windows above it.
QBScreenRef QBRead();
// The front root alone.
QBScreenRef QBReadScreen();
QBScreenRef readFront(const QBFront& front);
// The screen of one root view; a root of none gives empty lists.
QBScreenRef readRoot(const QBObj& root);
// Whether SwiftUI owns the view: a hosting view above it, or a hosting
// controller owning the nearest non-container controller's view.
bool QBSwiftUIOwned(const QBObj& view);
// Appends a fingerprint of the accessibility tree under the front root and
// the pass-through windows (labels, values, identifiers, frames).
void QBAxFingerprint(std::string& out);
