/*
 * Flattens the JSON tree that a hosting view exports into a list of boxes with two flags.
 * exportedNodes answers from the table kept on the screen or parses the text and starts exportWalk
 * on each top-level item. exportWalk recurses through the children and hands the flags down,
 * reading type, position and size through exportProp.
 */
#include "screen/debug_export.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/env.h"
#include "net/json_text.h"
#include "platform/compose_seam.h"

namespace {

constexpr int kMaxDepth = 400;
// Compared with the boxes already appended before a node is visited, so the list can reach 20001.
constexpr size_t kMaxNodes = 20000;

const char* const kControls[] = {"Button", "Gesture", "Link", "Toggle", "Menu", "Picker", "Stepper", "Slider",
                                 "TextField", "SecureField", "TextEditor"};

std::optional<double> numberOf(const QBJson& v) {
  double d;
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    char* end = nullptr;
    d = std::strtod(s.c_str(), &end);
    // The whole string must be consumed: "12.5" passes, "12pt" and "" do not. Text such as "inf"
    // parses but fails the finite test below.
    if (s.empty() || end != s.c_str() + s.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

}  // namespace

std::optional<std::pair<double, double>> exportPair(const QBJson& v) {
  if (!v.is_array() || v.size() != 2) return std::nullopt;
  std::optional<double> a = numberOf(v[0]), b = numberOf(v[1]);
  if (!a || !b) return std::nullopt;
  return std::make_pair(*a, *b);
}

// The pointer refers into n, so it is valid only while the parsed tree lives.
const QBJson* exportProp(const QBJson& n, int64_t k) {
  if (!n.is_object() || !n.contains("properties") || !n["properties"].is_array()) return nullptr;
  for (const QBJson& p : n["properties"]) {
    if (!p.is_object() || !p.contains("id") || !p.contains("attribute") || !p["attribute"].is_object()) continue;
    if (QBJsonInteger(p["id"]) == k) return &p["attribute"];
  }
  return nullptr;
}

void exportWalk(const QBJson& n, bool inScroll, bool control, QBJson& out, int depth) {
  if (!n.is_object() || depth > kMaxDepth || out.size() > kMaxNodes) return;
  const QBJson* t = exportProp(n, 0);
  std::string type = t && t->contains("readableType") && (*t)["readableType"].is_string()
                         ? (*t)["readableType"].get<std::string>()
                         : "";
  // Only the name before the first '<' is searched, so "Button<Text>" is a control but
  // "ModifiedContent<Button<Text>>" is not; its Button counts when its own node is reached.
  std::string head = type.substr(0, type.find('<'));
  bool isControl = control;
  for (const char* word : kControls) isControl = isControl || head.find(word) != std::string::npos;
  const QBJson* position = exportProp(n, 3);
  const QBJson* size = exportProp(n, 4);
  auto xy = position && position->contains("value") ? exportPair((*position)["value"]) : std::nullopt;
  auto wh = size && size->contains("value") ? exportPair((*size)["value"]) : std::nullopt;
  // A node without both pairs adds no box, but its children are still walked.
  if (xy && wh)
    out.push_back({{"box", {xy->first, xy->second, wh->first, wh->second}}, {"inScroll", inScroll}, {"control", isControl}});
  // Applies from the children on, so the scroll view's own box keeps its parent's value, while
  // isControl already covers the node itself.
  bool childInScroll = inScroll || startsWith(type, "ScrollView<") || startsWith(type, "SystemScrollView<");
  if (n.contains("children") && n["children"].is_array())
    for (const QBJson& c : n["children"]) exportWalk(c, childInScroll, isControl, out, depth + 1);
}

std::optional<QBJson> exportedNodes(QBScreen& s, const QBObj& v) {
  if (!v || !QBEnv("SWIFTUI_VIEW_DEBUG")) return std::nullopt;
  if (!s.exported()) s.setExported(std::make_shared<QBExportTable>());
  auto it = s.exported()->find(v);
  if (it != s.exported()->end()) return it->second;
  // Missing or unreadable data is stored as this empty array too, so the view is not asked again
  // in the same reading.
  QBJson out = QBJson::array();
  // Each view nests two levels (its map, its children); far deeper text is
  // not parsed, so copying the tree cannot recurse without bound.
  std::optional<std::string> data = QBViewDebugData(v);
  if (data && !data->empty() && QBJsonWithinDepth(*data, 2 * kMaxDepth + 16)) {
    // Parsing without exceptions turns bad text into a discarded value, which fails the array
    // test.
    QBJson parsed = QBJson::parse(*data, nullptr, false);
    if (parsed.is_array())
      for (const QBJson& item : parsed) exportWalk(item, false, false, out, 0);
  }
  (*s.exported())[v] = out;
  return out;
}
