// Platform objects as the agent holds them: opaque shared handles. Identity
// is pointer identity. The agent keeps platform objects weakly in its records.
#pragma once

#include <memory>

using QBObj = std::shared_ptr<void>;
using QBWeakObj = std::weak_ptr<void>;

// Geometry in points, as the toolkit gives it.
struct QBPoint {
  double x = 0, y = 0;
};
struct QBSize {
  double width = 0, height = 0;
};
struct QBRect {
  QBPoint origin;
  QBSize size;
};
