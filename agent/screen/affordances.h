// The "affordances" and "affordances content" replies: every affordance of
// the screen with its id, what can be done with it and whether it is on
// screen and uncovered, the current route, what is in front, and (with
// content) the text the screen shows. Main thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "front/front.h"
#include "platform/object.h"
#include "screen/element.h"
#include "screen/paint.h"

// {"route", "affordances", "front"} plus "content" and "compose" when they
// apply, for the front and screen read now.
QBJson QBAffordancesReply(bool withContent, bool settled);
// The same for a front and its reading.
QBJson QBAffordancesFor(const QBFront& front, QBScreen& screen, bool withContent, bool settled);
// One entry per element of the list that shows text. With a paint canvas,
// each entry that is not Compose content carries "paint".
QBJson QBContentOf(const std::vector<QBElementRef>& elements, QBScreen& screen, const QBPaintCanvasRef& canvas);

// Index number to the affordance at that index (affordances without parent
// that are not scroll containers; a later one replaces an earlier).
using QBNamedIndex = std::map<int64_t, QBElementRef>;
QBNamedIndex namedIndex(const QBScreen& screen);
// Where a content entry is: the id of the affordance at the element's index,
// else its identifier, else "#<index>".
std::string contentAt(const QBElement& e, const QBNamedIndex& index);
// Adds "enabled": false, "selected": true and "toggle" to the entry as the
// element's traits and value say.
void flags(const QBElement& e, QBJson& entry);

// Adds "on_screen": false when no part of the element is on screen, else
// "covered": true when a touch on it would land on something drawn over it.
// Within a QBHitTestBatch when many are judged together.
void reachKeys(QBScreen& screen, const QBElementRef& e, QBJson& entry);

// {"cover": "screen" or "part", "areas": [[x, y, width, height], ...]} when
// Compose hosting views are under the screen's root; else none.
std::optional<QBJson> QBComposeFront(const QBScreen& screen);
// The root view of a Compose hosting controller.
bool QBIsComposeHost(const QBObj& view);
