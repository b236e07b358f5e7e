// What the commands share: an element reference turned into the agent's id and the dump node it is, an
// agent command whose refusal becomes the W3C error, and a found element turned into its reference.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <variant>
#include <vector>

#include "webdriver/commands.h"
#include "webdriver/reading.h"
#include "webdriver/refusal.h"

// The agent id of a reference of this session, or "no such element".
std::variant<std::string, QBWDError> QBWDAgentIdOf(QBWDSession& session, const std::string& reference);

// One command: its reply when the agent took it, else the error its refusal maps to.
QBWDResult QBWDAsk(QBWDSession& session, const std::string& line, QBWDAsked asked, double timeoutSeconds = 30);

// The screen's nodes, from one "dump".
std::variant<std::vector<QBWDNode>, QBWDError> QBWDReadNodes(QBWDSession& session);

// The node of an element reference on the screen now; "stale element reference" when its agent id no
// longer resolves.
struct QBWDElementNode {
  std::string agentId;
  std::vector<QBWDNode> nodes;
  size_t at = 0;
  const QBWDNode& node() const { return nodes[at]; }
};
std::variant<QBWDElementNode, QBWDError> QBWDNodeOfReference(QBWDSession& session, const std::string& reference);

// The W3C element reference object of an agent id.
nlohmann::json QBWDElementJson(QBWDSession& session, const std::string& agentId);

// The sentence of a stale element.
QBWDError QBWDStale(const std::string& agentId);

// A rectangle in pixels as the W3C rectangle in points.
nlohmann::json QBWDRectJson(const QBWDRect& pixels, double scale);
