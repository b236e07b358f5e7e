// Turning a pager by one page as a person would: a finger swipe first, then
// the app's own accessibility scroll, and only then an animated offset
// change, each step checked by watching the scroll view come to rest.
// Worker thread; every look at the views goes to the main thread.
#pragma once

#include <memory>

#include "core/json.h"
#include "platform/object.h"
#include "screen/pager.h"

// The reply: the skeleton with "ok", "via": "page", "page" [before, after],
// "at_edge" and, when both pages are known, "moved".
QBJson QBPageTurn(const std::shared_ptr<QBPager>& pager, bool forward, const QBJson& skeleton);
// Whether the pager moved from the offset, watched until it rests (three
// equal still samples), 400 ms for a pager that never starts, 2.5 s at most.
bool waitStill(const std::shared_ptr<QBPager>& pager, const QBPoint& start);
// A swipe across the pager; the press's refusal sentence, or none.
std::optional<std::string> swipeTurn(const std::shared_ptr<QBPager>& pager, bool forward);
