#include "webdriver/reading.h"

#include <algorithm>
#include <cstdio>

namespace {

using J = nlohmann::json;

std::string text(const J& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Depth-first, an explicit stack: a deep reply costs no recursion.
void readWindow(const J& window, std::vector<QBWDNode>& out) {
  struct Pending {
    const J* node;
    int parent;
  };
  std::vector<Pending> stack = {{&window, -1}};
  const int windowAt = static_cast<int>(out.size());
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    const J& n = *p.node;
    if (!n.is_object()) continue;
    QBWDNode node;
    node.parent = p.parent;
    node.window = windowAt;
    node.agentId = text(n, "callSite");
    node.className = text(n, "class");
    node.label = text(n, "text");
    node.tag = text(n, "testTag");
    node.bounds = QBWDParseBounds(text(n, "bounds")).value_or(QBWDRect{});
    node.named = n.contains("tier");
    node.enabled = n.value("enabled", true) != false;
    node.selected = n.value("selected", false) == true;
    node.toggle = text(n, "toggle");
    if (p.parent < 0) node.kind = QBWDNodeKind::window;
    else if (n.contains("id") && node.className.empty()) node.kind = QBWDNodeKind::action;
    else if (n.contains("id")) node.kind = QBWDNodeKind::element;
    else node.kind = QBWDNodeKind::container;
    const int at = static_cast<int>(out.size());
    out.push_back(std::move(node));
    if (auto children = n.find("children"); children != n.end() && children->is_array())
      for (auto c = children->rbegin(); c != children->rend(); ++c) stack.push_back({&*c, at});
  }
}

QBWDRect intersection(const QBWDRect& a, const QBWDRect& b) {
  double x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  double x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return QBWDRect{x0, y0, 0, 0};
  return QBWDRect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

std::optional<QBWDRect> QBWDParseBounds(const std::string& s) {
  double l = 0, t = 0, r = 0, b = 0;
  int used = 0;
  if (std::sscanf(s.c_str(), "[%lf,%lf][%lf,%lf]%n", &l, &t, &r, &b, &used) != 4 || static_cast<size_t>(used) != s.size())
    return std::nullopt;
  if (r < l || b < t) return std::nullopt;
  return QBWDRect{l, t, r - l, b - t};
}

std::vector<QBWDNode> QBWDReadDump(const J& dump) {
  std::vector<QBWDNode> nodes;
  if (!dump.is_object()) return nodes;
  auto windows = dump.find("windows");
  if (windows == dump.end() || !windows->is_array()) return nodes;
  for (const J& w : *windows) readWindow(w, nodes);
  return nodes;
}

bool QBWDInside(const std::vector<QBWDNode>& nodes, size_t i, size_t ancestor) {
  for (int p = nodes[i].parent; p >= 0; p = nodes[static_cast<size_t>(p)].parent)
    if (static_cast<size_t>(p) == ancestor) return true;
  return false;
}

QBWDRect QBWDVisibleBounds(const std::vector<QBWDNode>& nodes, size_t i) {
  QBWDRect r = nodes[i].bounds;
  for (int p = nodes[i].parent; p >= 0; p = nodes[static_cast<size_t>(p)].parent) {
    const QBWDNode& holder = nodes[static_cast<size_t>(p)];
    if (holder.kind == QBWDNodeKind::container || holder.kind == QBWDNodeKind::window) r = intersection(r, holder.bounds);
  }
  return r;
}

std::optional<size_t> QBWDHitTest(const std::vector<QBWDNode>& nodes, double x, double y, bool containersOnly) {
  // Windows from the front: the last one read is in front.
  std::vector<size_t> windows;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].kind == QBWDNodeKind::window) windows.push_back(i);
  for (auto w = windows.rbegin(); w != windows.rend(); ++w) {
    std::optional<size_t> element, container;
    for (size_t i = *w + 1; i < nodes.size() && nodes[i].window == static_cast<int>(*w); ++i) {
      const QBWDNode& n = nodes[i];
      if (n.agentId.empty() || !QBWDVisibleBounds(nodes, i).contains(x, y)) continue;
      if (n.kind == QBWDNodeKind::element && n.named && !containersOnly) element = i;
      if (n.kind == QBWDNodeKind::container && (!container || QBWDInside(nodes, i, *container))) container = i;
    }
    if (element) return element;
    if (container) return container;
  }
  return std::nullopt;
}

std::optional<size_t> QBWDNodeOf(const std::vector<QBWDNode>& nodes, const std::string& agentId) {
  std::optional<size_t> action;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].agentId != agentId) continue;
    if (nodes[i].kind != QBWDNodeKind::action) return i;
    if (!action) action = i;
  }
  return action;
}
