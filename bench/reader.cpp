// The screen reader on list screens of 10, 100 and 1000 rows (only the
// visible cells exist) and on a screen of 1000 visible buttons, per element.
#include "screen/reader.h"

#include <benchmark/benchmark.h>

#include <string>

#include "sim/runtime.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"
#include "support/scenes.h"

namespace {

void report(benchmark::State& state, size_t elements) {
  state.counters["elements"] = double(elements);
  // Seconds per element read, shown in the time unit of the run.
  state.counters["per_element"] =
      benchmark::Counter(double(elements), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReadList(benchmark::State& state) {
  auto scene = qbtest::navigationScene(int(state.range(0)), false);
  size_t elements = 0;
  for (auto _ : state) {
    QBScreenRef s = QBRead();
    elements = s->all().size() + s->scrolls().size();
    benchmark::DoNotOptimize(s);
  }
  report(state, elements);
}
BENCHMARK(BM_ReadList)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ReadVisibleButtons(benchmark::State& state) {
  auto scene = qbtest::buildScene("hidden");
  sim::Id vc = sim::ui::create("UIViewController");
  sim::send(scene->windows[0], "setRootViewController:", {vc});
  sim::Id root = sim::send(vc, "view").asObject();
  const int n = int(state.range(0)), columns = 20;
  const double w = 390.0 / columns, h = 760.0 / ((n + columns - 1) / columns);
  for (int i = 0; i < n; ++i)
    sim::ui::add(root, sim::ui::button("Item " + std::to_string(i),
                                       sim::rectMake((i % columns) * w, 60 + (i / columns) * h, w, h)));
  size_t elements = 0;
  for (auto _ : state) {
    QBScreenRef s = QBRead();
    elements = s->all().size();
    benchmark::DoNotOptimize(s);
  }
  report(state, elements);
}
BENCHMARK(BM_ReadVisibleButtons)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
