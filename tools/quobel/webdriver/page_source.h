// The page source a WebDriver client reads and searches: the screen as the
// agent's "dump" reads it, one XML node per element, with the element type
// names iOS test suites write in their XPath, and XPath run on it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// The page source XML of one "dump reach" reply (its windows, the front's at
// "front"): an affordance of the front is visible when it is on screen and
// uncovered, any other element when a
// point of it lies on the screen inside its containers. Tags are
// XCUIElementType names chosen from the element's class and state;
// attributes "type", "name" (the agent's id), "label", "value", "enabled",
// "visible", "x", "y", "width", "height" (points), "index".
std::string QBWDPageSource(const nlohmann::json& dump, double scale);

// What an XPath selects in a page source: the "name" attributes (agent ids)
// of the element nodes it selects, in document order; a selection of
// something else (a number, a string, attribute nodes) selects no element.
// An expression that does not parse: invalid holds the engine's message.
struct QBWDXPathResult {
  std::vector<std::string> ids;
  std::optional<std::string> invalid;
};
QBWDXPathResult QBWDXPath(const std::string& pageSource, const std::string& expression);

// An XPath string literal of any text (concat() for one holding both kinds of quote).
std::string QBWDXPathLiteral(const std::string& text);
