// The seam for settling: layer animations and their timing, a layer's local
// time, and class identity for the screen fingerprint. Main thread; none
// answers empty, zero or false.
#pragma once

#include <string>
#include <vector>

#include "platform/object.h"

// The class object's address (the fingerprint's "%p"); null for none.
const void* QBClassPointer(const QBObj& obj);
// -[CALayer animationKeys] and -animationForKey:.
std::vector<std::string> QBLayerAnimationKeys(const QBObj& layer);
QBObj QBLayerAnimation(const QBObj& layer, const std::string& key);
// The timing of a CAAnimation as it is attached.
struct QBAnimationTiming {
  double duration = 0, repeatCount = 0, repeatDuration = 0, beginTime = 0, speed = 1;
  bool autoreverses = false, removedOnCompletion = true;
};
QBAnimationTiming QBAnimationTimingOf(const QBObj& animation);
// [layer convertTime:CACurrentMediaTime() fromLayer:nil].
double QBLayerLocalNow(const QBObj& layer);
