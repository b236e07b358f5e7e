// "affordances" through the socket, as a driver reads it (the settle before
// reading, the hops to the main thread, serialization, the socket): screens
// of 100, 300 and 1000 visible buttons, side by side under one view and in
// rows, each shown by this program run as a stand-in app, read in turn; and
// the sample app's contact list at 200 and 2000 contacts (only the visible
// rows are read). In process, the agent's share: the reply on list screens of
// 10, 100 and 1000 rows and on the button screens, per visible element; the
// two sizes of buttons read in turn for their ratio; the reachability test
// alone per element, uncovered and covered (the grid probe); the time inside
// the platform's hit tests apart from the rest.
#include "screen/affordances.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "bench_support.h"
#include "screen/reader.h"
#include "sim/runtime.h"
#include "sim/ui/geometry.h"
#include "sim/ui/toolkit.h"
#include "support/scenes.h"
#include "target/reach.h"

namespace {

void perElement(benchmark::State& state, size_t elements) {
  state.counters["elements"] = double(elements);
  state.counters["per_element"] =
      benchmark::Counter(double(elements), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Rows 88 points tall, so that ten rows already fill the screen and every
// size shows the same cells.
void BM_AffordancesList(benchmark::State& state) {
  auto scene = qbtest::navigationScene(int(state.range(0)), false);
  sim::send((*scene)["table"], "setRowHeight:", {88.0});
  sim::send((*scene)["table"], "reloadData");
  sim::ui::layoutNow();
  size_t elements = 0;
  for (auto _ : state) {
    QBJson reply = QBAffordancesReply(false, true);
    elements = reply["affordances"].size();
    benchmark::DoNotOptimize(reply);
  }
  perElement(state, elements);
}
BENCHMARK(BM_AffordancesList)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond)
    ->MinWarmUpTime(0.2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// n buttons over the screen, 20 to a row, laid out three ways. The hit test
// the coverage test asks for once per element looks at every subview on its
// way down, so the layout decides what a hit test costs:
//   flat (0): every button a subview of the root: n views per hit test;
//   rows (1): each row of 20 in a view of its own, as stacks lay screens
//     out: n/20 rows and 20 buttons per hit test;
//   blocks (2): rows of 20 in blocks of 5 rows: n/100 blocks, 5 rows and 20
//     buttons per hit test.
enum Layout { flat = 0, rows = 1, blocks = 2 };

sim::Id buttonsController(int n, int layout) {
  sim::Id vc = sim::ui::create("UIViewController");
  sim::Id root = sim::send(vc, "view").asObject();
  const int columns = 20, rowCount = (n + columns - 1) / columns;
  const double w = 390.0 / columns, h = 760.0 / rowCount;
  sim::Id block, row;
  for (int i = 0; i < n; ++i) {
    int r = i / columns;
    if (layout == blocks && i % (columns * 5) == 0) {
      block = sim::ui::createView("UIView", sim::rectMake(0, 60 + r * h, 390, 5 * h));
      sim::ui::add(root, block);
    }
    if (layout != flat && i % columns == 0) {
      row = sim::ui::createView("UIView", sim::rectMake(0, layout == blocks ? (r % 5) * h : 60 + r * h, 390, h));
      sim::ui::add(layout == blocks ? block : root, row);
    }
    sim::Rect f = sim::rectMake((i % columns) * w, layout == flat ? 60 + r * h : 0, w, h);
    sim::ui::add(layout == flat ? root : row, sim::ui::button("Item " + std::to_string(i), f));
  }
  return vc;
}

void show(const std::unique_ptr<qbtest::Scene>& scene, const sim::Id& vc) {
  sim::send(scene->windows[0], "setRootViewController:", {vc});
  sim::ui::layoutNow();
}

std::unique_ptr<qbtest::Scene> buttons(int n, int layout) {
  auto scene = qbtest::buildScene("hidden");
  show(scene, buttonsController(n, layout));
  return scene;
}

void BM_AffordancesVisible(benchmark::State& state) {
  auto scene = buttons(int(state.range(0)), int(state.range(1)));
  size_t elements = 0;
  for (auto _ : state) {
    QBJson reply = QBAffordancesReply(false, true);
    elements = reply["affordances"].size();
    benchmark::DoNotOptimize(reply);
  }
  perElement(state, elements);
}
BENCHMARK(BM_AffordancesVisible)
    ->ArgNames({"n", "layout"})
    ->Args({100, rows})
    ->Args({1000, rows})
    ->Args({100, blocks})
    ->Args({1000, blocks})
    ->Args({100, flat})
    ->Args({1000, flat})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The two screen sizes read in turn, so that the ratio of their times is
// taken under the same load of the machine: "ratio" is t(1000)/t(100).
void BM_VisibleRatio(benchmark::State& state) {
  auto scene = qbtest::buildScene("hidden");
  sim::Id small = buttonsController(100, int(state.range(0))), big = buttonsController(1000, int(state.range(0)));
  double tSmall = 0, tBig = 0;
  auto timed = [&](const sim::Id& vc, double& total) {
    show(scene, vc);
    auto start = std::chrono::steady_clock::now();
    QBJson reply = QBAffordancesReply(false, true);
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(reply);
    total += d.count();
    return d.count();
  };
  for (auto _ : state) state.SetIterationTime(timed(small, tSmall) + timed(big, tBig));
  state.counters["ratio"] = tSmall > 0 ? tBig / tSmall : 0;
}
BENCHMARK(BM_VisibleRatio)
    ->ArgNames({"layout"})
    ->Arg(rows)
    ->Arg(blocks)
    ->Arg(flat)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The reachability test alone over a reading made once: every element
// uncovered (one hit test each), or every element under a veil (the middle
// and the 35 points of the grid).
void BM_Reach(benchmark::State& state) {
  auto scene = buttons(int(state.range(0)), rows);
  if (state.range(1)) {
    sim::Id root = sim::send(sim::send(scene->windows[0], "rootViewController").asObject(), "view").asObject();
    sim::ui::add(root, sim::ui::createView("UIView", sim::rectMake(0, 0, 390, 844)));
  }
  QBScreenRef s = QBRead();
  size_t covered = 0;
  for (auto _ : state) {
    covered = 0;
    for (const QBElementRef& e : s->affordances()) covered += QBReach(*s, e).has_value();
  }
  state.counters["covered"] = double(covered);
  perElement(state, s->affordances().size());
}
BENCHMARK(BM_Reach)
    ->ArgNames({"n", "covered"})
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({100, 1})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The time spent inside the platform's hit tests, taken apart from the rest
// of the reply: UIView's two hit-test methods are wrapped while the wrapper
// is installed, the outermost call timed, and each view the hit test visits
// counted. The rest of the reply is the agent's own share.
class HitTestTimer {
 public:
  HitTestTimer() {
    for (const char* name : {"hitTest:withEvent:", "_hitTestWithContext:"}) {
      bool visit = std::string(name) == "hitTest:withEvent:";
      std::optional<sim::Imp>& old = originals_[name];
      old = sim::classNamed("UIView")->replaceMethod(name, [this, visit, &old](const sim::Id& self, sim::Sel cmd,
                                                                              const sim::Args& a) {
        if (visit) visits_++;
        if (depth_++ > 0) {
          sim::Value v = (*old)(self, cmd, a);
          depth_--;
          return v;
        }
        auto start = std::chrono::steady_clock::now();
        struct Leave {
          HitTestTimer* t;
          std::chrono::steady_clock::time_point start;
          ~Leave() {
            t->depth_--;
            t->seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          }
        } leave{this, start};
        return (*old)(self, cmd, a);
      });
    }
  }
  ~HitTestTimer() {
    for (auto& [name, imp] : originals_)
      if (imp) sim::classNamed("UIView")->replaceMethod(name, *imp);
  }
  double seconds() const { return seconds_; }
  uint64_t visits() const { return visits_; }
  void reset() { seconds_ = 0, visits_ = 0; }

 private:
  std::map<std::string, std::optional<sim::Imp>> originals_;
  int depth_ = 0;
  double seconds_ = 0;
  uint64_t visits_ = 0;
};

// The reply with its time split: "hit_us" inside the hit tests, "agent_us"
// the rest, per reply; "ns_per_visit" the hit test's cost per visited view.
void BM_AgentShare(benchmark::State& state) {
  auto scene = buttons(int(state.range(0)), int(state.range(1)));
  HitTestTimer timer;
  double total = 0;
  for (auto _ : state) {
    timer.reset();
    auto start = std::chrono::steady_clock::now();
    QBJson reply = QBAffordancesReply(false, true);
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(reply);
    total = d.count();
    state.SetIterationTime(total - timer.seconds());
  }
  state.counters["agent_us"] = (total - timer.seconds()) * 1e6;
  state.counters["hit_us"] = timer.seconds() * 1e6;
  state.counters["visits"] = double(timer.visits());
  state.counters["ns_per_visit"] = timer.visits() ? timer.seconds() * 1e9 / double(timer.visits()) : 0;
}
BENCHMARK(BM_AgentShare)
    ->ArgNames({"n", "layout"})
    ->Args({100, flat})
    ->Args({1000, flat})
    ->Args({100, rows})
    ->Args({1000, rows})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// --- through the socket ----------------------------------------------------

constexpr int kSizes[] = {100, 300, 1000};

// The screen of an app run from here: "buttons N LAYOUT".
void appScreen(const std::vector<std::string>& args) {
  static std::unique_ptr<qbtest::Scene> scene;
  scene = qbtest::buildScene("hidden");
  if (args.size() == 3 && args[0] == "buttons") show(scene, buttonsController(std::stoi(args[1]), std::stoi(args[2])));
}

// The apps each benchmark reads, started on first use.
qbtest::AgentProcess& buttonsApp(int n, int layout) {
  static std::map<std::pair<int, int>, qbtest::AgentProcess*> apps;
  auto& a = apps[{n, layout}];
  if (!a) a = &qbbench::Apps::shared().start({"--as-app", "buttons", std::to_string(n), std::to_string(layout)});
  return *a;
}
qbtest::AgentProcess& contactsApp(int n) {
  static std::map<int, qbtest::AgentProcess*> apps;
  auto& a = apps[n];
  if (!a) a = &qbbench::Apps::shared().start({}, {{"SAMPLE_CONTACTS", std::to_string(n)}});
  return *a;
}

// Reads each app in turn per iteration; medians in ms and element counts by key.
struct InTurn {
  std::map<std::string, std::vector<double>> ms;
  std::map<std::string, size_t> elements;
};
std::map<std::string, InTurn> gInTurn;

void readInTurn(benchmark::State& state, const std::string& name,
                const std::vector<std::pair<std::string, qbtest::AgentProcess*>>& apps) {
  for (auto& [key, app] : apps)
    if (!app->ready()) return state.SkipWithError(("the app for " + key + " did not start").c_str());
  InTurn& r = gInTurn[name];
  for (auto _ : state) {
    double spent = 0;
    for (auto& [key, app] : apps) {
      std::optional<qbbench::Trip> t = qbbench::trip(app->socket(), "affordances");
      if (!t || !t->reply.is_object() || !t->reply.contains("affordances"))
        return state.SkipWithError(("no reading from " + key).c_str());
      r.ms[key].push_back(t->ms);
      r.elements[key] = t->reply["affordances"].size();
      spent += t->ms;
    }
    state.SetIterationTime(spent / 1000);
  }
}

void BM_SocketButtons(benchmark::State& state) {
  int layout = int(state.range(0));
  std::vector<std::pair<std::string, qbtest::AgentProcess*>> apps;
  for (int n : kSizes) apps.emplace_back(std::to_string(n), &buttonsApp(n, layout));
  readInTurn(state, "buttons " + std::to_string(layout), apps);
}
BENCHMARK(BM_SocketButtons)->ArgNames({"layout"})->Arg(flat)->Arg(rows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_SocketContactList(benchmark::State& state) {
  readInTurn(state, "contacts", {{"200", &contactsApp(200)}, {"2000", &contactsApp(2000)}});
}
BENCHMARK(BM_SocketContactList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// Keeps the median real time of each benchmark by name, to print the ratios
// at the end.
class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        std::string name = r.run_name.str();
        name = name.substr(0, std::min(name.find("/min_warmup_time:"), name.find("/repeats:")));
        times[name] = r.GetAdjustedRealTime();
        if (auto c = r.counters.find("ratio"); c != r.counters.end()) ratios[name] = c->second;
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times, ratios;
};

}  // namespace

int main(int argc, char** argv) {
  if (qbbench::runAsApp(argc, argv, appScreen)) return 0;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  qbbench::Apps::shared().stopAll();
  std::printf("\n");
  const char* names[] = {"flat", "rows", "blocks"};
  // Through the socket: what a driver pays.
  for (int layout : {flat, rows}) {
    InTurn& r = gInTurn["buttons " + std::to_string(layout)];
    double small = qbbench::median(r.ms["100"]), big = qbbench::median(r.ms["1000"]);
    if (small <= 0 || big <= 0) continue;
    for (int n : kSizes) {
      double m = qbbench::median(r.ms[std::to_string(n)]);
      std::printf("affordances through the socket, %d buttons (%s): %.2f ms, %zu elements\n", n, names[layout], m,
                  r.elements[std::to_string(n)]);
      qbbench::curve(std::string("affordances, buttons ") + names[layout], "elements",
                     double(r.elements[std::to_string(n)]), m);
    }
    qbbench::goal(std::string("affordances through the socket, t(1000 buttons)/t(100), ") + names[layout], big / small,
                  11.0);
  }
  {
    InTurn& r = gInTurn["contacts"];
    double small = qbbench::median(r.ms["200"]), big = qbbench::median(r.ms["2000"]);
    if (small > 0 && big > 0) {
      std::printf("affordances through the socket, contact list: %.2f ms at 200 contacts, %.2f ms at 2000 (%zu and "
                  "%zu elements)\n",
                  small, big, r.elements["200"], r.elements["2000"]);
      qbbench::curve("affordances, contact list", "rows", 200, small);
      qbbench::curve("affordances, contact list", "rows", 2000, big);
      qbbench::goal("affordances through the socket, t(2000 contacts)/t(200)", big / small, 1.5);
    }
  }
  // In process: the agent's share.
  auto ratio = [&](const char* what, const std::string& bigName, const std::string& smallName, double atMost) {
    auto b = recorder.times.find(bigName), sm = recorder.times.find(smallName);
    if (b == recorder.times.end() || sm == recorder.times.end() || sm->second <= 0) return;
    qbbench::goal(what, b->second / sm->second, atMost);
  };
  ratio("agent's share in process, t(1000 rows)/t(10 rows)", "BM_AffordancesList/1000", "BM_AffordancesList/10", 1.2);
  ratio("agent's share in process less the hit tests, t(1000 visible)/t(100), flat", "BM_AgentShare/n:1000/layout:0",
        "BM_AgentShare/n:100/layout:0", 11.0);
  ratio("agent's share in process less the hit tests, t(1000 visible)/t(100), rows", "BM_AgentShare/n:1000/layout:1",
        "BM_AgentShare/n:100/layout:1", 11.0);
  for (int layout : {rows, blocks, flat}) {
    auto r = recorder.ratios.find("BM_VisibleRatio/layout:" + std::to_string(layout));
    if (r == recorder.ratios.end()) continue;
    qbbench::goal(std::string("agent's share in process, t(1000 visible)/t(100), read in turn, ") + names[layout],
                  r->second, 11.0);
  }
  benchmark::Shutdown();
  return 0;
}
