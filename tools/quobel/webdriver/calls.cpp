/*
 * Turns an element reference into an agent id, sends the agent one command line, and builds the
 * JSON for elements and rectangles. Calls build on each other: a reference is looked up in the
 * session, QBWDAsk fetches a dump, and the id is searched for in its nodes. The first error on
 * that path goes back to the caller unchanged.
 */
#include "webdriver/calls.h"

#include <cmath>

#include "webdriver/session.h"

namespace {

using J = nlohmann::json;

std::string cut(const std::string& s) { return s.size() > 200 ? s.substr(0, 200) + "…" : s; }

}  // namespace

std::variant<std::string, QBWDError> QBWDAgentIdOf(QBWDSession& session, const std::string& reference) {
  auto id = session.agentIdOf(reference);
  if (!id)
    return QBWDError{"no such element", "no element of this session has the reference '" + cut(reference) +
                                            "' (a session keeps the " + std::to_string(QBWDSession::kMaxElements) +
                                            " it used last)"};
  return *id;
}

// Fails in two ways: the send itself gives an error, or the agent's reply is one that QBWDRefusal,
// told by asked what the command was about, reads as a refusal.
QBWDResult QBWDAsk(QBWDSession& session, const std::string& line, QBWDAsked asked, double timeoutSeconds) {
  auto reply = session.send(line, timeoutSeconds);
  if (auto* error = std::get_if<QBWDError>(&reply)) return *error;
  if (auto refused = QBWDRefusal(std::get<J>(reply), asked)) return *refused;
  return reply;
}

std::variant<std::vector<QBWDNode>, QBWDError> QBWDReadNodes(QBWDSession& session) {
  auto reply = QBWDAsk(session, "dump", QBWDAsked::other);
  if (auto* error = std::get_if<QBWDError>(&reply)) return *error;
  return QBWDReadDump(std::get<J>(reply));
}

QBWDError QBWDStale(const std::string& agentId) {
  return {"stale element reference", "the element '" + cut(agentId) + "' is no longer on the screen"};
}

std::variant<QBWDElementNode, QBWDError> QBWDNodeOfReference(QBWDSession& session, const std::string& reference) {
  // The reference is looked up first, so an unknown one costs no dump.
  auto id = QBWDAgentIdOf(session, reference);
  if (auto* error = std::get_if<QBWDError>(&id)) return *error;
  auto nodes = QBWDReadNodes(session);
  if (auto* error = std::get_if<QBWDError>(&nodes)) return *error;
  QBWDElementNode found;
  found.agentId = std::get<std::string>(id);
  found.nodes = std::move(std::get<std::vector<QBWDNode>>(nodes));
  auto at = QBWDNodeOf(found.nodes, found.agentId);
  if (!at) return QBWDStale(found.agentId);
  found.at = *at;
  return found;
}

J QBWDElementJson(QBWDSession& session, const std::string& agentId) {
  std::string reference = session.referenceFor(agentId);
  return {{kQBWDElementKey, reference}, {"ELEMENT", reference}};
}

J QBWDRectJson(const QBWDRect& r, double scale) {
  // Rounds to thousandths of a point: 100 pixels at scale 3 give 33.333.
  auto points = [&](double px) { return std::round(px / scale * 1000) / 1000; };
  return {{"x", points(r.x)}, {"y", points(r.y)}, {"width", points(r.width)}, {"height", points(r.height)}};
}
