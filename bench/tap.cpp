// "tap" and the waits through the sample app's socket, as a driver sends
// them: a tap made by touch (the heart on a contact row) against its floor,
// the 60 ms down-to-up pause (the goal allows two frames of the 60 Hz loop
// over it); a tap the ladder answers without touch (Settings' Save) against
// "ping" taken in turn with it; "settle 120" on a still screen against its
// quiet window; and "waitroute" sent when the tap that pushes the detail
// screen has answered, timed from that answer to its own, against "route"
// (a main-thread round trip) taken in turn with it. Figures are medians.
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

// Tap a row (the push has begun when the tap answers), then wait for the
// detail screen: the time from the tap's reply to waitroute's, against a
// "route" sent just before the tap; the push and the way back are then
// waited out, untimed.
void BM_WaitRouteAfterPush(benchmark::State& state) {
  qbtest::AgentProcess& app = contactsApp();
  if (!app.ready()) return state.SkipWithError("the sample app did not start");
  for (auto _ : state) {
    auto r0 = Clock::now();
    ordered_json plain = app.send("route", 15);
    samples()["route in turn"].push_back(std::chrono::duration<double, std::milli>(Clock::now() - r0).count());
    ordered_json tap = app.send("tap Ben Berg", 15);
    auto pushed = Clock::now();
    ordered_json route = app.send("waitroute ContactDetail 3000", 15);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - pushed).count();
    if (!plain.value("ok", false) || !okVia(tap, "select") || !route.value("ok", false)) {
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

constexpr double kPauseMs = 60;               // the touch's down-to-up pause: the floor
constexpr double kTwoFramesMs = 2 * 1000.0 / 60;  // what the goal allows over it

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto& s = samples();
    double ping = median(s["ping"]), route0 = median(s["route"]), send = median(s["sendActions"]), touch = median(s["touch"]);
    double settle = median(s["settle"]), route = median(s["waitroute"]), routeTurn = median(s["route in turn"]);
    std::printf("\n");
    if (send > 0 && ping > 0)
      std::printf("each run on its own: ping %.2f ms, a main-thread round trip (\"route\") %.2f ms, tap by sendActions "
                  "%.2f ms\n",
                  ping, route0, send);
    if (touch > 0) {
      std::printf("tap by touch: median %.1f ms, the %.0f ms pause its floor\n", touch, kPauseMs);
      qbbench::goal("tap by touch / its 60 ms pause (two frames allowed over it)", touch / kPauseMs,
                    (kPauseMs + kTwoFramesMs) / kPauseMs);
    }
    double pingTurn = median(s["ping in turn"]), sendTurn = median(s["sendActions in turn"]);
    if (sendTurn > 0 && pingTurn > 0) {
      std::printf("tap by sendActions, in turn with ping: median %.2f ms, ping %.2f ms\n", sendTurn, pingTurn);
      qbbench::goal("tap by sendActions / ping, in turn", sendTurn / pingTurn, 2.0);
    }
    if (settle > 0) {
      std::printf("settle 120 on a still screen: median %.1f ms\n", settle);
      qbbench::goal("settle 120 on a still screen / its 120 ms quiet window", settle / 120, 1.3);
    }
    if (route > 0 && routeTurn > 0) {
      std::printf("waitroute after a push: median %.2f ms from the tap's reply to its own; route in turn %.2f ms\n",
                  route, routeTurn);
      // The route is current once the push has begun, so one reading answers.
      qbbench::goal("waitroute after a push / route, in turn", route / routeTurn, 2.0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGSEGV}) signal(sig, stopAppsAndDie);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  gContacts.reset();  // stops the sample apps
  gSettings.reset();
}
