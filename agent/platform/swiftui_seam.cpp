/*
 * Reads a layer's mask, frame, fill and contents by selector, and checks the class where only one
 * kind of object counts.
 */
#include "platform/swiftui_seam.h"

#include "platform/sim_glue.h"
#include "sim/runtime.h"

using qbsim::ask;
using qbsim::id;
using qbsim::obj;

QBObj QBLayerMask(const QBObj& l) { return obj(ask(l, "mask")); }

QBRect QBLayerFrame(const QBObj& l) {
  if (!l || !sim::respondsTo(id(l), "frame")) return QBRect{};
  return qbsim::rect(sim::send(id(l), "frame").asRect());
}

QBObj QBShapeLayerFillColor(const QBObj& l) {
  if (!l || !sim::isKindOf(id(l), "CAShapeLayer")) return nullptr;
  return obj(ask(l, "fillColor"));
}

bool QBLayerContentsIsImage(const QBObj& l) {
  sim::Id contents = ask(l, "contents").asObject();
  // Contents can be something other than an image, so their class is tested and not just their
  // presence.
  return contents && sim::isKindOf(contents, "CGImage");
}
