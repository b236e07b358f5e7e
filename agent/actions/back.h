// The "back" command: one step back the way a person would take it: a pop
// when the navigation bar shows a back button or the back swipe is on, a
// dismissal when the presented controller closes by a system gesture. When
// only the screen's own buttons lead back, nothing is done and the refusal
// names them. Main thread.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "platform/object.h"

QBJson QBBack();
// Pops the stack (two or more controllers) when a system back is offered.
QBJson popAsAPerson(const QBObj& navigation);
// Dismisses the presented controller when a system gesture would.
QBJson dismissAsAPerson(const QBObj& controller);
// The reachable, tappable elements of the screen (not of overlay windows)
// whose label, else id or tag, holds a back word: by label first; at most 4.
std::vector<std::string> ownBackButtons();
// The controller, or a shown child with a loaded view, refuses interactive dismissal.
bool modalInPresentation(const QBObj& controller);
