// Round trips through the agent's socket in the sample app, against a bare
// floor: a Unix-socket server in this process that accepts and answers each
// connection inline on one thread, with the agent's own "ping" reply bytes.
// No thread, no parse, no dispatch: what any one-command-per-connection
// protocol pays on this machine.
//
// A worker-only command ("history") pays the floor plus the agent's own
// reading and dispatch; a main-thread command ("ping") pays that plus the hop
// to the app's main loop and back. The ratios are taken in one run, the
// three round trips made in turn so that they share the machine's load.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <vector>

#include "support/agent_process.h"
#include "bare_floor.h"
#include "bench_support.h"

namespace {

using qbbench::BareFloor;
using qbbench::median;

// Made in main before any benchmark runs and destroyed before main returns,
// so the sample app is stopped however the run ends short of a crash (the
// runner's process group covers that).
qbtest::AgentProcess* gApp = nullptr;
BareFloor* gFloor = nullptr;
volatile sig_atomic_t gAppPid = -1;

void stopAppAndDie(int sig) {
  if (gAppPid > 0) kill(pid_t(gAppPid), SIGKILL);
  signal(sig, SIG_DFL);
  raise(sig);
}

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One round trip; its time, or a negative number without a reply.
double timedTrip(const std::string& path, const char* line) {
  auto start = std::chrono::steady_clock::now();
  auto r = qbtest::roundTrip(path, line, 10);
  double t = seconds(start);
  return (r && !r->empty()) ? t : -1;
}

bool appReady(benchmark::State& state) {
  if (gApp && gApp->ready()) return true;
  state.SkipWithError("the sample app did not start");
  return false;
}

void roundTrips(benchmark::State& state, const std::string& path, const char* line) {
  for (auto _ : state) {
    if (timedTrip(path, line) < 0) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.counters["per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BareFloor(benchmark::State& state) { roundTrips(state, gFloor->path(), "ping\n"); }
void BM_AgentHistory(benchmark::State& state) {
  if (appReady(state)) roundTrips(state, gApp->socket(), "history\n");
}
void BM_AgentPing(benchmark::State& state) {
  if (appReady(state)) roundTrips(state, gApp->socket(), "ping\n");
}

// The floor, "history" and "ping" in turn; medians in microseconds and the
// two ratios to the floor.
void BM_InTurn(benchmark::State& state) {
  if (!appReady(state)) return;
  std::vector<double> floor, history, ping;
  for (auto _ : state) {
    double f = timedTrip(gFloor->path(), "ping\n");
    double h = timedTrip(gApp->socket(), "history\n");
    double p = timedTrip(gApp->socket(), "ping\n");
    if (f < 0 || h < 0 || p < 0) {
      state.SkipWithError("no reply");
      return;
    }
    floor.push_back(f);
    history.push_back(h);
    ping.push_back(p);
    state.SetIterationTime(f + h + p);
  }
  double mf = median(floor), mh = median(history), mp = median(ping);
  state.counters["floor_us"] = mf * 1e6;
  state.counters["history_us"] = mh * 1e6;
  state.counters["ping_us"] = mp * 1e6;
  state.counters["history_x"] = mf > 0 ? mh / mf : 0;
  state.counters["ping_x"] = mf > 0 ? mp / mf : 0;
}

BENCHMARK(BM_BareFloor)->UseRealTime();
BENCHMARK(BM_AgentHistory)->UseRealTime();
BENCHMARK(BM_AgentPing)->UseRealTime();
BENCHMARK(BM_AgentPing)->Threads(8)->UseRealTime();
BENCHMARK(BM_AgentPing)->Threads(32)->UseRealTime();
BENCHMARK(BM_InTurn)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Prints the two ratios taken in turn against their goals.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_name.function_name == "BM_InTurn" && !r.error_occurred) inTurn_ = r.counters;
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (inTurn_.empty()) return;
    auto line = [&](const char* what, const char* key, const char* us, double goal) {
      std::printf("%s: %.1f us, bare floor %.1f us\n", what, double(inTurn_[us]), double(inTurn_["floor_us"]));
      qbbench::goal(std::string(what) + " / the bare floor, in turn", double(inTurn_[key]), goal);
    };
    line("worker-only (history)", "history_x", "history_us", 1.3);
    line("main thread (ping)", "ping_x", "ping_us", 2.0);
  }

 private:
  benchmark::UserCounters inTurn_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV}) signal(sig, stopAppAndDie);
  auto app = std::make_unique<qbtest::AgentProcess>();
  gApp = app.get();
  gAppPid = app->pid();
  // The floor answers with the agent's own "ping" bytes, so both carry the same reply.
  std::string reply = app->ready() ? qbtest::roundTrip(app->socket(), "ping\n", 10).value_or("") : "";
  if (reply.empty()) reply = std::string(420, 'x') + "\n";
  qbtest::TempDir dir;
  auto floor = std::make_unique<BareFloor>(dir.path + "/floor.sock", reply);
  gFloor = floor.get();

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  floor.reset();
  app.reset();  // stops the sample app
  return 0;
}
