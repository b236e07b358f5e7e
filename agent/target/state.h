// Decisions the actions share once an element is resolved: whether it is
// disabled, its state flags, the point to touch, its drag handles, and the
// scroll container a scroll should move. Main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/object.h"
#include "screen/element.h"

// {"enabled", "selected", "toggle"} as they apply; none for a scroll
// container, for none, or when there is nothing to say.
std::optional<QBJson> QBElementState(const QBElementRef& e);
// None, or "the element is disabled: '<eid>'; nothing was done".
std::optional<std::string> QBDisabled(const QBElementRef& e);
// The point to touch, in window coordinates: the activation point when it
// lies in the visible part, else that part's middle, moved to the nearest
// uncovered point of the grid when the middle is covered.
QBPoint QBTouchPoint(QBScreen& screen, const QBElementRef& e);
// The elements to press for a drag of e: e itself when it is draggable,
// else the draggable elements drawn inside its frame.
std::vector<QBElementRef> QBHandlesOf(const QBScreen& screen, const QBElementRef& e);
// The scroll container to move for e (e itself when it is one, else the one
// that holds it); without e, the largest of the screen's.
QBElementRef QBScrollerFor(QBScreen& screen, const QBElementRef& e);
// The same; without e, the largest that scrolls vertically.
QBElementRef QBScrollerUpright(QBScreen& screen, const QBElementRef& e);
// The same; without e, the largest that moves sideways. For e in a
// container that does not move sideways, the nearest pager above it.
QBElementRef QBScrollerSideways(QBScreen& screen, const QBElementRef& e);
// The pager holding e (or e itself); without e, the largest pager.
QBElementRef QBScrollerPaged(QBScreen& screen, const QBElementRef& e);
// Whether a scroll container moves sideways, and whether it pages.
bool movesSideways(const QBElement& container);
bool isPager(const QBElement& container);
// The scroll view of QBScrollerFor's answer; none for a Compose container.
QBObj QBScrollFor(QBScreen& screen, const QBElementRef& e);
