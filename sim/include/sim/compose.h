// The stand-in Compose: a hosting controller ("ComposeHostingViewController")
// whose view holds one canvas view that draws a tree of nodes laid out by
// the app. The nodes are exposed as accessibility objects of the class
// "CMPAccessibilityElement" (frames from the layout, in screen coordinates);
// scrollable nodes answer contentOffset, setContentOffset:, contentSize,
// visibleSize and accessibilityScroll:. Lazy lists compose, at layout, the
// items in view and one beyond each end; their item frames follow a new
// offset one frame later (the next recomposition), and reading the nodes
// (accessibility, export, touches) composes nothing; a sticky child stays at
// the top of its list; pagers
// turn a page per accessibilityScroll: or horizontal swipe. A text field
// node focuses, some time after it is tapped, one shared zero-size input
// view (conforming to UITextInput) that types into the field. The app's
// reader class ("ComposeAppQbxKt") answers "qbx", "qby" and "qbz" with the
// JSON the agent asks for. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/runtime.h"

namespace sim::compose {

struct Node;
using NodeRef = std::shared_ptr<Node>;

enum class Role { group, text, button, field, scroll, lazy, pager };

struct Node {
  Role role = Role::group;
  std::string id;                    // the export's id; empty: not exported
  std::vector<std::string> older;    // the export's older ids
  std::optional<int64_t> tier;       // the export's tier
  bool prefer = false;               // the export's "s"
  std::string label, value;
  Rect frame;                        // in the parent's content, points
  std::vector<NodeRef> children;     // a lazy list's children come before its items (headers)
  std::function<void()> onClick;
  bool sticky = false;               // stays at the top of its scrolling parent
  // Lazy lists: count items of extent points each, built on demand.
  int64_t count = 0;
  double extent = 0;
  std::function<NodeRef(int64_t index)> item;
  bool refusesScroll = false;        // accessibilityScroll: answers NO
  bool exportBoolAsNumber = false;   // a pager's "p" exported as 1 instead of true
  Insets exportOutset;               // the export's box grown by this much beyond the layout's

  // Kept by the canvas.
  std::weak_ptr<Node> parent;
  Point offset, laidOut;             // the scroll state, and the one the layout shows
  std::map<int64_t, NodeRef> live;   // composed lazy items
  Id ax;                             // the node's accessibility object, made on first use
};

// Loads the app's Compose classes (once).
void load();
// A hosting controller showing the tree; route and composable answer "qbx".
Id hostingController(NodeRef root, std::string route = "", std::string composable = "");
// The canvas view of a hosting controller (loads its view).
Id canvasOf(const Id& controller);
// The shared input view that focused text fields type through.
Id inputView();
// The node's rectangle in canvas points, as the layout shows it now.
Rect canvasRect(const NodeRef& node);
// The pixels per point the export counts in (the screen's scale when 0).
void setExportScale(double scale);
// Seconds from a tap on a text field to its input view taking the focus.
void setFocusDelay(double seconds);
// The page a pager shows (its offset over its width, rounded).
int64_t pageOf(const NodeRef& pager);

}  // namespace sim::compose
