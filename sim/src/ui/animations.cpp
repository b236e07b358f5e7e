// Layer animations run on their own time: an animation added with no begin
// time starts now, and one removed on completion leaves its layer when its
// active duration has passed (an endless one stays until it is removed).
// View changes made inside an animation block add such animations.
#include <cmath>

#include "internal.h"
#include "sim/app.h"
#include "sim/loop.h"

namespace sim::ui {

void animationAdded(const Id& layer, const std::string& key, const Id& animation) {
  auto a = std::dynamic_pointer_cast<AnimationObj>(animation);
  if (!a) return;
  if (a->beginTime == 0) a->beginTime = mediaTime();
  if (!a->removedOnCompletion) return;
  double d = a->duration > 0 ? a->duration : 0.25;
  double total = a->repeatDuration > 0 ? a->repeatDuration : d * std::max(a->repeatCount, 1.0);
  if (a->autoreverses && !(a->repeatDuration > 0)) total *= 2;
  double speed = std::fabs(a->speed);
  if (!std::isfinite(total) || speed == 0) return;
  double left = a->beginTime + total / speed - mediaTime();
  WeakId weakLayer = layer, weakAnim = animation;
  postAfter(std::max(left, 0.0), [weakLayer, weakAnim, key] {
    Id l = weakLayer.lock();
    Id an = weakAnim.lock();
    if (!l || !an) return;
    auto& list = as<LayerObj>(l).animations;
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->first == key && it->second == an) {
        list.erase(it);
        return;
      }
  });
}

namespace {

double gBlockSeconds = 0;  // the animation block being run, main thread

void animateKey(const Id& view, const char* keyPath) {
  if (gBlockSeconds <= 0 || !animationsEnabled()) return;
  Id a = send(classObject(cls("CABasicAnimation")), "animationWithKeyPath:", {keyPath}).asObject();
  if (!a) return;
  send(a, "setDuration:", {gBlockSeconds});
  send(Id(layerOf(view)), "addAnimation:forKey:", {a, keyPath});
}

}  // namespace

AnimationScope::AnimationScope(double seconds) : previous(gBlockSeconds) { gBlockSeconds = seconds; }
AnimationScope::~AnimationScope() { gBlockSeconds = previous; }

void viewChanged(const Id& view, const Rect& before, const Rect& after) {
  if (before.origin != after.origin || before.size != after.size) animateKey(view, "position");
  if (before.size != after.size) animateKey(view, "bounds");
}

void viewFaded(const Id& view) { animateKey(view, "opacity"); }

}  // namespace sim::ui
