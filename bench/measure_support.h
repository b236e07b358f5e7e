// The timed loop the measure benchmarks share: "measure" on the screen as it
// stands, with its node count and the time per node as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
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

// "measure" through each app's socket in turn, as a driver pays it: each
// reply's time kept under its key, its node count under the key + " nodes".
inline void socketMeasuresInTurn(benchmark::State& state, qbtest::AgentProcess* const (&apps)[2],
                                 const char* const (&keys)[2]) {
  for (auto* a : apps)
    if (!a->ready()) return state.SkipWithError("the app did not start");
  for (auto _ : state) {
    double spent = 0;
    for (int i = 0; i < 2; i++) {
      std::optional<Trip> t = trip(apps[i]->socket(), "measure", 60);
      if (!t || !t->reply.is_object() || !t->reply.contains("nodes")) return state.SkipWithError("no measure reply");
      samples()[keys[i]].push_back(t->ms);
      samples()[std::string(keys[i]) + " nodes"] = {double(t->reply["nodes"].size())};
      spent += t->ms;
    }
    state.SetIterationTime(spent / 1000);
  }
}

}  // namespace qbbench
