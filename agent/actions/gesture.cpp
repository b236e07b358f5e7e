/*
 * Vets an argument text before it is parsed, and finds the element a gesture names in two rounds:
 * QBResolve first, then the fallback kinds in the order of their table. Several matches never lead
 * to a pick. Failure is an empty result, which gestureTarget explains through refusal when the
 * caller passed one.
 */
#include "actions/gesture.h"

#include <algorithm>
#include <vector>

#include "core/reply.h"
#include "target/resolve.h"

namespace {

constexpr int kDepthMax = 32;

// The deepest nesting of arrays and objects outside strings; parsing and
// freeing a value nested deeper than any argument needs would recurse that deep.
int nesting(const std::string& text) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      // Stopping at 33 is enough for argsOf, which only compares the result with the limit; the
      // rest of a long text is not scanned.
      if (deepest > kDepthMax) return deepest;
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return deepest;
}

}  // namespace

std::optional<QBJson> argsOf(const std::string& text) {
  if (nesting(text) > kDepthMax) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value, so the next test turns it away
  // together with arrays, numbers and other non-objects.
  QBJson v = QBJson::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

QBElementRef gestureTarget(const QBScreen& screen, const std::string& id, std::optional<std::string>* matched,
                           QBJson* refusal) {
  std::string how;
  QBJson refused;
  if (QBElementRef e = QBResolve(screen, id, &how, &refused)) {
    if (matched) *matched = how;
    return e;
  }
  // An id that already fits several elements ends here; going on could let a tag or a text settle
  // on one of them.
  if (refused.contains("ambiguous")) {
    if (refusal) *refusal = refused;
    return nullptr;
  }
  using Kind = std::pair<const char*, bool (*)(const QBElement&, const std::string&)>;
  const Kind kinds[] = {
      {"tag", [](const QBElement& e, const std::string& s) { return !e.ident().empty() && e.ident() == s; }},
      {"place", [](const QBElement& e, const std::string& s) { return "#" + std::to_string(e.index()) == s; }},
      {"text", [](const QBElement& e, const std::string& s) { return !QBShownLabel(e).empty() && QBShownLabel(e) == s; }},
  };
  // The first kind with a match decides, so two elements tagged "Save" are refused even if just
  // one element shows the text "Save".
  for (const auto& [name, matches] : kinds) {
    std::vector<QBElementRef> found;
    for (const QBElementRef& e : screen.all())
      if (matches(*e, id)) found.push_back(e);
    if (found.empty()) continue;
    if (found.size() == 1) {
      if (matched) *matched = std::string(name);
      return found.front();
    }
    if (refusal)
      *refusal = QBJson{{"ok", false},
                        {"matched", name},
                        {"ambiguous", found.size()},
                        {"error", "'" + QBQuoted(id) + "' matches " + std::to_string(found.size()) +
                                      " elements; the id is not resolved and nothing was done"}};
    return nullptr;
  }
  if (refusal) *refusal = refused;
  return nullptr;
}
