// Names of what is in front and the front object of readings ("kind",
// "name", "over", "settled", "web", "frame"), names of overlay windows, and
// the small Compose tests the affordances reply shares. Main thread, except
// the pure helpers at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "front/front.h"
#include "platform/object.h"
#include "screen/element.h"

// "ComposeHostingViewController".
extern const char* const QBComposeHostClassName;

// The front object of a reading, or null when nothing is in front.
QBJson QBFrontJSON(const QBFront& front, const std::optional<std::string>& screenKey, bool settled);
// The front object with "web" and "frame" when the front's content is a web
// page of which the reading found nothing.
QBJson QBFrontWebJSON(const QBFront& front, const std::vector<QBElementRef>& elements, const QBJson& frontObject);
// An accessibility identifier, the app's own screen key or the controller's
// type name; none when nothing names the front.
std::optional<std::string> QBFrontName(const QBFront& front);
std::optional<std::string> QBWindowName(const QBObj& window);
// The first usable accessibility identifier in the subtree, accessibility
// children before subviews; navigation bars, toolbars and tab bars are not
// searched. Bounded by depth 40 and a budget of nodes shared by the search.
std::optional<std::string> firstIdentifier(const QBObj& node, int depth, QBWeakViewSet& visited, int& budget);
// The view's bounds in its screen's coordinate space.
QBRect onScreen(const QBObj& view);
// A shown Compose scene layer view is at or below the view.
bool composeLayerShown(const QBObj& view, int depthLeft);

// --- pure ---

// {"kind": kind} with "name" and "over" when not empty and "settled": false
// when not settled; null when the kind is empty or none.
QBJson QBFrontReply(const std::optional<std::string>& kind, const std::optional<std::string>& name,
                    const std::optional<std::string>& over, bool settled);
// {"kind": "overlay"} with "name" when not empty.
QBJson QBOverlayWindowReply(const std::optional<std::string>& name);
// The text trimmed of white space and line ends; none when that is empty.
std::optional<std::string> QBFrontNameOf(const std::optional<std::string>& text);
// The identifier when it names something; else the type name without
// generic arguments, module and enclosing types.
std::optional<std::string> QBContainerName(const std::optional<std::string>& identifier,
                                           const std::optional<std::string>& typeName);
bool QBFrontNameSkips(const std::vector<std::string>& chain);
bool QBWebControllerClass(const std::vector<std::string>& chain);
// A copy with "web": true and "frame": [x, y, width, height]; null when the
// object is not a map.
QBJson QBFrontWeb(const QBJson& object, const QBRect& rect);
// {"kind", "name"} from the app's Compose layer description ("k", "n").
std::optional<QBJson> QBComposeLayerFront(const QBJson& map);
bool QBComposeLayerViewClass(const std::string& className);
bool QBComposeHostChain(const std::vector<std::string>& chain);
// None without hosts; "screen" when no other element is visible; else "part".
std::optional<std::string> QBComposeCover(int64_t hosts, int64_t visible);
