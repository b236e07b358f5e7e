// Whether a person could reach an element of a reading: some part of it on
// screen (clipped by the window, the status bar, the views that clip it and
// the lists that hold it), and a point of that part that a touch would not
// land on something drawn over it. Main thread.
#pragma once

#include <optional>
#include <string>

#include "platform/object.h"
#include "screen/element.h"

// None when reachable; else the refusal, beginning "not on screen:" or "covered:".
std::optional<std::string> QBReach(QBScreen& screen, const QBElementRef& e);
// QBReach with the software keyboard's windows left out: for the field that
// has the focus, which typing reaches without a touch, so the keyboard it
// brought up does not stand in the way (anything else over it still does).
std::optional<std::string> QBReachPastKeyboard(QBScreen& screen, const QBElementRef& e);
// None when a touch at the point (window coordinates) reaches the element;
// else the "covered:" sentence.
std::optional<std::string> QBReachAt(QBScreen& screen, const QBElementRef& e, const QBPoint& point);

// The element's visible rectangle in window coordinates, or the null rectangle.
QBRect visibleRect(QBScreen& screen, const QBElementRef& e);
// The innermost scroll container of the screen that holds the element (or
// scroll container), or none.
QBElementRef holderOf(QBScreen& screen, const QBElementRef& e);
// "the list '<id>'", or "its list" for a list without an id.
std::string listNamed(const QBElement& list);
// None when the point is uncovered, or when an uncovered point of the grid
// over the visible rectangle was found (the point becomes the nearest one);
// else the sentence for the given point. pastKeyboard as for coveredAt.
std::optional<std::string> uncoveredPoint(QBScreen& screen, const QBElementRef& e, QBPoint& point,
                                          const QBRect& visible, bool pastKeyboard = false);
// Whether uncoveredPoint would find the point or a point of the grid
// uncovered, judged without its sentence and without seeking the nearest.
bool QBUncoveredIn(QBScreen& screen, const QBElementRef& e, const QBPoint& point, const QBRect& visible);
// Whether b is among a's accessibility containers (the climb stops at the
// first view, and after 64 containers).
bool axInside(const QBObj& a, const QBObj& b);
