// Layer animations run on their own time: an animation added with no begin
// time starts now, and one removed on completion leaves its layer when its
// active duration has passed (an endless one stays until it is removed).
#include <cmath>

#include "internal.h"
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

}  // namespace sim::ui
