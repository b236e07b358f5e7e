// "measure" on screens of 100 and 1000 views (cards of a fill, a border and
// three labels laid out with real fonts): through the socket, each screen
// shown by this program run as a stand-in app, measured in turn (goal: the
// 1000-view screen costs at most 11 times the 100-view one in all); in
// process, the agent's share, per node and in turn, with the screen reader
// the measure starts with timed apart.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "bench_support.h"
#include "measure_support.h"
#include "measure/measure.h"
#include "screen/reader.h"
#include "sim/runtime.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"
#include "support/scenes.h"

namespace {

using sim::send;

sim::Id colour(double r, double g, double b) {
  return send(sim::classObject(sim::classNamed("UIColor")), "colorWithRed:green:blue:alpha:", {r, g, b, 1.0}).asObject();
}

// n views: n / 4 cards, each with three labels, in a grid over the screen.
void buildCards(const sim::Id& root, int n) {
  const int cards = n / 4, columns = 5;
  const int rows = (cards + columns - 1) / columns;
  const double w = 390.0 / columns, h = 760.0 / rows;
  for (int i = 0; i < cards; i++) {
    sim::Id card = sim::ui::createView("UIView", sim::rectMake((i % columns) * w, 60 + (i / columns) * h, w, h));
    send(card, "setBackgroundColor:", {colour(0.95, 0.95, 0.97)});
    sim::Id layer = send(card, "layer").asObject();
    send(layer, "setBorderWidth:", {1.0});
    send(layer, "setBorderColor:", {send(colour(0.8, 0.8, 0.8), "CGColor")});
    sim::ui::add(root, card);
    for (int k = 0; k < 3; k++)
      sim::ui::add(card, sim::ui::label("Card " + std::to_string(i) + " line " + std::to_string(k),
                                        sim::rectMake(2, 2 + k * h / 3, w - 4, h / 3 - 2)));
  }
}

std::map<int64_t, double> gPerNode, gPerRun;  // views -> seconds per node, per measure

void BM_Measure(benchmark::State& state) {
  auto scene = qbtest::buildScene("hidden");
  sim::Id vc = sim::ui::create("UIViewController");
  send(scene->windows[0], "setRootViewController:", {vc});
  sim::Id root = send(vc, "view").asObject();
  buildCards(root, int(state.range(0)));
  sim::ui::layoutNow();
  qbbench::timeMeasure(state);
}
BENCHMARK(BM_Measure)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Both screens measured one after the other (the window's root controller
// swapped between them, untimed), so that the machine's load weighs on both
// alike; the screen reader the measure starts with is timed the same way.
void BM_MeasureInTurn(benchmark::State& state) {
  auto scene = qbtest::buildScene("hidden");
  sim::Id small = sim::ui::create("UIViewController"), large = sim::ui::create("UIViewController");
  buildCards(send(small, "view").asObject(), 100);
  buildCards(send(large, "view").asObject(), 1000);
  auto& s = qbbench::samples();
  for (auto _ : state) {
    double spent = 0;
    for (auto [vc, views] : {std::pair{small, 100}, std::pair{large, 1000}}) {
      send(scene->windows[0], "setRootViewController:", {vc});
      sim::ui::layoutNow();
      auto t0 = std::chrono::steady_clock::now();
      QBJson reply = QBMeasureReply();
      auto t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(QBReadScreen());
      auto t2 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(reply);
      s["measure " + std::to_string(views)].push_back(std::chrono::duration<double>(t1 - t0).count());
      s["reader " + std::to_string(views)].push_back(std::chrono::duration<double>(t2 - t1).count());
      spent += std::chrono::duration<double>(t2 - t0).count();
    }
    state.SetIterationTime(spent);
  }
}
BENCHMARK(BM_MeasureInTurn)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// --- through the socket ----------------------------------------------------

// The screen of an app run from here: "cards N".
void appScreen(const std::vector<std::string>& args) {
  static std::unique_ptr<qbtest::Scene> scene;
  scene = qbtest::buildScene("hidden");
  sim::Id vc = sim::ui::create("UIViewController");
  send(scene->windows[0], "setRootViewController:", {vc});
  if (args.size() == 2 && args[0] == "cards") buildCards(send(vc, "view").asObject(), std::stoi(args[1]));
  sim::ui::layoutNow();
}

void BM_SocketMeasure(benchmark::State& state) {
  static qbtest::AgentProcess* apps[2] = {&qbbench::Apps::shared().start({"--as-app", "cards", "100"}),
                                          &qbbench::Apps::shared().start({"--as-app", "cards", "1000"})};
  static const char* const keys[2] = {"socket measure 100", "socket measure 1000"};
  qbbench::socketMeasuresInTurn(state, apps, keys);
}
BENCHMARK(BM_SocketMeasure)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Keeps each run's time per node, for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("nodes");
      if (it == r.counters.end() || it->second.value <= 0 || r.iterations == 0) continue;
      std::string name = r.benchmark_name();
      int64_t views = std::stoll(name.substr(name.find('/') + 1));
      if (name.rfind("BM_Measure/", 0) != 0) continue;
      gPerRun[views] = r.real_accumulated_time / double(r.iterations);
      gPerNode[views] = gPerRun[views] / it->second.value;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qbbench::runAsApp(argc, argv, appScreen)) return 0;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  qbbench::Apps::shared().stopAll();
  auto& s = qbbench::samples();
  std::printf("\n");
  double s100 = qbbench::median(s["socket measure 100"]), s1000 = qbbench::median(s["socket measure 1000"]);
  if (s100 > 0 && s1000 > 0) {
    double n100 = qbbench::median(s["socket measure 100 nodes"]), n1000 = qbbench::median(s["socket measure 1000 nodes"]);
    std::printf("measure through the socket: %.2f ms at 100 views (%.0f nodes), %.2f ms at 1000 (%.0f nodes)\n", s100,
                n100, s1000, n1000);
    qbbench::curve("measure, UIKit cards", "nodes", n100, s100);
    qbbench::curve("measure, UIKit cards", "nodes", n1000, s1000);
    qbbench::goal("measure through the socket, t(1000 views)/t(100)", s1000 / s100, 11.0);
  }
  if (gPerNode.count(100) && gPerNode.count(1000))
    std::printf("in process: %.2f us per node at 100 views, %.2f us at 1000\n", gPerNode[100] * 1e6,
                gPerNode[1000] * 1e6);
  double m100 = qbbench::median(s["measure 100"]), m1000 = qbbench::median(s["measure 1000"]);
  double r100 = qbbench::median(s["reader 100"]), r1000 = qbbench::median(s["reader 1000"]);
  if (m100 > 0 && r100 > 0) {
    std::printf("in process, in turn: measure %.2f ms at 100 views, %.2f ms at 1000; the screen reader alone %.3f ms "
                "and %.3f ms\n",
                m100 * 1e3, m1000 * 1e3, r100 * 1e3, r1000 * 1e3);
    qbbench::goal("agent's share in process, measure t(1000 views)/t(100), in turn", m1000 / m100, 11.0);
    qbbench::goal("agent's share in process, screen reader t(1000 views)/t(100), in turn", r1000 / r100, 11.0);
  }
  benchmark::Shutdown();
  return 0;
}
