/*
 * Turns questions about views and accessibility nodes into runtime messages and unpacks the
 * answers into plain strings, points and rectangles, with nullopt or a zero point standing for an
 * absent answer.
 */
#include "platform/compose_seam.h"

#include "platform/sim_glue.h"

using qbsim::ask;
using qbsim::id;

std::optional<std::string> QBViewDebugData(const QBObj& view) {
  sim::Id data = ask(view, "makeViewDebugData").asObject();
  if (!data || !sim::respondsTo(data, "bytes")) return std::nullopt;
  sim::Value bytes = sim::send(data, "bytes");
  if (!bytes.isString()) return std::nullopt;
  return bytes.asString();
}

std::optional<QBRect> QBRectFromScreenSpace(const QBObj& view, const QBRect& r) {
  sim::Id window = ask(view, "window").asObject();
  sim::Id screen = window ? ask(window, "screen").asObject() : nullptr;
  sim::Id space = screen ? ask(screen, "coordinateSpace").asObject() : nullptr;
  // The chained lookups above leave space null as soon as the window, its screen or the coordinate
  // space is missing, so this single test covers every broken link.
  if (!space || !sim::respondsTo(id(view), "convertRect:fromCoordinateSpace:")) return std::nullopt;
  return qbsim::rect(sim::send(id(view), "convertRect:fromCoordinateSpace:", {qbsim::rect(r), space}).asRect());
}

void QBSetNodeOffset(const QBObj& node, const QBPoint& p) {
  ask(node, "setContentOffset:", {sim::Point{p.x, p.y}});
}

QBPoint QBNodeOffset(const QBObj& node) {
  sim::Value v = ask(node, "contentOffset");
  if (v.isNil()) return {};
  sim::Point p = v.asPoint();
  return {p.x, p.y};
}
