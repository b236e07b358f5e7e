// Compose element sources: a Compose screen is drawn into one canvas, and the
// app's Compose side exports its semantic nodes and scroll containers with
// stable ids. Elements and scroll containers of a reading are matched to the
// exported nodes by pixel geometry and take the export's ids, tiers and old
// ids. Main thread.
#pragma once

#include <optional>
#include <vector>

#include "core/json.h"
#include "platform/object.h"
#include "screen/element.h"

// The export of one reading: fetched by the first Compose naming that needs
// it and shared by every later one of the same reading.
struct QBComposeSlot {
  bool fetched = false;
  std::optional<QBJson> exported;
};

bool isComposeElement(const QBElement& e);
// The view holding the canvas of width x height pixels: the first of the
// view and its superviews whose width gives a plausible scale (0.5 to 8) and
// whose height agrees within 2 pixels. None when there is none.
QBObj composeCanvas(const QBObj& view, double width, double height, double* scale);
// How a pixel box meets a node's boxes: exact (all four edges within 2 px),
// near (three), or not at all; near for elements needs the box to lie inside
// the node's box with 2 px of slack.
enum class QBBoxMatch { none, near, exact };
QBBoxMatch QBMatchBoxes(const QBJson& boxes, const QBRect& pixels, bool contained);
// The single node meant by nodes matched to one element, or none.
std::optional<QBJson> oneNode(const std::vector<QBJson>& nodes);
// Gives the Compose elements of the list the export's ids.
void composeNames(const std::vector<QBElementRef>& list, QBComposeSlot& slot);
// The export's scroll entry matching the container, or none.
std::optional<QBJson> scrollEntry(const QBElement& container, const QBJson& exported);
// Gives the Compose scroll containers of the list the export's ids.
void composeScrollNames(const std::vector<QBElementRef>& scrolls, QBComposeSlot& slot);
// A Compose scroll container: a scroll element read from an accessibility object.
bool QBIsComposeScroll(const QBElement& e);
// The container's scroll entry in a freshly fetched export; none otherwise.
std::optional<QBJson> QBComposeScrollEntry(const QBElement& e);
// A scroll entry of the export marks a pager: "p" true (a number's boolean
// value counts too) and an "x" array.
bool QBComposeIsPager(const QBJson& entry);
// The Compose host views under the screen's root, in walk order.
std::vector<QBObj> composeHosts(const QBScreen& screen);
// Whether the element is Compose content of one of the hosts.
bool inCompose(const QBElement& e, const std::vector<QBObj>& hosts);
