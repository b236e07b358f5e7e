// "list", "type" and "scroll" run in-process on a stage the way the server
// runs them (a worker thread, the main loop turning): "list" of 200 and of
// 2000 rows (time per row, and the ratio of the two, which is linear when
// about 10); "type" of a 1000-character text and "scroll" of one page
// against a bare main-thread round trip in the same run. Figures are medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "core/bridge.h"
#include "support/dispatch.h"
#include "target/stage.h"
#include "bench_support.h"

namespace {

using qbbench::median;
using qbbench::samples;

using Clock = std::chrono::steady_clock;
using namespace qbstage;
using sim::Value;

// Read by the data source whenever the table asks for its row count, so a new value shows only
// after "reloadData" and a layout; the list benchmark also checks each reply's count against it.
int64_t gRows = 200;

// A table of 390 by 600 under a text field; the identifiers "rows" and "field" are the names the
// timed commands address them by.
struct BenchStage : Stage {
  Id table, field;
  BenchStage() {
    method("BenchRows", "NSObject", "tableView:numberOfRowsInSection:", "q@:@q",
           [](const Id&, const sim::Args&) -> Value { return gRows; });
    method("BenchRows", "NSObject", "tableView:cellForRowAtIndexPath:", "@@:@@", [](const Id&, const sim::Args& a) -> Value {
      Id cell = send(a[0].asObject(), "dequeueReusableCellWithIdentifier:forIndexPath:", {"row", a[1]}).asObject();
      send(send(cell, "textLabel").asObject(), "setText:", {"Row " + std::to_string(send(a[1].asObject(), "row").asInt())});
      return cell;
    });
    table = send(sim::makeObject("UITableView"), "initWithFrame:style:", {rectMake(0, 100, 390, 600), int64_t(0)}).asObject();
    send(table, "setAccessibilityIdentifier:", {"rows"});
    send(table, "registerClass:forCellReuseIdentifier:", {cls("UITableViewCell"), "row"});
    // Static, so the source outlives this constructor whatever hold the table keeps on it.
    static Id source = sim::makeObject("BenchRows");
    send(table, "setDataSource:", {source});
    add(root, table);
    field = view(root, rectMake(20, 60, 350, 36), "UITextField");
    send(field, "setAccessibilityIdentifier:", {"field"});
    sim::ui::layoutNow();
    runUntilSettled();
  }
};

// Built on first use and shared by all the benchmarks, so rows, offset and typed text carry over
// from one to the next.
BenchStage& stage() {
  static auto* s = new BenchStage();
  return *s;
}

// Times one command; the clock stops before the reply is checked. On false the iteration has no
// time and no sample, and the caller must leave its loop.
bool timed(benchmark::State& state, const std::string& line, const char* key, const std::function<bool(const QBJson&)>& good) {
  auto t0 = Clock::now();
  QBJson r = qbtest::dispatch(line);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!good(r)) {
    // Both parts are cut short because the "type" line alone runs past 1000 characters.
    state.SkipWithError(("unexpected reply to " + line.substr(0, 80) + ": " + r.dump().substr(0, 300)).c_str());
    return false;
  }
  // The library takes seconds, the samples keep milliseconds: 5 ms is passed on as 0.005 and
  // stored as 5.
  state.SetIterationTime(ms / 1000);
  samples()[key].push_back(ms);
  return true;
}

// The floor: a worker's bare round trip to the main thread and back.
void BM_MainRoundTrip(benchmark::State& state) {
  // Builds the stage before the first clock starts.
  stage();
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::atomic<bool> done{false};
    std::thread t([&] {
      QBOnMain([] { return std::optional<QBJson>(); });
      done = true;
    });
    // The worker's block runs on this thread, so the loop has to turn before the join; the time
    // includes starting and joining the worker.
    sim::runLoopUntil([&] { return done.load(); }, 10);
    t.join();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    state.SetIterationTime(ms / 1000);
    samples()["round trip"].push_back(ms);
  }
}

void BM_List(benchmark::State& state) {
  gRows = state.range(0);
  BenchStage& st = stage();
  send(st.table, "reloadData");
  sim::ui::layoutNow();
  // Gives "list 200" or "list 2000", the keys main looks up.
  std::string key = "list " + std::to_string(gRows);
  for (auto _ : state)
    if (!timed(state, "list rows", key.c_str(), [](const QBJson& r) { return r["list"]["count"] == gRows; })) break;
}

void BM_Type1000(benchmark::State& state) {
  stage();
  std::string text;
  // Cycles through a to z, so the text has no spaces; character 999 is 'l' (999 % 26 = 11).
  for (int i = 0; i < 1000; i++) text += char('a' + i % 26);
  for (auto _ : state)
    if (!timed(state, "type id=field " + text, "type 1000", [](const QBJson& r) { return r["ok"] == true; })) break;
}

void BM_ScrollPage(benchmark::State& state) {
  gRows = 2000;
  BenchStage& st = stage();
  send(st.table, "reloadData");
  sim::ui::layoutNow();
  for (auto _ : state) {
    // One page down; back to the top outside the timing.
    if (!timed(state, "scroll rows 0 1800", "scroll page", [](const QBJson& r) { return r["moved"] == QBJson{0, 1800}; })) break;
    // Each reply must report a move of the full 1800, so every pass starts from the top; otherwise
    // the offsets would add up towards the end of the content.
    state.PauseTiming();
    send(st.table, "setContentOffset:", {sim::Point{0, 0}});
    state.ResumeTiming();
  }
}

}  // namespace

// Manual time makes the library report what SetIterationTime was given.
BENCHMARK(BM_MainRoundTrip)->UseManualTime()->Iterations(200);
BENCHMARK(BM_List)->Arg(200)->Arg(2000)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Type1000)->UseManualTime()->Iterations(100);
BENCHMARK(BM_ScrollPage)->UseManualTime()->Iterations(100);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // A benchmark left out by a filter has no samples, so its median is 0 and the checks below avoid
  // dividing by it.
  double rt = median(samples()["round trip"]), l200 = median(samples()["list 200"]), l2000 = median(samples()["list 2000"]);
  double type = median(samples()["type 1000"]), scroll = median(samples()["scroll page"]);
  std::printf("main-thread round trip %.3f ms\n", rt);
  // For example, medians of 4 ms and 42 ms print 0.020 and 0.021 ms per row and a ratio of 10.50,
  // within the goal.
  std::printf("list 200 rows %.1f ms (%.3f ms per row); 2000 rows %.1f ms (%.3f ms per row); t(2000)/t(200) = %.2f (goal <= 11)\n",
              l200, l200 / 200, l2000, l2000 / 2000, l200 > 0 ? l2000 / l200 : 0);
  std::printf("type of 1000 characters %.3f ms = %.1fx a round trip\n", type, rt > 0 ? type / rt : 0);
  std::printf("scroll of one page (1800 px) %.3f ms = %.1fx a round trip\n", scroll, rt > 0 ? scroll / rt : 0);
  benchmark::Shutdown();
  return 0;
}
