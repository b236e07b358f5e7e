// The agent's "dump" reply read into a flat list of nodes: what finding by id, hit testing a point and
// an element's rectangle need, without a page source.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

struct QBWDRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool contains(double px, double py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  double area() const { return width * height; }
};

enum class QBWDNodeKind {
  window,     // a window (or the root of a part of the screen)
  container,  // a scroll container: its elements are its children
  element,    // an element the agent read
  action,     // a named accessibility action of its parent element ("Anna Berg › Call")
};

struct QBWDNode {
  QBWDNodeKind kind = QBWDNodeKind::element;
  std::string agentId;  // what the agent's commands take; empty for windows
  std::string className;
  std::string label;  // the element's text as the dump gives it
  std::string tag;    // its accessibility identifier, when it has one
  QBWDRect bounds;    // pixels, screen coordinates
  bool named = false;  // an element the agent's acting commands take (it has a tier among the affordances)
  bool enabled = true;
  bool selected = false;
  std::string toggle;  // "on", "off", or empty for no switch
  int parent = -1;     // index of the parent node; -1 for a window
  int window = 0;      // index of the window node the node is in
};

// The nodes of a "dump" reply in document order: its windows from back to front, each followed by what
// it holds, depth first. A reply without windows reads as no nodes.
std::vector<QBWDNode> QBWDReadDump(const nlohmann::json& dump);

// "[l,t][r,b]" as a rectangle; none for any other text.
std::optional<QBWDRect> QBWDParseBounds(const std::string& text);

// Whether node i lies inside node ancestor (ancestor itself excluded).
bool QBWDInside(const std::vector<QBWDNode>& nodes, size_t i, size_t ancestor);

// The part of node i's bounds that its scroll containers and window leave in view; empty when none.
QBWDRect QBWDVisibleBounds(const std::vector<QBWDNode>& nodes, size_t i);

// The node a finger at (x, y), in pixels, lands on: in the front-most window that has one there, the
// named element drawn last there (what is drawn later lies above), else the innermost scroll container
// there; with containersOnly, that container alone. None when nothing the agent acts on is there.
std::optional<size_t> QBWDHitTest(const std::vector<QBWDNode>& nodes, double x, double y, bool containersOnly = false);

// The first node with this agent id (named actions last, as they share their element's bounds).
std::optional<size_t> QBWDNodeOf(const std::vector<QBWDNode>& nodes, const std::string& agentId);
