/*
 * Reads a layer's animations, their timing and the layer's own clock by selector, with keys from
 * QBLayerAnimationKeys serving to fetch each animation.
 */
#include "platform/settle_seam.h"

#include "platform/sim_glue.h"
#include "sim/loop.h"

using qbsim::ask;
using qbsim::id;

const void* QBClassPointer(const QBObj& obj) {
  sim::Id o = id(obj);
  return o ? static_cast<const void*>(sim::classOf(o)) : nullptr;
}

std::vector<std::string> QBLayerAnimationKeys(const QBObj& layer) {
  std::vector<std::string> out;
  for (const sim::Value& v : ask(layer, "animationKeys").asList())
    if (v.isString()) out.push_back(v.asString());
  return out;
}

QBObj QBLayerAnimation(const QBObj& layer, const std::string& key) {
  return ask(layer, "animationForKey:", {key}).asObject();
}

QBAnimationTiming QBAnimationTimingOf(const QBObj& a) {
  QBAnimationTiming t;
  if (!a) return t;
  t.duration = ask(a, "duration").asDouble();
  t.repeatCount = ask(a, "repeatCount").asDouble();
  t.repeatDuration = ask(a, "repeatDuration").asDouble();
  t.beginTime = ask(a, "beginTime").asDouble();
  // 1 is the normal rate and 0 would mean a stopped animation, so a missing answer must not be
  // read as a number.
  t.speed = qbsim::id(a) && sim::respondsTo(id(a), "speed") ? ask(a, "speed").asDouble() : 1;
  t.autoreverses = ask(a, "autoreverses").asBool();
  // Only an animation that answers false counts as staying attached after its end.
  t.removedOnCompletion = !sim::respondsTo(id(a), "isRemovedOnCompletion") || ask(a, "isRemovedOnCompletion").asBool();
  return t;
}

double QBLayerLocalNow(const QBObj& layer) {
  // The empty second argument stands for a nil layer, so the conversion starts from the media time
  // base.
  return ask(layer, "convertTime:fromLayer:", {sim::mediaTime(), sim::Value()}).asDouble();
}
