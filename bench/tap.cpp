// "tap" and the waits through the sample app's socket, as a driver sends
// them: a tap made by touch (the heart on a contact row) against the 60 ms
// down-to-up pause plus two frames of the 60 Hz loop; a tap the ladder
// answers without touch (Settings' Save) against "ping" in the same run
// (also taken in turn with it);
// "settle 120" on a still screen against its quiet window; and "waitroute"
// after a push, less the push's transition. Figures are medians.
#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/agent_process.h"
#include "bench_support.h"

namespace {

using qbbench::median;
using qbbench::samples;

using Clock = std::chrono::steady_clock;
using nlohmann::ordered_json;

// The two apps, started on first use and stopped when the program ends (or
// is stopped by a signal), so that a run by hand leaves no app behind.
std::unique_ptr<qbtest::AgentProcess> gContacts, gSettings;
volatile sig_atomic_t gPids[2] = {-1, -1};

qbtest::AgentProcess& contactsApp() {
  if (!gContacts) {
    gContacts = std::make_unique<qbtest::AgentProcess>();
    gPids[0] = gContacts->pid();
  }
  return *gContacts;
}
qbtest::AgentProcess& settingsApp() {
  if (!gSettings) {
    gSettings = std::make_unique<qbtest::AgentProcess>(std::map<std::string, std::string>{{"SAMPLE_OPEN", "settings"}});
    gPids[1] = gSettings->pid();
  }
  return *gSettings;
}

void stopAppsAndDie(int sig) {
  for (sig_atomic_t pid : gPids)
    if (pid > 0) kill(pid_t(pid), SIGKILL);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Sends the line, times it, and checks the reply.
bool timed(benchmark::State& state, const qbtest::AgentProcess& app, const std::string& line, const char* key,
           const std::function<bool(const ordered_json&)>& good) {
  auto t0 = Clock::now();
  ordered_json r = app.send(line, 15);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!good(r)) {
    state.SkipWithError(("unexpected reply to " + line + ": " + r.dump()).c_str());
    return false;
  }
  state.SetIterationTime(ms / 1000);
  samples()[key].push_back(ms);
  return true;
}

bool okVia(const ordered_json& r, const char* via) { return r.is_object() && r.value("via", "") == via; }

void BM_Ping(benchmark::State& state) {
  if (!settingsApp().ready()) return state.SkipWithError("the sample app did not start");
  for (auto _ : state)
    if (!timed(state, settingsApp(), "ping", "ping", [](const ordered_json& r) { return r.value("ok", false); })) break;
}

// A main-thread round trip with a small answer: what any command that looks
// at the interface pays before it reads anything.
void BM_Route(benchmark::State& state) {
  if (!settingsApp().ready()) return state.SkipWithError("the sample app did not start");
  for (auto _ : state)
    if (!timed(state, settingsApp(), "route", "route", [](const ordered_json& r) { return r.value("ok", false); })) break;
}

void BM_TapSendActions(benchmark::State& state) {
  if (!settingsApp().ready()) return state.SkipWithError("the sample app did not start");
  for (auto _ : state)
    if (!timed(state, settingsApp(), "tap settings.save", "sendActions",
               [](const ordered_json& r) { return okVia(r, "sendActions"); }))
      break;
}

// "ping" and the sendActions tap one after the other, so that the machine's
// load weighs on both alike: the ratio of their medians is the goal's.
void BM_TapSendActionsInTurn(benchmark::State& state) {
  if (!settingsApp().ready()) return state.SkipWithError("the sample app did not start");
  auto ok = [](const ordered_json& r) { return r.value("ok", false); };
  for (auto _ : state)
    if (!timed(state, settingsApp(), "ping", "ping in turn", ok) ||
        !timed(state, settingsApp(), "tap settings.save", "sendActions in turn",
               [](const ordered_json& r) { return okVia(r, "sendActions"); }))
      break;
}

void BM_TapTouch(benchmark::State& state) {
  if (!contactsApp().ready()) return state.SkipWithError("the sample app did not start");
  for (auto _ : state)
    if (!timed(state, contactsApp(), "tap contacts.favourite.1", "touch",
               [](const ordered_json& r) { return okVia(r, "touch"); }))
      break;
}

void BM_Settle120(benchmark::State& state) {
  if (!settingsApp().ready()) return state.SkipWithError("the sample app did not start");
  for (auto _ : state)
    if (!timed(state, settingsApp(), "settle 120", "settle",
               [](const ordered_json& r) { return r.value("ok", false); }))
      break;
}

// Tap a row, wait for the detail screen; the time from the tap's reply to
// waitroute's, less the push's transition (which "settle" then waits out).
void BM_WaitRouteAfterPush(benchmark::State& state) {
  qbtest::AgentProcess& app = contactsApp();
  if (!app.ready()) return state.SkipWithError("the sample app did not start");
  for (auto _ : state) {
    ordered_json tap = app.send("tap Ben Berg", 15);
    auto pushed = Clock::now();
    ordered_json route = app.send("waitroute ContactDetail 3000", 15);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - pushed).count();
    if (!okVia(tap, "select") || !route.value("ok", false)) {
      state.SkipWithError(("push or route failed: " + tap.dump() + route.dump()).c_str());
      break;
    }
    state.SetIterationTime(ms / 1000);
    samples()["waitroute"].push_back(ms);
    state.PauseTiming();
    app.send("settle 60 3000", 15);
    app.send("tap BackButton", 15);
    app.send("settle 60 3000", 15);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_Ping)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_Route)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_TapSendActions)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_TapSendActionsInTurn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_TapTouch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_Settle120)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WaitRouteAfterPush)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

constexpr double kTapFloorMs = 60 + 2 * 1000.0 / 60;  // the down-to-up pause and two frames
constexpr double kPushMs = 10 * 1000.0 / 60;           // the stand-in's push: ten frames

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto& s = samples();
    double ping = median(s["ping"]), route0 = median(s["route"]), send = median(s["sendActions"]), touch = median(s["touch"]);
    double settle = median(s["settle"]), route = median(s["waitroute"]);
    if (touch > 0)
      std::printf("tap by touch: median %.1f ms = %.2f x (60 ms + two frames = %.1f ms) (goal: at most 1.0)\n", touch,
                  touch / kTapFloorMs, kTapFloorMs);
    if (send > 0 && ping > 0)
      std::printf("tap by sendActions: median %.2f ms = %.2f x ping (%.2f ms), each run on its own; "
                  "a main-thread round trip (\"route\") %.2f ms\n",
                  send, send / ping, ping, route0);
    double pingTurn = median(s["ping in turn"]), sendTurn = median(s["sendActions in turn"]);
    if (sendTurn > 0 && pingTurn > 0)
      std::printf("tap by sendActions, in turn with ping: median %.2f ms = %.2f x ping (%.2f ms) (goal: at most 2) %s\n",
                  sendTurn, sendTurn / pingTurn, pingTurn, sendTurn <= 2 * pingTurn ? "met" : "NOT met");
    if (settle > 0)
      std::printf("settle 120 on a still screen: median %.1f ms = %.2f x its quiet window (goal: at most 1.3)\n",
                  settle, settle / 120);
    // The stack's key changes as the push begins, so the reply comes
    // before the transition ends and the difference is negative.
    if (route > 0)
      std::printf("waitroute after a push: median %.1f ms after the tap's reply, less the push's %.0f ms transition: "
                  "%.1f ms (goal: at most 50 ms)\n",
                  route, kPushMs, route - kPushMs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV}) signal(sig, stopAppsAndDie);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gContacts.reset();  // stops the sample apps
  gSettings.reset();
}
