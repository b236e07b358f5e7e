// Naming SwiftUI screens: the screen of a pushed destination named by the
// stack path, by the view graph, and from the cache, against the bare floor
// of naming a plain controller; and the route walk over a 10,000-element
// payload.
#include <benchmark/benchmark.h>

#include "front/graph_search.h"
#include "front/reflect.h"
#include "front/screen_key.h"
#include "front/stack_route.h"
#include "sim/runtime.h"
#include "sim/swiftui.h"
#include "support/scenes.h"

namespace {

namespace sw = sim::swift;
namespace sui = sim::swiftui;

// A stack with one screen pushed and its transition settled. The scene is declared first so that
// it exists when the constructor body puts the stack in its window, and so that it is destroyed
// last.
struct Pushed {
  std::unique_ptr<qbtest::Scene> scene = qbtest::buildScene("hidden");
  std::shared_ptr<sui::NavigationStack> stack;
  sim::Id top;
  // With a value, the pushed screen can be named from the stack's path as Shelf.recent; without
  // one, the view is pushed directly and its name has to come from the view graph.
  explicit Pushed(bool withValue) {
    // The bench's types are the app's own: their module lives in its bundle.
    sim::Id bundle = sim::send(sim::classObject(sim::classNamed("NSBundle")), "mainBundle").asObject();
    sw::setModuleImage("Bench", sim::send(bundle, "bundlePath").asString() + "/Bench");
    sw::Type shelf = sw::enumType("Bench", "Shelf");
    sw::Type pinned = sw::viewType("Bench", "PinnedNotes");
    stack = sui::NavigationStack::make({sui::opaqueAnyView(), {}, {}}, 1);
    stack->destination(shelf, pinned, [&](const sw::Any&) { return sui::Content{sui::opaqueAnyView(), {pinned, {}}, {}}; },
                       false);
    sim::send(scene->windows[0], "setRootViewController:", {stack->controller()});
    // PinnedNotes sits one level inside a SwiftUI VStack, so a search has to go past the outer
    // type to reach the name BM_GraphSearch expects.
    sui::Content content{sui::opaqueAnyView(), {sw::structType("SwiftUI", "VStack"), {{pinned, {}}}}, {}};
    if (withValue)
      stack->push(sw::anyHashable(sw::enumCase(shelf, "recent")));
    else
      stack->pushView(content);
    qbtest::settleTransitions();
    top = sim::send(stack->controller(), "topViewController").asObject();
  }
};

void BM_PlainControllerScreen(benchmark::State& state) {
  auto scene = qbtest::navigationScene(5, true);
  for (auto _ : state) benchmark::DoNotOptimize(QBScreenCurrent());
}
BENCHMARK(BM_PlainControllerScreen)->Unit(benchmark::kMicrosecond);

void BM_CachedSwiftUIScreen(benchmark::State& state) {
  Pushed p(true);
  // Besides checking the key, this call does the first naming, so the loop times only repeats of
  // it.
  if (QBScreenCurrent()["key"] != "route:Bench.Shelf.recent") state.SkipWithError("the screen has no route key");
  for (auto _ : state) benchmark::DoNotOptimize(QBScreenCurrent());
}
BENCHMARK(BM_CachedSwiftUIScreen)->Unit(benchmark::kMicrosecond);

// Calls the two steps directly on the pushed controller instead of through QBScreenCurrent, the
// call that BM_CachedSwiftUIScreen times.
void BM_RootWalkAndStackRoute(benchmark::State& state) {
  Pushed p(true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(QBReflectRoot(p.top, 24));
    benchmark::DoNotOptimize(QBReflectStackRoute(p.top, 1));
  }
}
BENCHMARK(BM_RootWalkAndStackRoute)->Unit(benchmark::kMicrosecond);

void BM_GraphSearch(benchmark::State& state) {
  Pushed p(false);
  // Checked once before timing, since a search that gave up early could otherwise pass for a fast
  // one.
  if (graphKey(p.top) != std::optional<std::string>("Bench.PinnedNotes")) state.SkipWithError("the search found nothing");
  for (auto _ : state) benchmark::DoNotOptimize(graphKey(p.top));
}
BENCHMARK(BM_GraphSearch)->Unit(benchmark::kMicrosecond);

void BM_RouteOfLargePayload(benchmark::State& state) {
  std::vector<sw::Any> many;
  // Each of the 10,000 elements is itself an array of two integers, so the payload holds 20,000
  // integers in all.
  for (int i = 0; i < 10000; ++i) many.push_back(sw::array(sw::intType(), {sw::integer(i), sw::integer(i)}));
  sw::Any route = sw::enumCase(sw::enumType("Bench", "Big"), "batch", sw::array(sw::arrayType(sw::intType()), many));
  for (auto _ : state) benchmark::DoNotOptimize(qbreflect::routeOf(route.shared()));
}
BENCHMARK(BM_RouteOfLargePayload)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
