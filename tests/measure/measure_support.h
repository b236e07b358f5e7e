// Shared helpers of the measure tests: a measure of the stage and lookups
// of its nodes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "measure/measure.h"
#include "sim/ui/toolkit.h"
#include "target/stage.h"

namespace qbmeasure {

inline QBJson measure() {
  sim::ui::layoutNow();
  return QBMeasureReply();
}

// The first node whose key has the value; null when none has.
inline QBJson nodeWith(const QBJson& reply, const std::string& key, const QBJson& value) {
  for (const QBJson& n : reply["nodes"])
    if (n.contains(key) && n[key] == value) return n;
  return nullptr;
}

inline size_t countWith(const QBJson& reply, const std::string& key, const QBJson& value) {
  size_t count = 0;
  for (const QBJson& n : reply["nodes"])
    if (n.contains(key) && n[key] == value) count++;
  return count;
}

inline sim::Id font(const std::string& name, double size) {
  return sim::send(qbstage::cls("UIFont"), "fontWithName:size:", {name, size}).asObject();
}
inline sim::Id systemFont(double size, double weight = 0) {
  return sim::send(qbstage::cls("UIFont"), "systemFontOfSize:weight:", {size, weight}).asObject();
}
inline sim::Id rgb(double r, double g, double b, double a = 1) {
  return sim::send(qbstage::cls("UIColor"), "colorWithRed:green:blue:alpha:", {r, g, b, a}).asObject();
}

}  // namespace qbmeasure
