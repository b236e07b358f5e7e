// The timed loop the measure benchmarks share: "measure" on the screen as it
// stands, with its node count and the time per node as counters.
#pragma once

#include <benchmark/benchmark.h>

#include "core/json.h"
#include "measure/measure.h"

namespace qbbench {

inline void timeMeasure(benchmark::State& state) {
  size_t nodes = 0;
  for (auto _ : state) {
    QBJson reply = QBMeasureReply();
    nodes = reply["nodes"].size();
    benchmark::DoNotOptimize(reply);
  }
  state.counters["nodes"] = double(nodes);
  state.counters["per_node"] =
      benchmark::Counter(double(nodes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace qbbench
