// "measure" on a SwiftUI screen that draws its cards itself (a filled,
// outlined card and three texts each, read through the debug export), at 25
// and 250 cards; the floor is the bare reading every such measure pays:
// visiting the hosting view's layers for their frames in the window, and
// fetching and parsing the export. The summary gives the time per node, the
// measure against the floor, and how the cost grows with ten times the cards:
// through the socket, each screen shown by this program run as a stand-in
// app and measured in turn, and in process (the agent's share).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "bench_support.h"
#include "measure_support.h"
#include "core/json.h"
#include "measure/measure.h"
#include "platform/compose_seam.h"
#include "platform/ui_seam.h"
#include "sim/runtime.h"
#include "sim/swift.h"
#include "sim/swiftui.h"
#include "sim/swiftui_drawing.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"
#include "support/scenes.h"

namespace {

using sim::send;
namespace sui = sim::swiftui;

// A simulated screen and its hosting view. The scene is owned here, so a benchmark has to keep the
// whole Screen in scope for as long as it reads the view.
struct Screen {
  std::unique_ptr<qbtest::Scene> scene;
  sim::Id host;
};
Screen build(int cards);

// Lays the cards out in five columns that fill a 390 by 760 area starting at y = 60. With 25 cards
// each is 78 wide and 152 high, so card 7 (column 2, row 1) sits at x = 156, y = 212; with 250
// cards the height falls to 15.2.
Screen build(int cards) {
  Screen s{qbtest::buildScene("hidden"), nullptr};
  namespace sw = sim::swift;
  sim::Id controller =
      sui::hostingController({sw::structValue(sw::structType("Bench", "CardsView"), {}), sw::TreeNode{}, {}});
  send(s.scene->windows[0], "setRootViewController:", {controller});
  s.host = sui::hostingView(controller);
  // Rounds up, so that a partly filled last row still gets its height: 26 cards make 6 rows.
  const int columns = 5, rows = (cards + columns - 1) / columns;
  const double w = 390.0 / columns, h = 760.0 / rows;
  std::vector<sui::Drawn> views;
  for (int i = 0; i < cards; i++) {
    sui::Drawn card;
    card.kind = sui::Drawn::Kind::shape;
    card.frame = sim::rectMake((i % columns) * w, 60 + (i / columns) * h, w, h);
    card.fill = sui::Colour{0.95, 0.95, 0.97, 1};
    card.border = sui::Colour{0.8, 0.8, 0.8, 1};
    card.borderWidth = 1;
    for (int k = 0; k < 3; k++) {
      sui::Drawn t;
      t.kind = sui::Drawn::Kind::text;
      t.text = "Card " + std::to_string(i) + " line " + std::to_string(k);
      t.style.size = 9;
      // Relative to the card, not the window: the three lines start a third of the card's height
      // apart, inset by 2 on each side.
      t.frame = sim::rectMake(2, 2 + k * h / 3, w - 4, 0);
      card.children.push_back(t);
    }
    views.push_back(card);
  }
  sui::setDrawn(s.host, views);
  // Laid out before returning, so that this first layout falls outside the callers' timed loops.
  sim::ui::layoutNow();
  return s;
}

void BM_SwiftUIMeasure(benchmark::State& state) {
  // Not passed on, but it must live until timeMeasure returns: it holds the screen being measured.
  Screen s = build(int(state.range(0)));
  qbbench::timeMeasure(state);
}
BENCHMARK(BM_SwiftUIMeasure)->Arg(25)->Arg(250)->Unit(benchmark::kMillisecond);

// Depth first, counting the starting layer too. The converted frame is used for nothing else, so
// DoNotOptimize keeps the compiler from dropping the work.
void visit(const QBObj& layer, const QBObj& windowLayer, size_t& count) {
  benchmark::DoNotOptimize(QBLayerConvertRectToLayer(layer, QBLayerBounds(layer), windowLayer));
  count++;
  for (const QBObj& s : QBSublayers(layer)) visit(s, windowLayer, count);
}

void BM_SwiftUIFloor(benchmark::State& state) {
  Screen s = build(int(state.range(0)));
  QBObj windowLayer = QBViewLayer(s.scene->windows[0]);
  size_t layers = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports the layers of one reading and not a sum over the
    // iterations.
    layers = 0;
    visit(QBViewLayer(s.host), windowLayer, layers);
    std::optional<std::string> data = QBViewDebugData(s.host);
    // Exceptions are off: text that does not parse yields a discarded value instead of throwing in
    // the timed loop.
    QBJson parsed = QBJson::parse(data.value_or(""), nullptr, false);
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["layers"] = double(layers);
}
BENCHMARK(BM_SwiftUIFloor)->Arg(25)->Arg(250)->Unit(benchmark::kMillisecond);

// The screen of an app run from here: "cards N".
void appScreen(const std::vector<std::string>& args) {
  // Static, so the screen outlives this call and stays up while the app process serves requests.
  static Screen screen;
  if (args.size() == 2 && args[0] == "cards") screen = build(std::stoi(args[1]));
}

void BM_SocketSwiftUIMeasure(benchmark::State& state) {
  // A child started as an app leaves main before its setenv, so it is given the variable here.
  std::map<std::string, std::string> env{{"SWIFTUI_VIEW_DEBUG", "1"}};
  // Static, so that the library calling this function again reuses the running apps; main stops
  // them after the last benchmark.
  static qbtest::AgentProcess* apps[2] = {&qbbench::Apps::shared().start({"--as-app", "cards", "25"}, env),
                                          &qbbench::Apps::shared().start({"--as-app", "cards", "250"}, env)};
  // Matched to apps by index. main looks the samples up under these same strings, and the node
  // counts under them with " nodes" added.
  static const char* const keys[2] = {"socket 25", "socket 250"};
  qbbench::socketMeasuresInTurn(state, apps, keys);
}
BENCHMARK(BM_SocketSwiftUIMeasure)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Seconds per iteration, and nodes or layers, both keyed by the full run name such as
// "BM_SwiftUIMeasure/25".
std::map<std::string, double> gPerRun, gCount;

class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // A run without iterations has no time to give, and would divide by zero below.
      if (r.iterations == 0) continue;
      std::string name = r.benchmark_name();
      // The accumulated time is in seconds whatever unit the table shows: 0.5 s over 100
      // iterations is stored as 0.005.
      gPerRun[name] = r.real_accumulated_time / double(r.iterations);
      for (const char* k : {"nodes", "layers"})
        if (auto it = r.counters.find(k); it != r.counters.end()) gCount[name] = it->second.value;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Comes before the benchmark library sees the arguments: a process started with "--as-app"
  // serves its screen and ends here, running no benchmarks.
  if (qbbench::runAsApp(argc, argv, appScreen)) return 0;
  setenv("SWIFTUI_VIEW_DEBUG", "1", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  qbbench::Apps::shared().stopAll();
  std::printf("\n");
  auto& s = qbbench::samples();
  double s25 = qbbench::median(s["socket 25"]), s250 = qbbench::median(s["socket 250"]);
  if (s25 > 0 && s250 > 0) {
    double n25 = qbbench::median(s["socket 25 nodes"]), n250 = qbbench::median(s["socket 250 nodes"]);
    std::printf("SwiftUI measure through the socket: %.2f ms at 25 cards (%.0f nodes), %.2f ms at 250 (%.0f nodes)\n",
                s25, n25, s250, n250);
    qbbench::curve("measure, SwiftUI cards", "nodes", n25, s25);
    qbbench::curve("measure, SwiftUI cards", "nodes", n250, s250);
    // Ten times the cards at a constant cost per card gives at most about 10, since any fixed cost
    // lowers the ratio; 11 leaves a tenth for noise.
    qbbench::goal("SwiftUI measure through the socket, t(250 cards)/t(25)", s250 / s25, 11.0);
  }
  for (const char* cards : {"25", "250"}) {
    std::string m = std::string("BM_SwiftUIMeasure/") + cards, f = std::string("BM_SwiftUIFloor/") + cards;
    // A command-line filter can leave either run out. Presence is tested with count because
    // operator[] would insert a zero entry, and the node count is a divisor below.
    if (!gPerRun.count(m) || !gPerRun.count(f) || gCount[m] <= 0) continue;
    std::printf("in process, %s cards: %.0f nodes, %.2f ms (%.2f us per node); the floor (%.0f layers read and the "
                "export parsed) %.2f ms\n",
                cards, gCount[m], gPerRun[m] * 1e3, gPerRun[m] / gCount[m] * 1e6, gCount[f], gPerRun[f] * 1e3);
  }
  if (gPerRun.count("BM_SwiftUIMeasure/25") && gPerRun.count("BM_SwiftUIMeasure/250"))
    qbbench::goal("agent's share in process, SwiftUI measure t(250 cards)/t(25)",
                  gPerRun["BM_SwiftUIMeasure/250"] / gPerRun["BM_SwiftUIMeasure/25"], 11.0);
  benchmark::Shutdown();
  return 0;
}
