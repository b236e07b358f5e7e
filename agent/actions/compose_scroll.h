// Compose scrolling and page turns. A Compose scroll container exists only as
// an accessibility node of the canvas; it is scrolled by setting the node's
// offset and paged by its accessibility scroll (then by a swipe), and its
// movement and rest are judged by the frames of the nodes inside it as well
// as by its offset. Workers sleep between short turns on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "platform/object.h"
#include "screen/compose.h"  // QBComposeIsPager
#include "screen/element.h"

// The accessibility elements inside a node with their frames, in the order
// collected (at most about 400, 30 levels down). Holds the nodes strongly.
using QBFrameMap = std::vector<std::pair<QBObj, QBRect>>;

// Main thread.
void framesUnder(const QBObj& node, QBFrameMap& map, int depth);
// One sample's signature: the offset and every inner frame's origin.
std::string composeSignature(const QBObj& node, const QBFrameMap& map, const QBPoint& offset);
// Worker thread: waits until neither the offset nor any inner frame changed
// for six intervals; whether the container moved from start. A sample the
// main thread does not deliver ends the wait with what is known.
bool composeWaitStill(const QBObj& node, const QBPoint& start, double graceMs, double limitMs);
// How far the content moved in one step: the displacement most nodes inside
// the frame shared, counted in half points, and the unrounded displacement
// of the first node counted with it.
struct QBDisplacement {
  QBPoint counted, real;
};
// Between two maps; none when no node was visible in both.
std::optional<QBDisplacement> sharedDisplacement(const QBFrameMap& before, const QBFrameMap& after,
                                                 const QBRect& frame);
// Main thread: no page further that way (by the entry's page numbers, else
// by the offset).
bool composeEdge(const std::optional<QBJson>& entry, const QBObj& node, bool forward);

// Worker thread: scrolls the container by dx, dy pixels; the skeleton's keys
// plus "ok", "via", "moved" (the content's own movement, summed unrounded)
// and, when a step was taken and nothing moved, "at_edge". A distance under
// half a point takes no step. A step the main thread did not answer gives
// the bridge's refusal.
QBJson QBComposeScrollBy(const QBElementRef& e, const QBJson& skeleton, double dx, double dy);
// Worker thread: turns the pager one page; "via" "page", "page" [before,
// after], "at_edge", "moved".
QBJson QBComposePageTurn(const QBElementRef& e, bool forward, const QBJson& skeleton);
